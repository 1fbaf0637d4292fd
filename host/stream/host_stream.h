// Host streams for programs and tests: a HostStream over a file or over
// bytes in memory, with the semantics the module is written against:
// - Seek takes mode 0 only; a negative offset fails and leaves the stream
//   unpositioned, and a Read on an unpositioned stream fails;
// - a Seek to or past the end of the data succeeds, and a Read there
//   succeeds with 0 bytes.
// Tests can also refuse seeks outside the data, fail the Nth Read or Seek,
// fail the Nth read of the system under a file's stream, and log every
// call; a host can watch every Read with its offset.
// A file's stream also keeps the first failure of the system that a Read
// met (an error such as EIO, or the file ending before the size it had at
// the open): the module takes a failed Read as the end of the data and
// reports nothing, so the host asks the stream.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xf_fcd.h"

namespace host {

struct StreamCall {
    enum class Kind { Read, Seek };
    Kind kind;
    int32_t argument;  // Read: bytes asked for; Seek: offset
    int32_t mode;      // Seek only
    int32_t result;
    uint32_t got;  // Read only: bytes delivered
};

// Told of every Read: the offset it read from, the bytes asked for and
// those delivered.
using ReadObserver = void (*)(void *context, int64_t offset, uint32_t asked, uint32_t got);

struct StreamOptions {
    bool refuseSeeksOutsideData = false;  // fail a Seek to any offset >= the size
    uint64_t failReadNumber = 0;          // 1-based number of the Read that fails; 0: none
    uint64_t failSeekNumber = 0;          // likewise for Seek
    bool logCalls = false;
    // A file's stream: the 1-based number of the system's read (pread) that
    // fails with `failSystemReadError`, or, with 0, finds the file ended.
    uint64_t failSystemReadNumber = 0;
    int failSystemReadError = 5;  // EIO
};

// What the system answered when the file's bytes could not be read.
struct ReadFault {
    int64_t offset = 0;  // where the read that failed started
    int error = 0;       // errno; 0: the file ended there, before its size at the open
};

// Bytes that a stream answers in place of the data's own.
struct Patch {
    int64_t offset = 0;
    std::vector<uint8_t> bytes;
};

class Stream {
public:
    // Over a copy of the bytes.
    static std::unique_ptr<Stream> overBytes(std::vector<uint8_t> bytes);
    // Over bytes that the caller keeps alive for the stream's life.
    static std::unique_ptr<Stream> overView(const uint8_t *data, size_t size);
    // Over a file; null with a message when it cannot be opened. The Reads
    // are answered from a window of the file in memory, kWindowSize bytes
    // read at once, so that a Read is not a system call each; a Read the
    // window cannot serve moves it. Where the file has become shorter than
    // it was at the open, a Read is answered by the file as it is.
    static std::unique_ptr<Stream> openFile(const std::string &path, std::string *error);
    static constexpr int64_t kWindowSize = int64_t{1} << 16;

    ~Stream();
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    HostStream handle() { return &record_; }
    // The size that Reads and Seeks answer to: the data's, or the one that
    // setPatches() gave.
    int64_t size() const { return size_; }
    // The size of the bytes or of the file at the open.
    int64_t dataSize() const { return dataSize_; }

    // Answers `patches` in place of the data's bytes there, and Reads up to
    // `size` (zeros past the data's end, nothing past `size`): a changed
    // copy of the data, without the copy.
    void setPatches(std::vector<Patch> patches, int64_t size);

    // The first failure of the system under a Read of a file's bytes.
    const std::optional<ReadFault> &fault() const { return fault_; }
    // A file's size as the system has it now; -1 when it cannot be told or
    // the stream is over bytes in memory.
    int64_t currentSize() const;
    // A file's size or modification time as the system has it now, when they
    // differ from those at the open: a plain sentence; else empty.
    std::string changeSinceOpen() const;
    // Up to `count` bytes from `offset` for the host itself: no Read is
    // counted, watched or failed by the options, and the position stays.
    size_t peek(int64_t offset, uint8_t *into, size_t count);

    void setOptions(const StreamOptions &options) {
        options_ = options;
        updatePlain();
    }
    void setReadObserver(ReadObserver observer, void *context) {
        observer_ = observer;
        observerContext_ = context;
        updatePlain();
    }
    const StreamOptions &options() const { return options_; }
    const std::vector<StreamCall> &log() const { return log_; }
    void clearLog() { log_.clear(); }
    uint64_t readCount() const { return reads_; }
    uint64_t seekCount() const { return seeks_; }
    void resetCounts() { reads_ = seeks_ = 0; }

private:
    Stream() = default;

    struct IoBinding {
        HostIo io;  // first member: the module hands this address back
        Stream *owner;
    };

    static int32_t readEntry(HostIo *io, uint8_t *buffer, uint32_t count, uint32_t *got);
    static int32_t seekEntry(HostIo *io, int32_t mode, int32_t offset);
    static int32_t unusedClose(HostIo *io);
    static int32_t unusedWrite(HostIo *io, const uint8_t *buffer, uint32_t count, uint32_t *put);
    static int32_t unusedTell(HostIo *io, uint32_t *offset);

    int32_t read(uint8_t *buffer, uint32_t count, uint32_t *got);
    int32_t seek(int32_t mode, int32_t offset);
    void bind();
    void updatePlain() {
        plain_ = !options_.refuseSeeksOutsideData && options_.failReadNumber == 0 &&
                 options_.failSeekNumber == 0 && !options_.logCalls && patches_.empty();
    }
    // The data's bytes from `offset` on, at most `count` and none past the
    // data's size; of a file, through its window. Returns the bytes copied,
    // or -1 when the system failed (kept in fault_).
    int64_t fetch(uint8_t *into, int64_t offset, int64_t count);
    // Reads the file from `offset` on: as many of `count` bytes as it has, or
    // -1. A failure, or an end before the size at the open, goes to fault_.
    int64_t readFile(uint8_t *into, int64_t offset, int64_t count);
    ssize_t systemRead(uint8_t *into, size_t count, int64_t offset);
    // Moves a file's window onto the bytes from `offset` on, as many as the
    // file still has; false when the system failed.
    bool moveWindow(int64_t offset);
    // The bytes from `offset` on as Reads answer them: data, zeros past its
    // end, the patches over both; -1 when the system failed.
    int64_t answer(uint8_t *into, int64_t offset, int64_t count);

    IoBinding binding_{};
    HostStreamRecord record_{};
    std::vector<uint8_t> owned_;
    // The bytes in memory: of a file, its window, the bytes from dataStart_
    // to dataEnd_; else all of them.
    const uint8_t *data_ = nullptr;
    int64_t dataStart_ = 0;
    int64_t dataEnd_ = 0;
    int fd_ = -1;
    std::unique_ptr<uint8_t[]> window_;
    int64_t size_ = 0;
    int64_t dataSize_ = 0;
    std::vector<Patch> patches_;
    timespec openModified_{};
    std::optional<ReadFault> fault_;
    uint64_t systemReads_ = 0;
    int64_t position_ = 0;  // -1: unpositioned
    StreamOptions options_;
    bool plain_ = true;  // no option set: the short paths serve every call they can
    ReadObserver observer_ = nullptr;
    void *observerContext_ = nullptr;
    std::vector<StreamCall> log_;
    uint64_t reads_ = 0;
    uint64_t seeks_ = 0;
};

}  // namespace host
