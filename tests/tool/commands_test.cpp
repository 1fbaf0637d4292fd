// info, fields, show and record, and how fcd finds the module.
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tool_harness.h"

// Runs fcd on small databases written to a temporary folder and compares its exit code, standard
// output and standard error with the expected text. The databases are described in memory first,
// so a test can vary the layout, the counts or single bytes before the file is written. Where a
// text would depend on the layout of the file, fcd's own output is the reference: positions come
// from an export and go back into the record command. Exit code 1 stands for input that cannot be
// served, 2 for a wrong command line.
extern char **environ;

namespace fcdtool {
namespace {

using fcdtest::Database;
using fcdtest::Layout;

// Four people; the spec run gives the widths 8, 5 and 12.
Database people(Layout layout) {
    Database db;
    db.layout = layout;
    // The colon ends the label in the form but is not part of the field's name, so the tests below
    // expect Name, Zip and Notes.
    for (const char *name : {"Name", "Zip", "Notes"})
        db.form.push_back(
            fcdtest::item(fcdtest::label(std::string(name) + ":") + fcdtest::plain("  ")));
    // The linked layout gets no widths here, so the tests that check widths use Layout::Run.
    if (layout == Layout::Run)
        db.spec = std::vector<fcdtest::Item>{value("W8"), value("W5"), value("W12")};
    // The bytes \x81 and \x89 come out as ü and ë. A hex escape takes in all hex digits that
    // follow it, so a letter from a to f right after one would change the byte. The two line
    // breaks in Notes differ on purpose: after a hyphen the lines are joined without a blank,
    // while "Call\nfirst" becomes "Call first".
    db.records.push_back({value("J\x81rgen"), value("50667"), value("Long-\nstanding client")});
    db.records.push_back({value("Zo\x89"), value("1204"), value("")});
    // Name has 11 characters for a width of 8 and Zip has 7 for a width of 5, so both are cut in
    // the table.
    db.records.push_back({value("Bartholomew"), value("NW1 6XE"), value("Call\nfirst")});
    db.records.push_back({value("Ann"), value(""), value("x")});
    return db;
}

TEST(Info, SaysWhetherEachFileIsTakenAndWhy) {
    TempDir dir;
    std::string run = writeDatabase(dir, "run.fcd", people(Layout::Run));
    std::string linked = writeDatabase(dir, "linked.fcd", people(Layout::Linked));
    std::string text = dir / "notes.txt";
    writeFile(text, "Dear Sir,\nthis is no database.\n");
    fcdtest::Image empty = fcdtest::build(people(Layout::Run));
    fcdtest::setWord(empty, 6, 0);  // counts no record, yet holds four
    std::string noData = dir / "nodata.fcd";
    writeFile(noData, std::string(empty.bytes.begin(), empty.bytes.end()));
    std::string missing = dir / "missing.fcd";

    // The refused files stand after the good ones and before each other, so the output also shows
    // that a refusal does not stop the run. One refused file is enough for exit code 1; the last
    // check gives 0 for the two good files alone.
    Result r = runFcd({"info", run, linked, text, noData, missing});
    EXPECT_EQ(r.exitCode, 1);
    auto size = [](const std::string &path) {
        return std::to_string(std::filesystem::file_size(path));
    };
    EXPECT_EQ(
        r.out,
        run +
            "\n  taken:    yes\n  format:   First Choice (Database)\n  fields:   3\n"
            "  records:  4\n  size:     " +
            size(run) + " bytes\n\n" + linked +
            "\n  taken:    yes\n  format:   First Choice (Database)\n  fields:   3\n"
            "  records:  4\n  size:     " +
            size(linked) + " bytes\n\n" + text +
            "\n  taken:    no: not a First Choice database (or one whose header is damaged: try "
            "--salvage)\n\n" +
            noData +
            "\n  taken:    no: its block structure is damaged; --salvage recovers the records that "
            "are still there\n\n" +
            missing + "\n  taken:    no: cannot read it: No such file or directory\n");
    // One line on standard error for each file that is not taken.
    const std::vector<std::string> lines = linesOf(r.err);
    // This must stop the test when it fails, as the next checks index three lines.
    ASSERT_EQ(lines.size(), 3u) << r.err;
    EXPECT_TRUE(saysAbout(lines[0], text, {"not a First Choice database"}));
    EXPECT_TRUE(saysAbout(lines[1], noData, {"block structure is damaged"}));
    EXPECT_TRUE(saysAbout(lines[2], missing, {"cannot read it"}));
    EXPECT_EQ(runFcd({"info", run, linked}).exitCode, 0);
}

TEST(Fields, ListsNumberNameAndWidth) {
    TempDir dir;
    Result r = runFcd({"fields", writeDatabase(dir, "p.fcd", people(Layout::Run))});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "#  name   width  column\n"
              "1  Name       8  Name\n"
              "2  Zip        5  Zip\n"
              "3  Notes     12  Notes\n");
}

TEST(Fields, ChosenByNameOrNumberInTheOrderGiven) {
    TempDir dir;
    std::string file = writeDatabase(dir, "p.fcd", threePeople());
    // Columns follow the order of the option, not of the form, and names and numbers may be mixed:
    // Zip by name, then field 1, which is Name.
    EXPECT_EQ(runFcd({"export", file, "--fields", "Zip,1"}).out,
              "Zip,Name\nLS1,Ann\n22100,Bo\n,Cy\n");
    // The name matches whatever its case, and the output keeps the spelling of the form, City.
    EXPECT_EQ(runFcd({"export", file, "--fields", "city", "-f", "ndjson"}).out,
              "{\"City\":\"Leeds\"}\n{\"City\":\"Lund\"}\n{\"City\":\"Cork\"}\n");
    Result wrong = runFcd({"export", file, "--fields", "Town"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_NE(wrong.err.find("the fields are Name, City, Zip"), std::string::npos) << wrong.err;
    // A field taken twice is two columns, in SQLite too.
    std::string twice = dir / "twice.sqlite";
    Result sqlite = runFcd({"export", file, "--fields", "1,1,Zip", "-o", twice});
    ASSERT_EQ(sqlite.exitCode, 0) << sqlite.err;
    // The table is called p after the database p.fcd, not after the output file.
    EXPECT_EQ(queryDb(twice, "SELECT * FROM p"),
              (Rows{{"Ann", "Ann", "LS1"}, {"Bo", "Bo", "22100"}, {"Cy", "Cy", ""}}));
    // The number is the field's place in the form, so Zip stays 3 although it is the third column
    // only by chance of the doubled Name. The second Name becomes Name_2 because column names in a
    // table must differ.
    EXPECT_EQ(queryDb(twice, "SELECT number, \"column\" FROM fields"),
              (Rows{{"1", "Name"}, {"1", "Name_2"}, {"3", "Zip"}}));
}

TEST(Show, ColumnsAtTheFieldWidthsWithLongValuesCut) {
    TempDir dir;
    Result r = runFcd({"show", writeDatabase(dir, "p.fcd", people(Layout::Run))});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The ellipsis counts towards the width: "Barthol…" is 7 characters plus 1, making 8, and
    // "Long-standi…" is 11 plus 1, making 12. Widths count characters, not bytes, or the row with
    // ü would be padded one short. The last column gets no trailing blanks.
    EXPECT_EQ(r.out,
              "Name     | Zip   | Notes\n"
              "---------+-------+-------------\n"
              "Jürgen   | 50667 | Long-standi…\n"
              "Zoë      | 1204  |\n"
              "Barthol… | NW1 … | Call first\n"
              "Ann      |       | x\n");
}

// With a terminal on standard output the table goes through $PAGER.
TEST(Show, PagesThroughPagerOnATerminal) {
    TempDir dir;
    std::string db = writeDatabase(dir, "p.fcd", people(Layout::Run));
    std::string paged = dir / "paged.txt";
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::vector<std::string> env;
    // An inherited PAGER is left out, since with two entries it would be open which one the child
    // sees.
    for (char **e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("PAGER=", 0) != 0) env.push_back(*e);
    // The pager is a shell command that writes to a file, so the file's content shows what went
    // through it.
    env.push_back("PAGER=cat > '" + paged + "'");
    std::vector<char *> envp;
    // These pointers lead into the strings of env, so env must not change from here until the
    // spawn.
    for (auto &s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string binary = FCD_BINARY, show = "show";
    char *argv[] = {binary.data(), show.data(), db.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output alone becomes the terminal; standard input and standard error are inherited
    // from the test.
    posix_spawn_file_actions_adddup2(&actions, slave, 1);
    posix_spawn_file_actions_addclose(&actions, master);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(slave);
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    // The exit status has a meaning only if the child ended by itself, not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The reference run has no terminal and so no pager. The paged text went to a file, not
    // through the terminal, so its line ends are unchanged and the two can be compared byte by
    // byte. This also needs fcd to wait for the pager before it exits, or the file could still be
    // incomplete.
    EXPECT_EQ(readFile(paged), runFcd({"show", db}).out);

    // Not a terminal: no pager, even with PAGER set.
    std::string unused = dir / "unused.txt";
    Result piped = runFcd({"show", db}, {{"PAGER", "cat > '" + unused + "'"}});
    EXPECT_EQ(piped.exitCode, 0);
    // The shell would create the file even for empty input, so its absence shows that the pager
    // was not run.
    EXPECT_FALSE(exists(unused));
    EXPECT_NE(piped.out.find("Barthol…"), std::string::npos);
}

// A pager that cannot start: the table is printed directly, with a warning.
TEST(Show, FallsBackWhenThePagerCannotStart) {
    TempDir dir;
    std::string file = writeDatabase(dir, "p.fcd", threePeople());
    Result run = runOnTerminal({"show", file}, {{"PAGER", "/nonexistent/pager"}});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("Bo "), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("the pager /nonexistent/pager cannot be started"), std::string::npos)
        << run.err;
}

// Every position that --with-position reports re-reads its record.
TEST(Record, RereadsEveryRecordAtItsExportedPosition) {
    for (Layout layout : {Layout::Run, Layout::Linked}) {
        Database db = people(layout);
        db.shuffleLinkedBlocks = true;
        // Notes grows from 100 characters at i = 0 to 550 at i = 5.
        for (int i = 0; i < 6; ++i)  // records of several blocks
            db.records.push_back({value("Person " + std::to_string(i)), value(std::to_string(i)),
                                  value(std::string(100 + 90 * i, 'n'))});
        TempDir dir;
        std::string file = writeDatabase(dir, "p.fcd", db);
        std::string lines = dir / "all.ndjson";
        ASSERT_EQ(runFcd({"export", file, "-f", "ndjson", "--with-position", "-o", lines}).exitCode,
                  0);
        Rows all = parseBack("ndjson", lines);
        // One heading row, the four people and the six records added above.
        ASSERT_EQ(all.size(), 11u);
        std::string text = readFile(lines);
        size_t start = 0;
        // Row 0 holds the column names, while the file has no such line. Row i therefore belongs
        // to line i - 1 of the text, and start moves on one line per round to keep the two in
        // step.
        for (size_t i = 1; i < all.size(); ++i) {
            // One past the line break, because the output of the record command ends with one too.
            size_t end = text.find('\n', start) + 1;
            Result r = runFcd({"record", file, all[i][0], "-f", "ndjson", "--with-position"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.out, text.substr(start, end - start)) << "record " << i;
            start = end;
        }
    }
}

TEST(Record, PrintsFieldsAsLines) {
    TempDir dir;
    std::string file = writeDatabase(dir, "p.fcd", people(Layout::Run));
    Result list = runFcd({"export", file, "--with-position", "-f", "csv"});
    // The inner find ends the heading line and the outer one the first record, so the rest starts
    // at the second record. This relies on the first record taking a single line, although its
    // Notes holds a line break.
    std::string second = list.out.substr(list.out.find('\n', list.out.find('\n') + 1) + 1);
    second = second.substr(0, second.find(','));
    Result r = runFcd({"record", file, second});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Values start in one column, one blank after the longest label, "Notes:". An empty value
    // leaves no blanks behind.
    EXPECT_EQ(r.out, "Name:  Zoë\nZip:   1204\nNotes:\n");
}

TEST(Record, RefusesPositionsWhereNoRecordCanStart) {
    TempDir dir;
    std::string file = writeDatabase(dir, "p.fcd", people(Layout::Run));
    // A number at which no record starts gives 1, while a word that is no number is a usage error
    // and gives 2.
    struct Case {
        const char *position;
        int exitCode;
        const char *message;
    } cases[] = {
        {"100", 1, "no record starts at position 100; records start at "},
        {"1280000", 1, "no record starts at position 1280000; records start at "},
        {"twelve", 2, "position"},
    };
    for (const Case &c : cases) {
        Result r = runFcd({"record", file, c.position});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.position;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(Record, OnlyWhereARecordStartsOrByNumber) {
    TempDir dir;
    std::string file = writeDatabase(dir, "p.fcd", threePeople());
    // The comma operator runs the export first and then yields the path, so the file exists by the
    // time parseBack reads it.
    Rows positions = parseBack(
        "csv", (runFcd({"export", file, "--with-position", "-o", dir / "p.csv"}), dir / "p.csv"));
    ASSERT_EQ(positions.size(), 4u);
    Result byNumber = runFcd({"record", file, "--number", "2", "-f", "csv", "--no-header"});
    EXPECT_EQ(byNumber.out, "Bo,Lund,22100\n");
    // Row 0 is the heading, so row 2 is the second record, the one that --number 2 gives: numbers
    // count from 1.
    EXPECT_EQ(runFcd({"record", file, positions[2][0], "-f", "csv", "--no-header"}).out,
              byNumber.out);
    for (const char *position : {"0", "128", "1024"}) {
        Result r = runFcd({"record", file, position});
        EXPECT_EQ(r.exitCode, 1) << position;
        EXPECT_EQ(r.out, "") << position;
        EXPECT_NE(r.err.find("no record starts at position"), std::string::npos) << r.err;
    }
    // Number 4 is one past the last of three records. The two calls after it are usage errors:
    // neither a position nor a number, and --no-header with a format that has no heading line.
    EXPECT_EQ(runFcd({"record", file, "--number", "4"}).exitCode, 1);
    EXPECT_EQ(runFcd({"record", file}).exitCode, 2);
    EXPECT_EQ(runFcd({"record", file, "--no-header", "-f", "json", "--number", "1"}).exitCode, 2);
}

// A header that counts more records than the linked chain holds: each
// record of the chain comes out once, not the last one again for every
// missing record.
TEST(Export, GivesEachRecordOfAShortChainOnce) {
    Database db = people(Layout::Linked);
    // The count says 7 while the chain holds the four people.
    db.recordCount = 7;
    TempDir dir;
    std::string file = writeDatabase(dir, "short.fcd", db);
    Result r = runFcd({"export", file, "--no-header", "--with-position"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Result whole = runFcd({"export", writeDatabase(dir, "whole.fcd", people(Layout::Linked)),
                           "--no-header", "--with-position"});
    // With positions in the output, equality shows that the same records were read from the same
    // places, not just that their values agree.
    EXPECT_EQ(r.out, whole.out);
}

TEST(ModuleLocation, ExplicitPaths) {
    TempDir dir;
    std::string file = writeDatabase(dir, "p.fcd", people(Layout::Run));
    std::filesystem::path built = std::filesystem::path(FCD_BINARY).parent_path();
    // The build keeps the program and the module in sibling folders, the module's being lib.
    std::filesystem::path libs = built.parent_path() / "lib";

    // A module named by the variable that cannot be loaded is an error; fcd does not fall back on
    // another one.
    Result bad = runFcd({"info", file}, {{"FCD_MODULE", dir / "nowhere.so"}});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("cannot load the reader module " + (dir / "nowhere.so")),
              std::string::npos)
        << bad.err;
    // The variable still names the missing file, so success shows that --module takes precedence
    // over it.
    Result given = runFcd({"--module", (libs / "libxf_fcd.so").string(), "info", file},
                          {{"FCD_MODULE", dir / "nowhere.so"}});
    EXPECT_EQ(given.exitCode, 0) << given.err;
}

}  // namespace
}  // namespace fcdtool
