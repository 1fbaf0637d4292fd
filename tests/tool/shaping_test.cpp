// Shaping an export without a second tool: --fields with ranges of field
// numbers, --exclude taking fields out, and --limit stopping after N
// records in every format and in show.
#include <gtest/gtest.h>

#include "tool_harness.h"

namespace fcdtool {
namespace {

using fcdtest::Layout;

// Five fields, one of them with a dash in its name that is no range.
std::string fiveFields(const TempDir &dir) {
    // The third Zip is no number, so the column's inferred type depends on how many records are
    // read. With five fields, valid numbers run from 1 to 5, the range the refusals quote.
    return writeDatabase(dir, "five.fcd",
                         tableOf(Layout::Run, {"Name", "City", "Zip", "E-mail", "Notes"},
                                 {{"Ann", "Leeds", "1", "a@x", "n1"},
                                  {"Bo", "Lund", "2", "b@x", "n2"},
                                  {"Cy", "Cork", "x", "c@x", "n3"}}));
}

// The exit code decides which of the last two members is used: 0 compares the header, and other
// codes look for the error words.
struct ChoiceCase {
    std::vector<std::string> options;
    int exitCode;
    std::string header;               // when taken: the header row
    std::vector<std::string> errors;  // when refused: words of the message
};

TEST(FieldChoice, RangesNamesAndExclusionAreTakenOrRefused) {
    TempDir dir;
    const std::string file = fiveFields(dir);
    // Fields come out in the order they were asked for, so 4,1-2 gives E-mail, Name, City.
    // Exclusion works on that list afterwards: 1,1,2 without field 1 leaves City alone. Names
    // match in either case, spaces around numbers are ignored, and a choice that ends up empty is
    // refused.
    const ChoiceCase cases[] = {
        {{"--fields", "2-4"}, 0, "City,Zip,E-mail", {}},
        {{"--fields", "4,1-2"}, 0, "E-mail,Name,City", {}},
        {{"--fields", "1-2,Notes"}, 0, "Name,City,Notes", {}},
        {{"--fields", "3-3"}, 0, "Zip", {}},
        {{"--fields", " 2 - 3 ,name"}, 0, "City,Zip,Name", {}},
        {{"--fields", "E-mail"}, 0, "E-mail", {}},
        {{"--exclude", "Notes"}, 0, "Name,City,Zip,E-mail", {}},
        {{"--exclude", "2,4-5"}, 0, "Name,Zip", {}},
        {{"--fields", "1-4", "--exclude", "city"}, 0, "Name,Zip,E-mail", {}},
        // Every copy of an excluded field goes, and what it was not chosen for stays out.
        {{"--fields", "1,1,2", "--exclude", "1,Notes"}, 0, "City", {}},
        // Refused.
        {{"--fields", "4-2"}, 2, "", {"--fields", "4-2", "ends before it starts"}},
        {{"--fields", "2-9"}, 2, "", {"--fields", "2-9", "1 to 5"}},
        {{"--fields", "0-2"}, 2, "", {"--fields", "0-2", "1 to 5"}},
        {{"--fields", "9"}, 2, "", {"--fields", "no field 9", "1 to 5"}},
        {{"--fields", "1-2,,3"}, 2, "", {"--fields", "an empty name"}},
        {{"--exclude", "7"}, 2, "", {"--exclude", "no field 7"}},
        {{"--exclude", "Phone"}, 2, "", {"--exclude", "no field Phone", "Name, City"}},
        {{"--exclude", "1-5"}, 2, "", {"--exclude 1-5", "leaves no field"}},
        {{"--fields", "Zip,1", "--exclude", "1,3"}, 2, "", {"--exclude 1,3", "leaves no field"}},
        {{"--exclude", ""}, 2, "", {"--exclude", "an empty value names nothing"}},
    };
    for (const ChoiceCase &c : cases) {
        std::vector<std::string> args = {"export", file};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::string trace;
        for (const std::string &word : c.options) trace += "[" + word + "] ";
        SCOPED_TRACE(trace);
        Result run = runFcd(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (c.exitCode == 0) {
            // linesOf keeps the newline on each line, so the expected header needs one too.
            EXPECT_EQ(linesOf(run.out).front(), c.header + "\n");
            continue;
        }
        // A refusal must come before anything is written, so that no partial table reaches whoever
        // reads the output.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("fcd: ", 0), 0u) << run.err;
        for (const std::string &word : c.errors)
            EXPECT_NE(run.err.find(word), std::string::npos) << word << " in " << run.err;
    }
}

// The same choice in every command that takes --fields.
TEST(FieldChoice, ShowRecordAndSchemaTakeRangesAndExclusion) {
    TempDir dir;
    const std::string file = fiveFields(dir);
    // Fields 1 to 3 without 2 leave Name and Zip.
    Result show = runFcd({"show", "--no-pager", "--fields", "1-3", "--exclude", "2", file});
    EXPECT_EQ(linesOf(show.out).front().rfind("Name", 0), 0u);
    EXPECT_EQ(show.out.find("City"), std::string::npos);
    // Number 2 picks the record of Bo, and excluding 1-4 leaves only its Notes, n2.
    EXPECT_EQ(runFcd({"record", file, "-n", "2", "-fcsv", "--exclude", "1-4"}).out, "Notes\nn2\n");
    Result schema = runFcd({"schema", file, "--exclude", "2-5"});
    EXPECT_NE(schema.out.find("Name"), std::string::npos);
    EXPECT_EQ(schema.out.find("City"), std::string::npos);
}

TEST(Limit, RefusesWhatIsNoWholeNumber) {
    TempDir dir;
    const std::string file = fiveFields(dir);
    // The last value has 20 digits and exceeds the largest unsigned 64-bit number,
    // 18446744073709551615, so it has to be refused and not wrapped or cut down to some other
    // limit.
    for (const std::string value : {"x", "-1", "1.5", "1e3", "0x10", "", "99999999999999999999"}) {
        SCOPED_TRACE(value);
        for (const char *command : {"export", "show"}) {
            Result run = runFcd({command, file, "--limit", value});
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find("fcd: --limit takes a whole number, not \"" + value + "\""),
                      std::string::npos)
                << run.err;
        }
    }
}

TEST(Limit, GivesTheFirstRecordsInEveryFormat) {
    TempDir dir;
    const std::string file = fiveFields(dir);
    // The header counts as a row in what parseBack returns, so a limit of 0 still gives one row.
    const Rows header = {{"Name", "City", "Zip", "E-mail", "Notes"}};
    const Rows firstTwo = {
        header[0], {"Ann", "Leeds", "1", "a@x", "n1"}, {"Bo", "Lund", "2", "b@x", "n2"}};
    for (const char *format : {"csv", "tsv", "json", "ndjson"}) {
        for (const auto &[limit, rows] :
             std::vector<std::pair<std::string, Rows>>{{"2", firstTwo}, {"0", header}}) {
            SCOPED_TRACE(std::string(format) + " --limit " + limit);
            const std::string out = dir / ("out." + std::string(format));
            Result run = runFcd({"export", file, "-f", format, "--limit", limit, "-o", out});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            // Parsed back by Python: the JSON still whole and valid.
            Rows back = parseBack(format, out);
            // NDJSON has no header line to carry the field names, so with no records the file is
            // empty and there is no header row to compare.
            if (std::string(format) == "ndjson" && limit == "0") {
                EXPECT_TRUE(readFile(out).empty());
                continue;
            }
            EXPECT_EQ(back, rows);
        }
    }
    const std::string sqlite = dir / "out.sqlite";
    for (const char *limit : {"2", "0", "10"}) {
        SCOPED_TRACE(std::string("sqlite --limit ") + limit);
        // The three runs share one path, so the database of the run before is removed first. On
        // the first pass there is none, and the failed removal does no harm.
        std::remove(sqlite.c_str());
        ASSERT_EQ(runFcd({"export", file, "-f", "sqlite", "--limit", limit, "-o", sqlite}).exitCode,
                  0);
        // A limit above the number of records gives them all: 10 yields the 3 in the file.
        const std::string expected = std::string(limit) == "10" ? "3" : limit;
        EXPECT_EQ(queryDb(sqlite, "SELECT count(*) FROM five"), (Rows{{expected}}));
    }
}

// Types come from the records given: the third Zip, x, is left out.
TEST(Limit, InfersTypesFromTheRecordsGiven) {
    TempDir dir;
    const std::string file = fiveFields(dir);
    Result limited = runFcd(
        {"export", file, "-f", "ndjson", "--types", "infer", "--fields", "Zip", "--limit", "2"});
    // Only 1 and 2 are read, so the column is an integer and its values are bare.
    EXPECT_EQ(limited.out, "{\"Zip\":1}\n{\"Zip\":2}\n");
    Result all = runFcd({"export", file, "-f", "ndjson", "--types", "infer", "--fields", "Zip"});
    // Over all records x makes the column text, and even the first value is then a quoted string.
    EXPECT_EQ(linesOf(all.out).front(), "{\"Zip\":\"1\"}\n");
}

// The limit counts anew for each file: two inputs with a limit of 1 give one record each, not one
// in total. Each output is named after its input, and the second input uses another layout.
TEST(Limit, AppliesToEachInput) {
    TempDir dir;
    const std::string five = fiveFields(dir);
    const std::string two =
        writeDatabase(dir, "two.fcd", tableOf(Layout::Linked, {"Title"}, {{"Emma"}, {"Ulysses"}}));
    Result run = runFcd({"export", five, two, "--limit", "1", "-j", "2", "-q", "-o", dir / "out/"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readFile(dir / "out/five.csv"), "Name,City,Zip,E-mail,Notes\nAnn,Leeds,1,a@x,n1\n");
    EXPECT_EQ(readFile(dir / "out/two.csv"), "Title\nEmma\n");
}

// The pager is handed only the rows asked for.
TEST(Limit, ShowPagesOnlyTheRowsAsked) {
    TempDir dir;
    const std::string file = fiveFields(dir);
    const std::string paged = dir / "paged";
    // tee stands in as the pager and copies what it is handed to a file, so the test sees the
    // pager's input and not the terminal's output.
    Result run = runOnTerminal({"show", file, "--limit", "1"}, {{"PAGER", "tee " + paged}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> lines = linesOf(readFile(paged));
    ASSERT_EQ(lines.size(), 3u);  // header, rule, one row
    EXPECT_EQ(lines[2].rfind("Ann ", 0), 0u);
    // With no rows the header and the rule under it remain.
    EXPECT_EQ(linesOf(runFcd({"show", "--no-pager", file, "--limit", "0"}).out).size(), 2u);
}

}  // namespace
}  // namespace fcdtool
