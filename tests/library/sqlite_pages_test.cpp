// Tables of a new SQLite file, whose pages fcd writes itself, read back by
// SQLite: every value where it was put, across leaves, inner levels and
// overflow chains, and the file whole by SQLite's own check.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "export/exporters.h"
#include "reading/record_view.h"
#include "text/encoding.h"

namespace {

namespace fs = std::filesystem;

// Writes tables into a new SQLite file through fcd::SqliteTarget and its exporters, then opens the
// file with the SQLite library and compares what it reads with the rows put in. Each test
// describes its columns with shapeOf, sends every table through begin, record and, unless it is
// given up, finish, and closes the target before reading. rowsOf and check open the file anew on
// each call, read-only, so they see only what was written to it.
struct Row {
    int32_t position;
    std::vector<std::string> values;
};

class SqlitePagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/fcd_sqlite_pages_XXXXXX";
        // mkdtemp replaces the X's in place, so dir must be a writable array and not a pointer to
        // a literal. If it fails, gtest skips the test body.
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/out.sqlite";
    }
    void TearDown() override { fs::remove_all(dir_); }

    static fcd::TableShape shapeOf(const std::string &table, size_t columns, bool withPosition) {
        fcd::TableShape shape;
        shape.table = table;
        shape.withPosition = withPosition;
        for (size_t i = 0; i < columns; ++i) {
            fcd::Column c;
            c.number = static_cast<int>(i + 1);
            c.name = c.column = "c" + std::to_string(i + 1);
            c.width = 10;
            shape.columns.push_back(c);
        }
        return shape;
    }

    // Every row of the table in rowid order, each value as text.
    std::vector<std::vector<std::string>> rowsOf(const std::string &table) {
        sqlite3 *db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        std::vector<std::vector<std::string>> rows;
        sqlite3_stmt *query = nullptr;
        const std::string sql = "SELECT * FROM \"" + table + "\" ORDER BY rowid";
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        // query stays null when the statement cannot be prepared, for instance because the table
        // is missing; the result is then empty, beside the failure already reported.
        while (query != nullptr && sqlite3_step(query) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(query); ++i) {
                // The text is fetched before its byte count, since fetching may convert the value
                // (a position is stored as a number) and the count must be that of the converted
                // text.
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(query, i));
                row.emplace_back(text, static_cast<size_t>(sqlite3_column_bytes(query, i)));
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(query);
        sqlite3_close(db);
        return rows;
    }
    // Joins the first column of each result row with a semicolon after it, so the single row "ok"
    // gives "ok;". SQL that cannot be prepared gives an empty string, which matches none of the
    // expected texts.
    std::string check(const std::string &sql) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *query = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) == SQLITE_OK)
            while (sqlite3_step(query) == SQLITE_ROW)
                out += reinterpret_cast<const char *>(sqlite3_column_text(query, 0)) +
                       std::string(";");
        sqlite3_finalize(query);
        sqlite3_close(db);
        return out;
    }

    std::string dir_, path_;
};

void writeTable(fcd::Exporter &table, const fcd::TableShape &shape, const std::vector<Row> &rows) {
    table.begin(shape);
    for (const Row &row : rows) table.record(row.position, row.values);
    table.finish();
}

std::vector<std::string> expected(const Row &row, bool withPosition) {
    std::vector<std::string> values;
    if (withPosition) values.push_back(std::to_string(row.position));
    values.insert(values.end(), row.values.begin(), row.values.end());
    return values;
}

