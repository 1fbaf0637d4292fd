#include "output/atomic_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>

#include "error.h"
#include "format/file_format.h"
#include "reading/header_fields.h"
#include "reading/standard_input.h"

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

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
bool pipeSignalIgnored = false;

mode_t creationMask = 022;

// What a temporary adds to the final name: a leading dot and this.
constexpr const char *kTempSuffix = ".tmp-XXXXXX";
// What SQLite adds to a database's name for its journal, the longest of
// the files it keeps beside one.
constexpr size_t kSqliteSideSuffix = sizeof "-journal" - 1;
constexpr const char *kSqliteSideFiles[] = {"-journal", "-wal"};

// Outputs that may be written to a file with no name, and those that are:
// each holds a descriptor until it is linked into place.
std::atomic<size_t> unnamedAllowed{0};
std::atomic<size_t> unnamedHeld{0};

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

// Removes every registered temporary once no thread is making one; from
// then on no thread makes one, and nothing more is said on standard error
// (the threads still running would only tell of the ending run). Safe in
// a signal handler.
void removePending() {
    dying.store(true);
    while (creating.load() != 0) {
    }
    int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) dup2(quiet, STDERR_FILENO);
    for (auto &slot : pending)
        if (slot.state.load() == kLive) unlink(slot.path);
}

extern "C" void removePendingAndDie(int signo) {
    removePending();
    signal(signo, SIG_DFL);
    raise(signo);
}

// A thread that would write an output while the process is dying waits for
// its end instead.
[[noreturn]] void waitForTheEnd() {
    for (;;) pause();
}

// Makes a file appear (a temporary, an output linked in) with the cleanup
// signals blocked and counted in `creating`; a dying process's thread
// waits for the end instead. Returns the mask for endAppearing().
sigset_t beginAppearing() {
    sigset_t block, previous;
    sigemptyset(&block);
    for (int signo : kCleanupSignals) sigaddset(&block, signo);
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    ++creating;
    if (dying.load()) {
        --creating;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        waitForTheEnd();
    }
    return previous;
}

