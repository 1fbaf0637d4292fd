// Record streaming: pacing through the break answers, the positions the
// breaks report, saving and restoring the position, re-reading one record,
// and where the section ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "entry/instance.h"
#include "linked_entries.h"
#include "output_support.h"

namespace fcdtest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Record i of a sample database: three fields, some records several blocks
// long (and scrambled chains in the linked layout).
std::vector<std::string> sampleValues(size_t i) {
    return {"Record " + std::to_string(i), letters(1 + i * 97 % 400, i), std::to_string(i * i)};
}

Database sample(Layout layout, size_t records) {
    Database db;
    db.layout = layout;
    db.shuffleLinkedBlocks = true;
    db.form = {item(label("Name")), item(label("Text")), item(label("Square"))};
    for (size_t i = 0; i < records; ++i) {
        std::vector<Item> items;
        for (const std::string &v : sampleValues(i)) items.push_back(text(v));
        db.records.push_back(items);
    }
    return db;
}

Opened openSample(Layout layout, size_t records) {
    return openDatabase(sample(layout, records), linkedEntries());
}

std::string breakLine(int32_t position) { return "Break 5 " + std::to_string(position); }

// Each record as the host must see it: its values and the break's position.
void expectSampleRecords(const Opened &opened, Layout layout, size_t first, size_t count) {
    ASSERT_EQ(opened->records.size(), count);
    for (size_t k = 0; k < count; ++k) {
        EXPECT_THAT(opened->records[k].texts(), ElementsAreArray(sampleValues(first + k)))
            << "record " << first + k;
        EXPECT_EQ(opened->records[k].position, positionAfter(opened.image, layout, first + k))
            << "record " << first + k;
    }
}

class Pacing : public ::testing::TestWithParam<std::tuple<Layout, int32_t>> {};

// Only an answer of 1, taken as a 16-bit number, ends a VwStreamRead call;
// either way the host gets every record once, in order.
TEST_P(Pacing, AnswerOneStopsAfterEachRecord) {
    const auto &[layout, answer] = GetParam();
    bool paced = static_cast<int16_t>(answer) == 1;
    Opened opened = openSample(layout, 7);
    ASSERT_GT(opened.image.recordChains[3].size(), 2u);
    opened->policy.recordAnswer = answer;
    size_t calls = 0;
    do {
        size_t before = opened->records.size();
        EXPECT_EQ(opened->read(), 0);
        ++calls;
        ASSERT_FALSE(opened->breaks.empty());
        if (paced && opened->breaks.back().kind == kBreakRecord) {
            EXPECT_EQ(opened->records.size(), before + 1);
        }
    } while (opened->breaks.back().kind != kBreakSectionEnd && calls < 20);
    EXPECT_EQ(calls, paced ? 8u : 1u);
    expectSampleRecords(opened, layout, 0, 7);
    EXPECT_EQ(opened->breaks.back(), (Break{kBreakSectionEnd, 0}));
    EXPECT_EQ(opened->data().recordsRead(), 7);
}

INSTANTIATE_TEST_SUITE_P(Answers, Pacing,
                         ::testing::Combine(::testing::Values(Layout::Run, Layout::Linked),
                                            ::testing::Values(0, 1, 2, -1, 0x10001)),
                         [](const auto &info) {
                             int32_t a = std::get<1>(info.param);
                             return std::string(layoutName(std::get<0>(info.param))) + "Answer" +
                                    (a < 0 ? "Minus" + std::to_string(-a) : std::to_string(a));
                         });

TEST(Streaming, RunLayoutBreakPointsBehindTheRecordsRun) {
    Database db;
    db.records = {{text(letters(300))}, {text("b")}};
    db.runOrder = {{RunPiece::Kind::Form},
                   {RunPiece::Kind::Free, 0, 11},
                   {RunPiece::Kind::Record, 0},
                   {RunPiece::Kind::Record, 1}};
    Opened opened = openDatabase(db, linkedEntries());
    ASSERT_THAT(opened.image.recordChains[0], ElementsAre(20, 21, 22));
    opened->readAll();
    EXPECT_THAT(opened->log,
                ElementsAre("FieldText 128 1", "FieldTextMore 128 1", "FieldTextMore 44 0",
                            "Break 5 2944", "FieldText 1 0", "Break 5 3072", "Break 2 0"));
}

