// The content of a run or chain as the module's cursor delivers it, read
// over the block map: from its start in the first block, then from offset 2
// of each next block, the next block being the next one in the map (run
// layout) or the one the link names (linked layout). Every byte is told
// apart as one salvage can vouch for (it lies where the module would find it
// in the undamaged file) or not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "block_map.h"

namespace salvage::detail {

// Caps the work of reading items, so that any file is done in time bounded
// by its size whatever its header claims.
class Budget {
public:
    explicit Budget(size_t fileSize) : left_(64 * static_cast<uint64_t>(fileSize) + (1u << 20)) {}
    bool spend(uint64_t steps) {
        if (steps > left_) {
            left_ = 0;
            return false;
        }
        left_ -= steps;
        return true;
    }
    bool spent() const { return left_ == 0; }

private:
    uint64_t left_;
};

// A place in the content: a map block and an offset in it.
struct Place {
    int block = -1;
    int at = 0;
    bool operator==(const Place &) const = default;
};

// What a reader may vouch for: no byte of a block that the map marks as
// an edge, a copy or cut short past its end, nor of the blocks marked bad,
// nor (a run broken by damage) of the map blocks from `distrustFrom` up to
// `distrustTo`.
struct Trust {
    const std::vector<uint8_t> *bad = nullptr;
    int distrustFrom = -1;
    int distrustTo = -1;
    // Linked layout: a chain that comes back to a block it passed is
    // looping; `visits` (one entry per map block) marks the blocks passed
    // with `visit`, a number of the reading's own.
    std::vector<uint32_t> *visits = nullptr;
    uint32_t visit = 0;
    // Linked layout: for each map block, the block whose link may lead to it
    // (-1: none can be told); a link that other blocks contest is followed
    // only from that one.
    const std::vector<int32_t> *leadsFrom = nullptr;
    // Nor of the bytes of map block `cutBlock` from offset `cutAt` on.
    int cutBlock = -1;
    int cutAt = 0;
};

class ContentReader {
public:
    // `first` is a map index; `from` the offset of the content's first byte.
    ContentReader(const BlockMap &map, Layout layout, int first, int from, Trust trust = {});

    // The next content byte: 0xFF past the end of the file or of a linked chain.
    uint8_t next();
    // Every byte read so far is one salvage vouches for.
    bool trusted() const { return trusted_; }
    // Where the next byte comes from.
    Place place() const { return {block_, at_}; }
    // The map blocks read from, in order.
    const std::vector<int> &blocks() const { return blocks_; }
    // The chain ended on a link of -1 (linked layout), and nothing was read after it.
    bool chainEnded() const { return ended_; }
    uint64_t bytesRead() const { return read_; }

private:
    void enter(int block, int from);
    void moveOn();

    const BlockMap &map_;
    const bool run_;
    const Trust trust_;
    int block_;  // -1: past the end of a chain or of the file
    int at_;
    bool trusted_ = true;
    bool ended_ = false;
    std::vector<int> blocks_;
    uint64_t read_ = 0;
};

// Value items read as the module reads them: a signed big-endian length,
// then units, walked by readUnits (items.h).
struct ItemsRead {
    int whole = 0;          // items read from trusted bytes only
    bool complete = false;  // all that were asked for
    Place end;              // after the last of the whole items
    size_t blocks = 0;      // of the reader's blocks(), those the whole items lie in
};
ItemsRead readValueItems(ContentReader &reader, int count, bool runLayout, Budget &budget);

// The linked layout's field count, as the module takes it from the first
// record: the items before the first whose length is 0 or below, at most
// 32768. -1 when it cannot be told from trusted bytes. The module counts
// once, over the file's own first record; salvage counts over candidate
// first records on a map whose grid may shift, so it must tell a count
// from bytes it cannot trust, which the module's count has no notion of.
int countFieldsAsTheModule(ContentReader &reader, Budget &budget);

// Whether every content byte after `place` in these blocks (a run's or a
// chain's, in order) is zero: the unused rest of a record.
bool zerosAfter(const BlockMap &map, const std::vector<int> &blocks, Place place);

// The items that a run's or chain's content holds before the rest of it is
// zero bytes: -1 when it is not items to its end, or an item reaches past
// it. `blocks` are its map blocks in order, the first read from `from`.
int itemsBeforeZeros(const BlockMap &map, Layout layout, const std::vector<int> &blocks, int from,
                     Budget &budget);

}  // namespace salvage::detail
