// VwStreamSection: the section announcement and one description per field,
// its name read from the form's label characters and its display width.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "linked_entries.h"
#include "output_support.h"

namespace fcdtest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// An attributed character kept out of every label (extra byte bit 0x01).
Text excluded(char c, uint8_t flags = 0) {
    return unit(static_cast<uint8_t>(c | 0x80), flags | kAttrExtraByte, kExtraNoLabel);
}

// A database with this form and `fields` fields. The run layout takes the
// count from the header; the linked layout counts the first record's items,
// so its record gets one non-empty item per field.
Database withForm(Layout layout, std::vector<Item> form, size_t fields) {
    Database db;
    db.layout = layout;
    db.form = std::move(form);
    if (layout == Layout::Run) {
        db.fieldCount = static_cast<uint16_t>(fields);
        db.records = {{text("x")}};
    } else {
        db.records = {std::vector<Item>(fields, text("v"))};
    }
    return db;
}

std::vector<std::string> describedNames(const Database &db) {
    Opened opened = openDatabase(db, linkedEntries());
    EXPECT_EQ(opened->describe(), 0);
    return opened->names();
}

struct NameCase {
    const char *name;
    std::vector<Item> form;
    std::vector<std::string> expected;  // one per field
};

void PrintTo(const NameCase &c, std::ostream *os) { *os << c.name; }

const NameCase kNameCases[] = {
    {"TrailingBlanksCut", {item(label("Name:") + plain("   "))}, {"Name"}},
    {"InnerBlankKept", {item(label("First") + plain(" ") + label("Name:"))}, {"First Name"}},
    {"LabelColonCancelsTheCut", {item(label("Name") + plain(" ") + label(":"))}, {"Name "}},
    {"LabelControlCancelsTheCut",
     {item(label("Ab") + plain(" ") + unit(0x81, kAttrLabel))},
     {"Ab "}},
    {"PlainColonPassedOver", {item(label("Name") + plain(" :"))}, {"Name"}},
    {"PlainLettersPassedOver", {item(label("Zip") + plain("x") + label("Code"))}, {"ZipCode"}},
    {"PlainLettersAfterTheLabel", {item(label("Zip") + plain("abc"))}, {"Zip"}},
    {"PlainLineEndPassedOver",
     {item(label("Ab") + lineEnd() + label("C")), item(label("Next"))},
     {"AbC", "Next"}},
    {"NoLabelGivesTheLastLetter", {item(plain("abc"))}, {"c"}},
    {"NoLabelEndingInABlank", {item(plain("ab "))}, {""}},
    {"NoLabelEndingInAColon", {item(plain("ab:"))}, {""}},
    {"ExcludedUnitMovesToTheNextItem",
     {item(excluded('Q') + plain("ab")), item(label("City")), item(label("State"))},
     {"City", "State"}},
    {"ExcludedLabelUnitIsNoMarker", {item(excluded('X', kAttrLabel) + label("Name"))}, {"Name"}},
    {"ExcludedLabelUnitInsideAName",
     {item(label("Na") + excluded('X', kAttrLabel) + label("me"))},
     {"Name"}},
    {"ExtraByteWithoutBit01IsALabel",
     {item(label("A") + unit(0xC2, kAttrLabel | kAttrExtraByte, 0x02))},
     {"AB"}},
    {"Attributed80IsABlank",
     {item(label("Two") + unit(0x80, kAttrLabel) + label("Words"))},
     {"Two Words"}},
    {"MarkerPastTheItemsEnd",
     {itemWithLength(plain("a") + label("B"), 2), item(label("Next"))},
     {"", "Next"}},
    {"LabelPastTheItemsEndEndsTheName",
     {itemWithLength(label("AB"), 3), item(label("Next"))},
     {"A", "Next"}},
    {"PlainItemPastItsEnd",
     {itemWithLength(plain("a") + attributed("b"), 2), item(label("Next"))},
     {"", "Next"}},
    {"LongLabelKeepsThe39First", {item(label(letters(45)))}, {letters(39)}},
    {"EmptyItem", {item({}), item(label("Next"))}, {"", "Next"}},
    {"LengthIsTheLowByte",
     {itemWithLength(label("Ab") + plain("c"), 0x0105), item(label("Next"))},
     {"Ab", "Next"}},
};

class FieldNames : public ::testing::TestWithParam<std::tuple<NameCase, Layout>> {};

