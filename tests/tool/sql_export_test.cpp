// The sql export and `schema --dialect` loaded into the databases they are
// for: SQLite through its sqlite3 shell, PostgreSQL through psql -f and
// MariaDB through mariadb <, each server started for the test. What comes
// back is compared value for value with what went in, or with fcd's JSON.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "export/exporters.h"
#include "export/sql_dialect.h"
#include "export/sql_export.h"
#include "output/sink.h"
#include "sql_servers.h"
#include "tool_harness.h"
#include "varied_database.h"

namespace fcd {
// Test names show a dialect by its name.
void PrintTo(SqlDialect dialect, std::ostream *out) { *out << dialectName(dialect); }
}  // namespace fcd

namespace fcdtool {
namespace {

using fcd::SqlDialect;

// A database to load scripts into: an SQLite file, or a server.
class Target {
public:
    // Only PostgreSQL and MariaDB get a server. For SQLite server_ stays null, and the methods
    // below take that as the sign to use the file in db_.
    explicit Target(SqlDialect dialect) : dialect_(dialect) {
        if (dialect == SqlDialect::Postgres)
            server_ = std::make_unique<SqlServer>(ServerKind::Postgres);
        if (dialect == SqlDialect::Mysql)
            server_ = std::make_unique<SqlServer>(ServerKind::Mariadb);
    }
    SqlDialect dialect() const { return dialect_; }
    bool ready() const { return !server_ || server_->running(); }
    std::string problem() const { return server_ ? server_->problem() : ""; }
    bool installed() const { return !server_ || server_->installed(); }

    // Empty when the script loaded without a word from the client.
    std::string load(const std::string &script) const {
        if (server_) return server_->load(script);
        // The shell reads the script as its standard input. -bail stops it at the first error, so
        // later statements do not run on a half-loaded database.
        const CommandResult loaded =
            runCommand({"sqlite3", "-bail", db_.path() + "/db.sqlite"}, script);
        return loaded.exitCode == 0 && loaded.err.empty()
                   ? ""
                   : "exit " + std::to_string(loaded.exitCode) + ": " + loaded.err;
    }
    CellRows query(const std::string &select) const {
        return server_ ? server_->query(select) : sqliteQuery(select);
    }
    // The names of a table's columns, in order.
    std::vector<std::string> columnsOf(const std::string &table) const {
        // The table's name is a value in these catalogue queries, so it is written as a string
        // literal and not as a quoted name.
        const std::string literal = fcd::stringLiteral(dialect_, table);
        const std::string select =
            dialect_ == SqlDialect::Sqlite
                ? "SELECT name FROM pragma_table_info(" + literal + ")"
                : "SELECT column_name FROM information_schema.columns WHERE table_name = " +
                      literal + " AND table_schema = " +
                      (dialect_ == SqlDialect::Postgres ? "'public'" : "'fcd'") +
                      " ORDER BY ordinal_position";
        std::vector<std::string> names;
        for (const auto &row : query(select)) names.push_back(row.at(0).value_or("NULL"));
        return names;
    }

