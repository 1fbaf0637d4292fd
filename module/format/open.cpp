// VwStreamOpen: identifies the file by its header, tells the two layouts
// apart, checks the block structure, and leaves the geometry that every
// later reader works from in the instance.
#include <string.h>

#include "entry/instance.h"
#include "format/field_geometry.h"
#include "reader/chain_cursor.h"

namespace {

constexpr uint16_t kHeaderChunk = 64;
constexpr uint16_t kChainWalkChunk = 8;
constexpr uint16_t kBlockScanChunk = 4;
// A file has at most 32768 blocks with a non-negative number; a walk that
// visits more blocks than any accepted file could need has met a cycle.
constexpr int32_t kMaxChainVisits = 65536;

int32_t lastByteOf(int16_t block) { return blockOffsetOf(block) + kBlockOffsetMask; }

void writeOpenInfo(void *openInfo) {
    auto *record = static_cast<uint8_t *>(openInfo);
    uint32_t flags = kOpenInfoFlagsValue;
    memcpy(record + kOpenInfoFlagsOffset, &flags, sizeof flags);
    memcpy(record + kOpenInfoNameOffset, VwFcdOverlayId.formatName, kOpenInfoNameSize);
}

// Reads the start block's count; returns n, the continuation blocks due.
[[gnu::always_inline]] inline int16_t readRunCount(FcdInstance *in, int16_t *count) {
    // The start block's own bytes behind its type: one byte not examined,
    // then the count.
    constexpr int kCountBytes = kContentStartRecord - 1;
    if (bufferedCount(in) >= kCountBytes) {
        // In the buffer, as it mostly is: the same bytes at once.
        const uint8_t *bytes = buffered(in, kCountBytes);
        *count = static_cast<int16_t>(bytes[2] << 8 | bytes[1]);
        consume(in, kCountBytes);
    } else {
        readByte(in);  // offset 1, not examined
        *count = static_cast<int16_t>(readWord(in));
    }
    return static_cast<int16_t>(*count - 1);
}

int32_t scanRunLayout(FcdInstance *in, uint16_t recordCount) {
    if (seekTo(in, lastByteOf(in->formBlock)) != 0) return kOpenNoData;
    if (seekTo(in, lastByteOf(in->highestBlock)) != 0) return kOpenNoData;
    if (in->specBlock != kNoBlock && seekTo(in, lastByteOf(in->specBlock)) != 0) return kOpenNoData;

    in->firstRecordBlock = 0;
    in->chunkSize = kBlockScanChunk;
    int16_t due = 0;      // continuation blocks still due in the current run
    uint8_t dueType = 0;  // the continuation type they must carry
    int16_t recordStarts = 0;
    int16_t count = 0;
    for (int32_t block = kFirstRunBlock; block <= in->highestBlock; ++block) {
        auto type = static_cast<uint8_t>(readByteAt(in, block * kBlockSize));
        if (due > 0) {
            if (type != dueType) return kOpenBadStructure;
            --due;
            continue;
        }
        switch (type) {
        case kBlockFormStart:
            if (block != in->formBlock) return kOpenBadStructure;
            due = readRunCount(in, &count);
            in->formLastBlock = static_cast<int16_t>(in->formBlock + count - 1);
            dueType = kBlockFormCont;
            break;
        case kBlockSpecStart:
            if (block != in->specBlock) return kOpenBadStructure;
            due = readRunCount(in, &count);
            in->specLastBlock = static_cast<int16_t>(in->specBlock + count - 1);
            dueType = kBlockSpecCont;
            break;
        case kBlockRecordStart:
            if (in->firstRecordBlock == 0) in->firstRecordBlock = static_cast<int16_t>(block);
            recordStarts = static_cast<int16_t>(recordStarts + 1);
            dueType = kBlockRecordCont;
            due = readRunCount(in, &count);
            break;
        default: break;  // a free block
        }
    }
    if (due > 0) return kOpenBadStructure;
    if (static_cast<uint16_t>(recordStarts) != recordCount) return kOpenBadStructure;
    if (in->formLastBlock == 0) return kOpenBadStructure;
    return kOpenOk;
}

// seekTo(offset) and then readWord().
[[gnu::always_inline]] inline int16_t wordAt(FcdInstance *in, int32_t offset) {
    unsigned low = static_cast<unsigned>(readByteAt(in, offset)) & 0xFF;
    unsigned high = static_cast<unsigned>(readByte(in)) & 0xFF;
    return static_cast<int16_t>(high << 8 | low);
}

void noteHighest(FcdInstance *in, int16_t block) {
    if (block > in->highestBlock) in->highestBlock = block;
}

// The linked layout's structure check: the form's chain, then the record
// list and each record's chain, with one count of visits over all of them
// so that no loop runs for long.
int32_t walkLinkedLayout(FcdInstance *in, uint16_t recordCount) {
    in->chunkSize = kChainWalkChunk;
    if (in->formBlock == kNoBlock) return kOpenNoData;

    int32_t visits = 0;
    int16_t block = in->formBlock;
    for (;;) {
        if (++visits > kMaxChainVisits) return kOpenBadStructure;
        if (block > in->formLastBlock) in->formLastBlock = block;
        noteHighest(in, block);
        int16_t link = wordAt(in, blockOffsetOf(block));
        if (seekTo(in, lastByteOf(block)) != 0) return kOpenBadStructure;
        if (link == kNoBlock) break;
        block = link;
    }

    // A record list that comes back to a block it named is a loop. Without
    // a failing Read it would go round until the visits run out; a failed
    // Read can garble a link and end it, and the records walked would then
    // count the same block many times over.
    uint8_t listed[kBlockNumbers / 8] = {};
    int32_t recordsWalked = 0;
    for (int16_t record = in->firstRecordBlock; record != kNoBlock;) {
        if (++visits > kMaxChainVisits) return kOpenBadStructure;
        if (record >= 0) {
            const auto bit = static_cast<uint8_t>(1u << (record & 7));
            if (listed[record >> 3] & bit) return kOpenBadStructure;
            listed[record >> 3] |= bit;
        }
        ++recordsWalked;
        noteHighest(in, record);
        int16_t link = wordAt(in, blockOffsetOf(record));
        int16_t next = static_cast<int16_t>(readWord(in));
        block = record;
        for (;;) {
            if (seekTo(in, lastByteOf(block)) != 0) return kOpenBadStructure;
            if (link == kNoBlock) break;
            if (++visits > kMaxChainVisits) return kOpenBadStructure;
            noteHighest(in, link);
            block = link;
            link = wordAt(in, blockOffsetOf(block));
        }
        record = next;
    }

    // Deliver each chained record once: never more records than the chain
    // holds, and never more than the header counts.
    int32_t records = recordCount < recordsWalked ? recordCount : recordsWalked;
    in->lastRecordIndex = static_cast<int16_t>(records - 1);
    return kOpenOk;
}

// The header: the form's block, the highest block (the first record in the
// linked layout), the record count, the signature, the version byte that
// tells the layouts apart and the run layout's own fields. kOpenOk, or why
// the file is none to read. Out of line: it runs once an open, and inlined
// it makes the block scan behind it cost 1 % more a block.
[[gnu::noinline]] int32_t readHeader(FcdInstance *in, uint16_t &recordCount) {
    in->formBlock = static_cast<int16_t>(readWord(in));
    in->highestBlock = static_cast<int16_t>(readWord(in));
    readByte(in);
    readByte(in);
    recordCount = readWord(in);
    in->lastRecordIndex = static_cast<int16_t>(recordCount - 1);
    if (recordCount == 0) return kOpenNoData;

    for (uint8_t expected : kSignature)
        if (readByte(in) != expected) return kOpenBadStructure;

    if (readByte(in) == kVersionRunLayout) {
        in->isRunLayout = 1;
        seekTo(in, kHeaderFieldCount);
        in->lastFieldIndex = static_cast<int16_t>(readWord(in) - 1);
        seekTo(in, kHeaderSpecBlock);
        in->specBlock = static_cast<int16_t>(readWord(in));
    } else {
        in->isRunLayout = 0;
        in->lastFieldIndex = -1;
        in->specBlock = kNoBlock;
        in->firstRecordBlock = in->highestBlock;  // offset 2 names the first record here
        in->highestBlock = 0;
    }
    return kOpenOk;
}

}  // namespace

extern "C" XF_FCD_API int32_t VwStreamOpen(HostStream stream, int32_t, int32_t, void *openInfo,
                                           FcdInstance *in) {
    if (openInfo != nullptr) writeOpenInfo(openInfo);

    in->hostStream = stream;
    in->chunkSize = kHeaderChunk;
    dropBufferAt(in, 0);
    in->recordsRead = 0;
    in->finalRecordRead = 0;
    memset(in->widths, kDefaultWidth, sizeof in->widths);

    uint16_t recordCount = 0;
    int32_t result = readHeader(in, recordCount);
    if (result != kOpenOk) return result;
    in->formLastBlock = 0;
    in->specLastBlock = 0;

    result = in->isRunLayout ? scanRunLayout(in, recordCount) : walkLinkedLayout(in, recordCount);
    if (result != kOpenOk) return result;

    inferFieldGeometry(in);

    in->savePosition = blockOffsetOf(in->firstRecordBlock);
    seekTo(in, in->savePosition);
    in->chunkSize = kBufferCapacity;
    return kOpenOk;
}
