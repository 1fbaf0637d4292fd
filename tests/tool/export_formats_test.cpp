// Every output format parsed back and compared with what the records hold.
#include <gtest/gtest.h>

#include "tool_harness.h"

namespace fcdtool {
namespace {

using fcdtest::Database;
using fcdtest::Layout;

// Three fields whose values test quoting, delimiters, line ends, accented
// characters (code page 437: 0x82 e-acute, 0x89 e-diaeresis), values split
// into several pieces, and a long value whose blanks and line ends cross the
// 1024 characters the module holds at a time.
Database trickyDatabase(Layout layout) {
    Database db;
    db.layout = layout;
    // Each label ends in a colon, which closes the label without being part of the name:
    // kTrickyRows expects "Name", not "Name:".
    for (const char *name : {"Name", "Note", "Long"})
        db.form.push_back(fcdtest::item(fcdtest::label(std::string(name) + ":")));
    // In the linked layout the first record fixes the field count: no empty value there.
    db.records.push_back(
        {value("Zo\x89 \"Zed\" Dupr\x82"), value("a, b\nc"), value(std::string(300, 'x'))});
    // Blanks around a value are dropped, so "  Smith  " is expected back as "Smith", while the
    // backslash and the semicolon must pass through unchanged. Long may be empty here because the
    // first record has already fixed the count at three fields.
    db.records.push_back({value("  Smith  "), value("back\\slash; semi"), value("")});
    // A line end after a hyphen vanishes and joins the word, so "North-\nwest" is expected as
    // "North-west"; the tab is dropped too. In Long, 1020 y's, the hyphen and the line end make
    // 1022 characters, so character 1024 is the e of "west" and the joined word straddles the
    // limit. The five blanks and the line end after it come out as six blanks, and what follows
    // the z's is trimmed.
    db.records.push_back(
        {value("North-\nwest"), value("tab\there"),
         value(std::string(1020, 'y') + "-\nwest     \n" + std::string(18000, 'z') + "  \n ")});
    // With no hyphen before it, each line end becomes one blank, so two in a row leave two blanks
    // between Line1 and Line2.
    db.records.push_back(
        {value("Line1\n\nLine2"), value("'); DROP TABLE records; --"), value("q\"uote,comma")});
    return db;
}

// The expected rows for both layouts, in UTF-8, with the header as row 0; tests whose output has
// no header compare from begin() + 1. A change to trickyDatabase needs the matching change here.
const Rows kTrickyRows = {
    {"Name", "Note", "Long"},
    {"Zoë \"Zed\" Dupré", "a, b c", std::string(300, 'x')},
    {"Smith", "back\\slash; semi", ""},
    {"North-west", "tabhere", std::string(1020, 'y') + "-west      " + std::string(18000, 'z')},
    {"Line1  Line2", "'); DROP TABLE records; --", "q\"uote,comma"},
};

struct FormatCase {
    const char *format;
    Layout layout;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FormatCase. A failing case then shows as "csv, run layout" rather than as the raw bytes of the
// struct.
void PrintTo(const FormatCase &c, std::ostream *out) {
    *out << c.format << (c.layout == Layout::Run ? ", run layout" : ", linked layout");
}

class ExportFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(ExportFormat, ParsesBackToTheRecords) {
    TempDir dir;
    std::string db = writeDatabase(dir, "tricky.fcd", trickyDatabase(GetParam().layout));
    std::string out = dir / "out";
    Result run = runFcd({"export", db, "-f", GetParam().format, "-o", out});
    // Stops here on a failed run: parsing an output file that may not exist would bury the reason
    // held in run.err.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both tables,
    // including a value of 19,031 characters.
    EXPECT_TRUE(parseBack(GetParam().format, out) == kTrickyRows);

