// A realistic database of a given size, for benchmarks and size tests:
// an address list of eight fields with mixed plain and attributed text.
#pragma once

#include <cstddef>

#include "db_writer.h"

namespace fcdwriter {

// Records are added until the image would pass `targetBytes` (and the run
// layout's limit of 32768 blocks).
Database largeDatabase(Layout layout, size_t targetBytes);
// The same with notes: four fields of 500 to 900 characters of plain text
// and blanks in each record.
Database longValueDatabase(Layout layout, size_t targetBytes);

}  // namespace fcdwriter
