// Field values as the host receives them: normalised text, handed over in
// pieces of at most 128 characters, one record break per record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "linked_entries.h"
#include "output_support.h"

namespace fcdtest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The values of a one-record database with these items, followed by the
// item "end", which shows that the items before it were read to their end.
std::vector<std::string> valuesOf(Layout layout, std::vector<Item> items, size_t fields) {
    Database db;
    db.layout = layout;
    items.push_back(text("end"));
    db.records = {items};
    db.fieldCount = static_cast<uint16_t>(fields + 1);
    Opened opened = openDatabase(db, linkedEntries());
    opened->readAll();
    EXPECT_EQ(opened->records.size(), 1u);
    return opened->records.empty() ? std::vector<std::string>{} : opened->records[0].texts();
}

Text lines(std::initializer_list<std::string_view> parts) {
    Text t;
    bool first = true;
    for (std::string_view p : parts) {
        if (!first) t = t + lineEnd();
        t = t + plain(p);
        first = false;
    }
    return t;
}

struct ValueCase {
    const char *name;
    Text stored;
    std::string expected;
};

void PrintTo(const ValueCase &c, std::ostream *os) { *os << c.name; }

const ValueCase kValueCases[] = {
    {"LeadingAndTrailingBlanksGo", plain("  Smith  "), "Smith"},
    {"InnerBlanksStay", plain("a   b"), "a   b"},
    {"LineEndIsABlank", lines({"New", "York"}), "New York"},
    {"TwoLineEndsAreTwoBlanks", lines({"New", "", "York"}), "New  York"},
    {"LineEndAfterAHyphenJoins", lines({"North-", "west"}), "North-west"},
    {"TwoLineEndsAfterAHyphenJoin", lines({"North-", "", "west"}), "North-west"},
    {"LeadingLineEndsGo", lines({"", "", "abc"}), "abc"},
    {"TrailingLineEndGoes", lines({"abc", ""}), "abc"},
    {"ControlCharacterVanishes", plain("a\tb"), "ab"},
    {"ControlCharacterKeepsNoBlank", plain("abc \x01"), "abc"},
    {"AttributedLetter", unit(0xC1, 0x00), "A"},
    {"Attributed80Vanishes", plain("x") + unit(0x80, 0x00) + plain("y"), "xy"},
    {"KeepByte", unit(0xE9, kAttrKeepByte), "\xE9"},
    {"Attributed8DIsNoLineEnd", plain("x") + unit(0x8D, 0x00) + plain("y"), "xy"},
    {"ExtraByteDropped", unit(0xC1, kAttrExtraByte, kExtraNoLabel) + plain("b"), "Ab"},
    {"LabelFlagIgnored", label("Ab") + plain(" ") + label("c"), "Ab c"},
    {"CarriageReturnCostFollowsTheLayout", lines({"AB", "C"}), "AB C"},
    // Values longer than fieldText reach the host whole.
    {"LongValueWhole", plain(letters(1030)), letters(1030)},
    {"TrailingBlanksPastTheRoomGo", plain(letters(1020) + std::string(10, ' ')), letters(1020)},
    {"BlanksAcrossTheRoomStay", plain(letters(1020) + "    " + letters(10)),
     letters(1020) + "    " + letters(10)},
    {"LineEndAfterAHyphenAtTheRoomJoins", lines({letters(1023) + "-", "west"}),
     letters(1023) + "-west"},
    {"LineEndAfterABlankPastTheRoom", lines({letters(1023) + "- ", "west"}),
     letters(1023) + "-  west"},
    {"LongBlankRunInside", plain("a" + std::string(5000, ' ') + "b"),
     "a" + std::string(5000, ' ') + "b"},
    {"LongBlankRunTrailing", plain(letters(900) + std::string(5000, ' ')), letters(900)},
};

class FieldValues : public ::testing::TestWithParam<std::tuple<ValueCase, Layout>> {};

TEST_P(FieldValues, AreNormalised) {
    const auto &[c, layout] = GetParam();
    EXPECT_THAT(valuesOf(layout, {item(c.stored)}, 1), ElementsAre(c.expected, "end"));
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldValues,
                         ::testing::Combine(::testing::ValuesIn(kValueCases),
                                            ::testing::Values(Layout::Run, Layout::Linked)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    layoutName(std::get<1>(info.param));
                         });

