// Output files that appear complete or not at all: the data goes to a
// temporary file beside the final name, which is renamed into place only
// when everything has been written. A temporary that is not committed is
// removed, also when the process is ended by SIGINT, SIGTERM or SIGHUP.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace fcd {

// Installs the signal handlers that remove pending temporaries. Call once,
// before any thread starts.
void installCleanupHandlers();

class AtomicFile {
public:
    // Creates the temporary; throws fcd::Error when it cannot. A device or a
    // FIFO is written directly (refused with `regularOnly`), and a symbolic
    // link through to its target.
    explicit AtomicFile(std::string finalPath, bool regularOnly = false);
    ~AtomicFile();  // discards unless committed
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    const std::string &finalPath() const { return finalPath_; }
    const std::string &tempPath() const { return tempPath_; }
    // Written straight to a device or FIFO: no temporary, no rename.
    bool direct() const { return direct_; }

    // The open temporary; null after closeStream().
    FILE *stream() const { return stream_; }
    // Closes the stream so that another writer (SQLite) can open the
    // temporary by name; commit() then syncs it by name.
    void closeStream();

    // Flushes, syncs and renames into place; throws fcd::Error on failure
    // (the temporary is then removed).
    void commit();
    void discard();

private:
    std::string finalPath_;
    std::string renameTo_;  // the final path with its symbolic links followed
    std::string tempPath_;
    bool direct_ = false;
    FILE *stream_ = nullptr;
    std::unique_ptr<char[]> buffer_;  // the stream's buffer, freed after it closes
    int slot_ = -1;
    bool done_ = false;
};

}  // namespace fcd
