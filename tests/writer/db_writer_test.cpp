// Pins the byte layout the database writer produces: every other test trusts
// these images, so the writer's output is checked byte for byte here.
#include "db_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace fcdwriter {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes str(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes rep(size_t n, uint8_t b) { return Bytes(n, b); }
// The result is 2 * n bytes long, so repPair(59, 0xE1, 0x10) covers the content of 59 label units,
// not 59 bytes.
Bytes repPair(size_t n, uint8_t a, uint8_t b) {
    Bytes out;
    for (size_t i = 0; i < n; ++i) out.insert(out.end(), {a, b});
    return out;
}
// The first argument is taken by value, so appending to it leaves the caller's bytes alone. The
// fold over the comma operator runs left to right, which keeps the pieces in the order they are
// written.
template <typename... More>
Bytes cat(Bytes a, const More &...more) {
    (a.insert(a.end(), more.begin(), more.end()), ...);
    return a;
}

// The block must lie wholly inside the image, since the iterators are not checked here.
// expectBlock tests the size first; runContent and chainContent rely on the image being whole.
Bytes blockBytes(const Image &image, int block) {
    auto begin = image.bytes.begin() + block * kBlockSize;
    return Bytes(begin, begin + kBlockSize);
}

// The block holds `prefix` and zeros after it.
void expectBlock(const Image &image, int block, const Bytes &prefix) {
    // A fatal assertion leaves this helper only. The calling test goes on with its next line, so a
    // missing block shows up as one failure for each expectBlock that wanted it.
    ASSERT_LE(static_cast<size_t>(block + 1) * kBlockSize, image.bytes.size());
    Bytes want = prefix;
    // Resizing both fills up with zeros and would cut a longer prefix, so a prefix may have at
    // most kBlockSize bytes. Comparing the whole block means stray bytes after the prefix fail the
    // test too.
    want.resize(kBlockSize, 0);
    EXPECT_EQ(blockBytes(image, block), want) << "block " << block;
}

// Words are stored low byte first: the bytes 0x2C, 0x01 give 0x012C, which is 300. Item lengths
// are stored the other way round and must not be read with this.
uint16_t word(const Image &image, size_t offset) {
    return static_cast<uint16_t>(image.bytes[offset] | image.bytes[offset + 1] << 8);
}

// Content of a run: the start block's count tells how many blocks follow.
Bytes runContent(const Image &image, int first, int firstStart) {
    // The count includes the start block itself. That block gives its bytes from firstStart on,
    // each later one from offset 2, behind its type byte and the byte after it. The zeros behind
    // the last item come along, so callers compare a leading part only.
    int count = word(image, static_cast<size_t>(first) * kBlockSize + 2);
    Bytes out;
    for (int i = 0; i < count; ++i) {
        Bytes b = blockBytes(image, first + i);
        out.insert(out.end(), b.begin() + (i == 0 ? firstStart : 2), b.end());
    }
    return out;
}

// Content of a linked chain, following the links; `visited` gets the blocks.
Bytes chainContent(const Image &image, int first, int firstStart, std::vector<int> *visited) {
    Bytes out;
    int start = firstStart;
    // The first two bytes of a block are its link, and 0xFFFF ends the chain. Blocks are appended
    // to `visited` without clearing it, so a caller that reuses a vector has to clear it first, or
    // the list and the loop limit below both count old entries.
    for (int b = first; b != 0xFFFF; b = word(image, static_cast<size_t>(b) * kBlockSize)) {
        visited->push_back(b);
        Bytes bytes = blockBytes(image, b);
        out.insert(out.end(), bytes.begin() + start, bytes.end());
        start = 2;
        if (visited->size() > 100) break;  // a looping chain
    }
    return out;
}

// Gives the first 18 bytes: the form's block at offset 0, word2 at 2, the record count at 6, 0x0C
// at 8, the eight letters at 9 and the version at 17. What word2 means depends on the layout: the
// last block of the file in a run image, the first record's block in a linked one.
Bytes header(uint16_t form, uint16_t word2, uint16_t records, uint8_t version) {
    return cat(Bytes{static_cast<uint8_t>(form), static_cast<uint8_t>(form >> 8),
                     static_cast<uint8_t>(word2), static_cast<uint8_t>(word2 >> 8), 0, 0,
                     static_cast<uint8_t>(records), static_cast<uint8_t>(records >> 8), 0x0C},
               str("GERBILDB"), Bytes{version});
}

TEST(TextBuilders, UnitsAsStored) {
    auto units = [](const Text &t) {
        Bytes out;
        for (const Unit &u : t) {
            out.push_back(u.byte);
            // The extra byte is listed for each attributed unit, even where an image would not
            // store it. A label unit shows as 0xCE, 0x10, 0 here but takes just 0xCE, 0x10 in a
            // block.
            if (u.attributed) out.insert(out.end(), {u.flags, u.extra});
        }
        return out;
    };
    EXPECT_EQ(units(plain("A\r")), (Bytes{0x41, 0x0D}));
    EXPECT_EQ(units(lineEnd()), (Bytes{0x0D}));
    // An attributed byte has its high bit set, so 'a' (0x61) becomes 0xE1. 0xE9 has that bit
    // already and gets flag 0x08 added, 0x40 | 0x08 = 0x48; without it the letter could not be
    // told from an attributed 'i', 0x69 | 0x80.
    EXPECT_EQ(units(attributed("a\xE9", 0x40)), (Bytes{0xE1, 0x40, 0, 0xE9, 0x48, 0}));
    EXPECT_EQ(units(label("N")), (Bytes{0xCE, 0x10, 0}));
    EXPECT_EQ(units(unit(0x80, 0x41, 0x01)), (Bytes{0x80, 0x41, 0x01}));
    EXPECT_EQ(units(plain("x") + label("y")), (Bytes{0x78, 0xF9, 0x10, 0}));
}

