/*
 * Carries out the commands that list, print and describe tables, and holds the output and warning
 * helpers they use. A command prepares an Input, salvaged if asked, opens a Session on it, lets
 * shapeOf turn the fields and --fields into a TableShape, and writes from that shape. Cut records
 * and an early end of the chain are asked of the session after its records have been walked.
 * Problems are mostly thrown as errors, but runInfo catches them for each file so that it can go
 * on with the next.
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

#include "error.h"
#include "salvage_command.h"

namespace fcd {

namespace {

// Held for one whole message, so that lines from several threads do not mix. It is not recursive:
// reportWarning goes through reportProblem and must not take it first.
std::mutex reportLock;

// Reads errno, so it has to be called right after the failing call, before anything else can
// change it.
[[noreturn]] void writeFailed() {
    throw Error(std::string("cannot write the output: ") + std::strerror(errno));
}

// A full count says just that stdio took the text. A full disk may show first when the buffer is
// written, so a flushOrFail has to follow.
void printOrFail(FILE *out, const std::string &text) {
    if (fwrite(text.data(), 1, text.size(), out) != text.size()) writeFailed();
}

// A stream in error has lost what it held: a later flush that has nothing
// left to write succeeds, so the error flag is looked at too.
void flushOrFail(FILE *out) {
    if (std::fflush(out) != 0 || std::ferror(out)) writeFailed();
}

std::string padRight(const std::string &text, size_t width, bool raw) {
    size_t length = displayLength(text, raw);
    // Compared first because width - length is unsigned and would wrap for a longer text, which is
    // returned whole. In a width of 6, name gets two blanks.
    return length >= width ? text : text + std::string(width - length, ' ');
}

// Whether a program of that name can be started: a path to an executable
// file, or a name found on $PATH.
bool canRun(const std::string &program) {
    // As in a shell, a name with a slash is a path and is not looked up on $PATH.
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    // start may equal the size once, so that an empty entry after a last colon is looked at too.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        // An empty entry of $PATH stands for the current directory: with :/bin, ./PROGRAM is tried
        // before /bin/PROGRAM.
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
    if (command.find_first_not_of(" \t") == std::string::npos || command == "cat") return nullptr;
    // Just the first word is looked up: for less -R that is less. popen hands the whole command to
    // a shell and succeeds even if the shell then cannot find the program, so a missing pager has
    // to be noticed beforehand.
    std::string program = command.substr(command.find_first_not_of(" \t"));
    program = program.substr(0, program.find_first_of(" \t"));
    FILE *out = nullptr;
    if (canRun(program)) {
        // Quit at once for a short table, keep wide rows on one line each.
        setenv("LESS", "FRSX", 0);
        // What stdout already holds goes out before the pager starts, so that it cannot turn up
        // later amid the pager's output.
        fflush(stdout);
        out = popen(command.c_str(), "w");
    }
    if (out == nullptr)
        std::fprintf(stderr, "fcd: warning: the pager %s cannot be started; printing directly\n",
                     program.c_str());
    return out;
}

// The fields that --fields names, by name or number, in its order.
std::vector<size_t> chosenFields(const std::vector<Column> &all, const std::string &spec) {
    std::vector<size_t> chosen;
    if (spec.empty()) {
        for (size_t i = 0; i < all.size(); ++i) chosen.push_back(i);
        return chosen;
    }
    size_t start = 0;
    // start may equal the size once: a list that ends in a comma yields a last, empty token, which
    // is refused below and not silently ignored.
    while (start <= spec.size()) {
        size_t end = spec.find(',', start);
        if (end == std::string::npos) end = spec.size();
        const std::string given = spec.substr(start, end - start);
        // Blanks around a name are the list's (Title, Year), unless a name has them.
        std::string token = given;
        // For blanks alone find_first_not_of gives npos and everything is erased; the next erase
        // then starts at npos + 1, which is 0, and does no harm.
        token.erase(0, token.find_first_not_of(" \t"));
        token.erase(token.find_last_not_of(" \t") + 1);
        start = end + 1;
        if (token.empty())
            throw UsageError("--fields: an empty name in " + spec +
                             "; the names or numbers are separated by commas");
        std::optional<size_t> found;
        // Digits are tried as a number counted from 1 before any name, so 2 is the second field
        // even if another one is named 2. A number that is 0 or beyond the last field is still
        // tried as a name.
        if (token.find_first_not_of("0123456789") == std::string::npos) {
            size_t number = std::stoul(token);
            if (number >= 1 && number <= all.size()) found = number - 1;
        }
        // Four passes, the stricter ones first: the name as given, exactly and then without regard
        // to case, and then the trimmed name in the same two ways. So with fields name and Name,
        // the word Name picks the second. The !found in the loops keeps an earlier match.
        for (const std::string &name : {given, token}) {
            for (size_t i = 0; i < all.size() && !found; ++i)
                if (all[i].name == name || all[i].column == name) found = i;
            for (size_t i = 0; i < all.size() && !found; ++i)
                if (asciiLower(all[i].name) == asciiLower(name) ||
                    asciiLower(all[i].column) == asciiLower(name))
                    found = i;
        }
        if (!found) {
            std::string known;
            for (const Column &c : all) known += (known.empty() ? "" : ", ") + c.column;
            throw UsageError("--fields: no field " + token + "; the fields are " + known +
                             " (or their numbers, 1 to " + std::to_string(all.size()) + ")");
        }
        // Repeats are kept: Name,Name gives the same index twice, which shapeOf turns into two
        // columns.
        chosen.push_back(*found);
    }
    return chosen;
}

std::string csvRow(const std::vector<std::string> &cells) {
    std::string row;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) row += ',';
        row += csvField(cells[i]);
    }
    return row + "\n";
}

}  // namespace

void guardStandardDescriptors() {
    // Must run before any other file is opened: a file that got descriptor 1 or 2 would receive
    // the output or the messages. open takes the lowest free number, so going upward it normally
    // returns the closed one itself; dup2 covers the other case.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The access modes are the reverse of the usual ones, so that reading a closed standard
        // input or writing to a closed output fails with an error. With the usual modes the input
        // would seem empty and the output would vanish unnoticed.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

int exitAfterOutput(int code) {
    // What cout holds may pass through stdout's buffer, so it is flushed before stdout is.
    std::cout.flush();
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout;
    const int error = errno;
    // A run that has already failed keeps its own status, without a second message. Just a run
    // about to report success is turned into a failure by lost output.
    if (!failed || code != kExitOk) return code;
    std::fprintf(stderr, "fcd: cannot write the output: %s\n", std::strerror(error));
    return kExitFailed;
}

// "-" on the command line is standard input, and is named so.
void reportProblem(const std::string &file, const std::string &message) {
    const char *name = file == kStandardInput ? "standard input" : file.c_str();
    std::lock_guard<std::mutex> guard(reportLock);
    std::fprintf(stderr, "fcd: %s: %s\n", name, message.c_str());
}

void reportWarning(const std::string &file, const std::string &message) {
    reportProblem(file, "warning: " + message);
}

TableShape shapeOf(const Session &session, const Converter &converter, const ReadOptions &read,
                   bool withPosition, bool header) {
    TableShape shape;
    shape.withPosition = withPosition;
    shape.header = header;
    shape.raw = converter.raw();
    std::vector<std::string> names;
    for (const Field &f : session.fields()) names.push_back(converter.convert(f.name));
    // Made from all the fields before any are chosen, so a column's name does not depend on what
    // --fields picks.
    std::vector<std::string> columns = columnNames(names, withPosition);
    std::vector<Column> all;
    for (size_t i = 0; i < names.size(); ++i)
        all.push_back({session.fields()[i].number, names[i], columns[i], session.fields()[i].width,
                       InferredType{}});
    const std::vector<size_t> chosen = chosenFields(all, read.fields);
    // A field taken again is a column of its own, with a name of its own
    // beside every other column's.
    std::set<std::string> taken;
    if (withPosition) taken.insert(std::string(kPositionColumn));
    // Every chosen name is entered before any is changed, so that a repeat early in the list
    // cannot be given the name of a column that comes later.
    for (size_t i : chosen) taken.insert(asciiLower(all[i].column));
    std::set<size_t> seen;
    for (size_t i : chosen) {
        Column column = all[i];
        // insert reports false from the second time on: for the indices 0, 2, 0 the first two
        // columns keep their names and the third is renamed.
        if (!seen.insert(i).second) column.column = uniqueColumnName(column.column, taken);
        shape.columns.push_back(std::move(column));
    }
    return shape;
}

void inferTypes(const Input &input, const Converter &converter, const ReadOptions &read,
                TableShape &shape) {
    if (!read.inferTypes) return;
    // The walk uses a session of its own, not the caller's, and covers every record, since even
    // the last value can rule out a type.
    auto session = input.open();
    std::vector<TypeInference> columns(shape.columns.size(), TypeInference(read.types));
    RecordView record;
    std::string value;
    while (session->next(&record))
        for (size_t i = 0; i < shape.columns.size(); ++i) {
            // Numbers count the file's fields from 1, while values are indexed from 0. If --fields
            // picks the fifth field alone, column 0 reads value 4.
            size_t field = static_cast<size_t>(shape.columns[i].number - 1);
            // A record with too few values adds nothing to the column's inference, not even an
            // empty value.
            if (field < record.count) {
                value.clear();
                converter.appendTo(value, record.value(field));
                columns[i].add(value);
            }
        }
    for (size_t i = 0; i < shape.columns.size(); ++i) shape.columns[i].type = columns[i].result();
    shape.typed = true;
}

namespace {

// An output that grows far beyond its input, as that of a header claiming
// thousands of empty fields does, is announced once it can be foreseen.
class GrowthWatch {
public:
    // start_ is the size when the watch is made. streamRecords makes it after begin, so what begin
    // wrote is not multiplied by the number of records.
    GrowthWatch(const Session &session, const Exporter &exporter, size_t columns)
        : session_(session),
          exporter_(exporter),
          columns_(columns),
          start_(exporter.outputSize()) {}

    void recordDone(const RecordView &record) {
        ++records_;
        // SQLite does not say how much it writes: a byte per value and the values.
        estimate_ += record.totalSize + columns_;
        // Waits for 16 records, or for as many as the header declares if those are fewer, so that
        // the projection rests on an average.
        if (warned_ || (records_ < kSample && records_ < session_.declaredRecords())) return;
        const uint64_t known = exporter_.outputSize();
        // The exporter's own figure is preferred; the estimate serves while that figure has not
        // risen above start_.
        const uint64_t sofar = known > start_ ? known - start_ : estimate_;
        // A header may declare fewer records than were read; the larger count keeps the projection
        // from falling below the output so far.
        const uint64_t records = std::max<uint64_t>(records_, session_.declaredRecords());
        // Say 16 records gave 32,000 bytes and the header declares 1,000,000 records: at 2,000
        // bytes each, 2e9 are expected. For a file of 10 MB that is 200 times the input, which
        // passes both limits below, and the warning says 2.0 GB.
        const double expected = static_cast<double>(sofar) / static_cast<double>(records_) *
                                static_cast<double>(records);
        // At least 1, because the message divides by it.
        const auto input = static_cast<double>(std::max<int64_t>(session_.fileSize(), 1));
        // Both limits must be passed: neither a large output from a large file nor a small output
        // from a tiny one is worth a warning. With fewer than 16 records the question stays open
        // for the next one.
        if (expected <= kLargeOutput || expected <= kMostGrowth * input) {
            if (records_ >= kSample) warned_ = true;  // foreseen once
            return;
        }
        warned_ = true;
        char size[32];
        std::snprintf(size, sizeof size, "%.1f GB", expected / 1e9);
        reportWarning(session_.path(),
                      "the output will be about " + std::string(size) + ", " +
                          std::to_string(static_cast<uint64_t>(expected / input)) +
                          " times the file, for " + std::to_string(records) + " records of " +
                          std::to_string(columns_) +
                          " fields; a header that claims that many fields may be damaged "
                          "(--fields takes fewer, --salvage reads the file as repaired)");
    }

private:
    static constexpr uint64_t kSample = 16;
    static constexpr double kLargeOutput = 1e9;
    static constexpr double kMostGrowth = 100;
    const Session &session_;
    const Exporter &exporter_;
    size_t columns_;
    uint64_t start_;
    uint64_t records_ = 0;
    uint64_t estimate_ = 0;
    bool warned_ = false;
};

}  // namespace

uint64_t streamRecords(Session &session, const Converter &converter, Exporter &exporter,
                       const TableShape &shape) {
    exporter.begin(shape);
    // Made after begin, because it takes the output's size at this moment as its starting point.
    GrowthWatch growth(session, exporter, shape.columns.size());
    RecordView record;
    uint64_t count = 0;
    while (session.next(&record)) {
        exporter.recordUnconverted(record, converter);
        growth.recordDone(record);
        ++count;
    }
    // Reached just when the walk ended normally: an error thrown while reading or writing skips
    // it.
    exporter.finish();
    // Asked after the walk, when the number of records read is final. It stays a warning: the
    // count is returned as usual.
    if (session.chainEndedEarly())
        reportWarning(session.path(), "the record chain ends before the header's record count; " +
                                          std::to_string(count) + " records read");
    return count;
}

// "RECORD reaches past the end of the file, which ...".
std::string pastEndSentence(const Session &session, const std::string &record) {
    return record + " reaches past the end of the file, which seems to be cut short after " +
           std::to_string(session.fileSize()) + " bytes";
}

// runShow turns a true result into a failing exit status; runInfo has counted the cut records
// itself and ignores it.
bool reportCutRecords(const Session &session) {
    for (const CutRecord &cut : session.cutRecords())
        reportWarning(
            session.path(),
            pastEndSentence(session, "record " + std::to_string(cut.number) + " (position " +
                                         std::to_string(cut.position) + ")") +
                "; it is left out (--salvage keeps the fields that are there)");
    return !session.cutRecords().empty();
}

int runInfo(const host::Module &module, const std::vector<std::string> &files, bool salvage,
            ListFormat format) {
    // The first reading uses standard input up, so nothing would be left for a second one.
    if (std::count(files.begin(), files.end(), std::string(kStandardInput)) > 1)
        throw UsageError("standard input (-) can only be read once");
    int exitCode = kExitOk;
    // JSON is gathered and printed after the last file, so that it forms one array; text is
    // printed file by file.
    std::string json = "[";
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string &file = files[i];
        std::string text = i == 0 ? "" : "\n";
        text += file + "\n";
        json += i == 0 ? "\n" : ",\n";
        json += "{" + jsonNameMembers("file", file);
        std::unique_ptr<Session> session;
        std::string reason;
        bool lossy = false, repaired = false;
        uint64_t records = 0;
        try {
            // Opening and the full walk share one try, so a file that fails at its last record is
            // reported as not taken, like one that cannot be opened.
            Input input = Input::prepare(module, file, salvage);
            lossy = input.lossy();
            repaired = input.repaired();
            session = input.open();
            RecordView record;
            while (session->next(&record)) ++records;
        } catch (const Error &e) {
            // Without the reset, a session opened before the error would make the file pass for
            // taken below.
            session.reset();
            reason = e.what();
        }
        if (!session) {
            text += "  taken:    no: " + reason + "\n";
            json += ",\"taken\":false,\"reason\":" + jsonString(reason) + "}";
            if (format == ListFormat::Text) printOrFail(stdout, text);
            // Flushed before the message goes to standard error, so that the two keep their order
            // on a terminal.
            flushOrFail(stdout);
            reportProblem(file, reason);
            // Never set back: one failing file does not stop the others, but it makes the whole
            // run fail.
            exitCode = kExitFailed;
            continue;
        }
        // The entry is still written in full; a loss in salvage shows here in the exit status
        // alone.
        if (lossy) exitCode = kExitFailed;
        const uint64_t cut = session->cutRecords().size();
        text += !salvage   ? "  taken:    yes\n"
                : repaired ? "  taken:    yes, once salvaged\n"
                           : "  taken:    yes; salvage found nothing to repair\n";
        text += "  format:   " + session->formatName() + "\n";
        text += "  fields:   " + std::to_string(session->fields().size()) + "\n";
        text += "  records:  " + std::to_string(records);
        if (session->chainEndedEarly())
            text += " (the record chain ends before the header's count)";
        // records counts what next returned, so the cut ones are given beside it, as in 10 whole,
        // 1 reaching past the end.
        if (cut > 0) {
            text += " whole, " + std::to_string(cut) +
                    " reaching past the end of the file (it seems to be cut short)";
            exitCode = kExitFailed;
        }
        text += "\n  size:     " + std::to_string(session->fileSize()) + " bytes\n";
        json += ",\"taken\":true,\"salvaged\":" + std::string(repaired ? "true" : "false") +
                ",\"format\":" + jsonString(session->formatName()) +
                ",\"fields\":" + std::to_string(session->fields().size()) +
                ",\"records\":" + std::to_string(records) +
                ",\"recordsCutShort\":" + std::to_string(cut) +
                ",\"size\":" + std::to_string(session->fileSize()) + "}";
        if (format == ListFormat::Text) printOrFail(stdout, text);
        flushOrFail(stdout);
        reportCutRecords(*session);
    }
    if (format != ListFormat::Text) printOrFail(stdout, json + "\n]\n");
    flushOrFail(stdout);
    return exitCode;
}

int runFields(const host::Module &module, const std::string &file, const ReadOptions &read,
              ListFormat format) {
    // JSON is Unicode text, which the unconverted bytes of a code page need not be. Refused before
    // the file is touched.
    if (Converter::namesRaw(read.encoding) && format == ListFormat::Json)
        throw UsageError("--encoding raw cannot be used with JSON output");
    Converter converter(read.encoding);
    Input input = Input::prepare(module, file, read.salvage);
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
        // The length of the heading name, so that the column is at least as wide as its title.
        size_t nameWidth = 4;
        for (const Column &c : shape.columns)
            nameWidth = std::max(nameWidth, displayLength(c.name, shape.raw));
        // The digits in the count of listed columns, not in the largest field number. With field
        // 12 alone chosen this is 1, and the min below keeps the unsigned 1 - 2 from wrapping; 12
        // is then printed without padding.
        size_t numberWidth = std::max<size_t>(1, std::to_string(shape.columns.size()).size());
        text = std::string(numberWidth - 1, ' ') + "#  " + padRight("name", nameWidth, false) +
               "  width  column\n";
        for (const Column &c : shape.columns) {
            std::string number = std::to_string(c.number);
            // Set right in the 5 places of the heading width: 30 gets three blanks before it, and
            // a longer number gets none.
            std::string width = std::to_string(c.width);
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
    Input input = Input::prepare(module, file, read.salvage);
    auto session = input.open();
    TableShape shape = shapeOf(*session, converter, read, withPosition, true);
    // Opened after the file and its shape, so that an error in either is reported without a pager
    // running. Output that is not a terminal gets no pager, and a null from openPager means
    // printing to stdout.
    FILE *pager = usePager && isatty(STDOUT_FILENO) ? openPager() : nullptr;
    FILE *out = pager != nullptr ? pager : stdout;
    // A pager that is quit early closes the pipe: stop writing, quietly.
    // Ctrl-C belongs to the pager while it runs; quitting it ends fcd too.
    if (pager != nullptr) {
        // Set after popen, because a started program inherits ignored signals: this way the pager
        // keeps its own handling of both.
        signal(SIGPIPE, SIG_IGN);
        signal(SIGINT, SIG_IGN);
    }
    auto exporter = makeTextExporter(Format::Table, out);
    try {
        streamRecords(*session, converter, *exporter, shape);
    } catch (const ReadError &) {
        // pclose waits until the pager has ended, so the message for the rethrown error does not
        // land on its screen. This handler stands before the one for Error, which would swallow
        // it.
        if (pager != nullptr) pclose(pager);
        throw;
    } catch (const Error &) {
        // With a pager, any other error is taken for the pipe that was closed by quitting, and is
        // dropped; without one it is passed on.
        if (pager == nullptr) throw;
    }
    if (pager != nullptr) pclose(pager);
    // reportCutRecords stands first, so that its warnings are printed even when the input is
    // lossy; after pclose they are not hidden by the pager.
    return reportCutRecords(*session) || input.lossy() ? kExitFailed : kExitOk;
}

int runRecord(const host::Module &module, const RecordOptions &options) {
    if (Converter::namesRaw(options.read.encoding) &&
        (options.format == Format::Json || options.format == Format::Ndjson))
        throw UsageError("--encoding raw cannot be used with JSON output");
    if (!options.header && options.format != Format::Csv && options.format != Format::Tsv)
        throw UsageError("--no-header applies to csv and tsv only");
    // Equal means that both were given or that neither was.
    if (options.position.has_value() == options.number.has_value())
        throw UsageError("name the record by its POSITION or by --number N, one of the two");
    Converter converter(options.read.encoding);
    Input input = Input::prepare(module, options.file, options.read.salvage);
    auto session = input.open();
    TableShape shape =
        shapeOf(*session, converter, options.read, options.withPosition, options.header);

    // The positions at which records start, as --with-position reports them.
    std::vector<int32_t> starts;
    // The whole file is walked even though one record is wanted: the list of starts is what both
    // ways of naming a record are checked against.
    RecordView view;
    while (session->next(&view)) starts.push_back(view.position);
    int64_t position = 0;
    if (options.number) {
        // The cast to unsigned is made after 0 and negative numbers are ruled out. In a file of 5
        // records, number 3 takes starts[2] and 6 is refused.
        if (*options.number < 1 || static_cast<uint64_t>(*options.number) > starts.size())
            throw Error("there is no record " + std::to_string(*options.number) +
                        ": the file holds " + std::to_string(starts.size()) + " records");
        position = starts[static_cast<size_t>(*options.number - 1)];
    } else {
        position = *options.position;
        // Looked at before the starts, so that a record known to be cut gets this message and not
        // the one that no record starts there.
        for (const CutRecord &cut : session->cutRecords())
            if (cut.position == position)
                throw Error(pastEndSentence(*session,
                                            "the record at position " + std::to_string(position)));
        // The position must be one of the starts, which also guarantees that the cast to int32_t
        // for readAt loses nothing.
        if (std::find(starts.begin(), starts.end(), position) == starts.end()) {
            std::string some;
            // Names the first four starts at most; for a file with 6 records the list ends in
            // dots.
            for (size_t i = 0; i < starts.size() && i < 4; ++i)
                some += (i ? ", " : "") + std::to_string(starts[i]);
            throw Error("no record starts at position " + std::to_string(position) +
                        (starts.empty()
                             ? ": the file holds no record"
                             : "; records start at " + some + (starts.size() > 4 ? ", ..." : "") +
                                   " (export --with-position lists them all)"));
        }
    }
    // view was last used by the walk, so it has to be filled with the wanted record before it is
    // exported.
    if (!session->readAt(static_cast<int32_t>(position), &view))
        throw Error(
            pastEndSentence(*session, "the record at position " + std::to_string(position)));
    auto exporter = makeTextExporter(options.format, stdout);
    // The order that streamRecords keeps, for a single record: begin, the record, finish.
    exporter->begin(shape);
    exporter->recordUnconverted(view, converter);
    exporter->finish();
    return input.lossy() ? kExitFailed : kExitOk;
}

int runSchema(const host::Module &module, const SchemaOptions &options) {
    Converter converter(options.read.encoding);
    Input input = Input::prepare(module, options.file, options.read.salvage);
    auto session = input.open();
    TableShape shape = shapeOf(*session, converter, options.read, false, true);
    // Without a table name from the options, the input's base name is used.
    shape.table = options.table.empty() ? input.baseName() : options.table;
    // Comes after shapeOf, whose columns it gives their types, and before the statement is built
    // from them. When types are inferred this reads every record, though no row is printed.
    inferTypes(input, converter, options.read, shape);
    printOrFail(stdout, createTableStatement(shape) + ";\n");
    flushOrFail(stdout);
    return input.lossy() ? kExitFailed : kExitOk;
}

}  // namespace fcd
