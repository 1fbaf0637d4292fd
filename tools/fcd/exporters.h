// Writers for the output formats. Each takes the table's shape once, then
// the records one by one, so that a database of any size streams through.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fcd {

enum class Format { Csv, Tsv, Json, Ndjson, Sqlite, Text, Table };

const char *formatName(Format format);
// The file name extension for one output per input: csv, tsv, json, ndjson, sqlite.
const char *formatExtension(Format format);

// The name of the position column that --with-position adds.
inline constexpr std::string_view kPositionColumn = "_position";

struct Column {
    int number = 0;      // the field's number, 1-based
    std::string name;    // the field's name, converted
    std::string column;  // the unique column name
    uint32_t width = 0;  // display width
};

struct TableShape {
    std::vector<Column> columns;
    bool withPosition = false;
    bool header = true;  // csv and tsv: the header row
    bool raw = false;    // values are unconverted 8-bit characters
};

// Column names from field names: an empty name becomes field_N (N the
// field's number), and a name met before (compared without regard to ASCII
// case, as SQL does) gets _2, _3, ... The position column's name, when
// asked for, is taken first.
std::vector<std::string> columnNames(const std::vector<std::string> &names, bool withPosition);

class Exporter {
public:
    virtual ~Exporter() = default;
    virtual void begin(const TableShape &shape) = 0;
    // `values` holds one converted value per column.
    virtual void record(int32_t position, const std::vector<std::string> &values) = 0;
    virtual void finish() = 0;
};

// Text formats (csv, tsv, json, ndjson, text, table) written to `out`;
// write failures throw fcd::Error.
std::unique_ptr<Exporter> makeTextExporter(Format format, FILE *out);
// An SQLite database created at `path`, which must not hold one yet.
std::unique_ptr<Exporter> makeSqliteExporter(const std::string &path);

// Field encodings, exposed for tests.
std::string csvField(std::string_view value);
std::string tsvField(std::string_view value);
std::string jsonString(std::string_view value);
std::string sqlIdentifier(std::string_view name);
// A value fitted to a display width: cut with a marker when longer, padded
// with blanks when `pad`.
std::string fitToWidth(std::string_view value, size_t width, bool raw, bool pad);

}  // namespace fcd
