// Nothing a user gave fcd is ever destroyed, and nothing runs away: every
// output is checked against every input and every other output before
// anything is written; an output's name says its format; a replaced file
// keeps its mode; no stale SQLite journal applies to a new export; signals
// leave no temporaries; the limits on open files, locks and name lengths
// are kept.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "large_database.h"
#include "tool_harness.h"

extern char **environ;

namespace fcdtool {
namespace {

namespace fs = std::filesystem;
using fcdtest::Database;
using fcdtest::Layout;

Database small(const std::string &tag, Layout layout = Layout::Run) {
    Database db;
    db.layout = layout;
    db.form = {fcdtest::item(fcdtest::label("Name")), fcdtest::item(fcdtest::label("City"))};
    for (int i = 0; i < 5; ++i)
        db.records.push_back({value(tag + std::to_string(i)), value("Lyon")});
    return db;
}

// Where fcd's standard streams go, and the folder it starts in.
struct Streams {
    std::string in = "/dev/null";
    int outFd = -1;          // else a file of the capture folder
    bool appendTo = false;   // standard output opened for appending to `appendPath`
    std::string appendPath;  // with appendTo
    std::string cwd;         // empty: the test's own
};

struct Child {
    pid_t pid = -1;
    TempDir capture;
};

void spawnInto(Child &child, const std::vector<std::string> &args, const Streams &streams) {
    std::vector<std::string> argv{FCD_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> pointers;
    for (std::string &a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, streams.in.c_str(), O_RDONLY, 0);
    const std::string out = child.capture / "out", err = child.capture / "err";
    if (streams.outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, streams.outFd, 1);
    else if (streams.appendTo)
        posix_spawn_file_actions_addopen(&actions, 1, streams.appendPath.c_str(),
                                         O_WRONLY | O_APPEND, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!streams.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, streams.cwd.c_str());
    int rc = posix_spawn(&child.pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start fcd");
}

Result waitForChild(Child &child) {
    Result result;
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = readFile(child.capture / "out");
    result.err = readFile(child.capture / "err");
    return result;
}

Result run(const std::vector<std::string> &args, const Streams &streams = {}) {
    Child child;
    spawnInto(child, args, streams);
    return waitForChild(child);
}

// Runs `start` with a signal ignored, so that the child begins with it
// ignored, as under nohup or in a background job of a script.
template <typename Start>
void withSignalIgnored(int signo, const Start &start) {
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    sigaction(signo, &ignore, &before);
    start();
    sigaction(signo, &before, nullptr);
}

// Runs `start` under a lower soft limit, which the child inherits.
template <typename Start>
void withLimit(int resource, rlim_t soft, const Start &start) {
    struct rlimit before {};
    getrlimit(resource, &before);
    struct rlimit lowered = before;
    lowered.rlim_cur = soft;
    setrlimit(resource, &lowered);
    start();
    setrlimit(resource, &before);
}

// Every file below a folder with its bytes and mode, links as their targets.
std::map<std::string, std::string> snapshot(const std::string &root) {
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_symlink())
            files[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            files[name] = std::to_string(static_cast<int>(fs::status(entry.path()).permissions())) +
                          ":" + readFile(entry.path().string());
        else
            files[name] = "folder";
    }
    return files;
}

bool hasTemporary(const std::string &root) {
    for (const auto &entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename().string().find(".tmp-") != std::string::npos) return true;
    return false;
}

// ---- Identity: an output is never an input, another output or a database --

// The databases one.fol and two.fol; other names for two.fol (a symbolic
// link, a hard link, a path through `..`); copy.sqlite and out/a.EXT, more
// databases named like outputs; dangling.json, a link to nothing yet.
struct Fixture {
    TempDir dir;
    Fixture() {
        writeDatabase(dir, "one.fol", small("one"));
        writeDatabase(dir, "two.fol", small("two", Layout::Linked));
        fs::create_directories(dir / "sub");
        fs::create_directories(dir / "out");
        fs::create_symlink(dir / "two.fol", dir / "link.sqlite");
        fs::create_hard_link(dir / "two.fol", dir / "hard.csv");
        fs::copy_file(dir / "one.fol", dir / "copy.sqlite");
        fs::create_symlink("report.json", dir / "dangling.json");
        for (const char *ext : {"csv", "json", "sqlite"})
            fs::copy_file(dir / "one.fol", dir / (std::string("out/a.") + ext));
        fs::copy_file(dir / "one.fol", dir / "a.fcd");
    }
    std::string operator/(const std::string &name) const { return dir / name; }
};

struct Clash {
    std::string name;
    std::vector<std::string> args;    // "@x" stands for the fixture's path of x
    std::string stdinFrom = {};       // a fixture file on standard input
    std::string appendStdoutTo = {};  // standard output appends to this fixture file
};

std::vector<Clash> clashes() {
    std::vector<Clash> cases = {
        // The cases that were found.
        {"sqlite over the second input",
         {"export", "-f", "sqlite", "-o", "@two.fol", "@one.fol", "@two.fol"}},
        {"sqlite over the first input",
         {"export", "-f", "sqlite", "-o", "@two.fol", "@two.fol", "@one.fol"}},
        {"sqlite through a link, first", {"export", "-o", "@link.sqlite", "@two.fol", "@one.fol"}},
        {"sqlite through a link, second", {"export", "-o", "@link.sqlite", "@one.fol", "@two.fol"}},
        {"sqlite over an input named .sqlite",
         {"export", "-o", "@copy.sqlite", "@one.fol", "@copy.sqlite"}},
        {"a batch output over another input", {"export", "-o", "@out/", "@out/a.csv", "@a.fcd"}},
        {"sqlite over standard input",
         {"export", "-f", "sqlite", "-o", "@two.fol", "-"},
         "two.fol"},
        {"salvage over standard input", {"salvage", "-", "-o", "@two.fol"}, "two.fol"},
        {"a report over the repaired database",
         {"salvage", "@one.fol", "-o", "@rep.fol", "--report", "@./rep.fol"}},
        {"a report through a link to the repaired database",
         {"salvage", "@one.fol", "-o", "@report.json", "--report", "@dangling.json"}},
        {"csv over another database", {"export", "-f", "csv", "-o", "@two.fol", "@one.fol"}},
        // Their siblings.
        {"salvage over its input", {"salvage", "@two.fol", "-o", "@hard.csv"}},
        {"salvage over another database", {"salvage", "@one.fol", "-o", "@two.fol"}},
        {"a report over the input",
         {"salvage", "@one.fol", "-o", "@rep.fol", "--report", "@sub/../one.fol"}},
        {"a report over another database",
         {"salvage", "@one.fol", "-o", "@rep.fol", "--report", "@copy.sqlite"}},
        {"both salvage outputs on standard output",
         {"salvage", "@one.fol", "-o", "-", "--report", "-"}},
        {"a repaired database and a report on one descriptor",
         {"salvage", "@one.fol", "-o", "-", "--report", "/dev/stdout"}},
        {"--append into a database",
         {"export", "--append", "-f", "sqlite", "-o", "@one.fol", "@a.fcd"}},
        {"sqlite into a database of the batch",
         {"export", "-f", "sqlite", "-o", "@one.fol", "@one.fol", "@two.fol"}},
        {"standard output appending to the input", {"export", "@two.fol"}, "", "two.fol"},
        {"standard output appending to another database", {"export", "@one.fol"}, "", "two.fol"},
        {"standard output appending to standard input", {"export", "-"}, "two.fol", "two.fol"},
    };
    // The commands that only print: `>>` onto what they read, or onto
    // another database, would change it all the same.
    const std::vector<std::vector<std::string>> printing = {{"info"},
                                                            {"info", "--salvage"},
                                                            {"fields"},
                                                            {"show", "--no-pager"},
                                                            {"schema"},
                                                            {"record", "--number", "1"},
                                                            {"schema", "--dialect", "mysql"}};
    for (const std::vector<std::string> &command : printing) {
        std::vector<std::string> onInput = command, onOther = command, onStandardInput = command;
        onInput.push_back("@two.fol");
        onOther.push_back("@one.fol");
        onStandardInput.push_back("-");
        cases.push_back({command[0] + " appending to its input", onInput, "", "two.fol"});
        cases.push_back({command[0] + " appending to another database", onOther, "", "two.fol"});
        cases.push_back(
            {command[0] + " appending to standard input", onStandardInput, "two.fol", "two.fol"});
    }
    // Every format, every way to name the input, and standard input.
    for (const char *format : {"csv", "tsv", "json", "ndjson", "sqlite"}) {
        for (const char *alias :
             {"@two.fol", "@./two.fol", "@sub/../two.fol", "@link.sqlite", "@hard.csv"}) {
            cases.push_back({std::string(format) + " over " + alias,
                             {"export", "-f", format, "-o", alias, "@two.fol"}});
            cases.push_back({std::string(format) + " over " + alias + " on standard input",
                             {"export", "-f", format, "-o", alias, "-"},
                             "two.fol"});
        }
        // Each batch output that lands on another input of the batch.
        const std::string ext =
            std::string(format) == "tsv" || std::string(format) == "ndjson" ? "" : format;
        if (!ext.empty())
            cases.push_back({std::string(format) + " batch output over an input",
                             {"export", "-f", format, "-o", "@out/", "@a.fcd", "@out/a." + ext}});
    }
    return cases;
}

TEST(OutputIdentity, AClashIsRefusedBeforeAnythingIsWritten) {
    for (const Clash &c : clashes()) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(a[0] == '@' ? fixture / a.substr(1) : a);
        Streams streams;
        if (!c.stdinFrom.empty()) streams.in = fixture / c.stdinFrom;
        if (!c.appendStdoutTo.empty()) {
            streams.appendTo = true;
            streams.appendPath = fixture / c.appendStdoutTo;
        }
        const auto before = snapshot(fixture.dir.path());
        Result r = run(args, streams);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        const bool said = r.err.find("would replace the input") != std::string::npos ||
                          r.err.find("are the same file") != std::string::npos ||
                          r.err.find("would both be written") != std::string::npos ||
                          r.err.find("is a First Choice database") != std::string::npos;
        EXPECT_TRUE(said) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(fixture.dir.path()), before);
    }
}

// A large batch has its names looked up on several threads: what is
// refused is refused as in a small one, the first in the order given, and
// nothing is written.
TEST(OutputIdentity, ALargeBatchIsCheckedInTheOrderGiven) {
    struct Case {
        const char *what;
        std::vector<std::pair<int, const char *>> planted;  // output index, "db" or "loop"
        const char *says;
        int exitCode;
    };
    const std::vector<Case> cases{
        {"a database", {{280, "db"}}, "out/in280.csv is a First Choice database", 2},
        {"a link loop", {{290, "loop"}}, "too many symbolic links from", 1},
        {"the first of two", {{290, "loop"}, {280, "db"}}, "out/in280.csv is a First", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string db = writeDatabase(dir, "a.fcd", small("a"));
        std::vector<std::string> args{"export", "-q", "-o", dir / "out/", "--jobs", "4"};
        for (int i = 0; i < 300; ++i) {
            args.push_back(dir / ("in" + std::to_string(i) + ".fcd"));
            fs::create_symlink(db, args.back());
        }
        fs::create_directory(dir / "out");
        for (const auto &[index, kind] : c.planted) {
            const std::string output = dir / ("out/in" + std::to_string(index) + ".csv");
            if (std::string(kind) == "db")
                fs::copy_file(db, output);
            else
                fs::create_symlink(output, output);
        }
        Result r = runFcd(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()),
                  static_cast<std::ptrdiff_t>(c.planted.size()));
    }
}

// Outputs that are different files, under names that look alike or lead
// through the same folders, are all written.
TEST(OutputIdentity, DifferentFilesAreNoClash) {
    Fixture fixture;
    Result salvage = run({"salvage", fixture / "one.fol", "-o", fixture / "sub/rep.fol", "--report",
                          fixture / "sub/../rep.json"});
    EXPECT_EQ(salvage.exitCode, 0) << salvage.err;
    EXPECT_TRUE(exists(fixture / "sub/rep.fol"));
    EXPECT_TRUE(exists(fixture / "rep.json"));
    Result devices =
        run({"salvage", fixture / "one.fol", "-o", "/dev/null", "--report", "/dev/null"});
    EXPECT_EQ(devices.exitCode, 0) << devices.err;
    Result batch =
        run({"export", "-o", fixture / "new/", fixture / "one.fol", fixture / "two.fol"});
    EXPECT_EQ(batch.exitCode, 0) << batch.err;
    EXPECT_EQ(parseBack("csv", fixture / "new/two.csv").size(), 6u);
}

// ---- Formats: an output file's name must say its format -------------------

TEST(OutputFormat, AFileNameWithoutAKnownExtensionNeedsDashF) {
    TempDir dir;
    const std::string db = writeDatabase(dir, "a.fcd", small("a"));
    const std::string csv = run({"export", db}).out;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string written;  // the file that then holds the CSV, if any
    };
    const std::vector<Case> cases = {
        {{"-o", dir / "out.xls"}, 2, ""},
        {{"-o", dir / "victim.fol"}, 2, ""},
        {{"-o", dir / "noext"}, 2, ""},
        {{"-o", dir / "out.xls", "-f", "csv"}, 0, dir / "out.xls"},
        {{"-o", dir / "out.CSV"}, 0, dir / "out.CSV"},
        {{"-o", "-"}, 0, ""},
        {{"-o", "/dev/null"}, 0, ""},
        {{"-o", "/dev/stdout"}, 0, ""},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        std::vector<std::string> args{"export", db};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto before = dir.list();
        Result r = run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.exitCode == 2) {
            EXPECT_NE(r.err.find("says no format"), std::string::npos) << r.err;
            EXPECT_EQ(dir.list(), before);
        }
        if (!c.written.empty()) {
            EXPECT_EQ(readFile(c.written), csv);
            fs::remove(c.written);
        }
        if (c.args[1] == "-" || c.args[1] == "/dev/stdout") {
            EXPECT_EQ(r.out, csv);
        }
    }
}

