#include "atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include "error.h"

namespace fcd {

namespace {

// Temporaries that a signal handler must remove. A slot's path is written
// before it is marked live and is not touched again until it is free, so
// the handler only ever reads complete paths.
constexpr int kSlots = 1024;
constexpr size_t kBufferSize = 1 << 16;
enum SlotState : int { kFree, kFilling, kLive };
struct PendingSlot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
PendingSlot pending[kSlots];
// Threads between creating a temporary and registering it. The handler
// announces that the process is dying, waits until no creation is under way
// (each runs with the signals blocked on its own thread, so the handler
// always runs elsewhere), and only then removes what is registered.
std::atomic<int> creating{0};
std::atomic<bool> dying{false};

mode_t creationMask = 022;

int registerPending(const std::string &path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!pending[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(pending[i].path, path.c_str(), path.size() + 1);
        pending[i].state.store(kLive);
        return i;
    }
    return -1;
}

void unregisterPending(int slot) {
    if (slot >= 0) pending[slot].state.store(kFree);
}

extern "C" void removePendingAndDie(int signo) {
    dying.store(true);
    while (creating.load() != 0) {
    }
    for (auto &slot : pending)
        if (slot.state.load() == kLive) unlink(slot.path);
    signal(signo, SIG_DFL);
    raise(signo);
}

std::string errnoText() { return std::strerror(errno); }

void syncPath(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Error("cannot reopen " + path + ": " + errnoText());
    int rc = fsync(fd);
    int saved = errno;
    close(fd);
    if (rc != 0 && saved != EINVAL)
        throw Error("cannot sync " + path + ": " + std::strerror(saved));
}

}  // namespace

void installCleanupHandlers() {
    creationMask = umask(0);
    umask(creationMask);
    struct sigaction action {};
    action.sa_handler = removePendingAndDie;
    sigemptyset(&action.sa_mask);
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaction(signo, &action, nullptr);
}

AtomicFile::AtomicFile(std::string finalPath) : finalPath_(std::move(finalPath)) {
    std::string dir = ".", base = finalPath_;
    if (auto slash = finalPath_.rfind('/'); slash != std::string::npos) {
        dir = slash == 0 ? "/" : finalPath_.substr(0, slash);
        base = finalPath_.substr(slash + 1);
    }
    std::string pattern = (dir == "/" ? "" : dir) + "/." + base + ".tmp-XXXXXX";
    // Block the cleanup signals while the temporary exists unregistered.
    sigset_t block, previous;
    sigemptyset(&block);
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, signo);
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    ++creating;
    int fd = -1;
    int saved = EINTR;
    if (!dying.load()) {
        fd = mkostemp(pattern.data(), O_CLOEXEC);
        saved = errno;
        if (fd >= 0) {
            tempPath_ = pattern;
            slot_ = registerPending(tempPath_);
        }
    }
    --creating;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) throw Error("cannot create " + finalPath_ + ": " + std::strerror(saved));
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        saved = errno;
        close(fd);
        discard();
        throw Error("cannot write " + finalPath_ + ": " + std::strerror(saved));
    }
    buffer_ = std::make_unique<char[]>(kBufferSize);
    setvbuf(stream_, buffer_.get(), _IOFBF, kBufferSize);
}

AtomicFile::~AtomicFile() {
    if (!done_) discard();
}

void AtomicFile::closeStream() {
    if (stream_ == nullptr) return;
    int rc = fclose(stream_);
    stream_ = nullptr;
    if (rc != 0) throw Error("cannot write " + finalPath_ + ": " + errnoText());
}

void AtomicFile::commit() {
    try {
        if (stream_ != nullptr) {
            if (fflush(stream_) != 0 || ferror(stream_))
                throw Error("cannot write " + finalPath_ + ": " + errnoText());
            if (fsync(fileno(stream_)) != 0 && errno != EINVAL)
                throw Error("cannot sync " + finalPath_ + ": " + errnoText());
            closeStream();
        } else {
            syncPath(tempPath_);
        }
        chmod(tempPath_.c_str(), 0666 & ~creationMask);
        if (rename(tempPath_.c_str(), finalPath_.c_str()) != 0)
            throw Error("cannot move the output into place as " + finalPath_ + ": " + errnoText());
    } catch (...) {
        discard();
        throw;
    }
    unregisterPending(slot_);
    slot_ = -1;
    done_ = true;
}

void AtomicFile::discard() {
    if (done_) return;
    if (stream_ != nullptr) {
        fclose(stream_);
        stream_ = nullptr;
    }
    if (!tempPath_.empty()) unlink(tempPath_.c_str());
    unregisterPending(slot_);
    slot_ = -1;
    done_ = true;
}

}  // namespace fcd
