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
    stream->data_ = stream->owned_.data();
    stream->size_ = static_cast<int64_t>(stream->owned_.size());
    stream->dataEnd_ = stream->size_;
    stream->bind();
    return stream;
}

std::unique_ptr<Stream> Stream::overView(const uint8_t *data, size_t size) {
    std::unique_ptr<Stream> stream(new Stream);
    stream->data_ = data;
    stream->size_ = static_cast<int64_t>(size);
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
    stream->fd_ = fd;
    stream->size_ = info.st_size;
    stream->window_.reset(new uint8_t[kWindowSize]);
    stream->data_ = stream->window_.get();
    stream->bind();
    return stream;
}

Stream::~Stream() {
    if (fd_ >= 0) ::close(fd_);
}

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
    const int64_t left = offset < self->size_ ? self->size_ - offset : 0;
    const uint32_t delivered = static_cast<uint32_t>(left < count ? left : count);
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
    if (!self->plain_ || mode != 0 || offset < 0) return self->seek(mode, offset);
    ++self->seeks_;
    self->position_ = offset;
    return 0;
}

void Stream::moveWindow(int64_t offset) {
    // From a page boundary: the module often reads a little behind where it
    // read before.
    dataStart_ = offset & ~int64_t{4095};
    dataEnd_ = dataStart_;
    const int64_t want = std::min(kWindowSize, size_ - dataStart_);
    while (dataEnd_ - dataStart_ < want) {
        ssize_t n = ::pread(fd_, window_.get() + (dataEnd_ - dataStart_),
                            static_cast<size_t>(want - (dataEnd_ - dataStart_)), dataEnd_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the file ends early: the window holds what it has
        dataEnd_ += n;
    }
}

int32_t Stream::unusedClose(HostIo *) { return -1; }
int32_t Stream::unusedWrite(HostIo *, const uint8_t *, uint32_t, uint32_t *) { return -1; }
int32_t Stream::unusedTell(HostIo *, uint32_t *) { return -1; }

int32_t Stream::read(uint8_t *buffer, uint32_t count, uint32_t *got) {
    ++reads_;
    const int64_t offset = position_;
    uint32_t delivered = 0;
    int32_t result = 0;
    if (options_.failReadNumber == reads_ || position_ < 0) {
        result = -1;
    } else if (position_ < size_) {
        int64_t left = size_ - position_;
        delivered = static_cast<uint32_t>(left < count ? left : count);
        const auto inData = [&] {
            return position_ >= dataStart_ && position_ + delivered <= dataEnd_;
        };
        if (fd_ >= 0 && !inData()) moveWindow(position_);
        if (inData()) {
            std::memcpy(buffer, data_ + (position_ - dataStart_), delivered);
        } else {
            ssize_t n = ::pread(fd_, buffer, delivered, position_);
            if (n < 0) {
                result = -1;
                delivered = 0;
            } else {
                delivered = static_cast<uint32_t>(n);
            }
        }
        position_ += delivered;
    }
    if (got) *got = delivered;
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
        position_ = -1;
    } else {
        position_ = offset;
    }
    if (options_.logCalls) log_.push_back({StreamCall::Kind::Seek, offset, mode, result, 0});
    return result;
}

}  // namespace host