// ---- Modes: a replaced file keeps its mode and owner ----------------------

TEST(OutputMode, AReplacedFileKeepsItsModeAndANewOneTakesTheUmask) {
    TempDir dir;
    const std::string db = writeDatabase(dir, "a.fcd", small("a"));
    struct Case {
        mode_t existing;  // 0: no file before
        mode_t umask;
        mode_t expected;
    };
    const std::vector<Case> cases = {
        {0600, 022, 0600}, {0640, 022, 0640}, {0755, 077, 0755}, {0444, 022, 0444},
        {0, 022, 0644},    {0, 027, 0640},    {0, 077, 0600},
    };
    for (const char *ext : {"csv", "json", "sqlite"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(ext) + " from " + std::to_string(c.existing) + " umask " +
                         std::to_string(c.umask));
            const std::string out = dir / (std::string("out.") + ext);
            fs::remove(out);
            if (c.existing != 0) {
                writeFile(out, "earlier");
                chmod(out.c_str(), c.existing);
            }
            const mode_t before = umask(c.umask);
            Result r = run({"export", db, "-o", out});
            umask(before);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            struct stat info {};
            ASSERT_EQ(stat(out.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, c.expected);
        }
    }
    if (geteuid() == 0) {  // only root can hand a file to another owner
        const std::string out = dir / "theirs.csv";
        writeFile(out, "earlier");
        ASSERT_EQ(chown(out.c_str(), 4321, 8765), 0);
        ASSERT_EQ(run({"export", db, "-o", out}).exitCode, 0);
        struct stat info {};
        ASSERT_EQ(stat(out.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(info.st_gid, 8765u);
    }
}

// ---- SQLite: no journal left beside the output applies to it --------------

void sql(sqlite3 *db, const std::string &statement) {
    ASSERT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << statement << ": " << sqlite3_errmsg(db);
}

// The journal, or the write-ahead log, of a transaction on another database
// that never ended: what a crash leaves beside a file.
std::string staleJournal(const TempDir &dir, bool wal) {
    const std::string path = dir / "old.sqlite";
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    if (wal) {
        sql(db, "PRAGMA journal_mode=WAL");
        sql(db, "PRAGMA wal_autocheckpoint=0");
    }
    sql(db, "PRAGMA synchronous=OFF");
    sql(db, "CREATE TABLE t(x)");
    sql(db, "BEGIN");
    for (int i = 0; i < 3000; ++i) sql(db, "INSERT INTO t VALUES (printf('%.500c', 'x'))");
    sql(db, "COMMIT");
    std::string journal;
    if (wal) {
        sql(db, "CREATE TABLE later(y)");
        journal = readFile(path + "-wal");
    } else {
        sql(db, "PRAGMA cache_size=2");
        sql(db, "BEGIN");
        sql(db, "UPDATE t SET x = x || x");
        journal = readFile(path + "-journal");
        sql(db, "ROLLBACK");
    }
    sqlite3_close(db);
    fs::remove(path);
    EXPECT_GT(journal.size(), 4096u);
    return journal;
}

TEST(OutputSqlite, AStaleJournalOrLogBesideTheOutputIsNotApplied) {
    for (bool wal : {false, true}) {
        for (bool replacing : {false, true}) {
            SCOPED_TRACE(std::string(wal ? "-wal" : "-journal") +
                         (replacing ? " beside an older export" : " beside no file"));
            TempDir dir;
            const std::string db = writeDatabase(dir, "books.fcd", small("b"));
            const std::string out = dir / "out.sqlite";
            if (replacing) {
                ASSERT_EQ(run({"export", db, "-o", out}).exitCode, 0);
            }
            writeFile(out + (wal ? "-wal" : "-journal"), staleJournal(dir, wal));
            Result r = run({"export", db, "-o", out});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(queryDb(out, "PRAGMA integrity_check"), (Rows{{"ok"}}));
            EXPECT_EQ(queryDb(out, "SELECT count(*) FROM books"), (Rows{{"5"}}));
            EXPECT_EQ(
                queryDb(out, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY 1"),
                (Rows{{"books"}, {"fields"}}));
        }
    }
}

// ---- Signals --------------------------------------------------------------

// A large database and its CSV export, made on first use; its folder goes
// when the test program ends.
struct Large {
    TempDir dir;
    std::string path, csv;
    Large() {
        path = writeDatabase(dir, "big.fcd", fcdtest::largeDatabase(Layout::Run, 4 << 20));
        csv = run({"export", path}).out;
    }
};
const Large &large() {
    static const Large made;
    return made;
}

// A batch of large inputs (links to one database) into out/, and the export
// each output must hold.
struct Batch {
    TempDir dir;
    std::vector<std::string> args;
    std::string expected = large().csv;
    explicit Batch(int copies) {
        args = {"export", "-o", dir / "out/", "--jobs", "2"};
        for (int i = 0; i < copies; ++i) {
            const std::string name = dir / ("copy" + std::to_string(i) + ".fcd");
            fs::create_symlink(large().path, name);
            args.push_back(name);
        }
    }
    // Waits until fcd is writing a temporary output: a hidden file, or one
    // with no name yet.
    bool writing(pid_t pid) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (exists(dir / "out") &&
                (hasTemporary(dir / "out") || holdsUnnamedOutput(pid, dir / "out")))
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    // How many outputs are there, each checked whole.
    size_t complete() const {
        size_t n = 0;
        for (const auto &entry : fs::directory_iterator(dir / "out")) {
            EXPECT_EQ(fs::file_size(entry.path()), expected.size()) << entry.path();
            ++n;
        }
        return n;
    }
};

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

// Each signal that ends fcd removes its temporaries, says nothing, and ends
// it as the signal does; one that was ignored when it started stays ignored.
TEST(Signals, EndTheRunWithoutTemporariesOrStayIgnored) {
    struct rlimit noCore {
        0, 0
    };
    setrlimit(RLIMIT_CORE, &noCore);  // SIGXFSZ would dump a core
    for (int signo : kEndingSignals) {
        for (bool ignored : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(signo)) + (ignored ? ", ignored at start" : ""));
            Batch batch(ignored ? 4 : 40);
            Child child;
            if (ignored)
                withSignalIgnored(signo, [&] { spawnInto(child, batch.args, {}); });
            else
                spawnInto(child, batch.args, {});
            ASSERT_TRUE(batch.writing(child.pid)) << "no temporary output appeared";
            kill(child.pid, signo);
            Result r = waitForChild(child);
            EXPECT_EQ(r.err, "");
            EXPECT_FALSE(hasTemporary(batch.dir / "out"));
            if (ignored) {
                EXPECT_EQ(r.exitCode, 0);
                EXPECT_EQ(batch.complete(), 4u);
            } else {
                EXPECT_EQ(r.signal, signo) << "fcd finished before the signal";
                EXPECT_LT(batch.complete(), 40u);
            }
        }
    }
}

// Many small inputs on many threads, ended by a signal: the threads still
// at work say nothing of it.
TEST(Signals, ABatchEndsWithoutAWord) {
    TempDir dir;
    const std::string db = writeDatabase(dir, "a.fcd", small("a"));
    std::vector<std::string> args{"export", "-o", dir / "out/", "--jobs", "8"};
    for (int i = 0; i < 3000; ++i) {
        args.push_back(dir / ("in" + std::to_string(i) + ".fcd"));
        fs::create_symlink(db, args.back());
    }
    for (int signo : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signo));
        fs::remove_all(dir / "out");
        Child child;
        spawnInto(child, args, {});
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!exists(dir / "out/in10.csv") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        kill(child.pid, signo);
        Result r = waitForChild(child);
        EXPECT_EQ(r.signal, signo) << "fcd finished before the signal";
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(hasTemporary(dir / "out"));
    }
}

