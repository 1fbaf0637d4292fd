#include "commands/commands.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "export/record_export.h"

namespace fcd {

namespace {

// Whether a program of that name can be started: a path to an executable
// file, or a name found on $PATH.
bool canRun(const std::string &program) {
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (access(((dir.empty() ? "." : dir) + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// The pager for `show`: $PAGER, else less; none when it is empty or cat,
// and none, with a warning, when it cannot be started.
FILE *openPager() {
    const char *pager = std::getenv("PAGER");
    std::string command = pager == nullptr ? "less" : pager;
    if (command.find_first_not_of(" \t") == std::string::npos || command == "cat") return nullptr;
    std::string program = command.substr(command.find_first_not_of(" \t"));
    program = program.substr(0, program.find_first_of(" \t"));
    FILE *out = nullptr;
    if (canRun(program)) {
        // Quit at once for a short table, keep wide rows on one line each.
        setenv("LESS", "FRSX", 0);
        fflush(stdout);
        out = popen(command.c_str(), "w");
    }
    if (out == nullptr)
        std::fprintf(stderr, "fcd: warning: the pager %s cannot be started; printing directly\n",
                     program.c_str());
    return out;
}

}  // namespace

int runShow(const Module &module, const ShowOptions &options) {
    const std::string &file = options.file;
    const ReadOptions &read = options.read;
    const bool withPosition = options.withPosition;
    checkStandardOutputAgainst({file});
    Converter converter(read.encoding);
    Input input = Input::prepare(module.entries(), file, read.salvage, reportNotices());
    auto session = input.open();
    TableShape shape = shapeOf(*session, converter, read, withPosition, true);
    FILE *pager = options.usePager && isatty(STDOUT_FILENO) ? openPager() : nullptr;
    FILE *out = pager != nullptr ? pager : stdout;
    // A pager that is quit early closes the pipe: stop writing, quietly.
    // Ctrl-C belongs to the pager while it runs; quitting it ends fcd too.
    if (pager != nullptr) {
        signal(SIGPIPE, SIG_IGN);
        signal(SIGINT, SIG_IGN);
    }
    auto exporter = makeTextExporter(Format::Table, out);
    try {
        streamRecords(*session, converter, *exporter, shape, reportNotices(), read.limit);
    } catch (const ReadError &) {
        if (pager != nullptr) pclose(pager);
        throw;
    } catch (const Error &) {
        if (pager == nullptr) throw;
    }
    if (pager != nullptr) pclose(pager);
    return warnOfCutRecords(*session, reportNotices()) || input.lossy() ? kExitFailed : kExitOk;
}

}  // namespace fcd
