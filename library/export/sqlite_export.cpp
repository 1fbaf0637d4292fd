// SQLite output: one table per database, named after it, with one column
// per field, and a table `fields` listing every table's columns. In a new
// file, a table of text has its rows written straight into its pages
// (sqlite_table_pages.h); otherwise each table is filled in one
// transaction through a prepared statement that inserts many rows at once,
// every value bound as a parameter without a copy and every identifier
// quoted.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "error.h"
#include "export/byte_forms.h"
#include "export/exporters.h"
#include "export/row_values.h"
#include "export/sqlite_table_pages.h"
#include "text/encoding.h"

namespace fcd {

namespace {

// The table that lists every table's columns.
std::string columnsTableStatement(const std::string &name) {
    return "CREATE TABLE IF NOT EXISTS " + sqlIdentifier(name) +
           " (\"table\" TEXT NOT NULL, \"number\" INTEGER NOT NULL, \"name\" TEXT NOT NULL, "
           "\"column\" TEXT NOT NULL, \"width\" INTEGER NOT NULL, \"type\" TEXT NOT NULL, "
           "\"inferred\" TEXT, PRIMARY KEY (\"table\", \"column\"))";
}
// Names the columns table may take, in order.
constexpr const char *kColumnsTableNames[] = {"fields", "fcd_fields"};
// How long a database that another program (another fcd --append) is
// writing is waited for, as `sqlite3 -cmd ".timeout MS"` waits.
constexpr int kLockWaitMs = 60'000;
// SQLite keeps the names that begin with this for its own tables.
constexpr std::string_view kReservedPrefix = "sqlite_";

[[noreturn]] void fail(sqlite3 *db, const std::string &what) {
    throw Error("SQLite: " + what + ": " + sqlite3_errmsg(db));
}

void exec(sqlite3 *db, const std::string &sql, const char *what) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, what);
}

// Finalizes a statement however its scope is left, so that an error does
// not keep the database from closing.
struct Finalized {
    sqlite3_stmt *statement;
    ~Finalized() { sqlite3_finalize(statement); }
};

sqlite3_stmt *prepare(sqlite3 *db, const std::string &sql) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        fail(db, "cannot prepare the statement");
    return statement;
}

