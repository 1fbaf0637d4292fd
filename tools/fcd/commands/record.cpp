#include "commands/commands.h"

#include <algorithm>

#include "export/record_export.h"

namespace fcd {

int runRecord(const host::Module &module, const RecordOptions &options) {
    if (Converter::namesRaw(options.read.encoding) &&
        (options.format == Format::Json || options.format == Format::Ndjson))
        throw UsageError("--encoding raw cannot be used with JSON output");
    if (!options.header && options.format != Format::Csv && options.format != Format::Tsv)
        throw UsageError("--no-header applies to csv and tsv only");
    if (options.position.has_value() == options.number.has_value())
        throw UsageError("name the record by its POSITION or by --number N, one of the two");
    Converter converter(options.read.encoding);
    Input input =
        Input::prepare(module.entries(), options.file, options.read.salvage, reportNotices());
    auto session = input.open();
    TableShape shape =
        shapeOf(*session, converter, options.read, options.withPosition, options.header);

    // The positions at which records start, as --with-position reports them.
    std::vector<int32_t> starts;
    RecordView view;
    while (session->next(&view)) starts.push_back(view.position);
    int64_t position = 0;
    if (options.number) {
        if (*options.number < 1 || static_cast<uint64_t>(*options.number) > starts.size())
            throw Error("there is no record " + std::to_string(*options.number) +
                        ": the file holds " + std::to_string(starts.size()) + " records");
        position = starts[static_cast<size_t>(*options.number - 1)];
    } else {
        position = *options.position;
        for (const CutRecord &cut : session->cutRecords())
            if (cut.position == position)
                throw Error(pastEndSentence(*session,
                                            "the record at position " + std::to_string(position)));
        if (std::find(starts.begin(), starts.end(), position) == starts.end()) {
            std::string some;
            for (size_t i = 0; i < starts.size() && i < 4; ++i)
                some += (i ? ", " : "") + std::to_string(starts[i]);
            throw Error("no record starts at position " + std::to_string(position) +
                        (starts.empty()
                             ? ": the file holds no record"
                             : "; records start at " + some + (starts.size() > 4 ? ", ..." : "") +
                                   " (export --with-position lists them all)"));
        }
    }
    if (!session->readAt(static_cast<int32_t>(position), &view))
        throw Error(
            pastEndSentence(*session, "the record at position " + std::to_string(position)));
    auto exporter = makeTextExporter(options.format, stdout);
    exporter->begin(shape);
    exporter->recordUnconverted(view, converter);
    exporter->finish();
    return input.lossy() ? kExitFailed : kExitOk;
}

}  // namespace fcd
