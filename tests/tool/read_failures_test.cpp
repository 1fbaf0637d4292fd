// Every failure of the system under a read of a database is an error of the
// run, never an early end: the message names the file, the offset and the
// system's reason, and no output is left behind. So is a file that changed
// while it was read. Faults are injected at every read, in-process through
// the file stream's options and in a child fcd through a preloaded shim.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include "large_database.h"
#include "reading/session.h"
#include "tool_harness.h"

namespace fcdtool {
namespace {

using fcdtest::Layout;

const char *layoutName(Layout layout) { return layout == Layout::Run ? "Run" : "Linked"; }

// A database of several windows of the file stream, so that reads fail
// during the open, the field descriptions and the records.
std::string writeLarge(const TempDir &dir, Layout layout) {
    return writeDatabase(dir, "large.fcd", fcdwriter::largeDatabase(layout, 300'000));
}

fcd::Module module() {
    fcd::Result<fcd::Module> loaded = fcd::Module::load(FCD_BUILD_DIR "/lib/libxf_fcd.so");
    if (!loaded) throw std::runtime_error(loaded.failure().message);
    return loaded.value();
}

// The message for a failure of error `error` (0: the file ended early).
std::regex expectedReason(int error, int64_t size) {
    if (error == 0)
        return std::regex(
            "it became shorter while it was read: nothing could be read at offset [0-9]+, "
            "though it had " +
            std::to_string(size) + " bytes when it was opened");
    return std::regex(std::string("cannot read it at offset [0-9]+: ") + std::strerror(error));
}

struct Outcome {
    bool clean = false;  // no fault met: every record read
    uint64_t records = 0;
    std::string reason;  // why the session failed
};

Outcome readAll(const fcd::Module &loaded, const std::string &path,
                const host::StreamOptions &faults) {
    Outcome outcome;
    fcd::Failure failure;
    auto session = fcd::Session::open(loaded.entries(), path, &failure, faults);
    if (!session) {
        EXPECT_EQ(failure.kind, fcd::FailureKind::Io) << failure.message;
        EXPECT_EQ(failure.systemError, faults.failSystemReadError) << failure.message;
        outcome.reason = failure.message;
        return outcome;
    }
    try {
        fcd::RecordView record;
        while (session->next(&record)) ++outcome.records;
        outcome.clean = true;
    } catch (const fcd::ReadError &e) {
        EXPECT_EQ(e.failure().kind, fcd::FailureKind::Io);
        EXPECT_EQ(e.failure().systemError, faults.failSystemReadError) << e.what();
        outcome.reason = e.what();
    }
    return outcome;
}

class FailedSystemRead : public testing::TestWithParam<std::tuple<Layout, int>> {};

TEST_P(FailedSystemRead, InProcessIsAnErrorAtEveryRead) {
    const auto [layout, error] = GetParam();
    TempDir dir;
    const std::string path = writeLarge(dir, layout);
    const fcd::Module loaded = module();
    const Outcome clean = readAll(loaded, path, {});
    ASSERT_TRUE(clean.clean) << clean.reason;
    const std::regex reason = expectedReason(error, static_cast<int64_t>(readFile(path).size()));
    uint64_t failed = 0;
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE("failing system read " + std::to_string(k));
        host::StreamOptions faults;
        faults.failSystemReadNumber = k;
        faults.failSystemReadError = error;
        const Outcome outcome = readAll(loaded, path, faults);
        if (outcome.clean) {
            // Past the last read: the fault never struck.
            EXPECT_EQ(outcome.records, clean.records);
            break;
        }
        EXPECT_TRUE(std::regex_match(outcome.reason, reason)) << outcome.reason;
        ++failed;
        ASSERT_LT(k, 1000u);
    }
    EXPECT_GE(failed, 4u);  // the open's reads and the records' reads
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedSystemRead,
                         testing::Combine(testing::Values(Layout::Run, Layout::Linked),
                                          testing::Values(EIO, ENXIO, 0)),
                         [](const auto &info) {
                             const int error = std::get<1>(info.param);
                             return std::string(layoutName(std::get<0>(info.param))) +
                                    (error == EIO     ? "Eio"
                                     : error == ENXIO ? "Enxio"
                                                      : "EndedEarly");
                         });

// Changed by another program while it is read: cut shorter behind the
// records read so far, or written over in place.
TEST(FileChangedWhileRead, IsAnErrorOfTheRun) {
    struct Case {
        const char *name;
        void (*change)(const std::string &path);
        const char *reason;
    } cases[] = {
        {"CutShorter",
         [](const std::string &path) { ASSERT_EQ(::truncate(path.c_str(), 150'000), 0); },
         "it became shorter while it was read: it has 150000 bytes now, "},
        {"WrittenOver",
         [](const std::string &path) {
             const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         },
         "it was changed while it was read"},
        {"GrownLonger",
         [](const std::string &path) { ASSERT_EQ(::truncate(path.c_str(), 400'000), 0); },
         "its size changed from"},
    };
    const fcd::Module loaded = module();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = writeLarge(dir, Layout::Run);
        fcd::Failure failure;
        auto session = fcd::Session::open(loaded.entries(), path, &failure);
        ASSERT_NE(session, nullptr) << failure.message;
        fcd::RecordView record;
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(session->next(&record));
        c.change(path);
        try {
            while (session->next(&record)) {
            }
            ADD_FAILURE() << "read to the end as if whole";
        } catch (const fcd::ReadError &e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

// A child fcd: each of its reads of the database fails in turn. The run
// fails with one line naming the file, the offset and the reason, and
// leaves no output; once the fault falls past the last read, the export is
// the clean one.
TEST(FailedSystemRead, ChildFcdFailsAtEveryRead) {
    TempDir dir;
    const std::string path = writeLarge(dir, Layout::Linked);
    const std::string out = dir / "out.csv";
    Result clean = runFcd({"export", "-o", out, path});
    ASSERT_EQ(clean.exitCode, 0) << clean.err;
    const std::string cleanCsv = readFile(out);
    ASSERT_EQ(unlink(out.c_str()), 0);
    const std::regex line("fcd: " + path +
                          ": cannot read it at offset [0-9]+: " + std::strerror(EIO) + "\n");
    uint64_t failed = 0;
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE("failing pread " + std::to_string(k));
        const std::map<std::string, std::string> env{{"LD_PRELOAD", FCD_READ_FAULT_SHIM},
                                                     {"FCD_FAIL_PREAD", std::to_string(k)}};
        Result run = runFcd({"export", "-o", out, path}, env);
        if (run.exitCode == 0) {
            EXPECT_EQ(readFile(out), cleanCsv);
            break;
        }
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(std::regex_match(run.err, line)) << run.err;
        EXPECT_FALSE(exists(out));
        Result info = runFcd({"info", path}, env);
        EXPECT_EQ(info.exitCode, 1);
        EXPECT_NE(info.out.find("taken:    no: cannot read it at offset "), std::string::npos)
            << info.out;
        ++failed;
        ASSERT_LT(k, 1000u);
    }
    EXPECT_GE(failed, 4u);
}

}  // namespace
}  // namespace fcdtool
