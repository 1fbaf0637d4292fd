// fcd's commands, each with its options as the command line gives them.
// Each returns the process exit code: 0 when every input was handled, 1
// when some failed; a usage error is thrown as UsageError (2).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/report.h"
#include "export/exporters.h"
#include "export/stack_columns.h"
#include "export/table_shape.h"
#include "fcd/fcd.h"
#include "reading/input.h"
#include "text/encoding.h"

namespace fcd {

enum class ListFormat { Text, Json, Csv };

struct InfoOptions {
    std::vector<std::string> files;
    bool salvage = false;
    ListFormat format = ListFormat::Text;
};
int runInfo(const Module &module, const InfoOptions &options);

struct FieldsOptions {
    std::string file;
    ReadOptions read;
    ListFormat format = ListFormat::Text;
};
int runFields(const Module &module, const FieldsOptions &options);

struct ShowOptions {
    std::string file;
    ReadOptions read;
    bool withPosition = false;
    bool usePager = true;  // through $PAGER when standard output is a terminal
};
int runShow(const Module &module, const ShowOptions &options);

struct RecordOptions {
    std::string file;
    std::optional<int64_t> position;  // the record's position, as --with-position reports it
    std::optional<int64_t> number;    // or its number, from 1
    Format format = Format::Text;
    ReadOptions read;
    bool header = true;
    bool withPosition = false;
};
int runRecord(const Module &module, const RecordOptions &options);

struct SchemaOptions {
    std::vector<std::string> files;
    std::string table;  // one input's: empty means its base name
    ReadOptions read;
    std::optional<SqlDialect> dialect;  // unset: the CREATE TABLE that the sqlite export runs
    bool withFields = false;            // the fields table too, with its rows
};
int runSchema(const Module &module, const SchemaOptions &options);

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
    // --stack: every input's records in one stream, after a column naming
    // the file each came from.
    bool stack = false;
    std::string stackColumn = std::string(kDefaultStackColumn);
    // --replace (sqlite, with --append): a table of the same name is
    // dropped and written anew in the transaction that writes it.
    bool replace = false;
    SqlDialect dialect = SqlDialect::Sqlite;  // sql
    bool dialectGiven = false;                // --dialect alone means -f sql
};
int runExport(const Module &module, const ExportOptions &options);

struct SalvageOptions {
    std::string input;
    std::string output;      // the repaired database; "-" for standard output
    std::string reportPath;  // empty: no report; "-" for standard output
};
int runSalvage(const Module &module, const SalvageOptions &options);

}  // namespace fcd