// Free blocks of any type between records are passed over; each break
// points at the block behind its record, where the free blocks begin.
TEST(Streaming, FreeBlocksBetweenRecords) {
    using K = RunPiece::Kind;
    Database db = sample(Layout::Run, 4);
    db.runOrder = {{K::Form},
                   {K::Record, 0},
                   {K::Free, 0, 2, 0x00},
                   {K::Record, 1},
                   {K::Free, 0, 1, 0x01},
                   {K::Free, 0, 1, 0x02},
                   {K::Free, 0, 1, 0x03},
                   {K::Record, 2},
                   {K::Free, 0, 3, 0x7F},
                   {K::Record, 3},
                   {K::Free, 0, 2, 0xFF}};
    Opened opened = openDatabase(db, linkedEntries());
    opened->policy = BreakPolicy::paced();
    opened->readAll();
    expectSampleRecords(opened, Layout::Run, 0, 4);
    EXPECT_EQ(opened->breaks.back(), (Break{kBreakSectionEnd, 0}));
}

// After the last record the section end is signalled until the host
// answers 1, and from then on at once by every call.
TEST(Streaming, SectionEndRepeatsUntilAnsweredOne) {
    Opened opened = openSample(Layout::Run, 2);
    opened->policy.sectionEndAnswers = {0, 0, 2};
    EXPECT_EQ(opened->read(), 0);
    EXPECT_EQ(opened->records.size(), 2u);
    EXPECT_THAT(std::vector<Break>(opened->breaks.begin() + 2, opened->breaks.end()),
                ElementsAre(Break{2, 0}, Break{2, 0}, Break{2, 0}, Break{2, 0}));
    opened->clear();
    EXPECT_EQ(opened->read(), 0);
    EXPECT_THAT(opened->log, ElementsAre("Break 2 0"));
}

// Describing the fields between two reads leaves the reading where it was.
TEST(Streaming, SectionBetweenReadsKeepsThePlace) {
    for (Layout layout : {Layout::Run, Layout::Linked}) {
        Opened opened = openSample(layout, 5);
        opened->policy = BreakPolicy::paced();
        opened->read();
        opened->read();
        opened->clear();
        opened->describe();
        EXPECT_EQ(opened->data().recordsRead(), 2) << layoutName(layout);
        opened->readAll();
        expectSampleRecords(opened, layout, 2, 3);
    }
}

class SavedPosition : public ::testing::TestWithParam<Layout> {};

// The save data taken between calls brings the reading back to the same
// record and count, in the same instance after reading on, and in another
// instance that opened the same file.
TEST_P(SavedPosition, RestoredResumesAtTheKeptRecord) {
    Layout layout = GetParam();
    Opened opened = openSample(layout, 6);
    opened->policy = BreakPolicy::paced();
    opened->read();
    opened->read();
    SaveData kept = opened->tell();
    EXPECT_EQ(kept.recordsRead(), 2);
    EXPECT_EQ(kept.position(), opened->records[1].position);
    opened->read();
    opened->read();

    Opened other = openSample(layout, 6);
    other->policy = BreakPolicy::paced();
    for (RecordingHost *host : {opened.host.get(), other.host.get()}) {
        host->restore(kept);
        host->clear();
        host->read();
        EXPECT_EQ(host->data().recordsRead(), 3);
        host->readAll();
        EXPECT_EQ(host->data().recordsRead(), 6);
    }
    expectSampleRecords(opened, layout, 2, 4);
    expectSampleRecords(other, layout, 2, 4);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SavedPosition, ::testing::Values(Layout::Run, Layout::Linked),
                         [](const auto &info) { return layoutName(info.param); });

class ReadRecord : public ::testing::TestWithParam<Layout> {};

