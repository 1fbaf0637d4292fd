// What people who move old databases into today's tools expect of fcd:
// outputs that are safe wherever -o points, typed data on request, SQLite
// tables as they are used, the choice of fields and of CSV style, machine-
// readable inspection, and usage messages that help.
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

Database table(Layout layout, const std::vector<std::string> &names,
               const std::vector<std::vector<std::string>> &rows) {
    Database db;
    db.layout = layout;
    for (const std::string &name : names)
        db.form.push_back(fcdtest::item(fcdtest::label(name + ":")));
    for (const auto &row : rows) {
        std::vector<fcdtest::Item> items;
        for (const std::string &v : row) items.push_back(value(v));
        db.records.push_back(items);
    }
    return db;
}

Database people() {
    return table(Layout::Run, {"Name", "City", "Zip"},
                 {{"Ann", "Leeds", "LS1"}, {"Bo", "Lund", "22100"}, {"Cy", "Cork", ""}});
}

// ---- Outputs --------------------------------------------------------------

TEST(Csv, ARowOfOneEmptyFieldIsQuoted) {
    TempDir dir;
    std::string file =
        writeDatabase(dir, "one.fcd", table(Layout::Run, {"Note"}, {{"a"}, {""}, {"b"}}));
    Result run = runFcd({"export", file});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Note\na\n\"\"\nb\n");
    EXPECT_EQ(parseBack("csv", (writeFile(dir / "out.csv", run.out), dir / "out.csv")),
              (Rows{{"Note"}, {"a"}, {""}, {"b"}}));
}

TEST(Csv, DelimiterLineEndingAndByteOrderMark) {
    TempDir dir;
    std::string file = writeDatabase(dir, "p.fcd", people());
    std::string out = dir / "p.csv";
    ASSERT_EQ(
        runFcd({"export", file, "-o", out, "--delimiter", ";", "--line-ending", "crlf", "--bom"})
            .exitCode,
        0);
    std::string text = readFile(out);
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(text.find("Ann;Leeds;LS1\r\n"), std::string::npos) << text;
    EXPECT_EQ(parseBack("csv:;", out), (Rows{{"Name", "City", "Zip"},
                                             {"Ann", "Leeds", "LS1"},
                                             {"Bo", "Lund", "22100"},
                                             {"Cy", "Cork", ""}}));
    EXPECT_EQ(runFcd({"export", file, "--delimiter", "::"}).exitCode, 2);
    EXPECT_EQ(runFcd({"export", file, "-f", "json", "--bom"}).exitCode, 2);
}

// -o writes through what it names: a device or a FIFO directly, a
// symbolic link to its target; a regular file by an atomic rename.
TEST(Output, GoesThroughDevicesFifosAndLinks) {
    TempDir dir;
    std::string file = writeDatabase(dir, "p.fcd", people());
    std::string expected = runFcd({"export", file}).out;

    ASSERT_EQ(runFcd({"export", file, "-o", "/dev/null"}).exitCode, 0);
    struct stat info {};
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));

    std::string target = dir / "target.csv", link = dir / "link.csv";
    writeFile(target, "old");
    std::filesystem::create_symlink(target, link);
    ASSERT_EQ(runFcd({"export", file, "-o", link}).exitCode, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readFile(target), expected);

    std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = readFile(fifo); });
    Result run = runFcd({"export", file, "-o", fifo});
    reader.join();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(received, expected);
    EXPECT_EQ(runFcd({"export", file, "-f", "sqlite", "-o", "/dev/null"}).exitCode, 1);
}

// A FIFO that no one writes to is answered at once, not waited on.
TEST(Input, AFifoIsRefusedWithoutWaiting) {
    TempDir dir;
    std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (std::vector<std::string> args : {std::vector<std::string>{"info", fifo},
                                          {"export", fifo},
                                          {"export", "--salvage", fifo}}) {
        pid_t pid = startFcd(args, dir);
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << args[0] << " waited on the FIFO";
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(readFile(dir / "fcd.err").find("not a regular file"), std::string::npos);
    }
}

