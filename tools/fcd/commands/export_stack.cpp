#include "commands/export_stack.h"

#include <algorithm>
#include <memory>

#include "export/record_export.h"
#include "output/atomic_output.h"
#include "reading/record_pass.h"

namespace fcd {

namespace {

// An input taken, with its columns as the stacked table takes them.
struct Stacked {
    std::string path;
    Input input;
    ReadOptions read;  // its own --exclude
    TableShape shape;
};

std::string trimmed(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The --exclude list split at its commas.
std::vector<std::string> listItems(const std::string &list) {
    std::vector<std::string> items;
    for (size_t start = 0; start <= list.size();) {
        size_t end = std::min(list.find(',', start), list.size());
        items.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// Whether a name of a list names one of the columns, as --fields matches
// names: by name or column name, ASCII case aside.
bool namesAColumn(const std::string &item, const TableShape &all) {
    const std::string name = asciiLower(trimmed(item));
    for (const Column &c : all.columns)
        if (asciiLower(c.name) == name || asciiLower(c.column) == name) return true;
    return false;
}

// Field numbers and ranges (2, 4-5) count in each input's own fields.
bool numbersFields(const std::string &item) {
    return item.find_first_not_of("0123456789- \t") == std::string::npos;
}

// A field to leave out is left out of the inputs that have it: a name in
// --exclude that an input lacks is dropped from that input's list, unless
// no input has it (then it is refused, as in a single export).
void excludeWhatEachHas(std::vector<Stacked> &taken, const std::vector<TableShape> &all,
                        const std::string &exclude) {
    if (exclude.empty()) return;
    const std::vector<std::string> items = listItems(exclude);
    std::vector<bool> kept(items.size());  // in every input's list
    for (size_t k = 0; k < items.size(); ++k)
        kept[k] = numbersFields(items[k]) ||
                  std::none_of(all.begin(), all.end(), [&](const TableShape &shape) {
                      return namesAColumn(items[k], shape);
                  });
    for (size_t i = 0; i < taken.size(); ++i) {
        std::string own;
        for (size_t k = 0; k < items.size(); ++k)
            if (kept[k] || namesAColumn(items[k], all[i]))
                own += (own.empty() ? "" : ",") + items[k];
        taken[i].read.exclude = own;
    }
}

// Each input opened before anything is written: its columns go into the
// stacked table's header, and one that is not taken is named now.
std::vector<Stacked> takenInputs(const Module &module, const ExportOptions &options,
                                 const Converter &converter, bool *anyLeftOut) {
    std::vector<Stacked> taken;
    std::vector<TableShape> all;  // each input's every field
    for (const std::string &path : options.inputs) {
        try {
            Input input =
                Input::prepare(module.entries(), path, options.read.salvage, reportNotices());
            ReadOptions every = options.read;
            every.fields.clear();
            every.exclude.clear();
            all.push_back(shapeOf(*input.open(), converter, every, false, true));
            taken.push_back({path, std::move(input), options.read, {}});
        } catch (const Error &e) {
            reportProblem(path, e.what());
            *anyLeftOut = true;
        }
    }
    excludeWhatEachHas(taken, all, options.read.exclude);
    std::erase_if(taken, [&](Stacked &s) {
        try {
            s.shape =
                shapeOf(*s.input.open(), converter, s.read, options.withPosition, options.header);
        } catch (const UsageError &e) {
            // Each input gets the one choice of fields: one that lacks a
            // chosen field is named.
            throw UsageError(s.path + ": " + e.what());
        } catch (const Error &e) {
            reportProblem(s.path, e.what());
            *anyLeftOut = true;
            return true;
        }
        yieldToStackColumn(s.shape, options.stackColumn);
        return false;
    });
    return taken;
}

}  // namespace

void checkStackRoute(const ExportOptions &options, Format format, OutputKind kind) {
    if (format == Format::Json)
        throw UsageError(
            "--stack writes one stream of rows (csv, tsv or ndjson); a json document lists one "
            "database's fields: -f ndjson stacks JSON objects, one a line");
    if (format == Format::Sqlite)
        throw UsageError(
            "--stack writes one stream of rows (csv, tsv or ndjson); several inputs go into "
            "one SQLite file without it, a table each");
    if (format != Format::Csv && format != Format::Tsv && format != Format::Ndjson)
        throw UsageError(
            "--stack writes one stream of rows: csv, tsv or ndjson; several inputs go into one "
            "workbook without it, a sheet each");
    if (kind == OutputKind::Directory)
        throw UsageError(
            "--stack writes one output: -o FILE or standard output, not the "
            "directory " +
            options.output);
    if (options.stackColumn.empty()) throw UsageError("--stack-column takes a name");
    if (asciiLower(options.stackColumn) == kPositionColumn && options.withPosition)
        throw UsageError("--stack-column " + options.stackColumn +
                         " is the name of the position column");
}

int exportStacked(const Module &module, const ExportOptions &options, Format format,
                  const Converter &converter, bool toStandardOutput) {
    bool anyFailed = false;
    std::vector<Stacked> inputs = takenInputs(module, options, converter, &anyFailed);
    if (inputs.empty()) return kExitFailed;
    std::vector<TableShape> shapes;
    for (const Stacked &s : inputs) shapes.push_back(s.shape);
    const StackedTable table(options.stackColumn, shapes);

    std::unique_ptr<AtomicFile> file;
    std::unique_ptr<Exporter> stream;
    if (toStandardOutput) {
        stream = makeTextExporter(format, stdout);
    } else {
        file = std::make_unique<AtomicFile>(options.output);
        stream = makeTextExporter(format, file->stream());
    }
    // The value of a column an input lacks: empty, as csvstack leaves it.
    // A mark asked for empty values would be given here too.
    const std::string absent;
    StackedRows rows(*stream, table, absent);
    // The input a failure is told of: the one being read, or the last one
    // for a failure to finish the output, as a single export tells it.
    const std::string *current = &inputs.front().path;
    try {
        for (const Stacked &s : inputs) {
            current = &s.path;
            rows.nextInput(s.path);
            auto session = s.input.open();
            const TableOptions shape{s.read, options.withPosition, options.header, options.csv, {}};
            const Exported done =
                exportRecords(s.input, *session, rows, converter, shape, reportNotices());
            anyFailed = anyFailed || !done.whole;
        }
        stream->finish();
        if (file) file->commit();
    } catch (const std::exception &e) {
        if (toStandardOutput ? standardOutputGone() : outputGone(options.output))
            endForBrokenPipe();
        reportProblem(*current, e.what());
        return kExitFailed;  // the file, unplaced, goes with its temporary
    }
    return anyFailed ? kExitFailed : kExitOk;
}

}  // namespace fcd
