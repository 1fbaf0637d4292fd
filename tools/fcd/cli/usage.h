// What fcd says of words it cannot take: unknown options and commands,
// empty values, and CLI11's own messages in fcd's words. Each is one line
// on standard error and exit status 2.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace fcd::cli {

// What is wrong with the words of the options, said before CLI11 takes
// them for something else (an unknown option for a missing file or a
// missing command, an empty --name= for one that takes the next word);
// empty when nothing is.
std::string optionWordsProblem(const CLI::App &app, int argc, char **argv);
// A word where a command belongs that is none: which are known, and the
// nearest one.
int unknownCommand(const std::string &word, const std::vector<std::string> &commands);
// CLI11's message, as fcd's other messages read.
int usageError(const CLI::ParseError &e, const CLI::App &app,
               const std::vector<std::string> &commands);

}  // namespace fcd::cli
