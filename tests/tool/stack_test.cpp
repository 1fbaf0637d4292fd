// Several inputs stacked into one CSV, TSV or NDJSON output with --stack:
// a column naming each row's file, then the union of the inputs' columns by
// name in the order first met; and what becomes of inputs that fail.
#include <gtest/gtest.h>

#include <filesystem>

#include "large_database.h"
#include "tool_harness.h"

namespace fcdtool {
namespace {

using fcdtest::Layout;

bool hasTemporary(const TempDir &dir) {
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().find(".tmp-") != std::string::npos) return true;
    return false;
}

struct StackCase {
    const char *name;
    std::vector<std::string> inputs;   // by the names of the databases below
    std::vector<std::string> options;  // besides --stack
    Rows rows;                         // header first, as parsed back
};

TEST(Stack, ColumnsAreTheUnionByNameInFirstSeenOrder) {
    TempDir dir;
    const std::map<std::string, std::string> db = {
        {"people", writeDatabase(dir, "people.fcd", threePeople())},
        {"more",
         writeDatabase(dir, "more.fcd",
                       tableOf(Layout::Linked, {"Name", "City", "Zip"}, {{"Di", "Deal", "D1"}}))},
        // The same columns but one, in another order and case.
        {"mixed", writeDatabase(
                      dir, "mixed.fcd",
                      tableOf(Layout::Linked, {"city", "Phone", "NAME"}, {{"Oslo", "555", "Ed"}}))},
        {"books", writeDatabase(dir, "books.fcd", tableOf(Layout::Run, {"Title"}, {{"Emma"}}))},
        // A field with the file column's name.
        {"files", writeDatabase(dir, "files.fcd",
                                tableOf(Layout::Run, {"File", "Name"}, {{"a.txt", "Fay"}}))},
    };
    auto path = [&](const std::string &name) { return db.at(name); };
    const std::string people = path("people"), more = path("more"), mixed = path("mixed"),
                      books = path("books"), files = path("files");
    const StackCase cases[] = {
        {"same fields",
         {"people", "more"},
         {},
         {{"file", "Name", "City", "Zip"},
          {people, "Ann", "Leeds", "LS1"},
          {people, "Bo", "Lund", "22100"},
          {people, "Cy", "Cork", ""},
          {more, "Di", "Deal", "D1"}}},
        {"different fields",
         {"books", "more"},
         {},
         {{"file", "Title", "Name", "City", "Zip"},
          {books, "Emma", "", "", ""},
          {more, "", "Di", "Deal", "D1"}}},
        {"overlapping, matched without regard to case",
         {"more", "mixed"},
         {},
         {{"file", "Name", "City", "Zip", "Phone"},
          {more, "Di", "Deal", "D1", ""},
          {mixed, "Ed", "Oslo", "", "555"}}},
        {"the first input's spelling and order",
         {"mixed", "more"},
         {},
         {{"file", "city", "Phone", "NAME", "Zip"},
          {mixed, "Oslo", "555", "Ed", ""},
          {more, "Deal", "", "Di", "D1"}}},
        {"the same --fields for each",
         {"more", "mixed"},
         {"--fields", "City,Name"},
         {{"file", "City", "Name"}, {more, "Deal", "Di"}, {mixed, "Oslo", "Ed"}}},
        {"--exclude leaves out what each has",
         {"more", "mixed"},
         {"--exclude", "Zip,Phone"},
         {{"file", "Name", "City"}, {more, "Di", "Deal"}, {mixed, "Ed", "Oslo"}}},
        {"a field named like the file column",
         {"files", "books"},
         {},
         {{"file", "File_2", "Name", "Title"},
          {files, "a.txt", "Fay", ""},
          {books, "", "", "Emma"}}},
        {"a file column of another name",
         {"books", "files"},
         {"--stack-column", "source", "--limit", "1"},
         {{"source", "Title", "File", "Name"},
          {books, "Emma", "", ""},
          {files, "", "a.txt", "Fay"}}},
    };
    for (const StackCase &c : cases) {
        for (const char *format : {"csv", "tsv", "ndjson"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + format);
            const std::string out = dir / (std::string("out.") + format);
            std::vector<std::string> args = {"export", "--stack", "-f", format, "-o", out};
            args.insert(args.end(), c.options.begin(), c.options.end());
            for (const std::string &input : c.inputs) args.push_back(path(input));
            Result run = runFcd(args);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(parseBack(format, out), c.rows);
            // Standard output has the same bytes.
            args.erase(args.begin() + 4, args.begin() + 6);
            EXPECT_EQ(runFcd(args).out, readFile(out));
        }
    }
}

// The position column comes first, as in every export; the file column's
// value is the path as given.
TEST(Stack, NamesEachFileAsGivenAndKeepsThePositions) {
    TempDir dir;
    writeDatabase(dir, "people.fcd", threePeople());
    const std::string abs = dir / "people.fcd";
    const std::string rel = std::filesystem::relative(abs).string();
    Result run = runFcd({"export", "--stack", "-f", "tsv", "--with-position", "--limit", "1",
                         "--fields", "Name", abs, rel});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "_position\tfile\tName\n");
    EXPECT_EQ(lines[1].substr(lines[1].find('\t')), "\t" + abs + "\tAnn\n");
    EXPECT_EQ(lines[2].substr(lines[2].find('\t')), "\t" + rel + "\tAnn\n");
    EXPECT_EQ(lines[1].substr(0, lines[1].find('\t')), lines[2].substr(0, lines[2].find('\t')));
}

