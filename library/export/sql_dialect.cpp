#include "export/sql_dialect.h"

#include <cstdint>

#include "text/encoding.h"

namespace fcd {

namespace {

// The longest names: PostgreSQL cuts longer ones to 63 bytes without a
// word, so two long names could meet unseen; MySQL refuses them.
constexpr size_t kPostgresNameBytes = 63;
constexpr size_t kMysqlNameCharacters = 64;
constexpr std::string_view kSqliteReservedPrefix = "sqlite_";

// The length in bytes of the UTF-8 sequence that starts with `lead`.
size_t sequenceLength(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// The name as UTF-8 that every dialect can hold: undecodable bytes become
// U+FFFD, NUL becomes _; for MySQL also characters beyond the Basic
// Multilingual Plane, which its names cannot hold.
std::string usableName(SqlDialect dialect, std::string_view name) {
    const std::string utf8 = validUtf8(name);
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const size_t length =
            std::min(sequenceLength(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
        if (utf8[i] == '\0' || (dialect == SqlDialect::Mysql && length == 4))
            out += '_';
        else
            out.append(utf8, i, length);
        i += length;
    }
    return out;
}

// The longest start of `name` within the dialect's limit, less `room`
// bytes or characters kept for a suffix; never a part of a character.
std::string shortened(SqlDialect dialect, const std::string &name, size_t room) {
    if (dialect == SqlDialect::Sqlite) return name;
    const size_t limit =
        (dialect == SqlDialect::Postgres ? kPostgresNameBytes : kMysqlNameCharacters) - room;
    size_t end = 0, characters = 0;
    while (end < name.size()) {
        const size_t length = sequenceLength(static_cast<unsigned char>(name[end]));
        const size_t used = dialect == SqlDialect::Postgres ? end + length : characters + 1;
        if (used > limit) break;
        end += length;
        ++characters;
    }
    std::string out = name.substr(0, end);
    // MySQL refuses a name that ends in a blank.
    if (dialect == SqlDialect::Mysql)
        while (!out.empty() && out.back() == ' ') out.pop_back();
    return out.empty() ? "_" : out;
}

// The lower case of a letter of two bytes in UTF-8, as MySQL folds the
// case of names: Latin-1, Latin Extended-A, Greek and Cyrillic.
uint32_t mysqlLowerCase(uint32_t code) {
    if ((code >= 0xC0 && code <= 0xDE && code != 0xD7) || (code >= 0x391 && code <= 0x3AB) ||
        (code >= 0x410 && code <= 0x42F))
        return code + 0x20;
    if (code >= 0x400 && code <= 0x40F) return code + 0x50;
    if (code == 0x178) return 0xFF;
    // Latin Extended-A pairs each capital with the small letter after it;
    // the pairs start on an even code but for two runs that start on an odd.
    const bool oddRuns = (code >= 0x139 && code <= 0x148) || (code >= 0x179 && code <= 0x17E);
    if (code >= 0x100 && code <= 0x17F && code != 0x130 && code != 0x131 && code != 0x138 &&
        code % 2 == (oddRuns ? 1 : 0))
        return code + 1;
    // Latin Extended-B's titlecase digraphs: DŽ Dž dž, LJ Lj lj, NJ Nj nj.
    if (code >= 0x1C4 && code <= 0x1CC) return code + 2 - (code - 0x1C4) % 3;
    return code;
}

// A name as the dialect compares names: without regard to ASCII case
// everywhere, as fcd's own column names are; MySQL also ignores the case
// of accented Latin, Greek and Cyrillic letters in column names.
std::string comparedName(SqlDialect dialect, const std::string &name) {
    std::string lower = asciiLower(name);
    if (dialect != SqlDialect::Mysql) return lower;
    std::string out;
    for (size_t i = 0; i < lower.size();) {
        const auto lead = static_cast<unsigned char>(lower[i]);
        const size_t length = std::min(sequenceLength(lead), lower.size() - i);
        if (length != 2) {
            out.append(lower, i, length);
            i += length;
            continue;
        }
        uint32_t code =
            (uint32_t{lead} & 0x1F) << 6 | (static_cast<unsigned char>(lower[i + 1]) & 0x3F);
        code = mysqlLowerCase(code);
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
        i += 2;
    }
    return out;
}

const char *kFieldsColumns[] = {"table", "number", "name", "column", "width", "type", "inferred"};

}  // namespace

const char *dialectName(SqlDialect dialect) {
    switch (dialect) {
    case SqlDialect::Sqlite: return "sqlite";
    case SqlDialect::Postgres: return "postgres";
    case SqlDialect::Mysql: return "mysql";
    }
    return "?";
}

std::string quotedName(SqlDialect dialect, std::string_view name) {
    return dialect == SqlDialect::Mysql ? quotedDoubling(name, '`') : sqlIdentifier(name);
}

std::string fittedName(SqlDialect dialect, std::string_view name, std::set<std::string> &taken) {
    const std::string usable = usableName(dialect, name);
    std::string candidate = shortened(dialect, usable, 0);
    for (int n = 2; taken.count(comparedName(dialect, candidate)) != 0; ++n) {
        const std::string suffix = "_" + std::to_string(n);
        candidate = shortened(dialect, usable, suffix.size()) + suffix;
    }
    taken.insert(comparedName(dialect, candidate));
    return candidate;
}

TableShape fittedShape(const TableShape &shape, SqlDialect dialect) {
    TableShape out = withUtf8Names(shape);
    std::set<std::string> tables;
    out.table = fittedName(dialect, out.table, tables);
    std::set<std::string> taken;
    // The position column keeps its name, which fits every dialect.
    if (shape.withPosition) taken.insert(std::string(kPositionColumn));
    for (Column &c : out.columns) c.column = fittedName(dialect, c.column, taken);
    return out;
}

const char *sqlTypeFor(SqlDialect dialect, ColumnType type) {
    if (dialect == SqlDialect::Sqlite) return sqlTypeName(type);
    const bool postgres = dialect == SqlDialect::Postgres;
    switch (type) {
    case ColumnType::Text: return postgres ? "TEXT" : "LONGTEXT";
    case ColumnType::Integer: return "BIGINT";
    case ColumnType::Real: return postgres ? "DOUBLE PRECISION" : "DOUBLE";
    case ColumnType::Date: return "DATE";
    case ColumnType::Boolean: return "BOOLEAN";
    }
    return "TEXT";
}

std::string createTableFor(SqlDialect dialect, const TableShape &fitted) {
    if (dialect == SqlDialect::Sqlite) return createTableStatement(fitted);
    std::string create = "CREATE TABLE " + quotedName(dialect, fitted.table) + " (";
    bool first = true;
    auto column = [&](std::string_view name, const char *type) {
        create += first ? "" : ", ";
        first = false;
        create += quotedName(dialect, name) + " " + type;
    };
    if (fitted.withPosition) column(kPositionColumn, "INTEGER");
    for (const Column &c : fitted.columns)
        column(c.column, sqlTypeFor(dialect, fitted.typed ? c.type.type : ColumnType::Text));
    create += ")";
    // Not the server's default character set, which may be latin1.
    if (dialect == SqlDialect::Mysql) create += " DEFAULT CHARSET=utf8mb4";
    return create;
}

void appendStringLiteral(std::string &out, SqlDialect dialect, std::string_view value) {
    out += '\'';
    for (char c : value) {
        switch (dialect) {
        case SqlDialect::Sqlite:
            if (c == '\'') out += '\'';
            // NUL cannot stand in SQL text, and the sqlite3 shell drops a
            // CR before a line end: the string is joined around them.
            if (c == '\0' || c == '\r') {
                out += c == '\0' ? "'||char(0)||'" : "'||char(13)||'";
                continue;
            }
            break;
        case SqlDialect::Postgres:
            if (c == '\'') out += '\'';
            if (c == '\0') continue;  // PostgreSQL text cannot hold NUL
            break;
        case SqlDialect::Mysql:
            switch (c) {
            case '\'': out += "\\'"; continue;
            case '\\': out += "\\\\"; continue;
            case '\0': out += "\\0"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\x1A': out += "\\Z"; continue;
            default: break;
            }
            break;
        }
        out += c;
    }
    out += '\'';
}

std::string stringLiteral(SqlDialect dialect, std::string_view value) {
    std::string out;
    appendStringLiteral(out, dialect, value);
    return out;
}

std::string scriptSettings(SqlDialect dialect) {
    switch (dialect) {
    case SqlDialect::Sqlite: return "";
    case SqlDialect::Postgres:
        // With standard strings a backslash is itself: the literals rely on it.
        return "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n";
    case SqlDialect::Mysql:
        // Backslash escapes on (no NO_BACKSLASH_ESCAPES), ' for strings
        // (no ANSI_QUOTES), and a value that does not fit an error, not cut.
        return "SET NAMES utf8mb4;\nSET sql_mode = 'STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION';\n";
    }
    return "";
}

const char *beginTransaction(SqlDialect dialect) {
    return dialect == SqlDialect::Mysql ? "START TRANSACTION;\n" : "BEGIN;\n";
}

SqlTableNames sqlTableNames(SqlDialect dialect, const std::vector<std::string> &wanted) {
    SqlTableNames names;
    std::vector<std::string> bases;
    std::set<std::string> wantedNames;
    for (const std::string &name : wanted) {
        const bool reserved =
            dialect == SqlDialect::Sqlite && asciiLower(name).rfind(kSqliteReservedPrefix, 0) == 0;
        bases.push_back(reserved ? "_" + name : name);
        wantedNames.insert(asciiLower(bases.back()));
    }
    names.fieldsTable = wantedNames.count("fields") != 0 ? "fcd_fields" : "fields";
    std::set<std::string> taken{names.fieldsTable};
    for (const std::string &base : bases) names.tables.push_back(fittedName(dialect, base, taken));
    return names;
}

std::string fieldsTableFor(SqlDialect dialect, const std::string &fieldsTable) {
    // MySQL keys text of a bounded length only; its names have at most 64 characters.
    const bool mysql = dialect == SqlDialect::Mysql;
    const char *name = mysql ? "VARCHAR(64)" : "TEXT";
    const char *text = mysql ? "LONGTEXT" : "TEXT";
    auto q = [&](const char *column) { return quotedName(dialect, column); };
    std::string create =
        "CREATE TABLE IF NOT EXISTS " + quotedName(dialect, fieldsTable) + " (" + q("table") + " " +
        name + " NOT NULL, " + q("number") + " INTEGER NOT NULL, " + q("name") + " " + text +
        " NOT NULL, " + q("column") + " " + name + " NOT NULL, " + q("width") +
        " INTEGER NOT NULL, " + q("type") + " " + name + " NOT NULL, " + q("inferred") + " " +
        text + ", PRIMARY KEY (" + q("table") + ", " + q("column") + "))";
    if (mysql) create += " DEFAULT CHARSET=utf8mb4";
    return create;
}

std::string fieldsRowsFor(SqlDialect dialect, const std::string &fieldsTable,
                          const std::vector<TableShape> &fitted) {
    std::string rows;
    for (const TableShape &shape : fitted)
        for (const Column &c : shape.columns) {
            rows += rows.empty() ? "\n(" : ",\n(";
            appendStringLiteral(rows, dialect, shape.table);
            rows += ", " + std::to_string(c.number) + ", ";
            appendStringLiteral(rows, dialect, c.name);
            rows += ", ";
            appendStringLiteral(rows, dialect, c.column);
            rows += ", " + std::to_string(c.width) + ", ";
            appendStringLiteral(rows, dialect, shape.typed ? typeName(c.type.type) : "text");
            rows += ", ";
            if (shape.typed)
                appendStringLiteral(rows, dialect, c.type.how);
            else
                rows += "NULL";
            rows += ")";
        }
    if (rows.empty()) return rows;
    std::string insert = "INSERT INTO " + quotedName(dialect, fieldsTable) + " (";
    for (const char *column : kFieldsColumns)
        insert += (column == kFieldsColumns[0] ? "" : ", ") + quotedName(dialect, column);
    return insert + ") VALUES" + rows;
}

}  // namespace fcd
