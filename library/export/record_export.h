// A database's records streamed through an exporter, and what is said of
// them on the way: records left out because they reach past the end of the
// file, a record chain shorter than the header's count, an output that
// will grow far beyond its input.
#pragma once

#include <cstdint>
#include <string>

#include "error.h"
#include "export/exporters.h"
#include "export/table_shape.h"
#include "reading/input.h"
#include "reading/session.h"
#include "text/encoding.h"

namespace fcd {

// Streams every record of the session through the exporter; returns the count.
uint64_t streamRecords(Session &session, const Converter &converter, Exporter &exporter,
                       const TableShape &shape, const NoticeSink &notices);
// "RECORD reaches past the end of the file, which seems to be cut short
// after N bytes".
std::string pastEndSentence(const Session &session, const std::string &record);
// Warns of each record that reached past the end of the file and was left
// out; true when there was one.
bool warnOfCutRecords(const Session &session, const NoticeSink &notices);

}  // namespace fcd