TEST(TextBuildersDeathTest, RejectsBytesOutsideTheirRange) {
    // 0x80 is the border between the two builders: plain text stays below it and a unit starts at
    // it. Each statement runs in a child process that has to die with a matching message, so the
    // test itself goes on.
    EXPECT_DEATH(plain("ok\x80"), "below 0x80");
    EXPECT_DEATH(unit(0x41, 0), "0x80 or more");
}

// Form, spec and one record, each one block: the whole file byte for byte.
TEST(RunLayout, SmallDatabaseByteForByte) {
    Database db;
    db.form = {item(label("Name")), item(label("Age"))};
    db.spec = {{item(plain("20")), item(plain(""))}};
    db.records = {{item(plain("Ann")), item(plain("42"))}};
    Image image = build(db);

    // Eleven blocks are the header's 0 to 7, then one each for the form (8), the spec (9) and the
    // record (10).
    ASSERT_EQ(image.bytes.size(), 11u * kBlockSize);
    // The 18 header bytes and 4 zeros put the field count 2 at offset 22; 8 more zeros put the
    // spec's block 9 at offset 32.
    Bytes h = cat(header(8, 10, 1, '3'), rep(4, 0), Bytes{2, 0}, rep(8, 0), Bytes{9, 0});
    expectBlock(image, 0, h);
    for (int b = 1; b < 8; ++b) expectBlock(image, b, {});
    // Four letters of two bytes each give the length 8, and "Age" gives 6. The four zeros before
    // the first length belong to the form's start block alone; records and specs have their first
    // length at offset 4.
    expectBlock(image, 8, {0x82, 0,    1,    0,    0,    0, 0, 0,    0,    8,    0xCE, 0x10, 0xE1,
                           0x10, 0xED, 0x10, 0xE5, 0x10, 0, 6, 0xC1, 0x10, 0xE7, 0x10, 0xE5, 0x10});
    // An empty item still takes its two length bytes, which is how the second field keeps its
    // place.
    expectBlock(image, 9, cat(Bytes{0x83, 0, 1, 0, 0, 2}, str("20"), Bytes{0, 0}));
    expectBlock(image, 10, cat(Bytes{0x81, 0, 1, 0, 0, 3}, str("Ann"), Bytes{0, 2}, str("42")));

    EXPECT_EQ(image.formBlock, 8);
    EXPECT_EQ(image.specBlock, 9);
    EXPECT_EQ(image.recordBlocks, std::vector<int>{10});
    EXPECT_EQ(image.recordChains, std::vector<std::vector<int>>{{10}});
    EXPECT_EQ(image.formChain, std::vector<int>{8});
    EXPECT_EQ(image.lastBlock, 10);
}

// Item lengths are big-endian length units; only the plain carriage return
// costs differently in the two layouts.
TEST(ItemLength, UnitsPerLayout) {
    // The carriage return counts as two units in a run and one in a chain, though one byte is
    // stored in both. "AB\rC" is therefore 1 + 1 + 2 + 1 = 5 against 4, with the same four bytes
    // behind the length.
    struct Case {
        Text text;
        Bytes stored;
        uint16_t runLength, linkedLength;
    } cases[] = {
        {plain("AB\rC"), {0x41, 0x42, 0x0D, 0x43}, 5, 4},
        {label("A") + lineEnd(), {0xC1, 0x10, 0x0D}, 4, 3},
        {attributed("ab"), {0xE1, 0, 0xE2, 0}, 4, 4},
        {attributed("\xE9", kAttrLabel), {0xE9, 0x18}, 2, 2},
        {unit(0xC1, kAttrExtraByte, kExtraNoLabel), {0xC1, 0x40, 0x01}, 3, 3},
        {unit(0x8D, 0), {0x8D, 0}, 2, 2},  // an attributed 0x8D is no carriage return
        {plain(std::string(300, 'x')), rep(300, 'x'), 300, 300},
        {{}, {}, 0, 0},
    };
    for (const Case &c : cases) {
        for (Layout layout : {Layout::Run, Layout::Linked}) {
            Database db;
            db.layout = layout;
            // The item "Z" behind the tested one shows where the stored bytes really end: a byte
            // too many or too few would move its 0, 1, 'Z'.
            db.records = {{item(c.text), item(plain("Z"))}};
            Image image = build(db);
            std::vector<int> chain;
            int first = image.recordBlocks[0];
            // The 300-character case does not fit one block, so the content is put together across
            // the blocks before it is compared.
            Bytes content = layout == Layout::Run ? runContent(image, first, 4)
                                                  : chainContent(image, first, 4, &chain);
            uint16_t length = layout == Layout::Run ? c.runLength : c.linkedLength;
            Bytes want = cat(Bytes{static_cast<uint8_t>(length >> 8), uint8_t(length & 0xFF)},
                             c.stored, Bytes{0, 1, 'Z'});
            ASSERT_GE(content.size(), want.size());
            EXPECT_EQ(Bytes(content.begin(), content.begin() + want.size()), want)
                << "length " << length << (layout == Layout::Run ? " (run)" : " (linked)");
        }
    }
}

