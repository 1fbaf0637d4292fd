// `fcd salvage`: writes the repaired database, and with --report what was
// recovered of each record.
#pragma once

#include <string>

#include "loader/module_loader.h"

namespace fcd {

struct SalvageOptions {
    std::string input;
    std::string output;      // the repaired database; "-" for standard output
    std::string reportPath;  // empty: no report; "-" for standard output
};
int runSalvage(const host::Module &module, const SalvageOptions &options);

}  // namespace fcd
