// SQLite output: one table per database, named after it, with one column
// per field, and a table `fields` listing every table's columns. Each table
// is filled in one transaction through one prepared statement, every value
// bound as a parameter and every identifier quoted.
#include <sqlite3.h>

#include "encoding.h"
#include "error.h"
#include "exporters.h"

namespace fcd {

namespace {

// Copies records into an SQLite database through an exporter that borrows the connection its
// target holds. The exporter expects begin, then record for each row, then finish; destroyed
// before finish has committed, it sends ROLLBACK instead. The column order set by
// createTableStatement is relied on by the placeholders made in begin and by the indices counted
// in record, so the three must change together. Bound text is mostly passed by pointer, so it has
// to live until the statement is stepped. Exporters must be gone or finished before the target is
// closed.
constexpr const char *kFieldsTable =
    "CREATE TABLE IF NOT EXISTS \"fields\" (\"table\" TEXT NOT NULL, \"number\" INTEGER NOT "
    "NULL, \"name\" TEXT NOT NULL, \"column\" TEXT NOT NULL, \"width\" INTEGER NOT NULL, "
    "\"type\" TEXT NOT NULL, \"inferred\" TEXT, PRIMARY KEY (\"table\", \"number\"))";

// Untyped exports declare TEXT because SQLite converts by declared type: the text 00184 stays as
// it is in a TEXT column but would become 184 in an INTEGER one.
const char *declaredType(const Column &c, bool typed) {
    return typed ? sqlTypeName(c.type.type) : "TEXT";
}

// sqlite3_errmsg describes the latest call on the connection, so this must run before another
// SQLite call replaces the message.
[[noreturn]] void fail(sqlite3 *db, const std::string &what) {
    throw Error("SQLite: " + what + ": " + sqlite3_errmsg(db));
}

void exec(sqlite3 *db, const std::string &sql, const char *what) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, what);
}

// The caller owns the statement and must finalize it; the -1 makes SQLite read the text up to its
// terminating zero.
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

}  // namespace

// The position column, when asked for, comes first. An untyped shape "people" with columns name
// and city and no position gives CREATE TABLE "people" ("name" TEXT, "city" TEXT).
std::string createTableStatement(const TableShape &shape) {
    std::string create = "CREATE TABLE " + sqlIdentifier(shape.table) + " (";
    bool first = true;
    auto column = [&](std::string_view name, const char *type) {
        create += first ? "" : ", ";
        first = false;
        create += sqlIdentifier(name) + " " + type;
    };
    if (shape.withPosition) column(kPositionColumn, "INTEGER");
    for (const Column &c : shape.columns) column(c.column, declaredType(c, shape.typed));
    return create + ")";
}