// A reader that stops early (| head -1): fcd ends quietly, by SIGPIPE, or
// with 128 + SIGPIPE where that is ignored.
TEST(Signals, AClosedPipeEndsTheRunQuietly) {
    const std::string big = large().path;
    for (const std::vector<std::string> &args : {std::vector<std::string>{"export", big},
                                                 {"export", "-f", "json", "-o", "/dev/stdout", big},
                                                 {"salvage", big, "-o", "-"}}) {
        for (bool ignored : {false, true}) {
            SCOPED_TRACE(args[0] + " " + args[args.size() - 2] +
                         (ignored ? ", SIGPIPE ignored" : ""));
            int pipeFds[2];
            ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
            Child child;
            Streams streams;
            streams.outFd = pipeFds[1];
            auto start = [&] { spawnInto(child, args, streams); };
            if (ignored)
                withSignalIgnored(SIGPIPE, start);
            else
                start();
            close(pipeFds[1]);
            char line[100];
            EXPECT_GT(read(pipeFds[0], line, sizeof line), 0);
            close(pipeFds[0]);
            Result r = waitForChild(child);
            EXPECT_EQ(r.err, "");
            if (ignored)
                EXPECT_EQ(r.exitCode, 128 + SIGPIPE);
            else
                EXPECT_EQ(r.signal, SIGPIPE);
        }
    }
}

