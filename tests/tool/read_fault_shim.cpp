// Preloaded into a child fcd by the tests of read failures: one of the
// process's pread calls fails as a failing disk would make it fail.
// FCD_FAIL_PREAD=N makes the Nth call fail with EIO; FCD_FAIL_PREAD=N:E
// with errno E, or, with E 0, find the file ended there.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

std::atomic<unsigned long> calls{0};

// -1: this call goes through; else the errno it fails with (0: an end).
int failureOfThisCall() {
    const char *spec = std::getenv("FCD_FAIL_PREAD");
    if (spec == nullptr) return -1;
    char *end = nullptr;
    const unsigned long number = std::strtoul(spec, &end, 10);
    if (++calls != number) return -1;
    return *end == ':' ? std::atoi(end + 1) : EIO;
}

using Pread = ssize_t (*)(int, void *, size_t, off_t);

ssize_t faulty(const char *name, int fd, void *buffer, size_t count, off_t offset) {
    static Pread real[2] = {};
    const bool wide = name[5] == '6';
    if (real[wide] == nullptr) real[wide] = reinterpret_cast<Pread>(dlsym(RTLD_NEXT, name));
    if (const int error = failureOfThisCall(); error >= 0) {
        if (error == 0) return 0;
        errno = error;
        return -1;
    }
    return real[wide](fd, buffer, count, offset);
}

}  // namespace

extern "C" ssize_t pread(int fd, void *buffer, size_t count, off_t offset) {
    return faulty("pread", fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void *buffer, size_t count, off_t offset) {
    return faulty("pread64", fd, buffer, count, offset);
}
