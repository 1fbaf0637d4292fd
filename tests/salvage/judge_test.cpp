// The measuring instrument of salvage: the damage kit says exactly which
// records a damage touched and where the others went, and the judge counts
// what a salvage gave back right and wrong. Both are pinned here on
// hand-made cases, so that a fault in them is not taken for one of salvage.
#include <gtest/gtest.h>

#include <random>

#include "damage.h"
#include "salvage.h"
#include "salvage_check.h"
#include "varied_database.h"
#include "variety.h"
#include "writer_names.h"

// Checks the damage kit and the salvage judge against answers worked out by hand or by a second
// method. A written database goes through a damage function, which gives the new bytes, a touched
// flag per record and a map from old offsets to new ones. For the judge, readTruth first reads the
// undamaged original through the module's entries, then a hand-made salvage result is compared
// with that truth by way of the map. The tests call no salvage of their own: the results are
// composed from the original's records, so the right counts are known beforehand.
extern "C" void VwGetRtns(void **table, uint16_t version);

namespace fcdtest {
namespace {

// The entries are built on the first call and then shared by reference, so the tests all read
// through the same table.
const host::ModuleEntries &module() {
    static const host::ModuleEntries entries = host::entriesFrom(&VwGetRtns);
    return entries;
}

// The block number is widened before the multiplication, so the offset is computed in size_t
// rather than int.
size_t startOf(const Image &image, size_t record) {
    return static_cast<size_t>(image.recordBlocks[record]) * kBlockSize;
}

// The end is clamped to the image, so a last block that is cut off comes back short. The block
// must begin inside the image, or the range would run backwards.
std::vector<uint8_t> blockBytes(const Image &image, int block) {
    size_t begin = static_cast<size_t>(block) * kBlockSize;
    size_t end = std::min(begin + kBlockSize, image.bytes.size());
    return {image.bytes.begin() + static_cast<std::ptrdiff_t>(begin),
            image.bytes.begin() + static_cast<std::ptrdiff_t>(end)};
}

// Whether the damaged file holds the record's blocks byte for byte where
// the map puts them, the last byte of each block mapped as far from the
// first as in the original (no kind moves bytes twice inside a block), and
// blocks next to each other in the original still next to each other:
// found block by block, independently of the kit's own test.
bool heldWhole(const Image &original, const DamagedFile &damaged, size_t record) {
    // A chain lists blocks in record order, which need not be file order. Sorting a copy lets the
    // neighbour check below compare each block with just the one before it.
    std::vector<int> blocks = original.recordChains[record];
    std::sort(blocks.begin(), blocks.end());
    std::vector<std::vector<size_t>> places;
    for (int block : blocks) {
        const size_t begin = static_cast<size_t>(block) * kBlockSize;
        const std::vector<uint8_t> want = blockBytes(original, block);
        // Equal bytes alone do not prove a block whole: five zeros inserted into zero padding
        // leave the same bytes at the old place. The map gives it away, since the block's last
        // byte then lies five further on.
        const std::vector<size_t> lasts = damaged.offsets.where(begin + want.size() - 1);
        std::vector<size_t> found;
        // A block can have several places, as when the file is doubled. A place counts if the
        // block fits before the end, matches byte for byte and has its last byte mapped exactly
        // want.size() - 1 behind it.
        for (size_t at : damaged.offsets.where(begin))
            if (at + want.size() <= damaged.bytes.size() &&
                std::equal(want.begin(), want.end(),
                           damaged.bytes.begin() + static_cast<std::ptrdiff_t>(at)) &&
                std::count(lasts.begin(), lasts.end(), at + want.size() - 1) == 1)
                found.push_back(at);
        if (found.empty()) return false;
        places.push_back(found);
    }
    // Blocks can each be intact and the record still be split, as when bytes are inserted between
    // two of them. For neighbours 7 and 8, some place p of block 7 needs block 8 at p +
    // kBlockSize.
    for (size_t b = 1; b < blocks.size(); ++b) {
        // Blocks with a gap between them in the original may drift apart, since the record never
        // had them side by side.
        if (blocks[b] != blocks[b - 1] + 1) continue;
        bool together = false;
        for (size_t at : places[b - 1])
            together = together || std::count(places[b].begin(), places[b].end(), at + kBlockSize);
        if (!together) return false;
    }
    return true;
}

// ---- The damage kit -----------------------------------------------------------

TEST(DamageKit, TouchedIsExactlyTheRecordsNotHeldWholeWhereTheMapSays) {
    for (Layout layout : {Layout::Run, Layout::Linked}) {
        for (uint32_t seed = 1; seed <= 25; ++seed) {
            // Every third seed asks for a database with records that the module does not deliver,
            // so the kit is also held to account for those.
            const Image original =
                makeVariety(layout, seed, {.maxRecords = 30, .undelivered = seed % 3 == 0}).image;
            for (DamageKind kind : kDamageKinds) {
                SCOPED_TRACE(std::string(nameOf(kind)) + ", seed " + std::to_string(seed));
                // Seeded anew for each kind, so the kind and seed in the trace are enough to
                // repeat a failure, whatever kinds ran before it.
                std::mt19937 rng(seed);
                DamagedFile damaged = applyDamage(kind, original, rng);
                ASSERT_EQ(damaged.touched.size(), original.recordChains.size());
                for (size_t r = 0; r < damaged.touched.size(); ++r) {
                    // This conversion changes the bytes of a record that holds a line feed, so
                    // heldWhole would reject it. The kit still counts the record as untouched,
                    // because the conversion can be undone.
                    if (kind == DamageKind::LfToCrLf) {
                        EXPECT_FALSE(damaged.touched[r]);
                    } else {
                        EXPECT_EQ(damaged.touched[r], !heldWhole(original, damaged, r))
                            << "record " << r << ", " << damaged.what;
                    }
                    // Counts where the record's first byte went. For a touched record nothing is
                    // asserted outside the doubled file, since its start may be gone or may still
                    // be there.
                    size_t places = damaged.offsets.where(startOf(original, r)).size();
                    if (kind == DamageKind::FileTwice) {
                        EXPECT_EQ(places, 2u);
                    } else if (!damaged.touched[r]) {
                        EXPECT_EQ(places, 1u);
                    }
                }
                bool keepsAll = kind == DamageKind::FileTwice || kind == DamageKind::JunkAppended ||
                                kind == DamageKind::LfToCrLf;
                if (keepsAll) {
                    EXPECT_EQ(std::count(damaged.touched.begin(), damaged.touched.end(), true), 0);
                }
            }
        }
    }
}

// A run-layout database with a record of several blocks, and that record.
struct LongRecord {
    Image image;
    size_t record = 0;
    size_t begin = 0, end = 0;  // its bytes
};

// Tries seeds from 1 upwards with no limit, so it returns only once a database has a suitable
// record. The first and last records are passed over, which leaves the callers room to cut on both
// sides.
LongRecord longRecord() {
    for (uint32_t seed = 1;; ++seed) {
        Image image = build(variedDatabase(Layout::Run, 12, seed));
        for (size_t r = 1; r + 1 < image.recordChains.size(); ++r)
            if (image.recordChains[r].size() >= 2) {
                size_t begin = startOf(image, r);
                // Taking the end as begin plus the block count is valid because the run layout
                // stores a record's blocks one behind the other.
                return {image, r, begin, begin + image.recordChains[r].size() * kBlockSize};
            }
    }
}

TEST(DamageKit, InsertionsAndDeletionsTouchWhatTheyCutInto) {
    const LongRecord l = longRecord();
    const std::vector<uint8_t> five(5, 0x00);
    struct Case {
        const char *name;
        DamagedFile damaged;
        bool touched;
        std::vector<size_t> start;  // where the record's first block now lies
    };
    // The record covers begin up to but not including end. Inserting at either edge therefore
    // splits nothing, while inserting at begin + 1 does. Deleting 5 bytes from begin - 5 only
    // shifts the record, but deleting 6 takes its first byte too, so the map has no place left for
    // the start.
    const Case cases[] = {
        {"inserted at its start", insertBytes(l.image, l.begin, five), false, {l.begin + 5}},
        {"inserted into its first block", insertBytes(l.image, l.begin + 1, five), true, {l.begin}},
        {"inserted between its blocks",
         insertBytes(l.image, l.begin + kBlockSize, five),
         true,
         {l.begin}},
        {"inserted at its end", insertBytes(l.image, l.end, five), false, {l.begin}},
        {"deleted up to its start", deleteBytes(l.image, l.begin - 5, 5), false, {l.begin - 5}},
        {"deleted over its first byte", deleteBytes(l.image, l.begin - 5, 6), true, {}},
        {"deleted from its end on", deleteBytes(l.image, l.end, 3), false, {l.begin}},
        {"deleted inside it", deleteBytes(l.image, l.begin + 200, 1), true, {l.begin}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.damaged.touched[l.record], c.touched) << c.name;
        EXPECT_EQ(c.damaged.offsets.where(l.begin), c.start) << c.name;
    }
}

TEST(DamageKit, AnInPlaceChangeThatLeavesTheBytesTouchesNothing) {
    const LongRecord l = longRecord();
    const size_t last = l.end - 1;  // padding after the record's content
    // The first half of the test writes a zero over this byte, which is no change only if it is
    // zero already.
    ASSERT_EQ(l.image.bytes[last], 0);
    std::vector<uint8_t> bytes = l.image.bytes;
    bytes[last] = 0;
    // Nothing moves when a byte is overwritten in place, so the identity map serves both halves
    // and only the byte comparison can tell them apart.
    OffsetMap same = OffsetMap::identity(bytes.size());
    EXPECT_FALSE(touchedRecords(l.image, bytes, same)[l.record]);
    bytes[last] = 1;
    EXPECT_TRUE(touchedRecords(l.image, bytes, same)[l.record]);
}

TEST(DamageKit, TextModeTransfers) {
    Database db = variedDatabase(Layout::Run, 6, 2);
    db.records[2][1] = item(plain("two\r\nlines"));  // a CR LF pair inside record 2
    const Image original = build(db);

    const DamagedFile toLf = crLfToLf(original);
    size_t pairsBefore = 0;
    for (size_t r = 0; r < original.recordBlocks.size(); ++r) {
        size_t start = startOf(original, r);
        if (r == 3) {
            // Record 3 lies behind the pair put into record 2, so its start moves forward by the
            // number of carriage returns dropped before it, at least one.
            pairsBefore = start - toLf.offsets.where(start).at(0);
            EXPECT_GE(pairsBefore, 1u);
        }
        // Only the record that lost a byte is touched; those behind it have merely moved.
        EXPECT_EQ(toLf.touched[r], r == 2) << "record " << r;
    }

    const DamagedFile toCrLf = lfToCrLf(original);
    EXPECT_EQ(std::count(toCrLf.touched.begin(), toCrLf.touched.end(), true), 0);
    // crLfToLf takes an image, so the original's block tables are borrowed here and only the bytes
    // are replaced.
    Image converted = original;
    converted.bytes = toCrLf.bytes;
    EXPECT_EQ(crLfToLf(converted).bytes, original.bytes);  // undone, byte for byte
    for (size_t at = 0; at < original.bytes.size(); ++at) {
        std::vector<size_t> places = toCrLf.offsets.where(at);
        ASSERT_EQ(places.size(), 1u);
        const uint8_t first = toCrLf.bytes[places[0]];
        // A line feed maps to the carriage return put in front of it, not to the line feed itself,
        // so the place found for it holds 0x0D. Other bytes keep their value.
        EXPECT_EQ(first, original.bytes[at] == 0x0A ? 0x0D : original.bytes[at]) << at;
    }
}

// ---- The judge ----------------------------------------------------------------

// The truth: every record of a database the module takes, those it does
// not deliver read where they start, the same values it delivers once the
// construct that stops it is undone (the header's count, a run's count).
TEST(Truth, HoldsEveryRecordOfADatabaseAsTheModuleReadsIt) {
    for (Layout layout : {Layout::Run, Layout::Linked}) {
        for (uint32_t seed = 1; seed <= 30; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed));
            const Variety v = makeVariety(layout, seed, {.undelivered = seed % 2 == 0});
            const Truth truth = readTruth(module(), v.image);
            ASSERT_TRUE(truth.taken);
            EXPECT_EQ(truth.delivered, v.delivered);
            EXPECT_EQ(std::count(truth.known.begin(), truth.known.end(), false), 0);
            // The order covers the undelivered records as well, so it is measured against the
            // records written and not against truth.delivered.
            ASSERT_EQ(truth.order.size(), v.image.recordBlocks.size());

            Image whole = v.image;
            // Writes the real number of records into the header word at offset 6, so that the
            // count no longer stops the module early.
            if (layout == Layout::Linked)
                setWord(whole, 6, static_cast<uint16_t>(whole.recordBlocks.size()));
            // Writes each record's real block count into the word at offset 2 of its first block:
            // a chain of three starting at block 9 gets 3 at 9 * kBlockSize + 2. Chains of 256
            // blocks or more are left as they are.
            for (const std::vector<int> &chain : whole.recordChains)
                if (layout == Layout::Run && chain.size() < 256)
                    setWord(whole, static_cast<size_t>(chain[0]) * kBlockSize + 2,
                            static_cast<uint16_t>(chain.size()));
            const Truth all = readTruth(module(), whole);
            // Checked first, because the comparison below proves something only if the mended
            // image delivers every record.
            ASSERT_EQ(all.delivered, whole.recordBlocks.size());
            EXPECT_EQ(truth.values, all.values);
            EXPECT_EQ(truth.order, all.order);
        }
    }
}