// Empty and negative lengths give an empty value and consume only the two
// length bytes. The linked layout counts its fields up to the first such
// item, so these cases are run-layout files.
TEST(FieldValues, EmptyAndNegativeLengths) {
    EXPECT_THAT(valuesOf(Layout::Run, {item({})}, 1), ElementsAre("", "end"));
    EXPECT_THAT(valuesOf(Layout::Run, {itemWithLength({}, 0xFFFF)}, 1), ElementsAre("", "end"));
    // The item's own bytes (00 02 'h' 'i') are read as the next field's item.
    EXPECT_THAT(valuesOf(Layout::Run, {itemWithLength(plain(std::string("\0\2hi", 4)), 0x8000)}, 2),
                ElementsAre("", "hi", "end"));
}

std::vector<std::string> piecesOf(const Value &value) {
    std::vector<std::string> out;
    for (const Piece &p : value.pieces)
        out.push_back((p.routine == kSoFieldText ? "T" : "M") + std::to_string(p.length) +
                      (p.more ? "+" : "."));
    return out;
}

struct PieceCase {
    size_t letters;
    std::vector<std::string> pieces;  // T: SoFieldText, M: SoFieldTextMore; +: more follow
};

void PrintTo(const PieceCase &c, std::ostream *os) { *os << c.letters << " letters"; }

const std::vector<std::string> kEightPieces = {"T128+", "M128+", "M128+", "M128+",
                                               "M128+", "M128+", "M128+", "M128."};

const PieceCase kPieceCases[] = {
    {0, {"T0."}},
    {1, {"T1."}},
    {128, {"T128."}},
    {129, {"T128+", "M1."}},
    {256, {"T128+", "M128."}},
    {300, {"T128+", "M128+", "M44."}},
    {1024, kEightPieces},
    {1025, {"T128+", "M128+", "M128+", "M128+", "M128+", "M128+", "M128+", "M128+", "M1."}},
    {2000,
     {"T128+", "M128+", "M128+", "M128+", "M128+", "M128+", "M128+", "M128+", "M128+", "M128+",
      "M128+", "M128+", "M128+", "M128+", "M128+", "M80."}},
};

class ValuePieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(ValuePieces, HoldAtMost128Characters) {
    const PieceCase &c = GetParam();
    Database db;
    db.records = {{text(letters(c.letters)), text("next")}};
    Opened opened = openDatabase(db, linkedEntries());
    opened->readAll();
    ASSERT_EQ(opened->records.size(), 1u);
    const std::vector<Value> &values = opened->records[0].values;
    ASSERT_EQ(values.size(), 2u);
    EXPECT_THAT(piecesOf(values[0]), ElementsAreArray(c.pieces));
    EXPECT_EQ(values[0].text, letters(c.letters));
    EXPECT_THAT(piecesOf(values[1]), ElementsAre("T4."));
    EXPECT_EQ(values[1].text, "next");
}

INSTANTIATE_TEST_SUITE_P(Lengths, ValuePieces, ::testing::ValuesIn(kPieceCases),
                         [](const auto &info) { return std::to_string(info.param.letters); });

// What the host must receive for stored units: every character decoded as
// a value reader does, normalised with no bound on the length, and cut into
// pieces of 128 with the flag on all but the last.
std::string normalisedWithoutBound(const Text &units) {
    std::string out;
    bool leading = true, trailOpen = false;
    size_t trailStart = 0;
    auto blank = [&] {
        if (leading) return;
        if (!trailOpen) trailStart = out.size(), trailOpen = true;
        out += ' ';
    };
    for (const Unit &u : units) {
        uint8_t c = !u.attributed ? u.byte : (u.flags & kAttrKeepByte) ? u.byte : u.byte & 0x7F;
        if (!u.attributed && c == '\r') {
            if (!leading && out.back() != '-') blank();
        } else if (c == ' ') {
            blank();
        } else if (c > ' ') {
            leading = trailOpen = false;
            out += static_cast<char>(c);
        }
    }
    if (trailOpen) out.resize(trailStart);
    return out;
}