// An output that outgrows `ulimit -f`: SIGXFSZ ends the run and leaves no
// temporary; where it is ignored, the write fails and the run goes on.
TEST(Signals, AFileSizeLimitLeavesNoTemporary) {
    struct rlimit noCore {
        0, 0
    };
    setrlimit(RLIMIT_CORE, &noCore);
    for (bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGXFSZ ignored" : "SIGXFSZ");
        Batch batch(3);
        Child child;
        auto start = [&] {
            withLimit(RLIMIT_FSIZE, 1 << 20, [&] { spawnInto(child, batch.args, {}); });
        };
        if (ignored)
            withSignalIgnored(SIGXFSZ, start);
        else
            start();
        Result r = waitForChild(child);
        EXPECT_FALSE(hasTemporary(batch.dir / "out"));
        EXPECT_EQ(batch.complete(), 0u);
        if (ignored) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.signal, SIGXFSZ);
            EXPECT_EQ(r.err, "");
        }
    }
}

// ---- Limits: open files, locks, name lengths ------------------------------

TEST(Limits, JobsStayWithinTheLimitOnOpenFiles) {
    TempDir dir;
    const std::string db = writeDatabase(dir, "a.fcd", small("a"));
    std::vector<std::string> inputs;
    for (int i = 0; i < 300; ++i) {
        inputs.push_back(dir / ("in" + std::to_string(i) + ".fcd"));
        fs::create_symlink(db, inputs.back());
    }
    // With few jobs, finished outputs also wait for their group with a
    // descriptor each, as many as the limit leaves room for.
    for (const char *jobs : {"15", "2"}) {
        for (const char *format : {"csv", "sqlite"}) {
            for (bool salvage : {false, true}) {
                SCOPED_TRACE(std::string(format) + (salvage ? " --salvage" : "") + " --jobs " +
                             jobs);
                const std::string out =
                    dir / (std::string("out-") + format + "-" + jobs + (salvage ? "-s/" : "/"));
                std::vector<std::string> args{"export", "-f", format, "-o", out, "--jobs", jobs};
                if (salvage) args.push_back("--salvage");
                args.insert(args.end(), inputs.begin(), inputs.end());
                Child child;
                withLimit(RLIMIT_NOFILE, 32, [&] { spawnInto(child, args, {}); });
                Result r = waitForChild(child);
                EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 500);
                EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()),
                          300);
            }
        }
    }
}