TEST(ItemLength, GivenLengthIsStoredAsIsWithAllUnits) {
    Database db;
    // A given length neither cuts nor pads the units. The explicit size 3 keeps the leading zero
    // byte of the third item, whose bytes 0, 1, 'E' look like an item of length 1 once the length
    // 0 is read. The last item measures 1 + 3 = 4 units, so its length 2 ends inside the
    // attributed unit.
    db.records = {{itemWithLength(plain("ABC"), 0x8001), itemWithLength(label("D"), 1),
                   itemWithLength(plain(std::string_view("\0\1E", 3)), 0),
                   itemWithLength(plain("x") + unit(0xC1, kAttrExtraByte, kExtraNoLabel), 2)}};
    Image image = build(db);
    expectBlock(image, 9, {0x81, 0, 1, 0, 0x80, 0x01, 'A', 'B', 'C', 0,    1,    0xC4,
                           0x10, 0, 0, 0, 1,    'E',  0,   2,   'x', 0xC1, 0x40, 0x01});
}

// The helpers a description is planned with give what build() writes.
TEST(ItemLength, HelpersMeasureAsTheImageStores) {
    EXPECT_EQ(lengthUnits(plain("AB\rC"), Layout::Run), 5);
    EXPECT_EQ(lengthUnits(plain("AB\rC"), Layout::Linked), 4);
    // The unit with an extra byte counts 3 and the attributed letter 2, so the sum is 5 in either
    // layout; neither is a plain carriage return.
    EXPECT_EQ(lengthUnits(unit(0xC1, kAttrExtraByte, 0) + attributed("a"), Layout::Run), 5);
    EXPECT_EQ(itemBytes(item(plain("\r")), Layout::Run), (Bytes{0, 2, 0x0D}));
    EXPECT_EQ(itemBytes(itemWithLength(label("N"), 0x8000), Layout::Linked),
              (Bytes{0x80, 0, 0xCE, 0x10}));
    // A stored item is written raw, with no length put before it. The caller's bytes have to
    // include one if a reader is to find an item there.
    EXPECT_EQ(itemBytes(storedItem({1, 2, 3}), Layout::Run), (Bytes{1, 2, 3}));
}

// Content runs to the end of a block and goes on at offset 2 of the next;
// form content starts at 8, spec and record content at 4.
TEST(RunLayout, ContentContinuesAcrossBlocks) {
    Database db;
    db.form = {item(label(std::string(60, 'a')))};  // 2 + 120 bytes: 2 spill over
    db.records = {{item(plain(std::string(200, 'x')))}};
    Image image = build(db);

    // The form's start block has 128 - 8 = 120 content bytes. The length takes 2 and 59 units take
    // 118, which leaves exactly one unit for the next block.
    expectBlock(image, 8, cat(Bytes{0x82, 0, 2, 0, 0, 0, 0, 0, 0, 120}, repPair(59, 0xE1, 0x10)));
    // A following block carries the start block's type without the high bit: 0x82 becomes 0x02
    // and, for records, 0x81 becomes 0x01. It holds no count.
    expectBlock(image, 9, {0x02, 0, 0xE1, 0x10});
    // Length and text are 202 bytes. 124 fit here, 2 of them the length, so 122 characters stay
    // and 78 go to the next block.
    expectBlock(image, 10, cat(Bytes{0x81, 0, 2, 0, 0, 200}, rep(122, 'x')));
    expectBlock(image, 11, cat(Bytes{0x01, 0}, rep(78, 'x')));
    EXPECT_EQ(image.formChain, (std::vector<int>{8, 9}));
    EXPECT_EQ(image.recordChains[0], (std::vector<int>{10, 11}));
    EXPECT_EQ(image.lastBlock, 11);
    EXPECT_EQ(word(image, 2), 11);
    EXPECT_EQ(image.bytes.size(), 12u * kBlockSize);
}

TEST(RunLayout, BlockCountFollowsContentSize) {
    // Content bytes of the object -> blocks: the first block holds 120 (form)
    // or 124 (record), every further block 126; an empty object has one.
    struct Case {
        bool form;
        size_t content;
        int blocks;
    } cases[] = {{false, 0, 1},   {false, 124, 1}, {false, 125, 2}, {false, 250, 2},
                 {false, 251, 3}, {true, 0, 1},    {true, 120, 1},  {true, 121, 2}};
    for (const Case &c : cases) {
        Database db;
        std::vector<Item> items;
        // Two bytes of the content are the item's length, so a size of 1 cannot be built and would
        // wrap around. The conditional below adds a record only when the case is not a form.
        if (c.content > 0) items.push_back(item(plain(std::string(c.content - 2, 'q'))));
        (c.form ? db.form : db.records.emplace_back()) = items;
        Image image = build(db);
        int first = c.form ? image.formBlock : image.recordBlocks[0];
        EXPECT_EQ(word(image, static_cast<size_t>(first) * kBlockSize + 2), c.blocks)
            << (c.form ? "form " : "record ") << c.content;
        int start = c.form ? kContentStartForm : kContentStartRecord;
        EXPECT_EQ(blocksFor(c.content, start), c.blocks);
        // The two capacity checks pin the smallest block count: that many blocks hold the content
        // and one fewer does not. For an empty object the maximum with 1 demands that no blocks
        // have a capacity of 0.
        EXPECT_GE(contentCapacity(c.blocks, start), c.content);
        EXPECT_LT(contentCapacity(c.blocks - 1, start), std::max<size_t>(c.content, 1));
    }
    EXPECT_EQ(contentCapacity(3, kContentStartForm), 120u + 2 * 126);
}

