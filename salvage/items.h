// Text items as the reader module takes them apart, read from gathered
// content: where each item's stored bytes begin and end, and the counts the
// module derives from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "file_view.h"

namespace salvage::detail {

// An item's stored bytes, [begin, end) in the content, length bytes included.
struct ItemSpan {
    size_t begin = 0;
    size_t end = 0;
    int length = 0;  // as the reader takes it
};

// A value item's length at `pos`: both bytes, big-endian, signed 16-bit.
inline int valueLength(const std::vector<uint8_t> &content, size_t pos) {
    return static_cast<int16_t>(content[pos] << 8 | content[pos + 1]);
}

// A record value: the length is both bytes, big-endian, signed 16-bit; one
// of 0 or below holds no unit, so the item is its two length bytes. False
// when the content ends before the item does.
bool valueItem(const std::vector<uint8_t> &content, size_t pos, bool runLayout, ItemSpan *item);
// A form or spec item: the length is the second length byte alone.
bool lowByteItem(const std::vector<uint8_t> &content, size_t pos, bool runLayout, ItemSpan *item);

// Text a database program writes holds no plain control character other
// than a carriage return, a tab or a line feed: zeros and junk do.
bool plausibleText(const std::vector<uint8_t> &content, const ItemSpan &item);

struct FieldParse {
    std::vector<ItemSpan> fields;  // the fields read, in order
    bool complete = false;         // all the fields asked for
};

// Up to `count` value items from the start of the content. With
// `checkText`, reading stops before an item whose text is not plausible.
FieldParse parseFields(const Content &content, int count, bool runLayout, bool checkText);

// The field count that the module takes from a linked-layout first record:
// its items before the first one of length 0 or below, at most 32768.
int fieldsCountedByTheReader(const Content &content);

// The items of a record up to where its content is all zero, every one of
// them plausible text; -1 when the content does not end so.
int itemsBeforeZeros(const Content &content, bool runLayout);

// The complete form items at the start of the content, as their stored
// bytes, and the number of fields whose labels they give: a field's label
// search may run on into a further item after an excluded unit.
struct FormPrefix {
    std::vector<uint8_t> items;
    int fieldsServed = 0;
};
FormPrefix formPrefix(const Content &content, bool runLayout);
// The complete spec items at the start of the content.
std::vector<uint8_t> specPrefix(const Content &content, bool runLayout);
// Whether the first items of the content hold label characters: the mark of
// a form.
bool holdsLabels(const Content &content, bool runLayout);

}  // namespace salvage::detail
