#include "items.h"

#include "db_writer.h"

namespace salvage::detail {

namespace {

using fcdwriter::kExtraNoLabel;
using fcdwriter::kFlagExtraByte;
using fcdwriter::kFlagKeepByte;
using fcdwriter::kFlagLabel;
using fcdwriter::Unit;
constexpr uint8_t kCarriageReturn = 0x0D;

// Reads one unit at *pos and lowers *units by its cost; false when the
// content ends inside it.
bool readUnit(const std::vector<uint8_t> &c, size_t *pos, int *units, bool runLayout, Unit *unit) {
    if (*pos >= c.size()) return false;
    *unit = Unit{c[(*pos)++]};
    --*units;
    if (unit->byte < 0x80) {
        if (unit->byte == kCarriageReturn && runLayout) --*units;
        return true;
    }
    unit->attributed = true;
    --*units;
    if (*pos >= c.size()) return false;
    unit->flags = c[(*pos)++];
    if (unit->flags & kFlagExtraByte) {
        --*units;
        if (*pos >= c.size()) return false;
        unit->extra = c[(*pos)++];
    }
    return true;
}

bool item(const std::vector<uint8_t> &c, size_t pos, bool runLayout, bool lowByte, ItemSpan *span) {
    if (pos + 2 > c.size()) return false;
    int length = lowByte ? c[pos + 1] : valueLength(c, pos);
    size_t p = pos + 2;
    int units = length;
    Unit unit;
    while (units > 0)
        if (!readUnit(c, &p, &units, runLayout, &unit)) return false;
    *span = {pos, p, length};
    return true;
}

bool isExcluded(const Unit &u) {
    return u.attributed && (u.flags & kFlagExtraByte) && (u.extra & kExtraNoLabel);
}
bool isLabel(const Unit &u) { return u.attributed && (u.flags & kFlagLabel) && !isExcluded(u); }

}  // namespace

bool valueItem(const std::vector<uint8_t> &content, size_t pos, bool runLayout, ItemSpan *span) {
    return item(content, pos, runLayout, false, span);
}

bool lowByteItem(const std::vector<uint8_t> &content, size_t pos, bool runLayout, ItemSpan *span) {
    return item(content, pos, runLayout, true, span);
}

bool plausibleText(const std::vector<uint8_t> &c, const ItemSpan &span) {
    size_t p = span.begin + 2;
    while (p < span.end) {
        uint8_t b = c[p++];
        if (b >= 0x80) {
            // An attributed character: one that decodes to a control
            // character is no text either.
            uint8_t flags = p < span.end ? c[p++] : 0;
            if (flags & kFlagExtraByte) ++p;
            uint8_t character = (flags & kFlagKeepByte) ? b : static_cast<uint8_t>(b & 0x7F);
            if (character < 0x20) return false;
            continue;
        }
        if (b < 0x20 && b != kCarriageReturn && b != '\t' && b != '\n') return false;
    }
    return true;
}

FieldParse parseFields(const Content &content, int count, bool runLayout, bool checkText) {
    FieldParse parse;
    size_t pos = 0;
    for (int i = 0; i < count; ++i) {
        ItemSpan span;
        if (!valueItem(content.bytes, pos, runLayout, &span)) return parse;
        if (checkText && !plausibleText(content.bytes, span)) return parse;
        parse.fields.push_back(span);
        pos = span.end;
    }
    parse.complete = true;
    return parse;
}

int fieldsCountedByTheReader(const Content &content) {
    int count = 0;
    size_t pos = 0;
    while (count < kMostFields) {
        ItemSpan span;
        // Past the content the reader reads 0xFF: a length of -1 ends the count.
        if (pos + 2 > content.bytes.size()) break;
        if (valueLength(content.bytes, pos) <= 0) break;
        ++count;
        if (!valueItem(content.bytes, pos, false, &span)) break;
        pos = span.end;
    }
    return count;
}

int itemsBeforeZeros(const Content &content, bool runLayout) {
    size_t pos = 0, used = content.usedEnd();
    int items = 0;
    while (items < kMostFields) {
        if (pos >= used) return items;
        ItemSpan span;
        if (!valueItem(content.bytes, pos, runLayout, &span) || !plausibleText(content.bytes, span))
            return -1;
        ++items;
        pos = span.end;
    }
    return -1;
}

FormPrefix formPrefix(const Content &content, bool runLayout) {
    // Follows the label search field by field over the complete items; a
    // field whose search would open an item past them is not served.
    FormPrefix prefix;
    const std::vector<uint8_t> &c = content.bytes;
    size_t pos = 0, servedEnd = 0, used = content.usedEnd();
    int fields = 0;
    // Zero bytes after the last item are the block's unused rest, not items.
    while (fields < kMostFields && pos < used) {
        bool served = false;
        const size_t start = pos;
        for (;;) {
            ItemSpan span;
            if (!lowByteItem(c, pos, runLayout, &span)) break;
            bool mayOpenItem = false;
            bool marker = false;
            size_t p = pos + 2;
            int units = span.length;
            Unit unit;
            while (units > 0 && !marker && readUnit(c, &p, &units, runLayout, &unit)) {
                if (isExcluded(unit))
                    mayOpenItem = true;
                else if (isLabel(unit))
                    marker = true;
            }
            pos = span.end;
            if (marker || !mayOpenItem) {
                served = true;
                break;
            }
        }
        if (!served) break;
        ++fields;
        // Empty items at the end give no label: the prefix ends before them.
        if (pos - start > 2 || c[start + 1] != 0) {
            prefix.fieldsServed = fields;
            servedEnd = pos;
        }
    }
    prefix.items.assign(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(servedEnd));
    return prefix;
}

std::vector<uint8_t> specPrefix(const Content &content, bool runLayout) {
    size_t pos = 0;
    ItemSpan span;
    while (lowByteItem(content.bytes, pos, runLayout, &span)) pos = span.end;
    return {content.bytes.begin(), content.bytes.begin() + static_cast<std::ptrdiff_t>(pos)};
}

bool holdsLabels(const Content &content, bool runLayout) {
    // A form is items to its end, most of them holding label characters;
    // other content read as low-byte items breaks off where its own items
    // do not end.
    const std::vector<uint8_t> &c = content.bytes;
    size_t pos = 0, used = content.usedEnd();
    int items = 0, labelled = 0;
    while (pos < used) {
        ItemSpan span;
        if (!lowByteItem(c, pos, runLayout, &span)) return false;
        size_t p = pos + 2;
        int units = span.length;
        Unit unit;
        bool label = false;
        while (units > 0 && readUnit(c, &p, &units, runLayout, &unit))
            label = label || isLabel(unit);
        ++items;
        labelled += label ? 1 : 0;
        pos = span.end;
    }
    return labelled > 0 && 2 * labelled >= items;
}

}  // namespace salvage::detail