// Whether a table of that name is there, ignoring case as SQL does.
bool hasTable(sqlite3 *db, const std::string &name) {
    sqlite3_stmt *query =
        prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE");
    sqlite3_bind_text(query, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    bool found = sqlite3_step(query) == SQLITE_ROW;
    sqlite3_finalize(query);
    return found;
}

// Whether the table of that name is a columns table as fcd makes them.
bool isColumnsTable(sqlite3 *db, const std::string &name) {
    sqlite3_stmt *query = prepare(
        db, "SELECT count(*) FROM pragma_table_info(?) WHERE name IN ('table', 'column', 'width')");
    const Finalized finalize{query};
    sqlite3_bind_text(query, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    return sqlite3_step(query) == SQLITE_ROW && sqlite3_column_int(query, 0) == 3;
}

bool reservedName(const std::string &name) {
    return asciiLower(name).rfind(kReservedPrefix, 0) == 0;
}

// A single number a query gives, or -1.
int64_t queryNumber(sqlite3 *db, const std::string &sql, const std::string &text = {}) {
    const Finalized query{prepare(db, sql)};
    if (!text.empty())
        sqlite3_bind_text(query.statement, 1, text.data(), static_cast<int>(text.size()),
                          SQLITE_STATIC);
    return sqlite3_step(query.statement) == SQLITE_ROW ? sqlite3_column_int64(query.statement, 0)
                                                       : -1;
}

std::string queryText(sqlite3 *db, const std::string &sql) {
    const Finalized query{prepare(db, sql)};
    if (sqlite3_step(query.statement) != SQLITE_ROW) return {};
    const unsigned char *text = sqlite3_column_text(query.statement, 0);
    return text != nullptr ? reinterpret_cast<const char *>(text) : "";
}

// The INSERT of `rows` rows of `count` values each.
std::string insertStatement(const std::string &table, size_t count, size_t rows) {
    std::string row = "(";
    for (size_t i = 0; i < count; ++i) row += i == 0 ? "?" : ", ?";
    row += ")";
    std::string insert = "INSERT INTO " + sqlIdentifier(table) + " VALUES " + row;
    for (size_t r = 1; r < rows; ++r) insert += ", " + row;
    return insert;
}

}  // namespace

class SqliteTableExporter : public Exporter {
public:
    SqliteTableExporter(sqlite3 *db, const std::string &columnsTable, bool replace)
        : db_(db), columnsTable_(columnsTable), replace_(replace) {}
    ~SqliteTableExporter() override {
        sqlite3_finalize(insert_);
        sqlite3_finalize(insertMany_);
        if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        if (committedEmpty_) dropUnfinishedTable();
    }

    void begin(const TableShape &given) override {
        const TableShape shape = withUtf8Names(given);
        shape_ = shape;
        columns_ = ColumnFields(shape.columns);
        // The write lock at once: a transaction that reads first and writes
        // later could not wait for another writer without deadlock.
        exec(db_, "BEGIN IMMEDIATE", "cannot begin the transaction");
        open_ = true;
        const bool replacing = hasTable(db_, shape.table);
        if (replacing && (!replace_ || asciiLower(shape.table) == asciiLower(columnsTable_)))
            throw Error("the table " + shape.table + " is already in the database; name another " +
                        (replace_ ? "with --table" : "with --table, or replace it with --replace"));
        exec(db_, columnsTableStatement(columnsTable_), "cannot create the columns table");
        if (replacing) dropTable(shape.table);
        sqlite3_stmt *field = prepare(
            db_, "INSERT INTO " + sqlIdentifier(columnsTable_) + " VALUES (?, ?, ?, ?, ?, ?, ?)");
        const Finalized finalizeField{field};
        for (const Column &c : shape.columns) {
            bindText(field, 1, shape.table);
            sqlite3_bind_int(field, 2, c.number);
            bindText(field, 3, c.name);
            bindText(field, 4, c.column);
            sqlite3_bind_int64(field, 5, c.width);
            // A name with static storage: bound as it is, not through a temporary.
            sqlite3_bind_text(field, 6, shape.typed ? typeName(c.type.type) : "text", -1,
                              SQLITE_STATIC);
            if (shape.typed)
                bindText(field, 7, c.type.how);
            else
                sqlite3_bind_null(field, 7);
            step(field);
        }
        exec(db_, createTableStatement(shape), "cannot create the table");
        if (writesPages(shape)) return startPages(shape);
        const size_t count = shape.columns.size() + (shape.withPosition ? 1 : 0);
        insert_ = prepare(db_, insertStatement(shape.table, count, 1));
        // Rows go in several to a statement: each statement costs SQLite as
        // much again as the row it inserts.
        const auto most =
            static_cast<size_t>(std::max(sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1), 1));
        rowsPerInsert_ = std::clamp<size_t>(most / std::max<size_t>(count, 1), 1, kRowsPerInsert);
        if (rowsPerInsert_ > 1)
            insertMany_ = prepare(db_, insertStatement(shape.table, count, rowsPerInsert_));
    }

    void record(int32_t position, const std::vector<std::string> &values) override {
        if (pages_) {
            views_.assign(shape_.columns.size(), std::string_view());
            for (size_t i = 0; i < views_.size() && i < values.size(); ++i) views_[i] = values[i];
            return addPageRow(position);
        }
        for (size_t i = 0; i < shape_.columns.size(); ++i) {
            const std::string_view value = i < values.size() ? values[i] : std::string_view();
            char *at = room(value.size());
            std::memcpy(at, value.data(), value.size());
            addValue(at + value.size());
        }
        rowDone(position);
    }

    void recordUnconverted(const RecordView &record, const Converter &converter) override {
        const ByteForms &forms = forms_.of(converter, nullptr);
        if (pages_) return pageRowOf(record, forms);
        if (forms.keepsAsIs(record.bytes, record.totalSize)) {
            // The record's bytes are its text: one copy of them all, and
            // each column's value where its field lies among them.
            char *const base = room(record.totalSize);
            std::memcpy(base, record.bytes, record.totalSize);
            for (size_t field : columns_.fields()) {
                const std::string_view value = record.value(field);
                spans_.push_back(
                    {textSize_ + static_cast<size_t>(value.data() - record.bytes), value.size()});
            }
            textSize_ += record.totalSize;
            return rowDone(record.position);
        }
        // Room for the whole row at once: a field taken twice counts twice.
        char *const base = room(columns_.of(record).totalSize() * forms.widest());
        char *out = base;
        for (size_t field : columns_.fields()) {
            // The record's values have their padding, as put() needs.
            const std::string_view value = record.value(field);
            char *end = forms.put(out, value.data(), value.size());
            spans_.push_back(
                {textSize_ + static_cast<size_t>(out - base), static_cast<size_t>(end - out)});
            out = end;
        }
        textSize_ += static_cast<size_t>(out - base);
        rowDone(record.position);
    }

    void finish() override {
        if (pages_) {
            pages_->finish();
            pages_.reset();
            committedEmpty_ = false;
            return;
        }
        // The last rows, short of a whole statement, one by one.
        for (size_t row = 0; row < positions_.size(); ++row) {
            bindRow(insert_, 1, row);
            step(insert_);
        }
        clearRows();
        sqlite3_finalize(insert_);
        insert_ = nullptr;
        sqlite3_finalize(insertMany_);
        insertMany_ = nullptr;
        exec(db_, "COMMIT", "cannot commit the transaction");
        open_ = false;
    }

private:
    static constexpr size_t kRowsPerInsert = 64;

    // The table and its columns' rows, within the transaction that writes
    // it anew.
    void dropTable(const std::string &table) {
        exec(db_, "DROP TABLE " + sqlIdentifier(table), "cannot drop the table it replaces");
        const Finalized rows{prepare(db_, "DELETE FROM " + sqlIdentifier(columnsTable_) +
                                              " WHERE \"table\" = ? COLLATE NOCASE")};
        bindText(rows.statement, 1, table);
        step(rows.statement);
    }

    // Room for a value of up to n bytes after the values so far.
    char *room(size_t n) {
        const size_t need = textSize_ + n + ByteForms::kSlotSize;
        if (text_.size() < need) text_.resize(std::max(need, 2 * text_.size()));
        return text_.data() + textSize_;
    }
    void addValue(const char *end) {
        const size_t size = static_cast<size_t>(end - (text_.data() + textSize_));
        spans_.push_back({textSize_, size});
        textSize_ += size;
    }
    void rowDone(int32_t position) {
        positions_.push_back(position);
        if (positions_.size() < rowsPerInsert_ || insertMany_ == nullptr) return;
        const size_t perRow = shape_.columns.size() + (shape_.withPosition ? 1 : 0);
        for (size_t row = 0; row < positions_.size(); ++row)
            bindRow(insertMany_, 1 + row * perRow, row);
        step(insertMany_);
        clearRows();
    }
    void clearRows() {
        positions_.clear();
        spans_.clear();
        textSize_ = 0;
    }

    // Binds one held row from parameter `first` on. The text stays where it
    // is until the statement has been stepped; every parameter is bound
    // anew for each row, so the bindings need no clearing.
    void bindRow(sqlite3_stmt *statement, size_t first, size_t row) {
        auto index = static_cast<int>(first);
        if (shape_.withPosition) sqlite3_bind_int64(statement, index++, positions_[row]);
        const size_t columns = shape_.columns.size();
        const Span *spans = spans_.data() + row * columns;
        if (!shape_.typed && !shape_.raw && !shape_.csv.nullMark) {
            // Text as it is, the usual case.
            for (size_t i = 0; i < columns; ++i)
                sqlite3_bind_text(statement, index++, text_.data() + spans[i].offset,
                                  static_cast<int>(spans[i].length), SQLITE_STATIC);
            return;
        }
        for (size_t i = 0; i < columns; ++i) {
            const Span &span = spans[i];
            const std::string_view text(text_.data() + span.offset, span.length);
            if (shape_.typed)
                bindTyped(statement, index++, shape_.columns[i].type, text);
            else
                bindValue(statement, index++, text);
        }
    }
    // Bytes that are not UTF-8 (--encoding raw) go in as a BLOB, which
    // readers take as bytes instead of failing to decode them as text.
    void bindValue(sqlite3_stmt *statement, int index, std::string_view text) {
        if (text.empty() && shape_.csv.nullMark)  // --null: empty is NULL
            sqlite3_bind_null(statement, index);
        else if (shape_.raw && !isUtf8(text))
            sqlite3_bind_blob(statement, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_STATIC);
        else
            bindText(statement, index, text);
    }
    void bindTyped(sqlite3_stmt *statement, int index, const InferredType &type,
                   std::string_view text) {
        // Text as it is, and an empty value as NULL, without a copy.
        if (type.type == ColumnType::Text) {
            if (text.empty())
                sqlite3_bind_null(statement, index);
            else
                bindValue(statement, index, text);
            return;
        }
        const TypedValue v = typedValue(type, text);
        switch (v.kind) {
        case TypedValue::Kind::Null: sqlite3_bind_null(statement, index); break;
        case TypedValue::Kind::Integer: sqlite3_bind_int64(statement, index, v.integer); break;
        case TypedValue::Kind::Real: sqlite3_bind_double(statement, index, v.real); break;
        case TypedValue::Kind::Boolean:
            sqlite3_bind_int(statement, index, v.boolean ? 1 : 0);
            break;
        case TypedValue::Kind::Text:
            // v ends with this call: SQLite takes its own copy.
            sqlite3_bind_text(statement, index, v.text.data(), static_cast<int>(v.text.size()),
                              SQLITE_TRANSIENT);
            break;
        }
    }
    // No binding from a temporary: SQLITE_STATIC keeps the pointer.
    void bindText(sqlite3_stmt *statement, int index, const char *text) = delete;
    void bindText(sqlite3_stmt *statement, int index, const std::string &text) {
        bindText(statement, index, std::string_view(text));
    }
    // The text must stay where it is until the statement has been stepped.
    void bindText(sqlite3_stmt *statement, int index, std::string_view text) {
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_STATIC);
    }
    void step(sqlite3_stmt *statement) {
        if (sqlite3_step(statement) != SQLITE_DONE) fail(db_, "cannot insert");
        sqlite3_reset(statement);
    }

    // Text rows of a table in a database built whole, with no journal, go
    // straight to the table's pages; typed and raw values, NULLs for --null,
    // and tables in a database that was there before, through SQLite's INSERT.
    bool writesPages(const TableShape &shape) {
        return !shape.typed && !shape.raw && !shape.csv.nullMark &&
               queryText(db_, "PRAGMA main.journal_mode") == "off" &&
               queryNumber(db_, "PRAGMA main.auto_vacuum") == 0 &&
               queryText(db_, "PRAGMA main.encoding") == "UTF-8" &&
               queryNumber(db_,
                           "SELECT count(*) FROM sqlite_master WHERE type != 'table' AND "
                           "tbl_name = ?",
                           shape.table) == 0;
    }
    void startPages(const TableShape &shape) {
        const int64_t root =
            queryNumber(db_, "SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = ?",
                        shape.table);
        if (root <= 1) fail(db_, "cannot find the table's root page");
        // The table and its columns are committed first; until finish()
        // the table is there empty, and is dropped again if it does not
        // come to that.
        exec(db_, "COMMIT", "cannot commit the table's columns");
        open_ = false;
        committedEmpty_ = true;
        sqlite3_file *file = nullptr;
        if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
            file == nullptr || file->pMethods == nullptr)
            fail(db_, "cannot reach the database file");
        pages_ = std::make_unique<SqliteTablePages>(file, static_cast<uint32_t>(root));
    }
    void pageRowOf(const RecordView &record, const ByteForms &forms) {
        views_.resize(columns_.fields().size());
        if (forms.keepsAsIs(record.bytes, record.totalSize)) {
            for (size_t i = 0; i < views_.size(); ++i)
                views_[i] = record.value(columns_.fields()[i]);
            return addPageRow(record.position);
        }
        char *const base = room(columns_.of(record).totalSize() * forms.widest());
        char *out = base;
        std::vector<size_t> &ends = pageValueEnds_;
        ends.clear();
        for (size_t field : columns_.fields()) {
            const std::string_view value = record.value(field);
            out = forms.put(out, value.data(), value.size());
            ends.push_back(static_cast<size_t>(out - base));
        }
        for (size_t i = 0, start = 0; i < views_.size(); start = ends[i++])
            views_[i] = std::string_view(base + start, ends[i] - start);
        addPageRow(record.position);
    }
    void addPageRow(int32_t position) {
        pages_->addRow(shape_.withPosition ? std::optional<int64_t>(position) : std::nullopt,
                       views_.data(), views_.size());
    }
    // The table and its lines in the columns table, gone again; from the
    // destructor, so nothing here throws.
    void dropUnfinishedTable() noexcept {
        pages_.reset();
        if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
        const std::string lines =
            "DELETE FROM " + sqlIdentifier(columnsTable_) + " WHERE \"table\" = ?";
        sqlite3_stmt *deleteLines = nullptr;
        bool done = sqlite3_prepare_v2(db_, lines.c_str(), -1, &deleteLines, nullptr) == SQLITE_OK;
        if (done) {
            bindText(deleteLines, 1, shape_.table);
            done = sqlite3_step(deleteLines) == SQLITE_DONE;
        }
        sqlite3_finalize(deleteLines);
        const std::string drop = "DROP TABLE " + sqlIdentifier(shape_.table);
        done = done && sqlite3_exec(db_, drop.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_exec(db_, done ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    }

    sqlite3 *db_;
    std::string columnsTable_;
    bool replace_ = false;
    sqlite3_stmt *insert_ = nullptr;      // one row
    sqlite3_stmt *insertMany_ = nullptr;  // rowsPerInsert_ rows, when more than one
    size_t rowsPerInsert_ = 1;
    bool open_ = false;
    // The rows held for the next statement: their values' text one after
    // the other, where each value lies, and each row's position.
    std::vector<char> text_;
    size_t textSize_ = 0;
    struct Span {
        size_t offset, length;
    };
    std::vector<Span> spans_;
    std::vector<int32_t> positions_;
    ColumnFields columns_;
    FormsCache<ByteForms> forms_;  // conversion without escapes
    // The table's pages, when they are written straight.
    std::unique_ptr<SqliteTablePages> pages_;
    bool committedEmpty_ = false;          // the table is committed, its rows are not yet
    std::vector<std::string_view> views_;  // one row's values
    std::vector<size_t> pageValueEnds_;
};

SqliteTarget::SqliteTarget(const std::string &path, bool append, bool replace)
    : path_(path), replace_(append && replace) {
    // SQLite keeps statistics of its memory use unless told not to, at a
    // lock and a count on every allocation; nothing here reads them. This
    // must come before SQLite's first use, and so before any database opens.
    static std::once_flag configured;
    std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    // One thread uses the connection: SQLite need not lock it on every call.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (append ? 0 : SQLITE_OPEN_CREATE);
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw Error("cannot open the SQLite database " + path + ": " + why);
    }
    sqlite3_busy_timeout(db_, kLockWaitMs);
    if (!append) {
        // A new file is renamed into place only when complete, so SQLite's
        // own journal would only add work.
        exec(db_, "PRAGMA journal_mode=OFF", "cannot set up the database");
        exec(db_, "PRAGMA synchronous=OFF", "cannot set up the database");
    }
}

