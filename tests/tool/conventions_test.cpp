// What people who move old databases into today's tools expect of fcd:
// outputs that are safe wherever -o points, typed data on request, SQLite
// tables as they are used, machine-readable inspection and any code page.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "output/atomic_output.h"
#include "tool_harness.h"

namespace fcdtool {
namespace {

using fcdtest::Database;
using fcdtest::Layout;

// ---- Outputs --------------------------------------------------------------

// -o writes through what it names: a device or a FIFO directly, a
// symbolic link to its target; a regular file by an atomic rename.
TEST(Output, GoesThroughDevicesFifosAndLinks) {
    TempDir dir;
    std::string file = writeDatabase(dir, "p.fcd", threePeople());
    std::string expected = runFcd({"export", file}).out;

    ASSERT_EQ(runFcd({"export", file, "-o", "/dev/null"}).exitCode, 0);
    // Exit status 0 does not show that the device survived, as renaming a file over /dev/null also
    // succeeds with enough rights. The type of what stands there afterwards does.
    struct stat info {};
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));

    // The old text makes a rename onto the link visible twice: the link would become a regular
    // file and the target would still hold "old".
    std::string target = dir / "target.csv", link = dir / "link.csv";
    writeFile(target, "old");
    std::filesystem::create_symlink(target, link);
    ASSERT_EQ(runFcd({"export", file, "-o", link}).exitCode, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readFile(target), expected);

    std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO for writing blocks until it is open for reading, so the reader starts before
    // the command. It reads until the writing end is closed, and the join comes before received is
    // looked at.
    std::thread reader([&] { received = readFile(fifo); });
    Result run = runFcd({"export", file, "-o", fifo});
    reader.join();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(received, expected);
    // SQLite needs a file it can seek in and read back, which a device is not. The format is given
    // by -f because /dev/null has no extension to take it from.
    EXPECT_EQ(runFcd({"export", file, "-f", "sqlite", "-o", "/dev/null"}).exitCode, 1);
}

// A FIFO that no one writes to is answered at once, not waited on.
TEST(Input, AFifoIsRefusedWithoutWaiting) {
    TempDir dir;
    std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The loop's range takes its element type from the first list, which is why that one is
    // spelled out; the bare lists after it have no type of their own.
    for (std::vector<std::string> args : {std::vector<std::string>{"info", fifo},
                                          {"export", fifo},
                                          {"export", "--salvage", fifo}}) {
        // Started without waiting for it: a command that hung on the FIFO would otherwise hang the
        // test as well.
        pid_t pid = startFcd(args, dir);
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended, which
        // fills in status and stops the loop.
        while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A child the loop has already collected gives -1 here, and the checks below use the
        // status from then. One that ended right at the deadline is collected now. 0 means it
        // still runs and must be killed.
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            // Collects the killed child so that it does not outlive its round. It has no exit
            // status of its own to check, hence the continue.
            waitpid(pid, &status, 0);
            ADD_FAILURE() << args[0] << " waited on the FIFO";
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(readFile(dir / "fcd.err").find("not a regular file"), std::string::npos);
    }
}

// "-" names standard input as an input and standard output after -o. Both exports must give the
// same bytes, whether the database comes by name or through the pipe end.
TEST(Input, StandardInputAndOutput) {
    TempDir dir;
    std::string file = writeDatabase(dir, "p.fcd", threePeople());
    Result run = runFcdReading({"export", "-", "-o", "-"}, file);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, runFcd({"export", file}).out);
    Result info = runFcdReading({"info", "-f", "json", "-"}, file);
    EXPECT_NE(info.out.find("\"records\":3"), std::string::npos) << info.out;
}

// More temporaries than the cleanup table has room for: each waits for a
// place, so none is ever left unregistered.
TEST(Output, TemporariesBeyondTheTableWaitForAPlace) {
    TempDir dir;
    std::vector<std::unique_ptr<fcd::AtomicFile>> files;
    // These files fill the table and keep their places for as long as the vector holds them, so
    // the constructor in the late thread has to block.
    for (int i = 0; i < 1024; ++i)
        files.push_back(std::make_unique<fcd::AtomicFile>(dir / ("f" + std::to_string(i))));
    std::atomic<bool> made{false};
    std::thread late([&] {
        fcd::AtomicFile file(dir / "late");
        made = true;
    });
    // Time for the late thread to get through if nothing held it back. A slow start cannot fail
    // the check, since made stays false until the constructor returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(made);
    // Destroying one file frees its place. This has to come before the join, which would otherwise
    // wait for a thread that is itself waiting for a place.
    files.pop_back();
    late.join();
    EXPECT_TRUE(made);
}

