#include "content.h"

#include <algorithm>

#include "items.h"

namespace salvage::detail {

namespace {

// A content reader's bytes as readUnits takes them: they never run out, as
// the reader gives 0xFF past the end of the file or of a chain.
struct ReaderBytes {
    ContentReader &reader;
    bool more() const { return true; }
    uint8_t next() { return reader.next(); }
    void skip() { reader.next(); }
};

// An item's length: a signed big-endian word.
int itemLength(ContentReader &reader) {
    const uint8_t high = reader.next(), low = reader.next();
    return static_cast<int16_t>(high << 8 | low);
}

}  // namespace

ContentReader::ContentReader(const BlockMap &map, Layout layout, int first, int from, Trust trust)
    : map_(map), run_(layout == Layout::Run), trust_(trust), block_(-1), at_(0) {
    if (first < 0 || first >= static_cast<int>(map.size())) {
        trusted_ = false;
        return;
    }
    enter(first, from);
}

void ContentReader::enter(int block, int from) {
    if (trust_.visits != nullptr) {
        uint32_t &mark = (*trust_.visits)[static_cast<size_t>(block)];
        if (mark == trust_.visit) {
            block_ = -1;
            trusted_ = false;
            return;
        }
        mark = trust_.visit;
    }
    block_ = block;
    at_ = from;
    blocks_.push_back(block);
    const MapBlock &b = map_[static_cast<size_t>(block)];
    if (b.edge || b.copy || (trust_.bad && (*trust_.bad)[static_cast<size_t>(block)]) ||
        (block >= trust_.distrustFrom && block < trust_.distrustTo))
        trusted_ = false;
    // A linked block whose own link names no block of the file (zeros, junk)
    // was hit by the damage: its content is not what it held.
    if (!run_) {
        const uint16_t link = map_.word(static_cast<size_t>(block), 0);
        if (link != kNoBlockWord && (link == 0 || map_.indexOf(link) < 0)) trusted_ = false;
    }
}

void ContentReader::moveOn() {
    if (run_) {
        const int following = block_ + 1;
        if (following >= static_cast<int>(map_.size()) ||
            !map_[static_cast<size_t>(following)].follows) {
            // The module would read on into bytes this file does not hold.
            block_ = -1;
            trusted_ = false;
            return;
        }
        enter(following, kContentStartCont);
        return;
    }
    const uint16_t link = map_.word(static_cast<size_t>(block_), 0);
    if (!map_.holds(static_cast<size_t>(block_), 2)) trusted_ = false;
    if (link == kNoBlockWord) {
        block_ = -1;
        ended_ = true;
        return;
    }
    const int index = link == 0 ? -1 : map_.indexOf(link);
    if (index < 0) {
        block_ = -1;
        trusted_ = false;
        return;
    }
    if (trust_.leadsFrom && (*trust_.leadsFrom)[static_cast<size_t>(index)] != block_)
        trusted_ = false;
    if (map_[static_cast<size_t>(index)].numberInDoubt) trusted_ = false;
    enter(index, kContentStartCont);
}

uint8_t ContentReader::next() {
    if (block_ >= 0 && at_ >= kBlockSize) moveOn();
    ++read_;
    if (block_ < 0) return 0xFF;
    const size_t index = static_cast<size_t>(block_);
    if (!map_.holds(index, at_ + 1) || (block_ == trust_.cutBlock && at_ >= trust_.cutAt))
        trusted_ = false;
    return map_.byte(index, at_++);
}

ItemsRead readValueItems(ContentReader &reader, int count, bool runLayout, Budget &budget) {
    ItemsRead result;
    result.end = reader.place();
    uint64_t spent = reader.bytesRead();
    ReaderBytes bytes{reader};
    for (int i = 0; i < count; ++i) {
        readUnits(bytes, itemLength(reader), runLayout, ignoreAttributed);
        if (!reader.trusted() || !budget.spend(reader.bytesRead() - spent + 1)) return result;
        spent = reader.bytesRead();
        ++result.whole;
        result.end = reader.place();
        result.blocks = reader.blocks().size();
    }
    result.complete = true;
    return result;
}

int countFieldsAsTheModule(ContentReader &reader, Budget &budget) {
    int count = 0;
    uint64_t spent = reader.bytesRead();
    ReaderBytes bytes{reader};
    while (count < kMostFields) {
        const int units = itemLength(reader);
        if (units <= 0) break;
        ++count;
        // The linked layout: a line end costs one unit.
        readUnits(bytes, units, /*runLayout=*/false, ignoreAttributed);
        if (!reader.trusted() || !budget.spend(reader.bytesRead() - spent + 1)) return -1;
        spent = reader.bytesRead();
    }
    return reader.trusted() ? count : -1;
}

bool zerosAfter(const BlockMap &map, const std::vector<int> &blocks, Place place) {
    // Bytes a file that ends early does not hold are no content.
    auto zero = [&](int block, int at) {
        return !map.holds(static_cast<size_t>(block), at + 1) ||
               map.byte(static_cast<size_t>(block), at) == 0;
    };
    auto it = std::find(blocks.begin(), blocks.end(), place.block);
    if (it == blocks.end()) return false;
    for (int at = place.at; at < kBlockSize; ++at)
        if (!zero(*it, at)) return false;
    for (++it; it != blocks.end(); ++it)
        for (int at = kContentStartCont; at < kBlockSize; ++at)
            if (!zero(*it, at)) return false;
    return true;
}

int itemsBeforeZeros(const BlockMap &map, Layout layout, const std::vector<int> &blocks, int from,
                     Budget &budget) {
    if (blocks.empty()) return -1;
    // zeroFrom[k]: every content byte of blocks k and on is zero.
    std::vector<char> zeroFrom(blocks.size() + 1, 1);
    if (!budget.spend(blocks.size() * kBlockSize)) return -1;
    for (size_t k = blocks.size(); k-- > 0;) {
        bool zero = true;
        for (int at = k == 0 ? from : kContentStartCont; at < kBlockSize && zero; ++at)
            zero = map.byte(static_cast<size_t>(blocks[k]), at) == 0;
        zeroFrom[k] = zero && zeroFrom[k + 1];
    }
    auto restIsZero = [&](size_t k, int at) {
        for (; at < kBlockSize; ++at)
            if (map.byte(static_cast<size_t>(blocks[k]), at) != 0) return false;
        return static_cast<bool>(zeroFrom[k + 1]);
    };
    ContentReader reader(map, layout, blocks[0], from);
    size_t k = 0;
    int items = 0;
    bool anyValue = false;  // content of nothing but empty items holds no record
    for (;;) {
        const Place here = reader.place();
        if (here.block < 0) return -1;
        while (k < blocks.size() && blocks[k] != here.block) ++k;
        if (k == blocks.size()) return -1;  // an item reached past the content
        if (here.at >= kBlockSize ? zeroFrom[k + 1] : restIsZero(k, here.at))
            return anyValue ? items : 0;
        if (items >= kMostFields) return -1;
        const uint64_t before = reader.bytesRead();
        if (!readValueItems(reader, 1, layout == Layout::Run, budget).complete) return -1;
        anyValue = anyValue || reader.bytesRead() > before + 2;
        ++items;
    }
}

}  // namespace salvage::detail
