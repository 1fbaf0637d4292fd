// Standard input as a database: "-" names it, and its bytes are read into
// memory, for it cannot be read twice or at an offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "error.h"
#include "format/file_format.h"

namespace fcd {

inline constexpr const char *kStandardInput = "-";
inline constexpr const char *kStandardInputName = "standard input";

// The most of a file that the format can address.
inline constexpr size_t kLargestDatabase = size_t{kLargestFileSize};

// The bytes of standard input, at most `most`. One byte more is read, to
// tell a longer input, and no more, so that an endless one ends too; a
// warning says that the rest was not read. Throws fcd::Error.
std::vector<uint8_t> readStandardInput(size_t most, const NoticeSink &notices);

}  // namespace fcd
