// Output files that appear complete or not at all: the data goes to a
// temporary file beside the final name, which is renamed into place only
// when everything has been written. A temporary that is not committed is
// removed, also when the process is ended by a signal. Before anything is
// written, the outputs of a run are checked against its inputs and against
// each other by the files they name (OutputPlan).
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fcd {

// Installs the handlers that remove pending temporaries when SIGINT,
// SIGTERM, SIGHUP, SIGPIPE or SIGXFSZ ends the process; a signal that was
// ignored when fcd started (nohup, a background job of a script) stays
// ignored. Call once, before any thread starts.
void installCleanupHandlers();

// Whether the descriptor an output name stands for ("-", /dev/stdout) is a
// pipe or a socket whose reader has gone.
bool outputGone(const std::string &path);
inline bool standardOutputGone() { return outputGone("-"); }
// Ends the run as a closed pipe does: temporaries removed, nothing said,
// killed by SIGPIPE, or exit status 128 + SIGPIPE where it is ignored.
[[noreturn]] void endForBrokenPipe();

// Where an output name leads.
enum class OutputKind {
    StandardOutput,  // "-" or no name
    Descriptor,      // one of fcd's own descriptors by name: /dev/stdout, /dev/fd/N
    Device,          // an existing device, FIFO or socket
    Directory,       // an existing directory, or a name that ends in '/'
    File,            // a regular file, or a name where nothing is yet
};
OutputKind outputKind(const std::string &path);

// Whether the file at the path (through links) is a First Choice database.
bool isDatabaseFile(const std::string &path);

// The outputs of one run and its inputs. check() refuses, with a usage
// error (exit status 2), an output that is an input or another output
// (by device and inode, through links and `.`/`..`; standard input and
// output by what they are), and an output that would replace a First
// Choice database.
class OutputPlan {
public:
    // "-" is standard input.
    void addInput(const std::string &path);
    // "-" is standard output; `what` names it in messages ("the output").
    void addOutput(const std::string &path, const std::string &what);
    // `threads`: how many may look the names up at once.
    void check(unsigned threads = 1) const;

private:
    struct Named {
        std::string path, what;
    };
    std::vector<Named> inputs_, outputs_;
};

enum class OutputTarget {
    Any,     // a regular file, or a device, a FIFO or a descriptor written directly
    Sqlite,  // a regular file that SQLite writes by name
    ByName,  // another writer (a workbook's) opens the temporary by name
};

class AtomicFile {
public:
    // Creates the temporary; throws fcd::Error when it cannot. A device, a
    // FIFO or one of fcd's own descriptors by name is written directly
    // (refused for SQLite), and a symbolic link through to its target.
    explicit AtomicFile(std::string finalPath, OutputTarget target = OutputTarget::Any);
    // Lets up to `most` outputs at a time be written to a file with no name
    // (O_TMPFILE) where nothing is under the final name yet, then linked
    // into place: no temporary to create or rename in the output's folder,
    // none left behind by a crash. Each holds a descriptor until it is in
    // place, so the batch that allows it bounds them by the open-file
    // limit. 0 (the default) gives every output a named temporary.
    static void allowUnnamed(size_t most);
    ~AtomicFile();  // discards unless committed
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    const std::string &finalPath() const { return finalPath_; }
    // The final path, or "the output" for standard output, for messages.
    std::string shownName() const;
    const std::string &tempPath() const { return tempPath_; }
    // The open temporary; null after closeStream().
    FILE *stream() const { return stream_; }
    // Closes the stream so that another writer (SQLite) can open the
    // temporary by name; commit() then syncs it by name.
    void closeStream();

    // Flushes, syncs and renames into place, with the mode (and owner,
    // where allowed) of the file it replaces; throws fcd::Error on failure
    // (the temporary is then removed).
    void commit();
    void discard();

private:
    friend class DurableBatch;
    struct Staged {
        dev_t device = 0;    // the file system the temporary is on
        uint64_t bytes = 0;  // its size
    };
    // Flushes and closes the temporary and starts its write-out without
    // waiting for it; the caller syncs its file system before place().
    Staged stage();
    // Renames a temporary whose data is on disk into place.
    void place();
    // The folder the output is renamed into.
    std::string placeFolder() const;

    // A device, a FIFO or a descriptor of fcd's, opened to be written
    // straight: no temporary, no rename. False for a file.
    bool openedDirectly(bool sqlite);
    void openDirect(int fd);
    // The temporary made from the mkostemp pattern and registered for
    // cleanup; its descriptor.
    int createTemporary(std::string pattern);
    // The temporary as a file with no name in the final name's folder, or
    // -1 where the system or the budget does not allow one.
    int createUnnamed();
    // Keeps the unnamed temporary's descriptor and closes its stream.
    void keepDescriptor();
    // Links the unnamed temporary in under its final name.
    void link();

    std::string finalPath_;
    std::string renameTo_;  // the final path with its symbolic links followed
    std::string tempPath_;
    OutputTarget target_;
    bool direct_ = false;  // written straight to a device, FIFO or descriptor
    FILE *stream_ = nullptr;
    std::unique_ptr<char[]> buffer_;  // the stream's buffer, freed after it closes
    int slot_ = -1;
    bool done_ = false;
    bool unnamed_ = false;  // the temporary has no name: linked into place
    int unnamedFd_ = -1;    // its descriptor once the stream is closed
};

// The outputs of a batch made durable together instead of with one fsync
// each: each output's write-out is started when it is complete, and once a
// group is full one syncfs per file system puts its data on disk before any
// of it is renamed into place; each folder renamed into is then synced once.
// A group is committed every `files` outputs or `bytes` bytes, whichever
// comes first, so that a run ended early keeps what earlier groups made
// durable; groups that fill while another is being committed are committed
// together after it, with one sync.
class DurableBatch {
public:
    struct Limits {
        size_t files = 64;
        uint64_t bytes = uint64_t{256} << 20;
    };
    // How an output of the batch ended: null when it is in place, else why
    // it is not (its temporary then removed).
    using Settled = std::function<void(std::exception_ptr failure)>;

    explicit DurableBatch(Limits limits);
    DurableBatch() : DurableBatch(Limits{}) {}
    ~DurableBatch();  // discards the outputs that were not committed
    DurableBatch(const DurableBatch &) = delete;
    DurableBatch &operator=(const DurableBatch &) = delete;

    // Takes a complete output; `settled` is called once for it, on the
    // thread that commits its group. A full group is committed on a thread
    // of the batch's own, the groups in turn, while outputs go on being
    // added. A device, a FIFO or a descriptor written directly has nothing
    // to rename and is settled at once. Thread-safe.
    void add(std::unique_ptr<AtomicFile> file, Settled settled);
    // Waits for the full groups to be committed, then commits the outputs
    // added since the last one.
    void commitRest();
    // The groups committed so far, whether they succeeded or not.
    size_t groupsCommitted() const;

private:
    struct Member {
        std::unique_ptr<AtomicFile> file;
        Settled settled;
        dev_t device = 0;
    };
    // Commits groups in the order they filled, with one sync of each file
    // system for them all.
    void commitGroups(std::deque<std::vector<Member>> groups);
    // The committing thread: the full groups, in the order they filled.
    void commitInTurn();
    // Ends the committing thread once it has committed the full groups.
    void endCommitting();

    Limits limits_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::vector<Member> group_;
    uint64_t groupBytes_ = 0;
    std::deque<std::vector<Member>> full_;
    bool ending_ = false;
    size_t groupsCommitted_ = 0;
    std::thread committer_;
};

}  // namespace fcd