    // The same bytes on standard output.
    Result toStdout = runFcd({"export", db, "-f", GetParam().format});
    ASSERT_EQ(toStdout.exitCode, 0) << toStdout.err;
    // Without -o the export goes to standard output, and the file written above serves as the
    // reference for it.
    EXPECT_EQ(toStdout.out, readFile(out));
}

INSTANTIATE_TEST_SUITE_P(
    AllTextFormats, ExportFormat,
    testing::Values(FormatCase{"csv", Layout::Run}, FormatCase{"tsv", Layout::Run},
                    FormatCase{"json", Layout::Run}, FormatCase{"ndjson", Layout::Run},
                    FormatCase{"csv", Layout::Linked}, FormatCase{"tsv", Layout::Linked},
                    FormatCase{"json", Layout::Linked}, FormatCase{"ndjson", Layout::Linked}),
    [](const testing::TestParamInfo<FormatCase> &info) {
        // Test names must be unique within the suite, and each format appears once per layout, so
        // the layout is part of the name: csv_run and csv_linked.
        return std::string(info.param.format) +
               (info.param.layout == Layout::Run ? "_run" : "_linked");
    });

class LongValues : public testing::TestWithParam<Layout> {};

// Values of 1024 characters and more reach every format whole.
TEST_P(LongValues, ReachEveryFormatWhole) {
    // 1024 just fills what the module holds at a time, 1025 goes one character beyond, and the
    // other two need several refills.
    const std::vector<size_t> lengths = {1024, 1025, 3000, 20000};
    Database db;
    db.layout = GetParam();
    for (const char *name : {"Name", "Notes"})
        db.form.push_back(fcdtest::item(fcdtest::label(std::string(name) + ":")));
    Rows expected = {{"Name", "Notes"}};
    for (size_t n : lengths) {
        std::string note(n, 'n');
        // Every seventh character is a marker: a at 0, h at 7, o at 14, v at 21, then c at 28. As
        // 1024 is not a multiple of 7, a block of that size lost or repeated shifts the markers
        // and breaks the comparison, which a run of n's alone would show only by its length.
        for (size_t i = 0; i < n; i += 7) note[i] = static_cast<char>('a' + i % 26);
        db.records.push_back({value("r" + std::to_string(n)), value(note)});
        expected.push_back({"r" + std::to_string(n), note});
    }
    TempDir dir;
    std::string file = writeDatabase(dir, "long.fcd", db);
    // The extension differs for each format, so every export has a file of its own in the same
    // directory.
    for (const char *format : {"csv", "tsv", "json", "ndjson"}) {
        std::string out = dir / (std::string("out.") + format);
        Result run = runFcd({"export", file, "-f", format, "-o", out});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(parseBack(format, out) == expected) << format;
    }
    // SQLite output is a binary database, so it is checked with queries instead of parseBack.
    std::string sqlite = dir / "out.sqlite";
    ASSERT_EQ(runFcd({"export", file, "-f", "sqlite", "-o", sqlite}).exitCode, 0);
    // The table takes its name from the file, long.fcd. Checking the lengths first gives a
    // readable failure for a value cut short; the full comparison below prints no values. Numbers
    // come back from queryDb as text.
    EXPECT_EQ(queryDb(sqlite, "SELECT length(Notes) FROM long ORDER BY rowid"),
              (Rows{{"1024"}, {"1025"}, {"3000"}, {"20000"}}));
    Rows stored = queryDb(sqlite, "SELECT Name, Notes FROM long ORDER BY rowid");
    // A query returns no header row, so the header in expected is skipped.
    EXPECT_TRUE(stored == Rows(expected.begin() + 1, expected.end()));
}

INSTANTIATE_TEST_SUITE_P(Layouts, LongValues, testing::Values(Layout::Run, Layout::Linked),
                         [](const testing::TestParamInfo<Layout> &info) {
                             return std::string(info.param == Layout::Run ? "Run" : "Linked");
                         });

TEST(ExportCsv, NoHeaderLeavesOutTheFirstRow) {
    TempDir dir;
    std::string db = writeDatabase(dir, "tricky.fcd", trickyDatabase(Layout::Run));
    for (const char *format : {"csv", "tsv"}) {
        std::string out = dir / (std::string("plain.") + format);
        ASSERT_EQ(runFcd({"export", db, "-f", format, "--no-header", "-o", out}).exitCode, 0);
        // Only the header may disappear; the first record must still be there as the first row.
        Rows expected(kTrickyRows.begin() + 1, kTrickyRows.end());
        EXPECT_TRUE(parseBack(format, out) == expected) << format;
    }
}

// An empty field alone on its row would be written as a blank line, which CSV readers may skip,
// losing the record. The quotes keep the row visible.
TEST(ExportCsv, ARowOfOneEmptyFieldIsQuoted) {
    TempDir dir;
    std::string file =
        writeDatabase(dir, "one.fcd", tableOf(Layout::Run, {"Note"}, {{"a"}, {""}, {"b"}}));
    // No -f is given, so this also fixes CSV with a header as the default output.
    Result run = runFcd({"export", file});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Note\na\n\"\"\nb\n");
    // The comma operator writes the file first and then yields its path, so parseBack reads what
    // was just captured.
    EXPECT_EQ(parseBack("csv", (writeFile(dir / "out.csv", run.out), dir / "out.csv")),
              (Rows{{"Note"}, {"a"}, {""}, {"b"}}));
}

TEST(ExportCsv, DelimiterLineEndingAndByteOrderMark) {
    TempDir dir;
    std::string file = writeDatabase(dir, "p.fcd", threePeople());
    std::string out = dir / "p.csv";
    ASSERT_EQ(
        runFcd({"export", file, "-o", out, "--delimiter", ";", "--line-ending", "crlf", "--bom"})
            .exitCode,
        0);
    std::string text = readFile(out);
    // The byte order mark of UTF-8, which must be the very first three bytes, before the header.
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(text.find("Ann;Leeds;LS1\r\n"), std::string::npos) << text;
    // The part after the colon tells parseBack which delimiter to split on. The first header cell
    // must equal "Name", so the mark may not end up inside it.
    EXPECT_EQ(parseBack("csv:;", out), (Rows{{"Name", "City", "Zip"},
                                             {"Ann", "Leeds", "LS1"},
                                             {"Bo", "Lund", "22100"},
                                             {"Cy", "Cork", ""}}));
    // Options that cannot apply end in exit code 2: a delimiter longer than one character, and a
    // byte order mark asked for with JSON.
    EXPECT_EQ(runFcd({"export", file, "--delimiter", "::"}).exitCode, 2);
    EXPECT_EQ(runFcd({"export", file, "-f", "json", "--bom"}).exitCode, 2);
}

TEST(ExportSqlite, TablesHoldFieldsAndRecordsInFileOrder) {
    TempDir dir;
    std::string db = writeDatabase(dir, "tricky.fcd", trickyDatabase(Layout::Run));
    std::string out = dir / "out.sqlite";
    Result run = runFcd({"export", db, "-f", "sqlite", "-o", out, "--with-position"});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // The columns are named one by one because --with-position adds _position to the table, and
    // SELECT * would return it too.
    Rows records = queryDb(out, "SELECT Name, Note, Long FROM tricky ORDER BY rowid");
    EXPECT_TRUE(records == Rows(kTrickyRows.begin() + 1, kTrickyRows.end()));
    // Long has a width of 250 although one of its values is far longer, so the width is a property
    // of the field and no limit on what the table stores.
    EXPECT_EQ(queryDb(out, "SELECT number, name, width FROM fields ORDER BY number"),
              (Rows{{"1", "Name", "17"}, {"2", "Note", "10"}, {"3", "Long", "250"}}));
    // Positions are integers, one per record, increasing in the run layout.
    Rows positions = queryDb(out, "SELECT typeof(_position), _position FROM tricky ORDER BY rowid");
    // The loop below indexes the rows, so a wrong count has to stop the test first.
    ASSERT_EQ(positions.size(), 4u);
    for (size_t i = 0; i < positions.size(); ++i) {
        EXPECT_EQ(positions[i][0], "integer");
        // The first row has no predecessor to compare with. The values arrive as text and are
        // converted, since as strings "1000" would sort before "256".
        if (i > 0) {
            EXPECT_GT(std::stol(positions[i][1]), std::stol(positions[i - 1][1]));
        }
    }
    // Only the input and the finished database may remain; a leftover journal or temporary file
    // would show up here.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"out.sqlite", "tricky.fcd"}));
}

TEST(ExportSqlite, ReplacesAnExistingDatabase) {
    TempDir dir;
    std::string db = writeDatabase(dir, "tricky.fcd", trickyDatabase(Layout::Linked));
    std::string out = dir / "out.sqlite";
    ASSERT_EQ(runFcd({"export", db, "-f", "sqlite", "-o", out}).exitCode, 0);
    Result again = runFcd({"export", db, "-f", "sqlite", "-o", out});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // Four records, as after one export: adding to the old table instead of replacing it would
    // give eight.
    EXPECT_EQ(queryDb(out, "SELECT count(*) FROM tricky"), (Rows{{"4"}}));
}

// Column names: empty names become field_N, repeats get _2, _3 (regardless of
// ASCII case, as SQL compares names), and the position column keeps its name.
TEST(ExportColumns, EmptyAndRepeatedNamesGetUniqueColumns) {
    Database db;
    const char *names[] = {"Name", "", "Name", "name", "", "Name_2", "_position", "Sa\"y"};
    // An empty name makes an item with no label at all, rather than one with an empty label.
    for (const char *name : names)
        db.form.push_back(*name ? fcdtest::item(fcdtest::label(name)) : fcdtest::item({}));
    db.records.push_back({value("a"), value("b"), value("c"), value("d"), value("e"), value("f"),
                          value("g"), value("h")});
    TempDir dir;
    std::string file = writeDatabase(dir, "names.fcd", db);
    // Names are settled in field order. The second "Name" becomes Name_2; "name" then finds both
    // Name and Name_2 taken, case aside, and becomes name_3. The field really called "Name_2"
    // meets the generated one and becomes Name_2_2, and a field called "_position" gives way to
    // the position column. Generated field_N names use the field's number, hence field_2 and
    // field_5.
    const std::vector<std::string> columns = {"_position", "Name",        "field_2",
                                              "Name_2",    "name_3",      "field_5",
                                              "Name_2_2",  "_position_2", "Sa\"y"};

    std::string csv = dir / "out.csv";
    ASSERT_EQ(runFcd({"export", file, "--with-position", "-o", csv}).exitCode, 0);
    EXPECT_EQ(parseBack("csv", csv).front(), columns);

    // The field list keeps the original names beside the columns.
    std::string sqlite = dir / "out.sqlite";
    Result run = runFcd({"export", file, "--with-position", "-f", "sqlite", "-o", sqlite});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // "column" is quoted because COLUMN is an SQL keyword.
    Rows fields = queryDb(sqlite, "SELECT name, \"column\" FROM fields ORDER BY number");
    ASSERT_EQ(fields.size(), 8u);
    // columns starts with _position, which is no field of the form and is not listed in the fields
    // table, so field i stands at columns[i + 1].
    for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(fields[i][0], names[i]);
        EXPECT_EQ(fields[i][1], columns[i + 1]);
    }
    // Inside a quoted SQL identifier a double quote is written twice, so this selects the column
    // Sa"y.
    EXPECT_EQ(queryDb(sqlite, "SELECT \"Sa\"\"y\", Name_2_2, field_5 FROM names"),
              (Rows{{"h", "f", "e"}}));
}

// A label's blanks ("Notes  :" keeps them, the colon ending the label) stay
// in the field's name but not in its column; a column that trimming makes
// like an earlier one gets _2, and blanks alone make field_N. A field is
// found by its column and by its name as the form has it.
TEST(ExportColumns, BlanksAroundANameStayOutOfTheColumn) {
    Database db;
    const std::vector<std::string> names = {"Notes  ", " City", "Notes", "   ", "Account No "};
    for (const char *label : {"Notes  :", " City", "Notes", "   :", "Account No :"})
        db.form.push_back(fcdtest::item(fcdtest::label(label)));
    db.records.push_back({value("n1"), value("c"), value("n3"), value("b"), value("a")});
    TempDir dir;
    std::string file = writeDatabase(dir, "blanks.fcd", db);

    Result fields = runFcd({"fields", file, "-f", "csv"});
    ASSERT_EQ(fields.exitCode, 0) << fields.err;
    std::string list = dir / "fields.csv";
    writeFile(list, fields.out);
    // The name column must keep the blanks exactly, which is why it is compared with names, while
    // the last column shows the trimmed and numbered form.
    EXPECT_EQ(parseBack("csv", list), (Rows{{"number", "name", "width", "column"},
                                            {"1", names[0], "10", "Notes"},
                                            {"2", names[1], "10", "City"},
                                            {"3", names[2], "10", "Notes_2"},
                                            {"4", names[3], "10", "field_4"},
                                            {"5", names[4], "10", "Account No"}}));

    // "Notes" is both the column of field 1 and the original name of field 3; the expected n1
    // shows that the column wins. "Notes  " with its blanks finds field 1 by name, and "account
    // no" matches regardless of case. Whichever form selects a field, the header shows its column.
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"export", file}, "Notes,City,Notes_2,field_4,Account No\nn1,c,n3,b,a\n"},
        {{"export", file, "--fields", "Notes,Notes_2"}, "Notes,Notes_2\nn1,n3\n"},
        {{"export", file, "--fields", "Notes  ,City"}, "Notes,City\nn1,c\n"},
        {{"export", file, "--fields", " City,account no"}, "City,Account No\nc,a\n"},
        {{"export", file, "--fields", "Account No "}, "Account No\na\n"},
        {{"export", file, "--exclude", "Notes,Notes_2,field_4"}, "City,Account No\nc,a\n"},
        {{"record", file, "-n", "1", "-f", "csv", "--fields", "Account No,City"},
         "Account No,City\na,c\n"},
        {{"record", file, "-n", "1", "-f", "csv", "--exclude", " City"},
         "Notes,Notes_2,field_4,Account No\nn1,n3,b,a\n"},
    };
    for (const Case &c : cases) {
        Result run = runFcd(c.args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, c.out) << c.args[2] << " " << c.args.back();
    }
    // rfind with position 0 can match only at the start, so the result is 0 exactly when the
    // output begins with the column name.
    Result show = runFcd({"show", file, "--fields", "Account No", "--no-pager"});
    EXPECT_EQ(show.out.rfind("Account No\n", 0), 0u) << show.out;
}

