// A double as the shortest text that reads back as the same double, in the
// form std::to_chars gives without a format: fixed notation unless the
// scientific one is shorter. The typed exports write their numbers through
// this in every build, so that a build whose C++ library lacks to_chars for
// double writes the same bytes.
#pragma once

#include <string>

namespace fcd {

std::string shortestRealText(double value);

}  // namespace fcd
