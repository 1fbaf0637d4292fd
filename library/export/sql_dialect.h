// SQL as SQLite, PostgreSQL and MySQL (or MariaDB) each take it: how each
// quotes a name and a string, which names it takes, what it calls each
// column type, and the statements that make a table and the `fields` table
// that lists every table's columns. `fcd schema --dialect` prints these,
// and the sql export writes them before its rows.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "export/exporters.h"

namespace fcd {

// sqlite, postgres, mysql: as --dialect takes them.
const char *dialectName(SqlDialect dialect);

// A name between the dialect's quotes: "..." with " doubled, in MySQL
// `...` with ` doubled. Anything can then be a name, reserved words too.
std::string quotedName(SqlDialect dialect, std::string_view name);

// `name` as the dialect takes it for a table or a column: UTF-8, without
// NUL, and within its length limit (PostgreSQL 63 bytes, MySQL 64
// characters of the Basic Multilingual Plane, not ending in a blank). One
// that `taken` holds, compared as the dialect compares names, gets _2,
// _3, ... within the limit; `taken` then holds the name given.
std::string fittedName(SqlDialect dialect, std::string_view name, std::set<std::string> &taken);

// The shape with the table's and the columns' names fitted to the dialect;
// columns that meet once shortened get the usual suffix.
TableShape fittedShape(const TableShape &shape, SqlDialect dialect);

// The column type the dialect declares for values of a type.
const char *sqlTypeFor(SqlDialect dialect, ColumnType type);

// CREATE TABLE for a shape fitted to the dialect, without its semicolon.
// For SQLite it is the statement the sqlite export runs.
std::string createTableFor(SqlDialect dialect, const TableShape &fitted);

// A string literal that holds `value` exactly and that nothing in it can
// end early. SQLite doubles ' and writes NUL and CR as char(0) and
// char(13), which its shell would lose; PostgreSQL
// (standard_conforming_strings on) doubles ' and leaves NUL out, which its
// text cannot hold; MySQL escapes ', \, NUL, CR, LF and Ctrl-Z with \.
void appendStringLiteral(std::string &out, SqlDialect dialect, std::string_view value);
std::string stringLiteral(SqlDialect dialect, std::string_view value);

// The settings a script sets first so that it means the same on any server
// and through any client: the client's character set, how strings are
// read, strict inserts. Empty for SQLite.
std::string scriptSettings(SqlDialect dialect);
// The statement that opens the transaction.
const char *beginTransaction(SqlDialect dialect);

// The tables of several inputs, named as the sqlite export names them:
// a name taken by an earlier one gets _2, _3, ...; one that SQLite keeps
// for itself (sqlite_...) a leading _; and the fields table is `fields`,
// or `fcd_fields` when a table of records takes that name.
struct SqlTableNames {
    std::vector<std::string> tables;
    std::string fieldsTable;
};
SqlTableNames sqlTableNames(SqlDialect dialect, const std::vector<std::string> &wanted);

// The fields table, made when it is not there yet, without its semicolon.
std::string fieldsTableFor(SqlDialect dialect, const std::string &fieldsTable);
// Its rows for the tables of the fitted shapes: table, number, name,
// column, width, type and how it was inferred; a whole statement, or
// nothing when no shape has a column.
std::string fieldsRowsFor(SqlDialect dialect, const std::string &fieldsTable,
                          const std::vector<TableShape> &fitted);

}  // namespace fcd
