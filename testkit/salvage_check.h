// Judges what came back from a damaged database against the database as it
// was. The truth is what the reader module reads of the undamaged database;
// what came back is what it reads of the repaired one (or, for a plain
// read, of the damaged file itself), each record matched to an original one
// by where it was found in the damaged file and the damage's offset map.
// The salvage tests assert on the outcome, and the salvage-quality
// benchmark sums it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "damage.h"
#include "loader/module_loader.h"
#include "salvage.h"

namespace fcdtest {

using Values = std::vector<std::string>;

// What the module reads of an undamaged database.
struct Truth {
    bool taken = false;     // the module takes the database at all
    size_t fieldCount = 0;  // the fields it reads from it
    size_t delivered = 0;   // the records its reading delivers
    // One entry per record of the image (Image::recordChains order):
    std::vector<int64_t> starts;  // the offset of the record's first block
    std::vector<Values> values;   // delivered, or else read at its start alone
    std::vector<bool> known;      // false: the module could not read it at all
    // The records in stored order: those the module delivers, in its order,
    // then the others in block order (run layout) or list order (linked).
    std::vector<size_t> order;
};

Truth readTruth(const host::ModuleEntries &entries, const fcdwriter::Image &original);

// One record of what came back, in the order it came back in.
struct GivenBack {
    int64_t position = 0;  // where it was found in the damaged file
    Values values;
    bool partial = false;
    std::vector<int> fieldsLost;  // 1-based; these values are empty, not wrong
};

struct Outcome {
    size_t records = 0;        // in the original
    size_t untouched = 0;      // original records the damage never reached
    size_t untouchedBack = 0;  // of them, back intact with every value as it was, once or more
    size_t partial = 0;        // records back marked partial
    size_t invented = 0;       // records back at no original record's position
    size_t duplicated = 0;     // records back that came back before
    size_t altered = 0;        // records back with a value the original did not have
    bool refused = false;      // nothing came back: the file was not taken
    std::string why;           // the worst thing found wrong, for test messages

    // What fell short, in detail.
    size_t untouchedMissing = 0;       // untouched records that did not come back
    size_t untouchedPartial = 0;       // ... that came back partial, no value wrong
    size_t untouchedAltered = 0;       // ... with a value the original did not have
    size_t untouchedOtherFields = 0;   // ... with its values, but more or fewer fields
    size_t touchedIntactAltered = 0;   // touched records called intact with a wrong value
    size_t touchedPartialAltered = 0;  // touched records back partial with a wrong value
    size_t outOfOrder = 0;             // untouched records back exactly, but not in stored order
    // The field count came back other than the module reads it from the
    // original: no record can come back exactly.
    bool fieldCountLost = false;
    bool changed = false;            // the repaired image is not the input
    bool deliveredFirst = false;     // the module's own records came back first, exactly, in order
    bool reportMismatch = false;     // the report does not list the repaired image's records
    std::vector<std::string> notes;  // everything found wrong, the worst first
};

// Salvage of the damaged file, matched by the report's positions.
Outcome judgeSalvage(const host::ModuleEntries &entries, const Truth &truth,
                     const DamagedFile &damaged, const salvage::Result &result);
// A plain read of the damaged file, matched by the module's positions.
Outcome judgePlain(const host::ModuleEntries &entries, const Truth &truth,
                   const DamagedFile &damaged);
// The records that came back, however they were got.
Outcome judgeRecords(const Truth &truth, const DamagedFile &damaged,
                     const std::vector<GivenBack> &back);

// The values of every record of a database, as fcd reads them through the
// module; false when the module does not take it whole.
bool readRecords(const host::ModuleEntries &entries, const std::vector<uint8_t> &bytes,
                 std::vector<std::vector<std::string>> *records);

// The same judgements for damage that moved no byte, given as the records
// it touched.
Outcome judgeSalvage(const host::ModuleEntries &entries, const fcdwriter::Image &original,
                     const std::vector<uint8_t> &damaged, const std::vector<bool> &touched,
                     const salvage::Result &result);
Outcome judgePlain(const host::ModuleEntries &entries, const fcdwriter::Image &original,
                   const std::vector<uint8_t> &damaged, const std::vector<bool> &touched);

}  // namespace fcdtest
