// PostgreSQL and MariaDB servers started for a test and stopped with it
// (sql_server.sh does the work), and the rows of a query read back from
// them exactly, NULL apart from any text.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fcdtool {

using Cell = std::optional<std::string>;  // nullopt: NULL
using CellRows = std::vector<std::vector<Cell>>;

enum class ServerKind { Postgres, Mariadb };

class SqlServer {
public:
    explicit SqlServer(ServerKind kind);
    ~SqlServer();
    SqlServer(const SqlServer &) = delete;
    SqlServer &operator=(const SqlServer &) = delete;

    bool running() const { return !dir_.empty(); }
    // Not running because it is not installed, which skips a test; a server
    // that is there and does not start fails it.
    bool installed() const { return installed_; }
    // Why it is not running: not installed, or what its start said.
    const std::string &problem() const { return problem_; }
    // Whether a server that is not installed fails the test instead of
    // skipping it: FCD_REQUIRE_SQL_SERVERS is set, as .ci/run sets it.
    static bool required();

    // Runs the script through the server's own client (psql -f, mariadb <);
    // empty when it loaded without error, else what the client said.
    std::string load(const std::string &scriptPath) const;
    // The rows of a SELECT.
    CellRows query(const std::string &select) const;

private:
    ServerKind kind_;
    std::string dir_;
    std::string problem_;
    bool installed_ = true;
};

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
// Runs a program with standard input from a file.
CommandResult runCommand(const std::vector<std::string> &args,
                         const std::string &input = "/dev/null");

}  // namespace fcdtool