// VwStreamReadRecord re-delivers the record at a position an earlier break
// reported and answers what the host answered to its break. The count
// stays; the next VwStreamRead starts with that record again and counts it.
TEST_P(ReadRecord, AtAKeptPositionRedeliversThatRecord) {
    Layout layout = GetParam();
    Opened opened = openSample(layout, 5);
    opened->policy = BreakPolicy::paced();
    for (int i = 0; i < 4; ++i) opened->read();
    int32_t third = opened->records[1].position;

    const std::pair<int32_t, int32_t> answers[] = {{7, 7}, {0, 0}, {0x1FFFF, -1}, {0x10005, 5}};
    for (const auto &[answer, result] : answers) {
        opened->clear();
        opened->onBreak = [answer = answer](int32_t, int32_t) { return answer; };
        EXPECT_EQ(opened->readRecordAt(third), result);
        ASSERT_EQ(opened->records.size(), 1u);
        EXPECT_THAT(opened->records[0].texts(), ElementsAreArray(sampleValues(2)));
        EXPECT_THAT(opened->breaks, ElementsAre(Break{kBreakRecord, third}));
        EXPECT_EQ(opened->data().recordsRead(), 4);
        EXPECT_EQ(opened->data().position(), third);
    }

    opened->onBreak = nullptr;
    opened->clear();
    opened->read();
    expectSampleRecords(opened, layout, 2, 1);
    EXPECT_EQ(opened->data().recordsRead(), 5);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReadRecord, ::testing::Values(Layout::Run, Layout::Linked),
                         [](const auto &info) { return layoutName(info.param); });

TEST(ReadRecord, PastTheEndOfTheFileGivesEmptyValues) {
    Opened opened = openSample(Layout::Run, 2);
    int32_t past = (opened.image.lastBlock + 5) * kBlockSize;
    opened->readRecordAt(past);
    EXPECT_THAT(opened->log,
                ElementsAre("FieldText 0 0", "FieldText 0 0", "FieldText 0 0", breakLine(past)));
}

struct ChainCount {
    const char *name;
    std::optional<uint16_t> headerCount;
    size_t delivered;
};

void PrintTo(const ChainCount &c, std::ostream *os) { *os << c.name; }

class LinkedRecordCount : public ::testing::TestWithParam<ChainCount> {};

// The linked layout delivers each chained record once, never more than the
// header counts; later calls only end the section again.
TEST_P(LinkedRecordCount, IsTheSmallerOfHeaderAndChain) {
    const ChainCount &c = GetParam();
    Database db = sample(Layout::Linked, 4);
    db.recordCount = c.headerCount;
    Opened opened = openDatabase(db, linkedEntries());
    opened->readAll();
    expectSampleRecords(opened, Layout::Linked, 0, c.delivered);
    EXPECT_EQ(opened->breaks.back(), (Break{kBreakSectionEnd, 0}));
    opened->clear();
    opened->read();
    EXPECT_THAT(opened->log, ElementsAre("Break 2 0"));
}

INSTANTIATE_TEST_SUITE_P(Counts, LinkedRecordCount,
                         ::testing::Values(ChainCount{"Equal", std::nullopt, 4},
                                           ChainCount{"Smaller", 2, 2}, ChainCount{"Larger", 7, 4},
                                           ChainCount{"Above32768", 40000, 4}),
                         [](const auto &info) { return info.param.name; });

TEST(LinkedRecordCount, NoFirstRecordDeliversNone) {
    Database db = sample(Layout::Linked, 0);
    db.recordCount = 3;
    Opened opened = openDatabase(db, linkedEntries());
    opened->readAll();
    EXPECT_THAT(opened->log, ElementsAre("Break 2 0"));
}

class LongRecord : public ::testing::TestWithParam<size_t> {};

// A record of 256 blocks or more is located by its whole block count, so
// the records behind it are found.
TEST_P(LongRecord, IsFollowedByTheNextRecords) {
    size_t blocks = GetParam();
    size_t content = 124 + (blocks - 1) * 126;  // fills every block
    size_t third = (content - 6) / 3;           // three items, each below 32768 units
    Database db;
    db.records = {
        {text(letters(third)), text(letters(third, 1)), text(letters(content - 6 - 2 * third, 2))},
        {text("one"), text("two"), text("three")},
        {text("four"), text("five"), text("six")}};
    Opened opened = openDatabase(db, linkedEntries());
    ASSERT_EQ(opened.image.recordChains[0].size(), blocks);
    opened->readAll();
    ASSERT_EQ(opened->records.size(), 3u);
    EXPECT_THAT(opened->records[0].texts(), ElementsAre(letters(third), letters(third, 1),
                                                        letters(content - 6 - 2 * third, 2)));
    EXPECT_THAT(opened->records[1].texts(), ElementsAre("one", "two", "three"));
    EXPECT_THAT(opened->records[2].texts(), ElementsAre("four", "five", "six"));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(opened->records[i].position, positionAfter(opened.image, Layout::Run, i));
}

