// Salvage as a way of reading: the intact records of a damaged database,
// repaired in memory, for the module to read like any other file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "loader/module_loader.h"
#include "salvage.h"

namespace fcd {

// The file's bytes salvaged; throws fcd::Error when it cannot be read or
// nothing can be recovered from it.
salvage::Result salvageFile(const host::ModuleEntries &module, const std::string &path);
salvage::Result salvageBytes(const host::ModuleEntries &module, const std::vector<uint8_t> &bytes);
// Throws the fcd::Error that salvageFile would when the file cannot be read.
void checkSalvageable(const std::string &path);
// One line of what salvage repaired, for a read through --salvage; empty
// when it repaired nothing.
std::string salvageLine(const salvage::Report &report);
// "3 intact, 1 partial, 0 lost": the records salvage gave back.
std::string recordsLine(const salvage::Report &report);
// "1 record", "2 records".
std::string plural(uint64_t n, const char *one, const char *many);
// Whether any record came back partial or was lost.
bool salvageLost(const salvage::Report &report);

}  // namespace fcd