void endAppearing(const sigset_t &previous) {
    --creating;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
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

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
constexpr bool kSyncsFileSystems = true;
#else
constexpr bool kSyncsFileSystems = false;
#endif

// Starts writing a file's data to disk without waiting for it, where the
// system can: the syncfs of its group then waits for all of a group's data
// at once (a failed write-out is reported there). Elsewhere the file is
// synced now. 0 or an errno.
int startWriteOut(int fd) {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    return 0;
#else
    return fsync(fd) != 0 && errno != EINVAL ? errno : 0;
#endif
}

// Syncs the file system a folder is on (see startWriteOut), or the folder
// itself; 0 or an errno.
enum class SyncScope { FileSystem, Folder };
int syncFolder(const std::string &folder, SyncScope scope) {
    if (scope == SyncScope::FileSystem && !kSyncsFileSystems) return 0;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int rc = 0;
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    if (scope == SyncScope::FileSystem) rc = syncfs(fd) != 0 ? errno : 0;
#endif
    if (scope == SyncScope::Folder) rc = fsync(fd) != 0 && errno != EINVAL ? errno : 0;
    close(fd);
    return rc;
}

std::string folderOf(const std::string &path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameIn(const std::string &path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path a symbolic link leads to, relative ones read from its own
// folder; none when the path is no link.
std::optional<std::string> linkTarget(const std::string &path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
    char target[PATH_MAX];
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) return std::nullopt;
    target[n] = '\0';
    std::string next = target;
    if (next.front() != '/' && path.rfind('/') != std::string::npos)
        next = path.substr(0, path.rfind('/') + 1) + next;
    return next;
}

constexpr int kMostLinks = 40;

// Where a path leads: through symbolic links (the last one's target need
// not exist yet).
std::string throughLinks(std::string path) {
    for (int hops = 0; hops < kMostLinks; ++hops) {
        std::optional<std::string> next = linkTarget(path);
        if (!next) return path;
        path = *next;
    }
    throw Error("too many symbolic links from " + path);
}

// Whether a folder, its links resolved, is this process's descriptor
// folder: /proc/PID/fd or /proc/PID/task/TID/fd.
bool isOwnDescriptorFolder(const std::string &folder) {
    char real[PATH_MAX];
    if (realpath(folder.c_str(), real) == nullptr) return false;
    const std::string own = "/proc/" + std::to_string(getpid()) + "/";
    const std::string path = real;
    if (path.rfind(own, 0) != 0) return false;
    const std::string below = path.substr(own.size());
    if (below == "fd") return true;
    const std::string task = "task/";
    return below.rfind(task, 0) == 0 && below.size() > task.size() + 3 &&
           below.substr(below.size() - 3) == "/fd" &&
           below.find_first_not_of("0123456789", task.size()) == below.size() - 3;
}

// The descriptor of this process that a path names, as /dev/stdout,
// /dev/fd/N and /proc/self/fd/N do, or -1. Such a name is the descriptor
// itself, whatever it leads to: a pipe has no name, and a file opened for
// appending must not be replaced.
int ownDescriptor(std::string path) {
    for (int hops = 0; hops < kMostLinks; ++hops) {
        std::optional<std::string> next = linkTarget(path);
        if (!next) return -1;
        const std::string name = nameIn(path);
        if (!name.empty() && name.size() < 9 &&
            name.find_first_not_of("0123456789") == std::string::npos &&
            isOwnDescriptorFolder(folderOf(path)))
            return std::atoi(name.c_str());
        path = *next;
    }
    return -1;
}

bool isStandardOutputName(const std::string &path) { return path.empty() || path == "-"; }

// What a name stands for, to tell whether two names are one file: the
// file's device and inode when it is there; else those of the nearest
// folder that is there, and the rest of the path below it.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string rest;         // empty: the file itself
    mode_t type = 0;          // S_IFMT of the file, 0 when it is not there yet
    bool descriptor = false;  // named as standard output or another descriptor of fcd's
    // Ordered by tuple <, which every C++ library has (Emscripten's has no
    // tuple <=>).
    bool operator<(const Identity &other) const {
        return std::tie(device, inode, rest) < std::tie(other.device, other.inode, other.rest);
    }
};

Identity identityOf(const struct stat &info) {
    return {info.st_dev, info.st_ino, {}, static_cast<mode_t>(info.st_mode & S_IFMT)};
}

std::optional<Identity> identityOfInput(const std::string &path) {
    struct stat info {};
    const int rc = path == kStandardInput ? fstat(STDIN_FILENO, &info) : stat(path.c_str(), &info);
    if (rc != 0) return std::nullopt;
    return identityOf(info);
}

// Where a folder that may not be there yet stands: its own identity, or
// that of the nearest folder above it that is there and the path below it.
// The outputs of a batch share a few folders, each looked up once.
class FolderIdentities {
public:
    std::optional<Identity> of(const std::filesystem::path &folder) {
        const std::string key = folder.string();
        if (auto known = known_.find(key); known != known_.end()) return known->second;
        return known_.emplace(key, lookUp(folder)).first->second;
    }

private:
    static std::optional<Identity> lookUp(std::filesystem::path folder) {
        namespace fs = std::filesystem;
        fs::path rest;
        struct stat info {};
        for (;;) {
            if (stat(folder.empty() ? "." : folder.c_str(), &info) == 0)
                return Identity{info.st_dev, info.st_ino, rest.string(), 0};
            if (folder.empty() || folder == folder.root_path()) return std::nullopt;
            rest = rest.empty() ? folder.filename() : folder.filename() / rest;
            folder = folder.parent_path();
        }
    }
    std::map<std::string, std::optional<Identity>> known_;
};

std::optional<Identity> identityOfOutput(const std::string &path, FolderIdentities &folders) {
    namespace fs = std::filesystem;
    struct stat info {};
    // Nothing under the name, not even a link, as for the outputs of a new
    // batch: no descriptor or link to follow, and only its folder to find.
    const bool absent =
        !isStandardOutputName(path) && lstat(path.c_str(), &info) != 0 && errno == ENOENT;
    fs::path target;
    if (absent) {
        target = path;
    } else {
        if (int fd = isStandardOutputName(path) ? STDOUT_FILENO : ownDescriptor(path); fd >= 0) {
            if (fstat(fd, &info) != 0) return std::nullopt;
            Identity identity = identityOf(info);
            identity.descriptor = true;
            return identity;
        }
        if (stat(path.c_str(), &info) == 0) return identityOf(info);
        target = throughLinks(path);
    }
    std::optional<Identity> folder = folders.of(target.parent_path());
    if (!folder) return std::nullopt;
    folder->rest = (fs::path(folder->rest) / target.filename()).lexically_normal().string();
    return folder;
}

// Devices can take any number of outputs: /dev/null twice loses nothing.
// Standard output cannot: two outputs there would run into each other.
bool sharable(const Identity &identity) {
    return !identity.descriptor && (identity.type == S_IFCHR || identity.type == S_IFBLK);
}

std::string inputName(const std::string &path) {
    return path == kStandardInput ? "the input on standard input" : "the input " + path;
}

std::string outputName(const std::string &what, const std::string &path) {
    return what + (isStandardOutputName(path) ? " (standard output)" : " " + path);
}

}  // namespace

