// The buffered reader, watched through the host's call log: which Seeks and
// Reads each operation costs, what it hands out, and where it stands after
// the file ran out or the host failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "instance_support.h"
#include "reader/buffered_reader.h"
#include "stream/host_stream.h"

namespace {

// Bytes that differ from their neighbours and from their own offsets.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    return bytes;
}

// Host calls as text: "S16" a Seek to 16, "R8:5" a Read of 8 that delivered
// 5; a trailing "!" marks a call the host answered with a failure.
using Calls = std::vector<std::string>;

std::string seekCall(int32_t offset, bool failed = false) {
    std::string text(1, 'S');
    text += std::to_string(offset);
    if (failed) text += '!';
    return text;
}

std::string readCall(int32_t count, uint32_t got, bool failed = false) {
    std::string text(1, 'R');
    text += std::to_string(count);
    text += ':';
    text += std::to_string(got);
    if (failed) text += '!';
    return text;
}

Calls describe(const std::vector<host::StreamCall> &log) {
    Calls out;
    for (const host::StreamCall &call : log)
        out.push_back(call.kind == host::StreamCall::Kind::Seek
                          ? seekCall(call.argument, call.result != 0)
                          : readCall(call.argument, call.got, call.result != 0));
    return out;
}

// `head` followed by `times` copies of `pattern`.
Calls repeated(Calls head, const Calls &pattern, int times) {
    for (int i = 0; i < times; ++i) head.insert(head.end(), pattern.begin(), pattern.end());
    return head;
}

class ReaderTest : public ::testing::Test {
protected:
    void open(std::vector<uint8_t> bytes, uint16_t chunkSize, host::StreamOptions options = {}) {
        file_ = bytes;
        stream_ = host::Stream::overBytes(std::move(bytes));
        options.logCalls = true;
        stream_->setOptions(options);
        in_ = moduletest::makeInstance();
        ASSERT_NE(in_, nullptr);
        in_->hostStream = stream_->handle();
        in_->chunkSize = chunkSize;
    }

    // Reads `count` bytes and checks each against the file.
    void readAndCheck(size_t from, size_t count) {
        for (size_t i = from; i < from + count; ++i) ASSERT_EQ(readByte(in()), file_.at(i)) << i;
    }

    int32_t told() {
        EXPECT_EQ(VwStreamTell(stream_->handle(), in()), 0);
        return in_->savePosition;
    }

    FcdInstance *in() { return in_.get(); }
    Calls calls() const { return describe(stream_->log()); }
    void clearLog() { stream_->clearLog(); }

    std::vector<uint8_t> file_;
    std::unique_ptr<host::Stream> stream_;
    moduletest::Instance in_;
};

// ---------------------------------------------------------------------------
// Filling

class ChunkSizeTest : public ReaderTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(ChunkSizeTest, EachFillIsOneSeekAndOneReadOfChunkSize) {
    const int chunk = GetParam();
    const int size = 40;
    open(pattern(size), static_cast<uint16_t>(chunk));
    readAndCheck(0, size);
    EXPECT_EQ(readByte(in()), -1);

    // One Seek and one Read per fill, then the attempt at the end of the file.
    Calls expected;
    for (int offset = 0; offset < size; offset += chunk) {
        expected.push_back(seekCall(offset));
        expected.push_back(readCall(chunk, std::min(chunk, size - offset)));
    }
    expected.push_back(seekCall(size));
    expected.push_back(readCall(chunk, 0));
    EXPECT_EQ(calls(), expected);
}

INSTANTIATE_TEST_SUITE_P(Chunks, ChunkSizeTest, ::testing::Values(2, 4, 7, 16, 40, 64, 512));

TEST_F(ReaderTest, NewChunkSizeTakesEffectAtTheNextFill) {
    open(pattern(32), 4);
    readAndCheck(0, 1);
    in()->chunkSize = 8;
    readAndCheck(1, 3);  // still from the first buffer
    EXPECT_EQ(calls(), (Calls{"S0", "R4:4"}));
    readAndCheck(4, 1);
    EXPECT_EQ(calls(), (Calls{"S0", "R4:4", "S4", "R8:8"}));
}

TEST_F(ReaderTest, FileOfOneByteGivesItThenEndOfFileForever) {
    open({0xC3}, 512);
    EXPECT_EQ(readByte(in()), 0xC3);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(readByte(in()), -1) << "read " << i;
    EXPECT_EQ(calls(), repeated({"S0", "R512:1"}, {"S1", "R512:0"}, 5));
}