TEST(Limits, ConcurrentAppendsWaitForTheLock) {
    TempDir dir;
    const std::string big =
        writeDatabase(dir, "big.fcd", fcdtest::largeDatabase(Layout::Linked, 1 << 20));
    const std::string all = dir / "all.sqlite";
    ASSERT_EQ(run({"export", writeDatabase(dir, "first.fcd", small("f")), "-o", all}).exitCode, 0);
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < 6; ++i) {
        children.push_back(std::make_unique<Child>());
        spawnInto(*children.back(),
                  {"export", "--append", "-o", all, "--table", "t" + std::to_string(i), big}, {});
    }
    for (auto &child : children) {
        Result r = waitForChild(*child);
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    const Rows expected = queryDb(all, "SELECT count(*) FROM t0");
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(queryDb(all, "SELECT count(*) FROM t" + std::to_string(i)), expected);
    EXPECT_EQ(queryDb(all, "SELECT count(DISTINCT \"table\") FROM fields"), (Rows{{"7"}}));
}

// Names up to the longest the file system takes, for every kind of output.
TEST(Limits, TemporariesFitWhereverTheFinalNameFits) {
    TempDir dir;
    const std::string db = writeDatabase(dir, "a.fcd", small("a"));
    for (size_t length : {240u, 247u, 250u, 251u, 255u}) {
        for (const char *ext : {".csv", ".sqlite"}) {
            SCOPED_TRACE(std::to_string(length) + ext);
            const std::string name = std::string(length - std::strlen(ext), 'n') + ext;
            Result r = run({"export", db, "-o", dir / name});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            if (std::string(ext) == ".csv")
                EXPECT_EQ(parseBack("csv", dir / name).size(), 6u);
            else
                EXPECT_EQ(queryDb(dir / name, "SELECT count(*) FROM a"), (Rows{{"5"}}));
            fs::remove(dir / name);
            // The same name as one output of a batch.
            const std::string input = dir / (name.substr(0, name.size() - std::strlen(ext)) + ".f");
            fs::copy_file(db, input);
            Result batch = run({"export", "-f", ext + 1, "-o", dir / "out/", input});
            EXPECT_EQ(batch.exitCode, 0) << batch.err;
            EXPECT_TRUE(exists(dir / ("out/" + name)));
            fs::remove(input);
            fs::remove_all(dir / "out");
        }
        Result salvage = run({"salvage", db, "-o", dir / std::string(length, 's')});
        EXPECT_EQ(salvage.exitCode, 0) << salvage.err;
        fs::remove(dir / std::string(length, 's'));
    }
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.fcd"}));
}

