// The subcommands. Each returns the process exit code: 0 when every input
// was handled, 1 when some failed; usage errors are the caller's (2).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/report.h"
#include "export/exporters.h"
#include "export/table_shape.h"
#include "loader/module_loader.h"
#include "reading/input.h"
#include "text/encoding.h"

namespace fcd {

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
