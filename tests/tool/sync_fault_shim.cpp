// Preloaded into a child fcd by the tests of durable batches: one of the
// process's syncfs calls fails as a failing disk would make it fail, or the
// process is killed there as a power loss would end it.
// FCD_SYNCFS_FAULT=N:fail makes the Nth call fail with EIO;
// FCD_SYNCFS_FAULT=N:kill ends the process with SIGKILL at the Nth call.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<unsigned long> calls{0};
}  // namespace

extern "C" int syncfs(int fd) {
    using Syncfs = int (*)(int);
    static const auto real = reinterpret_cast<Syncfs>(dlsym(RTLD_NEXT, "syncfs"));
    if (const char *spec = std::getenv("FCD_SYNCFS_FAULT"); spec != nullptr) {
        char *end = nullptr;
        const unsigned long number = std::strtoul(spec, &end, 10);
        if (++calls == number) {
            if (std::strcmp(end, ":kill") == 0) raise(SIGKILL);
            errno = EIO;
            return -1;
        }
    }
    return real(fd);
}
