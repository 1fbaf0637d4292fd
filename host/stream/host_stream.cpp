/*
 * Answers a module's Read and Seek calls from bytes in memory or from a regular file. The
 * callbacks in the bound record find their Stream and either copy directly from data_ or go
 * through read, answer and fetch, which bring in forced failures, patches and the file window.
 * data_ holds the bytes from dataStart_ to dataEnd_: the whole input in memory, or one movable
 * window of a file. size_ is the length the module sees, and dataSize_ is the length of the data
 * behind it; setPatches can make the two differ.
 */
#include "host_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host {

std::unique_ptr<Stream> Stream::overBytes(std::vector<uint8_t> bytes) {
    std::unique_ptr<Stream> stream(new Stream);
    stream->owned_ = std::move(bytes);
    // Taken after the move, so that it points into the vector the stream now owns.
    stream->data_ = stream->owned_.data();
    stream->size_ = stream->dataSize_ = static_cast<int64_t>(stream->owned_.size());
    stream->dataEnd_ = stream->size_;
    stream->bind();
    return stream;
}

// Borrows the bytes without copying them, so they must outlive the stream.
std::unique_ptr<Stream> Stream::overView(const uint8_t *data, size_t size) {
    std::unique_ptr<Stream> stream(new Stream);
    stream->data_ = data;
    stream->size_ = stream->dataSize_ = static_cast<int64_t>(size);
    stream->dataEnd_ = stream->size_;
    stream->bind();
    return stream;
}

std::unique_ptr<Stream> Stream::openFile(const std::string &path, std::string *error) {
    // Non-blocking, so that opening a FIFO with no writer cannot hang; it is
    // refused below as not a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        if (error) *error = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        if (error) *error = S_ISDIR(info.st_mode) ? "is a directory" : "not a regular file";
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<Stream> stream(new Stream);
    // From here the destructor closes the descriptor; the returns above had to do it themselves.
    stream->fd_ = fd;
    stream->size_ = stream->dataSize_ = info.st_size;
    stream->openModified_ = info.st_mtim;
    stream->window_.reset(new uint8_t[kWindowSize]);
    stream->data_ = stream->window_.get();
    stream->bind();
    return stream;
}

Stream::~Stream() {
    if (fd_ >= 0) ::close(fd_);
}

// The callbacks cast the HostIo pointer back to IoBinding, so io must stay at the start of that
// struct. The binding also stores this object's address, which must therefore not change.
void Stream::bind() {
    binding_.io = HostIo{unusedClose, readEntry, unusedWrite, seekEntry, unusedTell};
    binding_.owner = this;
    record_.io = &binding_.io;
}

// Without options, a Read of bytes in memory takes the short path; the
// rest goes through read() and seek().
int32_t Stream::readEntry(HostIo *io, uint8_t *buffer, uint32_t count, uint32_t *got) {
    Stream *self = reinterpret_cast<IoBinding *>(io)->owner;
    const int64_t offset = self->position_;
    if (!self->plain_ || offset < 0 || got == nullptr) return self->read(buffer, count, got);
    // With size_ 100, a read of 20 at offset 90 delivers 10, and one at or past 100 delivers 0;
    // both succeed.
    const int64_t left = offset < self->size_ ? self->size_ - offset : 0;
    const uint32_t delivered = static_cast<uint32_t>(left < count ? left : count);
    // A range outside the window needs read(), which can move it. Nothing has been counted yet, so
    // the call is still counted once.
    if (offset < self->dataStart_ || offset + delivered > self->dataEnd_)
        return self->read(buffer, count, got);
    ++self->reads_;
    if (delivered > 0) std::memcpy(buffer, self->data_ + (offset - self->dataStart_), delivered);
    self->position_ += delivered;
    *got = delivered;
    if (self->observer_ != nullptr)
        self->observer_(self->observerContext_, offset, count, delivered);
    return 0;
}

int32_t Stream::seekEntry(HostIo *io, int32_t mode, int32_t offset) {
    Stream *self = reinterpret_cast<IoBinding *>(io)->owner;
    // Other modes and negative offsets are left to seek(), which refuses them.
    if (!self->plain_ || mode != 0 || offset < 0) return self->seek(mode, offset);
    ++self->seeks_;
    // A position past the end is accepted; the next read there delivers nothing.
    self->position_ = offset;
    return 0;
}

// Loads the window from the page that holds offset, so 10000 starts it at 8192. True means that no
// read failed, not that the wanted range is covered.
bool Stream::moveWindow(int64_t offset) {
    // From a page boundary: the module often reads a little behind where it
    // read before.
    dataStart_ = offset & ~int64_t{4095};
    // Marks the window empty before its bytes are overwritten, so a failed read leaves no stale
    // range that looks valid.
    dataEnd_ = dataStart_;
    const int64_t got =
        readFile(window_.get(), dataStart_, std::min(kWindowSize, dataSize_ - dataStart_));
    if (got < 0) return false;
    dataEnd_ = dataStart_ + got;  // short where the file ends early
    return true;
}

ssize_t Stream::systemRead(uint8_t *into, size_t count, int64_t offset) {
    if (++systemReads_ == options_.failSystemReadNumber) {
        // A configured error of 0 imitates an end of file instead of a failed call.
        if (options_.failSystemReadError == 0) return 0;
        errno = options_.failSystemReadError;
        return -1;
    }
    return ::pread(fd_, into, count, static_cast<off_t>(offset));
}

// pread may deliver less than asked, hence the loop. The result is below count where the file ends
// early, and -1 on an error, even if some bytes had arrived.
int64_t Stream::readFile(uint8_t *into, int64_t offset, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = systemRead(into + done, static_cast<size_t>(count - done), offset + done);
        // The retry goes through systemRead again and so takes a new number there.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Within the size the file had at the open, an end is a failure too.
            if (!fault_) fault_ = ReadFault{offset + done, n < 0 ? errno : 0};
            if (n < 0) return -1;
            break;
        }
        done += n;
    }
    return done;
}

