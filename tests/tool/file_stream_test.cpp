// A stream over a file answers from a window it reads in large pieces; every
// Read and Seek must come out as over the same bytes in memory, the read
// observer included, and as the file itself says once it is cut short.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "stream/host_stream.h"
#include "tool_harness.h"

namespace fcdtool {
namespace {

struct Observed {
    int64_t offset;
    uint32_t asked, got;
    bool operator==(const Observed &) const = default;
};

void observe(void *context, int64_t offset, uint32_t asked, uint32_t got) {
    static_cast<std::vector<Observed> *>(context)->push_back({offset, asked, got});
}

struct Step {
    bool seek;
    int32_t value;  // Seek: the offset; Read: the bytes asked for
};

struct Outcome {
    int32_t result;
    uint32_t got;
    std::vector<uint8_t> bytes;
    bool operator==(const Outcome &) const = default;
};

Outcome apply(host::Stream &stream, const Step &step) {
    HostIo *io = stream.handle()->io;
    if (step.seek) return {io->seek(io, 0, step.value), 0, {}};
    std::vector<uint8_t> buffer(static_cast<size_t>(step.value) + 1, 0xEE);
    uint32_t got = 0;
    int32_t result = io->read(io, buffer.data(), static_cast<uint32_t>(step.value), &got);
    buffer.resize(got);
    return {result, got, buffer};
}

std::vector<uint8_t> someBytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    std::mt19937 rng(3);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

std::string writeBytes(const TempDir &dir, const std::vector<uint8_t> &bytes) {
    std::string path = dir / "db";
    writeFile(path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
    return path;
}

TEST(FileStream, AnswersAsTheBytesInMemory) {
    TempDir dir;
    const std::vector<uint8_t> bytes = someBytes(300'000);
    const std::string path = writeBytes(dir, bytes);
    // The edges first: a Read before any Seek, past the end, at the end,
    // a failed Seek, then forwards and backwards across the windows.
    std::vector<Step> steps = {
        {false, 18},      {true, 299'990},  {false, 512},   {true, 300'000}, {false, 512},
        {true, 400'000},  {false, 1},       {true, -1},     {false, 512},    {true, 0},
        {false, 0},       {false, 100'000}, {true, 65'530}, {false, 20},     {true, 131'000},
        {false, 200'000}, {true, 70'000},   {false, 512},
    };
    std::mt19937 rng(11);
    for (int i = 0; i < 2000; ++i)
        steps.push_back(rng() % 2 ? Step{true, static_cast<int32_t>(rng() % 310'000)}
                                  : Step{false, static_cast<int32_t>(rng() % 1100)});
    for (bool observed : {false, true}) {
        std::string why;
        auto file = host::Stream::openFile(path, &why);
        ASSERT_NE(file, nullptr) << why;
        auto memory = host::Stream::overBytes(bytes);
        std::vector<Observed> fromFile, fromMemory;
        if (observed) {
            file->setReadObserver(observe, &fromFile);
            memory->setReadObserver(observe, &fromMemory);
        }
        for (size_t i = 0; i < steps.size(); ++i)
            ASSERT_EQ(apply(*file, steps[i]), apply(*memory, steps[i])) << "step " << i;
        EXPECT_EQ(fromFile, fromMemory);
        EXPECT_EQ(file->readCount(), memory->readCount());
        EXPECT_EQ(file->seekCount(), memory->seekCount());
    }
}

// Cut short after the open, the file gives what it still has: the bytes
// read into the window before, then what pread finds, as a stream without a
// window would; and the stream keeps where the file was found to end.
TEST(FileStream, CutShortAfterTheOpenReadsWhatIsLeft) {
    TempDir dir;
    const std::vector<uint8_t> bytes = someBytes(300'000);
    const std::string path = writeBytes(dir, bytes);
    std::string why;
    auto stream = host::Stream::openFile(path, &why);
    ASSERT_NE(stream, nullptr) << why;
    ASSERT_EQ(apply(*stream, {false, 100}).got, 100u);  // the first window is read
    ASSERT_EQ(truncate(path.c_str(), 70'000), 0);
    struct Case {
        int32_t offset, count;
        uint32_t got;
    } cases[] = {
        {10, 100, 100},            // from the window
        {60'000, 20'000, 10'000},  // across the new end
        {69'999, 10, 1},          {70'000, 10, 0}, {200'000, 512, 0}, {500, 512, 512},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(apply(*stream, {true, c.offset}).result, 0);
        Outcome read = apply(*stream, {false, c.count});
        EXPECT_EQ(read.result, 0) << c.offset;
        ASSERT_EQ(read.got, c.got) << c.offset;
        EXPECT_TRUE(std::equal(read.bytes.begin(), read.bytes.end(), bytes.begin() + c.offset))
            << c.offset;
    }
    EXPECT_EQ(stream->size(), 300'000);  // as it was at the open
    // The host is told where the file ended before its size at the open.
    ASSERT_TRUE(stream->fault().has_value());
    EXPECT_EQ(stream->fault()->error, 0);
    EXPECT_EQ(stream->fault()->offset, 70'000);
    EXPECT_NE(stream->changeSinceOpen(), "");
}

// A file many windows long is read wherever the Reads go, back and forth.
TEST(FileStream, AFileLongerThanTheWindowIsReadWhereverAsked) {
    TempDir dir;
    const std::string path = dir / "large";
    const int64_t size = 64 * host::Stream::kWindowSize + 4096;
    {
        FILE *file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(ftruncate(fileno(file), size), 0);
        std::fseek(file, static_cast<long>(size - 5), SEEK_SET);
        std::fputs("tail!", file);
        std::fclose(file);
    }
    std::string why;
    auto stream = host::Stream::openFile(path, &why);
    ASSERT_NE(stream, nullptr) << why;
    EXPECT_EQ(stream->size(), size);
    ASSERT_EQ(apply(*stream, {true, static_cast<int32_t>(size - 5)}).result, 0);
    Outcome read = apply(*stream, {false, 512});
    EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), "tail!");
    ASSERT_EQ(apply(*stream, {true, 0}).result, 0);
    EXPECT_EQ(apply(*stream, {false, 512}).bytes, std::vector<uint8_t>(512, 0));
}

}  // namespace
}  // namespace fcdtool