// An object's extent: extra blocks, bytes right behind its last item, and a
// pattern over every content byte after them, across its blocks.
TEST(RunLayout, ExtentBeyondTheItems) {
    Database db;
    db.form = {item(label("F"))};
    db.records = {{item(plain("A"))}, {item(plain("B"))}};
    db.formExtent.fill = {0xEE};
    // There is one extent for two records, so the second record checks what happens past the end
    // of the list.
    db.recordExtents.resize(1);
    db.recordExtents[0].extraBlocks = 1;
    db.recordExtents[0].after = {0, 3, 'o', 'l', 'd'};
    db.recordExtents[0].fill = {0xA5, 0x5A};
    Image image = build(db);

    expectBlock(image, 8, cat(Bytes{0x82, 0, 1, 0, 0, 0, 0, 0, 0, 2, 0xC6, 0x10}, rep(116, 0xEE)));
    expectBlock(image, 9,
                cat(Bytes{0x81, 0, 2, 0, 0, 1, 'A', 0, 3, 'o', 'l', 'd'}, repPair(58, 0xA5, 0x5A)));
    // The pattern is carried on from the block before, not begun anew. It happens to start with
    // 0xA5 again because the 116 bytes filled there are an even number.
    expectBlock(image, 10, cat(Bytes{0x01, 0}, repPair(63, 0xA5, 0x5A)));
    expectBlock(image, 11, {0x81, 0, 1, 0, 0, 1, 'B'});  // past recordExtents: the default
    EXPECT_EQ(image.recordChains, (std::vector<std::vector<int>>{{9, 10}, {11}}));
    // The end is 4 start bytes, 3 for the item "A" and 5 given bytes, so offset 12. The fill
    // pattern and the extra block do not move it.
    EXPECT_EQ(image.contentEnds[9], 9u * kBlockSize + 12);  // the bytes behind the item count
    EXPECT_EQ(image.lastBlock, 11);
}

// The start block's count is a 16-bit word: records of 256 blocks and more
// hold it whole, and it can be stored as something else than the run's size.
TEST(RunLayout, BlockCountIsAWholeWord) {
    Database db;
    db.records = {{item(plain("A"))}, {item(plain("B"))}};
    db.recordExtents.resize(2);
    db.recordExtents[0].extraBlocks = 299;
    db.recordExtents[1].storedCount = 0;
    Image image = build(db);
    // 1 + 299 blocks are 300 = 0x012C, stored as 0x2C, 0x01. The run covers blocks 9 to 308, so
    // the next record starts at 309.
    expectBlock(image, 9, {0x81, 0, 0x2C, 0x01, 0, 1, 'A'});
    expectBlock(image, 308, {0x01, 0});
    // A stored count of 0 changes the word alone; the record still gets its one block, as its
    // chain below shows.
    expectBlock(image, 309, {0x81, 0, 0, 0, 0, 1, 'B'});
    EXPECT_EQ(image.recordChains[0].size(), 300u);
    EXPECT_EQ(image.recordChains[1], std::vector<int>{309});
    EXPECT_EQ(word(image, 2), 309);
}

TEST(RunLayout, PaddingBlocksExtendEveryObject) {
    Database db;
    // An empty list is not the same as no spec: it asks for a spec run without items, while
    // leaving the member unset gives no run.
    db.spec = std::vector<Item>{};
    db.records = {{item(plain("A"))}};
    db.paddingBlocks = 2;
    Image image = build(db);
    // Each object takes 1 + 2 blocks and its stored count says 3: the form has 8 to 10, the spec
    // 11 to 13 and the record 14 to 16.
    expectBlock(image, 8, {0x82, 0, 3, 0});
    expectBlock(image, 9, {0x02, 0});
    expectBlock(image, 10, {0x02, 0});
    expectBlock(image, 11, {0x83, 0, 3, 0});
    expectBlock(image, 13, {0x03, 0});
    expectBlock(image, 14, {0x81, 0, 3, 0, 0, 1, 'A'});
    expectBlock(image, 16, {0x01, 0});
    EXPECT_EQ(image.recordChains[0], (std::vector<int>{14, 15, 16}));
    EXPECT_EQ(image.lastBlock, 16);
    EXPECT_EQ(image.bytes.size(), 17u * kBlockSize);
}

TEST(RunLayout, RunOrderWithFreeBlocks) {
    Database db;
    db.form = {item(label("F"))};
    db.records = {{item(plain("A"))}, {item(plain("B"))}};
    using K = RunPiece::Kind;
    // The second value picks the record. For a free piece it is followed by the number of blocks
    // and their type byte, so {K::Free, 0, 2, 0x02} becomes blocks 9 and 10.
    db.runOrder = {{K::Record, 1},        {K::Free, 0, 2, 0x02}, {K::Form},
                   {K::Free, 0, 1, 0x7F}, {K::Record, 0},        {K::Spec}};
    Image image = build(db);

    expectBlock(image, 8, {0x81, 0, 1, 0, 0, 1, 'B'});
    expectBlock(image, 9, {0x02});
    expectBlock(image, 10, {0x02});
    expectBlock(image, 11, {0x82, 0, 1, 0, 0, 0, 0, 0, 0, 2, 0xC6, 0x10});
    expectBlock(image, 12, {0x7F});
    expectBlock(image, 13, {0x81, 0, 1, 0, 0, 1, 'A'});
    expectBlock(image, 14, {0x83, 0, 1, 0});  // a spec piece without spec items: empty run
    // The list is indexed like db.records, not by place in the file: record 0 lies at 13 although
    // record 1 comes first, at 8.
    EXPECT_EQ(image.recordBlocks, (std::vector<int>{13, 8}));
    EXPECT_EQ(image.formBlock, 11);
    EXPECT_EQ(image.specBlock, 14);
    EXPECT_EQ(word(image, 0), 11);
    // This word is the last block of the file, here the spec's, whichever kind of object was laid
    // out last.
    EXPECT_EQ(word(image, 2), 14);
    EXPECT_EQ(word(image, 6), 2);
    EXPECT_EQ(word(image, 32), 14);
    EXPECT_EQ(image.bytes.size(), 15u * kBlockSize);
}