// What begins a CSV or TSV output comes once, before the first input's rows.
TEST(Stack, OneHeaderAndOneByteOrderMark) {
    TempDir dir;
    const std::string books =
        writeDatabase(dir, "books.fcd", tableOf(Layout::Run, {"Title"}, {{"Emma"}}));
    const std::string more =
        writeDatabase(dir, "more.fcd", tableOf(Layout::Linked, {"Name"}, {{"Di"}}));
    const struct {
        std::vector<std::string> options;
        std::string out;
    } cases[] = {
        {{"--bom", "--line-ending", "crlf"},
         "\xEF\xBB\xBF"
         "file,Title,Name\r\n" +
             books + ",Emma,\r\n" + more + ",,Di\r\n"},
        {{"--no-header", "-f", "tsv"}, books + "\tEmma\t\n" + more + "\t\tDi\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"export", "--stack", books, more};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.options.front());
        Result run = runFcd(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
}

// With --types infer each input's columns take their own types, and a
// column an input lacks is null.
TEST(Stack, TypedJsonLinesTypeEachInputOnItsOwn) {
    TempDir dir;
    const std::string years = writeDatabase(
        dir, "years.fcd", tableOf(Layout::Run, {"Title", "Year"}, {{"Emma", "1815"}}));
    const std::string words = writeDatabase(
        dir, "words.fcd", tableOf(Layout::Linked, {"Year", "Shelf"}, {{"early", "B-3"}}));
    Result run = runFcd({"export", "--stack", "-f", "ndjson", "--types", "infer", years, words});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "{\"file\":\"" + years +
                           "\",\"Title\":\"Emma\",\"Year\":1815,\"Shelf\":null}\n"
                           "{\"file\":\"" +
                           words + "\",\"Title\":null,\"Year\":\"early\",\"Shelf\":\"B-3\"}\n");
}

// An input that is not taken is named, as in a batch, and left out; the
// others are stacked and the exit status is 1.
TEST(Stack, InputsNotTakenAreNamedAndLeftOut) {
    TempDir dir;
    const std::string people = writeDatabase(dir, "people.fcd", threePeople());
    const std::string letter = dir / "letter.txt";
    writeFile(letter, "not a database at all");
    const std::string missing = dir / "missing.fcd";
    const std::string out = dir / "out.csv";
    Result run =
        runFcd({"export", "--stack", "--fields", "Name", "-o", out, letter, people, missing});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("fcd: " + letter + ": not a First Choice database"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("fcd: " + missing + ": cannot read it"), std::string::npos) << run.err;
    EXPECT_EQ(parseBack("csv", out),
              (Rows{{"file", "Name"}, {people, "Ann"}, {people, "Bo"}, {people, "Cy"}}));
    // None taken: no output at all.
    std::remove(out.c_str());
    EXPECT_EQ(runFcd({"export", "--stack", "-o", out, letter, missing}).exitCode, 1);
    EXPECT_FALSE(exists(out));
    EXPECT_FALSE(hasTemporary(dir));
}

// A read that fails: an input that fails as it is opened, before any of
// the output is written, is named and left out as one that is not a
// database is; once records are going out, the output file is never
// placed, and one there before stays as it was.
TEST(Stack, AFailedReadLeavesOutTheInputOrPlacesNoOutput) {
    TempDir dir;
    const std::string people = writeDatabase(dir, "people.fcd", threePeople());
    const std::string large =
        writeDatabase(dir, "large.fcd", fcdwriter::largeDatabase(Layout::Linked, 200'000));
    const std::string out = dir / "out.csv";
    auto stacked = [&](const std::vector<std::string> &inputs) {
        std::vector<std::string> args = {"export", "--stack", "--fields", "Name", "-o", out};
        args.insert(args.end(), inputs.begin(), inputs.end());
        return args;
    };
    std::map<std::string, std::string> without;  // the output without that input
    for (const auto &[left, kept] : {std::pair{people, large}, std::pair{large, people}}) {
        ASSERT_EQ(runFcd(stacked({kept})).exitCode, 0);
        without[left] = readFile(out);
    }
    ASSERT_EQ(runFcd(stacked({people, large})).exitCode, 0);
    const std::string whole = readFile(out);
    const std::string older = "an older output\n";
    uint64_t leftOut = 0, notPlaced = 0;
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE("failing pread " + std::to_string(k));
        writeFile(out, older);
        const std::map<std::string, std::string> env{{"LD_PRELOAD", FCD_READ_FAULT_SHIM},
                                                     {"FCD_FAIL_PREAD", std::to_string(k)}};
        Result run = runFcd(stacked({people, large}), env);
        if (run.exitCode == 0) {
            EXPECT_EQ(readFile(out), whole);
            // The first read is of the older output, to see that it is no
            // database; past that, the fault fell past the last read.
            if (k == 1) continue;
            break;
        }
        EXPECT_EQ(run.exitCode, 1);
        const std::string &failed = run.err.find(people) != std::string::npos ? people : large;
        EXPECT_TRUE(saysAbout(run.err, failed, {"cannot read it at offset"})) << run.err;
        const std::string now = readFile(out);
        if (now == without[failed])
            ++leftOut;
        else if (now == older)
            ++notPlaced;
        else
            ADD_FAILURE() << "a partial output: " << now.size() << " bytes";
        EXPECT_FALSE(hasTemporary(dir));
        ASSERT_LT(k, 1000u);
    }
    EXPECT_GE(leftOut, 2u);    // each input's open
    EXPECT_GE(notPlaced, 4u);  // the records' reads
}

TEST(Stack, RefusesWhatCannotBeOneStream) {
    TempDir dir;
    const std::string people = writeDatabase(dir, "people.fcd", threePeople());
    const std::string books =
        writeDatabase(dir, "books.fcd", tableOf(Layout::Run, {"Title"}, {{"Emma"}}));
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> words;
    } cases[] = {
        {{"--stack", "-f", "json"}, {"--stack", "-f ndjson"}},
        {{"--stack", "-o", dir / "all.sqlite"}, {"--stack", "SQLite"}},
        {{"--stack", "-o", dir / "all.xlsx"}, {"--stack", "workbook"}},
        {{"--stack", "-o", dir / "out/"}, {"--stack writes one output", "out/"}},
        {{"--stack-column", "src"}, {"--stack-column requires --stack"}},
        {{"--stack", "--stack-column", ""}, {"--stack-column", "names nothing"}},
        {{"--stack", "--with-position", "--stack-column", "_position"}, {"position column"}},
        {{"--stack", "--fields", "Name"}, {books + ": --fields: no field Name"}},
        {{"--stack", "--exclude", "Name,Phone"}, {people + ": --exclude: no field Phone"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"export"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(people);
        args.push_back(books);
        SCOPED_TRACE(c.words.front());
        Result run = runFcd(args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        for (const std::string &word : c.words)
            EXPECT_NE(run.err.find(word), std::string::npos) << word << " in " << run.err;
    }
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"books.fcd", "people.fcd"}));
}

}  // namespace
}  // namespace fcdtool