// A salvage result made by hand: the repaired database built from records
// of the original, each listed at a position of the damaged file.
struct HandMade {
    Database db;
    // Entry k belongs to db.records[k], so a test that inserts, removes or swaps a record does the
    // same here unless it wants the two to disagree.
    std::vector<int64_t> positions;
    // May be shorter than the record list; records beyond its end count as complete.
    std::vector<std::vector<int>> fieldsLost;  // per record; partial when not empty
};

salvage::Result resultOf(const HandMade &made, const Truth &truth) {
    salvage::Result result;
    result.recovered = true;
    result.image = build(made.db).bytes;
    result.report.changed = true;
    // Taken from the truth and not from made.db, so a test that adds a field has to raise the
    // count itself.
    result.report.fieldCount = static_cast<int>(truth.fieldCount);
    // Makes one entry per position, not per record in the database, so lists of unequal length
    // give a report that does not fit its image.
    for (size_t k = 0; k < made.positions.size(); ++k) {
        salvage::RecordReport entry;
        entry.position = made.positions[k];
        if (k < made.fieldsLost.size() && !made.fieldsLost[k].empty()) {
            entry.state = salvage::RecordState::Partial;
            entry.fieldsLost = made.fieldsLost[k];
        }
        result.report.records.push_back(entry);
    }
    return result;
}