class SqliteTableExporter : public Exporter {
public:
    explicit SqliteTableExporter(sqlite3 *db) : db_(db) {}
    // Finalizing a null statement does nothing, so this also works when begin failed early or
    // finish already ran. The insert is finalized before the transaction is rolled back.
    ~SqliteTableExporter() override {
        sqlite3_finalize(insert_);
        if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    void begin(const TableShape &shape) override {
        shape_ = shape;
        exec(db_, "BEGIN", "cannot begin the transaction");
        // Set straight after BEGIN, so that an error thrown by a later step here makes the
        // destructor end the transaction.
        open_ = true;
        if (hasTable(db_, shape.table))
            throw Error("the table " + shape.table +
                        " is already in the database; name another with --table");
        // An appended database may hold this table from an earlier export; its rows stay and the
        // new ones join them.
        exec(db_, kFieldsTable, "cannot create the fields table");
        sqlite3_stmt *field = prepare(db_, "INSERT INTO \"fields\" VALUES (?, ?, ?, ?, ?, ?, ?)");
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
        sqlite3_finalize(field);
        // The table must exist before the insert is prepared, since SQLite resolves table names
        // while preparing.
        exec(db_, createTableStatement(shape), "cannot create the table");
        std::string insert = "INSERT INTO " + sqlIdentifier(shape.table) + " VALUES (";
        // The insert names no columns, so the placeholders must match the table's column count: a
        // position and three fields give "?, ?, ?, ?".
        size_t count = shape.columns.size() + (shape.withPosition ? 1 : 0);
        for (size_t i = 0; i < count; ++i) insert += i == 0 ? "?" : ", ?";
        insert_ = prepare(db_, insert + ")");
    }

    void record(int32_t position, const std::vector<std::string> &values) override {
        int index = 1;
        if (shape_.withPosition) sqlite3_bind_int64(insert_, index++, position);
        // Stands in for fields a short record lacks. It is static because the binding keeps its
        // address until the step: with a position, three columns and two values, parameter 4 gets
        // this string.
        static const std::string empty;
        for (size_t i = 0; i < shape_.columns.size(); ++i) {
            const std::string &value = i < values.size() ? values[i] : empty;
            if (shape_.typed)
                bindTyped(index++, typedValue(shape_.columns[i].type, value));
            else
                bindValue(index++, value);
        }
        step(insert_);
    }

    void finish() override {
        sqlite3_finalize(insert_);
        insert_ = nullptr;
        // If COMMIT fails, exec throws with open_ still true, and the destructor then sends the
        // rollback.
        exec(db_, "COMMIT", "cannot commit the transaction");
        open_ = false;
    }

private:
    // The text stays alive until the statement has been stepped. Bytes that
    // are not UTF-8 (--encoding raw) go in as a BLOB, which readers take as
    // bytes instead of failing to decode them as text.
    void bindValue(int index, const std::string &text) {
        if (shape_.raw && !isUtf8(text))
            sqlite3_bind_blob(insert_, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_STATIC);
        else
            bindText(insert_, index, text);
    }
    void bindTyped(int index, const TypedValue &v) {
        switch (v.kind) {
        case TypedValue::Kind::Null: sqlite3_bind_null(insert_, index); break;
        case TypedValue::Kind::Integer: sqlite3_bind_int64(insert_, index, v.integer); break;
        case TypedValue::Kind::Real: sqlite3_bind_double(insert_, index, v.real); break;
        case TypedValue::Kind::Boolean: sqlite3_bind_int(insert_, index, v.boolean ? 1 : 0); break;
        case TypedValue::Kind::Text:
            // SQLITE_TRANSIENT makes SQLite copy the text, because record passes a temporary that
            // is gone before the insert is stepped.
            sqlite3_bind_text(insert_, index, v.text.data(), static_cast<int>(v.text.size()),
                              SQLITE_TRANSIENT);
            break;
        }
    }
    // No binding from a temporary: SQLITE_STATIC keeps the pointer.
    void bindText(sqlite3_stmt *statement, int index, const char *text) = delete;
    void bindText(sqlite3_stmt *statement, int index, const std::string &text) {
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_STATIC);
    }
    // An insert returns no rows, so success is SQLITE_DONE. The reset is needed before parameters
    // can be bound again, and clearing the bindings drops pointers into the caller's strings.
    void step(sqlite3_stmt *statement) {
        if (sqlite3_step(statement) != SQLITE_DONE) fail(db_, "cannot insert");
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }

    sqlite3 *db_;
    sqlite3_stmt *insert_ = nullptr;
    bool open_ = false;
    TableShape shape_;
};

SqliteTarget::SqliteTarget(const std::string &path, bool append) : path_(path) {
    // Appending leaves out the create flag, so a missing file is an error and not a new empty
    // database.
    int flags = SQLITE_OPEN_READWRITE | (append ? 0 : SQLITE_OPEN_CREATE);
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still gives a handle, which holds the message and has to be
        // closed; without one, the text comes from the result code.
        std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw Error("cannot open the SQLite database " + path + ": " + why);
    }
    if (append) {
        // Another program's `fields` table cannot take fcd's rows.
        sqlite3_stmt *columns =
            prepare(db_, "SELECT 1 FROM pragma_table_info('fields') WHERE name = 'table'");
        bool fieldsTable = hasTable(db_, "fields");
        bool ours = sqlite3_step(columns) == SQLITE_ROW;
        sqlite3_finalize(columns);
        // A missing table also yields no column row, so both answers are needed: no fields table
        // is accepted, one with a column named table is accepted, one without it is refused.
        if (fieldsTable && !ours) {
            // The destructor does not run when a constructor throws, so the connection is closed
            // here.
            sqlite3_close(db_);
            db_ = nullptr;
            throw Error(path + " has a table named fields that fcd did not make");
        }
    } else {
        // A new file is renamed into place only when complete, so SQLite's
        // own journal would only add work.
        exec(db_, "PRAGMA journal_mode=OFF", "cannot set up the database");
        exec(db_, "PRAGMA synchronous=OFF", "cannot set up the database");
    }
}

SqliteTarget::~SqliteTarget() { sqlite3_close(db_); }

std::unique_ptr<Exporter> SqliteTarget::table() {
    return std::make_unique<SqliteTableExporter>(db_);
}

// SQLite refuses to close while a statement is unfinalized. The pointer is cleared before the
// check, so the destructor does not close it a second time.
void SqliteTarget::close() {
    int rc = sqlite3_close(db_);
    db_ = nullptr;
    if (rc != SQLITE_OK) throw Error(std::string("SQLite: ") + sqlite3_errstr(rc));
}

}  // namespace fcd
