// Reading First Choice databases through the reader module, as fcd does:
// open one by its path or from bytes in memory, salvaged first when asked;
// its fields, layout, counts and size; its records in file order, or one
// by its position; its columns typed as `fcd export --types infer` types
// them; and the export formats of `fcd export`, written into a file or
// into memory. Failures come back as values that say what kind of
// failure they are, and the library never prints: what it has to say
// besides goes to a callback of the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "xf_fcd.h"

namespace host {
struct ModuleEntries;
}

namespace fcd {

// ---- Failures and notices -------------------------------------------------

enum class FailureKind {
    NotADatabase,  // the module does not take it, and it has no database's signature
    Damaged,       // a database whose structure is damaged: `reason` says how
    CutShort,      // a database that ends before its blocks do: `size` is what it has
    Io,            // the system failed a read or a write, or the file changed meanwhile
    NoRecord,      // no record where one was asked for
    Module,        // the reader module cannot be found, loaded or set to work
    Usage,         // a request that cannot be carried out as asked
};

struct Failure {
    FailureKind kind = FailureKind::Io;
    // The whole of it in a plain sentence, as fcd writes it after the name
    // of the file.
    std::string message;
    std::string reason;   // Damaged: what is wrong; Io: the system's reason
    int64_t size = -1;    // CutShort: the bytes the file has
    int systemError = 0;  // Io: the system's error number, 0 when it gave none
};

// A value, or the failure that kept it from being made.
template <typename T>
class Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Failure failure) : state_(std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T &value() { return std::get<0>(state_); }
    const T &value() const { return std::get<0>(state_); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }
    const Failure &failure() const { return std::get<1>(state_); }

private:
    std::variant<T, Failure> state_;
};

// Something the caller may want to tell its user without anything having
// failed: a warning (a record left out, an input cut off) or a note (what
// salvage repaired).
struct Notice {
    enum class Kind { Warning, Note };
    Kind kind = Kind::Warning;
    std::string name;  // the input it concerns
    std::string message;
};
using NoticeSink = std::function<void(const Notice &)>;

// ---- The module -----------------------------------------------------------

// The reader module that does the reading: a libxf_fcd.so loaded from a
// path, or one linked into the program. Copies share it; it stays loaded
// while a copy or a database opened with it is there.
class Module {
public:
    static Result<Module> load(const std::string &path);
    // As fcd finds it: `path` when one is given, else $FCD_MODULE, else
    // beside the program and in its ../lib folders.
    static Result<Module> find(const std::string &path = {});
    // A module linked into the program, by its VwGetRtns.
    static Module linked(VwGetRtnsFn getRtns);

    const host::ModuleEntries &entries() const;
    // Where it was loaded from; empty when it is linked in.
    const std::string &path() const;

private:
    struct Held;
    explicit Module(std::shared_ptr<const Held> held) : held_(std::move(held)) {}
    std::shared_ptr<const Held> held_;
};

// ---- Databases and records ------------------------------------------------

enum class Layout { Run, Linked };

struct Field {
    int number = 0;      // from 1, in file order
    std::string name;    // converted from the file's code page
    std::string column;  // a name no other column has: field_N for an empty name, NAME_2, ...
    uint32_t width = 0;  // the display width
};

// Where one value lies in a record's bytes.
struct ValueSpan {
    uint32_t offset = 0;
    uint32_t length = 0;
};

// A record's values as the module delivered them, one per field, in the
// file's code page; valid until the next record is read from where it came.
struct RecordView {
    int32_t position = 0;  // where reading this record starts: what recordAt() takes
    const char *bytes = nullptr;
    const ValueSpan *spans = nullptr;
    size_t count = 0;
    size_t totalSize = 0;  // of all the values together

    // The value of a field by its index from 0; empty past the last.
    std::string_view value(size_t field) const {
        if (field >= count) return {bytes, 0};
        return {bytes + spans[field].offset, spans[field].length};
    }
};

struct OpenOptions {
    // The code page of the file's text: cp437, cp850, cp1252, latin1, any
    // name iconv knows, or raw for the bytes as stored.
    std::string encoding = "cp437";
    // Salvage first, and read what is recovered.
    bool salvage = false;
    // The input's name in messages and notices: its path, or "bytes".
    std::string name;
    NoticeSink notices;
};

// One pass over a database's records in file order, in a module instance
// of its own.
class Records {
public:
    Records(Records &&) noexcept;
    Records &operator=(Records &&) noexcept;
    ~Records();