TEST(Input, StandardInputAndOutput) {
    TempDir dir;
    std::string file = writeDatabase(dir, "p.fcd", people());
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
    for (int i = 0; i < 1024; ++i)
        files.push_back(std::make_unique<fcd::AtomicFile>(dir / ("f" + std::to_string(i))));
    std::atomic<bool> made{false};
    std::thread late([&] {
        fcd::AtomicFile file(dir / "late");
        made = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(made);
    files.pop_back();
    late.join();
    EXPECT_TRUE(made);
}

// ---- Inputs and records ----------------------------------------------------

TEST(Empty, ADatabaseWithNoRecordShowsItsFieldsAndExportsAHeader) {
    TempDir dir;
    std::string file = writeDatabase(dir, "empty.fcd", table(Layout::Run, {"Name", "City"}, {}));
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

TEST(Record, OnlyWhereARecordStartsOrByNumber) {
    TempDir dir;
    std::string file = writeDatabase(dir, "p.fcd", people());
    Rows positions = parseBack(
        "csv", (runFcd({"export", file, "--with-position", "-o", dir / "p.csv"}), dir / "p.csv"));
    ASSERT_EQ(positions.size(), 4u);
    Result byNumber = runFcd({"record", file, "--number", "2", "-f", "csv", "--no-header"});
    EXPECT_EQ(byNumber.out, "Bo,Lund,22100\n");
    EXPECT_EQ(runFcd({"record", file, positions[2][0], "-f", "csv", "--no-header"}).out,
              byNumber.out);
    for (const char *position : {"0", "128", "1024"}) {
        Result r = runFcd({"record", file, position});
        EXPECT_EQ(r.exitCode, 1) << position;
        EXPECT_EQ(r.out, "") << position;
        EXPECT_NE(r.err.find("no record starts at position"), std::string::npos) << r.err;
    }
    EXPECT_EQ(runFcd({"record", file, "--number", "4"}).exitCode, 1);
    EXPECT_EQ(runFcd({"record", file}).exitCode, 2);
    EXPECT_EQ(runFcd({"record", file, "--no-header", "-f", "json", "--number", "1"}).exitCode, 2);
}

TEST(Fields, ChosenByNameOrNumberInTheOrderGiven) {
    TempDir dir;
    std::string file = writeDatabase(dir, "p.fcd", people());
    EXPECT_EQ(runFcd({"export", file, "--fields", "Zip,1"}).out,
              "Zip,Name\nLS1,Ann\n22100,Bo\n,Cy\n");
    EXPECT_EQ(runFcd({"export", file, "--fields", "city", "-f", "ndjson"}).out,
              "{\"City\":\"Leeds\"}\n{\"City\":\"Lund\"}\n{\"City\":\"Cork\"}\n");
    Result wrong = runFcd({"export", file, "--fields", "Town"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_NE(wrong.err.find("the fields are Name, City, Zip"), std::string::npos) << wrong.err;
    // A field taken twice is two columns, in SQLite too.
    std::string twice = dir / "twice.sqlite";
    Result sqlite = runFcd({"export", file, "--fields", "1,1,Zip", "-o", twice});
    ASSERT_EQ(sqlite.exitCode, 0) << sqlite.err;
    EXPECT_EQ(queryDb(twice, "SELECT * FROM p"),
              (Rows{{"Ann", "Ann", "LS1"}, {"Bo", "Bo", "22100"}, {"Cy", "Cy", ""}}));
    EXPECT_EQ(queryDb(twice, "SELECT number, \"column\" FROM fields"),
              (Rows{{"1", "Name"}, {"1", "Name_2"}, {"3", "Zip"}}));
}

TEST(Inspect, InfoAndFieldsAsJson) {
    TempDir dir;
    std::string file = writeDatabase(dir, "p.fcd", people());
    std::string json = dir / "info.json";
    writeFile(json, runFcd({"info", "-f", "json", file, dir / "missing.fcd"}).out);
    std::string check =
        "import json,sys; d=json.load(open(sys.argv[1])); "
        "assert d[0]['taken'] and d[0]['records']==3 and d[0]['fields']==3; "
        "assert not d[1]['taken'] and 'No such file' in d[1]['reason']";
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
    std::string books =
        writeDatabase(dir, "BOOKS.FOL", table(Layout::Linked, {"Title"}, {{"Emma"}, {"Ulysses"}}));
    std::string people_ = writeDatabase(dir, "people.fol", people());
    std::string all = dir / "all.sqlite";
    ASSERT_EQ(runFcd({"export", books, "-o", all}).exitCode, 0);  // sqlite from .sqlite
    Result append = runFcd({"export", people_, "-o", all, "--append"});
    ASSERT_EQ(append.exitCode, 0) << append.err;
    EXPECT_EQ(queryDb(all, "SELECT Title FROM BOOKS"), (Rows{{"Emma"}, {"Ulysses"}}));
    EXPECT_EQ(queryDb(all, "SELECT count(*) FROM people"), (Rows{{"3"}}));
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
    EXPECT_EQ(queryDb(both, "SELECT count(*) FROM BOOKS UNION ALL SELECT count(*) FROM people"),
              (Rows{{"2"}, {"3"}}));
}

TEST(Sqlite, RawBytesThatAreNoUtf8GoInAsBlobs) {
    TempDir dir;
    std::string file =
        writeDatabase(dir, "raw.fcd", table(Layout::Run, {"Name"}, {{"Caf\x82"}, {"Plain"}}));
    std::string out = dir / "raw.sqlite";
    ASSERT_EQ(runFcd({"export", file, "--encoding", "raw", "-o", out}).exitCode, 0);
    EXPECT_EQ(queryDb(out, "SELECT typeof(Name), hex(Name) FROM raw"),
              (Rows{{"blob", "43616682"}, {"text", "506C61696E"}}));
}

TEST(Schema, PrintsTheCreateTableStatement) {
    TempDir dir;
    std::string file = writeDatabase(dir, "p.fcd", people());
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
    for (const std::string &v : c.values) rows.push_back({"r", v});
    TempDir dir;
    std::string file = writeDatabase(dir, "t.fcd", table(Layout::Run, {"Key", "Value"}, rows));
    std::string out = dir / "t.sqlite";
    Result run = runFcd({"export", "--types", "infer", file, "-o", out});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Rows field = queryDb(out, "SELECT type, inferred FROM fields WHERE \"column\" = 'Value'");
    ASSERT_EQ(field.size(), 1u);
    EXPECT_EQ(field[0][0], c.type) << field[0][1];
    EXPECT_NE(field[0][1], "NULL");
    Rows first = queryDb(out, "SELECT typeof(Value), Value FROM t ORDER BY rowid LIMIT 1");
    EXPECT_EQ(first, (Rows{{c.stored, c.first}}));
    // Empty values are NULL once typed, and only then.
    bool anyEmpty = std::find(c.values.begin(), c.values.end(), "") != c.values.end();
    if (anyEmpty) {
        auto empty = std::count(c.values.begin(), c.values.end(), "");
        EXPECT_EQ(queryDb(out, "SELECT count(*) FROM t WHERE Value IS NULL"),
                  (Rows{{std::to_string(empty)}}));
    }
    std::string plain = dir / "plain.sqlite";
    ASSERT_EQ(runFcd({"export", file, "-o", plain}).exitCode, 0);
    EXPECT_EQ(queryDb(plain, "SELECT count(*) FROM t WHERE Value IS NULL"), (Rows{{"0"}}));
    EXPECT_EQ(queryDb(plain, "SELECT DISTINCT typeof(Value) FROM t"), (Rows{{"text"}}));
}

INSTANTIATE_TEST_SUITE_P(Columns, Types, testing::ValuesIn(kTypeCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Types, JsonCarriesThemAndTheCenturyPivotMoves) {
    TempDir dir;
    std::string file = writeDatabase(
        dir, "t.fcd",
        table(Layout::Linked, {"N", "D", "B"}, {{"7", "08/27/05", "yes"}, {"8", "", "no"}}));
    Result run =
        runFcd({"export", "--types", "infer", "--century-pivot", "1950", "-f", "ndjson", file});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "{\"N\":7,\"D\":\"2005-08-27\",\"B\":true}\n{\"N\":8,\"D\":null,\"B\":false}\n");
    EXPECT_EQ(runFcd({"export", "--types", "infer", file}).exitCode, 2);  // not for csv
}

// ---- Batches and usage -----------------------------------------------------

TEST(Batch, MirrorsTheInputsFoldersAndNeedsADirectory) {
    TempDir dir;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    std::string one = writeDatabase(dir, "a/BOOKS.FOL", people());
    std::string two = writeDatabase(dir, "b/BOOKS.fol", people());
    Result refused = runFcd({"export", one, two, "-o", dir / "all.csv"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("is no directory"), std::string::npos) << refused.err;
    EXPECT_FALSE(exists(dir / "all.csv"));
    Result run = runFcd({"export", one, two, "-o", dir / "out/"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(exists(dir / "out/a/BOOKS.csv"));
    EXPECT_TRUE(exists(dir / "out/b/BOOKS.csv"));
    EXPECT_EQ(run.err, "");  // no progress line off a terminal
}

TEST(Usage, MessagesNameFcdAndTheNearestCommand) {
    Result typo = runFcd({"expor", "x.fol"});
    EXPECT_EQ(typo.exitCode, 2);
    EXPECT_EQ(typo.err.rfind("fcd: unknown command expor; did you mean export?", 0), 0u)
        << typo.err;
    Result none = runFcd({});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(none.err.rfind("fcd: a command is needed: info, fields, show, export", 0), 0u)
        << none.err;
    Result option = runFcd({"export", "--colour", "x.fol"});
    EXPECT_EQ(option.exitCode, 2);
    EXPECT_EQ(option.err.rfind("fcd: ", 0), 0u) << option.err;
    Result version = runFcd({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("fcd ", 0), 0u) << version.out;
    Result encoding = runFcd({"export", "--encoding", "no-such-page", "x.fol"});
    EXPECT_EQ(encoding.exitCode, 2);
    EXPECT_NE(encoding.err.find("unknown encoding no-such-page"), std::string::npos)
        << encoding.err;
}

TEST(Encoding, AnyCodePageIconvKnows) {
    TempDir dir;
    // 0x9B is o with stroke in code page 865 and the cent sign in 437.
    std::string file = writeDatabase(dir, "n.fcd",
                                     table(Layout::Run, {"Name"},
                                           {{"S\x9B"
                                             "ren"}}));
    EXPECT_EQ(runFcd({"export", file, "--encoding", "cp865", "--no-header"}).out, "S\xC3\xB8ren\n");
    EXPECT_EQ(runFcd({"export", file, "--no-header"}).out, "S\xC2\xA2ren\n");
}

// A pager that cannot start: the table is printed directly, with a warning.
TEST(Show, FallsBackWhenThePagerCannotStart) {
    TempDir dir;
    std::string file = writeDatabase(dir, "p.fcd", people());
    Result run = runOnTerminal({"show", file}, {{"PAGER", "/nonexistent/pager"}});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("Bo "), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("the pager /nonexistent/pager cannot be started"), std::string::npos)
        << run.err;
}

}  // namespace
}  // namespace fcdtool
