// fcd salvage, and --salvage on the other commands: a damaged database is
// repaired into a clean one, or read as repaired, with a summary of what
// came back; an undamaged one is copied as it is.
#include <gtest/gtest.h>

#include <algorithm>

#include "tool_harness.h"

namespace fcdtool {
namespace {

using fcdtest::Database;
using fcdtest::Image;
using fcdtest::Layout;

// Twelve records over four fields; every record takes one block or two.
Database catalogue(Layout layout) {
    Database db;
    db.layout = layout;
    for (const char *name : {"Title", "Author", "Year", "Notes"})
        db.form.push_back(fcdtest::item(fcdtest::label(std::string(name) + ":")));
    // The notes are 150 characters long for records 0, 3, 6 and 9 and 20 for the rest, so that
    // long and short records alternate. The number in each title tells which record a row came
    // from.
    for (int i = 0; i < 12; ++i)
        db.records.push_back({value("Title " + std::to_string(i)),
                              value("Author " + std::to_string(i)), value(std::to_string(1900 + i)),
                              value(std::string(i % 3 == 0 ? 150 : 20, 'n'))});
    return db;
}

// The catalogue with the 512-byte sector that holds its fifth record zeroed.
std::string damagedCatalogue(const TempDir &dir, Layout layout, Image *original = nullptr) {
    Image image = fcdtest::build(catalogue(layout));
    if (original) *original = image;
    // Rounds down to the sector in which the record's block starts: a block at byte 1300, say,
    // gives sector 2, and bytes 1024 to 1535 are zeroed. Neighbouring records that share the
    // sector are damaged too, so the tests don't fix how many survive.
    size_t sector = static_cast<size_t>(image.recordBlocks[4]) * kBlockSize / 512;
    // The second bound matters when the image ends inside this sector: the file must keep its
    // length and only lose content.
    for (size_t i = sector * 512; i < (sector + 1) * 512 && i < image.bytes.size(); ++i)
        image.bytes[i] = 0;
    // The names are relied on later: the SQLite export names its table after the input file, and
    // the directory listing is compared by name.
    std::string path = dir / (layout == Layout::Run ? "run.fol" : "linked.fol");
    writeFile(path, std::string(image.bytes.begin(), image.bytes.end()));
    return path;
}

class Salvage : public testing::TestWithParam<Layout> {};

TEST_P(Salvage, RepairsIntoACleanDatabaseWithASummaryAndAReport) {
    TempDir dir;
    std::string damaged = damagedCatalogue(dir, GetParam());
    std::string before = readFile(damaged);
    // Shows that the damage is enough for a plain export to fail. Without this, the repair below
    // could pass on a file that needed none.
    ASSERT_EQ(runFcd({"export", damaged}).exitCode, 1);  // refused as it is

    std::string repaired = dir / "repaired.fol", report = dir / "report.json";
    Result run = runFcd({"salvage", damaged, "-o", repaired, "--report", report});
    // Exit code 1 here doesn't mean that no output was written: the repaired file and the report
    // both exist, and the code only signals the loss.
    EXPECT_EQ(run.exitCode, 1) << run.err;  // records were lost to the zeroed sector
    EXPECT_EQ(run.err, "");
    // The 11 is the length of ": repaired" with its line break, so this compares the whole first
    // line of the summary.
    EXPECT_EQ(run.out.substr(0, damaged.size() + 11), damaged + ": repaired\n");
    EXPECT_NE(run.out.find("  fields:   4"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  written:  " + repaired), std::string::npos) << run.out;
    EXPECT_EQ(readFile(damaged), before);

    // The repaired database is taken like any other; its records are the
    // ones that survived, in their order, and the report lists each.
    Result info = runFcd({"info", repaired});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    // The comma operator runs the export first and then yields the path, so the file exists by the
    // time parseBack opens it.
    Rows rows =
        parseBack("csv", (runFcd({"export", repaired, "-o", dir / "out.csv"}), dir / "out.csv"));
    // Stops the test here if there is no header or no record, since the next lines index rows 0
    // and 1.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"Title", "Author", "Year", "Notes"}));
    EXPECT_EQ(rows[1][0], "Title 0");
    Rows entries = parseBack("json-report", report);
    // The CSV rows include the header and the report's entries don't: 11 surviving records would
    // give 12 rows and 11 entries.
    EXPECT_EQ(entries.size() + 1, rows.size());
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_TRUE(entries[i][1] == "intact" || entries[i][1] == "partial");

    std::vector<std::string> expected = {GetParam() == Layout::Run ? "run.fol" : "linked.fol",
                                         "out.csv", "repaired.fol", "report.json"};
    // The input's name sorts first as linked.fol but last as run.fol, so the list is sorted to
    // match the listing. Comparing the full list also catches a stray temporary file.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.list(), expected);
}

TEST_P(Salvage, FlagReadsTheRepairedDatabaseInEveryCommand) {
    TempDir dir;
    std::string damaged = damagedCatalogue(dir, GetParam());
    std::string repaired = dir / "repaired.fol";
    // The exit code is left unchecked because this run reports lost records with 1, as the test
    // above establishes. The file it writes is the reference for the comparisons below.
    runFcd({"salvage", damaged, "-o", repaired});

    for (const char *format : {"csv", "json", "sqlite"}) {
        std::string viaFlag = dir / (std::string("flag.") + format);
        std::string viaFile = dir / (std::string("file.") + format);
        Result flag = runFcd({"export", "--salvage", damaged, "-f", format, "-o", viaFlag});
        // Reading through the flag still reports the loss with 1, while the export of the already
        // repaired file below returns 0. The exported data must be the same either way.
        EXPECT_EQ(flag.exitCode, 1) << format;
        EXPECT_NE(flag.err.find("fcd: " + damaged + ": salvaged: records "), std::string::npos);
        ASSERT_EQ(runFcd({"export", repaired, "-f", format, "-o", viaFile}).exitCode, 0);
        // The table is named after the input file, so the two SQLite files differ in that name and
        // are compared by their rows, not their bytes.
        const std::string table = GetParam() == Layout::Run ? "run" : "linked";
        if (std::string(format) == "sqlite")
            EXPECT_EQ(queryDb(viaFlag, "SELECT * FROM " + table),
                      queryDb(viaFile, "SELECT * FROM repaired"));
        else
            EXPECT_EQ(readFile(viaFlag), readFile(viaFile)) << format;
    }
    EXPECT_EQ(runFcd({"fields", "--salvage", damaged}).out, runFcd({"fields", repaired}).out);
    EXPECT_EQ(runFcd({"show", "--salvage", "--no-pager", damaged}).out,
              runFcd({"show", "--no-pager", repaired}).out);
    Result info = runFcd({"info", "--salvage", damaged});
    EXPECT_NE(info.out.find("taken:    yes, once salvaged"), std::string::npos) << info.out;

    // Positions are those of the repaired image, and re-read a record there.
    Rows withPositions = parseBack(
        "csv", (runFcd({"export", "--salvage", "--with-position", damaged, "-o", dir / "pos.csv"}),
                dir / "pos.csv"));
    // Row 0 is the header, so row 2 is the second surviving record. Its column 0 holds the
    // position and column 1 the title.
    ASSERT_GE(withPositions.size(), 3u);
    Result record =
        runFcd({"record", "--salvage", damaged, withPositions[2][0], "-f", "csv", "--no-header"});
    // Cuts the line at its first comma, which leaves the title, since no title contains a comma:
    // "Title 1,Author 1" gives "Title 1".
    EXPECT_EQ(record.out.substr(0, record.out.find(',')), withPositions[2][1]);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Salvage, testing::Values(Layout::Run, Layout::Linked),
                         [](const testing::TestParamInfo<Layout> &info) {
                             return std::string(info.param == Layout::Run ? "Run" : "Linked");
                         });

TEST(SalvageCommand, AnUndamagedDatabaseIsCopiedAsItIs) {
    TempDir dir;
    std::string file = writeDatabase(dir, "whole.fol", catalogue(Layout::Linked));
    Result run = runFcd({"salvage", file, "-o", dir / "copy.fol"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(run.out.rfind(file + ": nothing to repair", 0), 0u) << run.out;
    EXPECT_EQ(readFile(dir / "copy.fol"), readFile(file));
    // --salvage on an undamaged file reads it as it is, silently.
    Result flag = runFcd({"export", "--salvage", file});
    EXPECT_EQ(flag.exitCode, 0);
    EXPECT_EQ(flag.err, "");
    EXPECT_EQ(flag.out, runFcd({"export", file}).out);
    Result info = runFcd({"info", "--salvage", file});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_NE(info.out.find("taken:    yes; salvage found nothing to repair"), std::string::npos)
        << info.out;
    Result json = runFcd({"info", "--salvage", "-f", "json", file});
    EXPECT_NE(json.out.find("\"salvaged\":false"), std::string::npos) << json.out;
}

// A database with a copy of itself behind it, or a wrong record count: the
// summary says what salvage did, and the report says it too.
TEST(SalvageCommand, SaysWhatItDidAndLosesNothingItNeedNot) {
    TempDir dir;
    Image image = fcdtest::build(catalogue(Layout::Run));
    std::string twice = dir / "twice.fol";
    // The image is followed by an identical second one. The expected count is 12 and not 24, so
    // the copy must not be read as further records.
    writeFile(twice, std::string(image.bytes.begin(), image.bytes.end()) +
                         std::string(image.bytes.begin(), image.bytes.end()));
    Result copy = runFcd({"salvage", twice, "-o", dir / "one.fol"});
    EXPECT_EQ(copy.exitCode, 0) << copy.err;
    EXPECT_NE(copy.out.find("nothing to repair"), std::string::npos) << copy.out;
    EXPECT_NE(copy.out.find("  records:  12\n"), std::string::npos) << copy.out;

    std::vector<uint8_t> counted = image.bytes;
    counted[6] = 40;  // the header says 40 records; the file holds 12
    std::string wrong = dir / "wrong.fol";
    writeFile(wrong, std::string(counted.begin(), counted.end()));
    Result fixed = runFcd({"salvage", wrong, "-o", dir / "fixed.fol", "--report", dir / "r.json"});
    // The 28 records that only the header claims don't count as lost, so the run ends with 0,
    // unlike that of the catalogue with a zeroed sector.
    EXPECT_EQ(fixed.exitCode, 0) << fixed.out << fixed.err;
    EXPECT_NE(fixed.out.find("records:  12 intact, 0 partial, 0 lost"), std::string::npos)
        << fixed.out;
    const std::string report = readFile(dir / "r.json");
    // The first key spans two neighbouring members, so it also fixes their order and spacing in
    // the report.
    for (const char *key : {"\"recordsLost\":0,\"recordsLostKnown\":true", "\"recordsDelivered\":0",
                            "\"shiftsFound\":0", "\"transferUndone\":\"\""})
        EXPECT_NE(report.find(key), std::string::npos) << key << "\n" << report;
    EXPECT_EQ(runFcd({"info", dir / "fixed.fol"}).exitCode, 0);
}

TEST(SalvageCommand, RefusesWhatItCannotDo) {
    TempDir dir;
    std::string file = writeDatabase(dir, "whole.fol", catalogue(Layout::Run));
    std::string before = readFile(file);
    // Output and input are the same path. This is refused with 2, the code for a wrong command
    // line, and the input must keep its bytes.
    Result over = runFcd({"salvage", file, "-o", file});
    EXPECT_EQ(over.exitCode, 2);
    EXPECT_NE(over.err.find(file + " would replace the input " + file), std::string::npos)
        << over.err;
    EXPECT_EQ(readFile(file), before);

    std::string junk = dir / "junk.bin";
    // One byte value repeated 5000 times gives salvage no database to find, so it must fail with 1
    // and create no output.
    writeFile(junk, std::string(5000, '\x5A'));
    Result nothing = runFcd({"salvage", junk, "-o", dir / "out.fol"});
    EXPECT_EQ(nothing.exitCode, 1);
    EXPECT_EQ(nothing.err.rfind("fcd: " + junk + ": nothing could be salvaged: ", 0), 0u)
        << nothing.err;
    EXPECT_FALSE(exists(dir / "out.fol"));
    EXPECT_EQ(runFcd({"export", "--salvage", junk}).exitCode, 1);

    EXPECT_EQ(runFcd({"salvage", file}).exitCode, 2);  // -o is required
    // Neither the refused runs nor the failed ones may leave anything behind: just the two inputs
    // remain.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"junk.bin", "whole.fol"}));
}

}  // namespace
}  // namespace fcdtool
