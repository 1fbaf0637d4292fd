// The subcommands. Each returns the process exit code: 0 when every input
// was handled, 1 when some failed; usage errors are the caller's (2).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "encoding.h"
#include "error.h"
#include "exporters.h"
#include "input.h"
#include "loader/module_loader.h"
#include "session.h"
#include "type_inference.h"

namespace fcd {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Thrown for a wrong combination of options that the parser cannot see.
class UsageError : public Error {
public:
    using Error::Error;
};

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

// How a database is read, for every command that reads one.
struct ReadOptions {
    std::string encoding = kDefaultEncoding;
    bool salvage = false;
    std::string fields;  // --fields: names or numbers, comma-separated; empty: all, in order
    bool inferTypes = false;
    TypeOptions types;
};

// The table shape of an open database, names converted and the fields
// chosen; throws UsageError for a field that is not there.
TableShape shapeOf(const Session &session, const Converter &converter, const ReadOptions &read,
                   bool withPosition, bool header);
// With --types infer: every record read once more, each column's type
// inferred from its values.
void inferTypes(const Input &input, const Converter &converter, const ReadOptions &read,
                TableShape &shape);
// Streams every record of the session through the exporter; returns the count.
uint64_t streamRecords(Session &session, const Converter &converter, Exporter &exporter,
                       const TableShape &shape);
// Warns of each record that reached past the end of the file and was left
// out; true when there was one.
bool reportCutRecords(const Session &session);

enum class ListFormat { Text, Json, Csv };

int runInfo(const host::Module &module, const std::vector<std::string> &files, bool salvage,
            ListFormat format);
int runFields(const host::Module &module, const std::string &file, const ReadOptions &read,
              ListFormat format);
int runShow(const host::Module &module, const std::string &file, const ReadOptions &read,
            bool withPosition, bool usePager);

struct RecordOptions {
    std::string file;
    std::optional<int64_t> position;  // the record's position, as --with-position reports it
    std::optional<int64_t> number;    // or its number, from 1
    Format format = Format::Text;
    ReadOptions read;
    bool header = true;
    bool withPosition = false;
};
int runRecord(const host::Module &module, const RecordOptions &options);

struct SchemaOptions {
    std::string file;
    std::string table;  // empty: the input's base name
    ReadOptions read;
};
int runSchema(const host::Module &module, const SchemaOptions &options);

struct ExportOptions {
    std::vector<std::string> inputs;
    std::optional<Format> format;  // unset: from the output's extension, else csv
    std::string output;            // empty or "-": standard output
    ReadOptions read;
    bool header = true;
    bool withPosition = false;
    unsigned jobs = 0;  // 0: one per core
    std::string table;  // sqlite: empty means the input's base name
    bool append = false;
    CsvStyle csv;
    bool lineEndingGiven = false;
    bool quiet = false;
};
int runExport(const host::Module &module, const ExportOptions &options);

}  // namespace fcd
