// Value items as the module counts their units: a length, then units. A
// unit is a plain byte (below 0x80; a plain carriage return costs two units
// in the run layout) or an attributed character: a byte of 0x80 or more and
// a flags byte, which with kAttrExtraByte brings an extra byte, each byte one
// unit. Every item reader of salvage walks the units with readUnits, over a
// content reader's bytes or over a content laid out flat.
//
// The module's decoder (module/reader/text_item.h) applies the same unit
// rule, but pulls each byte from its instance's chain cursor over the host
// stream and cannot say where bytes ran out. Salvage reads over a block map
// whose grid may shift and whose blocks may be missing, and must know when
// a unit lacks bytes; so the walk takes any byte source and reports that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/file_format.h"
#include "source.h"

namespace salvage::detail {

// How the units of one item ended, where the bytes ran out before them.
struct UnitsRead {
    bool firstByteMissing = false;  // before a unit's first byte: the walk stopped there
    bool flagsMissing = false;      // before an attributed unit's flags byte, read as 0
};

// Walks `units` length units over `bytes`, which gives them with next()
// while more() holds; skip() passes over a byte that is not there. An extra
// byte that is not there reads as 0 and is passed over all the same.
// `onAttributed(flags, extra)` sees each attributed unit.
template <class Bytes, class OnAttributed>
UnitsRead readUnits(Bytes &bytes, int units, bool runLayout, OnAttributed &&onAttributed) {
    UnitsRead read;
    while (units > 0) {
        if (!bytes.more()) {
            read.firstByteMissing = true;
            return read;
        }
        const uint8_t lead = bytes.next();
        --units;
        if (lead < 0x80) {
            if (lead == kCarriageReturn && runLayout) --units;
            continue;
        }
        --units;
        uint8_t flags = 0, extra = 0;
        if (bytes.more())
            flags = bytes.next();
        else
            read.flagsMissing = true;
        if (flags & kAttrExtraByte) {
            --units;
            if (bytes.more())
                extra = bytes.next();
            else
                bytes.skip();
        }
        onAttributed(flags, extra);
    }
    return read;
}

inline void ignoreAttributed(uint8_t, uint8_t) {}

// How an item gives its length: a big-endian signed word (records), or
// the low byte of that word alone (forms, spec runs).
enum class ItemLength { Word, LowByte };

// An item of a content laid out flat.
struct FlatItem {
    size_t end = 0;  // after its bytes; past the content where they run out
    UnitsRead read;
    // Every byte of it lies in the content.
    bool whole(size_t contentSize) const {
        return !read.firstByteMissing && !read.flagsMissing && end <= contentSize;
    }
};

// The item at `pos`, whose two length bytes lie in `content`.
template <class OnAttributed = decltype(ignoreAttributed) &>
FlatItem flatItem(const std::vector<uint8_t> &content, size_t pos, ItemLength length,
                  bool runLayout, OnAttributed &&onAttributed = ignoreAttributed) {
    struct Flat {
        const std::vector<uint8_t> &content;
        size_t at;
        bool more() const { return at < content.size(); }
        uint8_t next() { return content[at++]; }
        void skip() { ++at; }
    } bytes{content, pos + 2};
    const int units = length == ItemLength::LowByte
                          ? content[pos + 1]
                          : static_cast<int16_t>(content[pos] << 8 | content[pos + 1]);
    FlatItem item;
    item.read = readUnits(bytes, units, runLayout, onAttributed);
    item.end = bytes.at;
    return item;
}

}  // namespace salvage::detail
