// The one exception type of the tool: a message fit to show after the
// name of the file it concerns.
#pragma once

#include <stdexcept>
#include <string>

namespace fcd {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string &message) : std::runtime_error(message) {}
};

}  // namespace fcd
