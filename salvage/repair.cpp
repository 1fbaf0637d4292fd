// Helpers both layouts' recoveries share: the header, label items, the
// bytes of a content.
#include <algorithm>
#include <cstring>
#include <string>

#include "items.h"
#include "recovery.h"

namespace salvage::detail {

Header Header::of(const Source &s) {
    Header h;
    h.signature = s.size() >= 17 && std::memcmp(s.data() + 8, kSignature, sizeof kSignature) == 0;
    h.version = s.byte(17);
    h.formBlock = s.word(0);
    h.word2 = s.word(2);
    h.records = s.word(6);
    h.fields = s.word(22);
    h.specBlock = s.word(32);
    return h;
}

void putWord(std::vector<uint8_t> &image, size_t at, uint16_t value) {
    if (image.size() < at + 2) image.resize(at + 2, 0);
    image[at] = static_cast<uint8_t>(value & 0xFF);
    image[at + 1] = static_cast<uint8_t>(value >> 8);
}

void putSignature(std::vector<uint8_t> &image) {
    if (image.size() < 17) image.resize(17, 0);
    std::memcpy(image.data() + 8, kSignature, sizeof kSignature);
}

std::vector<uint8_t> formContent(const std::vector<uint8_t> &items, int itemsServe, int fields) {
    std::vector<uint8_t> content = items;
    for (int f = itemsServe; f < fields; ++f) {
        const std::string name = "field_" + std::to_string(f + 1);
        content.push_back(0);
        content.push_back(static_cast<uint8_t>(2 * name.size()));
        for (char c : name) {
            content.push_back(static_cast<uint8_t>(c | 0x80));
            content.push_back(kAttrLabel);
        }
    }
    return content;
}

FormItems formItems(const std::vector<uint8_t> &c, bool runLayout) {
    // Follows the label reader field by field over the complete items: a
    // field's search goes on into the next item only past an item that held
    // an excluded unit and no label unit.
    FormItems found;
    size_t pos = 0, used = c.size();
    while (used > 0 && c[used - 1] == 0) --used;  // the unused rest of the last block
    int items = 0, labelled = 0, fields = 0;
    while (fields < kMostFields && pos < used) {
        const size_t start = pos;
        bool served = false;
        while (pos + 2 <= c.size()) {
            bool marker = false, excluded = false;
            const FlatItem item =
                flatItem(c, pos, ItemLength::LowByte, runLayout, [&](uint8_t flags, uint8_t extra) {
                    const bool isExcluded = (flags & kAttrExtraByte) && (extra & kExtraNoLabel);
                    excluded = excluded || isExcluded;
                    marker = marker || (!isExcluded && (flags & kAttrLabel));
                });
            if (!item.whole(c.size())) break;
            ++items;
            labelled += marker ? 1 : 0;
            pos = item.end;
            if (marker || !excluded) {
                served = true;
                break;
            }
        }
        if (!served) break;
        ++fields;
        // Empty items at the end give no label: the count ends before them.
        if (pos - start > 2 || c[start + 1] != 0) {
            found.fields = fields;
            found.end = pos;
        }
    }
    found.labels = labelled > 0 && 2 * labelled >= items;
    return found;
}

std::vector<uint8_t> contentBytes(const BlockMap &map, Layout layout, int first, int from,
                                  Place end) {
    std::vector<uint8_t> bytes;
    ContentReader reader(map, layout, first, from);
    // Bounded by the blocks: a reader that moved past `end` without meeting
    // it stops at the end of the file or of the chain.
    const size_t most = (map.size() + 1) * static_cast<size_t>(kBlockSize);
    while (!(reader.place() == end) && reader.place().block >= 0 && bytes.size() < most)
        bytes.push_back(reader.next());
    return bytes;
}

}  // namespace salvage::detail