std::vector<std::string> expectedPieces(size_t length) {
    std::vector<std::string> out;
    size_t offset = 0;
    do {
        size_t n = std::min<size_t>(128, length - offset);
        bool more = offset + n < length;
        out.push_back((offset == 0 ? "T" : "M") + std::to_string(n) + (more ? "+" : "."));
        offset += n;
    } while (offset < length);
    return out;
}

// Units of a value that crosses the room of fieldText in many ways: words,
// runs of blanks short and long, line ends (after hyphens too), control
// characters and attributed characters.
Text randomLongValue(std::mt19937 &rng, size_t targetUnits) {
    Text t;
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    while (t.size() < targetUnits) {
        switch (pick(10)) {
        case 0: t = t + plain(std::string(1 + pick(pick(8) == 0 ? 3000 : 4), ' ')); break;
        case 1: t = t + lineEnd(); break;
        case 2: t = t + plain("-") + lineEnd(); break;
        case 3: t = t + plain("\x01\t"); break;
        case 4: t = t + unit(0xE9, kAttrKeepByte) + unit(0xC1, 0x00) + unit(0x80, 0x00); break;
        default: t = t + plain(letters(1 + pick(pick(6) == 0 ? 900 : 12), pick(26))); break;
        }
    }
    return t;
}

class LongValues : public ::testing::TestWithParam<Layout> {};

// A long value reaches the host whole, in the pieces an unbounded fieldText
// would give, and the fields and records behind it are read as before.
TEST_P(LongValues, MatchAnUnboundedNormalisation) {
    std::mt19937 rng(20261223);
    for (int round = 0; round < 120; ++round) {
        size_t target = round < 4 ? size_t{1020} + 3 * round : 200 + rng() % 7000;
        Text stored = randomLongValue(rng, target);
        Database db;
        db.layout = GetParam();
        db.records = {{text("first"), item(stored), text("after")},
                      {text("x"), text("y"), text("z")}};
        Opened opened = openDatabase(db, linkedEntries());
        opened->readAll();
        ASSERT_EQ(opened->records.size(), 2u) << "round " << round;
        const std::vector<Value> &values = opened->records[0].values;
        ASSERT_EQ(values.size(), 3u);
        std::string expected = normalisedWithoutBound(stored);
        ASSERT_EQ(values[1].text, expected) << "round " << round;
        ASSERT_THAT(piecesOf(values[1]), ElementsAreArray(expectedPieces(expected.size())));
        EXPECT_EQ(values[0].text, "first");
        EXPECT_EQ(values[2].text, "after");
        EXPECT_THAT(opened->records[1].texts(), ElementsAre("x", "y", "z"));
    }
}

// Long values in both layouts: 1024 characters keep their eight pieces,
// 1025, 3000 and 20,000 go on in pieces of 128, and the field behind each
// is read from where the long one ended.
TEST_P(LongValues, OfEveryLength) {
    for (size_t length : {1024, 1025, 3000, 20000}) {
        Database db;
        db.layout = GetParam();
        db.records = {{text(letters(length, 3)), text("next")}, {text("b"), text("c")}};
        Opened opened = openDatabase(db, linkedEntries());
        opened->readAll();
        ASSERT_EQ(opened->records.size(), 2u);
        const Value &value = opened->records[0].values[0];
        EXPECT_EQ(value.text, letters(length, 3)) << length;
        EXPECT_THAT(piecesOf(value), ElementsAreArray(expectedPieces(length)));
        EXPECT_EQ(opened->records[0].values[1].text, "next");
        EXPECT_THAT(opened->records[1].texts(), ElementsAre("b", "c"));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LongValues, ::testing::Values(Layout::Run, Layout::Linked),
                         [](const auto &info) { return layoutName(info.param); });

// Units of a short value: words, blanks leading, inner and trailing, line
// ends, control characters, and attributed characters of every kind
// (highlighted letters, blanks, 0x80, 0x8D, kept bytes, extra bytes).
Text randomShortValue(std::mt19937 &rng) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    Text t;
    const int parts = pick(7);
    for (int i = 0; i < parts; ++i) {
        switch (pick(12)) {
        case 0: t = t + plain(std::string(1 + pick(3), ' ')); break;
        case 1: t = t + lineEnd(); break;
        case 2: t = t + plain("-") + lineEnd(); break;
        case 3: t = t + plain(pick(2) ? "\x01" : "\t\x7F"); break;
        case 4:
            for (int n = 1 + pick(8); n > 0; --n) t = t + unit(0xC1 + pick(20), 0x00);
            break;
        case 5: t = t + unit(pick(2) ? 0xA0 : 0x80, 0x00); break;
        case 6: t = t + unit(0x8D, 0x00) + unit(0xE9, kAttrKeepByte); break;
        case 7: t = t + unit(0xC1, kAttrExtraByte, kExtraNoLabel) + unit(0xC2, 0x10); break;
        default: t = t + plain(letters(1 + pick(pick(4) == 0 ? 40 : 9), pick(26))); break;
        }
    }
    return t;
}