void installCleanupHandlers() {
    creationMask = umask(0);
    umask(creationMask);
    struct sigaction action {};
    action.sa_handler = removePendingAndDie;
    sigemptyset(&action.sa_mask);
    for (int signo : kCleanupSignals) {
        struct sigaction before {};
        sigaction(signo, nullptr, &before);
        if (before.sa_handler == SIG_IGN) {
            if (signo == SIGPIPE) pipeSignalIgnored = true;
            continue;
        }
        sigaction(signo, &action, nullptr);
    }
}

bool outputGone(const std::string &path) {
    const int fd = isStandardOutputName(path) ? STDOUT_FILENO : ownDescriptor(path);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)))
        return false;
    struct pollfd out {
        fd, 0, 0
    };
    return poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

void endForBrokenPipe() {
    removePending();
    if (!pipeSignalIgnored) {
        signal(SIGPIPE, SIG_DFL);
        raise(SIGPIPE);
    }
    _exit(128 + SIGPIPE);
}

OutputKind outputKind(const std::string &path) {
    if (isStandardOutputName(path)) return OutputKind::StandardOutput;
    if (ownDescriptor(path) >= 0) return OutputKind::Descriptor;
    if (path.back() == '/') return OutputKind::Directory;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return OutputKind::File;
    return S_ISDIR(info.st_mode) ? OutputKind::Directory : OutputKind::Device;
}

bool isDatabaseFile(const std::string &path) {
    // Non-blocking: a FIFO is no database, and opening one must not wait.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    uint8_t bytes[kHeaderFieldsLength] = {};
    bool found = false;
    // An empty file holds no database: nothing to read.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        const ssize_t got = pread(fd, bytes, sizeof bytes, 0);
        found = got > 0 && holdsSignature(bytes, static_cast<size_t>(got));
    }
    close(fd);
    return found;
}

void OutputPlan::addInput(const std::string &path) { inputs_.push_back({path, "the input"}); }

void OutputPlan::addOutput(const std::string &path, const std::string &what) {
    outputs_.push_back({path, what});
}

namespace {

// Runs `lookUp(from, to)` over 0 to count-1 in runs of neighbours (which
// share their folders), on up to `threads` threads, each with enough to
// be worth starting.
template <typename LookUp>
void lookUpInRuns(size_t count, unsigned threads, const LookUp &lookUp) {
    constexpr size_t kLeastPerThread = 128;
    const size_t used = std::clamp<size_t>(count / kLeastPerThread, 1, std::max(threads, 1u));
    const size_t each = (count + used - 1) / used;
    std::vector<std::thread> workers;
    size_t started = 1;  // runs handed out; the first is this thread's
    for (; started < used; ++started) {
        try {
            workers.emplace_back(
                [&, started] { lookUp(started * each, std::min(count, (started + 1) * each)); });
        } catch (const std::system_error &) {
            break;
        }
    }
    lookUp(0, std::min(count, each));
    lookUp(std::min(count, started * each), count);  // what no thread took
    for (std::thread &worker : workers) worker.join();
}

}  // namespace

