/*
 * Prints one record of an input, picked by its position or its number. The request is checked
 * before the input is opened. Either choice is then turned into a position at which a record
 * starts, and that record alone goes through the exporter's begin, recordUnconverted and finish,
 * in that order.
 */
#include "commands/commands.h"

#include "export/format_rules.h"
#include "reading/record_pass.h"

namespace fcd {

int runRecord(const Module &module, const RecordOptions &options) {
    checkStandardOutputAgainst({options.file});
    FormatRequest request;
    request.format = options.format;
    request.encoding = options.read.encoding;
    request.header = options.header;
    checkFormatRequest(request, false);
    // The two are equal when both are given or neither is, and both cases are refused.
    if (options.position.has_value() == options.number.has_value())
        throw UsageError("name the record by its POSITION or by --number N, one of the two");
    Converter converter(options.read.encoding);
    Input input =
        Input::prepare(module.entries(), options.file, options.read.salvage, reportNotices());
    auto session = input.open();
    TableShape shape =
        shapeOf(*session, converter, options.read, options.withPosition, options.header);

    // The positions at which records start, as --with-position reports them.
    const RecordStarts starts(*session);
    int32_t position = 0;
    if (options.number) {
        position = starts.ofNumber(*options.number);
    } else {
        // Comes before the cast to 32 bits, so that a position is narrowed only once it has been
        // accepted.
        starts.check(*options.position);
        position = static_cast<int32_t>(*options.position);
    }
    RecordView view;
    readRecordAt(*session, position, &view);
    auto exporter = makeTextExporter(options.format, stdout);
    exporter->begin(shape);
    exporter->recordUnconverted(view, converter);
    exporter->finish();
    return input.lossy() ? kExitFailed : kExitOk;
}

}  // namespace fcd
