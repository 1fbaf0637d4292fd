/*
 * Runs outside programs for the tests and, through them, PostgreSQL and MariaDB servers that live
 * as long as an SqlServer object. runCommand forks, executes a program and hands back its exit
 * code and both output streams; all that SqlServer does goes through it to one shell script,
 * called with start, load, query or stop. The directory that the script prints on start names the
 * server in every later call. Query results come as lines of tab-separated, escaped fields, which
 * are split and unescaped into cells.
 */
#include "sql_servers.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fcdtool {

namespace {

const char *kScript = FCD_SOURCE_DIR "/tests/tool/sql_server.sh";
constexpr int kNotInstalled = 77;  // what the script says when a server is missing

const char *kindName(ServerKind kind) {
    return kind == ServerKind::Postgres ? "postgres" : "mariadb";
}

std::string readAll(int fd) {
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// One escaped field of COPY's text form or of mariadb -B: \\, \n, \t, \r,
// \0 and COPY's \b \f \v.
std::string unescaped(const std::string &field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        // A backslash and the character after it are taken together, so backslash, backslash, n
        // becomes a backslash and an n, not a line break.
        const char c = field[++i];
        switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '0': out += '\0'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string> &args, const std::string &input) {
    // Errors go to a file and not to a second pipe: the parent reads standard output to its end
    // first, and a child blocked on a full error pipe would never finish.
    char errPath[] = "/tmp/fcd-sql-err.XXXXXX";
    const int errFd = mkostemp(errPath, O_CLOEXEC);
    int out[2];
    // Close-on-exec: a server that the command starts must not keep the pipe open.
    if (errFd < 0 || pipe2(out, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(input.c_str(), O_RDONLY);
        // The copies that dup2 makes do not have close-on-exec set, so they outlive execvp.
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(errFd, 2);
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent's own write end must be closed, or readAll would wait for ever for the end of the
    // pipe.
    close(out[1]);
    CommandResult result;
    result.out = readAll(out[0]);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Child and parent share the file's offset, which stands behind the child's last write.
    lseek(errFd, 0, SEEK_SET);
    result.err = readAll(errFd);
    close(errFd);
    unlink(errPath);
    return result;
}

SqlServer::SqlServer(ServerKind kind) : kind_(kind) {
    const CommandResult started = runCommand({"bash", kScript, "start", kindName(kind)});
    if (started.exitCode == 0 && !started.out.empty()) {
        dir_ = started.out.substr(0, started.out.find('\n'));
        return;
    }
    installed_ = started.exitCode != kNotInstalled;
    problem_ = std::string(kindName(kind)) +
               (started.exitCode == kNotInstalled ? " is not installed: " : " did not start: ") +
               started.err;
}

SqlServer::~SqlServer() {
    if (running()) runCommand({"bash", kScript, "stop", kindName(kind_), dir_});
}

bool SqlServer::required() { return std::getenv("FCD_REQUIRE_SQL_SERVERS") != nullptr; }

std::string SqlServer::load(const std::string &scriptPath) const {
    const CommandResult loaded =
        runCommand({"bash", kScript, "load", kindName(kind_), dir_}, scriptPath);
    if (loaded.exitCode == 0 && loaded.err.empty()) return "";
    return "exit " + std::to_string(loaded.exitCode) + ": " + loaded.err;
}

CellRows SqlServer::query(const std::string &select) const {
    const CommandResult done =
        runCommand({"bash", kScript, "query", kindName(kind_), dir_, select});
    CellRows rows;
    if (done.exitCode != 0) {
        rows.push_back({Cell("query failed: " + done.err)});
        return rows;
    }
    const std::string null = kind_ == ServerKind::Postgres ? "\\N" : "NULL";
    std::istringstream lines(done.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<Cell> row;
        size_t start = 0;
        while (true) {
            const size_t tab = line.find('\t', start);
            // On the last field tab is npos and the count is huge; substr cuts it to the rest of
            // the line.
            const std::string field = line.substr(start, tab - start);
            // Compared before unescaping: a PostgreSQL text of \N arrives with its backslash
            // doubled and so is not taken for NULL.
            row.push_back(field == null ? Cell() : Cell(unescaped(field)));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace fcdtool