// Free blocks hold given bytes under their type bytes, or a stale record:
// a record's run whose blocks carry a free type.
TEST(RunLayout, FreeBlocksWithContent) {
    Database db;
    db.records = {{item(plain("A"))}};
    using K = RunPiece::Kind;
    db.runOrder = {{K::Form},
                   {K::Free, 0, 2, 0x01, {0x99, 8, 7}},
                   {K::Record, 0},
                   {K::Free, 0, 1, 0x40, {}, {item(plain(std::string(130, 's')))}}};
    Image image = build(db);

    // The type byte takes the place of the first given byte, so 0x99 is lost and 8 and 7 keep
    // their offsets. The given bytes fill the first block; the second has its type and zeros.
    expectBlock(image, 9, {0x01, 8, 7});
    expectBlock(image, 10, {0x01});
    expectBlock(image, 11, {0x81, 0, 1, 0, 0, 1, 'A'});
    // The stale item needs 2 + 130 bytes: 124 here and 8 in the next block. Both blocks carry
    // 0x40, where a live record would have 0x81 and 0x01, while the count and the content look the
    // same.
    expectBlock(image, 12, cat(Bytes{0x40, 0, 2, 0, 0, 130}, rep(122, 's')));
    expectBlock(image, 13, cat(Bytes{0x40, 0}, rep(8, 's')));
    EXPECT_EQ(image.freeAreas, (std::vector<std::vector<int>>{{9, 10}, {12, 13}}));
    EXPECT_EQ(image.lastBlock, 13);
    EXPECT_EQ(image.bytes.size(), 14u * kBlockSize);
}

TEST(RunLayout, NoSpecRunIsNamedAsNone) {
    Database db;
    db.records = {{item(plain("A"))}};
    Image image = build(db);
    // The header says 0xFFFF for a missing spec and the image's own field says -1, so the two
    // cannot be compared with each other.
    EXPECT_EQ(word(image, 32), 0xFFFF);
    EXPECT_EQ(image.specBlock, -1);
}

TEST(RunLayout, FieldCountDefaultsToTheWidestObject) {
    // The default is the largest item count among form, spec and records. With 1 label, 5 spec
    // items and a record of 2 it is 5; the case of 300 also needs the high byte of the word.
    auto items = [](size_t n) { return std::vector<Item>(n, item(plain("v"))); };
    struct Case {
        size_t form;
        std::optional<size_t> spec;
        std::vector<size_t> records;
        uint16_t fields;
    } cases[] = {
        {2, {}, {1, 3}, 3}, {4, {}, {2}, 4}, {1, 5, {2}, 5}, {0, {}, {}, 0}, {3, {}, {300}, 300}};
    for (const Case &c : cases) {
        Database db;
        db.form = items(c.form);
        if (c.spec) db.spec = items(*c.spec);
        for (size_t n : c.records) db.records.push_back(items(n));
        EXPECT_EQ(word(build(db), 22), c.fields);
    }
}

TEST(Header, GivenValuesOverrideTheDefaults) {
    Database db;
    db.records = {{item(plain("A"))}};
    db.recordCount = 5;
    db.fieldCount = 7;
    db.versionByte = 'X';
    Image image = build(db);
    EXPECT_EQ(word(image, 6), 5);
    EXPECT_EQ(word(image, 22), 7);
    EXPECT_EQ(image.bytes[17], 'X');
    expectBlock(image, 9, {0x81, 0, 1, 0, 0, 1, 'A'});  // still the run layout's blocks

    // Naming a block does not create a run there: the header word changes, and specBlock stays -1
    // because no spec was laid out.
    db.specBlockNamed = 3;
    image = build(db);
    EXPECT_EQ(word(image, 32), 3);
    EXPECT_EQ(image.specBlock, -1);

    db.layout = Layout::Linked;
    // Zero is a value like any other here and must not be taken for "not given", which would bring
    // the layout's default version back.
    db.versionByte = 0;
    image = build(db);
    EXPECT_EQ(image.bytes[17], 0);
    EXPECT_EQ(word(image, 22), 0);  // no field count in the linked layout
}