// Holds one small database with its image and its truth, made afresh for each test. The usual path
// is asItWas for a perfect result, a change to it, then judged for the counts.
class Judge : public testing::TestWithParam<Layout> {
protected:
    void SetUp() override {
        db = variedDatabase(GetParam(), 6, 5);
        original = build(db);
        truth = readTruth(module(), original);
        ASSERT_TRUE(truth.taken);
        // The tests below compare against literal sixes, so a database that delivers another
        // number must stop here.
        ASSERT_EQ(truth.delivered, 6u);
    }
    // Every record, as it was, at the place it had.
    HandMade asItWas(const DamagedFile &damaged) const {
        HandMade made{db, {}, {}};
        // Takes the first place the map gives for each start. at(0) throws if a start was deleted,
        // so this suits only damage that leaves every start in the file.
        for (int64_t start : truth.starts)
            made.positions.push_back(
                static_cast<int64_t>(damaged.offsets.where(static_cast<size_t>(start)).at(0)));
        return made;
    }
    Outcome judged(const DamagedFile &damaged, const HandMade &made) const {
        return judgeSalvage(module(), truth, damaged, resultOf(made, truth));
    }

    Database db;
    Image original;
    Truth truth;
};

TEST_P(Judge, CountsWhatCameBackRightAndWrong) {
    const DamagedFile none = undamaged(original);
    struct Case {
        const char *name;
        void (*change)(HandMade &made);
        // The first four sort the six untouched records and add up to six in each case; the last
        // three count on top of that.
        size_t exact, missing, partial, altered, duplicated, invented, outOfOrder;
    };
    const Case cases[] = {
        {"as it was", [](HandMade &) {}, 6, 0, 0, 0, 0, 0, 0},
        {"one twice",
         [](HandMade &m) {
             // The copy has the same position as record 2, and that makes it a duplicate: both
             // lead back to one original record.
             m.db.records.insert(m.db.records.begin() + 3, m.db.records[2]);
             m.positions.insert(m.positions.begin() + 3, m.positions[2]);
         },
         6, 0, 0, 0, 1, 0, 0},
        {"one altered", [](HandMade &m) { m.db.records[3][0] = item(plain("Record altered")); }, 5,
         0, 0, 1, 0, 0, 0},
        {"one lost",
         [](HandMade &m) {
             // Both lists lose the same index. Dropping only the record would shift every later
             // one onto its neighbour's position.
             m.db.records.erase(m.db.records.begin() + 4);
             m.positions.erase(m.positions.begin() + 4);
         },
         5, 1, 0, 0, 0, 0, 0},
        {"one partial, its lost field empty",
         [](HandMade &m) {
             // Lost fields are numbered from 1, so the emptied index 0 is field 1. The outer index
             // picks record 1, and its loss is admitted, which makes it partial and not altered.
             m.db.records[1][0] = item({});
             m.fieldsLost = {{}, {1}};
         },
         5, 0, 1, 0, 0, 0, 0},
        {"one partial, a kept field wrong",
         [](HandMade &m) {
             // The same field is wrong, but the report admits only the loss of field 2. Field 1 is
             // thus presented as kept, and a wrong kept value counts as altered.
             m.db.records[1][0] = item(plain("Record wrong"));
             m.fieldsLost = {{}, {2}};
         },
         5, 0, 0, 1, 0, 0, 0},
        {"one invented",
         [](HandMade &m) {
             // The values are those of record 0, yet the position is one where no record began.
             // Position decides, so this is invented and not a duplicate.
             m.db.records.push_back(m.db.records[0]);
             m.positions.push_back(99 * kBlockSize);
         },
         6, 0, 0, 0, 0, 1, 0},
        {"two swapped",
         [](HandMade &m) {
             // Records and positions move together, so each record still matches its origin and
             // all six stay exact. Only the sequence is off, and both of the swapped ones are
             // counted.
             std::swap(m.db.records[1], m.db.records[4]);
             std::swap(m.positions[1], m.positions[4]);
         },
         6, 0, 0, 0, 0, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HandMade made = asItWas(none);
        c.change(made);
        Outcome o = judged(none, made);
        EXPECT_FALSE(o.refused);
        EXPECT_EQ(o.untouched, 6u);
        EXPECT_EQ(o.untouchedBack, c.exact) << o.why;
        EXPECT_EQ(o.untouchedMissing, c.missing);
        EXPECT_EQ(o.untouchedPartial, c.partial);
        EXPECT_EQ(o.untouchedAltered, c.altered);
        // Nothing is touched in this test, so the overall count has to equal the one for untouched
        // records.
        EXPECT_EQ(o.altered, c.altered);
        EXPECT_EQ(o.duplicated, c.duplicated);
        EXPECT_EQ(o.invented, c.invented);
        EXPECT_EQ(o.outOfOrder, c.outOfOrder);
        EXPECT_EQ(o.touchedIntactAltered, 0u);
        EXPECT_FALSE(o.fieldCountLost);
        // The explanation must be empty exactly when there is nothing to explain: all six exact
        // and no extra or misplaced record.
        EXPECT_EQ(o.why.empty(), c.exact == 6 && c.duplicated + c.invented + c.outOfOrder == 0)
            << o.why;
    }
}

TEST_P(Judge, ATouchedRecordAlteredIsCountedApart) {
    DamagedFile damaged = undamaged(original);
    damaged.touched[2] = true;  // as if a flipped bit had changed a value of it
    // No lost fields are given, so the report presents the changed record as complete. That puts
    // it under touchedIntactAltered, while the total still includes it.
    HandMade made = asItWas(damaged);
    made.db.records[2][0] = item(plain("Record flipped"));
    Outcome o = judged(damaged, made);
    EXPECT_EQ(o.untouched, 5u);
    EXPECT_EQ(o.untouchedBack, 5u);
    EXPECT_EQ(o.untouchedAltered, 0u);
    EXPECT_EQ(o.touchedIntactAltered, 1u);
    EXPECT_EQ(o.altered, 1u);
}

TEST_P(Judge, MatchesRecordsThroughTheOffsetMap) {
    // The file twice over: each record found in either copy, once.
    const DamagedFile twice = fileTwice(original);
    HandMade second = asItWas(twice);
    // asItWas picked the first copy's places; adding the file's length moves each position to the
    // same record in the second copy.
    for (int64_t &at : second.positions) at += static_cast<int64_t>(original.bytes.size());
    Outcome o = judged(twice, second);
    EXPECT_EQ(o.untouchedBack, 6u);
    EXPECT_EQ(o.duplicated + o.invented, 0u) << o.why;

    HandMade both = asItWas(twice);
    both.db.records.insert(both.db.records.end(), db.records.begin(), db.records.end());
    both.positions.insert(both.positions.end(), second.positions.begin(), second.positions.end());
    // Twelve entries now lead back to six records, so each record has one entry too many.
    EXPECT_EQ(judged(twice, both).duplicated, 6u);

    // Bytes inserted before record 3: those behind are found moved.
    const DamagedFile moved =
        insertBytes(original, static_cast<size_t>(truth.starts[3]), std::vector<uint8_t>(7, 0));
    EXPECT_EQ(judged(moved, asItWas(moved)).untouchedBack, 6u);
    // These positions ignore the seven inserted bytes. Records 0 to 2 still match, but 3 to 5 are
    // listed where no record starts any more, so they count as invented.
    HandMade unmoved = asItWas(undamaged(original));
    Outcome o2 = judged(moved, unmoved);
    EXPECT_EQ(o2.untouchedBack, 3u);
    EXPECT_EQ(o2.invented, 3u);
}

TEST_P(Judge, FieldCountLostAndReportsThatDoNotFit) {
    const DamagedFile none = undamaged(original);
    salvage::Result result = resultOf(asItWas(none), truth);
    // Only the reported count is off here; the image keeps its fields, which shows that the judge
    // looks at the report's number.
    result.report.fieldCount += 1;
    EXPECT_TRUE(judgeSalvage(module(), truth, none, result).fieldCountLost);

    // A field more in every record, the others as they were: no value is
    // altered, but no record is exact either.
    HandMade wider = asItWas(none);
    for (std::vector<Item> &record : wider.db.records) record.push_back(item(plain("more")));
    result = resultOf(wider, truth);
    result.report.fieldCount += 1;
    Outcome o = judgeSalvage(module(), truth, none, result);
    EXPECT_TRUE(o.fieldCountLost);
    EXPECT_EQ(o.untouchedOtherFields, 6u);
    EXPECT_EQ(o.untouchedBack + o.altered, 0u) << o.why;
    // An extra field must not hide a wrong value: record 1 now counts as altered, not merely as
    // one with other fields.
    wider.db.records[1][0] = item(plain("Record wrong"));
    o = judgeSalvage(module(), truth, none, resultOf(wider, truth));
    EXPECT_EQ(o.untouchedAltered, 1u);

    result = resultOf(asItWas(none), truth);
    // The image still holds six records while the report lists five.
    result.report.records.pop_back();
    o = judgeSalvage(module(), truth, none, result);
    EXPECT_TRUE(o.reportMismatch);
    EXPECT_EQ(o.invented, 1u);  // the record the report does not account for

    // The image is still in the result, but a salvage that reports no recovery gets no credit for
    // it: all six records count as missing.
    result.recovered = false;
    o = judgeSalvage(module(), truth, none, result);
    EXPECT_TRUE(o.refused);
    EXPECT_EQ(o.untouchedMissing, 6u);
}

TEST_P(Judge, ASoundDatabaseMustComeBackAsItIs) {
    const DamagedFile none = undamaged(original);
    salvage::Result same;
    same.recovered = true;
    // The input's own bytes are handed back, and report.changed is left at its default, unlike in
    // resultOf.
    same.image = original.bytes;
    same.report.fieldCount = static_cast<int>(truth.fieldCount);
    for (int64_t start : truth.starts) same.report.records.push_back({start, start, {}, {}});
    Outcome o = judgeSalvage(module(), truth, none, same);
    EXPECT_FALSE(o.changed) << o.why;
    EXPECT_TRUE(o.deliveredFirst);
    EXPECT_TRUE(o.why.empty()) << o.why;

    // Rebuilt with the same records: not the input, though nothing is lost.
    HandMade rebuilt = asItWas(none);
    // Only writer settings differ, not a record, so all six still count as back although the
    // outcome is marked changed.
    rebuilt.db.firstLinkedBlock = 3;
    rebuilt.db.paddingBlocks = 1;
    o = judged(none, rebuilt);
    EXPECT_TRUE(o.changed);
    EXPECT_TRUE(o.deliveredFirst);
    EXPECT_EQ(o.untouchedBack, 6u);
}

TEST_P(Judge, APlainReadIsJudgedTheSameWay) {
    Outcome sound = judgePlain(module(), truth, undamaged(original));
    EXPECT_EQ(sound.untouchedBack, 6u);
    EXPECT_TRUE(sound.why.empty()) << sound.why;
    DamagedFile cut = undamaged(original);
    Image shorter = original;
    cutTail(shorter, 20);
    // Only the bytes are shortened; the offset map is still that of the undamaged file. The
    // touched flags are likewise set by hand, which is why no record counts as untouched below.
    cut.bytes = shorter.bytes;
    cut.touched.assign(6, true);
    Outcome refused = judgePlain(module(), truth, cut);
    EXPECT_TRUE(refused.refused);
    EXPECT_EQ(refused.untouched, 0u);
}

// Runs each Judge test once per layout, with the printed layout as the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Layouts, Judge, testing::Values(Layout::Run, Layout::Linked),
                         testing::PrintToStringParamName());

}  // namespace
}  // namespace fcdtest
