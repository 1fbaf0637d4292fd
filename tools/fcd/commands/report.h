// What fcd says and how it ends: its exit codes, its lines on standard
// error, and the checked writes of what it prints.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "error.h"

namespace fcd {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Standard input, output or error that the caller closed is opened on
// /dev/null the wrong way round, so that using it fails (and says so) and
// no file that fcd opens takes its number. Call first.
void guardStandardDescriptors();
// The exit code once standard output has been flushed: a failure to write
// it that nothing reported yet is reported, and fails the run.
int exitAfterOutput(int code);

// One line on standard error: "fcd: FILE: message". Safe from any thread.
void reportProblem(const std::string &file, const std::string &message);
void reportWarning(const std::string &file, const std::string &message);
// The library's notices, told on standard error as fcd's own.
const NoticeSink &reportNotices();

// Refuses, with a usage error, standard output that is one of the inputs
// or a First Choice database: `>>` onto either would change it.
void checkStandardOutputAgainst(const std::vector<std::string> &inputs);

// Writes all of the text, or throws fcd::Error.
void printOrFail(FILE *out, const std::string &text);
// A stream in error has lost what it held: a later flush that has nothing
// left to write succeeds, so the error flag is looked at too.
void flushOrFail(FILE *out);

}  // namespace fcd
