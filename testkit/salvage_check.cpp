/*
 * Scores records read back from a damaged database against what the module reads from the
 * undamaged original. readTruth builds the reference: values, start offsets and reading order.
 * judgeRecords does the comparison for both judges: judgeSalvage hands it the repaired image's
 * records, placed by the salvage report, and judgePlain hands it what the module reads from the
 * damaged file as it stands. Records are matched by the offset of their first block, carried
 * through the damage's offset map, so truth and damage must stem from the same original.
 */
#include "salvage_check.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "reading/session.h"

namespace fcdtest {

namespace {

struct ReadRecord {
    int32_t position = 0;
    Values values;
};

// What the module reads of a database: its field count and its records.
struct Reading {
    // False when no session opened; the empty record list alone would look like a database without
    // records.
    bool taken = false;
    size_t fieldCount = 0;
    std::vector<ReadRecord> records;
};

Values valuesOf(const fcd::RecordView &view) {
    Values values;
    for (size_t f = 0; f < view.count; ++f) values.emplace_back(view.value(f));
    return values;
}

// Where the record that the module reads from `position` on starts. In the
// run layout reading starts where the record before it ended, and the
// module looks for the next record start block from there; in the linked
// layout the position is the record's first block.
int32_t recordStart(const std::vector<uint8_t> &bytes, int32_t position) {
    // The size test must come first, as it guards the index; a file too short for the version byte
    // counts as not run layout.
    const bool runLayout =
        bytes.size() > kHeaderVersion && bytes[kHeaderVersion] == kVersionRunLayout;
    if (!runLayout || position < 0) return position;
    // Rounding down makes the block that holds the position the first one examined: 2 * kBlockSize
    // + 5 begins the search at block 2, then block 3.
    for (size_t at = static_cast<size_t>(position) / kBlockSize * kBlockSize; at < bytes.size();
         at += kBlockSize)
        if (bytes[at] == kBlockRecordStart) return static_cast<int32_t>(at);
    return position;
}

// The records with the offsets of their first blocks.
Reading readAll(const host::ModuleEntries &entries, const std::vector<uint8_t> &bytes) {
    Reading reading;
    fcd::Failure failure;
    auto session = fcd::Session::openBytes(entries, "image", bytes, &failure);
    if (!session) return reading;
    reading.taken = true;
    reading.fieldCount = session->fields().size();
    fcd::RecordView view;
    // The view's raw position is turned into a block start here, so that positions from this
    // reading compare directly with offsets in the same bytes.
    while (session->next(&view))
        reading.records.push_back({recordStart(bytes, view.position), valuesOf(view)});
    return reading;
}

// What went wrong, the worst first: an untouched record lost or altered,
// then one invented or duplicated, then a damaged one altered, then the
// order. A few of each are kept.
class Notes {
public:
    // The order of the enumerators is the order in which into() writes the notes; kSeverities
    // sizes the array and must stay last.
    enum Severity { kUntouched, kInventedOrTwice, kTouched, kOrder, kSeverities };
    void add(Severity severity, std::string what) {
        // The cap holds per severity, so many notes of one sort cannot crowd out another. The
        // counts in the outcome are not capped.
        if (notes_[severity].size() < 4) notes_[severity].push_back(std::move(what));
    }
    void into(Outcome &outcome) const {
        for (const std::vector<std::string> &notes : notes_)
            outcome.notes.insert(outcome.notes.end(), notes.begin(), notes.end());
        if (!outcome.notes.empty()) outcome.why = outcome.notes.front();
    }

private:
    std::array<std::vector<std::string>, kSeverities> notes_;
};

// fieldsLost numbers fields from 1, while the callers' index starts at 0: index 0 is looked up as
// 1.
bool lost(const GivenBack &entry, size_t field) {
    return std::find(entry.fieldsLost.begin(), entry.fieldsLost.end(),
                     static_cast<int>(field + 1)) != entry.fieldsLost.end();
}

// A value the original did not have: a field read other than it was, or a
// field given as lost that holds a value. Fields past the end of either
// record are not compared: a field count other than the original's is an
// outcome of its own.
bool hasWrongValue(const GivenBack &entry, const Values &original) {
    for (size_t f = 0; f < std::min(entry.values.size(), original.size()); ++f) {
        const std::string &value = entry.values[f];
        // For an original "abc", a lost field holding "" is fine, a lost field holding "abc" is
        // wrong although it matches, and "" in a field not given as lost is wrong.
        if (lost(entry, f) ? !value.empty() : value != original[f]) return true;
    }
    return false;
}

bool isExact(const GivenBack &entry, const Values &original) {
    return !entry.partial && entry.fieldsLost.empty() && entry.values == original;
}

// How many of a sequence are out of order: its length less its longest
// increasing run (not necessarily contiguous).
size_t outOfOrder(const std::vector<size_t> &ranks) {
    // tails[n] is the smallest rank that can end an increasing run of n + 1 entries. Ranks 0 3 1 2
    // give tails 0, then 0 3, then 0 1, then 0 1 2, so 4 - 3 = 1 is out of order.
    std::vector<size_t> tails;
    for (size_t r : ranks) {
        auto at = std::lower_bound(tails.begin(), tails.end(), r);
        if (at == tails.end())
            tails.push_back(r);
        else
            *at = r;
    }
    return ranks.size() - tails.size();
}

std::string recordName(const Truth &truth, size_t i) {
    return "record " + std::to_string(i) + " (at " + std::to_string(truth.starts[i]) + ")";
}

Outcome refusedOutcome(const Truth &truth, const DamagedFile &damaged, std::string why) {
    // Judging an empty list fills the counts as well: every known, untouched record is counted as
    // missing.
    Outcome outcome = judgeRecords(truth, damaged, {});
    outcome.refused = true;
    // The reason goes in front of the notes on missing records, and is copied here before the next
    // line moves it away.
    outcome.notes.insert(outcome.notes.begin(), why);
    outcome.why = std::move(why);
    return outcome;
}

}  // namespace

// Reads in two passes: first in the module's own sequence, then directly at the start of each
// record that sequence did not reach. A record neither pass can read stays unknown.
Truth readTruth(const host::ModuleEntries &entries, const fcdwriter::Image &original) {
    Truth truth;
    const size_t count = original.recordBlocks.size();
    truth.values.resize(count);
    truth.known.assign(count, false);
    std::unordered_map<int64_t, size_t> recordAt;
    for (size_t i = 0; i < count; ++i) {
        truth.starts.push_back(static_cast<int64_t>(original.recordBlocks[i]) * kBlockSize);
        recordAt[truth.starts.back()] = i;
    }
    fcd::Failure failure;
    auto session = fcd::Session::openBytes(entries, "original", original.bytes, &failure);
    if (!session) return truth;
    truth.taken = true;
    truth.fieldCount = session->fields().size();
    fcd::RecordView record;
    while (session->next(&record)) {
        auto at = recordAt.find(recordStart(original.bytes, record.position));
        // Readings that match no record start are skipped, and of several that lead to the same
        // start only the first is kept.
        if (at == recordAt.end() || truth.known[at->second]) continue;
        truth.values[at->second] = valuesOf(record);
        truth.known[at->second] = true;
        truth.order.push_back(at->second);
    }
    // Must be taken before the second pass appends to order: it marks how many leading entries
    // came from sequential reading.
    truth.delivered = truth.order.size();
    // The others, read one by one where they start.
    std::vector<size_t> others;
    for (size_t i = 0; i < count; ++i)
        if (!truth.known[i]) others.push_back(i);
    const bool runLayout = original.bytes.size() > kHeaderVersion &&
                           original.bytes[kHeaderVersion] == kVersionRunLayout;
    // In the run layout the remaining records rank by file offset; otherwise they keep the order
    // of recordBlocks.
    if (runLayout)
        std::sort(others.begin(), others.end(),
                  [&](size_t a, size_t b) { return truth.starts[a] < truth.starts[b]; });
    for (size_t i : others) {
        fcd::RecordView view;
        if (!session->readAt(static_cast<int32_t>(truth.starts[i]), &view)) continue;
        truth.values[i] = valuesOf(view);
        truth.known[i] = true;
        truth.order.push_back(i);
    }
    return truth;
}

// The first loop classifies each returned entry and sets flags on its record; the second turns the
// flags into one result per untouched record. Two loops are needed because a record may come back
// more than once.
Outcome judgeRecords(const Truth &truth, const DamagedFile &damaged,
                     const std::vector<GivenBack> &back) {
    Outcome outcome;
    Notes notes;
    const size_t count = truth.starts.size();
    outcome.records = count;
    // The inverse of order: an order of 2 0 1 gives record 2 rank 0, record 0 rank 1 and record 1
    // rank 2. Unknown records keep 0, which is never used.
    std::vector<size_t> rank(count, 0);
    for (size_t r = 0; r < truth.order.size(); ++r) rank[truth.order[r]] = r;
    // Where each original record's first block now lies; twice when the
    // file holds it twice.
    std::unordered_map<int64_t, size_t> recordAt;
    // Keys are offsets in the damaged file. A record whose first byte is gone gets no key, so no
    // entry can match it.
    for (size_t i = 0; i < count; ++i)
        for (size_t at : damaged.offsets.where(static_cast<size_t>(truth.starts[i])))
            recordAt[static_cast<int64_t>(at)] = i;

    std::vector<size_t> times(count, 0);
    std::vector<bool> exact(count, false), wrong(count, false), partial(count, false),
        otherFields(count, false);
    std::vector<size_t> exactRanks;  // of untouched records back exactly, as they came
    // Fewer entries than were delivered already rule this out; the loop below can only clear it.
    outcome.deliveredFirst = back.size() >= truth.delivered;
    for (size_t k = 0; k < back.size(); ++k) {
        const GivenBack &entry = back[k];
        outcome.partial += entry.partial ? 1 : 0;
        auto at = recordAt.find(entry.position);
        if (at == recordAt.end()) {
            ++outcome.invented;
            notes.add(Notes::kInventedOrTwice,
                      "a record at " + std::to_string(entry.position) + " was invented");
            if (k < truth.delivered) outcome.deliveredFirst = false;
            continue;
        }
        const size_t i = at->second;
        // A repeat is counted but still judged, so a later exact copy can make up for an earlier
        // altered one.
        if (times[i]++ > 0) {
            ++outcome.duplicated;
            notes.add(Notes::kInventedOrTwice, recordName(truth, i) + " came back again");
        }
        const bool isTouched = i < damaged.touched.size() && damaged.touched[i];
        const bool exactly = truth.known[i] && isExact(entry, truth.values[i]);
        // Within the delivered part the comparison is slot by slot: entry k must be exactly the
        // record at order[k].
        if (k < truth.delivered && (!exactly || truth.order[k] != i))
            outcome.deliveredFirst = false;
        // Without reference values an entry can count as a duplicate, but not as right or wrong.
        if (!truth.known[i]) continue;
        if (exactly) {
            // One rank per record, taken at its first exact return, so duplicates do not count as
            // disorder.
            if (!isTouched && !exact[i]) exactRanks.push_back(rank[i]);
            exact[i] = true;
        } else if (hasWrongValue(entry, truth.values[i])) {
            wrong[i] = true;
            if (isTouched && !entry.partial) {
                // This and the partial counterpart count entries, whereas altered below counts
                // records.
                ++outcome.touchedIntactAltered;
                notes.add(Notes::kTouched,
                          "touched " + recordName(truth, i) + " came back intact, altered");
            } else if (isTouched) {
                ++outcome.touchedPartialAltered;
                notes.add(Notes::kTouched,
                          "touched " + recordName(truth, i) + " came back partial, altered");
            }
        } else if (entry.values.size() != truth.values[i].size()) {
            // The shared fields agree but the number differs: "a" for an original "a", "b" lands
            // here, while "a", "" with field 2 given as lost is partial.
            otherFields[i] = true;
        } else {
            partial[i] = true;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        if (!truth.known[i]) continue;
        const bool isTouched = i < damaged.touched.size() && damaged.touched[i];
        // Counted before touched records are skipped, so it covers both sorts, even a record that
        // also came back exactly.
        if (wrong[i]) ++outcome.altered;
        if (isTouched) continue;
        ++outcome.untouched;
        // The best return decides: exact outranks wrong values, then other fields, then partial;
        // missing means that none of these was seen.
        if (exact[i]) {
            ++outcome.untouchedBack;
        } else if (wrong[i]) {
            ++outcome.untouchedAltered;
            notes.add(Notes::kUntouched,
                      "untouched " + recordName(truth, i) + " came back with other values");
        } else if (otherFields[i]) {
            ++outcome.untouchedOtherFields;
            notes.add(Notes::kUntouched,
                      "untouched " + recordName(truth, i) + " came back with other fields");
        } else if (partial[i]) {
            ++outcome.untouchedPartial;
            notes.add(Notes::kUntouched,
                      "untouched " + recordName(truth, i) + " came back partial");
        } else {
            ++outcome.untouchedMissing;
            notes.add(Notes::kUntouched, "untouched " + recordName(truth, i) + " is missing");
        }
    }
    outcome.outOfOrder = outOfOrder(exactRanks);
    if (outcome.outOfOrder > 0)
        notes.add(Notes::kOrder,
                  std::to_string(outcome.outOfOrder) + " untouched records out of stored order");
    notes.into(outcome);
    return outcome;
}

Outcome judgeSalvage(const host::ModuleEntries &entries, const Truth &truth,
                     const DamagedFile &damaged, const salvage::Result &result) {
    if (!result.recovered)
        return refusedOutcome(truth, damaged, "nothing recovered: " + result.message);
    // The values judged are those the module reads from the repaired image; the report supplies
    // only positions, partial states and lost fields.
    Reading repaired = readAll(entries, result.image);
    if (!repaired.taken)
        return refusedOutcome(truth, damaged, "the module does not take the repaired image");
    const std::vector<salvage::RecordReport> &report = result.report.records;
    std::vector<GivenBack> back;
    for (size_t k = 0; k < repaired.records.size(); ++k) {
        GivenBack entry;
        entry.values = std::move(repaired.records[k].values);
        // Report and image are paired by index, so entry k of the report must describe the k-th
        // record read. Its position is looked up as an offset in the damaged file.
        if (k < report.size()) {
            entry.position = report[k].position;
            entry.partial = report[k].state == salvage::RecordState::Partial;
            entry.fieldsLost = report[k].fieldsLost;
        } else {
            // No original byte maps to -1, so judgeRecords counts the record as invented.
            entry.position = -1;  // a record the report does not account for
        }
        back.push_back(std::move(entry));
    }
    Outcome outcome = judgeRecords(truth, damaged, back);
    const bool sameImage = result.image == damaged.bytes;
    outcome.changed = result.report.changed || !sameImage;
    // Both the count the report states and the one the module reads must match the original's.
    outcome.fieldCountLost = static_cast<size_t>(result.report.fieldCount) != truth.fieldCount ||
                             repaired.fieldCount != truth.fieldCount;
    std::vector<std::string> first;
    if (report.size() != repaired.records.size()) {
        outcome.reportMismatch = true;
        first.push_back("the report lists " + std::to_string(report.size()) +
                        " records, the repaired image holds " +
                        std::to_string(repaired.records.size()));
    }
    if (!result.report.changed && !sameImage) first.push_back("unchanged, yet not the input");
    if (outcome.fieldCountLost)
        first.push_back("field count " + std::to_string(result.report.fieldCount) + " (read as " +
                        std::to_string(repaired.fieldCount) + "), not " +
                        std::to_string(truth.fieldCount));
    // Findings about the whole image go ahead of those on single records, so why has to be set
    // again from the new front.
    outcome.notes.insert(outcome.notes.begin(), first.begin(), first.end());
    if (!outcome.notes.empty()) outcome.why = outcome.notes.front();
    return outcome;
}

Outcome judgePlain(const host::ModuleEntries &entries, const Truth &truth,
                   const DamagedFile &damaged) {
    Reading plain = readAll(entries, damaged.bytes);
    if (!plain.taken) return refusedOutcome(truth, damaged, "the module does not take the file");
    std::vector<GivenBack> back;
    for (ReadRecord &record : plain.records)
        back.push_back({record.position, std::move(record.values), false, {}});
    Outcome outcome = judgeRecords(truth, damaged, back);
    outcome.fieldCountLost = plain.fieldCount != truth.fieldCount;
    return outcome;
}

bool readRecords(const host::ModuleEntries &entries, const std::vector<uint8_t> &bytes,
                 std::vector<Values> *records) {
    Reading reading = readAll(entries, bytes);
    // Appends to what the caller's vector already holds. False means the bytes did not open, and
    // then nothing is added.
    for (ReadRecord &record : reading.records) records->push_back(std::move(record.values));
    return reading.taken;
}

namespace {

// Suits only damage that moves no bytes, since the identity map looks for each record at its
// original offset.
DamagedFile inPlace(const fcdwriter::Image &original, const std::vector<uint8_t> &damaged,
                    const std::vector<bool> &touched) {
    return {damaged, touched, OffsetMap::identity(original.bytes.size()), {}};
}

}  // namespace

// Reads the truth anew on each call; to judge many damages of one original, call readTruth once
// and use the overload that takes it.
Outcome judgeSalvage(const host::ModuleEntries &entries, const fcdwriter::Image &original,
                     const std::vector<uint8_t> &damaged, const std::vector<bool> &touched,
                     const salvage::Result &result) {
    return judgeSalvage(entries, readTruth(entries, original), inPlace(original, damaged, touched),
                        result);
}

Outcome judgePlain(const host::ModuleEntries &entries, const fcdwriter::Image &original,
                   const std::vector<uint8_t> &damaged, const std::vector<bool> &touched) {
    return judgePlain(entries, readTruth(entries, original), inPlace(original, damaged, touched));
}

}  // namespace fcdtest
