// SQLite output where the build has no SQLite library (WebAssembly): the
// target refuses to open, so exportToFile fails with a plain message.
#include "error.h"
#include "export/exporters.h"

namespace fcd {

SqliteTarget::SqliteTarget(const std::string &path, bool, bool) : path_(path) {
    throw Error("sqlite output is not in this build");
}

SqliteTarget::~SqliteTarget() = default;

std::vector<std::string> SqliteTarget::nameTables(const std::vector<std::string> &wanted, bool) {
    return wanted;
}

std::string SqliteTarget::whyRenamed(const std::string &) { return "is taken by another table"; }

std::unique_ptr<Exporter> SqliteTarget::table() { return nullptr; }

void SqliteTarget::close() {}

}  // namespace fcd
