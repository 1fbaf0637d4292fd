// What the library throws inside, and what it tells along the way. A
// failure is an Error that carries its Failure (fcd/fcd.h): the kind, and a
// message fit to show after the name of the file it concerns. The public
// functions hand the Failure back as a value; fcd prints its message.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "fcd/fcd.h"

namespace fcd {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string &message, FailureKind kind = FailureKind::Io)
        : Error(Failure{kind, message, {}, -1, 0}) {}
    explicit Error(Failure failure)
        : std::runtime_error(failure.message), failure_(std::move(failure)) {}

    const Failure &failure() const { return failure_; }

private:
    Failure failure_;
};

// The file could not be read as it was when it was opened: the system
// failed a read, or the file changed meanwhile. What was read of it so far
// is not to be taken as the whole.
class ReadError : public Error {
public:
    using Error::Error;
};

// A request that cannot be carried out as asked (a field that is not there,
// an output that would replace an input), refused before anything is done.
class UsageError : public Error {
public:
    explicit UsageError(const std::string &message) : Error(message, FailureKind::Usage) {}
};

inline void warn(const NoticeSink &sink, const std::string &name, const std::string &message) {
    if (sink) sink({Notice::Kind::Warning, name, message});
}
inline void note(const NoticeSink &sink, const std::string &name, const std::string &message) {
    if (sink) sink({Notice::Kind::Note, name, message});
}

}  // namespace fcd
