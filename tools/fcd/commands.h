// The subcommands. Each returns the process exit code: 0 when every input
// was handled, 1 when some failed; usage errors are the caller's (2).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "encoding.h"
#include "error.h"
#include "exporters.h"
#include "loader/module_loader.h"
#include "session.h"

namespace fcd {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Thrown for a wrong combination of options that the parser cannot see.
class UsageError : public Error {
public:
    using Error::Error;
};

// One line on standard error: "fcd: FILE: message". Safe from any thread.
void reportProblem(const std::string &file, const std::string &message);
void reportWarning(const std::string &file, const std::string &message);

// Opens a session or throws fcd::Error with the reason. With `salvage` the
// file is salvaged in memory first, and *lossy (when given) tells whether
// records came back partial or were lost.
std::unique_ptr<Session> openOrThrow(const host::Module &module, const std::string &path,
                                     bool salvage = false, bool *lossy = nullptr);
// Whether the two paths name the same existing file.
bool sameFile(const std::string &a, const std::string &b);

// The table shape of an open database, names converted.
TableShape shapeOf(const Session &session, const Converter &converter, bool withPosition,
                   bool header);
// Warns of each record that reached past the end of the file and was left
// out; true when there was one.
bool reportCutRecords(const Session &session);
// Streams every record of the session through the exporter; returns the count.
uint64_t streamRecords(Session &session, const Converter &converter, Exporter &exporter,
                       const TableShape &shape);

int runInfo(const host::Module &module, const std::vector<std::string> &files, bool salvage);
int runFields(const host::Module &module, const std::string &file, Encoding encoding, bool salvage);
int runShow(const host::Module &module, const std::string &file, Encoding encoding,
            bool withPosition, bool usePager, bool salvage);
int runRecord(const host::Module &module, const std::string &file, int64_t position, Format format,
              Encoding encoding, bool header, bool withPosition, bool salvage);

struct ExportOptions {
    std::vector<std::string> inputs;
    Format format = Format::Csv;
    std::string output;  // empty: standard output
    Encoding encoding = Encoding::Cp437;
    bool header = true;
    bool withPosition = false;
    unsigned jobs = 0;  // 0: one per core
    bool salvage = false;
};
int runExport(const host::Module &module, const ExportOptions &options);

}  // namespace fcd
