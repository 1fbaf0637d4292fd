// Where the text formats write: a stdio stream (a file, standard output, a
// pager) or memory. An export is the same bytes in either.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace fcd {

class Sink {
public:
    virtual ~Sink() = default;
    // All of the bytes, or throws fcd::Error.
    virtual void write(const char *data, size_t size) = 0;
    // What was written reaches the stream's end; throws fcd::Error.
    virtual void flush() = 0;
    // A terminal, which takes rows one by one as they are done.
    virtual bool interactive() const { return false; }
};

class FileSink final : public Sink {
public:
    explicit FileSink(FILE *out) : out_(out) {}
    void write(const char *data, size_t size) override;
    void flush() override;
    bool interactive() const override;

private:
    // Pieces from this size on are written past the stream's buffer.
    static constexpr size_t kDirectWrite = size_t{1} << 16;
    FILE *out_;
};

class MemorySink final : public Sink {
public:
    explicit MemorySink(std::string &out) : out_(out) {}
    void write(const char *data, size_t size) override { out_.append(data, size); }
    void flush() override {}

private:
    std::string &out_;
};

}  // namespace fcd
