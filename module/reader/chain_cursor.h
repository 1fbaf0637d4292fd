// The chain cursor walks the content bytes of one block run (run layout)
// or block chain (linked layout), stepping over block headers and links.
// The record locator sets it on the first content byte of a record.
#pragma once

#include "entry/instance.h"
#include "reader/buffered_reader.h"

inline constexpr int kBlockShift = 7;  // blocks are 128 bytes
inline constexpr int16_t kContentStartRecord = 4;
inline constexpr int16_t kContentStartForm = 8;
inline constexpr uint8_t kBlockRecordStart = 0x81;
inline constexpr uint8_t kBlockFormStart = 0x82;
inline constexpr uint8_t kBlockSpecStart = 0x83;
inline constexpr uint8_t kBlockRecordCont = 0x01;
inline constexpr uint8_t kBlockFormCont = 0x02;
inline constexpr uint8_t kBlockSpecCont = 0x03;

// File offset of a block, from its sign-extended number.
inline int32_t blockOffsetOf(int16_t block) { return int32_t{block} * 128; }

// Starts the crossing budget of a linked chain whose first block the
// caller has just placed the cursor on.
inline void startChain(FcdInstance *in) { in->chainCrossingsLeft = in->highestBlock; }

// Moves into the next block of the run or chain and returns its first
// content byte (offset 2).
int crossBlock(FcdInstance *in);

// The next content byte, 0..255; 255 past the end of the file. No limit is
// checked here: callers bound their reading by item lengths and block limits.
inline int nextContentByte(FcdInstance *in) {
    if ((in->blockOffset & 0x7F) != 0) {
        int b = readByte(in);
        ++in->blockOffset;
        return b & 0xFF;
    }
    return crossBlock(in);
}

// Finds the record that starts at savePosition (run layout: at or after it)
// and places the cursor on its first content byte. 0 when a record start was
// found within the limits, else -1.
int locateRecord(FcdInstance *in);
