// Writers for the output formats. Each takes the table's shape once, then
// the records one by one, so that a database of any size streams through.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "export/type_inference.h"
#include "output/sink.h"
#include "reading/record_view.h"
#include "text/encoding.h"

struct sqlite3;

namespace fcd {

const char *formatName(Format format);
// The file name extension for one output per input: csv, tsv, json, ndjson, sqlite, xlsx.
const char *formatExtension(Format format);
// The format a file name's extension names (.csv, .tsv, .json, .ndjson or
// .jsonl, .sqlite, .sqlite3 or .db, .xlsx), if any.
std::optional<Format> formatOfPath(const std::string &path);

// The name of the position column that --with-position adds.
inline constexpr std::string_view kPositionColumn = "_position";

struct Column {
    int number = 0;      // the field's number, 1-based
    std::string name;    // the field's name, converted
    std::string column;  // the unique column name
    uint32_t width = 0;  // display width
    InferredType type;   // with --types infer; text otherwise
};

// How delimited text is written.
struct CsvStyle {
    char delimiter = ',';
    bool crlf = false;  // rows end in CRLF instead of LF
    bool bom = false;   // a UTF-8 byte order mark first

    // --null: written for an empty value (json, ndjson and sqlite: an
    // empty value is null); --quote: which values are quoted.
    std::optional<std::string> nullMark = std::nullopt;
    QuoteStyle quote = QuoteStyle::Minimal;
};

struct TableShape {
    std::vector<Column> columns;  // in output order
    bool withPosition = false;
    bool header = true;  // csv and tsv: the header row
    bool raw = false;    // values are unconverted 8-bit characters
    bool typed = false;  // the columns carry inferred types
    std::string table;   // sqlite: the table's name
    CsvStyle csv;
};

// Column names from field names: an empty name becomes field_N (N the
// field's number), and a name met before (compared without regard to ASCII
// case, as SQL does) gets _2, _3, ... The position column's name, when
// asked for, is taken first.
std::vector<std::string> columnNames(const std::vector<std::string> &names, bool withPosition);
// `base`, or else the first of base_2, base_3, ... that `taken` does not
// hold in ASCII lower case, which `taken` then holds too.
std::string uniqueColumnName(const std::string &base, std::set<std::string> &taken);

class Exporter {
public:
    virtual ~Exporter() = default;
    virtual void begin(const TableShape &shape) = 0;
    // `values` holds one converted value per column, in the shape's order.
    virtual void record(int32_t position, const std::vector<std::string> &values) = 0;
    // A record as the session holds it: each column takes its field's value,
    // converted on the way out. The same output as record() of the
    // converted values; the formats that export do it without a copy.
    virtual void recordUnconverted(const RecordView &record, const Converter &converter);
    virtual void finish() = 0;
    // The bytes of output so far, for the formats that know them; 0 else.
    virtual uint64_t outputSize() const { return 0; }
    // The exporter that takes the records: this one, or the one that it
    // hands them to unchanged, which a record loop can call directly.
    virtual Exporter &recordTaker() { return *this; }

protected:
    std::vector<std::string> converted_;  // for the formats that take converted values
    TableShape shape_;
};

// Text formats (csv, tsv, json, ndjson, text, table) written to `out`;
// write failures throw fcd::Error.
std::unique_ptr<Exporter> makeTextExporter(Format format, Sink &out);
// The same to a stdio stream.
std::unique_ptr<Exporter> makeTextExporter(Format format, FILE *out);

// An SQLite database file that takes one table per database exported into
// it, each in its own transaction, beside a table `fields` that lists every
// table's columns. A new file is written under its temporary name and
// renamed into place by the caller; with `append`, an existing file is
// opened and its other tables stay as they are. With `replace` too, a table
// of records that has the name a table is to take is dropped and written
// anew in the one transaction, so a failure leaves it as it was.
class SqliteTarget {
public:
    SqliteTarget(const std::string &path, bool append, bool replace = false);
    ~SqliteTarget();
    SqliteTarget(const SqliteTarget &) = delete;
    SqliteTarget &operator=(const SqliteTarget &) = delete;

    // The names of the tables for these wanted names, in order. A name taken
    // by a table in the database or by an earlier one here gets _2, _3, ...
    // when `renameTaken` (else it is refused when its table begins; with
    // `replace` a table in the database does not take its name), and
    // one that SQLite keeps for itself (sqlite_...) a leading _. The table
    // that lists every table's columns is named so that it meets none of
    // them: fields, or fcd_fields when a table of records takes fields.
    std::vector<std::string> nameTables(const std::vector<std::string> &wanted, bool renameTaken);
    // Why a wanted name was not given: "is taken by another table", ...
    static std::string whyRenamed(const std::string &wanted);

    // An exporter for one table; its finish() commits the table.
    std::unique_ptr<Exporter> table();
    // Closes the database; throws fcd::Error when SQLite cannot.
    void close();

private:
    friend class SqliteTableExporter;
    ::sqlite3 *db_ = nullptr;
    std::string path_;
    std::string columnsTable_ = "fields";
    bool replace_ = false;
};

// The CREATE TABLE statement of the table a shape gives, as `schema`
// prints it and the SQLite export runs it.
std::string createTableStatement(const TableShape &shape);

// The fields as JSON, one object a line between brackets: number, name,
// column and width, and with `typed` the type and how it was inferred; the
// `fields` member of a JSON export and what `fields -f json` prints.
std::string jsonFieldList(const std::vector<Column> &columns, bool typed);

// How delimited text writes one value: the header's names, `fields -f csv`.
std::string csvField(std::string_view value, char delimiter = ',');
std::string tsvField(std::string_view value);
// A JSON string; bytes that are not UTF-8 become U+FFFD, so that every
// document is valid.
std::string jsonString(std::string_view value);
// `"key":"name"` for a name of the system's (a file name), and where the
// name's bytes are not UTF-8, `,"key_bytes":"HEX"` with them exactly.
std::string jsonNameMembers(std::string_view key, std::string_view name);
// The shape with every name that goes into an SQLite TEXT value or
// identifier made UTF-8 (undecodable bytes become U+FFFD): the table's, the
// fields' and the columns', and how each column's type was inferred.
TableShape withUtf8Names(const TableShape &shape);
// `text` between two `quote`s, each quote inside it doubled.
std::string quotedDoubling(std::string_view text, char quote);
std::string sqlIdentifier(std::string_view name);
// A value fitted to a display width: cut with a marker when longer, padded
// with blanks when `pad`.
std::string fitToWidth(std::string_view value, size_t width, bool raw, bool pad);

}  // namespace fcd