TEST_P(FieldNames, FromTheFormsLabelUnits) {
    const auto &[c, layout] = GetParam();
    EXPECT_THAT(describedNames(withForm(layout, c.form, c.expected.size())),
                ElementsAreArray(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldNames,
                         ::testing::Combine(::testing::ValuesIn(kNameCases),
                                            ::testing::Values(Layout::Run, Layout::Linked)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    layoutName(std::get<1>(info.param));
                         });

class FormShorterThanFields : public ::testing::TestWithParam<Layout> {};

// Once the reader has left the form every further field is nameless. In the
// run layout the record run that follows the form holds a label item, which
// a reader that went on past the form would take as a name.
TEST_P(FormShorterThanFields, LeavesTheRestNameless) {
    Database db = withForm(GetParam(), {item(label("A")), item(label("B"))}, 80);
    if (GetParam() == Layout::Run) db.records = {{item(label("Leak"))}};
    std::vector<std::string> expected(80, "");
    expected[0] = "A";
    expected[1] = "B";
    EXPECT_THAT(describedNames(db), ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(Layouts, FormShorterThanFields,
                         ::testing::Values(Layout::Run, Layout::Linked),
                         [](const auto &info) { return layoutName(info.param); });

TEST(FieldDescriptions, NoFieldStillDescribesFieldZero) {
    Database run = withForm(Layout::Run, {item(label("Only")), item(label("Two"))}, 0);
    Database linked = withForm(Layout::Linked, {item(label("Only"))}, 0);
    linked.records.clear();  // the first-record number is 0xFFFF
    linked.recordCount = 1;
    for (const Database &db : {run, linked}) {
        Opened opened = openDatabase(db, linkedEntries());
        opened->describe();
        ASSERT_EQ(opened->fields.size(), 1u) << layoutName(db.layout);
        EXPECT_EQ(opened->fields[0].name, "Only");
        EXPECT_EQ(opened->fields[0].width, 10u);
    }
}

// Widths come from the spec run for fields 0 to 255; later fields share
// the default width, whatever the earlier fields hold.
TEST(FieldDescriptions, ThreeHundredFields) {
    Database db;
    std::vector<Item> spec;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        names.push_back("F" + std::to_string(i));
        db.form.push_back(item(label(names.back())));
        spec.push_back(text("W" + std::to_string(20 + i % 50)));
    }
    db.spec = spec;
    db.records = {{text("x")}};
    Opened opened = openDatabase(db, linkedEntries());
    opened->describe();
    ASSERT_EQ(opened->fields.size(), 300u);
    EXPECT_THAT(opened->names(), ElementsAreArray(names));
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(opened->fields[i].width, i < 256 ? 20u + i % 50 : 10u) << "field " << i;
}

// Every record handed over has the same fixed bytes around the width and
// the name, also after a longer name has been described.
TEST(FieldDescriptions, RecordBytesAreFixedForEveryField) {
    Database db;
    db.form = {item(label(letters(39))), item(label("Ab")), item({})};
    db.spec = std::vector<Item>{text("W7"), text("W120"), text("W250")};
    db.records = {{text("x")}};
    Opened opened = openDatabase(db, linkedEntries());
    opened->describe();
    ASSERT_EQ(opened->fields.size(), 3u);
    const uint32_t widths[] = {7, 120, 250};
    for (size_t i = 0; i < 3; ++i) {
        const auto &raw = opened->fields[i].raw;
        auto word = [&](size_t offset) {
            uint32_t w;
            std::memcpy(&w, raw.data() + offset, sizeof w);
            return w;
        };
        EXPECT_EQ(word(kFieldDescSizeOffset), 68u);
        EXPECT_EQ(word(kFieldDescWidthOffset), widths[i]);
        EXPECT_EQ(word(kFieldDescKindOffset), 12u);
        EXPECT_EQ(word(kFieldDescFlagOffset), 1u);
        EXPECT_THAT(std::vector<uint8_t>(raw.begin() + kFieldDescZeroOffset,
                                         raw.begin() + kFieldDescFlagOffset),
                    ElementsAreArray(std::vector<uint8_t>(12, 0)))
            << "field " << i;
        EXPECT_LT(opened->fields[i].name.size(), size_t{kFieldDescNameCapacity});
    }
    EXPECT_THAT(opened->names(), ElementsAre(letters(39), "Ab", ""));
}

// The calls come in a fixed order, and the reader is left at the first
// record, where streaming starts.
TEST(FieldDescriptions, AnnouncesTheSectionThenEveryField) {
    Database db = withForm(Layout::Run, {item(label("A")), item(label("B"))}, 2);
    db.runOrder = {{RunPiece::Kind::Form}, {RunPiece::Kind::Free, 0, 3}, {RunPiece::Kind::Record}};
    Opened opened = openDatabase(db, linkedEntries());
    EXPECT_EQ(opened->describe(), 0);
    EXPECT_THAT(opened->log,
                ElementsAre("SectionKind 2 0 0", "DayOrigin 84 2415020 1 0", "BeginFieldDescs",
                            "FieldDesc", "FieldDesc", "EndFieldDescs"));
    SaveData kept = opened->tell();
    EXPECT_EQ(kept.position(), opened.image.recordBlocks[0] * kBlockSize);
    EXPECT_EQ(kept.recordsRead(), 0);
}

class RepeatedSection : public ::testing::TestWithParam<Layout> {};

// A second VwStreamSection starts again at the form's first item; the form
// here spans several blocks (a scrambled chain in the linked layout).
TEST_P(RepeatedSection, DescribesTheSameFields) {
    Database db;
    db.layout = GetParam();
    db.shuffleLinkedBlocks = true;
    std::vector<Item> record;
    for (int i = 0; i < 40; ++i) {
        db.form.push_back(item(label("Field number " + std::to_string(i) + ":")));
        record.push_back(text(letters(5 + i % 13, i)));
    }
    db.records = {record, record};
    Opened opened = openDatabase(db, linkedEntries());
    ASSERT_GT(opened.image.formChain.size(), 2u);
    opened->describe();
    std::vector<DescribedField> first = opened->fields;
    std::vector<std::string> firstLog = opened->log;
    opened->clear();
    opened->describe();
    ASSERT_EQ(opened->fields.size(), 40u);
    EXPECT_EQ(opened->fields[39].name, "Field number 39");
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(opened->fields[i].name, first[i].name);
        EXPECT_EQ(opened->fields[i].raw, first[i].raw);
    }
    EXPECT_EQ(opened->log, firstLog);

    opened->readAll();
    ASSERT_EQ(opened->records.size(), 2u);
    EXPECT_EQ(opened->records[1].values[39].text, letters(5 + 39 % 13, 39));
}

INSTANTIATE_TEST_SUITE_P(Layouts, RepeatedSection, ::testing::Values(Layout::Run, Layout::Linked),
                         [](const auto &info) { return layoutName(info.param); });

}  // namespace
}  // namespace fcdtest
