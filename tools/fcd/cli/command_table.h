// fcd's commands, one entry each: the name, the summary that --help shows,
// an example, and what declares the command's options. The command line is
// parsed against the table and the one command named is run.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

#include "fcd/fcd.h"

namespace fcd::cli {

// A command with its options declared: what runs it once the words are
// parsed, and the one file it reads (null for none), named in messages.
struct Invocation {
    std::function<int(const Module &)> run;
    const std::string *subject = nullptr;
};

struct CommandEntry {
    const char *name;
    const char *summary;
    const char *footer;
    Invocation (*declare)(CLI::App &command);
};

// Parses the words, loads the module and runs the command; the exit status.
int runCommandLine(int argc, char **argv);

}  // namespace fcd::cli