// ---- The rest: odd output names, SQLite table names, batches -------------

TEST(OutputNames, TheCurrentFolderTakesOneOutputEach) {
    TempDir dir;
    writeDatabase(dir, "a.fcd", small("a"));
    writeDatabase(dir, "b.fcd", small("b"));
    fs::create_directories(dir / "sub");
    const std::string csv = run({"export", dir / "a.fcd"}).out;
    for (const char *out : {".", "./", "sub/..", "sub/../"}) {
        SCOPED_TRACE(out);
        Streams inDir;
        inDir.cwd = dir.path();
        Result r = run({"export", "-o", out, "a.fcd", "b.fcd"}, inDir);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(readFile(dir / "a.csv"), csv);
        EXPECT_TRUE(exists(dir / "b.csv"));
        Result one = run({"export", "-f", "json", "-o", out, "a.fcd"}, inDir);
        EXPECT_EQ(one.exitCode, 0) << one.err;
        EXPECT_TRUE(exists(dir / "a.json"));
        fs::remove(dir / "a.csv");
        fs::remove(dir / "b.csv");
        fs::remove(dir / "a.json");
    }
}

// /dev/stdout is standard output whatever it is: a pipe, a file, or a file
// opened for appending, which keeps what it held.
TEST(OutputNames, StandardOutputByName) {
    TempDir dir;
    writeDatabase(dir, "a.fcd", small("a"));
    const std::string csv = run({"export", dir / "a.fcd"}).out;
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    Child child;
    Streams toPipe;
    toPipe.outFd = pipeFds[1];
    spawnInto(child, {"export", "-o", "/dev/stdout", dir / "a.fcd"}, toPipe);
    close(pipeFds[1]);
    std::string piped;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        piped.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    EXPECT_EQ(waitForChild(child).exitCode, 0);
    EXPECT_EQ(piped, csv);
    EXPECT_EQ(run({"export", "-o", "/dev/fd/1", dir / "a.fcd"}).out, csv);
    writeFile(dir / "log.txt", "before\n");
    Streams appending;
    appending.appendTo = true;
    appending.appendPath = dir / "log.txt";
    EXPECT_EQ(run({"export", "-o", "/dev/stdout", dir / "a.fcd"}, appending).exitCode, 0);
    EXPECT_EQ(readFile(dir / "log.txt"), "before\n" + csv);
}

