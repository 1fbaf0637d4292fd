#include "reading/salvaged.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "error.h"

namespace fcd {

namespace {

// The file open for reading; throws fcd::Error when it is not a regular
// file that can be read.
int openDatabaseFile(const std::string &path, struct stat *info) {
    // Non-blocking, so that a FIFO with no writer cannot hang the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw Error(std::string("cannot read it: ") + std::strerror(errno));
    const bool known = ::fstat(fd, info) == 0;
    const int why = errno;
    if (!known || !S_ISREG(info->st_mode)) {
        ::close(fd);
        throw Error(!known                   ? std::string("cannot read it: ") + std::strerror(why)
                    : S_ISDIR(info->st_mode) ? "cannot read it: is a directory"
                                             : "cannot read it: not a regular file");
    }
    return fd;
}

// The file's bytes, as many as salvage reads; a read that fails, or a file
// that shrinks while it is read, is an error, never a short input.
std::vector<uint8_t> readDatabaseBytes(const std::string &path) {
    struct stat info {};
    const int fd = openDatabaseFile(path, &info);
    std::vector<uint8_t> bytes(
        std::min<size_t>(static_cast<size_t>(info.st_size), salvage::kLargestInput));
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw Error("cannot read it at offset " + std::to_string(got) + ": " +
                        std::strerror(error));
        }
        if (n == 0) {
            ::close(fd);
            throw Error("it became shorter while it was read (" + std::to_string(got) + " of " +
                        std::to_string(bytes.size()) + " bytes)");
        }
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return bytes;
}

}  // namespace

std::string plural(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string recordsLine(const salvage::Report &report) {
    std::string text = std::to_string(report.recordsIntact) + " intact, " +
                       std::to_string(report.recordsPartial) + " partial, ";
    if (report.recordsLostKnown)
        text += std::to_string(report.recordsLost) + " lost";
    else if (report.recordsLost > 0)
        text += "at least " + std::to_string(report.recordsLost) + " lost";
    else
        text += "none known lost (how many the file held cannot be told)";
    return text;
}

std::string salvageLine(const salvage::Report &report) {
    if (!report.changed) return {};
    std::string line = "salvaged: records " + recordsLine(report);
    if (report.recordsDelivered > 0 && report.recordsAdded > 0)
        line += "; " + plural(report.recordsAdded, "record", "records") +
                " the reader did not deliver added";
    if (!report.transferUndone.empty()) line += "; a text-mode transfer undone";
    if (report.shiftsFound > 0) line += "; blocks found again after bytes went missing or in";
    if (report.layoutInferred) line += "; the layout read from the blocks";
    if (report.fieldCountInferred) line += "; the field count inferred from the records";
    if (report.namesGenerated > 0)
        line += "; " + plural(static_cast<uint64_t>(report.namesGenerated), "field", "fields") +
                " named field_N";
    return line;
}

bool salvageLost(const salvage::Report &report) {
    return report.recordsPartial > 0 || report.recordsLost > 0;
}

salvage::Result salvageBytes(const host::ModuleEntries &module, const std::vector<uint8_t> &bytes) {
    salvage::Result result = salvage::salvage(bytes.data(), bytes.size(), module);
    if (!result.recovered)
        throw Error("nothing could be salvaged: " + result.message, FailureKind::Damaged);
    return result;
}

void checkSalvageable(const std::string &path) {
    struct stat info {};
    ::close(openDatabaseFile(path, &info));
}

salvage::Result salvageFile(const host::ModuleEntries &module, const std::string &path) {
    return salvageBytes(module, readDatabaseBytes(path));
}

}  // namespace fcd
