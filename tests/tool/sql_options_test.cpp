// How export -f sql and schema --dialect take their options: the format
// that --dialect implies, what they refuse, where the output goes, and the
// tables that several inputs make.
#include <gtest/gtest.h>

#include <filesystem>

#include "tool_harness.h"

namespace fcdtool {
namespace {

TEST(SqlOptions, FormatDialectAndRefusals) {
    TempDir dir;
    const std::string db = writeDatabase(dir, "people.fcd", threePeople());
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string starts;  // of standard output, or words of the error
    } cases[] = {
        // --dialect alone means -f sql.
        {{"--dialect", "postgres"}, 0, "SET client_encoding = 'UTF8';\n"},
        {{"--dialect", "MySQL", "--table", "select"}, 0, "SET NAMES utf8mb4;\n"},
        // -f sql alone writes for SQLite.
        {{"-f", "sql"}, 0, "BEGIN;\nCREATE TABLE \"people\" (\"Name\" TEXT"},
        {{"-f", "csv", "--dialect", "mysql"}, 2, "--dialect applies to sql only"},
        {{"-f", "sql", "--append", "-o", dir / "x.sql"}, 2, "--append applies to sqlite only"},
        {{"-f", "sql", "--encoding", "raw"}, 2, "--encoding raw cannot be used with sql"},
        {{"-f", "sql", "--no-header"}, 2, "--no-header applies to csv and tsv only"},
        {{"-f", "sql", "--dialect", "oracle"}, 2, "oracle"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"export", db};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result run = runFcd(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args.back() << ": " << run.err;
        // A refusal is told on standard error and exits with 2, so the expected words are looked
        // for anywhere in it; a script has to begin with them, which also shows that nothing is
        // printed before it.
        const std::string &said = c.exitCode == 0 ? run.out : run.err;
        if (c.exitCode == 0)
            EXPECT_TRUE(said.starts_with(c.starts)) << said;
        else
            EXPECT_NE(said.find(c.starts), std::string::npos) << said;
    }
    // A refused command must leave no output file, not even an empty one.
    EXPECT_FALSE(exists(dir / "x.sql"));
    // select is a keyword, so the table needs MySQL's backticks; the case above looks only at the
    // first line of the script.
    EXPECT_NE(runFcd({"export", db, "--dialect", "mysql", "--table", "select"})
                  .out.find("CREATE TABLE `select` (`Name` LONGTEXT"),
              std::string::npos);
}

TEST(SqlOptions, FilesBatchesLimitAndFields) {
    TempDir dir;
    std::filesystem::create_directories(dir / "b");
    const std::string a = writeDatabase(dir, "a.fcd", threePeople());
    const std::string b = writeDatabase(dir, "b/b.fcd", threePeople());
    // The extension names the format.
    ASSERT_EQ(runFcd({"export", a, "-o", dir / "a.sql"}).exitCode, 0);
    EXPECT_TRUE(readFile(dir / "a.sql").starts_with("BEGIN;\nCREATE TABLE \"a\""));

    // --fields sets the order of the columns as well as the choice: the input has Name, City, Zip,
    // and Zip, Name comes out. An output ending in a slash is a directory that takes one script
    // per input and keeps their subdirectories, so b/b.fcd becomes out/b/b.sql.
    Result batch = runFcd({"export", a, b, "--dialect", "postgres", "--limit", "1", "--fields",
                           "Zip,Name", "-o", dir / "out/"});
    ASSERT_EQ(batch.exitCode, 0) << batch.err;
    // Each file must load by itself, so each has its own settings and transaction. --limit 1
    // leaves one row, Ann's.
    for (const auto &[file, table] : {std::pair{"out/a.sql", "a"}, {"out/b/b.sql", "b"}})
        EXPECT_EQ(readFile(dir / file),
                  "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\nBEGIN;\n"
                  "CREATE TABLE \"" +
                      std::string(table) +
                      "\" (\"Zip\" TEXT, \"Name\" TEXT);\n"
                      "INSERT INTO \"" +
                      table +
                      "\" (\"Zip\", \"Name\") VALUES\n('LS1', 'Ann');\n"
                      "COMMIT;\n");

    // Whole or not at all: an input that is no database leaves no file.
    writeFile(dir / "junk.fcd", "not a database");
    // Exit code 1 is for an input that fails, 2 for wrong options.
    EXPECT_EQ(runFcd({"export", dir / "junk.fcd", "-o", dir / "junk.sql"}).exitCode, 1);
    EXPECT_FALSE(exists(dir / "junk.sql"));
}

TEST(SqlSchema, OneInputAsBeforeAndSeveralNamedAsTheSqliteExportNamesThem) {
    TempDir dir;
    std::filesystem::create_directories(dir / "b");
    const std::string people = writeDatabase(dir, "people.fcd", threePeople());
    // people and People differ only in case, which SQLite's table names ignore, so the second of
    // them must become People_2.
    const std::string twin = writeDatabase(dir, "b/People.fcd", threePeople());
    const std::string fields = writeDatabase(dir, "fields.fcd", threePeople());
    // SQLite reserves names that begin with sqlite_, so this input's table has to take another
    // name, _sqlite_x.
    const std::string reserved = writeDatabase(dir, "sqlite_x.fcd", threePeople());
    const std::string create = " (\"Name\" TEXT, \"City\" TEXT, \"Zip\" TEXT);\n";

    EXPECT_EQ(runFcd({"schema", people}).out, "CREATE TABLE \"people\"" + create);
    EXPECT_EQ(runFcd({"schema", "--dialect", "sqlite", people}).out,
              "CREATE TABLE \"people\"" + create);
    EXPECT_EQ(runFcd({"schema", "--table", "t", people}).out, "CREATE TABLE \"t\"" + create);

    Result several = runFcd({"schema", people, twin, fields, reserved});
    ASSERT_EQ(several.exitCode, 0) << several.err;
    EXPECT_EQ(several.out, "CREATE TABLE \"people\"" + create + "CREATE TABLE \"People_2\"" +
                               create + "CREATE TABLE \"fields\"" + create +
                               "CREATE TABLE \"_sqlite_x\"" + create);
    Result withFields = runFcd({"schema", "--with-fields", people, fields});
    EXPECT_NE(withFields.out.find("CREATE TABLE IF NOT EXISTS \"fcd_fields\""), std::string::npos);
    // The row for the third field of fields.fcd. The text stops before the later columns, so the
    // check does not depend on what they hold.
    EXPECT_NE(withFields.out.find("('fields', 3, 'Zip', 'Zip', "), std::string::npos);

    // One name cannot serve two inputs, so this is refused as a usage error, with exit code 2.
    Result named = runFcd({"schema", "--table", "t", people, twin});
    EXPECT_EQ(named.exitCode, 2);
    EXPECT_NE(named.err.find("--table names one table"), std::string::npos);
    // An input that cannot be read is named; the others are still given.
    writeFile(dir / "junk.fcd", "not a database");
    // The bad input comes first, so this shows that the run goes on past it; the exit code still
    // tells that something failed.
    Result partly = runFcd({"schema", "--dialect", "mysql", dir / "junk.fcd", people});
    EXPECT_EQ(partly.exitCode, 1);
    EXPECT_TRUE(saysAbout(partly.err, dir / "junk.fcd", {}));
    EXPECT_NE(partly.out.find("CREATE TABLE `people`"), std::string::npos);
    // With no input read, nothing is printed: not even the settings.
    for (const char *dialect : {"sqlite", "postgres", "mysql"}) {
        // --with-fields is given so that the fields table, too, would show if it were printed
        // without any input's table to go with it.
        Result none = runFcd({"schema", "--dialect", dialect, "--with-fields", dir / "junk.fcd"});
        EXPECT_EQ(none.exitCode, 1) << dialect;
        EXPECT_EQ(none.out, "") << dialect;
    }
}

}  // namespace
}  // namespace fcdtool
