// A database's records streamed through an exporter, and what is said of
// them on the way: records left out because they reach past the end of the
// file, a record chain shorter than the header's count, an output that
// will grow far beyond its input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "error.h"
#include "export/exporters.h"
#include "export/table_shape.h"
#include "reading/input.h"
#include "reading/record_pass.h"
#include "reading/session.h"
#include "text/encoding.h"

namespace fcd {

// What shapes the table of one export, as fcd export's options give it.
struct TableOptions {
    ReadOptions read;
    bool withPosition = false;
    bool header = true;
    CsvStyle csv;
    std::string table;  // sqlite
};

// Exports the input, open in `session`, through the exporter: the table
// shaped (its types inferred when asked), every record (up to --limit) streamed, and the
// records left out warned of.
Exported exportRecords(const Input &input, Session &session, Exporter &exporter,
                       const Converter &converter, const TableOptions &options,
                       const NoticeSink &notices);

// Streams the session's records through the exporter, at most `limit` of
// them when given; returns the count.
uint64_t streamRecords(Session &session, const Converter &converter, Exporter &exporter,
                       const TableShape &shape, const NoticeSink &notices,
                       std::optional<uint64_t> limit = std::nullopt);
}  // namespace fcd
