// Several inputs at once, and the promise that no half-written output is
// left behind: files that are not taken, wrong usage, an interrupted run.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "large_database.h"
#include "tool_harness.h"

namespace fcdtool {
namespace {

using fcdtest::Database;
using fcdtest::Layout;

// Makes 20 + n records whose Id starts with n, so that outputs swapped between inputs would
// differ. Even and odd n take different layouts. The Text values carry a byte above 0x7F, a comma,
// quotes and a line break, which the output formats have to convert or escape.
Database numbered(int n) {
    Database db;
    db.layout = n % 2 == 0 ? Layout::Run : Layout::Linked;
    db.form = {fcdtest::item(fcdtest::label("Id")), fcdtest::item(fcdtest::label("Text"))};
    for (int i = 0; i < 20 + n; ++i)
        db.records.push_back({value(std::to_string(n) + "-" + std::to_string(i)),
                              value("M\x81ller, \"" + std::to_string(i * n) + "\"\nline two")});
    return db;
}

// Looks for the ".tmp-" mark in the names directly inside the folder, not in deeper ones. The
// folder must exist, because directory_iterator throws otherwise.
bool hasTemporary(const TempDir &dir, const std::string &sub = "") {
    for (const auto &entry : std::filesystem::directory_iterator(dir.path() + sub))
        if (entry.path().filename().string().find(".tmp-") != std::string::npos) return true;
    return false;
}

TEST(Batch, ConvertsEachInputInParallelLikeASingleExport) {
    TempDir dir;
    // Seven inputs for three jobs, so workers have to take further inputs after their first.
    std::vector<std::string> args{"export", "-o", dir / "out/", "--jobs", "3", "-f", "ndjson"};
    for (int n = 0; n < 7; ++n)
        args.push_back(writeDatabase(dir, "db" + std::to_string(n) + ".fcd", numbered(n)));
    Result r = runFcd(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir / "out"))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"db0.ndjson", "db1.ndjson", "db2.ndjson", "db3.ndjson",
                                        "db4.ndjson", "db5.ndjson", "db6.ndjson"}));
    for (int n = 0; n < 7; ++n) {
        std::string name = "db" + std::to_string(n);
        // The same input exported alone to standard output is the reference, so the batch must
        // match it byte for byte.
        Result single = runFcd({"export", dir / (name + ".fcd"), "-f", "ndjson"});
        EXPECT_EQ(readFile(dir / ("out/" + name + ".ndjson")), single.out) << name;
        // One more than the 20 + n records that numbered(n) makes: 21 for db0, 27 for db6.
        EXPECT_EQ(parseBack("ndjson", dir / ("out/" + name + ".ndjson")).size(), 21u + n);
    }
}

TEST(Batch, FailedInputsAreNamedAndTheOthersConverted) {
    TempDir dir;
    std::string good1 = writeDatabase(dir, "good1.fcd", numbered(1));
    std::string good2 = writeDatabase(dir, "good2.fcd", numbered(2));
    std::string text = dir / "letter.txt";
    writeFile(text, "not a database at all");
    std::string missing = dir / "missing.fcd";
    // The two bad inputs stand between the good ones, so good2 is converted only if the run goes
    // on after a failure.
    Result r = runFcd(
        {"export", "-f", "sqlite", "-o", dir / "out/", "-j", "4", good1, text, missing, good2});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("fcd: " + text + ": not a First Choice database"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("fcd: " + missing + ": cannot read it: No such file or directory"),
              std::string::npos)
        << r.err;
    // Two line ends mean one line for each failed input and nothing about the good ones.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2);
    // numbered(1) has 21 records and numbered(2) has 22. The table is named after the input file
    // without its extension.
    EXPECT_EQ(queryDb(dir / "out/good1.sqlite", "SELECT count(*) FROM good1"), (Rows{{"21"}}));
    EXPECT_EQ(queryDb(dir / "out/good2.sqlite", "SELECT count(*) FROM good2"), (Rows{{"22"}}));
    EXPECT_FALSE(exists(dir / "out/letter.sqlite"));
    EXPECT_FALSE(exists(dir / "out/missing.sqlite"));
    EXPECT_FALSE(hasTemporary(dir, "/out"));
}