// salvage -o - and --report - write standard output (the summary then goes
// to standard error); the binary database is not written to a terminal.
TEST(OutputNames, SalvageWritesStandardOutputByDash) {
    TempDir dir;
    const std::string db = writeDatabase(dir, "a.fcd", small("a"));
    ASSERT_EQ(
        run({"salvage", db, "-o", dir / "copy.fol", "--report", dir / "report.json"}).exitCode, 0);
    Result repaired = run({"salvage", db, "-o", "-"});
    EXPECT_EQ(repaired.exitCode, 0) << repaired.err;
    EXPECT_EQ(repaired.out, readFile(dir / "copy.fol"));
    EXPECT_NE(repaired.err.find("written:  standard output"), std::string::npos) << repaired.err;
    Result report = run({"salvage", db, "-o", dir / "again.fol", "--report", "-"});
    EXPECT_EQ(report.exitCode, 0) << report.err;
    EXPECT_EQ(report.out, readFile(dir / "report.json"));
    EXPECT_NE(report.err.find("written:  " + dir / "again.fol"), std::string::npos);
    Result terminal = runOnTerminal({"salvage", db, "-o", "-"});
    EXPECT_EQ(terminal.exitCode, 2);
    EXPECT_NE(terminal.err.find("not written to a terminal"), std::string::npos) << terminal.err;
    EXPECT_EQ(runOnTerminal({"export", db, "-o", "-"}).exitCode, 0);  // text is
    EXPECT_EQ(dir.list(),
              (std::vector<std::string>{"a.fcd", "again.fol", "copy.fol", "report.json"}));
}