    // The declared type of each of a table's columns, in lower case.
    std::vector<std::string> typesOf(const std::string &table) const {
        const std::string literal = fcd::stringLiteral(dialect_, table);
        // data_type is the bare type without length or width, so MariaDB says tinyint and not
        // tinyint(1). SQLite gives back the type as the CREATE TABLE spelled it, and lower() makes
        // the spellings comparable.
        const std::string select =
            dialect_ == SqlDialect::Sqlite
                ? "SELECT lower(type) FROM pragma_table_info(" + literal + ")"
                : "SELECT lower(data_type) FROM information_schema.columns WHERE table_name = " +
                      literal + " ORDER BY ordinal_position";
        std::vector<std::string> types;
        for (const auto &row : query(select)) types.push_back(row.at(0).value_or("NULL"));
        return types;
    }

private:
    // Opens the file anew for each query and reads it through the library, not the shell, so that
    // NULL, empty text and NUL bytes stay apart. A query that fails gives one row with the
    // message, as SqlServer::query does, so it shows up in the test's comparison.
    CellRows sqliteQuery(const std::string &select) const {
        sqlite3 *db = nullptr;
        CellRows rows;
        // Read-only: a query can neither change the loaded data nor create a file that load() did
        // not make.
        sqlite3_open_v2((db_.path() + "/db.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, select.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            rows.push_back({Cell(std::string("query failed: ") + sqlite3_errmsg(db))});
        while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
            rows.emplace_back();
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                // The type is asked before the value is fetched, since SQLite leaves it undefined
                // once a fetch has converted the column.
                if (sqlite3_column_type(statement, c) == SQLITE_NULL) {
                    rows.back().emplace_back();
                    continue;
                }
                // Fetched as bytes with their length, so text with a NUL inside is not cut. SQLite
                // hands out numbers as their text, 42 as "42", and a null pointer for a value of
                // length zero, which must become an empty string and not NULL.
                const auto *bytes = static_cast<const char *>(sqlite3_column_blob(statement, c));
                rows.back().emplace_back(
                    std::string(bytes == nullptr ? "" : bytes,
                                static_cast<size_t>(sqlite3_column_bytes(statement, c))));
            }
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return rows;
    }

    SqlDialect dialect_;
    std::unique_ptr<SqlServer> server_;
    TempDir db_;
};

std::string dialectOf(const testing::TestParamInfo<SqlDialect> &info) {
    return fcd::dialectName(info.param);
}

// A macro, since FAIL and GTEST_SKIP return from the function they stand in; in a helper they
// would leave only the helper and the test would go on. A server that is installed but did not
// start fails the test. One that is not installed skips it, unless FCD_REQUIRE_SQL_SERVERS is set,
// which makes that a failure too. SQLite passes straight through.
#define SKIP_WITHOUT(target)                                                                 \
    do {                                                                                     \
        if (!(target).ready()) {                                                             \
            if (SqlServer::required() || (target).installed()) FAIL() << (target).problem(); \
            GTEST_SKIP() << (target).problem() << " (set FCD_REQUIRE_SQL_SERVERS to fail)";  \
        }                                                                                    \
    } while (false)

// Values that end a string or a statement early when escaped wrongly, or
// that a client takes for one of its own commands.
std::vector<std::string> awkwardValues() {
    // The strings with a NUL are built with a length, as a plain literal would end at the NUL: 3 +
    // 1 + 6 = 10 bytes for the first. Line breaks around .quit and DELIMITER put them at the start
    // of a line, where the clients look for such commands. The last value has 101,003 bytes, so a
    // row that holds it in all ten columns of kNames passes a million bytes.
    return {"it's",
            "''",
            "\\",
            "\\'",
            "ends in \\",
            "'); DROP TABLE t; --",
            "semi;colon;",
            "-- not a comment",
            "/* not a comment",
            "*/",
            "two\nlines",
            "crlf\r\nend",
            "\r",
            "tab\there",
            std::string("nul\0inside", 10),
            std::string(1, '\0'),
            "\x01\x08\x0B\x0C\x1A\x1B\x1F\x7F",
            "Zo\xC3\xAB Dupr\xC3\xA9, 1 234,50 \xE2\x82\xAC",
            "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
            "\xF0\x9F\x98\x80 beyond the BMP",
            "\\N",
            "$$ dollars $$",
            "E'x'",
            ":var :'var'",
            "\n\\.\n",
            "\n\\q\n",
            "\n.quit\n",
            "\nDELIMITER //\n",
            "\\G\\c",
            "? %s",
            "\"",
            "`",
            "",
            " padded ",
            std::string(100000, 'q') + "'\\\n" + std::string(1000, ';')};
}

// Names a dialect must quote, shorten or tell apart.
struct NameCase {
    std::string given;
    std::string sqlite, postgres, mysql;  // what each table has for it
};
// 71 characters each, differing only in the last, which lies beyond the limits of both servers:
// cut to length, the two become the same name.
const std::string kLong1 = std::string(70, 'x') + "1";
const std::string kLong2 = std::string(70, 'x') + "2";
// The order counts: the first of two clashing names keeps its form and the later one gets _2.
// PostgreSQL allows 63 bytes, so kLong1 becomes 63 x and kLong2 61 x plus _2, again 63; MySQL
// allows 64 characters, which gives 64 and 62 + 2. SQLite keeps both whole.
const std::vector<NameCase> kNames = {
    {"Name", "Name", "Name", "Name"},
    {"with blank", "with blank", "with blank", "with blank"},
    {"quote\"d", "quote\"d", "quote\"d", "quote\"d"},
    {"back`tick", "back`tick", "back`tick", "back`tick"},
    {"select", "select", "select", "select"},
    {"a'b;--", "a'b;--", "a'b;--", "a'b;--"},
    {kLong1, kLong1, std::string(63, 'x'), std::string(64, 'x')},
    {kLong2, kLong2, std::string(61, 'x') + "_2", std::string(62, 'x') + "_2"},
    // MySQL's names ignore the case of accented letters too.
    {"\xC3\x84", "\xC3\x84", "\xC3\x84", "\xC3\x84"},
    {"\xC3\xA4", "\xC3\xA4", "\xC3\xA4", "\xC3\xA4_2"},
};
// Holds the double quote, the backtick and the single quote, so it needs escaping in every
// dialect, both as a name and as a string literal.
const std::string kOddTable = "odd \"table` 'name";

const std::string &expectedName(const NameCase &c, SqlDialect dialect) {
    return dialect == SqlDialect::Sqlite     ? c.sqlite
           : dialect == SqlDialect::Postgres ? c.postgres
                                             : c.mysql;
}

// The script the sql exporter writes for rows of text.
std::string scriptOf(SqlDialect dialect, const std::vector<std::string> &columns,
                     const std::vector<std::vector<std::string>> &rows, const std::string &table) {
    fcd::TableShape shape;
    shape.table = table;
    shape.withPosition = true;
    for (size_t i = 0; i < columns.size(); ++i)
        shape.columns.push_back({static_cast<int>(i + 1), columns[i], columns[i], 10, {}});
    std::string script;
    fcd::MemorySink sink(script);
    // The sink writes into script. begin() comes first with the shape, record() takes the rows in
    // order, and finish() has to run before script is returned, as the closing COMMIT can only be
    // written once the last row is known.
    auto exporter = fcd::makeSqlExporter(dialect, sink);
    exporter->begin(shape);
    for (size_t r = 0; r < rows.size(); ++r) exporter->record(static_cast<int32_t>(r), rows[r]);
    exporter->finish();
    return script;
}

class SqlValues : public testing::TestWithParam<SqlDialect> {};

TEST_P(SqlValues, LoadBackExactlyUnderNamesThatNeedQuotes) {
    Target target(GetParam());
    SKIP_WITHOUT(target);
    std::vector<std::string> columns;
    for (const NameCase &c : kNames) columns.push_back(c.given);
    // Each awkward value in every column of a row, then enough rows for
    // several statements.
    std::vector<std::vector<std::string>> rows;
    // Each row repeats one value in all its columns, so the check below needs only the first cell
    // to know what the rest should be. The 1200 plain rows alone take more than two statements at
    // 500 rows each.
    for (const std::string &v : awkwardValues()) rows.emplace_back(columns.size(), v);
    for (int i = 0; i < 1200; ++i) rows.emplace_back(columns.size(), "row " + std::to_string(i));

    TempDir dir;
    writeFile(dir / "values.sql", scriptOf(GetParam(), columns, rows, kOddTable));
    ASSERT_EQ(target.load(dir / "values.sql"), "");

    std::vector<std::string> expectedColumns{"_position"};
    for (const NameCase &c : kNames) expectedColumns.push_back(expectedName(c, GetParam()));
    EXPECT_EQ(target.columnsOf(kOddTable), expectedColumns);
    const CellRows back = target.query("SELECT * FROM " + fcd::quotedName(GetParam(), kOddTable) +
                                       " ORDER BY " + fcd::quotedName(GetParam(), "_position"));
    ASSERT_EQ(back.size(), rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string want = rows[r][0];
        // PostgreSQL's text cannot hold NUL: the export leaves it out.
        if (GetParam() == SqlDialect::Postgres) std::erase(want, '\0');
        ASSERT_EQ(back[r].size(), columns.size() + 1);
        EXPECT_EQ(back[r][0], Cell(std::to_string(r)));
        for (size_t c = 1; c < back[r].size(); ++c)
            EXPECT_EQ(back[r][c], Cell(want)) << "row " << r << ", column " << columns[c - 1];
    }
}

INSTANTIATE_TEST_SUITE_P(Dialects, SqlValues,
                         testing::Values(SqlDialect::Sqlite, SqlDialect::Postgres,
                                         SqlDialect::Mysql),
                         dialectOf);

TEST(SqlScript, BatchesRowsByCountAndBySize) {
    struct Case {
        // The number and size of the rows, and the INSERT statements they should take. By count,
        // 1201 rows split as 500 + 500 + 201, so 3. By size, four rows of 300,000 bytes make 1.2
        // MB, too much for one statement, so 2. No rows means no INSERT at all, though the table
        // is still created inside its transaction.
        size_t rows, valueSize, statements;
    } cases[] = {{0, 1, 0},
                 {1, 1, 1},
                 {500, 1, 1},
                 {501, 1, 2},
                 {1201, 1, 3},
                 // About 1 MB a statement: two rows of 600 kB do not share one.
                 {3, 600000, 3},
                 {4, 300000, 2},
                 // A row beyond the size goes alone, whole.
                 {1, 3000000, 1}};
    for (const Case &c : cases) {
        const std::vector<std::vector<std::string>> rows(c.rows, {std::string(c.valueSize, 'v')});
        const std::string script = scriptOf(SqlDialect::Sqlite, {"v"}, rows, "t");
        size_t statements = 0;
        // The values are nothing but the letter v, so INSERT INTO can only be found where a
        // statement starts; ++at moves past each find so that the search goes on behind it.
        for (size_t at = 0; (at = script.find("INSERT INTO", at)) != std::string::npos; ++at)
            ++statements;
        EXPECT_EQ(statements, c.statements) << c.rows << " rows of " << c.valueSize;
        EXPECT_TRUE(script.starts_with("BEGIN;\nCREATE TABLE \"t\""));
        EXPECT_TRUE(script.ends_with(";\nCOMMIT;\n"));
    }
}

// A database whose values test quoting in every field, and types: Year
// integers, Price reals, Born dates, Member yes/no, each with empty values.
fcdtest::Database awkwardDatabase(fcdtest::Layout layout) {
    // Empty cells must not spoil a column's type: Year stays integer with one cell empty, Price
    // takes both 1,234.50 and 0.5, and Member takes yes, no and Y. The bytes \x89 and \x82 here
    // are not valid UTF-8, so the exports have to convert them. The column names select and Note;
    // -- need quoting. The type test below relies on the order of the columns.
    return tableOf(
        layout, {"Name", "select", "Note; --", "Year", "Price", "Born", "Member"},
        {{"O'Brien \"Bob\"", "x", "back\\slash; semi -- dash /* c */", "1988", "1,234.50",
          "08/27/88", "yes"},
         {"Zo\x89 Dupr\x82", "`tick`", std::string(3000, '\'') + "\\", "", "0.5", "", "no"},
         {"\\'", "", "'); DROP TABLE t; --", "-42", "", "01/02/03", ""},
         {"Line1\n\nLine2", "$$", std::string(20000, 'z'), "7", "3.25", "12/31/99", "Y"}});
}

// fcd's JSON export, a row of typed cells per record.
struct JsonCell {
    char kind = 's';  // n null, s string, i integer, r real, b truth value
    std::string text;
};
std::vector<std::vector<JsonCell>> jsonRows(const std::string &path) {
    // Each cell is sent as its kind, its length in bytes, a colon and the bytes, so 1988 comes as
    // i4:1988, and a value may hold colons, line breaks or NUL. bool is tested before int because
    // Python's bool is a kind of int; the other way round, true would come as an integer. repr
    // gives a float enough digits to read back as the same number.
    const char *script = R"(
import json, sys
out = sys.stdout.buffer
for record in json.load(open(sys.argv[1], encoding="utf-8"))["records"]:
    for v in record.values():
        if v is None: kind, text = "n", ""
        elif isinstance(v, bool): kind, text = "b", "true" if v else "false"
        elif isinstance(v, int): kind, text = "i", str(v)
        elif isinstance(v, float): kind, text = "r", repr(v)
        else: kind, text = "s", v
        data = text.encode("utf-8")
        out.write(kind.encode() + str(len(data)).encode() + b":" + data)
    out.write(b"\n")
)";
    const CommandResult run = runCommand({PYTHON_EXECUTABLE, "-c", script, path});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Starts with one empty record, and each line break between cells opens the next; the one
    // opened by the last line break has no cells and is dropped at the end.
    std::vector<std::vector<JsonCell>> rows(1);
    for (size_t at = 0; at < run.out.size();) {
        if (run.out[at] == '\n') {
            rows.emplace_back();
            ++at;
            continue;
        }
        const size_t colon = run.out.find(':', at);
        // For i4:1988 at offset 0 the colon is at 2, the length is the text between, 4, and the
        // next cell starts at 2 + 1 + 4 = 7.
        const size_t length = std::stoul(run.out.substr(at + 1, colon - at - 1));
        rows.back().push_back({run.out[at], run.out.substr(colon + 1, length)});
        at = colon + 1 + length;
    }
    rows.pop_back();
    return rows;
}

// Whether a value read back from the database is the JSON export's.
bool sameValue(const JsonCell &json, const Cell &back) {
    // When either side is null both must be, so an empty string does not pass for NULL.
    if (json.kind == 'n' || !back) return json.kind == 'n' && !back;
    // PostgreSQL prints truth values as t and f, the others as 1 and 0. The second test refuses
    // any other text, which the first would take for false.
    if (json.kind == 'b')
        return (json.text == "true") == (*back == "t" || *back == "1") &&
               (*back == "t" || *back == "f" || *back == "1" || *back == "0");
    // Compared as numbers because the databases may spell one value differently, such as 5.0 and
    // 5; there is no tolerance, so each digit that matters must survive.
    if (json.kind == 'r') return std::stod(json.text) == std::stod(*back);
    return json.text == *back;
}

class SqlRoundTrip : public testing::TestWithParam<SqlDialect> {};

TEST_P(SqlRoundTrip, SamplesAndWriterDatabasesComeBackAsJsonHasThem) {
    Target target(GetParam());
    SKIP_WITHOUT(target);
    TempDir dir;
    // Every sample, and databases of the writer's.
    std::vector<std::string> inputs;
    for (const auto &entry : std::filesystem::directory_iterator(FCD_SOURCE_DIR "/examples"))
        if (entry.path().extension() == ".fcd") inputs.push_back(entry.path().string());
    ASSERT_GE(inputs.size(), 2u);
    inputs.push_back(writeDatabase(dir, "run.fcd", awkwardDatabase(fcdtest::Layout::Run)));
    inputs.push_back(writeDatabase(dir, "linked.fcd", awkwardDatabase(fcdtest::Layout::Linked)));
    inputs.push_back(
        writeDatabase(dir, "varied.fcd", fcdtest::variedDatabase(fcdtest::Layout::Linked, 60, 7)));
    int tables = 0;
    for (const std::string &input : inputs)
        for (const bool typed : {false, true}) {
            const std::string table = "t" + std::to_string(++tables);
            std::vector<std::string> types;
            if (typed) types = {"--types", "infer"};
            std::vector<std::string> sql = {
                "export",          input,     "--dialect", fcd::dialectName(GetParam()),
                "--with-position", "--table", table,       "-o",
                dir / "out.sql"};
            sql.insert(sql.end(), types.begin(), types.end());
            Result exported = runFcd(sql);
            ASSERT_EQ(exported.exitCode, 0) << exported.err;
            std::vector<std::string> json = {
                "export", input, "-f", "json", "--with-position", "-o", dir / "out.json"};
            json.insert(json.end(), types.begin(), types.end());
            ASSERT_EQ(runFcd(json).exitCode, 0);

            ASSERT_EQ(target.load(dir / "out.sql"), "") << input;
            const CellRows back = target.query("SELECT * FROM " + table + " ORDER BY _position");
            const auto expected = jsonRows(dir / "out.json");
            ASSERT_EQ(back.size(), expected.size()) << input;
            ASSERT_FALSE(back.empty());
            for (size_t r = 0; r < back.size(); ++r) {
                ASSERT_EQ(back[r].size(), expected[r].size()) << input << " record " << r;
                for (size_t c = 0; c < back[r].size(); ++c)
                    EXPECT_TRUE(sameValue(expected[r][c], back[r][c]))
                        << input << (typed ? " typed" : "") << ", record " << r << ", column " << c
                        << ": JSON " << expected[r][c].kind << " '" << expected[r][c].text
                        << "', back '" << back[r][c].value_or("NULL") << "'";
            }
        }
}

// The types that --types infer finds, as each dialect declares them.
TEST_P(SqlRoundTrip, TypedColumnsAreDeclaredAsEachDialectSpellsThem) {
    Target target(GetParam());
    SKIP_WITHOUT(target);
    TempDir dir;
    const std::string db = writeDatabase(dir, "typed.fcd", awkwardDatabase(fcdtest::Layout::Run));
    Result exported = runFcd({"export", db, "--dialect", fcd::dialectName(GetParam()), "--types",
                              "infer", "--with-position", "-o", dir / "typed.sql"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    ASSERT_EQ(target.load(dir / "typed.sql"), "");
    // The first entry is _position, then the seven columns in order. SQLite keeps date and boolean
    // as words of the declaration, though it has no such storage types.
    const std::map<SqlDialect, std::vector<std::string>> expected = {
        {SqlDialect::Sqlite,
         {"integer", "text", "text", "text", "integer", "real", "date", "boolean"}},
        {SqlDialect::Postgres,
         {"integer", "text", "text", "text", "bigint", "double precision", "date", "boolean"}},
        // MySQL's BOOLEAN is TINYINT(1).
        {SqlDialect::Mysql,
         {"int", "longtext", "longtext", "longtext", "bigint", "double", "date", "tinyint"}}};
    EXPECT_EQ(target.typesOf("typed"), expected.at(GetParam()));
}

// The fields table that schema --with-fields makes holds, in every
// dialect, the rows that the SQLite export writes into its own.
TEST_P(SqlRoundTrip, SchemaWithFieldsHasTheSqliteExportsFieldsTable) {
    Target target(GetParam());
    SKIP_WITHOUT(target);
    TempDir dir;
    const std::vector<std::string> inputs = {
        std::string(FCD_SOURCE_DIR) + "/examples/books.fcd",
        writeDatabase(dir, "fields.fcd", awkwardDatabase(fcdtest::Layout::Run))};
    std::vector<std::string> schema = {"schema",        "--dialect", fcd::dialectName(GetParam()),
                                       "--with-fields", "--types",   "infer"};
    schema.insert(schema.end(), inputs.begin(), inputs.end());
    Result printed = runFcd(schema);
    ASSERT_EQ(printed.exitCode, 0) << printed.err;
    writeFile(dir / "schema.sql", printed.out);
    ASSERT_EQ(target.load(dir / "schema.sql"), "") << printed.out;

    std::vector<std::string> sqlite = {"export", "--types", "infer", "-o", dir / "all.sqlite"};
    sqlite.insert(sqlite.end(), inputs.begin(), inputs.end());
    ASSERT_EQ(runFcd(sqlite).exitCode, 0);
    // table is a reserved word and must be quoted. The same text is run on the SQLite file too,
    // which works for each dialect because SQLite also accepts MySQL's backticks. The order lines
    // the two results up row by row.
    const std::string select = "SELECT * FROM " + fcd::quotedName(GetParam(), "fcd_fields") +
                               " ORDER BY " + fcd::quotedName(GetParam(), "table") + ", " +
                               fcd::quotedName(GetParam(), "number");
    const Rows want = queryDb(dir / "all.sqlite", select);
    const CellRows got = target.query(select);
    ASSERT_EQ(got.size(), want.size());
    for (size_t r = 0; r < want.size(); ++r)
        for (size_t c = 0; c < want[r].size(); ++c)
            EXPECT_EQ(got[r].at(c).value_or("NULL"), want[r][c]) << "row " << r << " column " << c;
    // The records' tables are there, empty, for the export's rows.
    EXPECT_EQ(target.query("SELECT count(*) FROM books"), CellRows{{Cell("0")}});
}

INSTANTIATE_TEST_SUITE_P(Dialects, SqlRoundTrip,
                         testing::Values(SqlDialect::Sqlite, SqlDialect::Postgres,
                                         SqlDialect::Mysql),
                         dialectOf);

}  // namespace
}  // namespace fcdtool