// Bytes no reader looks at, as given: in the header, in blocks 1 to 7, in
// the form's first block and in the second byte of each run block.
TEST(Header, UnexaminedBytesAsGiven) {
    Database db;
    db.form = {item(label("F"))};
    db.records = {{item(plain("A"))}, {item(plain("B"))}};
    // The groups go, in order, to header offsets 4 to 5, 18 to 21 and 24 to 31, to blocks 1
    // onwards, to the form's bytes from 4 and to the second byte of the run blocks. The last group
    // is repeated when it runs out: blocks 8, 9 and 10 get 0x11, 0x22 and 0x11.
    db.unexamined = {{1, 2},
                     {3, 4, 5, 6},
                     {7, 8, 9, 10, 11, 12, 13, 14},
                     {0xB1, 0xB2},
                     {0xF4, 0xF5, 0xF6, 0xF7},
                     {0x11, 0x22}};
    Image run = build(db);
    Bytes h = header(8, 10, 2, '3');
    h[4] = 1, h[5] = 2;
    expectBlock(run, 0,
                cat(h, Bytes{3, 4, 5, 6, 1, 0, 7, 8, 9, 10, 11, 12, 13, 14}, Bytes{0xFF, 0xFF}));
    expectBlock(run, 1, {0xB1, 0xB2});
    expectBlock(run, 8, {0x82, 0x11, 1, 0, 0xF4, 0xF5, 0xF6, 0xF7, 0, 2, 0xC6, 0x10});
    expectBlock(run, 9, {0x81, 0x22, 1, 0, 0, 1, 'A'});
    expectBlock(run, 10, {0x81, 0x11, 1, 0, 0, 1, 'B'});

    db.layout = Layout::Linked;
    // A linked form has its link in bytes 0 and 1 and content from 8, which leaves six such bytes
    // instead of four, so two more are given.
    db.unexamined.formStart.push_back(0xF8);
    db.unexamined.formStart.push_back(0xF9);
    Image linked = build(db);
    h = header(1, 2, 2, '2');
    h[4] = 1, h[5] = 2;
    expectBlock(linked, 0, cat(h, Bytes{3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 13, 14}));
    expectBlock(linked, 1, {0xFF, 0xFF, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0, 2, 0xC6, 0x10});
    expectBlock(linked, 2, {0xFF, 0xFF, 3, 0, 0, 1, 'A'});  // no run block bytes here
}

TEST(LinkedLayout, ChainsByteForByte) {
    Database db;
    db.layout = Layout::Linked;
    // The form takes block 3 and the records follow, while blocks 1 and 2 stay zero and are named
    // by nothing.
    db.firstLinkedBlock = 3;
    db.form = {item(label("Name")), item(label("Age"))};
    db.records = {{item(plain("Ann")), item(plain("4\r2"))},
                  {item(plain(std::string(200, 'y')))},
                  {item(plain("Z"))}};
    Image image = build(db);

    ASSERT_EQ(image.bytes.size(), 8u * kBlockSize);
    expectBlock(image, 0, header(3, 4, 3, '2'));
    expectBlock(image, 1, {});
    expectBlock(image, 2, {});
    expectBlock(image, 3, {0xFF, 0xFF, 0,    0,    0,    0, 0, 0,    0,    8,    0xCE, 0x10, 0xE1,
                           0x10, 0xED, 0x10, 0xE5, 0x10, 0, 6, 0xC1, 0x10, 0xE7, 0x10, 0xE5, 0x10});
    expectBlock(image, 4, cat(Bytes{0xFF, 0xFF, 5, 0, 0, 3}, str("Ann"), Bytes{0, 3}, str("4\r2")));
    // A record's first block has two links: block 6 goes on with this record, block 7 starts the
    // next one. Blocks further down a chain have just the first link, so their content begins at
    // offset 2.
    expectBlock(image, 5, cat(Bytes{6, 0, 7, 0, 0, 200}, rep(122, 'y')));
    expectBlock(image, 6, cat(Bytes{0xFF, 0xFF}, rep(78, 'y')));
    expectBlock(image, 7, {0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 'Z'});

    EXPECT_EQ(image.formBlock, 3);
    EXPECT_EQ(image.formChain, std::vector<int>{3});
    EXPECT_EQ(image.recordBlocks, (std::vector<int>{4, 5, 7}));
    EXPECT_EQ(image.recordChains, (std::vector<std::vector<int>>{{4}, {5, 6}, {7}}));
    EXPECT_EQ(image.specBlock, -1);
    EXPECT_EQ(image.lastBlock, 7);
}

