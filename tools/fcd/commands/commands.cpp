/*
 * Runs the subcommands that print to standard output: a summary of files, a field list, a table
 * for reading, a single record and a CREATE TABLE statement. Control takes the same path in each:
 * refuse option combinations that cannot work, prepare an Input, open a Session on it, then walk
 * its records or derive a TableShape and print the result. Cut records are known to the session
 * only as it is read, so they are asked for after the records have been walked. An input that lost
 * something still prints its result but yields kExitFailed. Only runInfo turns a failing input
 * into a report and goes on; the others let errors reach the caller.
 */
#include "commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>

#include "commands/report.h"
#include "export/record_export.h"
#include "reading/salvaged.h"

namespace fcd {

namespace {

// Width is counted by displayLength, not in bytes, so that columns line up on screen: text of
// length 3 padded to 5 gains two spaces. Longer text comes back whole, and returning early also
// keeps the unsigned subtraction from wrapping.
std::string padRight(const std::string &text, size_t width, bool raw) {
    size_t length = displayLength(text, raw);
    return length >= width ? text : text + std::string(width - length, ' ');
}

// Whether a program of that name can be started: a path to an executable
// file, or a name found on $PATH.
bool canRun(const std::string &program) {
    // A name with a slash is taken as a path, as the shell does, and $PATH is not searched.
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The bound is inclusive so that an empty last entry is tried too. For "a:" the second round
    // starts at 2, the size of the string, and finds an empty entry, which stands for the current
    // directory; start then becomes 3 and the loop ends.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (access(((dir.empty() ? "." : dir) + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// The pager for `show`: $PAGER, else less; none when it is empty or cat,
// and none, with a warning, when it cannot be started.
FILE *openPager() {
    const char *pager = std::getenv("PAGER");
    std::string command = pager == nullptr ? "less" : pager;
    // Blank commands must leave here: the next line would otherwise pass npos to substr, which
    // throws.
    if (command.find_first_not_of(" \t") == std::string::npos || command == "cat") return nullptr;
    std::string program = command.substr(command.find_first_not_of(" \t"));
    // Only the first word is looked up: "less -R" gives "less". Without arguments the search
    // returns npos and the whole command is kept.
    program = program.substr(0, program.find_first_of(" \t"));
    FILE *out = nullptr;
    // The check comes first because popen starts a shell, and so succeeds even when the shell then
    // cannot find the command.
    if (canRun(program)) {
        // Quit at once for a short table, keep wide rows on one line each.
        setenv("LESS", "FRSX", 0);
        // Whatever stdout still buffers has to go out before the pager starts writing to the same
        // terminal.
        fflush(stdout);
        out = popen(command.c_str(), "w");
    }
    if (out == nullptr)
        std::fprintf(stderr, "fcd: warning: the pager %s cannot be started; printing directly\n",
                     program.c_str());
    return out;
}

// Serves the heading and the rows alike; an empty list gives a bare newline.
std::string csvRow(const std::vector<std::string> &cells) {
    std::string row;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) row += ',';
        row += csvField(cells[i]);
    }
    return row + "\n";
}

}  // namespace