struct WordCase {
    const char *name;
    std::vector<uint8_t> bytes;
    uint16_t chunkSize;
    std::vector<uint16_t> words;
};
void PrintTo(const WordCase &c, std::ostream *os) { *os << c.name; }

class ReadWordTest : public ReaderTest, public ::testing::WithParamInterface<WordCase> {};

TEST_P(ReadWordTest, LowByteFirstAndAMissingByteCountsAsFF) {
    const WordCase &c = GetParam();
    open(c.bytes, c.chunkSize);
    for (size_t i = 0; i < c.words.size(); ++i)
        EXPECT_EQ(readWord(in()), c.words[i]) << "word " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Words, ReadWordTest,
    ::testing::Values(
        WordCase{"OneByteLeft", {0x34, 0x12, 0xAB}, 512, {0x1234, 0xFFAB, 0xFFFF}},
        WordCase{"EmptyFile", {}, 512, {0xFFFF, 0xFFFF}},
        WordCase{"AcrossFills", {1, 2, 3, 4, 5, 6}, 3, {0x0201, 0x0403, 0x0605, 0xFFFF}},
        WordCase{"RealFFBytes", {0xFF, 0x00, 0x00, 0xFF}, 2, {0x00FF, 0xFF00, 0xFFFF}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Seeking

struct SeekCase {
    const char *name;
    size_t readBefore;  // bytes read first; 20 and 32 both leave the buffer at [16, 32)
    int32_t offset;
    bool inBuffer;
};
void PrintTo(const SeekCase &c, std::ostream *os) { *os << c.name; }

class SeekToTest : public ReaderTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SeekToTest, InsideTheBufferCostsNoHostCallAndTellReportsTheOffset) {
    const SeekCase &c = GetParam();
    const int size = 64;
    open(pattern(size), 16);
    readAndCheck(0, c.readBefore);
    ASSERT_EQ(in()->bufferPosition, 16);
    clearLog();

    EXPECT_EQ(seekTo(in(), c.offset), 0);
    const std::string seek = seekCall(c.offset);
    EXPECT_EQ(calls(), c.inBuffer ? Calls{} : Calls{seek});
    EXPECT_EQ(told(), c.offset);

    const int want = c.offset < size ? file_[c.offset] : -1;
    EXPECT_EQ(readByte(in()), want);
    if (c.inBuffer) {
        EXPECT_TRUE(calls().empty());
    } else {
        const int got = std::max(0, std::min(16, size - c.offset));
        EXPECT_EQ(calls(), (Calls{seek, seek, readCall(16, got)}));
    }
}

INSTANTIATE_TEST_SUITE_P(Offsets, SeekToTest,
                         ::testing::Values(SeekCase{"BufferStart", 20, 16, true},
                                           SeekCase{"NextByte", 20, 20, true},
                                           SeekCase{"LastBufferedByte", 20, 31, true},
                                           SeekCase{"BackIntoConsumedBuffer", 32, 16, true},
                                           SeekCase{"BufferEnd", 20, 32, false},
                                           SeekCase{"BufferEndWhenConsumed", 32, 32, false},
                                           SeekCase{"JustBeforeBuffer", 20, 15, false},
                                           SeekCase{"FileStart", 20, 0, false},
                                           SeekCase{"LastFileByte", 20, 63, false},
                                           SeekCase{"FileEnd", 20, 64, false},
                                           SeekCase{"FarBeyondEnd", 20, 1000, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// readByteAt is seekTo and then readByte in one step, for the open's many
// one-byte looks: the same host calls, the same byte and the same state.
struct ByteAtCase {
    const char *name;
    int32_t offset;
    host::StreamOptions options;
    Calls calls;  // what the host sees, after 20 bytes read in chunks of 16
};
void PrintTo(const ByteAtCase &c, std::ostream *os) { *os << c.name; }

host::StreamOptions refusingSeeksPastTheData() {
    host::StreamOptions options;
    options.refuseSeeksOutsideData = true;
    return options;
}

host::StreamOptions failingRead(uint64_t number) {
    host::StreamOptions options;
    options.failReadNumber = number;
    return options;
}

class ByteAtTest : public ReaderTest, public ::testing::WithParamInterface<ByteAtCase> {
protected:
    // The reader after 20 bytes of 64, the buffer at [16, 32); then the host log starts.
    void openAndRead(const ByteAtCase &c) {
        open(pattern(64), 16, c.options);
        readAndCheck(0, 20);
        clearLog();
    }
};

TEST_P(ByteAtTest, CostsWhatSeekToAndReadByteCost) {
    const ByteAtCase &c = GetParam();
    openAndRead(c);
    const int got = readByteAt(in(), c.offset);
    EXPECT_EQ(calls(), c.calls);
    const FcdInstance after = *in();

    openAndRead(c);
    seekTo(in(), c.offset);
    EXPECT_EQ(got, readByte(in()));
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(after.remaining, in()->remaining);
    EXPECT_EQ(after.cursor, in()->cursor);
    EXPECT_EQ(after.bufferLength, in()->bufferLength);
    EXPECT_EQ(after.bufferPosition, in()->bufferPosition);
    EXPECT_EQ(currentPosition(&after), currentPosition(in()));
}

// Outside the buffer the host is asked to Seek twice: once where seekTo
// moves, and again by the fill, which never relies on the host's position.
INSTANTIATE_TEST_SUITE_P(
    Offsets, ByteAtTest,
    ::testing::Values(
        ByteAtCase{"InTheBuffer", 24, {}, {}},
        ByteAtCase{"OutsideTheBuffer", 40, {}, {"S40", "S40", "R16:16"}},
        ByteAtCase{"BehindTheEnd", 100, {}, {"S100", "S100", "R16:0"}},
        ByteAtCase{"SeekRefused", 64, refusingSeeksPastTheData(), {"S64!", "S64!", "R16:0!"}},
        ByteAtCase{"ReadFails", 40, failingRead(3), {"S40", "S40", "R16:0!"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ReaderTest, StreamSeekInsideTheBufferMakesNoHostCall) {
    open(pattern(64), 16);
    readAndCheck(0, 20);
    in()->savePosition = 18;
    in()->recordsRead = 7;
    clearLog();

    EXPECT_EQ(VwStreamSeek(stream_->handle(), in()), 0);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(readByte(in()), file_[18]);
    EXPECT_EQ(in()->savePosition, 18);
    EXPECT_EQ(in()->recordsRead, 7);
}

struct RefusedCase {
    const char *name;
    int32_t savePosition;
    bool refuseOutsideData;
};
void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class RefusedSeekTest : public ReaderTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSeekTest, StreamSeekAnswersMinusOneAndTheNextReadTriesTheOffsetAgain) {
    const RefusedCase &c = GetParam();
    host::StreamOptions options;
    options.refuseSeeksOutsideData = c.refuseOutsideData;
    open(pattern(64), 16, options);
    readAndCheck(0, 20);
    in()->savePosition = c.savePosition;
    clearLog();

    EXPECT_EQ(VwStreamSeek(stream_->handle(), in()), -1);
    const std::string refused = seekCall(c.savePosition, true);
    EXPECT_EQ(calls(), Calls{refused});

    clearLog();
    EXPECT_EQ(readByte(in()), -1);
    EXPECT_EQ(readByte(in()), -1);
    EXPECT_EQ(calls(), repeated({}, {refused, "R16:0!"}, 2));
}

INSTANTIATE_TEST_SUITE_P(Positions, RefusedSeekTest,
                         ::testing::Values(RefusedCase{"Negative", -5, false},
                                           RefusedCase{"Lowest", INT32_MIN, false},
                                           RefusedCase{"AtEndRefusedByHost", 64, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ReaderTest, PositionEntryPointsTakeTheStreamTheyAreGiven) {
    open(pattern(64), 16);
    readAndCheck(0, 4);
    auto other = host::Stream::overBytes(file_);
    host::StreamOptions options;
    options.logCalls = true;
    other->setOptions(options);

    in()->savePosition = 40;
    clearLog();
    EXPECT_EQ(VwStreamSeek(other->handle(), in()), 0);
    EXPECT_EQ(in()->hostStream, other->handle());
    EXPECT_EQ(readByte(in()), file_[40]);
    EXPECT_EQ(describe(other->log()), (Calls{"S40", "S40", "R16:16"}));
    EXPECT_TRUE(calls().empty());

    in()->hostStream = stream_->handle();
    EXPECT_EQ(VwStreamTell(other->handle(), in()), 0);
    EXPECT_EQ(in()->hostStream, other->handle());
    EXPECT_EQ(in()->savePosition, 41);
}

// ---------------------------------------------------------------------------
// The end of the file and host failures

TEST_F(ReaderTest, ReadingPastTheEndAnswersMinusOneAndCountsEveryAttempt) {
    const int size = 20;
    open(pattern(size), 512);
    readAndCheck(0, size);
    clearLog();

    for (int i = 0; i < 3; ++i) EXPECT_EQ(readByte(in()), -1);
    EXPECT_EQ(told(), size + 3);

    for (int i = 3; i < 50; ++i) ASSERT_EQ(readByte(in()), -1) << "read " << i;
    EXPECT_EQ(told(), size + 50);
    EXPECT_EQ(calls(), repeated({}, {"S20", "R512:0"}, 50));
    // The bytes of the last good fill are still there, untouched and unused.
    EXPECT_EQ(std::memcmp(in()->buffer, file_.data(), size), 0);
}

TEST_F(ReaderTest, RemainingStopsAtItsLowestValueAndNeverWraps) {
    const int size = 10;
    open(pattern(size), 512);
    stream_->setOptions({});  // no log: this makes tens of thousands of calls
    readAndCheck(0, size);

    const uint64_t readsBefore = stream_->readCount();
    const int attempts = 40000;
    for (int i = 0; i < attempts; ++i) ASSERT_EQ(readByte(in()), -1) << "read " << i;
    EXPECT_EQ(in()->remaining, INT16_MIN);
    EXPECT_EQ(readByte(in()), -1);
    EXPECT_EQ(in()->remaining, INT16_MIN);
    EXPECT_EQ(stream_->readCount() - readsBefore, uint64_t{attempts} + 1);
}

// A host whose failing Read still claims to have delivered the whole count
// and leaves junk in the buffer; every call goes on to the logged stream.
struct ClaimingHost {
    HostIo io;  // first member: the module hands this address back
    HostIo *inner;
    HostStreamRecord record;

    explicit ClaimingHost(host::Stream &stream)
        : io(*stream.handle()->io), inner(stream.handle()->io) {
        io.read = [](HostIo *self, uint8_t *buffer, uint32_t count, uint32_t *got) {
            HostIo *inner = reinterpret_cast<ClaimingHost *>(self)->inner;
            int32_t result = inner->read(inner, buffer, count, got);
            if (result != 0) {
                std::memset(buffer, 0xEE, count);
                *got = count;
            }
            return result;
        };
        io.seek = [](HostIo *self, int32_t mode, int32_t offset) {
            HostIo *inner = reinterpret_cast<ClaimingHost *>(self)->inner;
            return inner->seek(inner, mode, offset);
        };
        record = HostStreamRecord{{}, &io};
    }
};

class ReadFailureTest : public ReaderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReadFailureTest, FailedReadEmptiesTheBuffer) {
    const bool hostClaimsBytes = GetParam();
    host::StreamOptions options;
    options.failReadNumber = 2;
    open(pattern(64), 16, options);
    ClaimingHost claiming(*stream_);
    if (hostClaimsBytes) in()->hostStream = &claiming.record;

    readAndCheck(0, 16);
    EXPECT_EQ(readByte(in()), -1);
    EXPECT_EQ(in()->bufferLength, 0);
    EXPECT_EQ(calls(), (Calls{"S0", "R16:16", "S16", "R16:0!"}));

    // Nothing of the failed Read is kept: the next read asks the host again,
    // at the offset that failed.
    clearLog();
    readAndCheck(16, 1);
    EXPECT_EQ(calls(), (Calls{"S16", "R16:16"}));
}

INSTANTIATE_TEST_SUITE_P(Hosts, ReadFailureTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "ClaimsBytes" : "Honest"; });

#ifdef FCD_ASSERTS
// A build that checks the module's invariants stops at a broken one: here
// a reader that moves past more bytes than its buffer holds.
TEST_F(ReaderTest, MovingPastBytesTheBufferDoesNotHoldStopsAnAssertBuild) {
    open(pattern(8), 8);
    readAndCheck(0, 1);
    EXPECT_DEATH(consume(in(), 8), "invariant broken");
}
#endif

}  // namespace
