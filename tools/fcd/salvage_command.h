// Salvage from fcd: `fcd salvage` writes the repaired database, and
// `--salvage` on the other commands repairs in memory and reads the result
// through the module like any other file.
#pragma once

#include <memory>
#include <string>

#include "loader/module_loader.h"
#include "salvage.h"
#include "session.h"

namespace fcd {

// The file's bytes salvaged; throws fcd::Error when it cannot be read or
// nothing can be recovered from it.
salvage::Result salvageFile(const host::Module &module, const std::string &path);
// Throws the fcd::Error that salvageFile would when the file cannot be read.
void checkSalvageable(const std::string &path);
salvage::Result salvageBytes(const host::Module &module, const std::vector<uint8_t> &bytes);
// When salvage repaired something, one line on standard error says what.
void reportSalvage(const std::string &name, const salvage::Report &report);

// What salvage found, for people: several lines, each ending in a newline.
std::string salvageSummary(const std::string &input, const salvage::Report &report);
// The same, per record, as a JSON object.
std::string salvageReportJson(const std::string &input, const salvage::Report &report);
// Whether any record came back partial or was lost.
bool salvageLost(const salvage::Report &report);

struct SalvageOptions {
    std::string input;
    std::string output;      // the repaired database; "-" for standard output
    std::string reportPath;  // empty: no report; "-" for standard output
};
int runSalvage(const host::Module &module, const SalvageOptions &options);

}  // namespace fcd
