// The damaged file as salvage sees it: blocks of 128 bytes, of which the
// last may be cut short, and the content of a run or chain gathered from
// the blocks that can be trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "db_writer.h"

namespace salvage::detail {

// The block geometry is the writer's.
using fcdwriter::kBlockSize;
using fcdwriter::kContContent;
using fcdwriter::kFirstRunBlock;
using fcdwriter::kFormStartContent;
using fcdwriter::kObjectStartContent;
inline constexpr int kMaxBlocks = 32768;  // block numbers are signed 16-bit
inline constexpr uint16_t kNoBlock = 0xFFFF;
inline constexpr int kMostFields = 32768;

class FileView {
public:
    FileView(const uint8_t *data, size_t size) : data_(data), size_(size) {
        size_t blocks = (size + kBlockSize - 1) / kBlockSize;
        blocks_ = static_cast<int>(blocks < kMaxBlocks ? blocks : kMaxBlocks);
    }

    size_t size() const { return size_; }
    const uint8_t *data() const { return data_; }
    // Blocks with at least their first byte in the file.
    int blocks() const { return blocks_; }
    bool has(size_t offset) const { return offset < size_; }
    // A byte past the end reads as 0xFF, as the reader module reads it.
    uint8_t byte(size_t offset) const { return offset < size_ ? data_[offset] : 0xFF; }
    uint16_t word(size_t offset) const {
        return static_cast<uint16_t>(byte(offset) | byte(offset + 1) << 8);
    }
    size_t blockOffset(int block) const { return static_cast<size_t>(block) * kBlockSize; }
    bool blockPresent(int block) const { return block >= 0 && block < blocks_; }
    // Where the block's bytes that are in the file end.
    size_t blockEnd(int block) const {
        size_t end = blockOffset(block) + kBlockSize;
        return end < size_ ? end : size_;
    }

private:
    const uint8_t *data_;
    size_t size_;
    int blocks_;
};

// The content of a run or chain: the bytes of its trusted blocks in order.
struct Content {
    std::vector<uint8_t> bytes;
    std::vector<int> blocks;         // the trusted blocks, in order
    std::vector<size_t> blockStart;  // where each block's bytes begin in `bytes`
    bool complete = false;           // the structure ended where it says it ends
    bool cut = false;                // a block's bytes run past the end of the file

    void append(const FileView &file, int block, int from) {
        blocks.push_back(block);
        blockStart.push_back(bytes.size());
        size_t begin = file.blockOffset(block) + static_cast<size_t>(from);
        size_t end = file.blockEnd(block);
        cut = cut || end < file.blockOffset(block) + kBlockSize;
        if (begin < end) bytes.insert(bytes.end(), file.data() + begin, file.data() + end);
    }
    // The index in `blocks` of the block that holds content byte `offset - 1`,
    // the last byte before `offset`.
    size_t blockIndexBefore(size_t offset) const {
        size_t index = 0;
        while (index + 1 < blockStart.size() && blockStart[index + 1] < offset) ++index;
        return index;
    }
    // Whether the bytes of `bytes` from `offset` to the end of the block that
    // holds byte `offset - 1` are all zero.
    bool zeroToBlockEnd(size_t offset) const {
        size_t index = blockIndexBefore(offset);
        size_t end = index + 1 < blockStart.size() ? blockStart[index + 1] : bytes.size();
        for (size_t i = offset; i < end; ++i)
            if (bytes[i] != 0) return false;
        return true;
    }
    // Where the bytes end that are not the zeros of unused room.
    size_t usedEnd() const {
        size_t end = bytes.size();
        while (end > 0 && bytes[end - 1] == 0) --end;
        return end;
    }
};

}  // namespace salvage::detail