struct EncodingCase {
    const char *encoding;
    const char *expected;  // the value of the bytes 0x82 0x94 0x81
};

void PrintTo(const EncodingCase &c, std::ostream *out) { *out << c.encoding; }

class ExportEncoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(ExportEncoding, ConvertsTheCodePage) {
    Database db;
    // The literal is split because a hex escape takes in every hex digit that follows: "\xE1e"
    // would be read as one escape.
    db.form.push_back(
        fcdtest::item(fcdtest::label("Stra\xE1"
                                     "e")));
    db.records.push_back({value("\x82\x94\x81")});
    TempDir dir;
    std::string file = writeDatabase(dir, "enc.fcd", db);
    Result run = runFcd({"export", file, "--encoding", GetParam().encoding, "--no-header"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, std::string(GetParam().expected) + "\n");
}

// cp437 and cp850 agree on these three bytes, so their results are equal. A byte the code page
// leaves undefined becomes U+FFFD, the bytes EF BF BD, and the export still succeeds; raw passes
// the bytes through unconverted.
INSTANTIATE_TEST_SUITE_P(
    CodePages, ExportEncoding,
    testing::Values(EncodingCase{"cp437", "\xC3\xA9\xC3\xB6\xC3\xBC"},  // é ö ü
                    EncodingCase{"cp850", "\xC3\xA9\xC3\xB6\xC3\xBC"},  // é ö ü
                    EncodingCase{"cp1252",
                                 "\xE2\x80\x9A\xE2\x80\x9D\xEF\xBF\xBD"},  // ‚ ” and 0x81 undefined
                    EncodingCase{"latin1", "\xC2\x82\xC2\x94\xC2\x81"},  // C1 controls
                    EncodingCase{"raw", "\x82\x94\x81"}),
    [](const testing::TestParamInfo<EncodingCase> &info) {
        return std::string(info.param.encoding);
    });

TEST(ExportEncoding, FieldNamesAreConvertedToo) {
    Database db;
    db.form.push_back(
        fcdtest::item(fcdtest::label("Stra\xE1"
                                     "e")));
    db.records.push_back({value("x")});
    TempDir dir;
    std::string file = writeDatabase(dir, "enc.fcd", db);
    // With no --encoding given, 0xE1 in the label comes out as the UTF-8 sharp s, C3 9F, as code
    // page 437 has it.
    EXPECT_EQ(runFcd({"export", file}).out,
              "Stra\xC3\x9F"
              "e\nx\n");
    // JSON must be UTF-8, so raw bytes are refused there.
    Result raw = runFcd({"export", file, "-f", "json", "--encoding", "raw"});
    EXPECT_EQ(raw.exitCode, 2);
    EXPECT_NE(raw.err.find("raw"), std::string::npos) << raw.err;
}

}  // namespace
}  // namespace fcdtool
