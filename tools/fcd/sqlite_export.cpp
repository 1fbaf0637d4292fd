// SQLite output: a table `fields` with the field list and a table
// `records` with one TEXT column per field, filled in one transaction
// through one prepared statement, every value bound as a parameter.
#include <sqlite3.h>

#include "error.h"
#include "exporters.h"

namespace fcd {

namespace {

class SqliteExporter : public Exporter {
public:
    explicit SqliteExporter(const std::string &path) {
        int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 nullptr);
        if (rc != SQLITE_OK) {
            std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            db_ = nullptr;
            throw Error("cannot create the SQLite database: " + why);
        }
        // The file is renamed into place only when complete, so SQLite's own
        // journal would only add work.
        exec("PRAGMA journal_mode=OFF", "cannot set up the database");
        exec("PRAGMA synchronous=OFF", "cannot set up the database");
    }
    ~SqliteExporter() override {
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }

    void begin(const TableShape &shape) override {
        shape_ = shape;
        exec("BEGIN", "cannot begin the transaction");
        exec(
            "CREATE TABLE \"fields\" (\"number\" INTEGER PRIMARY KEY, \"name\" TEXT NOT NULL, "
            "\"column\" TEXT NOT NULL, \"width\" INTEGER NOT NULL)",
            "cannot create the fields table");
        sqlite3_stmt *field = prepare("INSERT INTO \"fields\" VALUES (?, ?, ?, ?)");
        for (const Column &c : shape.columns) {
            sqlite3_bind_int(field, 1, c.number);
            bindText(field, 2, c.name);
            bindText(field, 3, c.column);
            sqlite3_bind_int64(field, 4, c.width);
            step(field);
        }
        sqlite3_finalize(field);

        std::string create = "CREATE TABLE \"records\" (";
        std::string insert = "INSERT INTO \"records\" VALUES (";
        bool first = true;
        auto column = [&](std::string_view name, const char *type) {
            create += first ? "" : ", ";
            insert += first ? "?" : ", ?";
            first = false;
            create += sqlIdentifier(name) + " " + type;
        };
        if (shape.withPosition) column(kPositionColumn, "INTEGER");
        for (const Column &c : shape.columns) column(c.column, "TEXT");
        exec(create + ")", "cannot create the records table");
        insert_ = prepare(insert + ")");
    }

    void record(int32_t position, const std::vector<std::string> &values) override {
        int index = 1;
        if (shape_.withPosition) sqlite3_bind_int64(insert_, index++, position);
        static const std::string empty;
        for (size_t i = 0; i < shape_.columns.size(); ++i)
            bindText(insert_, index++, i < values.size() ? values[i] : empty);
        step(insert_);
    }

    void finish() override {
        sqlite3_finalize(insert_);
        insert_ = nullptr;
        exec("COMMIT", "cannot commit the transaction");
        int rc = sqlite3_close(db_);
        db_ = nullptr;
        if (rc != SQLITE_OK) throw Error(std::string("SQLite: ") + sqlite3_errstr(rc));
    }

private:
    [[noreturn]] void fail(const std::string &what) {
        throw Error("SQLite: " + what + ": " + sqlite3_errmsg(db_));
    }
    void exec(const std::string &sql, const char *what) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(what);
    }
    sqlite3_stmt *prepare(const std::string &sql) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            fail("cannot prepare the statement");
        return statement;
    }
    // The text stays alive until the statement has been stepped.
    void bindText(sqlite3_stmt *statement, int index, const std::string &text) {
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_STATIC);
    }
    void step(sqlite3_stmt *statement) {
        if (sqlite3_step(statement) != SQLITE_DONE) fail("cannot insert");
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }

    sqlite3 *db_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
    TableShape shape_;
};

}  // namespace

std::unique_ptr<Exporter> makeSqliteExporter(const std::string &path) {
    return std::make_unique<SqliteExporter>(path);
}

}  // namespace fcd
