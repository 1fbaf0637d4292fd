// Judges what came back from a damaged database against the database as it
// was: which untouched records returned exactly, and whether any record was
// invented, duplicated or returned with values the original never had. The
// salvage tests assert on it, and the salvage-quality benchmark sums it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "damage.h"
#include "loader/module_loader.h"
#include "salvage.h"

namespace fcdtest {

struct Outcome {
    size_t records = 0;        // in the original
    size_t untouched = 0;      // original records the damage never reached
    size_t untouchedBack = 0;  // of them, back intact with every value as it was
    size_t partial = 0;        // records back marked partial
    size_t invented = 0;       // records back at no original record's position
    size_t duplicated = 0;     // records back that came back before
    size_t altered = 0;        // records back with a value the original did not have
    bool refused = false;      // nothing came back: the file was not taken
    std::string why;           // the first thing found wrong, for test messages
};

// The values of every record of a database, as fcd reads them through the
// module; false when the module does not take it whole.
bool readRecords(const host::ModuleEntries &entries, const std::vector<uint8_t> &bytes,
                 std::vector<std::vector<std::string>> *records);

// Salvage of the damaged bytes, judged by the report's positions.
Outcome judgeSalvage(const host::ModuleEntries &entries, const fcdwriter::Image &original,
                     const std::vector<uint8_t> &damaged, const std::vector<bool> &touched,
                     const salvage::Result &result);
// A plain export of the damaged bytes, records matched by their values.
Outcome judgePlain(const host::ModuleEntries &entries, const fcdwriter::Image &original,
                   const std::vector<uint8_t> &damaged, const std::vector<bool> &touched);

}  // namespace fcdtest
