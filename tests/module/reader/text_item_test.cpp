// The text item decoder: item lengths, unit costs and the decoded
// characters, over content bytes placed in block 0 from offset 4.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format_support.h"
#include "reader/text_item.h"

namespace {

using formattest::readerOver;
using formattest::Session;

constexpr int kStart = 4;

// The content bytes are the last bytes of the file, so reading on past them
// reads past the end.
Session contentReader(const std::vector<uint8_t> &content, bool runLayout) {
    std::vector<uint8_t> bytes(kStart, 0);
    bytes.insert(bytes.end(), content.begin(), content.end());
    Session s = readerOver(bytes, runLayout);
    s->curBlock = 0;
    s->blockOffset = kStart;
    seekTo(s.in.get(), kStart);
    s->chunkSize = 512;
    return s;
}

int consumed(const Session &s) { return s->blockOffset - kStart; }

TEST(TextItemDecoder, ItemLength) {
    struct Case {
        std::vector<uint8_t> bytes;
        int full;
        int lowByte;
    } cases[] = {
        {{0x00, 0x05}, 5, 5},
        {{0x01, 0x05}, 261, 5},
        {{0x00, 0x00}, 0, 0},
        {{0x7F, 0xFF}, 32767, 255},
        {{0x80, 0x00}, -32768, 0},
        {{0xFF, 0xFF}, -1, 255},
        {{}, -1, 255},  // past the end of the file
    };
    for (const Case &c : cases) {
        for (bool lowByte : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << (c.bytes.empty() ? -1 : c.bytes[0]) << " lowByte " << lowByte);
            Session s = contentReader(c.bytes, true);
            TextItemDecoder d{s.in.get(), 99};
            int expected = lowByte ? c.lowByte : c.full;
            EXPECT_EQ(beginItem(d, {lowByte, false}), expected);
            EXPECT_EQ(d.unitsLeft, expected);
            EXPECT_EQ(consumed(s), 2);
        }
    }
}

TEST(TextItemDecoder, UnitDecodingAndCost) {
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool runLayout;
        bool blankFor80;
        uint8_t character;
        bool attributed;
        uint8_t flags;
        bool hasExtra;
        uint8_t extra;
        bool lineEnd;
        int cost;
        int bytesRead;
    } cases[] = {
        {"plain letter", {0x41}, true, false, 0x41, false, 0, false, 0, false, 1, 1},
        {"carriage return, run layout", {0x0D}, true, false, 0x0D, false, 0, false, 0, true, 2, 1},
        {"carriage return, linked layout",
         {0x0D},
         false,
         false,
         0x0D,
         false,
         0,
         false,
         0,
         true,
         1,
         1},
        {"C1 flags 00", {0xC1, 0x00}, true, false, 0x41, true, 0x00, false, 0, false, 2, 2},
        {"C1 flags 08 keeps the byte",
         {0xC1, 0x08},
         true,
         false,
         0xC1,
         true,
         0x08,
         false,
         0,
         false,
         2,
         2},
        {"C1 flags 40 with extra 01",
         {0xC1, 0x40, 0x01},
         true,
         false,
         0x41,
         true,
         0x40,
         true,
         0x01,
         false,
         3,
         3},
        {"C1 flags 48 with extra 00",
         {0xC1, 0x48, 0x00},
         false,
         false,
         0xC1,
         true,
         0x48,
         true,
         0x00,
         false,
         3,
         3},
        {"80 flags 00", {0x80, 0x00}, true, false, 0x00, true, 0x00, false, 0, false, 2, 2},
        {"80 flags 00, blank for 80",
         {0x80, 0x00},
         true,
         true,
         0x20,
         true,
         0x00,
         false,
         0,
         false,
         2,
         2},
        {"80 flags 08", {0x80, 0x08}, true, false, 0x80, true, 0x08, false, 0, false, 2, 2},
        {"80 flags 08, blank for 80",
         {0x80, 0x08},
         true,
         true,
         0x80,
         true,
         0x08,
         false,
         0,
         false,
         2,
         2},
        {"81 flags 00, blank for 80",
         {0x81, 0x00},
         true,
         true,
         0x01,
         true,
         0x00,
         false,
         0,
         false,
         2,
         2},
        {"8D flags 00, run layout",
         {0x8D, 0x00},
         true,
         false,
         0x0D,
         true,
         0x00,
         false,
         0,
         false,
         2,
         2},
        {"8D flags 00, linked layout",
         {0x8D, 0x00},
         false,
         false,
         0x0D,
         true,
         0x00,
         false,
         0,
         false,
         2,
         2},
        {"past the end of the file", {}, true, true, 0xFF, true, 0xFF, true, 0xFF, false, 3, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s = contentReader(c.bytes, c.runLayout);
        TextItemDecoder d{s.in.get(), 10};
        DecodedUnit u = nextUnit(d, {false, c.blankFor80});
        EXPECT_EQ(u.character, c.character);
        EXPECT_EQ(u.attributed, c.attributed);
        EXPECT_EQ(u.flags, c.flags);
        EXPECT_EQ(u.hasExtra, c.hasExtra);
        EXPECT_EQ(u.extra, c.extra);
        EXPECT_EQ(u.lineEnd, c.lineEnd);
        EXPECT_EQ(10 - d.unitsLeft, c.cost);
        EXPECT_EQ(consumed(s), c.bytesRead);
    }
}

// Reads items the way every reader does: units while unitsLeft is above 0.
struct Decoded {
    std::string text;
    int unitsLeftAtEnd;
    bool operator==(const Decoded &) const = default;
};
void PrintTo(const Decoded &d, std::ostream *os) {
    *os << testing::PrintToString(d.text) << " ending at " << d.unitsLeftAtEnd;
}

std::vector<Decoded> readItems(FcdInstance *in, size_t count, TextItemOptions options) {
    TextItemDecoder d{in, 0};
    std::vector<Decoded> items;
    for (size_t i = 0; i < count; ++i) {
        Decoded item{};
        beginItem(d, options);
        while (d.unitsLeft > 0)
            item.text.push_back(static_cast<char>(nextUnit(d, options).character));
        item.unitsLeftAtEnd = d.unitsLeft;
        items.push_back(item);
    }
    return items;
}

TEST(TextItemDecoder, ItemsFollowRightAfterTheBytesConsumed) {
    const std::vector<uint8_t> next = {0x00, 0x01, 'Z'};
    struct Case {
        const char *name;
        bool runLayout;
        std::vector<uint8_t> first;
        Decoded decoded;
    } cases[] = {
        {"A B CR C is 5 units in the run layout",
         true,
         {0x00, 0x05, 'A', 'B', 0x0D, 'C'},
         {"AB\rC", 0}},
        {"and 4 in the linked layout", false, {0x00, 0x04, 'A', 'B', 0x0D, 'C'}, {"AB\rC", 0}},
        {"carriage return with one unit left", true, {0x00, 0x03, 'A', 'B', 0x0D}, {"AB\r", -1}},
        {"extra byte with one unit left", false, {0x00, 0x02, 'A', 0xC2, 0x40, 0x00}, {"AB", -2}},
        {"empty item", true, {0x00, 0x00}, {"", 0}},
        {"negative length", false, {0x80, 0x00}, {"", -32768}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.first;
        bytes.insert(bytes.end(), next.begin(), next.end());
        Session s = contentReader(bytes, c.runLayout);
        EXPECT_EQ(readItems(s.in.get(), 2, {false, false}),
                  (std::vector<Decoded>{c.decoded, {"Z", 0}}));
    }
}

}  // namespace