// Values around what a leaf cell holds itself (4,061 bytes of a 4,096-byte
// page) and far past it, among 40,000 rows of about 150 bytes, which take
// three levels of pages.
TEST_F(SqlitePagesTest, EveryValueReadsBackAcrossLeavesLevelsAndOverflow) {
    std::vector<Row> rows;
    // Each size is used once: i % 4000 == 1 holds for i = 1, 4001 and so on up to 36001, where i /
    // 4000 runs from 0 to 9. A longer list would need more rows.
    const size_t longSizes[] = {4000, 4045, 4046, 4047, 4061, 4062, 4100, 8000, 100000, 1 << 20};
    for (int32_t i = 0; i < 40000; ++i) {
        // Positions start at -5 and rise by 37, so one mixed up with the row number shows. The
        // last text has 100 to 159 bytes, which makes the cells differ in size.
        Row row{i * 37 - 5, {"v" + std::to_string(i), "", std::string(100 + i % 60, 'a' + i % 26)}};
        if (i % 4000 == 1) {
            const size_t size = longSizes[(i / 4000) % std::size(longSizes)];
            std::string big(size, 'x');
            // A letter every 97 bytes (A, T, M and so on) gives a pattern that repeats only after
            // 2,522 bytes, so overflow pages joined in the wrong order would not compare equal.
            for (size_t at = 0; at < size; at += 97) big[at] = static_cast<char>('A' + at % 26);
            row.values[1] = big;
        }
        rows.push_back(row);
    }
    for (bool withPosition : {false, true}) {
        SCOPED_TRACE(withPosition ? "with the position" : "without the position");
        fs::remove(path_);
        {
            fcd::SqliteTarget target(path_, false);
            target.nameTables({"t"}, false);
            writeTable(*target.table(), shapeOf("t", 3, withPosition), rows);
            target.close();
        }
        EXPECT_EQ(check("PRAGMA integrity_check"), "ok;");
        const auto back = rowsOf("t");
        ASSERT_EQ(back.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            ASSERT_EQ(back[i], expected(rows[i], withPosition)) << "row " << i + 1;
    }
}

// Several tables one after the other, an empty one, one that is given up
// halfway, and a record whose text is converted on the way: each ends
// whole, and the one given up is gone with its columns.
TEST_F(SqlitePagesTest, TablesOneAfterAnotherAndOneGivenUp) {
    const std::vector<Row> first = {{1, {"a", "b"}}, {2, {"c", ""}}};
    std::vector<Row> second;
    for (int32_t i = 0; i < 3000; ++i) second.push_back({i, {std::string(200, 'q'), "z"}});
    {
        fcd::SqliteTarget target(path_, false);
        target.nameTables({"first", "empty", "dropped", "second", "converted"}, false);
        writeTable(*target.table(), shapeOf("first", 2, false), first);
        writeTable(*target.table(), shapeOf("empty", 2, false), {});
        {
            // Leaving this block destroys the exporter without finish(), and that is what gives
            // the table up. By then it has taken 3,000 rows of 201 bytes of text, far more than
            // one page holds.
            auto dropped = target.table();
            dropped->begin(shapeOf("dropped", 2, false));
            for (const Row &row : second) dropped->record(row.position, row.values);
        }
        writeTable(*target.table(), shapeOf("second", 2, true), second);
        auto converted = target.table();
        converted->begin(shapeOf("converted", 2, false));
        fcd::RecordBytes record;
        record.addValue("Caf\x82", 4);  // é in code page 437
        record.addValue("plain", 5);
        converted->recordUnconverted(record.view(9), fcd::Converter("cp437"));
        // Without clear() the second view would carry four values for two columns. Its ASCII text
        // has the same bytes in both encodings and must come through unchanged.
        record.clear();
        record.addValue("plain", 5);
        record.addValue("too", 3);
        converted->recordUnconverted(record.view(10), fcd::Converter("cp437"));
        converted->finish();
        target.close();
    }
    EXPECT_EQ(check("PRAGMA integrity_check"), "ok;");
    EXPECT_EQ(check("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              "converted;empty;fields;first;second;");
    // The column name needs its quotes because table is an SQL keyword. The empty table is listed
    // although it has no rows.
    EXPECT_EQ(check("SELECT DISTINCT \"table\" FROM fields ORDER BY 1"),
              "converted;empty;first;second;");
    EXPECT_EQ(rowsOf("first"), (std::vector<std::vector<std::string>>{{"a", "b"}, {"c", ""}}));
    EXPECT_TRUE(rowsOf("empty").empty());
    const auto back = rowsOf("second");
    ASSERT_EQ(back.size(), second.size());
    for (size_t i = 0; i < second.size(); ++i) ASSERT_EQ(back[i], expected(second[i], true));
    EXPECT_EQ(rowsOf("converted"),
              (std::vector<std::vector<std::string>>{{"Caf\xC3\xA9", "plain"}, {"plain", "too"}}));
}

}  // namespace