TEST(OutputSqlite, TableNamesThatAreTakenAreGivenOthersAndSaid) {
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    const std::string fields = writeDatabase(dir, "FIELDS.FOL", small("f"));
    const std::string one = writeDatabase(dir, "a/BOOKS.FOL", small("a"));
    const std::string two = writeDatabase(dir, "b/books.fol", small("b"));
    const std::string reserved = writeDatabase(dir, "SQLITE_STAT1.FOL", small("s"));
    auto tables = [](const std::string &path) {
        return queryDb(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY 1");
    };

    // A database named FIELDS: the list of columns is fcd_fields, and an
    // append finds it there.
    const std::string f = dir / "f.sqlite";
    Result alone = run({"export", fields, "-o", f});
    ASSERT_EQ(alone.exitCode, 0) << alone.err;
    EXPECT_EQ(alone.err, "");
    EXPECT_EQ(tables(f), (Rows{{"FIELDS"}, {"fcd_fields"}}));
    ASSERT_EQ(run({"export", "--append", one, "-o", f}).exitCode, 0);
    EXPECT_EQ(queryDb(f, "SELECT DISTINCT \"table\" FROM fcd_fields ORDER BY 1"),
              (Rows{{"BOOKS"}, {"FIELDS"}}));

    // Two inputs of one name, one named like SQLite's own tables, and
    // FIELDS: each its own table, each new name said.
    const std::string all = dir / "all.sqlite";
    Result several = run({"export", "-o", all, one, two, reserved, fields});
    ASSERT_EQ(several.exitCode, 0) << several.err;
    EXPECT_EQ(tables(all),
              (Rows{{"BOOKS"}, {"FIELDS"}, {"_SQLITE_STAT1"}, {"books_2"}, {"fcd_fields"}}));
    EXPECT_EQ(queryDb(all, "SELECT Name FROM books_2 LIMIT 1"), (Rows{{"b0"}}));
    const std::vector<std::string> said = linesOf(several.err);
    ASSERT_EQ(said.size(), 2u) << several.err;
    EXPECT_TRUE(saysAbout(said[0], two, {"table books_2", "books is taken"}));
    EXPECT_TRUE(saysAbout(said[1], reserved, {"table _SQLITE_STAT1", "names SQLite keeps"}));

    // One input whose table is there already: --table is the way out.
    Result again = run({"export", "--append", two, "-o", all});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("name another with --table"), std::string::npos) << again.err;

    // Another program's table named fields is left alone.
    const std::string theirs = dir / "theirs.sqlite";
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(theirs.c_str(), &db), SQLITE_OK);
    sql(db, "CREATE TABLE fields (id INTEGER, label TEXT)");
    sqlite3_close(db);
    Result beside = run({"export", "--append", one, "-o", theirs});
    ASSERT_EQ(beside.exitCode, 0) << beside.err;
    EXPECT_EQ(tables(theirs), (Rows{{"BOOKS"}, {"fcd_fields"}, {"fields"}}));
}

}  // namespace
}  // namespace fcdtool
