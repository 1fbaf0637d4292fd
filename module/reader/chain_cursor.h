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

// A record start block's count of blocks, from its two bytes (-1 for one
// read past the end of the file). Records of 256 blocks and more need the
// whole count; every other count uses its low byte.
inline int recordBlockCount(int low, int high) {
    int fullCount = low >= 0 && high >= 0 ? high << 8 | low : -1;
    return fullCount >= 256 && fullCount <= kLargestBlockNumber ? fullCount : low;
}

// The parts of locateRecord() that read bytes the buffer may not hold: the
// run layout's search for a record start block (0, or -1 when none is
// found within the limits), and a linked record's two links.
int locateInRunSlow(FcdInstance *in);
void readChainLinks(FcdInstance *in);

// Finds the record that starts at savePosition (run layout: at or after it)
// and places the cursor on its first content byte. 0 when a record start was
// found within the limits, else -1. Inline, as the stream loop runs it once
// a record: mostly the bytes before the content are in the buffer.
inline int locateRecord(FcdInstance *in) {
    seekTo(in, in->savePosition);
    in->curBlock = static_cast<int16_t>(in->savePosition / kBlockSize);
    if (in->isRunLayout) {
        // The usual case: the reader stands on a record start block whose
        // bytes before the content are in the buffer, and takes them as
        // the search would.
        if (bufferedCount(in) >= kContentStartRecord &&
            buffered(in, kContentStartRecord)[0] == kBlockRecordStart) {
            const uint8_t *bytes = buffered(in, kContentStartRecord);
            int count = recordBlockCount(bytes[2], bytes[3]);
            in->recordLastBlock = static_cast<int16_t>(in->curBlock + count - 1);
            in->chunkSize = kBufferCapacity;
            consume(in, kContentStartRecord);
        } else if (locateInRunSlow(in) != 0) {
            return -1;
        }
    } else {
        in->chunkSize = kBufferCapacity;
        in->recordLastBlock = in->highestBlock;
        if (bufferedCount(in) >= kContentStartRecord) {
            // Both links are in the buffer: taken as the two words would be.
            const uint8_t *bytes = buffered(in, kContentStartRecord);
            in->nextLink = static_cast<int16_t>(bytes[1] << 8 | bytes[0]);
            in->nextRecordBlock = static_cast<int16_t>(bytes[3] << 8 | bytes[2]);
            consume(in, kContentStartRecord);
        } else {
            readChainLinks(in);
        }
        startChain(in);
    }
    in->blockOffset = kContentStartRecord;
    return in->curBlock <= in->recordLastBlock ? 0 : -1;
}