// ---- Inputs and records ----------------------------------------------------

TEST(Empty, ADatabaseWithNoRecordShowsItsFieldsAndExportsAHeader) {
    TempDir dir;
    // With no records, the names, widths and columns expected below can come from the form alone.
    std::string file = writeDatabase(dir, "empty.fcd", tableOf(Layout::Run, {"Name", "City"}, {}));
    Result info = runFcd({"info", file});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("records:  0"), std::string::npos) << info.out;
    Result fields = runFcd({"fields", "-f", "csv", file});
    EXPECT_EQ(fields.out, "number,name,width,column\n1,Name,10,Name\n2,City,10,City\n");
    Result csv = runFcd({"export", file});
    EXPECT_EQ(csv.exitCode, 0) << csv.err;
    EXPECT_EQ(csv.out, "Name,City\n");
    std::string sqlite = dir / "empty.sqlite";
    ASSERT_EQ(runFcd({"export", file, "-o", sqlite}).exitCode, 0);
    EXPECT_EQ(queryDb(sqlite, "SELECT count(*) FROM empty"), (Rows{{"0"}}));
}

TEST(Inspect, InfoAndFieldsAsJson) {
    TempDir dir;
    std::string file = writeDatabase(dir, "p.fcd", threePeople());
    std::string json = dir / "info.json";
    // One call with a good and a missing file: the array must keep an entry for the one that
    // cannot be opened, with its reason, and still be valid JSON.
    writeFile(json, runFcd({"info", "-f", "json", file, dir / "missing.fcd"}).out);
    std::string check =
        "import json,sys; d=json.load(open(sys.argv[1])); "
        "assert d[0]['taken'] and d[0]['records']==3 and d[0]['fields']==3; "
        "assert not d[1]['taken'] and 'No such file' in d[1]['reason']";
    // A failed assert makes Python exit with a nonzero status, which std::system passes on. The
    // script keeps to single quotes inside because the shell gets it in double quotes.
    EXPECT_EQ(std::system(("'" PYTHON_EXECUTABLE "' -c \"" + check + "\" '" + json + "'").c_str()),
              0);
    EXPECT_EQ(runFcd({"fields", "-f", "json", file}).out,
              "[\n{\"number\":1,\"name\":\"Name\",\"column\":\"Name\",\"width\":10},\n"
              "{\"number\":2,\"name\":\"City\",\"column\":\"City\",\"width\":10},\n"
              "{\"number\":3,\"name\":\"Zip\",\"column\":\"Zip\",\"width\":10}\n]\n");
}

// ---- SQLite ----------------------------------------------------------------

