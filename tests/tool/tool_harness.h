// End-to-end harness: databases made by the test writer in a temporary
// directory, the built fcd run as a separate process, and its output parsed
// back by independent parsers (Python's csv and json modules, libsqlite3).
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "writer_names.h"

namespace fcdtool {

using Rows = std::vector<std::vector<std::string>>;

struct Result {
    int exitCode = -1;  // -1 when ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }
    // Names in the directory, sorted, hidden ones included.
    std::vector<std::string> list() const;

private:
    std::string path_;
};

// Text as a database program stores it: bytes below 0x80 plain, bytes of
// 0x80 and above as attributed characters that keep their byte, '\n' as a
// line end.
fcdtest::Text text(std::string_view s);
fcdtest::Item value(std::string_view s);

// A database of the layout with the fields `names` and a record of values
// for each row.
fcdtest::Database tableOf(fcdtest::Layout layout, const std::vector<std::string> &names,
                          const Rows &rows);
// Ann of Leeds, Bo of Lund and Cy of Cork, by Name, City and Zip; Cy has
// no Zip.
fcdtest::Database threePeople();

std::string writeDatabase(const TempDir &dir, std::string_view name, const fcdtest::Database &db);
void writeFile(const std::string &path, std::string_view bytes);
std::string readFile(const std::string &path);
bool exists(const std::string &path);

// Runs fcd with the arguments; `env` entries are added to the environment.
Result runFcd(const std::vector<std::string> &args,
              const std::map<std::string, std::string> &env = {});
// Runs fcd with standard input read from the file `input`.
Result runFcdReading(const std::vector<std::string> &args, const std::string &input);
// Runs fcd with its standard output on a terminal; `out` is what appeared there.
Result runOnTerminal(const std::vector<std::string> &args,
                     const std::map<std::string, std::string> &env = {});
// Starts fcd without waiting; stdout and stderr go to files in `dir`.
pid_t startFcd(const std::vector<std::string> &args, const TempDir &dir);
// Whether the process holds an output being written in `folder` as a file
// with no name yet (one linked into place when it is complete).
bool holdsUnnamedOutput(pid_t pid, const std::string &folder);

// The lines of a text, each with its line end.
std::vector<std::string> linesOf(const std::string &text);
// Whether `err` is one line of fcd's about `name` ("fcd: NAME: ...") that
// holds each of `words`: the words that matter of a message, not all of it.
testing::AssertionResult saysAbout(const std::string &err, const std::string &name,
                                   const std::vector<std::string> &words);

// Parses an output file back with Python: header row first (for json and
// ndjson the keys), then one row per record.
Rows parseBack(const std::string &format, const std::string &path);
// Every row of an SQLite query, values as text ("NULL" for null).
Rows queryDb(const std::string &path, const std::string &sql);

}  // namespace fcdtool
