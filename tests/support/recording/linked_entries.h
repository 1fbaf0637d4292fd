// The entry table of the module linked into the test program itself, filled
// by its VwGetRtns as a host fills it after loading the library. Only
// programs that link xf_fcd_static may use it.
#pragma once

#include "loader/module_loader.h"

namespace fcdtest {

const host::ModuleEntries &linkedEntries();

}  // namespace fcdtest