void OutputPlan::check(unsigned threads) const {
    // Every name is looked up first, on several threads for a large batch;
    // then they are compared in the order given.
    struct Found {
        std::optional<Identity> identity;
        std::exception_ptr failure;
    };
    std::vector<std::optional<Identity>> inputIdentities(inputs_.size());
    std::vector<Found> outputIdentities(outputs_.size());
    lookUpInRuns(inputs_.size() + outputs_.size(), threads, [&](size_t from, size_t to) {
        FolderIdentities folders;
        for (size_t i = from; i < to; ++i) {
            if (i < inputs_.size()) {
                inputIdentities[i] = identityOfInput(inputs_[i].path);
                continue;
            }
            Found &found = outputIdentities[i - inputs_.size()];
            try {
                found.identity = identityOfOutput(outputs_[i - inputs_.size()].path, folders);
            } catch (...) {
                found.failure = std::current_exception();
            }
        }
    });
    std::map<Identity, const Named *> inputs;
    for (size_t i = 0; i < inputs_.size(); ++i)
        if (const auto &identity = inputIdentities[i]; identity && identity->type == S_IFREG)
            inputs.emplace(*identity, &inputs_[i]);
    std::map<Identity, const Named *> outputs;
    for (size_t k = 0; k < outputs_.size(); ++k) {
        const Named &output = outputs_[k];
        if (outputIdentities[k].failure) std::rethrow_exception(outputIdentities[k].failure);
        const std::optional<Identity> &identity = outputIdentities[k].identity;
        if (!identity) continue;
        const std::string name = outputName(output.what, output.path);
        if (auto input = inputs.find(*identity); input != inputs.end())
            throw UsageError(name + " would replace " + inputName(input->second->path) +
                             "; fcd never writes over what it reads");
        // Standard output is looked at through its descriptor: `>>` onto a
        // database would add to it.
        if (identity->type == S_IFREG &&
            isDatabaseFile(isStandardOutputName(output.path) ? "/dev/stdout" : output.path))
            throw UsageError(name +
                             " is a First Choice database, which fcd never writes over; "
                             "name another output");
        if (sharable(*identity)) continue;
        auto [earlier, fresh] = outputs.emplace(*identity, &output);
        if (!fresh)
            throw UsageError(outputName(earlier->second->what, earlier->second->path) + " and " +
                             name +
                             (identity->descriptor ? " would both be written to one descriptor"
                                                   : " are the same file"));
    }
}

namespace {

// The name of the temporary beside `renameTo`, as a pattern for mkostemp:
// cut so that it fits wherever the final name fits, also with what SQLite
// adds to it for its journal.
std::string temporaryPattern(const std::string &finalPath, const std::string &renameTo,
                             bool sqlite) {
    const std::string dir = folderOf(renameTo), base = nameIn(renameTo);
    long nameMax = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0) nameMax = NAME_MAX;
    const std::string prefix = (dir == "/" ? "" : dir) + "/.";
    const size_t added = std::strlen(kTempSuffix) + (sqlite ? kSqliteSideSuffix : 0);
    size_t keep = base.size();
    if (keep + 1 + added > static_cast<size_t>(nameMax))
        keep =
            static_cast<size_t>(nameMax) > 1 + added ? static_cast<size_t>(nameMax) - 1 - added : 0;
    if (prefix.size() + keep + added >= PATH_MAX)
        keep = prefix.size() + added < PATH_MAX ? PATH_MAX - 1 - prefix.size() - added : 0;
    // Not inside a character of several bytes.
    while (keep > 0 && keep < base.size() &&
           (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
        --keep;
    std::string pattern = prefix + base.substr(0, keep) + kTempSuffix;
    if (pattern.size() + (sqlite ? kSqliteSideSuffix : 0) >= PATH_MAX)
        throw Error("cannot create " + finalPath + ": the path is too long");
    return pattern;
}

}  // namespace

AtomicFile::AtomicFile(std::string finalPath, OutputTarget target)
    : finalPath_(std::move(finalPath)), target_(target) {
    const bool sqlite = target == OutputTarget::Sqlite;
    // Nothing under the name yet, as for most outputs of a batch: no
    // descriptor, device or link to follow, found with one lookup instead
    // of three. Where no record of absent names is kept (tmpfs), each such
    // lookup takes the folder's lock, which the workers of a batch share.
    struct stat info {};
    const bool absent = !isStandardOutputName(finalPath_) &&
                        lstat(finalPath_.c_str(), &info) != 0 && errno == ENOENT;
    if (!absent && openedDirectly(sqlite)) return;
    renameTo_ = absent ? finalPath_ : throughLinks(finalPath_);
    // SQLite and the workbook's writer open their file by name; an unnamed
    // file is linked only where no name is to be replaced.
    int fd = absent && target == OutputTarget::Any ? createUnnamed() : -1;
    if (fd < 0) {
        fd = createTemporary(temporaryPattern(finalPath_, renameTo_, sqlite));
        // A journal that lay under this name before would be applied to the
        // new database when SQLite opens it.
        if (sqlite)
            for (const char *side : kSqliteSideFiles) unlink((tempPath_ + side).c_str());
    }
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        const int saved = errno;
        close(fd);
        discard();
        throw Error("cannot write " + shownName() + ": " + std::strerror(saved));
    }
    buffer_ =
        std::unique_ptr<char[]>(new char[kBufferSize]);  // left uninitialised, as it is overwritten
    setvbuf(stream_, buffer_.get(), _IOFBF, kBufferSize);
}

