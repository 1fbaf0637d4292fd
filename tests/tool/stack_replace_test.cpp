// --replace with --append: a table of the same name in an existing SQLite
// file is dropped and written anew in the one transaction, so that a
// failure leaves the file byte for byte as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "large_database.h"
#include "tool_harness.h"

namespace fcdtool {
namespace {

using fcdtest::Layout;

class Replace : public testing::Test {
protected:
    // all.sqlite with the tables people (three rows) and books.
    void SetUp() override {
        people = writeDatabase(dir, "people.fcd", threePeople());
        books = writeDatabase(dir, "books.fcd", tableOf(Layout::Run, {"Title"}, {{"Emma"}}));
        fewer = dir / "fewer/people.fcd";
        std::filesystem::create_directory(dir / "fewer");
        writeDatabase(dir, "fewer/people.fcd",
                      tableOf(Layout::Linked, {"Name", "Phone"}, {{"Di", "555"}}));
        ASSERT_EQ(runFcd({"export", "-o", all, people, books}).exitCode, 0);
    }
    Rows tables() const {
        return queryDb(all, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY 1");
    }
    Rows columnsOf(const std::string &table) const {
        return queryDb(
            all, "SELECT \"column\" FROM fields WHERE \"table\" = '" + table + "' ORDER BY number");
    }

    TempDir dir;
    std::string people, books, fewer;
    std::string all = dir / "all.sqlite";
};

TEST_F(Replace, WritesTheTableOfTheSameNameAnewAndLeavesTheOthers) {
    Result run = runFcd({"export", "--replace", "-o", all, fewer});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(queryDb(all, "SELECT * FROM people"), (Rows{{"Di", "555"}}));
    EXPECT_EQ(columnsOf("people"), (Rows{{"Name"}, {"Phone"}}));
    EXPECT_EQ(queryDb(all, "SELECT * FROM books"), (Rows{{"Emma"}}));
    EXPECT_EQ(columnsOf("books"), (Rows{{"Title"}}));
    EXPECT_EQ(tables(), (Rows{{"books"}, {"fields"}, {"people"}}));
    // --append alone still refuses it, and says how to replace it.
    const std::string before = readFile(all);
    Result append = runFcd({"export", "--append", "-o", all, people});
    EXPECT_EQ(append.exitCode, 1);
    EXPECT_TRUE(saysAbout(append.err, people, {"already in the database", "--replace"}));
    EXPECT_EQ(readFile(all), before);
}

TEST_F(Replace, SeveralInputsReplaceTheirTablesButNotEachOther) {
    // The two people.fcd want one name: the second gets people_2 beside it.
    Result run = runFcd({"export", "--replace", "-o", all, books, people, fewer});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(saysAbout(run.err, fewer, {"people_2"}));
    EXPECT_EQ(tables(), (Rows{{"books"}, {"fields"}, {"people"}, {"people_2"}}));
    EXPECT_EQ(queryDb(all, "SELECT count(*) FROM books"), (Rows{{"1"}}));
    EXPECT_EQ(queryDb(all, "SELECT count(*) FROM people"), (Rows{{"3"}}));
    EXPECT_EQ(queryDb(all, "SELECT * FROM people_2"), (Rows{{"Di", "555"}}));
    EXPECT_EQ(queryDb(all, "SELECT count(*) FROM fields"), (Rows{{"6"}}));
    // Run again, the same tables are replaced: nothing is added.
    ASSERT_EQ(runFcd({"export", "--replace", "-o", all, books, people, fewer}).exitCode, 0);
    EXPECT_EQ(tables(), (Rows{{"books"}, {"fields"}, {"people"}, {"people_2"}}));
    EXPECT_EQ(queryDb(all, "SELECT count(*) FROM fields"), (Rows{{"6"}}));
}

// Replace makes a file that is not there, as --append does; it is refused
// where it means nothing, and never takes the table that lists the columns.
TEST_F(Replace, UsageAndTheColumnsTable) {
    const std::string fresh = dir / "fresh.sqlite";
    ASSERT_EQ(runFcd({"export", "--replace", "-o", fresh, people}).exitCode, 0);
    EXPECT_EQ(queryDb(fresh, "SELECT count(*) FROM people"), (Rows{{"3"}}));
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--replace", "-o", dir / "out.csv"},
          std::vector<std::string>{"--replace", "-f", "ndjson"},
          std::vector<std::string>{"--replace", "-f", "sqlite"}}) {
        std::vector<std::string> full = {"export", people};
        full.insert(full.end(), args.begin(), args.end());
        Result run = runFcd(full);
        EXPECT_EQ(run.exitCode, 2) << args.back();
        EXPECT_EQ(run.out, "");
    }
    const std::string before = readFile(all);
    Result columns = runFcd({"export", "--replace", "--table", "fields", "-o", all, people});
    EXPECT_EQ(columns.exitCode, 1);
    EXPECT_TRUE(saysAbout(columns.err, people, {"the table fields is already in the database"}));
    EXPECT_EQ(readFile(all), before);
}

// A failure while the new table is written leaves the file byte for byte
// as it was, the old table in it.
TEST_F(Replace, AFailureMidwayLeavesTheFileAsItWas) {
    const std::string large = dir / "large/people.fcd";
    std::filesystem::create_directory(dir / "large");
    writeDatabase(dir, "large/people.fcd", fcdwriter::largeDatabase(Layout::Run, 200'000));
    const std::string before = readFile(all);
    uint64_t failed = 0;
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE("failing pread " + std::to_string(k));
        const std::map<std::string, std::string> env{{"LD_PRELOAD", FCD_READ_FAULT_SHIM},
                                                     {"FCD_FAIL_PREAD", std::to_string(k)}};
        writeFile(all, before);
        Result run = runFcd({"export", "--replace", "-o", all, large}, env);
        // The first read is of the SQLite file, to see that it is no First
        // Choice database; past that, the fault fell past the last read.
        if (run.exitCode == 0 && k == 1) continue;
        if (run.exitCode == 0) break;
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(readFile(all), before);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"all.sqlite", "books.fcd", "fewer", "large",
                                                        "people.fcd"}));
        ++failed;
        ASSERT_LT(k, 1000u);
    }
    EXPECT_GE(failed, 4u);
    EXPECT_NE(queryDb(all, "SELECT count(*) FROM people"), (Rows{{"3"}}));
    EXPECT_EQ(queryDb(all, "SELECT * FROM books"), (Rows{{"Emma"}}));
}

}  // namespace
}  // namespace fcdtool
