// Field count and display widths, as the open leaves them: the spec pass
// over the width specs of the spec run, and the first-record pass that
// measures the first record (and counts the fields of the linked layout).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format_support.h"

namespace {

using namespace fcdtest;
using formattest::openImage;
using formattest::repeat;
using formattest::Session;
using formattest::width;

// A value that the first-record pass would measure as 32.
Item longValue() { return item(repeat('v', 30)); }

// The open result is checked with EXPECT because gtest's ASSERT macros need a function returning
// void. A failed open is therefore reported, but the calling test goes on.
Session openOk(const Database &db) {
    Session s = openImage(build(db));
    EXPECT_EQ(s.result, kOpenOk);
    return s;
}

// ---- Spec pass -------------------------------------------------------------

TEST(SpecPass, WidthSpecOfAnItem) {
    // These cases fix the rule: after the first W or w, up to three digits are gathered, skipping
    // whatever stands between them, and a result of 0 or above 250 falls back to 10. So "x9W5y7"
    // ignores the 9 and gives 57, and "W1234" stops at 123. An attributed byte loses its top bit
    // first, turning D7 into 57, the letter W, unless kAttrKeepByte is set.
    struct Case {
        const char *name;
        Item spec;
        int width;
    } cases[] = {
        {"W12", item(plain("W12")), 12},
        {"w7", item(plain("w7")), 7},
        {"Width 30", item(plain("Width 30")), 30},
        {"W0", item(plain("W0")), 10},
        {"W251", item(plain("W251")), 10},
        {"W250", item(plain("W250")), 250},
        {"W007", item(plain("W007")), 7},
        {"W1234: first three digits", item(plain("W1234")), 123},
        {"W 1x2", item(plain("W 1x2")), 12},
        {"x9W5y7: digits before W do not count", item(plain("x9W5y7")), 57},
        {"lone W", item(plain("W")), 10},
        {"9W", item(plain("9W")), 10},
        {"WW5", item(plain("WW5")), 5},
        {"no W", item(plain("12")), 10},
        {"carriage return between digits", item(plain("W1\r4")), 14},
        {"empty item", item(plain("")), 10},
        {"attributed W", item(unit(0xD7, 0x00) + plain("12")), 12},
        {"attributed byte D7 kept as is", item(unit(0xD7, kAttrKeepByte) + plain("12")), 10},
        {"attributed digit", item(plain("W") + attributed("4")), 4},
        // Only the second length byte counts: "abc" is the whole item, and
        // field 1 still finds its own.
        {"high length byte dropped", itemWithLength(plain("abc"), 0x0103), 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Database db;
        db.form = {item(label("A:")), item(label("B:"))};
        // The fixed W20 behind each case shows that the pass finds the start of the next item,
        // whatever the first one held.
        db.spec = std::vector<Item>{c.spec, item(plain("W20"))};
        // Measured, these values would give 32, so a 10 for field 0 shows that a bad spec yields
        // the default and not the width of the record.
        db.records = {{longValue(), longValue()}};
        Session s = openOk(db);
        EXPECT_EQ(width(s, 0), c.width);
        EXPECT_EQ(width(s, 1), 20);
        EXPECT_EQ(width(s, 2), 10);
    }
}

TEST(SpecPass, StopsWhereTheSpecRunEnds) {
    // Spec run of one block: W15, then an item that crosses into the next
    // block and is read to its end, then items the pass never reaches.
    Database db;
    db.form = {item(label("A:"))};
    // W33 closes the second item, so width 33 can only come from reading that item to its end.
    // Either of the last two specs would show up as 42 if the pass went too far.
    db.spec = std::vector<Item>{item(plain("W15")), item(repeat('x', 117) + plain("W33")),
                                item(plain("W42")), item(plain("W42"))};
    db.records = {{longValue(), longValue(), longValue(), longValue()}};
    Image image = build(db);
    // The edits below address block 9 by number, so the test stops if the builder ever places the
    // spec run elsewhere.
    ASSERT_EQ(image.specBlock, 9);
    setWord(image, 9 * kBlockSize + 2, 1);  // the run is block 9 alone
    setBlockType(image, 10, 0x00);          // its second block becomes a free block
    Session s = openImage(image);
    ASSERT_EQ(s.result, kOpenOk);
    ASSERT_EQ(s->specLastBlock, 9);
    // Four fields exist, so entries 2 and 3 belong to real fields that kept the default, not to
    // unused places.
    ASSERT_EQ(s->lastFieldIndex, 3);
    EXPECT_EQ(width(s, 0), 15);
    EXPECT_EQ(width(s, 1), 33);
    EXPECT_EQ(width(s, 2), 10) << "the first record is not consulted either";
    EXPECT_EQ(width(s, 3), 10);
}

TEST(SpecPass, NamedSpecBlockWithoutSpecRunReadsNothing) {
    Database db;
    db.form = {item(label("A:"))};
    db.records = {{longValue(), longValue()}};
    Image image = build(db);
    // The word at byte 32 now names a record block as the spec block. That is enough to keep the
    // first-record pass from running, although no spec run is found, so both long values stay at
    // 10 instead of 32.
    setWord(image, 32, image.recordBlocks[0]);
    Session s = openImage(image);
    ASSERT_EQ(s.result, kOpenOk);
    ASSERT_EQ(s->specLastBlock, 0);
    EXPECT_EQ(width(s, 0), 10);
    EXPECT_EQ(width(s, 1), 10);
}

// ---- First-record pass -------------------------------------------------------

TEST(FirstRecordPass, MeasuredWidthOfAValue) {
    // The expected width is the number of counted characters plus 2, at least 10 and at most 250.
    // Blanks and line ends count only between other characters, and control characters not at all:
    // "abcde \x01 fghij" has ten letters and two blanks, which makes 14. The limits meet the rule
    // at 8 characters, giving 10, and at 248, giving 250.
    struct Case {
        const char *name;
        Item value;
        int width;
    } cases[] = {
        {"empty", item(plain("")), 10},
        {"abc", item(plain("abc")), 10},
        {"abcdefgh", item(plain("abcdefgh")), 10},
        {"abcdefghi", item(plain("abcdefghi")), 11},
        {"  abc def  ", item(plain("  abc def  ")), 10},
        {"  abcde fghij  ", item(plain("  abcde fghij  ")), 13},
        {"three blanks inside count three", item(plain("abcde   fghij")), 15},
        {"two line ends inside count two", item(plain("abcde\r\rfghij")), 14},
        {"leading and trailing blanks and line ends", item(plain("\r  abcdefghi \r ")), 11},
        {"control characters count nothing",
         item(plain("abcde\x01\x02"
                    "fghij")),
         12},
        {"control character inside a blank run", item(plain("abcde \x01 fghij")), 14},
        {"attributed 8D is a control character",
         item(plain("abcdef") + unit(0x8D, 0x00) + plain("ghij")), 12},
        {"attributed 80 is a control character, not a blank",
         item(plain("abcde") + unit(0x80, 0x00) + plain("fghij")), 12},
        {"attributed letters count", item(attributed("abcdefghi")), 11},
        {"kept byte E9 counts", item(plain("abcdefgh") + unit(0xE9, kAttrKeepByte)), 11},
        {"247 characters", item(repeat('a', 247)), 249},
        {"248 characters", item(repeat('a', 248)), 250},
        {"300 characters", item(repeat('a', 300)), 250},
        {"long trailing blank run", item(plain("abcdefghi") + repeat(' ', 300)), 11},
        {"length with top bit set", itemWithLength({}, 0x8000), 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Database db;
        db.form = {item(label("A:")), item(label("B:"))};
        // The second record swaps the long and the short value, so a pass that measured it as well
        // would widen field 0 to 32.
        db.records = {{c.value, longValue()}, {longValue(), item(plain("x"))}};
        Session s = openOk(db);
        EXPECT_EQ(width(s, 0), c.width);
        EXPECT_EQ(width(s, 1), 32) << "the pass goes on with the next field";
    }
}

TEST(FirstRecordPass, RunLayoutReadsNoMoreItemsThanTheHeaderCounts) {
    // The record holds two items each time while the header claims fewer. With a count of 0
    // lastFieldIndex is -1 and even the first value stays unmeasured.
    for (int fields : {0, 1}) {
        SCOPED_TRACE(fields);
        Database db;
        db.form = {item(label("A:")), item(label("B:"))};
        db.records = {{longValue(), longValue()}};
        db.fieldCount = static_cast<uint16_t>(fields);
        Session s = openOk(db);
        EXPECT_EQ(s->lastFieldIndex, fields - 1);
        EXPECT_EQ(width(s, 0), fields > 0 ? 32 : 10);
        EXPECT_EQ(width(s, 1), 10);
    }
}

Database linked(std::vector<Item> firstRecord) {
    Database db;
    db.layout = Layout::Linked;
    db.form = {item(label("A:"))};
    // The second record holds three long values, which would change the count or the widths if the
    // pass ran on beyond the first record.
    db.records = {std::move(firstRecord), {longValue(), longValue(), longValue()}};
    return db;
}

// In this layout the count comes from the record itself. Lengths 5, 3, 0 make two fields, so the
// last index is 1, and a length with its top bit set ends the count just as 0 does.
TEST(FirstRecordPass, LinkedLayoutCountsItemsUpToTheFirstEmptyOne) {
    struct Case {
        const char *name;
        std::vector<Item> record;
        int lastFieldIndex;
    } cases[] = {
        {"lengths 5, 3, 0",
         {item(plain("abcde")), item(plain("abc")), item(plain("")), longValue()},
         1},
        {"first item empty", {item(plain("")), longValue()}, -1},
        {"first length with top bit set", {itemWithLength({}, 0x8000), longValue()}, -1},
        {"first length FFFF", {itemWithLength({}, 0xFFFF), longValue()}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s = openOk(linked(c.record));
        EXPECT_EQ(s->lastFieldIndex, c.lastFieldIndex);
        // For an index of -1 this looks at entry 0. In the first case it is entry 2, the empty
        // item that ended the count.
        EXPECT_EQ(width(s, c.lastFieldIndex + 1), 10) << "the item after the end is not measured";
    }
}

TEST(FirstRecordPass, LinkedLayoutMeasuresWithLineEndsOfOneUnit) {
    // With a line end of two units the first item would end early and the
    // items after it would be read from shifted bytes.
    Session s = openOk(
        linked({item(plain("abcde\r\rfghij")), item(plain("abcdefghijklm")), item(plain(""))}));
    EXPECT_EQ(s->lastFieldIndex, 1);
    // Five letters, two line ends and five letters make 12, plus 2 is 14. The second item has 13
    // letters and gives 15, which shows it was read from its true start.
    EXPECT_EQ(width(s, 0), 14);
    EXPECT_EQ(width(s, 1), 15);
}

TEST(FirstRecordPass, LinkedLayoutBeyond256FieldsUsesTheDefaultEntry) {
    std::vector<Item> record;
    for (int i = 0; i < 300; ++i) record.push_back(item(repeat('a', 20)));
    Database db = linked(record);
    db.shuffleLinkedBlocks = true;  // the record's chain jumps back and forth
    Session s = openOk(db);
    // Counting goes on past the 256 fields that get a width of their own, so all 300 are included.
    // Entries 0 to 255 hold 20 + 2 = 22, and index 256 reads the default of 10.
    EXPECT_EQ(s->lastFieldIndex, 299);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(width(s, i), 22) << i;
    EXPECT_EQ(width(s, 256), 10);
}

TEST(FirstRecordPass, LinkedLayoutCountsAtMost32768Fields) {
    // No item is empty and there are two more than the limit, so only the limit can end the count.
    // The last index is then 32767, the largest value a signed 16-bit number holds.
    std::vector<Item> record(32770, item(plain("a")));
    Session s = openOk(linked(record));
    EXPECT_EQ(s->lastFieldIndex, 32767);
}

}  // namespace