TEST(LinkedLayout, ShuffledChainsKeepTheirContent) {
    Database db;
    db.layout = Layout::Linked;
    db.form = {item(label(std::string(150, 'f')))};  // 302 bytes: 3 blocks
    db.records = {{item(plain("A"))},
                  {item(plain(std::string(300, 'q')))},   // 3 blocks
                  {item(plain(std::string(130, 'r')))}};  // 2 blocks
    Image straight = build(db);
    db.shuffleLinkedBlocks = true;
    Image shuffled = build(db);

    // Each chain is rotated by one within its own blocks: 1, 2, 3 becomes 2, 3, 1 and 8, 9 becomes
    // 9, 8. A chain of one block stays as it is.
    EXPECT_EQ(shuffled.formChain, (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(shuffled.recordChains, (std::vector<std::vector<int>>{{4}, {6, 7, 5}, {9, 8}}));
    EXPECT_EQ(shuffled.recordBlocks, (std::vector<int>{4, 6, 9}));
    EXPECT_EQ(shuffled.formBlock, 2);
    EXPECT_EQ(word(shuffled, 0), 2);
    EXPECT_EQ(word(shuffled, 2), 4);
    // The last block is the highest one used, not the end of the last chain, which is block 8
    // here.
    EXPECT_EQ(shuffled.lastBlock, 9);
    EXPECT_EQ(shuffled.bytes.size(), 10u * kBlockSize);

    // Same content along the links as the straight chains; next-record links
    // name the first blocks.
    std::vector<int> a, b;
    // Comparing along the links shows that only the places changed. The content starts differ: 8
    // for the form, 4 for a record.
    EXPECT_EQ(chainContent(shuffled, shuffled.formBlock, 8, &a),
              chainContent(straight, straight.formBlock, 8, &b));
    EXPECT_EQ(a, shuffled.formChain);
    for (size_t r = 0; r < db.records.size(); ++r) {
        a.clear(), b.clear();
        int first = shuffled.recordBlocks[r];
        EXPECT_EQ(chainContent(shuffled, first, 4, &a),
                  chainContent(straight, straight.recordBlocks[r], 4, &b));
        EXPECT_EQ(a, shuffled.recordChains[r]);
        uint16_t next = r + 1 < db.records.size() ? shuffled.recordBlocks[r + 1] : 0xFFFF;
        EXPECT_EQ(word(shuffled, static_cast<size_t>(first) * kBlockSize + 2), next);
    }
    // Of the 302 bytes, 120 and 126 are in blocks 2 and 3, which leaves 56, or 28 units, for the
    // chain's end in block 1.
    expectBlock(shuffled, 1, cat(Bytes{0xFF, 0xFF}, repPair(28, 0xE6, 0x10)));  // last form block
}

// Descending chains run from their highest block down; shuffled as well,
// the descending chain is rotated. The content along the links stays.
TEST(LinkedLayout, DescendingChainsRunBackwards) {
    Database db;
    db.layout = Layout::Linked;
    db.form = {item(label(std::string(150, 'f')))};      // 3 blocks
    db.records = {{item(plain(std::string(300, 'q')))},  // 3 blocks
                  {item(plain("A"))}};
    Image straight = build(db);
    db.descendingLinkedBlocks = true;
    Image down = build(db);
    EXPECT_EQ(down.formChain, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(down.recordChains, (std::vector<std::vector<int>>{{6, 5, 4}, {7}}));
    EXPECT_EQ(word(down, 0), 3);
    EXPECT_EQ(word(down, 2), 6);
    EXPECT_EQ(word(down, 6 * kBlockSize + 2), 7);  // next record
    db.shuffleLinkedBlocks = true;
    Image both = build(db);
    // The order of the two steps matters: 3, 2, 1 is reversed first and then rotated to 2, 1, 3.
    // Rotating first and reversing after would give 1, 3, 2.
    EXPECT_EQ(both.formChain, (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(both.recordChains, (std::vector<std::vector<int>>{{5, 4, 6}, {7}}));

    for (const Image *image : {&down, &both}) {
        std::vector<int> a, b;
        EXPECT_EQ(chainContent(*image, image->formBlock, 8, &a),
                  chainContent(straight, straight.formBlock, 8, &b));
        EXPECT_EQ(a, image->formChain);
        // chainContent appends to the lists, so the form's blocks have to go before the record's
        // chain is compared.
        a.clear(), b.clear();
        EXPECT_EQ(chainContent(*image, image->recordBlocks[0], 4, &a),
                  chainContent(straight, straight.recordBlocks[0], 4, &b));
        EXPECT_EQ(a, image->recordChains[0]);
    }
}

// Objects in any order, with blocks between them that no chain names:
// given bytes, or a stale chain laid out like a record that no list reaches.
TEST(LinkedLayout, OrderWithFreeBlocks) {
    Database db;
    db.layout = Layout::Linked;
    db.form = {item(label("F"))};
    db.records = {{item(plain("A"))}, {item(plain("B"))}};
    using K = RunPiece::Kind;
    // Linked blocks have no type byte, so the given bytes stay whole from offset 0, unlike in a
    // run image. A free piece with neither bytes nor items is left zero.
    db.linkedOrder = {{K::Record, 1}, {K::Free, 0, 1, 0, {0xDE, 0xAD}},
                      {K::Form},      {K::Free, 0, 1, 0, {}, {item(plain("old"))}},
                      {K::Record, 0}, {K::Free, 0, 2}};
    Image image = build(db);

    ASSERT_EQ(image.bytes.size(), 8u * kBlockSize);
    // The first record in the list is record 0 at block 5, although record 1 lies before it in the
    // file.
    expectBlock(image, 0, header(3, 5, 2, '2'));
    expectBlock(image, 1, {0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 'B'});
    expectBlock(image, 2, {0xDE, 0xAD});
    expectBlock(image, 3, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 2, 0xC6, 0x10});
    expectBlock(image, 4, {0xFF, 0xFF, 0xFF, 0xFF, 0, 3, 'o', 'l', 'd'});
    // Next-record links follow db.records, not the file: record 0 in block 5 points back to block
    // 1, and the record there ends the list with 0xFFFF.
    expectBlock(image, 5, {0xFF, 0xFF, 1, 0, 0, 1, 'A'});
    expectBlock(image, 6, {});
    expectBlock(image, 7, {});
    EXPECT_EQ(image.recordBlocks, (std::vector<int>{5, 1}));
    EXPECT_EQ(image.freeAreas, (std::vector<std::vector<int>>{{2}, {4}, {6, 7}}));
    EXPECT_EQ(image.lastBlock, 7);
}

TEST(LinkedLayout, ExtentAddsBlocksToTheChain) {
    Database db;
    db.layout = Layout::Linked;
    db.form = {item(label("F"))};
    db.records = {{item(plain("A"))}};
    db.formExtent.extraBlocks = 1;
    db.formExtent.fill = {0xEE};
    db.recordExtents = {{1, {0, 0, 0xFF, 0xFF}}};
    Image image = build(db);

    // The chain link now names the extra block 2. The item ends at offset 12, so the fill covers
    // 116 bytes here and all 126 content bytes of the next block.
    expectBlock(image, 1, cat(Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0xC6, 0x10}, rep(116, 0xEE)));
    expectBlock(image, 2, cat(Bytes{0xFF, 0xFF}, rep(126, 0xEE)));
    // The bytes given to follow the last item sit right behind 'A'. No fill is given, so the rest
    // of this block and the extra one stay zero.
    expectBlock(image, 3, {4, 0, 0xFF, 0xFF, 0, 1, 'A', 0, 0, 0xFF, 0xFF});
    expectBlock(image, 4, {0xFF, 0xFF});
    EXPECT_EQ(image.formChain, (std::vector<int>{1, 2}));
    EXPECT_EQ(image.recordChains, (std::vector<std::vector<int>>{{3, 4}}));
}

TEST(LinkedLayout, BlockZeroIsNeverContentAndNoRecordIsNone) {
    Database db;
    db.layout = Layout::Linked;
    db.firstLinkedBlock = 0;
    Image image = build(db);
    ASSERT_EQ(image.bytes.size(), 2u * kBlockSize);
    // Block 0 is the header's, so a first block of 0 still puts the form at 1. Without records the
    // first-record word is 0xFFFF, the same mark that ends a list.
    expectBlock(image, 0, header(1, 0xFFFF, 0, '2'));
    expectBlock(image, 1, {0xFF, 0xFF});
    EXPECT_EQ(image.formChain, std::vector<int>{1});
    EXPECT_TRUE(image.recordBlocks.empty());
    EXPECT_EQ(image.lastBlock, 1);
}

// A file that ends behind its last content byte: the same bytes as the
// whole image up to there, in both layouts.
TEST(Image, CanEndRightBehindTheLastContentByte) {
    for (Layout layout : {Layout::Run, Layout::Linked}) {
        Database db;
        db.layout = layout;
        db.form = {item(label("A:"))};
        db.records = {{item(plain("xyz"))}, {item(plain(std::string(130, 'q')))}};
        Image whole = build(db);
        db.endAtLastContentByte = true;
        Image trimmed = build(db);
        int last = whole.recordChains.back().back();
        // 4 header bytes and 124 content bytes in the first block, 2 and 8 in the last.
        size_t end = static_cast<size_t>(last) * kBlockSize + 2 + (2 + 130 - 124);
        // The item takes 2 + 130 bytes, so 8 are left for the last block and the end is at its
        // offset 10: 11 * 128 + 10 = 1418 in a run image, 4 * 128 + 10 = 522 in a linked one.
        EXPECT_EQ(whole.contentEnds[static_cast<size_t>(last)], end);
        ASSERT_EQ(trimmed.bytes.size(), end) << static_cast<int>(layout);
        EXPECT_TRUE(std::equal(trimmed.bytes.begin(), trimmed.bytes.end(), whole.bytes.begin()));
    }
}

TEST(Damage, HelpersChangeTheBytes) {
    Database db;
    db.layout = Layout::Linked;
    db.records = {{item(plain("A"))}};
    Image image = build(db);  // form 1, record 2
    ASSERT_EQ(image.bytes.size(), 3u * kBlockSize);

    // The type is the block's first byte, which in a linked image is the low byte of the link.
    // 0xFFFF becomes 0x81, 0xFF, as the check of block 2 expects.
    setBlockType(image, 2, 0x81);
    setLink(image, 1, 0x1234);
    setNextRecord(image, 2, 0xABCD);
    setByte(image, 5, 0x55);
    setWord(image, 6, 0x0102);
    // Without a mask all bits are flipped. The mask 0x20 below turns the 'G' at offset 9 into 'g'.
    flipByte(image, 17);
    flipByte(image, 9, 0x20);
    expectBlock(image, 0,
                {1, 0, 2, 0, 0, 0x55, 0x02, 0x01, 0x0C, 'g', 'E', 'R', 'B', 'I', 'L', 'D', 'B',
                 static_cast<uint8_t>('2' ^ 0xFF)});
    expectBlock(image, 1, {0x34, 0x12});
    expectBlock(image, 2, {0x81, 0xFF, 0xCD, 0xAB, 0, 1, 'A'});

    truncate(image, 1000);  // longer than the image: nothing changes
    EXPECT_EQ(image.bytes.size(), 3u * kBlockSize);
    truncate(image, 300);
    EXPECT_EQ(image.bytes.size(), 300u);
    // The word needs offsets 400 and 401, so the image grows from 300 to 402 bytes and the gap in
    // between is zero.
    setWord(image, 400, 0xBEEF);  // past the end: grows with zeros
    ASSERT_EQ(image.bytes.size(), 402u);
    EXPECT_EQ(image.bytes[399], 0);
    EXPECT_EQ(word(image, 400), 0xBEEF);
    // Offset 402 is exactly the current size, the smallest one that makes the image grow, and it
    // grows by one byte.
    setByte(image, 402, 7);
    EXPECT_EQ(image.bytes.size(), 403u);
    EXPECT_EQ(image.bytes[402], 7);
}

}  // namespace
}  // namespace fcdwriter
