#include "output/sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "error.h"

namespace fcd {

namespace {

[[noreturn]] void writeFailed() {
    const int error = errno;
    throw Error(Failure{FailureKind::Io,
                        std::string("cannot write the output: ") + std::strerror(error),
                        std::strerror(error), -1, error});
}

}  // namespace

void FileSink::write(const char *data, size_t size) {
    if (size > 0 && fwrite(data, 1, size, out_) != size) writeFailed();
}

// A stream in error has lost what it held: a later flush that has nothing
// left to write succeeds, so the error flag is looked at too.
void FileSink::flush() {
    if (fflush(out_) != 0 || ferror(out_)) writeFailed();
}

bool FileSink::interactive() const { return isatty(fileno(out_)) != 0; }

}  // namespace fcd