std::vector<std::string> SqliteTarget::nameTables(const std::vector<std::string> &wanted,
                                                  bool renameTaken) {
    std::set<std::string> taken, tables;
    {
        const Finalized names{prepare(db_, "SELECT name, type = 'table' FROM sqlite_master")};
        while (sqlite3_step(names.statement) == SQLITE_ROW) {
            const std::string name =
                asciiLower(reinterpret_cast<const char *>(sqlite3_column_text(names.statement, 0)));
            taken.insert(name);
            if (sqlite3_column_int(names.statement, 1) != 0) tables.insert(name);
        }
    }
    std::vector<std::string> bases;
    std::set<std::string> wantedNames;
    for (const std::string &name : wanted) {
        bases.push_back(reservedName(name) ? "_" + name : name);
        wantedNames.insert(asciiLower(bases.back()));
    }
    // A columns table that fcd made before is taken up again; else the first
    // name that no table has and no table of records wants.
    columnsTable_.clear();
    for (const char *name : kColumnsTableNames)
        if (columnsTable_.empty() && taken.count(name) != 0 && isColumnsTable(db_, name))
            columnsTable_ = name;
    for (const char *name : kColumnsTableNames)
        if (columnsTable_.empty() && taken.count(name) == 0 && wantedNames.count(name) == 0)
            columnsTable_ = name;
    if (columnsTable_.empty())
        throw Error(path_ +
                    ": the tables fields and fcd_fields are taken, and fcd needs one of the names "
                    "for the table that lists the columns");
    taken.insert(asciiLower(columnsTable_));
    // Tables to be replaced leave their names free, but for the columns table.
    if (replace_)
        for (const std::string &table : tables)
            if (table != asciiLower(columnsTable_)) taken.erase(table);
    std::vector<std::string> names;
    for (const std::string &base : bases) {
        if (renameTaken) {
            names.push_back(uniqueColumnName(base, taken));
        } else {
            names.push_back(base);
            taken.insert(asciiLower(base));
        }
    }
    return names;
}

std::string SqliteTarget::whyRenamed(const std::string &wanted) {
    return reservedName(wanted) ? "begins like the names SQLite keeps for itself"
                                : "is taken by another table";
}

SqliteTarget::~SqliteTarget() { sqlite3_close(db_); }

std::unique_ptr<Exporter> SqliteTarget::table() {
    return std::make_unique<SqliteTableExporter>(db_, columnsTable_, replace_);
}

void SqliteTarget::close() {
    int rc = sqlite3_close(db_);
    db_ = nullptr;
    if (rc != SQLITE_OK) throw Error(std::string("SQLite: ") + sqlite3_errstr(rc));
}

}  // namespace fcd