INSTANTIATE_TEST_SUITE_P(Blocks, LongRecord, ::testing::Values(256, 300, 512),
                         [](const auto &info) { return std::to_string(info.param); });

// No file the open accepts can hold 32768 records (block numbers end at
// 32767), so the counts that such a header would give are set in the
// instance directly, behind a few real records.
TEST(SectionEnd, AfterTheRecord32768RecordsReadStaysAt32767) {
    Opened opened = openSample(Layout::Run, 4);
    opened->instance()->lastRecordIndex = 32767;  // a header count of 32768
    opened->restore(SaveData::of(opened.image.recordBlocks[0] * kBlockSize, 32764));
    opened->policy = BreakPolicy::paced();
    const int16_t counts[] = {32765, 32766, 32767, 32767};
    for (int16_t count : counts) {
        opened->read();
        EXPECT_EQ(opened->data().recordsRead(), count);
    }
    expectSampleRecords(opened, Layout::Run, 0, 4);
    for (int call = 0; call < 2; ++call) {
        opened->clear();
        opened->read();
        EXPECT_THAT(opened->log, ElementsAre("Break 2 0"));
    }
    EXPECT_EQ(opened->data().recordsRead(), 32767);
}

TEST(SectionEnd, NegativeLastRecordIndexDeliversNoRecord) {
    Opened opened = openSample(Layout::Run, 3);
    opened->instance()->lastRecordIndex = static_cast<int16_t>(40000 - 1);
    opened->readAll();
    EXPECT_THAT(opened->log, ElementsAre("Break 2 0"));
}

struct MissingBreak {
    const char *name;
    std::vector<int> routines;
    bool registerNull;
};

void PrintTo(const MissingBreak &c, std::ostream *os) { *os << c.name; }

class WithoutBreakRoutine : public ::testing::TestWithParam<MissingBreak> {};

// A host without SoSignalBreak cannot pace the reading: each call stops
// after one break, the routines left out are never called, and nothing hangs.
TEST_P(WithoutBreakRoutine, EachCallStopsAfterOneBreak) {
    const MissingBreak &c = GetParam();
    Opened opened = openDatabase(sample(Layout::Run, 2), linkedEntries(), c.routines);
    if (c.registerNull) opened->setRoutine(kSoSignalBreak, nullptr);
    EXPECT_EQ(opened->describe(), 0);
    const int16_t counts[] = {1, 2, 2};
    for (int16_t count : counts) {
        EXPECT_EQ(opened->read(), 0);
        EXPECT_EQ(opened->data().recordsRead(), count);
    }
    EXPECT_EQ(opened->readRecordAt(opened.image.recordBlocks[1] * kBlockSize), 1);
    EXPECT_THAT(opened->breaks, IsEmpty());
    // Two records and the one read again, three short values each.
    size_t pieces = 0;
    for (const std::string &line : opened->log) pieces += line.starts_with("FieldText ");
    EXPECT_EQ(pieces, c.routines.empty() ? 0u : 9u);
}

const std::vector<int> kAllButBreak = {kSoFieldText, kSoFieldTextMore, kSoBeginFieldDescs,
                                       kSoFieldDesc, kSoEndFieldDescs, kSoSectionKind,
                                       kSoDayOrigin};

INSTANTIATE_TEST_SUITE_P(Hosts, WithoutBreakRoutine,
                         ::testing::Values(MissingBreak{"NotRegistered", kAllButBreak, false},
                                           MissingBreak{"RegisteredNull", kAllRoutines, true},
                                           MissingBreak{"NoRoutineAtAll", {}, false}),
                         [](const auto &info) { return info.param.name; });

}  // namespace
}  // namespace fcdtest
