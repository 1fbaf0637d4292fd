// Databases of many shapes for salvage: either layout, 3 to 8 fields, a
// spec run or not, values short and long (some running over several
// blocks), empty ones, line ends and accented characters, made from a seed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db_writer.h"

namespace fcdtest {

fcdwriter::Database variedDatabase(fcdwriter::Layout layout, size_t records, uint32_t seed);

}  // namespace fcdtest
