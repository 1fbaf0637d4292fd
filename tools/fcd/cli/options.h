// The options that several commands share, declared on their CLI11
// parsers, and the checks of option values that CLI11 cannot make.
#pragma once

#include <CLI/CLI.hpp>

#include <map>
#include <string>
#include <vector>

#include "export/table_shape.h"
#include "text/encoding.h"

namespace fcd::cli {

// For the options whose empty value would name nothing.
extern const CLI::Validator kNotEmpty;

template <typename T>
std::vector<std::string> namesOf(const std::map<std::string, T> &choices) {
    std::vector<std::string> names;
    for (const auto &choice : choices) names.push_back(choice.first);
    return names;
}

// An option with a fixed set of names, matched without regard to case.
template <typename T>
CLI::Option *addChoice(CLI::App *command, const std::string &flags, T *target,
                       const std::map<std::string, T> &choices, const std::string &fallback,
                       const std::string &help) {
    auto store = [target, &choices](std::string value) {
        if (auto found = choices.find(fcd::asciiLower(value)); found != choices.end())
            *target = found->second;
    };
    return command->add_option_function<std::string>(flags, store, help)
        ->check(CLI::IsMember(namesOf(choices), CLI::ignore_case))
        ->default_str(fallback)
        ->type_name("NAME");
}

void addEncoding(CLI::App *command, std::string *encoding);
// --encoding, --salvage and (unless `fields` is false) --fields and --exclude.
void addRead(CLI::App *command, ReadOptions *read, bool fields = true);
// --limit N, of each input when there can be several; throws UsageError
// for a value that is no whole number.
void addLimit(CLI::App *command, ReadOptions *read, bool perInput);
// --types infer and --century-pivot.
void addTypes(CLI::App *command, ReadOptions *read);
// --type FIELD=TYPE (repeatable), --date-order and --decimal-comma; with addTypes.
void addNamedTypes(CLI::App *command, ReadOptions *read);

// The CSV delimiter is one byte of the output: one character of UTF-8
// that is one byte (ASCII), or with --encoding raw one byte of the file's.
// Throws UsageError.
void checkDelimiter(const std::string &delimiter, bool raw);

}  // namespace fcd::cli
