// Salvage: untouched records come back exactly and once, damaged ones are
// marked partial or left out, nothing is invented, and a database with no
// damage comes back unchanged.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "damage.h"
#include "salvage.h"
#include "salvage_check.h"
#include "varied_database.h"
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

// Salvaging a repaired image again finds nothing to repair.
void expectStable(const salvage::Result &result) {
    if (!result.recovered) return;
    salvage::Result again = salvaged(result.image);
    ASSERT_TRUE(again.recovered) << again.message;
    EXPECT_FALSE(again.report.changed);
    EXPECT_TRUE(again.image == result.image);
}

// ---- No damage --------------------------------------------------------------

struct Shape {
    const char *name;
    void (*apply)(Database &db);
};

void PrintTo(const Shape &s, std::ostream *out) { *out << s.name; }

const Shape kShapes[] = {
    {"AsWritten", [](Database &) {}},
    {"WithSpecRun",
     [](Database &db) {
         if (db.layout == Layout::Run)
             db.spec = std::vector<Item>{item(plain("W12")), item(plain("w30")), item(plain("W7"))};
     }},
    {"PaddedRunsAndFreeBlocks",
     [](Database &db) {
         db.paddingBlocks = 1;
         db.runOrder = {{RunPiece::Kind::Free, 0, 3}, {RunPiece::Kind::Form}};
         for (size_t i = 0; i < db.records.size(); ++i) {
             db.runOrder.push_back({RunPiece::Kind::Record, static_cast<int>(i)});
             if (i % 7 == 3) db.runOrder.push_back({RunPiece::Kind::Free, 0, 2, 0x01});
         }
     }},
    {"FormLastEndingEarly",
     [](Database &db) {
         for (size_t i = 0; i < db.records.size(); ++i)
             db.runOrder.push_back({RunPiece::Kind::Record, static_cast<int>(i)});
         db.runOrder.push_back({RunPiece::Kind::Form});
         db.endAtLastContentByte = true;
     }},
    {"ShuffledChains", [](Database &db) { db.shuffleLinkedBlocks = true; }},
    {"EndingEarly", [](Database &db) { db.endAtLastContentByte = true; }},
};

class Undamaged : public testing::TestWithParam<std::tuple<Shape, Layout>> {};

