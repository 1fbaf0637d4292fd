#include "host_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

std::unique_ptr<Stream> Stream::overBytes(std::vector<uint8_t> bytes) {
    std::unique_ptr<Stream> stream(new Stream);
    stream->owned_ = std::move(bytes);
    stream->data_ = stream->owned_.data();
    stream->size_ = static_cast<int64_t>(stream->owned_.size());
    stream->bind();
    return stream;
}

std::unique_ptr<Stream> Stream::overView(const uint8_t *data, size_t size) {
    std::unique_ptr<Stream> stream(new Stream);
    stream->data_ = data;
    stream->size_ = static_cast<int64_t>(size);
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

// Memory without options, the case of benchmarks and fuzzing, takes the
// short paths; everything else goes through read() and seek().
int32_t Stream::readEntry(HostIo *io, uint8_t *buffer, uint32_t count, uint32_t *got) {
    Stream *self = reinterpret_cast<IoBinding *>(io)->owner;
    if (!self->plain_ || self->fd_ >= 0 || self->position_ < 0 || got == nullptr)
        return self->read(buffer, count, got);
    ++self->reads_;
    int64_t available = self->position_ < self->size_ ? self->size_ - self->position_ : 0;
    uint32_t delivered = static_cast<uint32_t>(available < count ? available : count);
    if (delivered > 0) std::memcpy(buffer, self->data_ + self->position_, delivered);
    self->position_ += delivered;
    *got = delivered;
    return 0;
}

int32_t Stream::seekEntry(HostIo *io, int32_t mode, int32_t offset) {
    Stream *self = reinterpret_cast<IoBinding *>(io)->owner;
    if (!self->plain_ || mode != 0 || offset < 0) return self->seek(mode, offset);
    ++self->seeks_;
    self->position_ = offset;
    return 0;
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
        int64_t available = size_ - position_;
        delivered = static_cast<uint32_t>(available < count ? available : count);
        if (fd_ >= 0) {
            ssize_t n = ::pread(fd_, buffer, delivered, position_);
            if (n < 0) {
                result = -1;
                delivered = 0;
            } else {
                delivered = static_cast<uint32_t>(n);
            }
        } else {
            std::memcpy(buffer, data_ + position_, delivered);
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
