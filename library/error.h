// What the library throws and what it tells along the way. Its functions
// never print: a failure is an Error whose message is fit to show after
// the name of the file it concerns, and what is worth saying without
// failing goes to the caller's NoticeSink.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace fcd {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string &message) : std::runtime_error(message) {}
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
    using Error::Error;
};

// Something the caller may want to tell its user: a warning (a record left
// out, standard input cut off) or a note (what salvage repaired).
struct Notice {
    enum class Kind { Warning, Note };
    Kind kind = Kind::Warning;
    std::string name;  // the input it concerns
    std::string message;
};
using NoticeSink = std::function<void(const Notice &)>;

inline void warn(const NoticeSink &sink, const std::string &name, const std::string &message) {
    if (sink) sink({Notice::Kind::Warning, name, message});
}
inline void note(const NoticeSink &sink, const std::string &name, const std::string &message) {
    if (sink) sink({Notice::Kind::Note, name, message});
}

}  // namespace fcd