TEST(Batch, MirrorsTheInputsFoldersAndNeedsADirectory) {
    TempDir dir;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    std::string one = writeDatabase(dir, "a/BOOKS.FOL", threePeople());
    std::string two = writeDatabase(dir, "b/BOOKS.fol", threePeople());
    // Two inputs cannot share one output file, so a target that is no directory is wrong usage,
    // exit 2, and not a failed input, exit 1.
    Result refused = runFcd({"export", one, two, "-o", dir / "all.csv"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("is no directory"), std::string::npos) << refused.err;
    EXPECT_FALSE(exists(dir / "all.csv"));
    // The slash at the end marks the target as a directory although it does not exist yet.
    Result run = runFcd({"export", one, two, "-o", dir / "out/"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Both inputs would give BOOKS.csv, so only the mirrored folders a and b keep the two outputs
    // apart. The extension is replaced in upper and lower case alike.
    EXPECT_TRUE(exists(dir / "out/a/BOOKS.csv"));
    EXPECT_TRUE(exists(dir / "out/b/BOOKS.csv"));
    EXPECT_EQ(run.err, "");  // no progress line off a terminal
}

// The output of each input mirrors the folder it is in, however the path
// to it is spelled and in whatever order the folders come.
TEST(Batch, MirroredNamesFollowTheFolderNotItsSpelling) {
    TempDir dir;
    std::filesystem::create_directories(dir / "a/x");
    std::filesystem::create_directories(dir / "b");
    // Each pair is the path as it is passed and the output expected under out. Folders a and b
    // both occur, so the folder shared by all inputs is the temporary directory itself.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a/BOOKS.fol", "a/BOOKS.csv"}, {"a/x/../C.fol", "a/C.csv"}, {"a/./D.fol", "a/D.csv"},
        {"b/E.fol", "b/E.csv"},         {"a/F.fol", "a/F.csv"},      {"a//G.fol", "a/G.csv"},
        {"a/x/H.fol", "a/x/H.csv"},
    };
    // The output directory is spelled with an extra "./" as well, which must not show in the
    // results.
    std::vector<std::string> args{"export", "-q", "-o", dir / "out/./"};
    for (const auto &[input, output] : cases) {
        const std::string name = input.substr(input.rfind('/') + 1);
        const std::string folder = input.substr(0, input.rfind('/') + 1);
        // The file is created under the normalized folder, so "a/x/../C.fol" is written as
        // a/C.fol, while the argument below keeps the odd spelling.
        writeDatabase(dir, std::filesystem::path(folder).lexically_normal().string() + name,
                      threePeople());
        args.push_back(dir / input);
    }
    Result r = runFcd(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> written;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir / "out"))
        if (entry.is_regular_file())
            written.insert(std::filesystem::relative(entry.path(), dir / "out").string());
    std::set<std::string> expected;
    for (const auto &[input, output] : cases) expected.insert(output);
    // Comparing whole sets catches a missing output as well as one written to an unexpected
    // folder.
    EXPECT_EQ(written, expected);
}

// Inputs that fail have no say in the folder that the outputs mirror (with
// --salvage, those that cannot be read: salvaging each input twice would
// cost too much).
TEST(Batch, FailedInputsDoNotMoveTheSharedFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir / "examples");
    writeDatabase(dir, "examples/addresses.fcd", numbered(0));
    writeFile(dir / "letter.txt", "Dear Sir\n");
    for (bool salvage : {false, true}) {
        SCOPED_TRACE(salvage ? "--salvage" : "");
        const std::string out = dir / (salvage ? "out3/" : "out2/");
        std::vector<std::string> args{"export", "-o", out, dir / "examples/addresses.fcd",
                                      dir / "missing.fcd"};
        // With --salvage the text file could be read and would count towards the shared folder, so
        // only the missing file is passed as the failing input.
        if (salvage)
            args.push_back("--salvage");
        else
            args.push_back(dir / "letter.txt");
        Result r = runFcd(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(dir / "missing.fcd" + ": cannot read it"), std::string::npos) << r.err;
        // If missing.fcd counted, the shared folder would be the temporary directory and the
        // output would land in examples/addresses.csv. With one input left to count, its own
        // folder is the shared one.
        EXPECT_TRUE(exists(out + "addresses.csv")) << r.err;
        EXPECT_FALSE(exists(out + "examples"));
    }
}

// A file name inside the temporary directory and the text its error line must contain.
struct BadInput {
    const char *name;
    const char *reason;
};

