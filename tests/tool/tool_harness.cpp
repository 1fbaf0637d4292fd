/*
 * Starts the fcd binary as a child process and gathers what it did, so that tests can judge it
 * from outside. A run goes through spawn, with its output sent to files or a terminal, then
 * waitFor, and the captured text is loaded into a Result. Around this, helpers build small input
 * databases and turn outputs back into Rows, so that tests compare parsed cells. A set-up step
 * that fails throws std::runtime_error, while a failure of fcd itself is left in the Result for
 * the test to check.
 */
#include "tool_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace fcdtool {

namespace {

// An inherited variable that extra also names is dropped before the new value is added. With both
// entries present, the child's getenv could find the old one.
std::vector<std::string> environmentWith(const std::map<std::string, std::string> &extra) {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (extra.count(name) == 0) env.push_back(entry);
    }
    for (const auto &[name, value] : extra) env.push_back(name + "=" + value);
    return env;
}

// The pointers borrow the strings' own buffers, so the vector passed in must outlive the result
// and stay unchanged. The null at the end is how posix_spawn finds the end of the list.
std::vector<char *> pointers(std::vector<std::string> &strings) {
    std::vector<char *> out;
    for (std::string &s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Returns as soon as the child is started; the caller has to reap it with waitFor or waitpid. An
// outFd of 0 or more takes the place of outPath, which is then not opened.
pid_t spawn(const std::vector<std::string> &args, const std::string &outPath,
            const std::string &errPath, const std::map<std::string, std::string> &extraEnv,
            const std::string &inPath = "/dev/null", int outFd = -1) {
    std::vector<std::string> argv{FCD_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = environmentWith(extraEnv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    auto argp = pointers(argv);
    auto envp = pointers(env);
    int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argp.data(), envp.data());
    // Released before rc is looked at, so that the throw does not leak it.
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

// Blocks until the child ends. Exit and death by signal exclude each other, so only one of the two
// fields is set and the other keeps its default.
Result waitFor(pid_t pid) {
    Result run;
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fcd-tool-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code overload does not throw for a file that cannot be removed, which in a
    // destructor would end the test program.
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::list() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare with a fixed list. Subfolders
    // appear by name, without their contents.
    std::sort(names.begin(), names.end());
    return names;
}

// Plain characters collect in run until a line end or a byte of 0x80 and above flushes them:
// "a\nb" becomes plain a, a line end, plain b. High bytes go one by one to attributed. The cast
// matters where char is signed, since such bytes would be negative there.
fcdtest::Text text(std::string_view s) {
    fcdtest::Text out;
    std::string run;
    auto flush = [&] {
        if (!run.empty()) out = out + fcdtest::plain(run);
        run.clear();
    };
    for (char c : s) {
        if (c == '\n') {
            flush();
            out = out + fcdtest::lineEnd();
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            flush();
            out = out + fcdtest::attributed(std::string(1, c));
        } else {
            run += c;
        }
    }
    // Text after the last special character is still waiting in run.
    flush();
    return out;
}

fcdtest::Item value(std::string_view s) { return fcdtest::item(text(s)); }

fcdtest::Database tableOf(fcdtest::Layout layout, const std::vector<std::string> &names,
                          const Rows &rows) {
    fcdtest::Database db;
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

fcdtest::Database threePeople() {
    return tableOf(fcdtest::Layout::Run, {"Name", "City", "Zip"},
                   {{"Ann", "Leeds", "LS1"}, {"Bo", "Lund", "22100"}, {"Cy", "Cork", ""}});
}

bool holdsUnnamedOutput(pid_t pid, const std::string &folder) {
    std::error_code ec;
    // The links in /proc hold resolved paths, so a folder reached through a symbolic link would
    // not match unresolved.
    const std::string real = std::filesystem::canonical(folder, ec).string();
    if (ec) return false;
    // Such a file shows in /proc as FOLDER/#INODE (deleted).
    const std::string prefix = real + "/#";
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // A descriptor may be closed between the listing and this read. A separate error code lets
        // the loop go on to the next one, where ec would end it.
        std::error_code readError;
        const std::string target = std::filesystem::read_symlink(it->path(), readError).string();
        if (!readError && target.rfind(prefix, 0) == 0 && target.ends_with(" (deleted)"))
            return true;
    }
    return false;
}

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        // Without a further newline, find gives npos and min clamps it to the last character, so
        // an unfinished last line is kept: "a\nbc" gives "a\n" and "bc".
        const size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

testing::AssertionResult saysAbout(const std::string &err, const std::string &name,
                                   const std::vector<std::string> &words) {
    const std::string start = "fcd: " + name + ": ";
    // The first newline must also be the last character, which allows exactly one line. An empty
    // err already fails the prefix test.
    if (err.rfind(start, 0) != 0 || err.find('\n') != err.size() - 1)
        return testing::AssertionFailure() << "not one line about " << name << ": " << err;
    for (const std::string &word : words)
        if (err.find(word, start.size()) == std::string::npos)
            return testing::AssertionFailure() << "no \"" << word << "\" in " << err;
    return testing::AssertionSuccess();
}

std::string writeDatabase(const TempDir &dir, std::string_view name, const fcdtest::Database &db) {
    std::string path = dir / name;
    fcdtest::Image image = fcdtest::build(db);
    writeFile(path, std::string_view(reinterpret_cast<const char *>(image.bytes.data()),
                                     image.bytes.size()));
    return path;
}

void writeFile(const std::string &path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    // A file that cannot be opened reads as empty; exists tells a missing file from an empty one.
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

Result runFcd(const std::vector<std::string> &args, const std::map<std::string, std::string> &env) {
    // A folder apart from the test's own, so the captures never show up in its list(). It is
    // removed on return, hence the reading before that.
    TempDir capture;
    Result run = waitFor(spawn(args, capture / "out", capture / "err", env));
    run.out = readFile(capture / "out");
    run.err = readFile(capture / "err");
    return run;
}

Result runFcdReading(const std::vector<std::string> &args, const std::string &input) {
    TempDir capture;
    Result run = waitFor(spawn(args, capture / "out", capture / "err", {}, input));
    run.out = readFile(capture / "out");
    run.err = readFile(capture / "err");
    return run;
}

Result runOnTerminal(const std::vector<std::string> &args,
                     const std::map<std::string, std::string> &env) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("cannot open a terminal");
    TempDir capture;
    pid_t pid = spawn(args, "", capture / "err", env, "/dev/null", slave);
    // While this copy stays open, the read below would not end when the child does.
    close(slave);
    std::string out;
    char buffer[4096];
    // Reading comes before waitFor, because a child that fills the terminal's buffer blocks until
    // someone reads.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    close(master);
    Result run = waitFor(pid);
    // The terminal turns each line end into CR LF.
    for (size_t at; (at = out.find("\r\n")) != std::string::npos;) out.erase(at, 1);
    run.out = out;
    run.err = readFile(capture / "err");
    return run;
}

// The caller must reap the process. Both captures land in dir, where list() shows them.
pid_t startFcd(const std::vector<std::string> &args, const TempDir &dir) {
    return spawn(args, dir / "fcd.out", dir / "fcd.err", {});
}

Rows parseBack(const std::string &format, const std::string &path) {
    std::string command =
        "'" PYTHON_EXECUTABLE "' '" PARSE_BACK_SCRIPT "' '" + format + "' '" + path + "'";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run Python");
    std::string data;
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) data.append(buffer, n);
    if (pclose(pipe) != 0) throw std::runtime_error("the " + format + " output does not parse");
    // Each cell arrives as LENGTH:BYTES and a newline ends a row: "3:Ann2:Bo\n" is one row, Ann
    // and Bo. Since the length is skipped over, a newline inside a cell ends nothing.
    Rows rows(1);
    size_t i = 0;
    while (i < data.size()) {
        if (data[i] == '\n') {
            rows.emplace_back();
            ++i;
            continue;
        }
        size_t colon = data.find(':', i);
        size_t length = std::stoul(data.substr(i, colon - i));
        rows.back().push_back(data.substr(colon + 1, length));
        i = colon + 1 + length;
    }
    rows.pop_back();  // after the last newline
    return rows;
}

Rows queryDb(const std::string &path, const std::string &sql) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        // The message belongs to the connection, so it is copied before the close.
        std::string why = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(sql + ": " + why);
    }
    Rows rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        rows.emplace_back();
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            // Cells are read as text, so a count of 3 compares as "3", and NULL reads the same as
            // the text NULL.
            const unsigned char *cell = sqlite3_column_text(statement, c);
            rows.back().push_back(
                cell == nullptr
                    ? "NULL"
                    : std::string(reinterpret_cast<const char *>(cell),
                                  static_cast<size_t>(sqlite3_column_bytes(statement, c))));
        }
    }
    // The statement goes first, as sqlite3_close refuses a connection that still has one.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

}  // namespace fcdtool