bool AtomicFile::openedDirectly(bool sqlite) {
    // One of fcd's own descriptors by name is that descriptor, written as
    // it is.
    if (int own = isStandardOutputName(finalPath_) ? STDOUT_FILENO : ownDescriptor(finalPath_);
        own >= 0) {
        if (sqlite)
            throw Error("cannot write " + shownName() + ": SQLite writes a file of its own");
        int fd = fcntl(own, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) throw Error("cannot write " + shownName() + ": " + errnoText());
        openDirect(fd);
        return true;
    }
    // A device or a FIFO is written directly, for there is nothing to
    // rename onto it; a symbolic link is written through, to its target.
    struct stat info {};
    if (stat(finalPath_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) throw Error(finalPath_ + " is a directory");
        if (sqlite) throw Error("cannot write " + shownName() + ": not a regular file");
        int fd = open(finalPath_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) throw Error("cannot write " + shownName() + ": " + errnoText());
        openDirect(fd);
        return true;
    }
    return false;
}

int AtomicFile::createTemporary(std::string pattern) {
    slot_ = reserveSlot();
    // The cleanup signals wait while the temporary exists unregistered.
    const sigset_t previous = beginAppearing();
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    const int saved = errno;
    if (fd >= 0) {
        tempPath_ = pattern;
        registerPending(slot_, tempPath_);
    }
    endAppearing(previous);
    if (fd < 0) {
        unregisterPending(slot_);
        slot_ = -1;
        throw Error("cannot create " + finalPath_ + ": " + std::strerror(saved));
    }
    return fd;
}

std::string AtomicFile::shownName() const {
    return isStandardOutputName(finalPath_) ? "the output" : finalPath_;
}

void AtomicFile::allowUnnamed(size_t most) { unnamedAllowed.store(most); }

int AtomicFile::createUnnamed() {
#if defined(__linux__) && defined(O_TMPFILE) && !defined(__EMSCRIPTEN__)
    // Linking it in goes through its name in /proc.
    static const bool linkable = access("/proc/self/fd", X_OK) == 0;
    if (!linkable || unnamedHeld.fetch_add(1) >= unnamedAllowed.load()) {
        if (linkable) unnamedHeld.fetch_sub(1);
        return -1;
    }
    // The mode the umask gives, as a new output has.
    const int fd = open(folderOf(renameTo_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        // A file system without unnamed files takes a named temporary, and
        // a folder that cannot be written is named by its failure.
        unnamedHeld.fetch_sub(1);
        return -1;
    }
    unnamed_ = true;
    return fd;
#else
    return -1;
#endif
}

void AtomicFile::link() {
    try {
        // As a temporary is made: no output appears once the cleanup of
        // a dying process has begun.
        const sigset_t previous = beginAppearing();
        const std::string from = "/proc/self/fd/" + std::to_string(unnamedFd_);
        const int rc =
            linkat(AT_FDCWD, from.c_str(), AT_FDCWD, renameTo_.c_str(), AT_SYMLINK_FOLLOW);
        const int saved = errno;
        endAppearing(previous);
        // A link never replaces: a file that took the name while the
        // output was written, after the outputs were checked, is kept.
        if (rc != 0 && saved == EEXIST)
            throw Error("cannot move the output into place as " + finalPath_ +
                        ": a file of that name appeared while it was written, and is left as it "
                        "is");
        if (rc != 0)
            throw Error("cannot move the output into place as " + finalPath_ + ": " +
                        std::strerror(saved));
    } catch (...) {
        discard();
        throw;
    }
    close(unnamedFd_);
    unnamedFd_ = -1;
    unnamedHeld.fetch_sub(1);
    done_ = true;
}

void AtomicFile::openDirect(int fd) {
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        int saved = errno;
        close(fd);
        throw Error("cannot write " + shownName() + ": " + std::strerror(saved));
    }
    direct_ = true;
    buffer_ =
        std::unique_ptr<char[]>(new char[kBufferSize]);  // left uninitialised, as it is overwritten
    setvbuf(stream_, buffer_.get(), _IOFBF, kBufferSize);
}