// A file that cannot be read or is not taken: one line naming it, exit 1,
// and an output that was there before stays as it was.
TEST(BadInputs, OneLineExitOneAndNoOutput) {
    TempDir dir;
    writeFile(dir / "letter.txt", "Dear Sir,\nthis is no database.\n");
    writeFile(dir / "empty.fcd", "");
    // Both damaged images start from a valid database and change one thing each, so the reason
    // reported can come only from that change.
    fcdtest::Image noRecords = fcdtest::build(numbered(0));
    fcdtest::setWord(noRecords, 6, 0);
    writeFile(dir / "norecords.fcd", std::string(noRecords.bytes.begin(), noRecords.bytes.end()));
    fcdtest::Image damaged = fcdtest::build(numbered(0));
    fcdtest::setBlockType(damaged, damaged.recordBlocks[3], 0x82);  // a second form start
    writeFile(dir / "damaged.fcd", std::string(damaged.bytes.begin(), damaged.bytes.end()));
    std::filesystem::create_directory(dir / "folder.fcd");
    std::vector<BadInput> cases = {
        {"letter.txt", "not a First Choice database"},
        {"empty.fcd", "not a First Choice database"},
        {"damaged.fcd", "block structure is damaged"},
        // The header counts no record, yet records are there.
        {"norecords.fcd", "block structure is damaged"},
        {"missing.fcd", "cannot read it: No such file or directory"},
        {"folder.fcd", "cannot read it: is a directory"},
    };
    if (geteuid() != 0) {  // root reads any file
        // The locked file is a copy of a valid database, so that nothing but its permissions can
        // make it fail.
        writeFile(dir / "locked.fcd", readFile(writeDatabase(dir, "tmp.fcd", numbered(0))));
        chmod((dir / "locked.fcd").c_str(), 0);
        cases.push_back({"locked.fcd", "cannot read it: Permission denied"});
    }
    for (const BadInput &c : cases) {
        for (const char *format : {"csv", "json", "sqlite"}) {
            SCOPED_TRACE(std::string(c.name) + " to " + format);
            std::string out = dir / "previous.out";
            writeFile(out, "the earlier export");
            // Listed after the earlier export is written, so the comparison at the end shows a
            // temporary left behind as well as a removed file.
            std::vector<std::string> before = dir.list();
            Result r = runFcd({"export", dir / c.name, "-f", format, "-o", out});
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_TRUE(saysAbout(r.err, dir / c.name, {c.reason}));
            EXPECT_EQ(r.out, "");
            // The output may be replaced only after its input was converted, so a failure must
            // leave the old content in place.
            EXPECT_EQ(readFile(out), "the earlier export");
            EXPECT_EQ(dir.list(), before);
        }
    }
}

TEST(Usage, WrongUsageExitsWithTwoAndWritesNothing) {
    TempDir dir;
    std::string db = writeDatabase(dir, "a.fcd", numbered(0));
    std::string other = dir / "sub";
    std::filesystem::create_directory(other);
    // Has the same file name as the first database but lies in another folder, for the case with
    // two different inputs.
    std::string twin = writeDatabase(dir, "sub/a.fcd", numbered(1));
    // The path out neither exists nor ends in a slash, so it does not count as a directory for the
    // two inputs db and twin. Each command line must be turned down before any output is created.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"convert", db},
        {"export"},
        {"export", db, "-f", "xml"},
        {"export", db, "--encoding", "ebcdic"},
        {"export", db, db},
        {"export", db, "-f", "sqlite"},
        {"export", db, "-f", "json", "--no-header"},
        {"export", db, "-o", dir / "out", "--jobs", "0"},
        {"export", db, twin, "-o", dir / "out"},
        {"record", db},
        {"record", db, "twelve"},
        {"fields", db, db},
    };
    for (const auto &args : cases) {
        std::vector<std::string> before = dir.list();
        Result r = runFcd(args);
        std::string line;
        // Joins the arguments so that a failed check shows which command line it was about.
        for (const auto &a : args) line += a + " ";
        EXPECT_EQ(r.exitCode, 2) << line;
        EXPECT_NE(r.err, "") << line;
        EXPECT_EQ(r.out, "") << line;
        EXPECT_EQ(dir.list(), before) << line;
    }
    // Help that was asked for is no wrong usage, so it exits with 0.
    EXPECT_EQ(runFcd({"export", "--help"}).exitCode, 0);
}

TEST(Usage, MessagesNameFcdAndTheNearestCommand) {
    Result typo = runFcd({"expor", "x.fol"});
    EXPECT_EQ(typo.exitCode, 2);
    // rfind with start position 0 can match only at the beginning, so this checks that the message
    // starts with the text.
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
    // The test never creates x.fol. Exit 2 and the encoding message show that the options are
    // checked before the input is opened.
    Result encoding = runFcd({"export", "--encoding", "no-such-page", "x.fol"});
    EXPECT_EQ(encoding.exitCode, 2);
    EXPECT_NE(encoding.err.find("unknown encoding no-such-page"), std::string::npos)
        << encoding.err;
}

