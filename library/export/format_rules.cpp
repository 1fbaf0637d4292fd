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
    if (!request.header && !delimited) throw UsageError("--no-header applies to csv and tsv only");
    if (request.inferTypes && format != Format::Sqlite && format != Format::Sql && !json)
        throw UsageError("--types infer applies to sqlite, sql, json and ndjson");
    if (request.tableNamed && format != Format::Sqlite && format != Format::Sql)
        throw UsageError("--table applies to sqlite and sql, --append to sqlite only");
    if (request.delimiter != ',' && format != Format::Csv)
        throw UsageError("--delimiter applies to csv only");
    if (request.lineEndingOrBom && !delimited)
        throw UsageError("--bom and --line-ending apply to csv and tsv only");
}

}  // namespace fcd