// Builds the text and the JSON side by side for each file and prints one of them. Text goes out
// file by file, while the JSON array is printed once at the end, so that it is closed properly
// even when some files fail.
int runInfo(const host::Module &module, const std::vector<std::string> &files, bool salvage,
            ListFormat format) {
    // The first read would use standard input up, leaving nothing for a second.
    if (std::count(files.begin(), files.end(), std::string(kStandardInput)) > 1)
        throw UsageError("standard input (-) can only be read once");
    int exitCode = kExitOk;
    std::string json = "[";
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string &file = files[i];
        std::string text = i == 0 ? "" : "\n";
        text += file + "\n";
        json += i == 0 ? "\n" : ",\n";
        // The object is left open here; the failing and the succeeding branch below each add their
        // members and close it.
        json += "{" + jsonNameMembers("file", file);
        std::unique_ptr<Session> session;
        std::string reason;
        bool lossy = false, repaired = false;
        uint64_t records = 0;
        try {
            Input input = Input::prepare(module.entries(), file, salvage, reportNotices());
            lossy = input.lossy();
            repaired = input.repaired();
            session = input.open();
            RecordView record;
            while (session->next(&record)) ++records;
        } catch (const Error &e) {
            // A null session marks the failure from here on. The reset matters when the file
            // opened but an error came while its records were being counted: it is then reported
            // as not taken, without a partial count.
            session.reset();
            reason = e.what();
        }
        if (!session) {
            text += "  taken:    no: " + reason + "\n";
            json += ",\"taken\":false,\"reason\":" + jsonString(reason) + "}";
            if (format == ListFormat::Text) printOrFail(stdout, text);
            // Flushing before the problem is reported keeps the two streams in order when both go
            // to one terminal.
            flushOrFail(stdout);
            reportProblem(file, reason);
            exitCode = kExitFailed;
            continue;
        }
        // A lossy file is still described as taken, but the run as a whole fails.
        if (lossy) exitCode = kExitFailed;
        // Valid only now that the loop above has walked the whole file.
        const uint64_t cut = session->cutRecords().size();
        text += !salvage   ? "  taken:    yes\n"
                : repaired ? "  taken:    yes, once salvaged\n"
                           : "  taken:    yes; salvage found nothing to repair\n";
        text += "  format:   " + session->formatName() + "\n";
        text += "  fields:   " + std::to_string(session->fields().size()) + "\n";
        text += "  records:  " + std::to_string(records);
        if (session->chainEndedEarly())
            text += " (the record chain ends before the header's count)";
        if (cut > 0) {
            text += " whole, " + std::to_string(cut) +
                    " reaching past the end of the file (it seems to be cut short)";
            exitCode = kExitFailed;
        }
        // The leading newline ends the records line, which was left open for the two remarks
        // above.
        text += "\n  size:     " + std::to_string(session->fileSize()) + " bytes\n";
        json += ",\"taken\":true,\"salvaged\":" + std::string(repaired ? "true" : "false") +
                ",\"format\":" + jsonString(session->formatName()) +
                ",\"fields\":" + std::to_string(session->fields().size()) +
                ",\"records\":" + std::to_string(records) +
                ",\"recordsCutShort\":" + std::to_string(cut) +
                ",\"size\":" + std::to_string(session->fileSize()) + "}";
        if (format == ListFormat::Text) printOrFail(stdout, text);
        flushOrFail(stdout);
        warnOfCutRecords(*session, reportNotices());
    }
    if (format != ListFormat::Text) printOrFail(stdout, json + "\n]\n");
    flushOrFail(stdout);
    return exitCode;
}

int runFields(const host::Module &module, const std::string &file, const ReadOptions &read,
              ListFormat format) {
    // JSON text has to be valid Unicode, which names passed through as raw bytes need not be.
    if (Converter::namesRaw(read.encoding) && format == ListFormat::Json)
        throw UsageError("--encoding raw cannot be used with JSON output");
    Converter converter(read.encoding);
    Input input = Input::prepare(module.entries(), file, read.salvage, reportNotices());
    auto session = input.open();
    TableShape shape = shapeOf(*session, converter, read, false, true);
    std::string text;
    if (format == ListFormat::Json) {
        text = "[";
        for (size_t i = 0; i < shape.columns.size(); ++i) {
            const Column &c = shape.columns[i];
            text += (i ? ",\n" : "\n") + std::string("{\"number\":") + std::to_string(c.number) +
                    ",\"name\":" + jsonString(c.name) + ",\"column\":" + jsonString(c.column) +
                    ",\"width\":" + std::to_string(c.width) + "}";
        }
        text += "\n]\n";
    } else if (format == ListFormat::Csv) {
        text = csvRow({"number", "name", "width", "column"});
        for (const Column &c : shape.columns)
            text += csvRow({std::to_string(c.number), c.name, std::to_string(c.width), c.column});
    } else {
        // Starts at the length of the heading "name", so the column is never narrower than its
        // title.
        size_t nameWidth = 4;
        for (const Column &c : shape.columns)
            nameWidth = std::max(nameWidth, displayLength(c.name, shape.raw));
        // Digits needed for the count of chosen columns: 12 columns give 2, so one space goes
        // before the "#".
        size_t numberWidth = std::max<size_t>(1, std::to_string(shape.columns.size()).size());
        text = std::string(numberWidth - 1, ' ') + "#  " + padRight("name", nameWidth, false) +
               "  width  column\n";
        for (const Column &c : shape.columns) {
            std::string number = std::to_string(c.number);
            std::string width = std::to_string(c.width);
            // With --fields, a field's number can have more digits than the count of chosen
            // columns: field 12 chosen alone meets a width of 1. Taking the minimum makes the
            // padding 0 there instead of letting the unsigned subtraction wrap. The width column
            // does the same with 5, the length of its heading.
            text += std::string(numberWidth - std::min(numberWidth, number.size()), ' ') + number +
                    "  " + padRight(shape.raw ? c.name : onScreen(c.name), nameWidth, shape.raw) +
                    "  " + std::string(5 - std::min<size_t>(5, width.size()), ' ') + width + "  " +
                    (shape.raw ? c.column : onScreen(c.column)) + "\n";
        }
    }
    printOrFail(stdout, text);
    flushOrFail(stdout);
    return input.lossy() ? kExitFailed : kExitOk;
}