// SIGINT in the middle of a run: the outputs already renamed into place are
// complete, and neither a temporary nor a partial output is left.
TEST(Interrupt, LeavesNoPartialOutput) {
    TempDir dir;
    // The database is large so that an export lasts long enough to be interrupted while it is
    // writing.
    std::string big = writeDatabase(dir, "big.fcd", fcdtest::largeDatabase(Layout::Run, 4 << 20));
    std::string reference = dir / "reference.csv";
    // A full export made beforehand gives the size that every finished output must have.
    ASSERT_EQ(runFcd({"export", big, "-o", reference}).exitCode, 0);
    std::vector<std::string> args{"export", "-o", dir / "out/", "--jobs", "2"};
    for (int i = 0; i < 40; ++i) {
        std::string name = dir / ("copy" + std::to_string(i) + ".fcd");
        // Links give forty inputs without storing the large database forty times.
        std::filesystem::create_symlink(big, name);
        args.push_back(name);
    }
    pid_t pid = startFcd(args, dir);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        // The folder must be there before hasTemporary lists it. An output may also be written as
        // a file without a name, which no listing shows, so the process itself is asked too.
        seen = exists(dir / "out") &&
               (hasTemporary(dir, "/out") || holdsUnnamedOutput(pid, dir / "out"));
        // A short pause keeps the gap between two looks small, so that the time in which an output
        // is being written is not missed.
        if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(seen) << "no temporary output appeared";
    kill(pid, SIGINT);
    int status = 0;
    // Waiting for the process to end makes sure that nothing in the folder changes while it is
    // checked below.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "fcd finished before the interrupt";
    // The run must end by the signal itself and not with an exit code, so that its caller can tell
    // it was interrupted.
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_FALSE(hasTemporary(dir, "/out"));
    std::string expected = readFile(reference);
    size_t complete = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir / "out")) {
        // A partial output under its final name would be shorter than the reference. Only sizes
        // are compared here, not contents.
        EXPECT_EQ(std::filesystem::file_size(entry.path()), expected.size()) << entry.path();
        ++complete;
    }
    // Fewer than forty outputs prove that the interrupt came before the batch was done.
    EXPECT_LT(complete, 40u);
}

TEST(BadInputs, AnOutputNeverReplacesItsInput) {
    TempDir dir;
    std::string db = writeDatabase(dir, "a.fcd", numbered(0));
    std::string original = readFile(db);
    // The output path is the input itself. This is refused as wrong usage, and the file must keep
    // its content.
    Result same = runFcd({"export", db, "-f", "csv", "-o", db});
    EXPECT_EQ(same.exitCode, 2);
    EXPECT_NE(same.err.find("would replace the input"), std::string::npos) << same.err;
    // An input named like its output in the output directory.
    std::filesystem::copy_file(db, dir / "a.csv");
    // Here only the directory is given. The output name derived from a.csv is a.csv again, which
    // would overwrite the input.
    Result named = runFcd({"export", dir / "a.csv", "-o", dir.path()});
    EXPECT_EQ(named.exitCode, 2);
    EXPECT_EQ(readFile(db), original);
    EXPECT_EQ(readFile(dir / "a.csv"), original);
}

// A batch of `count` copies of one database, and what a single export of
// it gives.
struct CopiedBatch {
    std::vector<std::string> inputs;
    std::string expected;
};

// Writes one database and copies it, so a single expected text holds for every output. At least
// one input is made, even for a count below 1.
CopiedBatch copiesOf(const TempDir &dir, int count) {
    CopiedBatch batch;
    const std::string first = writeDatabase(dir, "db0.fcd", numbered(3));
    batch.inputs.push_back(first);
    for (int n = 1; n < count; ++n) {
        batch.inputs.push_back(dir / ("db" + std::to_string(n) + ".fcd"));
        std::filesystem::copy_file(first, batch.inputs.back());
    }
    // Without -o the export goes to standard output, where it is captured as the reference.
    batch.expected = runFcd({"export", "-f", "csv", first}).out;
    return batch;
}

