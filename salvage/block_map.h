// The blocks of a damaged file, found again where bytes went missing or
// were inserted. Such a change moves every later block off the 128-byte
// grid; the block types (run layout) or the links (linked layout) tell
// where blocks start, so the file is read as a sequence of stretches, each
// on a grid of its own. In the linked layout, where blocks are named by
// number, each stretch also learns which numbers its blocks had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/file_format.h"
#include "salvage.h"
#include "source.h"

namespace salvage::detail {

inline constexpr int kMostFields = kLargestFieldCount + 1;

// The blocks that `size` bytes take, the last one perhaps cut short.
inline size_t blocksCovering(size_t size) { return (size + kBlockSize - 1) / kBlockSize; }

// Run layout: the block types that start a run and those that continue
// one; a start type is its continuation type with the high bit set.
inline bool isRunStartType(uint8_t t) {
    return t == kBlockRecordStart || t == kBlockFormStart || t == kBlockSpecStart;
}
inline bool isRunContinuationType(uint8_t t) {
    return t == kBlockRecordCont || t == kBlockFormCont || t == kBlockSpecCont;
}
inline uint8_t continuationTypeOf(uint8_t startType) {
    return static_cast<uint8_t>(startType & 0x7F);
}
inline uint8_t startTypeOf(uint8_t continuationType) {
    return static_cast<uint8_t>(continuationType | 0x80);
}

struct MapBlock {
    size_t offset = 0;  // in the source bytes
    // Linked layout: the number links name it by (-1: none could be given);
    // run layout: its place in the map.
    int32_t number = -1;
    bool follows = false;  // it comes right after the block before it in the map
    bool edge = false;     // bytes went missing or were inserted next to it, maybe inside it
    bool cut = false;      // the file ends inside it
    bool copy = false;     // it repeats, with its neighbours, earlier blocks of the file
    // Linked layout: another numbering of its stretch, a few blocks off, fits
    // the stretch as well; a link that leads into it cannot be trusted.
    bool numberInDoubt = false;
};

class BlockMap {
public:
    // The blocks on the grid of offset 0, as a file without shifts has them.
    static BlockMap plain(const Source &source);
    // The blocks, on as many grids as the file's structure shows: one reading
    // for each cost, where a change of grid must win that much more evidence
    // than staying on the grid. Readings with no change are left out.
    static std::vector<BlockMap> realigned(const Source &source, Layout layout,
                                           const std::vector<int> &changeCosts);

    const Source &source() const { return *source_; }
    size_t size() const { return blocks_.size(); }
    const MapBlock &operator[](size_t index) const { return blocks_[index]; }
    // Bytes of a block; 0xFF past the end of the file, as the module reads them.
    uint8_t byte(size_t index, int at) const {
        return source_->byte(blocks_[index].offset + static_cast<size_t>(at));
    }
    uint16_t word(size_t index, int at) const {
        return static_cast<uint16_t>(byte(index, at) | byte(index, at + 1) << 8);
    }
    // Whether the block's bytes up to `at` (exclusive) are all in the file.
    bool holds(size_t index, int at) const {
        return blocks_[index].offset + static_cast<size_t>(at) <= source_->size();
    }
    // The block's bytes into `to`, zeros for those past the end of the file.
    void copyBlock(size_t index, uint8_t *to) const {
        for (int at = 0; at < kBlockSize; ++at) to[at] = holds(index, at + 1) ? byte(index, at) : 0;
    }
    // Every byte of the block is zero (those past the end of the file are not).
    bool allZero(size_t index) const {
        for (int at = 0; at < kBlockSize; ++at)
            if (byte(index, at) != 0) return false;
        return true;
    }
    // Linked layout: the block that links name `number`; -1 when none.
    int indexOf(int number) const {
        return number >= 0 && number < static_cast<int>(byNumber_.size()) ? byNumber_[number] : -1;
    }
    // Places where bytes were found missing or inserted.
    int shifts() const { return shifts_; }
    // Blocks that repeat earlier ones (a copy of the file appended to it).
    size_t copies() const { return copies_; }
    // What a change of grid had to win over in this reading (0: plain).
    int changeCost() const { return changeCost_; }

private:
    explicit BlockMap(const Source &source) : source_(&source) {}
    // Each block numbered by its place in the map, as the run layout has it.
    void numberInOrder();
    void number(Layout layout);
    void markCopies();

    const Source *source_;
    std::vector<MapBlock> blocks_;
    std::vector<int32_t> byNumber_;
    int shifts_ = 0;
    size_t copies_ = 0;
    int changeCost_ = 0;
};

}  // namespace salvage::detail