int runShow(const host::Module &module, const std::string &file, const ReadOptions &read,
            bool withPosition, bool usePager) {
    Converter converter(read.encoding);
    Input input = Input::prepare(module.entries(), file, read.salvage, reportNotices());
    auto session = input.open();
    TableShape shape = shapeOf(*session, converter, read, withPosition, true);
    // Opened only once the input and the shape have been accepted, so a refused file or field
    // never starts a pager.
    FILE *pager = usePager && isatty(STDOUT_FILENO) ? openPager() : nullptr;
    FILE *out = pager != nullptr ? pager : stdout;
    // A pager that is quit early closes the pipe: stop writing, quietly.
    // Ctrl-C belongs to the pager while it runs; quitting it ends fcd too.
    if (pager != nullptr) {
        // Set after the pager is started, because a child process inherits ignored signals and the
        // pager would then ignore Ctrl-C too. With SIGPIPE ignored, a write to the closed pipe
        // fails with an error instead of killing the process.
        signal(SIGPIPE, SIG_IGN);
        signal(SIGINT, SIG_IGN);
    }
    auto exporter = makeTextExporter(Format::Table, out);
    try {
        streamRecords(*session, converter, *exporter, shape, reportNotices());
    } catch (const ReadError &) {
        // pclose waits for the pager to exit, so the error is reported after the screen has been
        // given back.
        if (pager != nullptr) pclose(pager);
        throw;
    } catch (const Error &) {
        // With a pager, an error other than a ReadError is taken as the sign that it was quit
        // early, and the run goes on to its normal end. Without one it is a real output failure.
        if (pager == nullptr) throw;
    }
    if (pager != nullptr) pclose(pager);
    // The warning has to be the left operand: after a true input.lossy(), || would skip the call
    // and the cut records would go unmentioned.
    return warnOfCutRecords(*session, reportNotices()) || input.lossy() ? kExitFailed : kExitOk;
}

int runRecord(const host::Module &module, const RecordOptions &options) {
    if (Converter::namesRaw(options.read.encoding) &&
        (options.format == Format::Json || options.format == Format::Ndjson))
        throw UsageError("--encoding raw cannot be used with JSON output");
    if (!options.header && options.format != Format::Csv && options.format != Format::Tsv)
        throw UsageError("--no-header applies to csv and tsv only");
    // Equal means both were given or neither was.
    if (options.position.has_value() == options.number.has_value())
        throw UsageError("name the record by its POSITION or by --number N, one of the two");
    Converter converter(options.read.encoding);
    Input input = Input::prepare(module.entries(), options.file, options.read.salvage, reportNotices());
    auto session = input.open();
    TableShape shape =
        shapeOf(*session, converter, options.read, options.withPosition, options.header);

    // The positions at which records start, as --with-position reports them.
    std::vector<int32_t> starts;
    RecordView view;
    while (session->next(&view)) starts.push_back(view.position);
    int64_t position = 0;
    if (options.number) {
        // The test for less than 1 comes first, so the cast to unsigned never sees a negative
        // number. Numbers count from 1: record 3 is starts[2].
        if (*options.number < 1 || static_cast<uint64_t>(*options.number) > starts.size())
            throw Error("there is no record " + std::to_string(*options.number) +
                        ": the file holds " + std::to_string(starts.size()) + " records");
        position = starts[static_cast<size_t>(*options.number - 1)];
    } else {
        position = *options.position;
        // Cut records are looked up before the general search, so that their positions get the
        // more exact message instead of being called no record start.
        for (const CutRecord &cut : session->cutRecords())
            if (cut.position == position)
                throw Error(pastEndSentence(*session,
                                            "the record at position " + std::to_string(position)));
        // The comparison is done in 64 bits, so a position too large for 32 bits matches nothing
        // instead of wrapping onto a real one. Once past this check the position equals an int32_t
        // entry, which is why the narrowing cast in readAt below loses nothing.
        if (std::find(starts.begin(), starts.end(), position) == starts.end()) {
            std::string some;
            // Names at most four positions as a hint; from the fifth on, ", ..." stands for the
            // rest.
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

int runSchema(const host::Module &module, const SchemaOptions &options) {
    Converter converter(options.read.encoding);
    Input input = Input::prepare(module.entries(), options.file, options.read.salvage, reportNotices());
    auto session = input.open();
    TableShape shape = shapeOf(*session, converter, options.read, false, true);
    // The table name and the inferred types must both be in the shape before createTableStatement
    // reads it.
    shape.table = options.table.empty() ? input.baseName() : options.table;
    inferTypes(input, converter, options.read, shape);
    printOrFail(stdout, createTableStatement(shape) + ";\n");
    flushOrFail(stdout);
    return input.lossy() ? kExitFailed : kExitOk;
}

}  // namespace fcd