// Runs the batch with a library preloaded into fcd that makes a sync go wrong. The tests pass
// "1:fail" for a failure at the first group and "2:kill" for a run killed at the second.
Result exportWithSyncFault(const TempDir &dir, const CopiedBatch &batch, const std::string &jobs,
                           const std::string &fault) {
    std::vector<std::string> args{"export", "-q", "-f", "csv", "-o", dir / "out/", "--jobs", jobs};
    args.insert(args.end(), batch.inputs.begin(), batch.inputs.end());
    return runFcd(args, {{"LD_PRELOAD", FCD_SYNC_FAULT_SHIM}, {"FCD_SYNCFS_FAULT", fault}});
}

// The outputs in place, each checked to be whole.
size_t wholeOutputs(const TempDir &dir, const CopiedBatch &batch) {
    size_t placed = 0;
    for (size_t n = 0; n < batch.inputs.size(); ++n) {
        const std::string output = dir / ("out/db" + std::to_string(n) + ".csv");
        // An output that is absent is no error here; callers compare the returned count with the
        // number they expect.
        if (!exists(output)) continue;
        EXPECT_EQ(readFile(output), batch.expected) << output;
        ++placed;
    }
    return placed;
}

// A group whose file system cannot be synced is not moved into place, and
// each of its inputs is named; the next group is committed as usual.
TEST(DurableBatch, FailedSyncPlacesNothingOfItsGroup) {
    // The field placed is the number of outputs expected in the folder although one group failed.
    struct Case {
        int inputs;
        const char *jobs;
        size_t placed;
    };
    // A group holds up to 64 outputs. Three inputs form one group, which fails whole, so none is
    // placed. Seventy form a failing group of 64 and a second of 6, which is still placed.
    for (const Case c : {Case{3, "1", 0}, Case{70, "4", 6}}) {
        SCOPED_TRACE(std::to_string(c.inputs) + " inputs");
        TempDir dir;
        const CopiedBatch batch = copiesOf(dir, c.inputs);
        Result r = exportWithSyncFault(dir, batch, c.jobs, "1:fail");
        EXPECT_EQ(r.exitCode, 1);
        // For 70 inputs this is 70 - 6 = 64, which is both the number of error lines and the group
        // size that each line states.
        const size_t failed = static_cast<size_t>(c.inputs) - c.placed;
        const std::vector<std::string> lines = linesOf(r.err);
        EXPECT_EQ(lines.size(), failed) << r.err;
        // Each line must name the folder, the system's text for EIO and the size of the failed
        // group. The / of dir binds tighter than the +, so the path is built before the strings
        // are joined.
        for (const std::string &line : lines)
            EXPECT_NE(line.find(": cannot sync the file system of " + dir / "out" + ": " +
                                std::strerror(EIO) + "; none of the " + std::to_string(failed) +
                                " outputs of its group was moved"),
                      std::string::npos)
                << line;
        EXPECT_EQ(wholeOutputs(dir, batch), c.placed);
        EXPECT_FALSE(hasTemporary(dir, "/out"));
    }
}

// Killed while a later group is being made durable, a run keeps what the
// earlier groups placed, whole; the rest is absent, at most its hidden
// temporaries are left (outputs written as files with no name leave
// nothing). Groups are committed in turn, so the first one is in place
// before the second is synced.
TEST(DurableBatch, KilledRunKeepsTheGroupsCommittedBeforeIt) {
    TempDir dir;
    // 130 inputs make two groups of 64 and a rest of 2. The first group is in place when the kill
    // comes at the second, which leaves 130 - 64 = 66 outputs that may exist only as temporaries.
    const CopiedBatch batch = copiesOf(dir, 130);
    Result r = exportWithSyncFault(dir, batch, "1", "2:kill");
    // SIGKILL cannot be caught, so fcd has no chance to clean up. What is left depends only on the
    // order in which it wrote, synced and moved the files.
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(wholeOutputs(dir, batch), 64u);
    size_t temporaries = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir / "out")) {
        const std::string name = entry.path().filename().string();
        // Finished outputs were already checked by wholeOutputs. A temporary carries its mark
        // after ".csv", so it does not end in ".csv" and goes on to the checks below.
        if (name.ends_with(".csv")) continue;
        EXPECT_EQ(name.front(), '.') << name;
        EXPECT_NE(name.find(".csv.tmp-"), std::string::npos) << name;
        ++temporaries;
    }
    // At most the second group's, and those of the last two inputs, which
    // may have been written while it was being synced.
    EXPECT_LE(temporaries, 66u);
}

}  // namespace
}  // namespace fcdtool