TEST_P(Undamaged, ComesBackUnchanged) {
    const auto &[shape, layout] = GetParam();
    for (uint32_t seed : {1u, 2u, 3u}) {
        Database db = variedDatabase(layout, 40, seed);
        shape.apply(db);
        Image image = build(db);
        salvage::Result result = salvaged(image.bytes);
        ASSERT_TRUE(result.recovered) << result.message;
        EXPECT_FALSE(result.report.changed) << "seed " << seed;
        EXPECT_TRUE(result.image == image.bytes);
        EXPECT_EQ(result.report.recordsIntact, db.records.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Undamaged,
                         testing::Combine(testing::ValuesIn(kShapes),
                                          testing::Values(Layout::Run, Layout::Linked)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    nameOf(std::get<1>(info.param));
                         });

TEST(Undamaged, SamplesComeBackUnchanged) {
    for (const char *name : {"addresses.fcd", "books.fcd"}) {
        std::ifstream in(std::string(FCD_EXAMPLES_DIR) + "/" + name, std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        ASSERT_FALSE(bytes.empty()) << name;
        salvage::Result result = salvaged(bytes);
        ASSERT_TRUE(result.recovered) << result.message;
        EXPECT_FALSE(result.report.changed) << name;
        EXPECT_TRUE(result.image == bytes);
    }
}

// ---- Damage -----------------------------------------------------------------

struct DamageCase {
    const char *name;
    Damage (*apply)(Image &image, std::mt19937 &rng);
    bool contentMayChange;  // the damage can change a value without a trace
};

void PrintTo(const DamageCase &c, std::ostream *out) { *out << c.name; }

size_t sectors(const Image &image) { return image.bytes.size() / kSectorSize; }
int middleRecord(const Image &image) { return image.recordBlocks[image.recordBlocks.size() / 2]; }

const DamageCase kDamage[] = {
    {"ZeroedSectorAmongTheRecords",
     [](Image &image, std::mt19937 &) { return zeroSector(image, sectors(image) / 2); }, false},
    {"ZeroedFirstSector", [](Image &image, std::mt19937 &) { return zeroSector(image, 0); }, false},
    {"TwoZeroedSectors",
     [](Image &image, std::mt19937 &) {
         Damage d = zeroSector(image, sectors(image) / 3);
         Damage more = zeroSector(image, 2 * sectors(image) / 3);
         d.insert(d.end(), more.begin(), more.end());
         return d;
     },
     false},
    {"JunkSector",
     [](Image &image, std::mt19937 &rng) { return junkSector(image, sectors(image) / 2, rng); },
     false},
    {"CutInsideTheLastRecord",
     [](Image &image, std::mt19937 &) { return cutTail(image, image.bytes.size() - 40); }, false},
    {"CutAtABlockBoundary",
     [](Image &image, std::mt19937 &) {
         return cutTail(image, (image.bytes.size() / kBlockSize - 5) * kBlockSize);
     },
     false},
    {"HeaderBytes", [](Image &image, std::mt19937 &rng) { return damageHeader(image, 6, rng); },
     false},
    {"SignatureLost",
     [](Image &image, std::mt19937 &) {
         Damage d;
         for (size_t at = 8; at < 17; ++at) {
             setByte(image, at, 0);
             d.push_back({at, at + 1});
         }
         return d;
     },
     false},
    {"FlippedBits", [](Image &image, std::mt19937 &rng) { return flipBits(image, 6, rng); }, true},
    {"LinkOrTypeOverwritten",
     [](Image &image, std::mt19937 &) {
         int block = middleRecord(image);
         return image.formBlock >= 8 ? overwriteType(image, block, 0x00)
                                     : overwriteLink(image, block, 0x7123);
     },
     false},
    {"NextRecordOrCountOverwritten",
     [](Image &image, std::mt19937 &) {
         int block = middleRecord(image);
         Damage d = overwriteLink(image, block, 0x0000);  // the run layout's type and byte 1
         size_t at = static_cast<size_t>(block) * kBlockSize + 2;
         setWord(image, at, 0x7EEE);
         d.push_back({at, at + 2});
         return d;
     },
     false},
};

class Damaged : public testing::TestWithParam<std::tuple<DamageCase, Layout>> {};

TEST_P(Damaged, GivesBackEveryUntouchedRecordAndInventsNone) {
    const auto &[damage, layout] = GetParam();
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Image original = build(variedDatabase(layout, 60, seed));
        Image image = original;
        std::mt19937 rng(seed);
        Damage touchedBytes = damage.apply(image, rng);
        std::vector<bool> touched = touchedRecords(original, touchedBytes);
        salvage::Result result = salvaged(image.bytes);
        Outcome outcome = judgeSalvage(module(), original, image.bytes, touched, result);
        ASSERT_FALSE(outcome.refused) << outcome.why;
        EXPECT_EQ(outcome.untouchedBack, outcome.untouched) << outcome.why;
        EXPECT_EQ(outcome.invented, 0u) << outcome.why;
        EXPECT_EQ(outcome.duplicated, 0u) << outcome.why;
        if (!damage.contentMayChange) {
            EXPECT_EQ(outcome.altered, 0u) << outcome.why;
        }
        for (const salvage::RecordReport &r : result.report.records)
            EXPECT_EQ(r.state == salvage::RecordState::Partial, !r.fieldsLost.empty());
        expectStable(result);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Damaged,
                         testing::Combine(testing::ValuesIn(kDamage),
                                          testing::Values(Layout::Run, Layout::Linked)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    nameOf(std::get<1>(info.param));
                         });

// ---- Any bytes --------------------------------------------------------------

TEST(AnyBytes, EndWithARepairOrAClearMessage) {
    std::mt19937 rng(7);
    std::vector<std::vector<uint8_t>> inputs;
    inputs.push_back({});
    std::vector<uint8_t> random(70000);
    for (uint8_t &b : random) b = static_cast<uint8_t>(rng());
    inputs.push_back(random);
    Image one = build(variedDatabase(Layout::Run, 1, 3));
    std::vector<uint8_t> repeated;
    for (int i = 0; i < 2000; ++i)
        repeated.insert(repeated.end(), one.bytes.end() - kBlockSize, one.bytes.end());
    inputs.push_back(repeated);
    std::vector<uint8_t> largest(static_cast<size_t>(32768) * kBlockSize, 0x01);
    inputs.push_back(largest);
    for (const std::vector<uint8_t> &bytes : inputs) {
        salvage::Result result = salvaged(bytes);
        if (!result.recovered) {
            EXPECT_FALSE(result.message.empty());
            continue;
        }
        std::vector<std::vector<std::string>> records;
        EXPECT_TRUE(readRecords(module(), result.image, &records));
        expectStable(result);
    }
}

}  // namespace
}  // namespace fcdtest
