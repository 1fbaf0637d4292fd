// Every command exits non-zero, with the reason, when its standard output
// cannot be written: a full device, or a descriptor the caller closed.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "tool_harness.h"

extern char **environ;

namespace fcdtool {
namespace {

enum class Out { Full, Closed };

// Runs fcd with standard output on /dev/full or closed; what it said on
// standard error.
Result runWithBrokenOutput(std::vector<std::string> args, Out out, const TempDir &dir) {
    args.insert(args.begin(), FCD_BINARY);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string err = dir / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out == Out::Full)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addclose(&actions, 1);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    Result run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.err = readFile(err);
    return run;
}

TEST(OutputFailure, EveryCommandFailsWithTheReason) {
    TempDir dir;
    const std::string books = FCD_SOURCE_DIR "/examples/books.fcd";
    const std::vector<std::vector<std::string>> commands = {
        {"info", books},
        {"info", "-f", "json", books},
        {"fields", books},
        {"fields", "-f", "json", books},
        {"show", "--no-pager", books},
        {"export", books},
        {"export", "-f", "json", books},
        {"export", "-f", "xlsx", books},
        {"export", "-f", "sql", "--dialect", "mysql", books},
        {"export", "--stack", books, books},
        {"schema", "--dialect", "postgres", books},
        {"record", books, "256"},
        {"schema", books},
        {"--help"},
        {"export", "--help"},
        {"--version"},
    };
    for (const auto &command : commands) {
        for (Out out : {Out::Full, Out::Closed}) {
            std::string trace;
            for (const std::string &word : command) trace += word + " ";
            SCOPED_TRACE(trace + (out == Out::Full ? "> /dev/full" : ">&-"));
            Result run = runWithBrokenOutput(command, out, dir);
            EXPECT_EQ(run.exitCode, 1);
            // A workbook is copied out through a stream of its own, which
            // fdopen() refuses on the descriptor opened for reading.
            const bool workbook =
                std::find(command.begin(), command.end(), "xlsx") != command.end();
            const std::string reason = std::strerror(out == Out::Full ? ENOSPC
                                                     : workbook       ? EINVAL
                                                                      : EBADF);
            EXPECT_NE(run.err.find("cannot write the output: " + reason + "\n"), std::string::npos)
                << run.err;
        }
    }
}

}  // namespace
}  // namespace fcdtool
