// What each output format takes of the options that shape it, checked in
// one place for every command and caller: raw bytes never go into JSON,
// the header row is csv's and tsv's, types are inferred for sqlite and
// JSON, and so on.
#pragma once

#include <optional>
#include <string>

#include "fcd/fcd.h"

namespace fcd {

struct FormatRequest {
    Format format = Format::Csv;
    std::string encoding;
    bool header = true;
    bool inferTypes = false;
    bool tableNamed = false;  // a table named, or one appended to
    char delimiter = ',';
    bool lineEndingOrBom = false;  // a line ending or a byte order mark asked for
};

// Throws UsageError for the first option the format does not take. The
// message names the format when `nameFormat`, and says "JSON output" else.
void checkFormatRequest(const FormatRequest &request, bool nameFormat);

// The options that type columns, mark empty values and quote them.
struct ShapingRequest {
    Format format = Format::Csv;
    bool inferTypes = false;
    bool typesNamed = false;      // --type
    bool datesOrNumbers = false;  // --date-order or --decimal-comma
    std::optional<std::string> nullMark = std::nullopt;
    QuoteStyle quote = QuoteStyle::Minimal;
    char delimiter = ',';
};

// Throws UsageError for the first that the format does not take, or that
// has nothing to act on.
void checkShapingRequest(const ShapingRequest &request);

}  // namespace fcd
