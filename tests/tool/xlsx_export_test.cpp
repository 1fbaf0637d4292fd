// Workbooks read back: the values by LibreOffice (headless), which must
// hold what `fcd export -f csv` writes; the cells' kinds and the sheets'
// layout (frozen header, bold, widths, names) by openpyxl and from the
// workbook's XML.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "export/xlsx_export.h"
#include "output/atomic_output.h"
#include "tool_harness.h"
#include "varied_database.h"

namespace fcdtool {
namespace {

using fcdtest::Database;
using fcdtest::Layout;

// openpyxl is Debian's, for Debian's interpreter.
constexpr const char *kSystemPython = "/usr/bin/python3";
// FCD_SOURCE_DIR has to be a string literal, because the rest of the path is joined to it by
// literal concatenation.
const std::string kReadBack = FCD_SOURCE_DIR "/tests/tool/xlsx_read_back.py";
const std::string kExamples = FCD_SOURCE_DIR "/examples/";

// One sheet as the read-back script reports it. In "cells" mode the rows mix cell rows with
// describing rows such as "#freeze"; cellRows() and described() take them apart.
struct Sheet {
    std::string workbook;
    std::string name;
    Rows rows;
};

// Single quotes keep the shell from splitting or expanding the word. A single quote inside the
// word is not escaped, so only paths without one may come through here.
std::string quoted(const std::string &word) { return "'" + word + "'"; }

// The sheets the read-back script prints, split at its "#sheet" rows.
std::vector<Sheet> readBack(const std::vector<std::string> &args) {
    std::string command = kSystemPython + std::string(" ") + quoted(kReadBack);
    for (const std::string &a : args) command += " " + quoted(a);
    // A null pipe means that no process could be started. A missing interpreter or a script that
    // fails shows only in the status pclose() returns.
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    std::string data;
    char buffer[65536];
    // The output is drained to its end before pclose(), so the script cannot block on a full pipe
    // while this side waits for it to exit.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) data.append(buffer, n);
    // A status other than zero throws before anything is parsed, so output cut short by a failing
    // script is not taken for a short workbook.
    if (pclose(pipe) != 0) throw std::runtime_error("the workbook does not read back: " + command);
    std::vector<Sheet> sheets;
    std::vector<std::string> row;
    // Each cell comes as its length in bytes, a colon and the bytes; a newline ends the row.
    // "3:Ann5:Leeds" and a newline give the row {"Ann", "Leeds"}. A newline counts as a row's end
    // only between cells, so values may hold newlines and colons themselves.
    for (size_t i = 0; i < data.size();) {
        if (data[i] == '\n') {
            // A row whose first cell is "#sheet" opens a new sheet with the workbook and the sheet
            // name after it. Other rows belong to the sheet opened last, and rows before the first
            // sheet are dropped. In "values" mode, test data must therefore not hold "#sheet" as a
            // first cell.
            if (!row.empty() && row[0] == "#sheet")
                sheets.push_back({row.at(1), row.at(2), {}});
            else if (!sheets.empty())
                sheets.back().rows.push_back(row);
            row.clear();
            ++i;
            continue;
        }
        const size_t colon = data.find(':', i);
        const size_t length = std::stoul(data.substr(i, colon - i));
        row.push_back(data.substr(colon + 1, length));
        // Steps over the colon and the whole value, so i stands at the next length or at the
        // newline that ends the row.
        i = colon + 1 + length;
    }
    return sheets;
}

// Every sheet of the workbooks as LibreOffice reads it, in one run.
std::vector<Sheet> valuesOf(const TempDir &dir, const std::vector<std::string> &workbooks) {
    // The arguments go by position: the mode, two paths below the test's own directory, then the
    // workbooks. The script has to expect the same order.
    std::vector<std::string> args{"values", dir / "lo-profile", dir / "lo-out"};
    args.insert(args.end(), workbooks.begin(), workbooks.end());
    return readBack(args);
}

// In this mode each cell carries its kind before the value: "s:" text, "n:" number, "d:" date,
// "b:" truth value, "e:" empty.
std::vector<Sheet> cellsOf(const std::string &workbook) { return readBack({"cells", workbook}); }

// A sheet's cells without the rows that describe it.
Rows cellRows(const Sheet &sheet) {
    // Meant for what cellsOf() returns: a text cell holding "#1" arrives there as "s:#1", so a
    // leading # marks only describing rows. On the output of valuesOf() it would also drop records
    // whose first value starts with #.
    Rows rows;
    for (const auto &row : sheet.rows)
        if (row.empty() || row[0].empty() || row[0][0] != '#') rows.push_back(row);
    return rows;
}

// The row that starts with `key` ("#freeze", "#bold", ...), without it.
std::vector<std::string> described(const Sheet &sheet, const std::string &key) {
    // The first matching row wins. Without a match the result is empty, so a missing description
    // fails the caller's comparison instead of throwing.
    for (const auto &row : sheet.rows)
        if (!row.empty() && row[0] == key) return {row.begin() + 1, row.end()};
    return {};
}

// The order of the sheets is kept, so comparing these lists checks the order in the workbook as
// well as the names.
std::vector<std::string> namesOf(const std::vector<Sheet> &sheets) {
    std::vector<std::string> names;
    for (const Sheet &s : sheets) names.push_back(s.name);
    return names;
}

// What is missing to check workbooks: empty when all is there. In CI
// (FCD_REQUIRE_XLSX_CHECKS set) nothing may be.
std::string missingChecks(bool libreOffice) {
    // Whether the writer is built in is found by exporting a small database and looking for the
    // refusal's wording. The probe's exit code is not looked at: a failure of another kind falls
    // through and shows in the test itself.
    TempDir dir;
    const std::string db = writeDatabase(dir, "probe.fcd", threePeople());
    const Result probe = runFcd({"export", db, "-o", dir / "probe.xlsx"});
    if (probe.err.find("not in this build") != std::string::npos)
        return "fcd is built without libxlsxwriter";
    // One command covers both a missing interpreter and a missing module, since either makes the
    // status differ from zero.
    if (std::system((std::string(kSystemPython) + " -c 'import openpyxl' 2>/dev/null").c_str()) !=
        0)
        return "openpyxl for " + std::string(kSystemPython) + " is not installed";
    // Looked for only when the test reads values through valuesOf(); tests that need just
    // cellsOf() pass false and run without LibreOffice.
    if (libreOffice && std::system("command -v soffice >/dev/null 2>&1") != 0)
        return "LibreOffice (soffice) is not installed (Debian: libreoffice-calc-nogui)";
    return "";
}

// This has to be a macro: FAIL() and GTEST_SKIP() return from the function they stand in, and from
// a helper they would leave only the helper while the test went on. For the same reason it fits
// only in functions that return void.
#define REQUIRE_XLSX_CHECKS(libreOffice)                                            \
    if (const std::string missing = missingChecks(libreOffice); !missing.empty()) { \
        if (std::getenv("FCD_REQUIRE_XLSX_CHECKS") != nullptr) FAIL() << missing;   \
        GTEST_SKIP() << missing << ": workbooks are not read back";                 \
    }

// Values a spreadsheet could take for something else: formulas, numbers
// with a sign, an escape of Excel's, control characters, leading zeros,
// quotes, separators and a value far past a screen.
Database awkwardDatabase() {
    // The long value has 20000 characters, below the 32 767 a cell holds, so it has to come back
    // uncut and without a warning.
    return tableOf(Layout::Run, {"Text", "Lead", "Escape", "Long"},
                   {{"Zo\x89 \"Zed\" Dupr\x82", "=1+2", "_x0041_", std::string(20000, 'x')},
                    {"Line1\n\nLine2", "+44 20 7946 0000", "tab\there", "ctl\x01 and \x1f"},
                    {"  Smith  ", "-5", "007", "=HYPERLINK(\"http://example.com\")"},
                    {"a, b; c", "@SUM(A1:A3)", "'quoted", "1e5"}});
}

TEST(XlsxExport, SamplesAndAwkwardValuesReadBackAsTheirCsv) {
    REQUIRE_XLSX_CHECKS(true);
    TempDir dir;
    // inputs and stems run in parallel, index by index. A stem is also the sheet name expected for
    // its input, so the order of both lists must change together.
    const std::vector<std::string> inputs = {
        kExamples + "books.fcd", kExamples + "addresses.fcd",
        writeDatabase(dir, "awkward.fcd", awkwardDatabase()),
        writeDatabase(dir, "varied-run.fcd", fcdtest::variedDatabase(Layout::Run, 60, 7)),
        writeDatabase(dir, "varied-linked.fcd", fcdtest::variedDatabase(Layout::Linked, 60, 8))};
    const std::vector<std::string> stems = {"books", "addresses", "awkward", "varied-run",
                                            "varied-linked"};
    // Keyed by sheet name, so a sheet from any of the workbooks finds the CSV it has to match.
    std::map<std::string, Rows> csv;
    std::vector<std::string> workbooks;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Result asCsv = runFcd({"export", inputs[i], "-o", dir / (stems[i] + ".csv")});
        ASSERT_EQ(asCsv.exitCode, 0) << asCsv.err;
        csv[stems[i]] = parseBack("csv", dir / (stems[i] + ".csv"));
        workbooks.push_back(dir / (stems[i] + ".xlsx"));
        const Result run = runFcd({"export", inputs[i], "-o", workbooks.back()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // Nothing in these inputs is cut or left out, so the untyped export must not print a
        // warning.
        EXPECT_EQ(run.err, "");
    }
    // The samples typed: their integers read back as the same digits.
    for (size_t i = 0; i < 2; ++i) {
        // The workbook is called "books-typed" but its sheet is still "books", as the name comes
        // from the input. The sheet is therefore compared with the same CSV as the untyped one.
        workbooks.push_back(dir / (stems[i] + "-typed.xlsx"));
        const Result run =
            runFcd({"export", "--types", "infer", inputs[i], "-o", workbooks.back()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    // All into one workbook, a sheet each, in the order given.
    std::vector<std::string> all{"export", "-o", dir / "all.xlsx"};
    all.insert(all.end(), inputs.begin(), inputs.end());
    const Result together = runFcd(all);
    ASSERT_EQ(together.exitCode, 0) << together.err;
    workbooks.push_back(dir / "all.xlsx");

    const std::vector<Sheet> sheets = valuesOf(dir, workbooks);
    // Five workbooks of one sheet each, two typed ones and the five sheets of all.xlsx: 2 * 5 + 2
    // = 12.
    ASSERT_EQ(sheets.size(), 2 * stems.size() + 2);
    for (const Sheet &sheet : sheets) {
        SCOPED_TRACE(sheet.workbook + ": " + sheet.name);
        // Checked first because operator[] below would quietly add empty rows for a name that is
        // not in the map.
        ASSERT_EQ(csv.count(sheet.name), 1u);
        // Compared inside EXPECT_TRUE so that a mismatch does not print whole tables, one of them
        // with a value of 20000 characters.
        EXPECT_TRUE(sheet.rows == csv[sheet.name]);
    }
    const Rows typedBooks = cellRows(cellsOf(dir / "books-typed.xlsx").at(0));
    // Row 0 is the header, which stays text. In every record below it the third column must be a
    // number, told by the kind letter in front.
    for (size_t r = 1; r < typedBooks.size(); ++r) EXPECT_EQ(typedBooks[r].at(2)[0], 'n') << r;
    const std::vector<Sheet> layout = cellsOf(dir / "all.xlsx");
    EXPECT_EQ(namesOf(layout), stems);
    for (size_t i = 0; i < layout.size(); ++i) {
        SCOPED_TRACE(layout[i].name);
        // The cell named is the first one that scrolls: A2 freezes row 1 and no column.
        EXPECT_EQ(described(layout[i], "#freeze"), std::vector<std::string>{"A2"});
        // Zero holds for the awkward sheet too, whose values include "=1+2" and "@SUM(A1:A3)".
        EXPECT_EQ(described(layout[i], "#formulas"), std::vector<std::string>{"0"});
        // Each column as wide as its field's display width, or its name.
        const Rows fields = parseBack("csv", [&] {
            // parseBack() takes a path, so what fcd fields prints is saved first. Using stems[i]
            // and inputs[i] here relies on the sheets having the order of the inputs.
            const std::string path = dir / (stems[i] + "-fields.csv");
            writeFile(path, runFcd({"fields", "-f", "csv", inputs[i]}).out);
            return path;
        }());
        std::vector<std::string> bold, widths;
        // Row 0 is the header of the fields table, and each later row describes one column of the
        // sheet. A field of width 4 whose name has 7 letters gives "7". The size counts bytes,
        // which equals characters for plain ASCII names.
        for (size_t f = 1; f < fields.size(); ++f) {
            bold.push_back("1");
            widths.push_back(
                std::to_string(std::max<size_t>(std::stoul(fields[f][2]), fields[f][3].size())));
        }
        EXPECT_EQ(described(layout[i], "#bold"), bold);
        EXPECT_EQ(described(layout[i], "#width"), widths);
        // Without --types every value is text, whatever it looks like.
        for (const auto &row : cellRows(layout[i]))
            for (const std::string &cell : row) EXPECT_TRUE(cell[0] == 's' || cell[0] == 'e');
    }
}

TEST(XlsxExport, TypesInferMakesNumbersDatesAndTruthValues) {
    REQUIRE_XLSX_CHECKS(true);
    TempDir dir;
    // Each column mixes values that convert with ones that must not, or with empty ones. The kind
    // is settled cell by cell: in Serial the 17 digits stay text while 1 and 22 become numbers.
    const std::string db = writeDatabase(
        dir, "typed.fcd",
        tableOf(Layout::Run, {"Count", "Price", "Born", "Member", "Serial", "Note"},
                {{"1943", "$1,234.50", "08/27/1988", "yes", "12345678901234567", "=A1"},
                 {"-5", "2.50", "05/03/1888", "no", "1", ""},
                 {"0", "", "", "TRUE", "22", "x"}}));
    const std::string workbook = dir / "typed.xlsx";
    const Result run = runFcd({"export", "--types", "infer", db, "-o", workbook});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Rows header = {{"s:Count", "s:Price", "s:Born", "s:Member", "s:Serial", "s:Note"}};
    // Integers past 15 digits, and dates before March 1900, which
    // spreadsheets number differently, stay text.
    Rows kinds = header;
    // The currency sign and the thousands comma go, so $1,234.50 becomes 1234.5, and 08/27/1988 is
    // read month first.
    kinds.push_back(
        {"n:1943", "n:1234.5", "d:1988-08-27", "b:true", "s:12345678901234567", "s:=A1"});
    // The date of 1888 stays text but is still rewritten, from 05/03/1888 to 1888-05-03.
    kinds.push_back({"n:-5", "n:2.5", "s:1888-05-03", "b:false", "n:1", "e:"});
    kinds.push_back({"n:0", "e:", "e:", "b:true", "n:22", "s:x"});
    const std::vector<Sheet> cells = cellsOf(workbook);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cellRows(cells[0]), kinds);

    // The same workbook through LibreOffice, which shows truth values as TRUE and FALSE whether
    // the database held yes, no or TRUE.
    const std::vector<Sheet> values = valuesOf(dir, {workbook});
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].rows,
              (Rows{{"Count", "Price", "Born", "Member", "Serial", "Note"},
                    {"1943", "1234.5", "1988-08-27", "TRUE", "12345678901234567", "=A1"},
                    {"-5", "2.5", "1888-05-03", "FALSE", "1", ""},
                    {"0", "", "", "TRUE", "22", "x"}}));
}

TEST(XlsxExport, OptionsAndOutputsWorkAsForTheOtherFormats) {
    REQUIRE_XLSX_CHECKS(false);
    TempDir dir;
    const std::string people = writeDatabase(dir, "people.fcd", threePeople());
    const std::string other =
        writeDatabase(dir, "other.fcd", tableOf(Layout::Linked, {"Title"}, {{"One"}, {"Two"}}));
    // Zip codes stay text without --types, even 22100, and Cy's missing one is an empty cell, not
    // an empty text.
    const Rows allPeople = {{"s:Name", "s:City", "s:Zip"},
                            {"s:Ann", "s:Leeds", "s:LS1"},
                            {"s:Bo", "s:Lund", "s:22100"},
                            {"s:Cy", "s:Cork", "e:"}};
    // Positions as numbers, those that fcd record takes.
    const Result positions = runFcd({"export", people, "--with-position", "-o", dir / "p.csv"});
    ASSERT_EQ(positions.exitCode, 0) << positions.err;
    const Rows csv = parseBack("csv", dir / "p.csv");
    Rows withPositions = {{"s:_position", "s:Name", "s:Zip"}};
    // A CSV row holds position, Name, City and Zip. Index 2 is passed over because these rows
    // serve the case that excludes City. The positions come from the CSV, so the test does not fix
    // their values itself.
    for (size_t i = 1; i < csv.size(); ++i)
        withPositions.push_back(
            {"n:" + csv[i][0], "s:" + csv[i][1], csv[i][3].empty() ? "e:" : "s:" + csv[i][3]});
    // The arguments leave out the leading "export", which the loop adds.
    struct Case {
        std::vector<std::string> args;
        std::string workbook;  // empty: standard output
        std::vector<std::string> sheets;
        Rows first;  // the first sheet's cells
    };
    // Without -f the ending .xlsx of the output picks the format; with -f xlsx any name will do,
    // as named.out shows. The sheet is named after the input in both cases.
    const std::vector<Case> cases = {
        {{people, "-o", dir / "p.xlsx"}, dir / "p.xlsx", {"people"}, allPeople},
        {{"-f", "xlsx", people}, "", {"people"}, allPeople},
        {{people, "-f", "xlsx", "-o", dir / "named.out"}, dir / "named.out", {"people"}, allPeople},
        {{people, "--fields", "Zip,Name", "--limit", "2", "-o", dir / "f.xlsx"},
         dir / "f.xlsx",
         {"people"},
         {{"s:Zip", "s:Name"}, {"s:LS1", "s:Ann"}, {"s:22100", "s:Bo"}}},
        {{people, "--exclude", "City", "--with-position", "-o", dir / "e.xlsx"},
         dir / "e.xlsx",
         {"people"},
         withPositions},
        // One workbook per input below a directory.
        {{people, other, "-f", "xlsx", "-o", dir / "batch/"},
         dir / "batch/people.xlsx",
         {"people"},
         allPeople},
        {{people, other, "-f", "xlsx", "-o", dir / "batch2/"},
         dir / "batch2/other.xlsx",
         {"other"},
         {{"s:Title"}, {"s:One"}, {"s:Two"}}},
        // Several into one, also on standard output.
        {{other, people, "-f", "xlsx"},
         "",
         {"other", "people"},
         {{"s:Title"}, {"s:One"}, {"s:Two"}}},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        std::vector<std::string> args{"export"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result run = runFcd(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::string workbook = c.workbook;
        // The bytes from standard output are saved so that the script can open them. Each such
        // case overwrites the file of the one before.
        if (workbook.empty()) {
            workbook = dir / "stdout.xlsx";
            writeFile(workbook, run.out);
        }
        const std::vector<Sheet> sheets = cellsOf(workbook);
        EXPECT_EQ(namesOf(sheets), c.sheets);
        ASSERT_FALSE(sheets.empty());
        // Only the first sheet's cells are compared; a second sheet is checked by its name alone.
        EXPECT_EQ(cellRows(sheets[0]), c.first);
    }
}

TEST(XlsxExport, RefusedOrFailedExportsLeaveNoWorkbook) {
    REQUIRE_XLSX_CHECKS(false);
    TempDir dir;
    const std::string people = writeDatabase(dir, "people.fcd", threePeople());
    const std::string junk = dir / "junk.fcd";
    writeFile(junk, "not a database at all");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> words;  // of the message
    };
    // Exit code 1 stands for an input that cannot be exported, 2 for options that do not go with a
    // workbook. Where no words are listed, only the code and the directory are checked.
    const std::vector<Case> cases = {
        {{junk, "-o", dir / "out.xlsx"}, 1, {}},
        {{people, "--encoding", "raw", "-o", dir / "out.xlsx"}, 2, {"raw", "xlsx"}},
        {{people, "--table", "t", "-o", dir / "out.xlsx"}, 2, {"--table"}},
        {{people, "--no-header", "-o", dir / "out.xlsx"}, 2, {"--no-header"}},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        // Taken right before the run, so a workbook or a temporary file left behind shows up as a
        // difference.
        const auto before = dir.list();
        std::vector<std::string> args{"export"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result run = runFcd(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        for (const std::string &word : c.words)
            EXPECT_NE(run.err.find(word), std::string::npos) << run.err;
        EXPECT_EQ(dir.list(), before);
    }
    // A workbook is binary: not for a terminal.
    const Result terminal = runOnTerminal({"export", "-f", "xlsx", people});
    // This counts as a usage error, and no byte of the workbook may have reached the terminal by
    // then.
    EXPECT_EQ(terminal.exitCode, 2) << terminal.err;
    EXPECT_EQ(terminal.out, "");

    // Several into one: an input that is no database is named, and the
    // others go in all the same.
    const Result some = runFcd({"export", people, junk, "-o", dir / "some.xlsx"});
    // The exit code tells of the input that failed even though a workbook was written.
    EXPECT_EQ(some.exitCode, 1);
    EXPECT_TRUE(saysAbout(some.err, junk, {})) << some.err;
    EXPECT_EQ(namesOf(cellsOf(dir / "some.xlsx")), std::vector<std::string>{"people"});
    // None of them: no workbook.
    const auto before = dir.list();
    // The first input is no database and the second, junk.fcd2, does not exist, so no sheet can
    // come from either.
    const Result none = runFcd({"export", junk, junk + "2", "-o", dir / "none.xlsx"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(dir.list(), before);
}

// Several inputs into one workbook while one read after another fails:
// the input that failed is named, and the workbook is either not there or
// holds whole sheets only, each of an input that went in in full; no
// temporary is left.
TEST(XlsxExport, AReadThatFailsLeavesNoPartSheet) {
    REQUIRE_XLSX_CHECKS(false);
    TempDir dir;
    const std::string people = writeDatabase(dir, "people.fcd", threePeople());
    const std::string other = writeDatabase(
        dir, "other.fcd", tableOf(Layout::Linked, {"Title"}, {{"One"}, {"Two"}, {"Three"}}));
    const std::string out = dir / "both.xlsx";
    // A run without faults comes first to record what each whole sheet holds.
    ASSERT_EQ(runFcd({"export", people, other, "-o", out}).exitCode, 0);
    std::map<std::string, Rows> whole;
    for (const Sheet &sheet : cellsOf(out)) whole[sheet.name] = cellRows(sheet);
    ASSERT_EQ(whole.size(), 2u);
    // Removed so that a workbook found after a later run can only be that run's.
    ASSERT_EQ(std::remove(out.c_str()), 0);
    uint64_t failed = 0;
    // Run k makes the k-th pread fail. The loop has no bound of its own: it ends once k is past
    // the last read fcd makes, when nothing fails and the run succeeds.
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE("failing pread " + std::to_string(k));
        const Result run =
            runFcd({"export", people, other, "-o", out},
                   {{"LD_PRELOAD", FCD_READ_FAULT_SHIM}, {"FCD_FAIL_PREAD", std::to_string(k)}});
        if (run.exitCode == 0) break;
        ++failed;
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_TRUE(saysAbout(run.err, people, {}) || saysAbout(run.err, other, {})) << run.err;
        // No workbook at all is an allowed outcome; whatever does exist has to pass the checks
        // below.
        if (!exists(out)) continue;
        const std::vector<Sheet> sheets = cellsOf(out);
        // The input that failed must have no sheet, so at most one of the two is left.
        EXPECT_LT(sheets.size(), 2u);
        for (const Sheet &sheet : sheets) EXPECT_EQ(cellRows(sheet), whole[sheet.name]);
        ASSERT_EQ(std::remove(out.c_str()), 0);
    }
    // If the fault were not injected, the first run would succeed and end the loop with nothing
    // tested; this catches that.
    EXPECT_GT(failed, 0u);
    // The both.xlsx listed is from the last run, the one that succeeded.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"both.xlsx", "other.fcd", "people.fcd"}));
}

TEST(XlsxExport, SheetNamesFollowExcelsRules) {
    REQUIRE_XLSX_CHECKS(false);
    TempDir dir;
    const std::vector<std::string> names = {"BOOKS.FOL", "books.fol", "History.fcd", "a[1]'.fcd",
                                            std::string(40, 'n') + ".fcd"};
    std::vector<std::string> args{"export", "-o", dir / "names.xlsx"};
    // A numbered folder for each database keeps BOOKS.FOL and books.fol from being one file where
    // the file system ignores case.
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string folder = dir / std::to_string(i);
        ASSERT_EQ(std::system(("mkdir " + quoted(folder)).c_str()), 0);
        args.push_back(writeDatabase(dir, std::to_string(i) + "/" + names[i], threePeople()));
    }
    const Result run = runFcd(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The second name meets the first once case is ignored and gets _2; History gets a suffix
    // although no other input has that name. In a[1]' the brackets become underscores and the
    // closing quote is dropped, giving a_1_, and the forty letters are cut to 31.
    EXPECT_EQ(
        namesOf(cellsOf(dir / "names.xlsx")),
        (std::vector<std::string>{"BOOKS", "books_2", "History_2", "a_1_", std::string(31, 'n')}));
}

}  // namespace
}  // namespace fcdtool

namespace fcdtool {
namespace {

// A sheet driven in process as an export drives it, one text column.
struct OneColumnSheet {
    // The callback holds this, so the object must stay where it was built and must not be copied
    // or moved. Because the sheet is made in the body, warnings already exists when the callback
    // can first run.
    explicit OneColumnSheet(const std::string &path) : file(path), target(file) {
        sheet = target.sheet("values", "values.fcd",
                             [this](const fcd::Notice &n) { warnings.push_back(n.message); });
        fcd::TableShape shape;
        shape.columns.push_back({1, "Value", "Value", 12, {}});
        sheet->begin(shape);
    }
    // The order matters: the sheet is finished first, then the workbook that holds it is closed,
    // and only then is the file committed under its name.
    void close() {
        sheet->finish();
        target.close();
        file.commit();
    }
    // target is built from file, so file has to be declared before it. Destruction runs the other
    // way: the sheet goes before the target, and the target before the file.
    fcd::AtomicFile file;
    fcd::XlsxTarget target;
    std::unique_ptr<fcd::Exporter> sheet;
    std::vector<std::string> warnings;
};

// The library writes workbooks into files as fcd export does, and refuses
// them in memory.
TEST(XlsxSheet, TheLibraryWritesWorkbooksIntoFilesOnly) {
    REQUIRE_XLSX_CHECKS(false);
    TempDir dir;
    fcd::Result<fcd::Module> module = fcd::Module::load(FCD_BUILD_DIR "/lib/libxf_fcd.so");
    ASSERT_TRUE(module.ok()) << module.failure().message;
    fcd::Result<fcd::Database> db = fcd::Database::open(module.value(), kExamples + "books.fcd");
    ASSERT_TRUE(db.ok()) << db.failure().message;
    fcd::ExportSettings settings;
    settings.format = fcd::Format::Xlsx;
    // Matches --types infer in the command line run below; otherwise the two workbooks would
    // differ in their cells' kinds.
    settings.inferTypes = true;
    const fcd::Result<fcd::Exported> done =
        fcd::exportToFile(db.value(), settings, dir / "library.xlsx");
    ASSERT_TRUE(done.ok()) << done.failure().message;
    EXPECT_TRUE(done->whole);
    EXPECT_EQ(done->records, 30u);
    const Result cli =
        runFcd({"export", "--types", "infer", kExamples + "books.fcd", "-o", dir / "cli.xlsx"});
    ASSERT_EQ(cli.exitCode, 0) << cli.err;
    // The rows are compared with their describing rows, so frozen header, bold and widths must
    // agree too, not just the cells.
    EXPECT_EQ(cellsOf(dir / "library.xlsx").at(0).rows, cellsOf(dir / "cli.xlsx").at(0).rows);

    std::string out;
    // The settings are those that just worked with a file, so the refusal can only come from the
    // target being memory.
    const fcd::Result<fcd::Exported> refused = fcd::exportToMemory(db.value(), settings, &out);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure().kind, fcd::FailureKind::Usage);
    EXPECT_EQ(refused.failure().message, "xlsx output needs a file");
    EXPECT_TRUE(out.empty());
}

// The workbook writer is loaded when a workbook is written: linked in, its
// zip and crypto libraries would be relocated at every start of fcd.
TEST(XlsxSheet, FcdStartsWithoutTheWorkbookWriter) {
    // objdump -p lists the libraries the program itself names as NEEDED, not those that they bring
    // in turn.
    FILE *pipe = popen(("objdump -p " + quoted(FCD_BINARY) + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string dump;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) dump.append(buffer, n);
    pclose(pipe);
    // With objdump missing the dump is empty, and the two checks below would pass without having
    // looked at anything.
    if (dump.find("NEEDED") == std::string::npos) GTEST_SKIP() << "objdump is not installed";
    EXPECT_EQ(dump.find("libxlsxwriter"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("libcrypto"), std::string::npos) << dump;
}

TEST(XlsxSheet, AWorkbookLeftUnclosedLeavesNothing) {
    REQUIRE_XLSX_CHECKS(false);
    TempDir dir;
    {
        // The inner scope destroys the sheet without close(), after 1000 records, so there is
        // content to discard.
        OneColumnSheet sheet(dir / "left.xlsx");
        for (int i = 0; i < 1000; ++i) sheet.sheet->record(i, {"value"});
    }
    // An empty directory means that neither the workbook nor a temporary file is left.
    EXPECT_EQ(dir.list(), std::vector<std::string>{});
}

TEST(XlsxSheet, RowsPastASheetsLastAreLeftOutWithAWarning) {
    REQUIRE_XLSX_CHECKS(false);
    TempDir dir;
    OneColumnSheet sheet(dir / "rows.xlsx");
    const std::vector<std::string> value{"v"};
    // Two more records than fit below the header.
    for (uint64_t i = 0; i <= fcd::kXlsxMostRows; ++i)
        sheet.sheet->record(static_cast<int32_t>(i), value);
    sheet.close();
    EXPECT_FALSE(sheet.target.whole());
    // The records left out are counted into one warning, not reported one by one. The header takes
    // one of the 1048576 rows, so 1048575 records fit, and 1048577 - 1048575 leaves 2.
    ASSERT_EQ(sheet.warnings.size(), 1u);
    EXPECT_NE(sheet.warnings[0].find("the 2 after them are left out"), std::string::npos)
        << sheet.warnings[0];
    // Reads the sheet's XML straight from the zip and prints its stated range and the number of
    // row elements. The Python code stands in single quotes for the shell, so it must not contain
    // one itself.
    const std::string count =
        std::string(kSystemPython) +
        " -c 'import re, sys, zipfile; d = zipfile.ZipFile(sys.argv[1]).open("
        "\"xl/worksheets/sheet1.xml\").read(); print(re.search(rb\"<dimension ref=\\\"([^\\\"]+)\","
        " d).group(1).decode(), d.count(b\"<row \"))' " +
        quoted(dir / "rows.xlsx");
    FILE *pipe = popen(count.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
    pclose(pipe);
    // The header and 1048575 records fill the sheet to its last row. The newline is there because
    // fgets() keeps it.
    EXPECT_EQ(std::string(line), "A1:A1048576 1048576\n");
}

TEST(XlsxSheet, CellsHoldWhatXmlCannotAndWhatACellJustHolds) {
    REQUIRE_XLSX_CHECKS(true);
    TempDir dir;
    const std::string workbook = dir / "cells.xlsx";
    const std::string longest(fcd::kXlsxMostCellCharacters, 'y');
    struct Case {
        std::string value;
        std::string read;  // as LibreOffice reads it back
    };
    // The first value is split into pieces because b and c are hex digits and would be taken into
    // the escape before them. The value with a NUL gives its length, 5, as a plain literal would
    // end at the NUL; that character reads back as U+FFFD.
    const std::vector<Case> cases = {
        {"a\x01"
         "b\x1f"
         "c\x7f",
         "a\x01"
         "b\x1f"
         "c\x7f"},
        {"tab\tand\nline", "tab\tand\nline"},
        {std::string("nul\0x", 5), "nul\xef\xbf\xbdx"},
        {"_x0041_ and _x005F_", "_x0041_ and _x005F_"},
        {"=SUM(A1:A2)", "=SUM(A1:A2)"},
        {longest, longest},
        {longest + "zz", longest},
    };
    OneColumnSheet sheet(workbook);
    // The position is 0 for each record; the rows come out in the order of the calls.
    for (const Case &c : cases) sheet.sheet->record(0, {c.value});
    sheet.close();
    EXPECT_FALSE(sheet.target.whole());
    // Only the value two characters too long is reported. The one of exactly the limit passes, and
    // the replaced NUL brings no warning of its own.
    ASSERT_EQ(sheet.warnings.size(), 1u);
    EXPECT_NE(sheet.warnings[0].find("1 value was cut to 32 767 characters"), std::string::npos)
        << sheet.warnings[0];
    const std::vector<Sheet> values = valuesOf(dir, {workbook});
    ASSERT_EQ(values.size(), 1u);
    Rows expected = {{"Value"}};
    for (const Case &c : cases) expected.push_back({c.read});
    // Stops here on a wrong count, since the loop below indexes both lists by the same i.
    ASSERT_EQ(values[0].rows.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // Only the first 40 characters are printed on a mismatch, as two of the values fill a
        // whole cell.
        EXPECT_TRUE(values[0].rows[i] == expected[i]) << values[0].rows[i].at(0).substr(0, 40);
    }
}

}  // namespace
}  // namespace fcdtool
