// The chain cursor walks the content bytes of one block run (run layout)
// or block chain (linked layout), stepping over block headers and links.
// The record locator sets it on the first content byte of a record.
#pragma once

#include "entry/instance.h"
#include "format/file_format.h"
#include "reader/buffered_reader.h"

// File offset of a block, from its sign-extended number.
inline int32_t blockOffsetOf(int16_t block) { return int32_t{block} * kBlockSize; }

// Starts the crossing budget of a linked chain whose first block the
// caller has just placed the cursor on.
inline void startChain(FcdInstance *in) { in->chainCrossingsLeft = in->highestBlock; }

// Moves into the next block of the run or chain and returns its first
// content byte (offset 2).
int crossBlock(FcdInstance *in);

// The next content byte, 0..255; 255 past the end of the file. No limit is
// checked here: callers bound their reading by item lengths and block limits.
inline int nextContentByte(FcdInstance *in) {
    // Every reader places the cursor inside a block before its first byte.
    FCD_ASSERT(in->blockOffset > 0 && in->blockOffset <= kBlockSize);
    if ((in->blockOffset & kBlockOffsetMask) != 0) {
        int b = readByte(in);
        ++in->blockOffset;
        return b & 0xFF;
    }
    return crossBlock(in);
}

// How many content bytes from the cursor on lie both in the current block
// and in the buffer, 0 or less when none do. A reader that wants many of
// them takes them in place through buffered() and moves past them with
// takeContent().
inline int bufferedContent(const FcdInstance *in) {
    int inBlock = in->blockOffset & kBlockOffsetMask;
    int room = inBlock != 0 ? kBlockSize - inBlock : 0;  // 0: the next byte is in another block
    int held = bufferedCount(in);
    return room < held ? room : held;
}

// Moves past n content bytes that bufferedContent() counted, as n
// nextContentByte() calls would.
inline void takeContent(FcdInstance *in, int n) {
    FCD_ASSERT(n == 0 || n <= bufferedContent(in));
    consume(in, n);
    in->blockOffset = static_cast<int16_t>(in->blockOffset + n);
}

// Finds the record that starts at savePosition (run layout: at or after it)
// and places the cursor on its first content byte. 0 when a record start was
// found within the limits, else -1.
int locateRecord(FcdInstance *in);
