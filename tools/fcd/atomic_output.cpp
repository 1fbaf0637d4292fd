#include "atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <thread>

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
    char path[PATH_MAX] = {};
};
// Initialized at compile time: filled in at start-up, its 4 MB would be
// written page by page before anything else runs.
constinit PendingSlot pending[kSlots];
// Threads between creating a temporary and registering it. The handler
// announces that the process is dying, waits until no creation is under way
// (each runs with the signals blocked on its own thread, so the handler
// always runs elsewhere), and only then removes what is registered.
std::atomic<int> creating{0};
std::atomic<bool> dying{false};

mode_t creationMask = 022;

// A free slot, waited for when every one is taken: a temporary is only ever
// made with a slot to register it in, however many files are written at once.
int reserveSlot() {
    for (;;) {
        for (int i = 0; i < kSlots; ++i) {
            int expected = kFree;
            if (pending[i].state.compare_exchange_strong(expected, kFilling)) return i;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void registerPending(int slot, const std::string &path) {
    std::memcpy(pending[slot].path, path.c_str(), path.size() + 1);
    pending[slot].state.store(kLive);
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

// Where a path leads: through symbolic links (the last one's target need not
// exist yet), relative ones read from their own folder.
std::string throughLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        char target[PATH_MAX];
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n < 0) return path;
        target[n] = '\0';
        std::string next = target;
        if (next.front() != '/' && path.rfind('/') != std::string::npos)
            next = path.substr(0, path.rfind('/') + 1) + next;
        path = next;
    }
    throw Error("too many symbolic links from " + path);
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

AtomicFile::AtomicFile(std::string finalPath, bool regularOnly) : finalPath_(std::move(finalPath)) {
    // A symbolic link is written through, to its target; a device or a FIFO
    // is written directly, for there is nothing to rename onto it.
    const std::string target = throughLinks(finalPath_);
    struct stat info {};
    if (stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) throw Error(finalPath_ + " is a directory");
        if (regularOnly) throw Error("cannot write " + finalPath_ + ": not a regular file");
        int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || (stream_ = fdopen(fd, "wb")) == nullptr) {
            int saved = errno;
            if (fd >= 0) close(fd);
            throw Error("cannot write " + finalPath_ + ": " + std::strerror(saved));
        }
        direct_ = true;
        buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
        setvbuf(stream_, buffer_.get(), _IOFBF, kBufferSize);
        return;
    }
    renameTo_ = target;
    std::string dir = ".", base = target;
    if (auto slash = target.rfind('/'); slash != std::string::npos) {
        dir = slash == 0 ? "/" : target.substr(0, slash);
        base = target.substr(slash + 1);
    }
    std::string pattern = (dir == "/" ? "" : dir) + "/." + base + ".tmp-XXXXXX";
    if (pattern.size() >= PATH_MAX)
        throw Error("cannot create " + finalPath_ + ": the path is too long");
    slot_ = reserveSlot();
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
            registerPending(slot_, tempPath_);
        }
    }
    --creating;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) {
        unregisterPending(slot_);
        slot_ = -1;
        throw Error("cannot create " + finalPath_ + ": " + std::strerror(saved));
    }
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        saved = errno;
        close(fd);
        discard();
        throw Error("cannot write " + finalPath_ + ": " + std::strerror(saved));
    }
    buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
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
    if (direct_) {
        bool failed = fflush(stream_) != 0 || ferror(stream_);
        int saved = errno;
        failed = fclose(stream_) != 0 || failed;
        stream_ = nullptr;
        done_ = true;
        if (failed) throw Error("cannot write " + finalPath_ + ": " + std::strerror(saved));
        return;
    }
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
        if (rename(tempPath_.c_str(), renameTo_.c_str()) != 0)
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
