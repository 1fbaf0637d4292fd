#include "reading/structure_check.h"

#include <algorithm>
#include <vector>

namespace fcd {

namespace {

constexpr int64_t kBlock = kBlockSize;
constexpr int kLastBlock = kLargestBlockNumber;

// The bytes of a block's start as the file holds them; false when the
// file ends before them.
bool blockStart(host::Stream &stream, int block, uint8_t (&bytes)[4]) {
    return stream.peek(block * kBlock, bytes, sizeof bytes) == sizeof bytes;
}

int16_t wordAt(const uint8_t *bytes) { return static_cast<int16_t>(bytes[0] | bytes[1] << 8); }

// The blocks the file holds, from 8 up to `last`, checked against the run
// layout's rules as far as they go.
struct RunScan {
    bool consistent = true;
    bool formFound = false;
    int recordStarts = 0;
};

RunScan scanRunBlocks(host::Stream &stream, const HeaderFields &header, int last) {
    RunScan scan;
    int due = 0;  // continuation blocks still due
    uint8_t dueType = 0;
    uint8_t bytes[4];
    for (int block = kFirstRunBlock; block <= last && blockStart(stream, block, bytes); ++block) {
        const uint8_t type = bytes[0];
        if (due > 0) {
            if (type != dueType) scan.consistent = false;
            --due;
            continue;
        }
        const int16_t count = wordAt(bytes + 2);
        switch (type) {
        case kBlockFormStart:
            if (block != header.formBlock) scan.consistent = false;
            scan.formFound = true;
            break;
        case kBlockSpecStart:
            if (block != header.specBlock) scan.consistent = false;
            break;
        case kBlockRecordStart: ++scan.recordStarts; break;
        default: continue;  // a free block
        }
        if (!scan.consistent) return scan;
        due = count > 1 ? count - 1 : 0;
        dueType = static_cast<uint8_t>(type & 0x0F);
    }
    return scan;
}

// The blocks of the run that starts at `block`: as many as its count says,
// or as the continuation blocks right behind it, whichever are more (the
// module reads a run's content on through the blocks behind it).
int runBlocks(host::Stream &stream, int block, const uint8_t (&start)[4]) {
    int blocks = std::max<int>(1, wordAt(start + 2));
    uint8_t bytes[4];
    int next = block + 1;
    const uint8_t continuation = static_cast<uint8_t>(start[0] & 0x0F);
    while (next <= kLastBlock && blockStart(stream, next, bytes) && bytes[0] == continuation)
        ++next;
    return std::max(blocks, next - block);
}

int blocksHeld(const host::Stream &stream) {
    return static_cast<int>(std::min<int64_t>(kLastBlock + 1, stream.size() / kBlock + 1));
}

}  // namespace

HeaderFields readHeaderFields(host::Stream &stream) {
    uint8_t bytes[kHeaderFieldsLength] = {};
    return headerFieldsOf(bytes, stream.peek(0, bytes, sizeof bytes));
}

EndJudgement judgeStructurePastEnd(host::Stream &stream, const HeaderFields &header) {
    const int held = blocksHeld(stream);
    if (header.runLayout()) {
        // A cut file's blocks keep to the rules up to where it ends.
        const RunScan scan = scanRunBlocks(stream, header, std::min<int>(header.second, held));
        if (!scan.consistent || scan.recordStarts > header.records)
            return {EndVerdict::BlocksDamaged, {}};
        return {EndVerdict::CutShort, {}};
    }
    // The one byte that tells the layouts apart flipped: blocks of the run
    // layout, read through links, name blocks far behind the end.
    if (header.second >= kFirstRunBlock) {
        const RunScan scan = scanRunBlocks(stream, header, std::min<int>(header.second, held));
        if (scan.consistent && scan.formFound && scan.recordStarts > 0 &&
            scan.recordStarts == header.records) {
            char version[8];
            std::snprintf(version, sizeof version, "0x%02X", header.version);
            return {EndVerdict::HeaderDamaged,
                    std::string("its version byte (") + version +
                        ") gives the linked layout, but the blocks are those of the run layout"};
        }
    }
    return {EndVerdict::CutShort, {}};
}

std::string fieldCountBeyondRecord(host::Stream &stream, const HeaderFields &header,
                                   int64_t recordPosition) {
    uint8_t bytes[4];
    if (!header.runLayout() || recordPosition < 0 ||
        !blockStart(stream, static_cast<int>(recordPosition / kBlock), bytes))
        return {};
    // Every field is an item of two length bytes at least; the content of a
    // run starts at byte 4 of its first block and byte 2 of the others.
    const int block = static_cast<int>(recordPosition / kBlock);
    if (bytes[0] != kBlockRecordStart) return {};
    const int blocks = runBlocks(stream, block, bytes);
    const int64_t room =
        (kBlock - kContentStartRecord) + int64_t{blocks - 1} * (kBlock - kContentStartCont);
    if (2 * int64_t{header.fields} <= room) return {};
    return "it gives " + std::to_string(header.fields) + " fields, more than the first record's " +
           std::to_string(blocks) + (blocks == 1 ? " block holds" : " blocks hold");
}

bool recordRunsToTheEnd(host::Stream &stream, const HeaderFields &header, int64_t position) {
    const int64_t size = stream.size();
    if (position < 0) return true;
    uint8_t bytes[4];
    int block = static_cast<int>(position / kBlock);
    if (!blockStart(stream, block, bytes)) return true;
    if (header.runLayout()) {
        // Reading may start at free blocks before the record's start block.
        while (bytes[0] != kBlockRecordStart)
            if (++block > kLastBlock || !blockStart(stream, block, bytes)) return true;
        return (block + int64_t{runBlocks(stream, block, bytes)}) * kBlock > size;
    }
    // The record's chain, as far as the file holds it: a chain longer than
    // there are blocks has come back on itself, and ends inside the file.
    for (int steps = 0; steps <= kLastBlock; ++steps) {
        if ((block + int64_t{1}) * kBlock > size) return true;
        const int16_t link = wordAt(bytes);
        if (link < 0) return false;
        block = link;
        if (!blockStart(stream, block, bytes)) return true;
    }
    return false;
}

}  // namespace fcd
