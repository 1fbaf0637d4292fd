/*
 * Compares the records of a repaired or damaged image with those of the original image. Both
 * judges read the original first and count the records the damage left alone, then read the other
 * image through the same session loop. judgeSalvage pairs a returned record with its original by
 * the position in the report, judgePlain by equal values. Both tick originals off in back, so one
 * original is matched at most once. The index of a record must mean the same in before, touched
 * and, for judgeSalvage, recordBlocks, since these are read side by side.
 */
#include "salvage_check.h"

#include <map>

#include "session.h"

namespace fcdtest {

namespace {

using Values = std::vector<std::string>;

// Appends to records without clearing it, so callers start with an empty vector. When the session
// does not open, the result is false and records stays as it was.
bool readAll(const host::ModuleEntries &entries, const std::vector<uint8_t> &bytes,
             std::vector<Values> *records) {
    fcd::OpenResult status;
    auto session = fcd::Session::openBytes(entries, "image", bytes, &status);
    if (!session) return false;
    fcd::Record record;
    while (session->next(&record)) records->push_back(record.values);
    return true;
}

// What went wrong, the worst first: an untouched record lost, then one
// invented or duplicated, then a damaged one altered.
struct Notes {
    // Indexed by severity, with 0 the worst, so add() takes only 0, 1 or 2.
    std::string worst[3];
    void add(int severity, const std::string &what) {
        // The first message of a severity stays; later ones of the same kind are dropped.
        if (worst[severity].empty()) worst[severity] = what;
    }
    std::string first() const {
        for (const std::string &w : worst)
            if (!w.empty()) return w;
        return {};
    }
};

// The first note wins, so the order of the checks in judgeSalvage decides which message a test
// prints.
void note(Outcome &outcome, const std::string &what) {
    if (outcome.why.empty()) outcome.why = what;
}

}  // namespace

bool readRecords(const host::ModuleEntries &entries, const std::vector<uint8_t> &bytes,
                 std::vector<Values> *records) {
    return readAll(entries, bytes, records);
}

Outcome judgeSalvage(const host::ModuleEntries &entries, const fcdwriter::Image &original,
                     const std::vector<uint8_t> &damaged, const std::vector<bool> &touched,
                     const salvage::Result &result) {
    Outcome outcome;
    std::vector<Values> before;
    readAll(entries, original.bytes, &before);
    outcome.records = before.size();
    for (bool t : touched) outcome.untouched += t ? 0 : 1;
    std::vector<Values> after;
    // The image is read only if the salvage recovered one; otherwise the result's own message
    // becomes the reason.
    if (!result.recovered || !readAll(entries, result.image, &after)) {
        outcome.refused = true;
        note(outcome, result.recovered ? "the repaired image is not taken" : result.message);
        return outcome;
    }
    // The loop below uses one index for the report's entries and the image's records, so unequal
    // counts end the judging here.
    if (after.size() != result.report.records.size()) {
        note(outcome, "the report lists " + std::to_string(result.report.records.size()) +
                          " records, the repaired image holds " + std::to_string(after.size()));
        return outcome;
    }
    if (!result.report.changed && result.image != damaged)
        note(outcome, "unchanged, yet not the input");
    std::map<int64_t, size_t> byPosition;
    // Block number times block size gives the byte position that report entries are looked up by.
    // The cast comes first so that the product is computed in 64 bits.
    for (size_t i = 0; i < original.recordBlocks.size(); ++i)
        byPosition[static_cast<int64_t>(original.recordBlocks[i]) * fcdwriter::kBlockSize] = i;
    std::vector<bool> back(before.size(), false);
    Notes notes;
    for (size_t k = 0; k < after.size(); ++k) {
        const salvage::RecordReport &entry = result.report.records[k];
        auto at = byPosition.find(entry.position);
        if (at == byPosition.end()) {
            ++outcome.invented;
            notes.add(1, "a record at " + std::to_string(entry.position) + " was invented");
            continue;
        }
        size_t i = at->second;
        // A second return of the same original is counted here alone; its values are not compared.
        if (back[i]) {
            ++outcome.duplicated;
            notes.add(1, "record " + std::to_string(i) + " came back twice");
            continue;
        }
        back[i] = true;
        const bool partial = entry.state == salvage::RecordState::Partial;
        outcome.partial += partial ? 1 : 0;
        // Every value kept must be the original's; lost ones are empty.
        bool same = after[k].size() == before[i].size();
        for (size_t f = 0; same && f < after[k].size(); ++f) {
            bool lost = false;
            // Lost fields are numbered from 1: an entry of 2 means that after[k][1] must be empty.
            for (int n : entry.fieldsLost) lost = lost || static_cast<size_t>(n) == f + 1;
            same = lost ? after[k][f].empty() : after[k][f] == before[i][f];
        }
        if (!same) {
            ++outcome.altered;
            notes.add(2, "record " + std::to_string(i) + " came back with other values");
        } else if (!touched[i] && !partial) {
            ++outcome.untouchedBack;
        }
        // An untouched record marked partial fails here even when the values it kept are right.
        if (!touched[i] && (partial || !same))
            notes.add(0, "untouched record " + std::to_string(i) + " did not come back whole");
    }
    for (size_t i = 0; i < before.size(); ++i)
        if (!touched[i] && !back[i])
            notes.add(0, "untouched record " + std::to_string(i) + " is missing");
    note(outcome, notes.first());
    return outcome;
}

Outcome judgePlain(const host::ModuleEntries &entries, const fcdwriter::Image &original,
                   const std::vector<uint8_t> &damaged, const std::vector<bool> &touched) {
    Outcome outcome;
    std::vector<Values> before, after;
    readAll(entries, original.bytes, &before);
    outcome.records = before.size();
    for (bool t : touched) outcome.untouched += t ? 0 : 1;
    if (!readAll(entries, damaged, &after)) {
        outcome.refused = true;
        return outcome;
    }
    // Originals may share the same values, so one key can lead to several indices.
    std::multimap<Values, size_t> byValues;
    for (size_t i = 0; i < before.size(); ++i) byValues.emplace(before[i], i);
    std::vector<bool> back(before.size(), false);
    for (const Values &values : after) {
        auto [first, last] = byValues.equal_range(values);
        bool matched = false;
        // Takes the first equal original not yet ticked off. With two equal originals and three
        // such records read, the third finds none left and counts as altered.
        for (auto it = first; it != last && !matched; ++it)
            if (!back[it->second]) back[it->second] = matched = true;
        if (!matched) ++outcome.altered;
    }
    for (size_t i = 0; i < before.size(); ++i)
        if (!touched[i] && back[i]) ++outcome.untouchedBack;
    return outcome;
}

}  // namespace fcdtest
