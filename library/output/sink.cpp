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
    // A large piece goes to the descriptor itself once the stream holds
    // nothing: through the stream's buffer it would be copied once more.
    const int fd = size >= kDirectWrite ? fileno(out_) : -1;
    if (fd < 0) {
        if (size > 0 && fwrite(data, 1, size, out_) != size) writeFailed();
        return;
    }
    if (fflush(out_) != 0) writeFailed();
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) writeFailed();
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// A stream in error has lost what it held: a later flush that has nothing
// left to write succeeds, so the error flag is looked at too.
void FileSink::flush() {
    if (fflush(out_) != 0 || ferror(out_)) writeFailed();
}

bool FileSink::interactive() const { return isatty(fileno(out_)) != 0; }

}  // namespace fcd
