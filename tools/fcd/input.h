// A database to read: a file by its path, standard input ("-"), or either
// salvaged first. What came from standard input or from salvage is held in
// memory, so that it can be read more than once (type inference reads every
// record before the export does).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loader/module_loader.h"
#include "session.h"

namespace fcd {

inline constexpr const char *kStandardInput = "-";

// The most of a file that the format can address: 32768 blocks of 128 bytes.
inline constexpr size_t kLargestDatabase = size_t{kLargestFileSize};

class Input {
public:
    // Reads standard input or salvages the file now; throws fcd::Error.
    static Input prepare(const host::Module &module, const std::string &path, bool salvage);

    // A new session on it; throws fcd::Error with the reason it is not taken.
    std::unique_ptr<Session> open() const;

    const std::string &path() const { return path_; }  // as given; "-" for standard input
    const std::string &name() const { return name_; }  // for messages
    // What the file's name says the database is called: BOOKS for
    // a/BOOKS.FOL; "records" for standard input.
    std::string baseName() const;
    // Salvage gave records back partial or lost some.
    bool lossy() const { return lossy_; }
    // Salvage found something to repair: what is read is not the file as it is.
    bool repaired() const { return repaired_; }
    // The size of what is read, in bytes.
    int64_t size() const;

private:
    const host::Module *module_ = nullptr;
    std::string path_, name_;
    std::optional<std::vector<uint8_t>> bytes_;
    bool lossy_ = false;
    bool repaired_ = false;
};

// The bytes of standard input, at most `most` and one more, so that a
// longer input can be told; nothing past that is read, and a warning says
// so. Throws fcd::Error.
std::vector<uint8_t> readStandardInput(size_t most = kLargestDatabase);

}  // namespace fcd
