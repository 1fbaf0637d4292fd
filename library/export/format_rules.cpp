/*
 * Refuses combinations of options that an output format cannot honour, by throwing UsageError at
 * the first conflict. The two checks do not call each other, keep no state and change nothing, so
 * a normal return means that no conflict was found. Tests run from top to bottom: their order
 * decides which message a request with several conflicts gets.
 */
#include "export/format_rules.h"

#include "error.h"
#include "export/exporters.h"
#include "text/encoding.h"

namespace fcd {

void checkFormatRequest(const FormatRequest &request, bool nameFormat) {
    const Format format = request.format;
    const bool delimited = format == Format::Csv || format == Format::Tsv;
    const bool json = format == Format::Json || format == Format::Ndjson;
    if (Converter::namesRaw(request.encoding) && format == Format::Sql)
        throw UsageError("--encoding raw cannot be used with sql: its statements are UTF-8 text");
    if (Converter::namesRaw(request.encoding) && json)
        throw UsageError(nameFormat ? "--encoding raw cannot be used with " +
                                          std::string(formatName(format)) + ": JSON text is UTF-8"
                                    : "--encoding raw cannot be used with JSON output");
    if (Converter::namesRaw(request.encoding) && format == Format::Xlsx)
        throw UsageError("--encoding raw cannot be used with xlsx: a workbook's text is UTF-8");
    // The header row is on by default, so just turning it off can conflict with a format.
    if (!request.header && !delimited) throw UsageError("--no-header applies to csv and tsv only");
    if (request.inferTypes && format != Format::Sqlite && !json && format != Format::Xlsx &&
        format != Format::Sql)
        throw UsageError("--types infer applies to sqlite, sql, json, ndjson and xlsx");
    if (request.tableNamed && format != Format::Sqlite && format != Format::Sql)
        throw UsageError("--table applies to sqlite and sql, --append to sqlite only");
    // The default comma stands for "not given": an explicit comma passes with every format, while
    // a semicolon is refused even for tsv.
    if (request.delimiter != ',' && format != Format::Csv)
        throw UsageError("--delimiter applies to csv only");
    if (request.lineEndingOrBom && !delimited)
        throw UsageError("--bom and --line-ending apply to csv and tsv only");
}

void checkShapingRequest(const ShapingRequest &request) {
    const Format format = request.format;
    if (request.typesNamed && format != Format::Sqlite && format != Format::Json &&
        format != Format::Ndjson && format != Format::Sql)
        throw UsageError("--type applies to sqlite, json and ndjson, as --types infer does");
    // Needs one of the two type options beside it; whether the format takes inferred types is left
    // to checkFormatRequest.
    if (request.datesOrNumbers && !request.inferTypes && !request.typesNamed)
        throw UsageError(
            "--date-order and --decimal-comma say how --types infer or --type read values: "
            "give one of them too");
    if (request.quote != QuoteStyle::Minimal && format != Format::Csv)
        throw UsageError("--quote applies to csv only: tsv escapes instead of quoting");
    // No mark and an empty mark differ: the first returns here, the second passes the loop because
    // it has no characters to refuse.
    if (!request.nullMark) return;
    const std::string &mark = *request.nullMark;
    const bool tabs = format == Format::Tsv;
    // What is refused depends on the format: for csv with the delimiter ';' the mark "a;b" throws
    // and "a,b" passes, and for tsv a tab throws where a quote does not.
    for (char c : mark)
        if (c == '\r' || c == '\n' || (tabs && c == '\t') ||
            (format == Format::Csv && (c == '"' || c == request.delimiter)))
            throw UsageError(std::string("--null ") + mark + ": a mark with a line end" +
                             (tabs ? ", a tab" : ", a quote, the delimiter") +
                             " would not read back as one value");
}

}  // namespace fcd
