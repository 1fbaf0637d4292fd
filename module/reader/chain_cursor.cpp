#include "reader/chain_cursor.h"

int crossBlock(FcdInstance *in) {
    if (in->isRunLayout) {
        // The next physical block; the reader already stands on its header.
        in->curBlock = static_cast<int16_t>(in->curBlock + 1);
        readByte(in);
        readByte(in);
    } else {
        if (in->chainCrossingsLeft > 0)
            --in->chainCrossingsLeft;
        else
            in->nextLink = kNoBlock;  // longer than any chain: it has looped
        in->curBlock = in->nextLink;
        seekTo(in, blockOffsetOf(in->nextLink));
        in->nextLink = static_cast<int16_t>(readWord(in));
    }
    int b = readByte(in);
    in->blockOffset = kContentStartCont + 1;
    return b & 0xFF;
}

namespace {

// A record start block's count of blocks, from its two bytes (-1 for one
// read past the end of the file). Records of 256 blocks and more need the
// whole count; every other count uses its low byte.
int recordBlockCount(int low, int high) {
    int fullCount = low >= 0 && high >= 0 ? high << 8 | low : -1;
    return fullCount >= 256 && fullCount <= kLargestBlockNumber ? fullCount : low;
}

// Run layout: search forward, one block at a time, for a record start block.
int locateInRun(FcdInstance *in) {
    in->curBlock = static_cast<int16_t>(in->savePosition / kBlockSize);
    // The usual case: the reader stands on a record start block whose
    // bytes before the content are in the buffer, and takes them as below.
    if (bufferedCount(in) >= kContentStartRecord &&
        buffered(in, kContentStartRecord)[0] == kBlockRecordStart) {
        const uint8_t *bytes = buffered(in, kContentStartRecord);
        int count = recordBlockCount(bytes[2], bytes[3]);
        in->recordLastBlock = static_cast<int16_t>(in->curBlock + count - 1);
        in->chunkSize = kBufferCapacity;
        consume(in, kContentStartRecord);
        return 0;
    }
    in->chunkSize = 2;
    in->recordLastBlock = 0;
    uint32_t position = static_cast<uint32_t>(in->savePosition);
    int type = readByte(in);
    for (;;) {
        if (type == kBlockRecordStart) break;
        if (type == -1) {
            in->recordLastBlock = in->curBlock;
            return -1;
        }
        position += kBlockSize;
        if (seekTo(in, static_cast<int32_t>(position)) == -1) {
            in->curBlock = static_cast<int16_t>(in->curBlock + 1);
            in->recordLastBlock = in->curBlock;
            return -1;
        }
        type = readByte(in);
        in->curBlock = static_cast<int16_t>(in->curBlock + 1);
    }

    in->chunkSize = kBufferCapacity;
    readByte(in);  // offset 1, not examined
    int low = readByte(in);
    int high = readByte(in);
    int count = recordBlockCount(low, high);
    in->recordLastBlock = static_cast<int16_t>(in->curBlock + count - 1);
    return 0;
}

}  // namespace

int locateRecord(FcdInstance *in) {
    seekTo(in, in->savePosition);
    if (in->isRunLayout) {
        if (locateInRun(in) != 0) return -1;
    } else {
        in->chunkSize = kBufferCapacity;
        in->curBlock = static_cast<int16_t>(in->savePosition / kBlockSize);
        in->recordLastBlock = in->highestBlock;
        if (bufferedCount(in) >= kContentStartRecord) {
            // Both links are in the buffer: taken as the two words below.
            const uint8_t *bytes = buffered(in, kContentStartRecord);
            in->nextLink = static_cast<int16_t>(bytes[1] << 8 | bytes[0]);
            in->nextRecordBlock = static_cast<int16_t>(bytes[3] << 8 | bytes[2]);
            consume(in, kContentStartRecord);
        } else {
            in->nextLink = static_cast<int16_t>(readWord(in));
            in->nextRecordBlock = static_cast<int16_t>(readWord(in));
        }
        startChain(in);
    }
    in->blockOffset = kContentStartRecord;
    return in->curBlock <= in->recordLastBlock ? 0 : -1;
}
