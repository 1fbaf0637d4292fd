// Salvage, judged against what the reader module reads of the database
// before the damage: a sound database comes back byte for byte; records the
// module does not deliver come after its own; untouched records come back
// exactly, once and in stored order; nothing is invented; no damage makes
// salvage run away.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "damage.h"
#include "salvage.h"
#include "salvage_check.h"
#include "variety.h"
#include "writer_names.h"

extern "C" void VwGetRtns(void **table, uint16_t version);

namespace fcdtest {
namespace {

const host::ModuleEntries &module() {
    static const host::ModuleEntries entries = host::entriesFrom(&VwGetRtns);
    return entries;
}

const char *nameOf(Layout layout) { return layout == Layout::Run ? "Run" : "Linked"; }

salvage::Result salvaged(const std::vector<uint8_t> &bytes) {
    return salvage::salvage(bytes.data(), bytes.size(), module());
}

std::vector<uint8_t> sample(const char *name) {
    std::ifstream in(std::string(FCD_EXAMPLES_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Salvaging a repaired database again finds nothing to repair.
void expectStable(const salvage::Result &result) {
    if (!result.recovered || !result.report.changed) return;
    salvage::Result again = salvaged(result.image);
    ASSERT_TRUE(again.recovered) << again.message;
    EXPECT_FALSE(again.report.changed);
    EXPECT_EQ(again.report.records.size(), result.report.records.size());
}

// ---- Sound databases --------------------------------------------------------------

class Sound : public testing::TestWithParam<Layout> {};

TEST_P(Sound, EveryDatabaseComesBackByteForByte) {
    for (uint32_t seed = 1; seed <= 250; ++seed) {
        Variety v = makeVariety(GetParam(), seed);
        salvage::Result result = salvaged(v.image.bytes);
        ASSERT_TRUE(result.recovered) << "seed " << seed << ": " << result.message;
        EXPECT_FALSE(result.report.changed) << "seed " << seed;
        EXPECT_TRUE(result.image == v.image.bytes) << "seed " << seed;
        EXPECT_EQ(result.report.records.size(), v.delivered) << "seed " << seed;
    }
}

// A database the module takes but stops early in: its own records first,
// exactly and in order, then those its structure holds after them.
TEST_P(Sound, RecordsTheModuleDoesNotDeliverComeAfterItsOwn) {
    VarietyOptions options;
    options.undelivered = true;
    size_t added = 0;
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        Variety v = makeVariety(GetParam(), seed, options);
        const Truth truth = readTruth(module(), v.image);
        salvage::Result result = salvaged(v.image.bytes);
        const Outcome outcome = judgeSalvage(module(), truth, undamaged(v.image), result);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + outcome.why);
        EXPECT_TRUE(outcome.deliveredFirst);
        EXPECT_EQ(outcome.untouchedBack, outcome.untouched);
        EXPECT_EQ(outcome.outOfOrder + outcome.duplicated + outcome.invented, 0u);
        EXPECT_EQ(result.report.recordsAdded, v.db.records.size() - v.delivered);
        added += result.report.recordsAdded;
    }
    EXPECT_GT(added, 0u);  // the constructs were there
}

TEST(Sound, TheSamplesComeBackByteForByteAndSayNothingIsLost) {
    for (const char *name : {"addresses.fcd", "books.fcd"}) {
        std::vector<uint8_t> bytes = sample(name);
        salvage::Result result = salvaged(bytes);
        ASSERT_TRUE(result.recovered) << name;
        EXPECT_FALSE(result.report.changed) << name;
        EXPECT_TRUE(result.image == bytes) << name;
        EXPECT_TRUE(result.report.recordsLostKnown);
        EXPECT_EQ(result.report.recordsLost, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Sound, testing::Values(Layout::Run, Layout::Linked),
                         [](const auto &info) { return std::string(nameOf(info.param)); });

// ---- Every kind of damage, on databases of every construct -------------------------

// What each kind gives back of the records it did not touch, over the
// files whose field count survived (where neither the header, the form
// nor any whole record tells it, no record can come back as it was). Where
// a floor is below 1 salvage falls short of giving back every untouched
// record, and a change that lowers it is a regression: bytes inserted or
// taken out of a linked file, a linked file cut short inside its record
// list, and a next-record number that leads nowhere.
struct Kind {
    DamageKind kind;
    double run;     // least share of untouched records back exactly, run layout
    double linked;  // the same, linked layout
};

const Kind kKinds[] = {
    {DamageKind::ZeroedSector, 1.0, 0.99},   {DamageKind::JunkSector, 1.0, 0.99},
    {DamageKind::TwoSectors, 1.0, 0.99},     {DamageKind::TailCut, 1.0, 0.95},
    {DamageKind::HeaderBytes, 1.0, 0.99},    {DamageKind::FlippedBits, 1.0, 0.99},
    {DamageKind::BrokenLink, 0.99, 0.99},    {DamageKind::BrokenType, 1.0, 0.93},
    {DamageKind::BytesInserted, 0.99, 0.95}, {DamageKind::BytesDeleted, 0.98, 0.92},
    {DamageKind::LfToCrLf, 1.0, 1.0},        {DamageKind::CrLfToLf, 1.0, 1.0},
    {DamageKind::FileTwice, 1.0, 1.0},       {DamageKind::JunkAppended, 1.0, 1.0},
};

void PrintTo(const Kind &k, std::ostream *out) { *out << fcdtest::nameOf(k.kind); }

std::string testName(DamageKind kind) {
    std::string name;
    bool upper = true;
    for (const char *c = fcdtest::nameOf(kind); *c; ++c) {
        if (*c == ' ') {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
        upper = false;
    }
    return name;
}

class Damaged : public testing::TestWithParam<std::tuple<Kind, Layout>> {};

TEST_P(Damaged, UntouchedRecordsComeBackExactlyAndNoneIsMadeUp) {
    const auto &[kind, layout] = GetParam();
    size_t untouched = 0, back = 0, duplicated = 0, invented = 0, altered = 0;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        const Variety v = makeVariety(layout, seed);
        std::mt19937 rng(seed * 104729u + static_cast<uint32_t>(kind.kind));
        const DamagedFile damaged = applyDamage(kind.kind, v.image, rng);
        const Truth truth = readTruth(module(), v.image);
        const salvage::Result result = salvaged(damaged.bytes);
        const Outcome outcome = judgeSalvage(module(), truth, damaged, result);
        SCOPED_TRACE("seed " + std::to_string(seed) + " (" + damaged.what + "): " + outcome.why);
        // Whatever salvage writes, the module takes and reads whole, and
        // salvaging it again finds nothing to repair.
        if (result.recovered) {
            std::vector<std::vector<std::string>> records;
            EXPECT_TRUE(readRecords(module(), result.image, &records));
            EXPECT_FALSE(outcome.reportMismatch);
            expectStable(result);
        }
        for (const salvage::RecordReport &r : result.report.records)
            EXPECT_EQ(r.state == salvage::RecordState::Partial, !r.fieldsLost.empty());
        duplicated += outcome.duplicated;
        invented += outcome.invented;
        if (outcome.fieldCountLost) continue;
        untouched += outcome.untouched;
        back += outcome.untouchedBack;
        altered += outcome.untouchedAltered;
    }
    EXPECT_EQ(duplicated, 0u);
    EXPECT_EQ(altered, 0u) << "untouched records given back with other values";
    if (layout == Layout::Run) {
        EXPECT_EQ(invented, 0u);
    }
    const double share = untouched == 0 ? 1.0 : static_cast<double>(back) / untouched;
    EXPECT_GE(share, layout == Layout::Run ? kind.run : kind.linked)
        << back << " of " << untouched << " untouched records back exactly";
}

INSTANTIATE_TEST_SUITE_P(Kinds, Damaged,
                         testing::Combine(testing::ValuesIn(kKinds),
                                          testing::Values(Layout::Run, Layout::Linked)),
                         [](const auto &info) {
                             return testName(std::get<0>(info.param).kind) +
                                    nameOf(std::get<1>(info.param));
                         });

// ---- The faults found ---------------------------------------------------------------

// Bytes inserted into a value: the record they pushed out of its block is
// never called intact with the value cut or mixed; every other record is.
TEST(Found, BytesInsertedIntoAValueNeverCallTheirRecordIntact) {
    const std::vector<uint8_t> bytes = sample("addresses.fcd");
    for (const std::vector<uint8_t> &inserted :
         {std::vector<uint8_t>(128, 0), std::vector<uint8_t>{'X', 'Y', 'Z'}}) {
        std::vector<uint8_t> damaged = bytes;
        damaged.insert(damaged.begin() + 1500, inserted.begin(), inserted.end());
        salvage::Result result = salvaged(damaged);
        ASSERT_TRUE(result.recovered) << result.message;
        for (const salvage::RecordReport &r : result.report.records)
            if (r.position <= 1500 && 1500 < r.position + 128) {
                EXPECT_EQ(r.state, salvage::RecordState::Partial) << inserted.size();
            }
        EXPECT_EQ(result.report.recordsIntact, 31u) << inserted.size();
        EXPECT_EQ(
            result.report.recordsIntact + result.report.recordsPartial + result.report.recordsLost,
            32u)
            << inserted.size();
    }
}

// A database followed by a copy of itself, or by junk, gives its records once.
TEST(Found, ACopyOrJunkAfterTheEndAddsNothing) {
    for (const char *name : {"addresses.fcd", "books.fcd"}) {
        const std::vector<uint8_t> bytes = sample(name);
        std::vector<uint8_t> twice = bytes;
        twice.insert(twice.end(), bytes.begin(), bytes.end());
        std::vector<uint8_t> junk = bytes;
        std::mt19937 rng(5);
        for (int i = 0; i < 3000; ++i) junk.push_back(static_cast<uint8_t>(rng()));
        for (const std::vector<uint8_t> *input : {&twice, &junk}) {
            salvage::Result result = salvaged(*input);
            ASSERT_TRUE(result.recovered) << name;
            EXPECT_EQ(result.report.records.size(), name[0] == 'a' ? 32u : 30u) << name;
            EXPECT_EQ(result.report.recordsPartial, 0u);
        }
    }
}

// A flipped record count in the header: nothing is lost, and salvage says
// so, in either layout; the module's own records come first.
TEST(Found, AWrongHeaderRecordCountLosesNothing) {
    for (const char *name : {"addresses.fcd", "books.fcd"}) {
        std::vector<uint8_t> bytes = sample(name);
        for (uint8_t flip : {0x10, 0x80}) {
            std::vector<uint8_t> damaged = bytes;
            damaged[6] ^= flip;
            salvage::Result result = salvaged(damaged);
            ASSERT_TRUE(result.recovered) << name << " " << int(flip);
            EXPECT_EQ(result.report.recordsIntact, name[0] == 'a' ? 32u : 30u) << name;
            EXPECT_EQ(result.report.recordsLost, 0u) << name << " " << int(flip);
            EXPECT_TRUE(result.report.recordsLostKnown) << name << " " << int(flip);
        }
    }
}

// Blocks of 0xFF, zeros or noise never become records.
TEST(Found, BytesWithNoDatabaseInThemGiveNone) {
    std::mt19937 rng(11);
    std::vector<uint8_t> noise(1 << 20);
    for (uint8_t &b : noise) b = static_cast<uint8_t>(rng());
    for (const std::vector<uint8_t> &bytes :
         {std::vector<uint8_t>(1024, 0xFF), std::vector<uint8_t>(65536, 0xFF),
          std::vector<uint8_t>(1 << 20, 0x00), noise, std::vector<uint8_t>{}}) {
        salvage::Result result = salvaged(bytes);
        EXPECT_FALSE(result.recovered)
            << bytes.size() << " bytes: " << result.report.records.size();
        EXPECT_FALSE(result.message.empty());
    }
}

// A run-layout header that claims 32 767 fields over records of one field:
// the work stays bounded, and the records come back with the fields they
// hold.
TEST(Found, AHeaderClaimingEveryFieldDoesNotRunAway) {
    Database db;
    db.layout = Layout::Run;
    db.form.push_back(item(label("Name")));
    for (int i = 0; i < 2000; ++i) db.records.push_back({item(plain("r" + std::to_string(i)))});
    db.fieldCount = 32767;
    Image image = build(db);
    salvage::Result result = salvaged(image.bytes);
    ASSERT_TRUE(result.recovered) << result.message;
    EXPECT_EQ(result.report.fieldCount, 1);
    EXPECT_EQ(result.report.recordsIntact, 2000u);
}

// A text-mode transfer that made every line feed CR LF is undone whole.
TEST(Found, LineFeedsMadeCrLfAreUndone) {
    for (const char *name : {"addresses.fcd", "books.fcd"}) {
        std::vector<uint8_t> bytes = sample(name), widened;
        for (uint8_t b : bytes) {
            if (b == 0x0A) widened.push_back(0x0D);
            widened.push_back(b);
        }
        ASSERT_NE(widened.size(), bytes.size()) << name;
        salvage::Result result = salvaged(widened);
        ASSERT_TRUE(result.recovered) << name;
        EXPECT_FALSE(result.report.transferUndone.empty()) << name;
        std::vector<std::vector<std::string>> before, after;
        ASSERT_TRUE(readRecords(module(), bytes, &before));
        ASSERT_TRUE(readRecords(module(), result.image, &after));
        EXPECT_EQ(after, before) << name;
    }
}

// A damaged next-record number that names the form's second block: the list
// ends there, and the records past it come back whole.
TEST(Found, ANextRecordNamingTheFormsSecondBlockLosesNoRecord) {
    Database db;
    db.layout = Layout::Linked;
    for (int f = 0; f < 12; ++f)
        db.form.push_back(item(label("Field number " + std::to_string(f))));
    for (int r = 0; r < 6; ++r) {
        db.records.emplace_back();
        for (int f = 0; f < 12; ++f)
            db.records.back().push_back(item(plain("v" + std::to_string(r))));
    }
    Image image = build(db);
    ASSERT_GE(image.formChain.size(), 2u);
    setNextRecord(image, image.recordBlocks[1], static_cast<uint16_t>(image.formChain[1]));
    salvage::Result result = salvaged(image.bytes);
    ASSERT_TRUE(result.recovered) << result.message;
    EXPECT_EQ(result.report.recordsIntact, 6u);
    EXPECT_EQ(result.report.records.size(), 6u);
}

}  // namespace
}  // namespace fcdtest