int64_t Stream::fetch(uint8_t *into, int64_t offset, int64_t count) {
    const auto inData = [&] { return offset >= dataStart_ && offset + count <= dataEnd_; };
    if (fd_ >= 0 && !inData()) {
        // A request larger than a window goes straight to the file.
        if (count > kWindowSize - (offset & 4095)) return readFile(into, offset, count);
        if (!moveWindow(offset)) return -1;
        // The request was small enough for the window, so a gap here means that the file ended
        // early. The bytes before that end are still delivered.
        if (!inData()) {
            const int64_t have = std::max<int64_t>(0, dataEnd_ - offset);
            if (have > 0)
                std::memcpy(into, data_ + (offset - dataStart_), static_cast<size_t>(have));
            return have;
        }
    }
    if (count > 0) std::memcpy(into, data_ + (offset - dataStart_), static_cast<size_t>(count));
    return count;
}

// Layers the answer: data first, zeros from dataSize_ on, then patches over both. With dataSize_
// 100 and size_ 120, 20 bytes at 90 are 10 of data and 10 zeros.
int64_t Stream::answer(uint8_t *into, int64_t offset, int64_t count) {
    int64_t done = 0;
    if (offset < dataSize_) {
        const int64_t fromData = std::min(count, dataSize_ - offset);
        done = fetch(into, offset, fromData);
        if (done < 0) return -1;
        // Lowering count also skips the zero fill, so bytes missing from the file are not passed
        // off as zeros.
        if (done < fromData) count = done;  // the file has become shorter
    }
    if (done < count) std::memset(into + done, 0, static_cast<size_t>(count - done));
    // Where patches overlap, the later one in the list wins. For a read of 90 to 110 and a patch
    // at 100 of 20 bytes, its first 10 land at into + 10.
    for (const Patch &patch : patches_) {
        const int64_t from = std::max(offset, patch.offset);
        const int64_t to =
            std::min(offset + count, patch.offset + static_cast<int64_t>(patch.bytes.size()));
        if (from < to)
            std::memcpy(into + (from - offset), patch.bytes.data() + (from - patch.offset),
                        static_cast<size_t>(to - from));
    }
    return count;
}

void Stream::setPatches(std::vector<Patch> patches, int64_t size) {
    patches_ = std::move(patches);
    size_ = size;
    // Must follow each change of the patches, because the short path in readEntry copies data_
    // without applying them.
    updatePlain();
}

// Shows what the module would read, patches included, without touching its position, call counts,
// observer or log. A failed read gives 0, as an offset outside the stream does.
size_t Stream::peek(int64_t offset, uint8_t *into, size_t count) {
    if (offset < 0 || offset >= size_) return 0;
    const int64_t got = answer(into, offset, std::min(static_cast<int64_t>(count), size_ - offset));
    return got < 0 ? 0 : static_cast<size_t>(got);
}

// Gives -1 for a stream over memory as well as for a failed fstat.
int64_t Stream::currentSize() const {
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) return -1;
    return info.st_size;
}

std::string Stream::changeSinceOpen() const {
    if (fd_ < 0) return {};
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        return std::string("it cannot be looked at any more: ") + std::strerror(errno);
    if (info.st_size != dataSize_)
        return "its size changed from " + std::to_string(dataSize_) + " to " +
               std::to_string(info.st_size) + " bytes while it was read";
    // The nanoseconds count too, so a rewrite of equal size within the same second can be noticed.
    if (info.st_mtim.tv_sec != openModified_.tv_sec ||
        info.st_mtim.tv_nsec != openModified_.tv_nsec)
        return "it was changed while it was read";
    return {};
}

int32_t Stream::unusedClose(HostIo *) { return -1; }
int32_t Stream::unusedWrite(HostIo *, const uint8_t *, uint32_t, uint32_t *) { return -1; }
int32_t Stream::unusedTell(HostIo *, uint32_t *) { return -1; }

int32_t Stream::read(uint8_t *buffer, uint32_t count, uint32_t *got) {
    ++reads_;
    const int64_t offset = position_;
    uint32_t delivered = 0;
    int32_t result = 0;
    // reads_ is already raised, so the first read is number 1 and a failReadNumber of 0 picks
    // none. A negative position comes from a refused seek.
    if (options_.failReadNumber == reads_ || position_ < 0) {
        result = -1;
    } else if (position_ < size_) {
        const int64_t n = answer(buffer, position_, std::min<int64_t>(count, size_ - position_));
        if (n < 0) {
            result = -1;
        } else {
            delivered = static_cast<uint32_t>(n);
            position_ += n;
        }
    }
    if (got) *got = delivered;
    // The observer is told of failed reads too, with the offset from before the read and 0
    // delivered.
    if (observer_ != nullptr) observer_(observerContext_, offset, count, delivered);
    if (options_.logCalls)
        log_.push_back({StreamCall::Kind::Read, static_cast<int32_t>(count), 0, result, delivered});
    return result;
}

int32_t Stream::seek(int32_t mode, int32_t offset) {
    ++seeks_;
    int32_t result = 0;
    if (options_.failSeekNumber == seeks_ || mode != 0 || offset < 0 ||
        (options_.refuseSeeksOutsideData && offset >= size_)) {
        result = -1;
        // Losing the position makes later reads fail until a seek succeeds, instead of going on
        // from the old place.
        position_ = -1;
    } else {
        position_ = offset;
    }
    if (options_.logCalls) log_.push_back({StreamCall::Kind::Seek, offset, mode, result, 0});
    return result;
}

}  // namespace host
