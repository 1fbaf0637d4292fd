// Nothing runs away: the reading commands keep to a bounded memory whatever
// the file's size and its header's claims, and standard input is read up to
// a stated cap, with a warning past it, also when it never ends.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "tool_harness.h"

namespace fcdtool {
namespace {

using fcdtest::Layout;

struct Measured {
    int exitCode = -1;
    long peakKilobytes = 0;
    std::string out, err;
};

// Runs fcd in `dir` and measures the most memory it held.
Measured measure(const std::vector<std::string> &args, const TempDir &dir) {
    const pid_t pid = startFcd(args, dir);
    int status = 0;
    rusage usage{};
    Measured m;
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status))
        m.exitCode = WEXITSTATUS(status);
    m.peakKilobytes = usage.ru_maxrss;
    m.out = readFile(dir / "fcd.out");
    m.err = readFile(dir / "fcd.err");
    return m;
}

// A database whose header declares no record, its file made 2 GB long by a
// hole behind it: what is read of it stays small.
TEST(Runaway, AHugeFileWhoseHeaderDeclaresNoRecordTakesLittleMemory) {
    constexpr long kMostKilobytes = 256 * 1024;  // also under the sanitizers
    for (Layout layout : {Layout::Run, Layout::Linked}) {
        SCOPED_TRACE(layout == Layout::Run ? "run" : "linked");
        fcdtest::Database db;
        db.layout = layout;
        for (const char *name : {"Name:", "City:"})
            db.form.push_back(fcdtest::item(fcdtest::label(name)));
        TempDir dir;
        const std::string file = writeDatabase(dir, "huge.fcd", db);
        ASSERT_EQ(::truncate(file.c_str(), int64_t{2} << 30), 0);
        Measured info = measure({"info", file}, dir);
        EXPECT_EQ(info.exitCode, 0) << info.err;
        EXPECT_NE(info.out.find("records:  0\n  size:     2147483648 bytes"), std::string::npos)
            << info.out;
        EXPECT_LT(info.peakKilobytes, kMostKilobytes);
        Measured csv = measure({"export", file}, dir);
        EXPECT_EQ(csv.exitCode, 0) << csv.err;
        // The linked layout counts its fields over the first record: there is none.
        EXPECT_EQ(csv.out, layout == Layout::Run ? "Name,City\n" : "Name\n");
        EXPECT_LT(csv.peakKilobytes, kMostKilobytes);
    }
}

// Standard input that never ends is read up to the cap, with a warning, and
// the command ends.
TEST(Runaway, EndlessStandardInputIsReadUpToTheCap) {
    struct Case {
        std::vector<std::string> args;
        const char *cap;
    } cases[] = {
        {{"info", "-"}, "4194304"},
        {{"export", "-"}, "4194304"},
        {{"export", "--salvage", "-"}, "8388608"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Result run = runFcdReading(c.args, "/dev/zero");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(
            run.err.find(std::string("fcd: standard input: warning: it goes on past ") + c.cap +
                         " bytes, the most that is read of a database; the rest "
                         "is not read\n"),
            std::string::npos)
            << run.err;
    }
}

// A first record of thousands of fields, and thousands of records of one
// value behind it: the linked layout gives every record as many fields,
// all empty, and the JSON export would take gigabytes. A warning says so
// after the first records, before the output is large.
TEST(Runaway, AnOutputFarLargerThanItsInputIsForeseenInAWarning) {
    fcdtest::Database db;
    db.layout = Layout::Linked;
    db.form.push_back(fcdtest::item(fcdtest::label("Name:")));
    db.records.push_back(std::vector<fcdtest::Item>(16000, value(" ")));
    for (int i = 0; i < 6000; ++i) db.records.push_back({value("x")});
    TempDir dir;
    const std::string file = writeDatabase(dir, "wide.fcd", db);

    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(errPipe[1], STDERR_FILENO);
        close(errPipe[0]);
        freopen("/dev/null", "w", stdout);
        execl(FCD_BINARY, FCD_BINARY, "export", "-f", "json", file.c_str(), nullptr);
        _exit(127);
    }
    close(errPipe[1]);
    std::string err;
    char buffer[4096];
    for (ssize_t n;
         err.find('\n') == std::string::npos && (n = read(errPipe[0], buffer, sizeof buffer)) > 0;)
        err.append(buffer, static_cast<size_t>(n));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(errPipe[0]);
    EXPECT_EQ(err.rfind("fcd: " + file + ": warning: the output will be about ", 0), 0u) << err;
    EXPECT_NE(err.find("for 6001 records of 16000 fields; a header that claims that many fields "
                       "may be damaged (--fields takes fewer, --salvage reads the file as "
                       "repaired)\n"),
              std::string::npos)
        << err;
}

}  // namespace
}  // namespace fcdtool
