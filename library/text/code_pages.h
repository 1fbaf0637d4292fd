// Built-in tables of the code pages cp437, cp850, cp1252 and latin1, for
// builds whose C library has no iconv that knows them.
#pragma once

#include <string_view>

namespace fcd {

// The UTF-8 of bytes 0x80 to 0xFF in `codePage` (one of the four names),
// nullptr for a byte it leaves undefined; nullptr for any other name.
const char *const *upperHalfOf(std::string_view codePage);

}  // namespace fcd
