/*
 * Settles where a database's bytes come from, so that its readers need not care. prepare fills
 * bytes_ from standard input or from salvage, or leaves it empty for a plain file; open and size
 * then use the bytes when there are any and the path otherwise.
 */
#include "input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "commands.h"
#include "error.h"
#include "salvage_command.h"

namespace fcd {

std::vector<uint8_t> readStandardInput(size_t most) {
    std::vector<uint8_t> bytes;
    uint8_t chunk[1 << 16];
    // One byte past the most is read, to tell a longer input; no more, so
    // that an endless one (a device, a pipe that never closes) ends too.
    while (bytes.size() <= most) {
        // Never 0 inside the loop, so a read of 0 bytes can only mean the end of the input.
        const size_t ask = std::min(sizeof chunk, most + 1 - bytes.size());
        ssize_t n = ::read(STDIN_FILENO, chunk, ask);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Error(std::string("cannot read standard input: ") + std::strerror(errno));
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    if (bytes.size() > most)
        reportWarning("standard input",
                      "it goes on past " + std::to_string(most) +
                          " bytes, the most that is read of a database; the rest is not read");
    return bytes;
}

// Keeps a pointer to the module, which must outlive the Input. A plain file is not touched here,
// so its errors appear in open.
Input Input::prepare(const host::Module &module, const std::string &path, bool salvage) {
    Input input;
    input.module_ = &module;
    input.path_ = path;
    input.name_ = path == kStandardInput ? "standard input" : path;
    if (path == kStandardInput)
        input.bytes_ = readStandardInput(salvage ? salvage::kLargestInput : kLargestDatabase);
    if (salvage) {
        salvage::Result result =
            input.bytes_ ? salvageBytes(module, *input.bytes_) : salvageFile(module, path);
        reportSalvage(input.name_, result.report);
        input.lossy_ = salvageLost(result.report);
        input.repaired_ = result.report.changed;
        // From here on open and size see the repaired image, not the original bytes.
        input.bytes_ = std::move(result.image);
    }
    return input;
}

std::unique_ptr<Session> Input::open() const {
    OpenResult result;
    std::unique_ptr<Session> session =
        bytes_ ? Session::openBytes(module_->entries(), name_, *bytes_, &result)
               : Session::open(module_->entries(), path_, &result);
    if (!session) throw Error(result.reason);
    return session;
}

std::string Input::baseName() const {
    if (path_ == kStandardInput) return "records";
    std::filesystem::path stem = std::filesystem::path(path_).filename();
    // Drops only the last extension: "b.c.fol" gives "b.c".
    if (stem.has_extension()) stem.replace_extension();
    std::string name = stem.string();
    return name.empty() ? "records" : name;
}

// 0 stands for an empty file and for one whose size cannot be had.
int64_t Input::size() const {
    if (bytes_) return static_cast<int64_t>(bytes_->size());
    struct stat info {};
    return ::stat(path_.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

}  // namespace fcd
