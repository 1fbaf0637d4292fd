// A database to read: a file by its path, standard input ("-"), bytes in
// memory, or any of them salvaged first. What came from standard input,
// from memory or from salvage is held in memory, so that it can be read
// more than once (type inference reads every record before the export does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "loader/module_loader.h"
#include "reading/session.h"
#include "reading/standard_input.h"

namespace fcd {

class Input {
public:
    // Reads standard input or salvages the file now; throws fcd::Error.
    // Standard input cut off and what salvage repaired go to `notices`.
    static Input prepare(const host::ModuleEntries &module, const std::string &path, bool salvage,
                         const NoticeSink &notices);
    // Bytes in memory that stand for a file called `name`.
    static Input fromBytes(const host::ModuleEntries &module, const std::string &name,
                           std::vector<uint8_t> bytes, bool salvage, const NoticeSink &notices);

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
    void salvageNow(bool fromMemory, const NoticeSink &notices);

    const host::ModuleEntries *module_ = nullptr;
    std::string path_, name_;
    std::optional<std::vector<uint8_t>> bytes_;
    bool lossy_ = false;
    bool repaired_ = false;
};

}  // namespace fcd
