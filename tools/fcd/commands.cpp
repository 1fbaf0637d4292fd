#include "commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "error.h"
#include "salvage_command.h"

namespace fcd {

namespace {

std::mutex reportLock;

void printOrFail(FILE *out, const std::string &text) {
    if (fwrite(text.data(), 1, text.size(), out) != text.size())
        throw Error("cannot write the output");
}

std::string padRight(const std::string &text, size_t width, bool raw) {
    size_t length = displayLength(text, raw);
    return length >= width ? text : text + std::string(width - length, ' ');
}

// The pager for `show`: $PAGER, else less; none when it is empty or cat.
FILE *openPager() {
    const char *pager = std::getenv("PAGER");
    std::string command = pager == nullptr ? "less" : pager;
    if (command.empty() || command == "cat") return nullptr;
    // Quit at once for a short table, keep wide rows on one line each.
    setenv("LESS", "FRSX", 0);
    fflush(stdout);
    return popen(command.c_str(), "w");
}

}  // namespace

void reportProblem(const std::string &file, const std::string &message) {
    std::lock_guard<std::mutex> guard(reportLock);
    std::fprintf(stderr, "fcd: %s: %s\n", file.c_str(), message.c_str());
}

void reportWarning(const std::string &file, const std::string &message) {
    reportProblem(file, "warning: " + message);
}

std::unique_ptr<Session> openOrThrow(const host::Module &module, const std::string &path,
                                     bool salvage, bool *lossy) {
    bool lost = false;
    std::unique_ptr<Session> session;
    if (salvage) {
        session = openSalvaged(module, path, &lost);
    } else {
        OpenResult result;
        session = Session::open(module, path, &result);
        if (!session) throw Error(result.reason);
    }
    if (lossy != nullptr) *lossy = lost;
    return session;
}

bool sameFile(const std::string &a, const std::string &b) {
    struct stat one {
    }, two{};
    return stat(a.c_str(), &one) == 0 && stat(b.c_str(), &two) == 0 && one.st_dev == two.st_dev &&
           one.st_ino == two.st_ino;
}

TableShape shapeOf(const Session &session, const Converter &converter, bool withPosition,
                   bool header) {
    TableShape shape;
    shape.withPosition = withPosition;
    shape.header = header;
    shape.raw = converter.raw();
    std::vector<std::string> names;
    for (const Field &f : session.fields()) names.push_back(converter.convert(f.name));
    std::vector<std::string> columns = columnNames(names, withPosition);
    for (size_t i = 0; i < names.size(); ++i)
        shape.columns.push_back(
            {session.fields()[i].number, names[i], columns[i], session.fields()[i].width});
    return shape;
}

// "RECORD reaches past the end of the file, which ...".
std::string pastEndSentence(const Session &session, const std::string &record) {
    return record + " reaches past the end of the file, which seems to be cut short after " +
           std::to_string(session.fileSize()) + " bytes";
}

bool reportCutRecords(const Session &session) {
    for (const CutRecord &cut : session.cutRecords())
        reportWarning(
            session.path(),
            pastEndSentence(session, "record " + std::to_string(cut.number) + " (position " +
                                         std::to_string(cut.position) + ")") +
                "; it is left out (--salvage keeps the fields that are there)");
    return !session.cutRecords().empty();
}

uint64_t streamRecords(Session &session, const Converter &converter, Exporter &exporter,
                       const TableShape &shape) {
    exporter.begin(shape);
    Record record;
    std::vector<std::string> values;
    uint64_t count = 0;
    while (session.next(&record)) {
        values.clear();
        for (const std::string &v : record.values) values.push_back(converter.convert(v));
        exporter.record(record.position, values);
        ++count;
    }
    exporter.finish();
    if (session.chainEndedEarly())
        reportWarning(session.path(), "the record chain ends before the header's record count; " +
                                          std::to_string(count) + " records read");
    return count;
}

int runInfo(const host::Module &module, const std::vector<std::string> &files, bool salvage) {
    int exitCode = kExitOk;
    bool first = true;
    for (const std::string &file : files) {
        std::string text = first ? "" : "\n";
        first = false;
        text += file + "\n";
        OpenResult result;
        std::unique_ptr<Session> session;
        bool lossy = false;
        if (salvage) {
            try {
                session = openSalvaged(module, file, &lossy);
            } catch (const Error &e) {
                result.reason = e.what();
            }
        } else {
            session = Session::open(module, file, &result);
        }
        if (lossy) exitCode = kExitFailed;
        if (!session) {
            text += "  taken:    no: " + result.reason + "\n";
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
            reportProblem(file, result.reason);
            exitCode = kExitFailed;
            continue;
        }
        uint64_t records = 0;
        Record record;
        while (session->next(&record)) ++records;
        text += salvage ? "  taken:    yes, once salvaged\n" : "  taken:    yes\n";
        text += "  format:   " + session->formatName() + "\n";
        text += "  fields:   " + std::to_string(session->fields().size()) + "\n";
        text += "  records:  " + std::to_string(records);
        if (session->chainEndedEarly())
            text += " (the record chain ends before the header's count)";
        if (!session->cutRecords().empty()) {
            text += " whole, " + std::to_string(session->cutRecords().size()) +
                    " reaching past the end of the file (it seems to be cut short)";
            exitCode = kExitFailed;
        }
        text += "\n  size:     " + std::to_string(session->fileSize()) + " bytes\n";
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        reportCutRecords(*session);
    }
    if (std::fflush(stdout) != 0) return kExitFailed;
    return exitCode;
}

int runFields(const host::Module &module, const std::string &file, Encoding encoding,
              bool salvage) {
    Converter converter(encoding);
    bool lossy = false;
    auto session = openOrThrow(module, file, salvage, &lossy);
    TableShape shape = shapeOf(*session, converter, false, true);
    size_t nameWidth = 4;
    for (const Column &c : shape.columns)
        nameWidth = std::max(nameWidth, displayLength(c.name, shape.raw));
    size_t numberWidth = std::max<size_t>(1, std::to_string(shape.columns.size()).size());
    std::string text = std::string(numberWidth - 1, ' ') + "#  " +
                       padRight("name", nameWidth, false) + "  width  column\n";
    for (const Column &c : shape.columns) {
        std::string number = std::to_string(c.number);
        std::string width = std::to_string(c.width);
        text += std::string(numberWidth - number.size(), ' ') + number + "  " +
                padRight(c.name, nameWidth, shape.raw) + "  " + std::string(5 - width.size(), ' ') +
                width + "  " + c.column + "\n";
    }
    printOrFail(stdout, text);
    if (std::fflush(stdout) != 0) throw Error("cannot write the output");
    return lossy ? kExitFailed : kExitOk;
}

int runShow(const host::Module &module, const std::string &file, Encoding encoding,
            bool withPosition, bool usePager, bool salvage) {
    Converter converter(encoding);
    bool lossy = false;
    auto session = openOrThrow(module, file, salvage, &lossy);
    FILE *pager = usePager && isatty(STDOUT_FILENO) ? openPager() : nullptr;
    FILE *out = pager != nullptr ? pager : stdout;
    // A pager that is quit early closes the pipe: stop writing, quietly.
    // Ctrl-C belongs to the pager while it runs; quitting it ends fcd too.
    if (pager != nullptr) {
        signal(SIGPIPE, SIG_IGN);
        signal(SIGINT, SIG_IGN);
    }
    auto exporter = makeTextExporter(Format::Table, out);
    try {
        streamRecords(*session, converter, *exporter,
                      shapeOf(*session, converter, withPosition, true));
    } catch (const Error &) {
        if (pager == nullptr) throw;
    }
    if (pager != nullptr) pclose(pager);
    return reportCutRecords(*session) || lossy ? kExitFailed : kExitOk;
}

int runRecord(const host::Module &module, const std::string &file, int64_t position, Format format,
              Encoding encoding, bool header, bool withPosition, bool salvage) {
    Converter converter(encoding);
    auto session = openOrThrow(module, file, salvage);
    if (position < 0 || position >= session->fileSize() || position % kRecordAlignment != 0)
        throw Error("no record can start at position " + std::to_string(position) +
                    ": record positions are multiples of " + std::to_string(kRecordAlignment) +
                    " below the file size, " + std::to_string(session->fileSize()));
    Record record;
    if (!session->readAt(static_cast<int32_t>(position), &record))
        throw Error(
            pastEndSentence(*session, "the record at position " + std::to_string(position)));
    std::vector<std::string> values;
    for (const std::string &v : record.values) values.push_back(converter.convert(v));
    auto exporter = makeTextExporter(format, stdout);
    exporter->begin(shapeOf(*session, converter, withPosition, header));
    exporter->record(record.position, values);
    exporter->finish();
    return kExitOk;
}

}  // namespace fcd