class ShortValues : public ::testing::TestWithParam<Layout> {};

// Many records of short values, so that values start and end at every place
// in a block and in the reader's buffer: each one is the normalisation of
// its units, in one piece.
TEST_P(ShortValues, MatchTheNormalisationWhereverTheyLie) {
    std::mt19937 rng(1224);
    Database db;
    db.layout = GetParam();
    constexpr int kFields = 9;
    db.fieldCount = kFields;
    std::vector<std::vector<Text>> stored;
    for (int r = 0; r < 400; ++r) {
        std::vector<Text> units;
        std::vector<Item> items;
        // The linked layout counts its fields in the first record, up to
        // its first empty item: that record has none.
        for (int f = 0; f < kFields; ++f)
            units.push_back(r == 0 ? plain("R") + randomShortValue(rng) : randomShortValue(rng));
        for (const Text &u : units) items.push_back(item(u));
        stored.push_back(units);
        db.records.push_back(items);
    }
    Opened opened = openDatabase(db, linkedEntries());
    opened->readAll();
    ASSERT_EQ(opened->records.size(), stored.size());
    for (size_t r = 0; r < stored.size(); ++r) {
        const std::vector<Value> &values = opened->records[r].values;
        ASSERT_EQ(values.size(), static_cast<size_t>(kFields)) << "record " << r;
        for (size_t f = 0; f < values.size(); ++f) {
            std::string expected = normalisedWithoutBound(stored[r][f]);
            ASSERT_EQ(values[f].text, expected) << "record " << r << " field " << f;
            ASSERT_THAT(piecesOf(values[f]), ElementsAreArray(expectedPieces(expected.size())));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ShortValues, ::testing::Values(Layout::Run, Layout::Linked),
                         [](const auto &info) { return layoutName(info.param); });

class NoField : public ::testing::TestWithParam<Layout> {};

// With no field a record is only its break. The run layout says so in its
// header; the linked layout counts no field before an empty first item.
TEST_P(NoField, EachRecordIsOneBreak) {
    Database db;
    db.layout = GetParam();
    db.records = {{item({})}, {text("a")}, {text("b")}};
    db.fieldCount = 0;
    Opened opened = openDatabase(db, linkedEntries());
    opened->readAll();
    const Image &image = opened.image;
    EXPECT_THAT(
        opened->log,
        ElementsAre("Break 5 " + std::to_string(positionAfter(image, db.layout, 0)),
                    "Break 5 " + std::to_string(positionAfter(image, db.layout, 1)),
                    "Break 5 " + std::to_string(positionAfter(image, db.layout, 2)), "Break 2 0"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, NoField, ::testing::Values(Layout::Run, Layout::Linked),
                         [](const auto &info) { return layoutName(info.param); });

// The calls of one record: each field's pieces in field order, then its break.
TEST(FieldValues, RecordCallOrder) {
    Database db;
    db.records = {{text(letters(130)), text(""), text("z")}, {text("a"), text("b"), text("c")}};
    Opened opened = openDatabase(db, linkedEntries());
    opened->policy = BreakPolicy::paced();
    opened->read();
    EXPECT_THAT(
        opened->log,
        ElementsAre("FieldText 128 1", "FieldTextMore 2 0", "FieldText 0 0", "FieldText 1 0",
                    "Break 5 " + std::to_string(positionAfter(opened.image, Layout::Run, 0))));
}

}  // namespace
}  // namespace fcdtest
