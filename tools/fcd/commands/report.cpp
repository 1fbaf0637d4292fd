/*
 * Writes what the commands print and complain of. Failed writes of output become exceptions, while
 * problems and warnings meet in reportProblem, which writes them one at a time under a lock.
 */
#include "commands/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>

#include "output/atomic_output.h"
#include "reading/standard_input.h"

namespace fcd {

namespace {

// Held for one whole line, so that lines from inputs converted in parallel do not mix.
std::mutex reportLock;

[[noreturn]] void writeFailed() {
    throw Error(std::string("cannot write the output: ") + std::strerror(errno));
}

}  // namespace

void printOrFail(FILE *out, const std::string &text) {
    // A short count means failure. Empty text writes 0 of 0 bytes and passes.
    if (fwrite(text.data(), 1, text.size(), out) != text.size()) writeFailed();
}

void flushOrFail(FILE *out) {
    if (std::fflush(out) != 0 || std::ferror(out)) writeFailed();
}

void guardStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // Only EBADF means that the descriptor is closed; any other answer leaves it alone.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        // open takes the lowest free number, which is normally fd itself, so the copy is needed
        // only when it got another.
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

int exitAfterOutput(int code) {
    std::cout.flush();
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout;
    // Saved at once, because later calls may change errno before the message is made.
    const int error = errno;
    if (!failed || code != kExitOk) return code;
    std::fprintf(stderr, "fcd: cannot write the output: %s\n", std::strerror(error));
    return kExitFailed;
}

// "-" on the command line is standard input, and is named so.
void reportProblem(const std::string &file, const std::string &message) {
    const char *name = file == kStandardInput ? kStandardInputName : file.c_str();
    std::lock_guard<std::mutex> guard(reportLock);
    std::fprintf(stderr, "fcd: %s: %s\n", name, message.c_str());
}

// Takes no lock of its own: reportProblem locks the same mutex, which cannot be locked twice by
// one thread.
void reportWarning(const std::string &file, const std::string &message) {
    reportProblem(file, "warning: " + message);
}

const NoticeSink &reportNotices() {
    static const NoticeSink sink = [](const Notice &notice) {
        if (notice.kind == Notice::Kind::Warning)
            reportWarning(notice.name, notice.message);
        else
            reportProblem(notice.name, notice.message);
    };
    return sink;
}

void checkStandardOutputAgainst(const std::vector<std::string> &inputs) {
    OutputPlan plan;
    for (const std::string &input : inputs) plan.addInput(input);
    plan.addOutput("-", "the output");
    plan.check();
}

}  // namespace fcd