AtomicFile::~AtomicFile() {
    if (!done_) discard();
}

void AtomicFile::closeStream() {
    if (stream_ == nullptr) return;
    // A file with no name lives on in a descriptor of its own.
    int keepError = 0;
    if (unnamed_) {
        unnamedFd_ = fcntl(fileno(stream_), F_DUPFD_CLOEXEC, 0);
        if (unnamedFd_ < 0) keepError = errno;
    }
    int rc = fclose(stream_);
    stream_ = nullptr;
    if (keepError != 0)
        throw Error("cannot write " + shownName() + ": " + std::strerror(keepError));
    if (rc != 0) throw Error("cannot write " + shownName() + ": " + errnoText());
}

void AtomicFile::commit() {
    if (direct_) {
        bool failed = fflush(stream_) != 0 || ferror(stream_);
        int saved = errno;
        failed = fclose(stream_) != 0 || failed;
        stream_ = nullptr;
        done_ = true;
        if (failed) throw Error("cannot write " + shownName() + ": " + std::strerror(saved));
        return;
    }
    try {
        if (stream_ != nullptr) {
            if (fflush(stream_) != 0 || ferror(stream_))
                throw Error("cannot write " + shownName() + ": " + errnoText());
            if (fsync(fileno(stream_)) != 0 && errno != EINVAL)
                throw Error("cannot sync " + finalPath_ + ": " + errnoText());
            closeStream();
        } else if (unnamed_) {
            if (fsync(unnamedFd_) != 0 && errno != EINVAL)
                throw Error("cannot sync " + finalPath_ + ": " + errnoText());
        } else {
            syncPath(tempPath_);
        }
    } catch (...) {
        discard();
        throw;
    }
    place();
}

AtomicFile::Staged AtomicFile::stage() {
    Staged staged;
    try {
        int fd = -1;
        if (stream_ != nullptr) {
            if (fflush(stream_) != 0 || ferror(stream_))
                throw Error("cannot write " + shownName() + ": " + errnoText());
            fd = fileno(stream_);
        } else if (unnamed_) {
            fd = unnamedFd_;
        } else {
            fd = open(tempPath_.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) throw Error("cannot reopen " + tempPath_ + ": " + errnoText());
        }
        const int error = startWriteOut(fd);
        struct stat info {};
        const int statError = fstat(fd, &info) == 0 ? 0 : errno;
        if (stream_ != nullptr)
            closeStream();
        else if (!unnamed_)
            close(fd);
        buffer_.reset();  // a batch holds many staged outputs
        if (error != 0) throw Error("cannot sync " + finalPath_ + ": " + std::strerror(error));
        if (statError != 0)
            throw Error("cannot write " + shownName() + ": " + std::strerror(statError));
        staged.device = info.st_dev;
        staged.bytes = static_cast<uint64_t>(info.st_size);
    } catch (...) {
        discard();
        throw;
    }
    return staged;
}

std::string AtomicFile::placeFolder() const { return folderOf(renameTo_); }