    // The next record: false at the end, or on a failure, which failure()
    // then holds. Records that reach past the end of the file are passed
    // over, with a warning to the notices.
    bool next(RecordView *record);
    const std::optional<Failure> &failure() const;
    // Records passed over so far because they reach past the end of the file.
    uint64_t cutShort() const;
    // Reading stopped because the record chain ended before the header's count.
    bool chainEndedEarly() const;

private:
    friend class Database;
    struct State;
    explicit Records(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

class Database {
public:
    static Result<Database> open(const Module &module, const std::string &path,
                                 OpenOptions options = {});
    static Result<Database> fromBytes(const Module &module, std::vector<uint8_t> bytes,
                                      OpenOptions options = {});
    Database(Database &&) noexcept;
    Database &operator=(Database &&) noexcept;
    ~Database();

    const std::string &name() const;
    const std::vector<Field> &fields() const;
    Layout layout() const;
    const std::string &formatName() const;  // as the module names it
    uint64_t declaredRecords() const;       // the count the header gives
    int64_t size() const;                   // the bytes read: the file's, or salvage's image
    bool salvaged() const;                  // salvage repaired something: this is not the file
    bool lossy() const;                     // salvage gave records back partial or lost some
    // A value converted from the file's code page, as the field names are.
    std::string text(std::string_view value) const;

    Result<Records> records() const;
    // The one record that starts at `position`, as records report it; the
    // view holds until the next call of recordAt().
    Result<RecordView> recordAt(int32_t position);

private:
    friend struct DatabaseAccess;
    struct State;
    explicit Database(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// ---- Typed columns ----------------------------------------------------------

enum class ColumnType { Text, Integer, Real, Date, Boolean };

// A value under its column's type.
struct TypedValue {
    enum class Kind { Null, Integer, Real, Text, Boolean } kind = Kind::Null;
    int64_t integer = 0;
    double real = 0;
    bool boolean = false;
    std::string text;  // the value as is, or for a date "YYYY-MM-DD"
};

struct InferredType;

// A column as `fcd export --types infer` types it: a type only when every
// value that is not empty fits it.
class TypedColumn {
public:
    Field field;
    ColumnType type = ColumnType::Text;
    std::string how;  // how the type was inferred, in plain words, as the exports say

    // A value of the column, converted as Database::text gives it: Null when
    // empty, else the number, truth value or date it is; the text as it is
    // for a text column, or a value that does not fit the type. A value that
    // does not fit a type named in ExportSettings::columnTypes is Null.
    TypedValue value(std::string_view text) const;

private:
    friend struct DatabaseAccess;
    std::shared_ptr<const InferredType> inferred_;
};

struct ExportSettings;

// The columns that `settings.fields` chooses (all, in order, when empty),
// typed from every record with `settings.centuryPivot`.
Result<std::vector<TypedColumn>> typedColumns(Database &database, const ExportSettings &settings);

// ---- Export ---------------------------------------------------------------

enum class Format { Csv, Tsv, Json, Ndjson, Sqlite, Text, Table, Xlsx, Sql };

// How dates are read: the order of day, month and year.
enum class DateOrder { DayMonthYear, MonthDayYear, YearMonthDay };
// Which CSV values are quoted: those that need it, all, or all but numbers.
enum class QuoteStyle { Minimal, All, NonNumeric };

// The database an sql export's statements are written for.
enum class SqlDialect { Sqlite, Postgres, Mysql };

// The options of `fcd export` that shape what it writes.
struct ExportSettings {
    Format format = Format::Csv;
    std::string fields;             // names, numbers or ranges (2-4), comma-separated; empty: all
    std::string exclude;            // the same, taken out of what `fields` chose
    std::optional<uint64_t> limit;  // at most this many records, in file order; 0: none
    bool header = true;             // csv, tsv: the header row
    bool withPosition = false;
    bool inferTypes = false;  // sqlite, json, ndjson
    int centuryPivot = 1900;  // where two-digit years start
    char delimiter = ',';     // csv
    bool crlf = false;        // csv, tsv: rows end in CRLF
    bool bom = false;         // csv, tsv: a UTF-8 byte order mark first
    std::string table;        // sqlite, sql: the table's name; empty: the input's base name

    // Column types named, by field name, column name or number; with or
    // without inferTypes, a named type wins for its column. A value that
    // does not fit its named type becomes null, with a warning.
    std::vector<std::pair<std::string, ColumnType>> columnTypes = {};
    // Dates read in this order whatever their separator (/ . -), besides
    // YYYY-MM-DD; unset: MM/DD/YY, DD.MM.YY and YYYY-MM-DD.
    std::optional<DateOrder> dateOrder = std::nullopt;
    bool decimalComma = false;  // numbers have a decimal comma: 1.234,5 and 3,14
    // csv, tsv: written for an empty value, and a value equal to it quoted
    // in csv; json, ndjson, sqlite: an empty value is null.
    std::optional<std::string> nullMark = std::nullopt;
    QuoteStyle quote = QuoteStyle::Minimal;   // csv
    SqlDialect dialect = SqlDialect::Sqlite;  // sql: the database the statements are for
};

struct Exported {
    uint64_t records = 0;
    bool whole = true;  // no record was left out, and salvage lost none
};

// The records as `fcd export` writes them, byte for byte, into memory; any
// format but sqlite and xlsx.
Result<Exported> exportToMemory(Database &database, const ExportSettings &settings,
                                std::string *out);
// The same into a file, which appears whole or not at all; sqlite and xlsx too.
Result<Exported> exportToFile(Database &database, const ExportSettings &settings,
                              const std::string &path);

}  // namespace fcd
