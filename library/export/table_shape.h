// The table that a database's records make: its columns chosen and named
// from the fields, and typed when asked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "export/exporters.h"
#include "export/type_inference.h"
#include "reading/input.h"
#include "reading/session.h"
#include "text/encoding.h"

namespace fcd {

// How a database is read, for every command that reads one.
struct ReadOptions {
    std::string encoding = kDefaultEncoding;
    bool salvage = false;
    std::string fields;   // --fields: names, numbers or ranges (2-4), comma-separated; empty: all
    std::string exclude;  // --exclude: the same, taken out of what --fields chose
    std::optional<uint64_t> limit;  // --limit: at most this many records, in file order
    bool inferTypes = false;
    TypeOptions types;
};

// The table shape of an open database, names converted and the fields
// chosen; throws UsageError for a field that is not there.
TableShape shapeOf(const Session &session, const Converter &converter, const ReadOptions &read,
                   bool withPosition, bool header);
// With --types infer: every record (up to --limit) read once more, each column's type
// inferred from its values.
void inferTypes(const Input &input, const Converter &converter, const ReadOptions &read,
                TableShape &shape);

}  // namespace fcd