void AtomicFile::place() {
    if (unnamed_) return link();
    try {
        // A file replaced keeps its mode, and its owner where that is
        // allowed, as sed -i keeps them; a new one has the umask's mode.
        mode_t mode = 0666 & ~creationMask;
        struct stat replaced {};
        if (stat(renameTo_.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
            mode = replaced.st_mode & 07777;
            if (replaced.st_uid != geteuid() || replaced.st_gid != getegid()) {
                if (chown(tempPath_.c_str(), replaced.st_uid, replaced.st_gid) != 0) {
                    mode &= ~S_ISUID;
                    if (chown(tempPath_.c_str(), static_cast<uid_t>(-1), replaced.st_gid) != 0)
                        mode &= ~S_ISGID;
                }
            }
        }
        if (chmod(tempPath_.c_str(), mode) != 0)
            throw Error("cannot set the mode of " + finalPath_ + ": " + errnoText());
        if (dying.load()) waitForTheEnd();
        // A journal left beside the final name would be applied to the new
        // database by the next program that opens it.
        if (target_ == OutputTarget::Sqlite)
            for (const char *side : kSqliteSideFiles) unlink((renameTo_ + side).c_str());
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
    if (unnamed_) {
        if (unnamedFd_ >= 0) close(unnamedFd_);
        unnamedFd_ = -1;
        unnamedHeld.fetch_sub(1);
    }
    unregisterPending(slot_);
    slot_ = -1;
    done_ = true;
}

DurableBatch::DurableBatch(Limits limits) : limits_(limits) {}

DurableBatch::~DurableBatch() { endCommitting(); }

void DurableBatch::add(std::unique_ptr<AtomicFile> file, Settled settled) {
    std::exception_ptr failure;
    AtomicFile::Staged staged;
    try {
        if (file->direct_)
            file->commit();
        else
            staged = file->stage();
    } catch (...) {
        failure = std::current_exception();
    }
    if (file->direct_ || failure) {
        settled(failure);
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    group_.push_back({std::move(file), std::move(settled), staged.device});
    groupBytes_ += staged.bytes;
    if (group_.size() < limits_.files && groupBytes_ < limits_.bytes) return;
    full_.push_back(std::move(group_));
    group_.clear();
    groupBytes_ = 0;
    // Without a thread of its own the batch commits its full groups in
    // commitRest().
    if (!committer_.joinable()) {
        try {
            committer_ = std::thread([this] { commitInTurn(); });
        } catch (const std::system_error &) {
        }
    }
    wake_.notify_one();
}

void DurableBatch::commitInTurn() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return !full_.empty() || ending_; });
        if (full_.empty()) return;
        // The groups that filled while the last was committed are committed
        // together: one sync puts the data of them all on disk.
        std::deque<std::vector<Member>> groups;
        groups.swap(full_);
        guard.unlock();
        commitGroups(std::move(groups));
        guard.lock();
    }
}

void DurableBatch::endCommitting() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ending_ = true;
    }
    wake_.notify_one();
    if (committer_.joinable()) committer_.join();
    std::lock_guard<std::mutex> guard(lock_);
    ending_ = false;
}

void DurableBatch::commitRest() {
    endCommitting();
    std::deque<std::vector<Member>> groups;
    {
        std::lock_guard<std::mutex> guard(lock_);
        groups.swap(full_);
        if (!group_.empty()) groups.push_back(std::move(group_));
        group_.clear();
        groupBytes_ = 0;
    }
    if (!groups.empty()) commitGroups(std::move(groups));
}

size_t DurableBatch::groupsCommitted() const {
    std::lock_guard<std::mutex> guard(lock_);
    return groupsCommitted_;
}

void DurableBatch::commitGroups(std::deque<std::vector<Member>> groups) {
    // Nothing is renamed before every file system of the groups is synced: a
    // rename that reached the disk before the data would leave an empty or
    // partial file under the final name after a power loss.
    std::map<dev_t, std::string> fileSystems;
    for (const std::vector<Member> &group : groups)
        for (const Member &member : group)
            fileSystems.emplace(member.device, member.file->placeFolder());
    std::string syncFailure;
    for (const auto &[device, folder] : fileSystems) {
        if (const int error = syncFolder(folder, SyncScope::FileSystem); error != 0) {
            syncFailure = "cannot sync the file system of " + folder + ": " + std::strerror(error);
            break;
        }
    }
    // The groups are placed in the order they filled.
    std::map<std::string, std::vector<Member *>> placedIn;
    for (std::vector<Member> &group : groups) {
        std::exception_ptr groupFailure;
        if (!syncFailure.empty())
            groupFailure = std::make_exception_ptr(
                Error(syncFailure + "; none of the " + std::to_string(group.size()) +
                      " outputs of its group was moved into place"));
        for (Member &member : group) {
            if (groupFailure) {
                member.file->discard();
                member.settled(groupFailure);
                continue;
            }
            try {
                member.file->place();
                placedIn[member.file->placeFolder()].push_back(&member);
            } catch (...) {
                member.settled(std::current_exception());
            }
        }
    }
    // The renames themselves reach the disk with their folders.
    for (const auto &[folder, members] : placedIn) {
        std::exception_ptr failure;
        if (const int error = syncFolder(folder, SyncScope::Folder); error != 0)
            failure = std::make_exception_ptr(
                Error("cannot sync the folder " + folder + ": " + std::strerror(error)));
        for (Member *member : members) member->settled(failure);
    }
    std::lock_guard<std::mutex> guard(lock_);
    groupsCommitted_ += groups.size();
}

}  // namespace fcd
