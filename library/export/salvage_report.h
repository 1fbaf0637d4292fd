// What salvage found, in the words and the JSON that fcd writes of it.
#pragma once

#include <string>

#include "salvage.h"

namespace fcd {

// What salvage found, for people: several lines, each ending in a newline.
std::string salvageSummary(const std::string &input, const salvage::Report &report);
// The same, per record, as a JSON object.
std::string salvageReportJson(const std::string &input, const salvage::Report &report);

}  // namespace fcd
