/*
 * Finds faults in the command line and words the messages for them. optionWordsProblem walks argv
 * against the options declared on the parsers and returns a text without printing it, so it
 * depends on every command being declared beforehand. unknownCommand and usageError print to
 * standard error and return the usage status for the caller to exit with.
 */
#include "cli/usage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "commands/report.h"
#include "text/encoding.h"

namespace fcd::cli {

namespace {

// An unknown option: a word that starts with - and is no option of the
// command it follows (most likely a file whose name starts with -).
std::string unknownOptionMessage(const std::string &word) {
    // A dot or a slash suggests a path, so -old.dbf gets the hint about ./-old.dbf, while -x gets
    // the short message.
    if (word.find_first_of("./") == std::string::npos) return "unknown option " + word;
    return "unknown option " + word + "; a file whose name starts with - is named ./" + word +
           ", or given after --";
}

}  // namespace

std::string optionWordsProblem(const CLI::App &app, int argc, char **argv) {
    const CLI::App *scope = &app;
    auto find = [&scope](const std::string &name, bool isLong) -> const CLI::Option * {
        // A command's own options are searched before those of its parent. The top-level app has
        // no parent, so there just one list is searched.
        for (const CLI::App *in : {scope, scope->get_parent()}) {
            if (in == nullptr) continue;
            for (const CLI::Option *option : in->get_options()) {
                const auto &names = isLong ? option->get_lnames() : option->get_snames();
                if (std::find(names.begin(), names.end(), name) != names.end()) return option;
            }
        }
        return nullptr;
    };
    auto takesValue = [](const CLI::Option *option) { return option->get_type_size_max() > 0; };
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") break;
        if (word.size() < 2 || word[0] != '-') {
            // The first command name fixes the scope. Later words are not compared, so a file
            // called like a command does not change which options are known.
            if (scope == &app)
                for (const CLI::App *command : app.get_subcommands({}))
                    if (command->get_name() == word) scope = command;
            continue;
        }
        // Left for CLI11 to judge, so that a negative value such as -1 is not reported as an
        // unknown option.
        if (word.find_first_not_of("-0123456789.") == std::string::npos) continue;  // a number
        if (word[1] == '-') {
            const size_t equals = word.find('=');
            // Without an = sign, equals is npos, and the count npos - 2 still takes the rest of
            // the word. In the empty-value test npos + 1 wraps to 0, which is no word's size here.
            const CLI::Option *option = find(word.substr(2, equals - 2), true);
            if (option == nullptr) return unknownOptionMessage(word);
            // CLI11 would take the next word for the value that is not there.
            if (takesValue(option) && equals + 1 == word.size())
                return word.substr(0, equals) + ": an empty value names nothing";
            // The next word is the value; skipping it keeps a value that starts with - from being
            // looked up as an option.
            if (takesValue(option) && equals == std::string::npos) ++i;
            continue;
        }
        // Short options, grouped: flags, then one that takes the rest or the next word.
        for (size_t at = 1; at < word.size(); ++at) {
            const CLI::Option *option = find(word.substr(at, 1), false);
            if (option == nullptr) return unknownOptionMessage(word);
            if (!takesValue(option)) continue;
            // If n takes a value, -n5 carries it in the same word, while -n or a group ending in n
            // takes the next word, which is skipped.
            if (at + 1 == word.size()) ++i;
            break;
        }
    }
    return {};
}

namespace {

// The number of single-character edits between two words.
size_t editDistance(const std::string &a, const std::string &b) {
    // One row of the usual table is enough: row[j] is the distance from the part of a read so far
    // to the first j characters of b. diagonal saves the value that the previous step overwrote.
    // Swapped letters cost two edits, so shwo is 2 away from show.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string commandList(const std::vector<std::string> &commands) {
    std::string list;
    for (const std::string &c : commands) list += (list.empty() ? "" : ", ") + c;
    return list;
}

}  // namespace

int unknownCommand(const std::string &word, const std::vector<std::string> &commands) {
    std::string nearest;
    // One more than the largest distance that counts as a likely slip: up to 2 edits are accepted.
    size_t best = 3;
    for (const std::string &c : commands) {
        size_t d = editDistance(fcd::asciiLower(word), c);
        // A beginning of a command counts however much is lacking: sch is 3 edits from schema, yet
        // suggests it. On equal distances the earlier command stays.
        if (d < best || (c.rfind(fcd::asciiLower(word), 0) == 0 && !word.empty())) {
            best = std::min(d, best);
            nearest = c;
        }
    }
    std::fprintf(stderr, "fcd: unknown command %s%s\nThe commands are %s; fcd --help tells more.\n",
                 word.c_str(), nearest.empty() ? "" : ("; did you mean " + nearest + "?").c_str(),
                 commandList(commands).c_str());
    return kExitUsage;
}

int usageError(const CLI::ParseError &e, const CLI::App &app,
               const std::vector<std::string> &commands) {
    std::string message = e.what();
    // Compared with CLI11's own wording, so the replacement depends on that text staying the same.
    if (message == "A subcommand is required")
        message = "a command is needed: " + commandList(commands);
    if (!message.empty()) message[0] = static_cast<char>(std::tolower(message[0]));
    std::string help = "fcd --help";
    // Without a filter get_subcommands gives the commands that were parsed, not all that exist, so
    // the hint names the command in use, or fcd itself when there is none.
    for (const CLI::App *sub : app.get_subcommands()) help = "fcd " + sub->get_name() + " --help";
    std::fprintf(stderr, "fcd: %s\nRun %s for more information.\n", message.c_str(), help.c_str());
    return kExitUsage;
}

}  // namespace fcd::cli
