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

// Run layout: search forward, one block at a time, for a record start
// block, from a reader placed on savePosition.
int locateInRunSlow(FcdInstance *in) {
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

void readChainLinks(FcdInstance *in) {
    // The first byte mostly refills the buffer; the other three are then
    // taken from it as readWord would take them.
    const int first = readByte(in);
    if (bufferedCount(in) >= 3) {
        const uint8_t *bytes = buffered(in, 3);
        in->nextLink = static_cast<int16_t>(bytes[0] << 8 | (first & 0xFF));
        in->nextRecordBlock = static_cast<int16_t>(bytes[2] << 8 | bytes[1]);
        consume(in, 3);
        return;
    }
    const unsigned high = static_cast<unsigned>(readByte(in)) & 0xFF;
    in->nextLink = static_cast<int16_t>(high << 8 | (static_cast<unsigned>(first) & 0xFF));
    in->nextRecordBlock = static_cast<int16_t>(readWord(in));
}
