// Helpers both layouts' recoveries share: the header, label items, the
// bytes of a content.
#include <algorithm>
#include <cstring>
#include <string>

#include "items.h"
#include "recovery.h"

namespace salvage::detail {

namespace {
constexpr size_t kSignatureEnd = kHeaderSignature + kSignatureLength;
}  // namespace

Header Header::of(const Source &s) {
    Header h;
    h.signature = s.size() >= kSignatureEnd &&
                  std::memcmp(s.data() + kHeaderSignature, kSignature, kSignatureLength) == 0;
    h.version = s.byte(kHeaderVersion);
    h.formBlock = s.word(kHeaderFormBlock);
    h.word2 = s.word(kHeaderHighestBlock);
    h.records = s.word(kHeaderRecordCount);
    h.fields = s.word(kHeaderFieldCount);
    h.specBlock = s.word(kHeaderSpecBlock);
    return h;
}

void putWordAt(uint8_t *at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void putWord(std::vector<uint8_t> &image, size_t at, uint16_t value) {
    if (image.size() < at + 2) image.resize(at + 2, 0);
    putWordAt(image.data() + at, value);
}

uint16_t wordAt(const std::vector<uint8_t> &image, size_t at) {
    return static_cast<uint16_t>(image[at] | image[at + 1] << 8);
}

void putSignature(std::vector<uint8_t> &image) {
    if (image.size() < kSignatureEnd) image.resize(kSignatureEnd, 0);
    std::memcpy(image.data() + kHeaderSignature, kSignature, kSignatureLength);
}

std::vector<uint8_t> mendedForm(const std::vector<uint8_t> &found, const FormItems &items,
                                int fields, int *namesGenerated) {
    std::vector<uint8_t> content(found.begin(),
                                 found.begin() + static_cast<std::ptrdiff_t>(items.end));
    *namesGenerated = std::max(0, fields - items.fields);
    for (int f = items.fields; f < fields; ++f) {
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
    // an excluded unit and no label unit. The module's label reader
    // (module/output/field_descriptions.cpp) takes names from the file's own
    // form as it describes the fields; this walk counts what a form found
    // over the block map, laid out flat, gives, and stops where its complete
    // items do, which the module's reader, reading on, has no need to tell.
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

size_t zerosForLostFields(const FoundRecord &record, int fields) {
    return 2 * static_cast<size_t>(fields - record.fieldsRead);
}

bool countEndsTheReading(int count) { return count >= 256 && count % 256 == 0; }

void giveUpLastBlock(std::vector<uint8_t> &image, size_t start, int count) {
    putWord(image, start + 2, static_cast<uint16_t>(count - 1));
    const size_t lastBlock = start + static_cast<size_t>(count - 1) * kBlockSize;
    if (lastBlock < image.size()) image[lastBlock] = 0;
}

uint64_t strayBlocks(const BlockMap &map, const std::vector<uint8_t> &claimed, int from, int to) {
    uint64_t stray = 0;
    for (int b = from; b < to; ++b)
        if (!claimed[static_cast<size_t>(b)] && !map.allZero(static_cast<size_t>(b))) ++stray;
    return stray;
}

void countLostRecords(Recovery &r, const Header &header, uint64_t unreadable, uint64_t room) {
    r.recordsLost = unreadable;
    r.recordsLostKnown = room == 0 || (r.headerTrusted && header.records <= r.records.size());
    if (r.headerTrusted && header.records > r.records.size()) {
        const uint64_t missing = header.records - r.records.size();
        r.recordsLost = std::max(unreadable, std::min(missing, room));
        r.recordsLostKnown = missing <= room || room == 0;
    }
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