TEST(Sqlite, FormatFromTheExtensionTablesByNameAndAppend) {
    TempDir dir;
    // The table name is the file name without its extension and with its case kept, so BOOKS.FOL
    // becomes BOOKS.
    std::string books = writeDatabase(dir, "BOOKS.FOL",
                                      tableOf(Layout::Linked, {"Title"}, {{"Emma"}, {"Ulysses"}}));
    std::string people_ = writeDatabase(dir, "people.fol", threePeople());
    std::string all = dir / "all.sqlite";
    ASSERT_EQ(runFcd({"export", books, "-o", all}).exitCode, 0);  // sqlite from .sqlite
    Result append = runFcd({"export", people_, "-o", all, "--append"});
    ASSERT_EQ(append.exitCode, 0) << append.err;
    EXPECT_EQ(queryDb(all, "SELECT Title FROM BOOKS"), (Rows{{"Emma"}, {"Ulysses"}}));
    EXPECT_EQ(queryDb(all, "SELECT count(*) FROM people"), (Rows{{"3"}}));
    // Both exports share one fields table with a row for each field: one for Title, three for
    // people. "table" is quoted because it is an SQL keyword.
    EXPECT_EQ(queryDb(all, "SELECT \"table\", count(*) FROM fields GROUP BY 1 ORDER BY 1"),
              (Rows{{"BOOKS", "1"}, {"people", "3"}}));
    // A table of that name is there already; another name goes in beside it.
    Result again = runFcd({"export", people_, "-o", all, "--append"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("the table people is already in the database"), std::string::npos);
    ASSERT_EQ(runFcd({"export", people_, "-o", all, "--append", "--table", "more"}).exitCode, 0);
    EXPECT_EQ(queryDb(all, "SELECT count(*) FROM more"), (Rows{{"3"}}));
    // Without --append the file is made anew.
    ASSERT_EQ(runFcd({"export", people_, "-o", all}).exitCode, 0);
    EXPECT_EQ(queryDb(all, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY 1"),
              (Rows{{"fields"}, {"people"}}));
    // Several inputs into one SQLite file, a table each.
    std::string both = dir / "both.sqlite";
    ASSERT_EQ(runFcd({"export", books, people_, "-o", both}).exitCode, 0);
    // UNION ALL keeps a row for each table; UNION would fold equal counts into one.
    EXPECT_EQ(queryDb(both, "SELECT count(*) FROM BOOKS UNION ALL SELECT count(*) FROM people"),
              (Rows{{"2"}, {"3"}}));
}

TEST(Sqlite, RawBytesThatAreNoUtf8GoInAsBlobs) {
    TempDir dir;
    std::string file =
        writeDatabase(dir, "raw.fcd", tableOf(Layout::Run, {"Name"}, {{"Caf\x82"}, {"Plain"}}));
    std::string out = dir / "raw.sqlite";
    ASSERT_EQ(runFcd({"export", file, "--encoding", "raw", "-o", out}).exitCode, 0);
    // The storage class is chosen for each value, not for the column. 0x82 is a continuation byte
    // with no lead byte, so "Caf\x82" is a blob with its bytes unchanged, while "Plain" in the
    // same column stays text.
    EXPECT_EQ(queryDb(out, "SELECT typeof(Name), hex(Name) FROM raw"),
              (Rows{{"blob", "43616682"}, {"text", "506C61696E"}}));
}

TEST(Schema, PrintsTheCreateTableStatement) {
    TempDir dir;
    std::string file = writeDatabase(dir, "p.fcd", threePeople());
    EXPECT_EQ(runFcd({"schema", file}).out,
              "CREATE TABLE \"p\" (\"Name\" TEXT, \"City\" TEXT, \"Zip\" TEXT);\n");
    EXPECT_EQ(runFcd({"schema", file, "--types", "infer", "--table", "People"}).out,
              "CREATE TABLE \"People\" (\"Name\" TEXT, \"City\" TEXT, \"Zip\" TEXT);\n");
}

// ---- Types -----------------------------------------------------------------

struct TypeCase {
    const char *name;
    std::vector<std::string> values;
    const char *type;    // in the fields table
    const char *stored;  // typeof() of the first value in SQLite
    const char *first;   // the first value as SQLite gives it back
};

void PrintTo(const TypeCase &c, std::ostream *out) { *out << c.name; }

// Empty values do not stand in the way of a type, but a column with nothing else is text.
// "$1,234.50" loses its sign and comma and becomes 1234.5. 08/27/88 is read month first,
// 27.08.1988 day first, and both give 1988-08-27. 04109 stays text, as a number would lose its
// zero.
const TypeCase kTypeCases[] = {
    {"Integers", {"12", "-3", "", "40"}, "integer", "integer", "12"},
    {"Decimals", {"$1,234.50", "$3", "$12.25"}, "real", "real", "1234.5"},
    {"DatesWithTwoDigitYears", {"08/27/88", "1/2/03"}, "date", "text", "1988-08-27"},
    {"DottedDates", {"27.08.1988", "1.2.2003"}, "date", "text", "1988-08-27"},
    {"YesNo", {"Yes", "no", "Y"}, "boolean", "integer", "1"},
    {"LeadingZeroStaysText", {"04109", "10115"}, "text", "text", "04109"},
    {"MixedStaysText", {"12", "twelve"}, "text", "text", "12"},
    {"NoValueIsText", {"", ""}, "text", "null", "NULL"},
};

class Types : public testing::TestWithParam<TypeCase> {};

TEST_P(Types, AreInferredForSqliteAndJson) {
    const TypeCase &c = GetParam();
    std::vector<std::vector<std::string>> rows;
    // The constant key keeps a record with an empty Value from being empty altogether.
    for (const std::string &v : c.values) rows.push_back({"r", v});
    TempDir dir;
    std::string file = writeDatabase(dir, "t.fcd", tableOf(Layout::Run, {"Key", "Value"}, rows));
    std::string out = dir / "t.sqlite";
    Result run = runFcd({"export", "--types", "infer", file, "-o", out});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Rows field = queryDb(out, "SELECT type, inferred FROM fields WHERE \"column\" = 'Value'");
    ASSERT_EQ(field.size(), 1u);
    EXPECT_EQ(field[0][0], c.type) << field[0][1];
    // The inferred column must say something for text columns too; it is also what a failed type
    // check prints.
    EXPECT_NE(field[0][1], "NULL");
    Rows first = queryDb(out, "SELECT typeof(Value), Value FROM t ORDER BY rowid LIMIT 1");
    EXPECT_EQ(first, (Rows{{c.stored, c.first}}));
    // Empty values are NULL once typed, and only then.
    bool anyEmpty = std::find(c.values.begin(), c.values.end(), "") != c.values.end();
    if (anyEmpty) {
        // For the values of Integers this is 1, for those of NoValueIsText 2.
        auto empty = std::count(c.values.begin(), c.values.end(), "");
        EXPECT_EQ(queryDb(out, "SELECT count(*) FROM t WHERE Value IS NULL"),
                  (Rows{{std::to_string(empty)}}));
    }
    std::string plain = dir / "plain.sqlite";
    ASSERT_EQ(runFcd({"export", file, "-o", plain}).exitCode, 0);
    // Without --types the same empty values are stored as empty strings, so no row is NULL and
    // text is the one type found.
    EXPECT_EQ(queryDb(plain, "SELECT count(*) FROM t WHERE Value IS NULL"), (Rows{{"0"}}));
    EXPECT_EQ(queryDb(plain, "SELECT DISTINCT typeof(Value) FROM t"), (Rows{{"text"}}));
}

INSTANTIATE_TEST_SUITE_P(Columns, Types, testing::ValuesIn(kTypeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The parameterized suite is registered as Columns/Types, so this plain test can use the suite
// name Types beside it.
TEST(Types, JsonCarriesThemAndTheCenturyPivotMoves) {
    TempDir dir;
    std::string file = writeDatabase(
        dir, "t.fcd",
        tableOf(Layout::Linked, {"N", "D", "B"}, {{"7", "08/27/05", "yes"}, {"8", "", "no"}}));
    Result run =
        runFcd({"export", "--types", "infer", "--century-pivot", "1950", "-f", "ndjson", file});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Typed values appear as JSON's own: 7 without quotes, true and false, and null for the empty
    // date. Dates remain strings, in year-month-day order.
    EXPECT_EQ(run.out,
              "{\"N\":7,\"D\":\"2005-08-27\",\"B\":true}\n{\"N\":8,\"D\":null,\"B\":false}\n");
    // Asking for types in CSV is answered with status 2, apart from the 1 that a refused input
    // gives.
    EXPECT_EQ(runFcd({"export", "--types", "infer", file}).exitCode, 2);  // not for csv
}

TEST(Encoding, AnyCodePageIconvKnows) {
    TempDir dir;
    // 0x9B is o with stroke in code page 865 and the cent sign in 437.
    std::string file = writeDatabase(dir, "n.fcd",
                                     tableOf(Layout::Run, {"Name"},
                                             {{"S\x9B"
                                               "ren"}}));
    // The same byte has to come out as U+00F8 here, C3 B8 in UTF-8, and as U+00A2, C2 A2, in the
    // next line, where no encoding is named and 437 applies.
    EXPECT_EQ(runFcd({"export", file, "--encoding", "cp865", "--no-header"}).out, "S\xC3\xB8ren\n");
    EXPECT_EQ(runFcd({"export", file, "--no-header"}).out, "S\xC2\xA2ren\n");
}

}  // namespace
}  // namespace fcdtool
