/*
 * Repairs a damaged database and tells what became of it. The bytes, from a file or from standard
 * input, go through salvageBytes, which yields a new image and a report; the report is then put
 * into words as a one-line notice, a summary for people or JSON. runSalvage joins these into the
 * command: it settles the outputs before reading, tries the image in the reader module before
 * writing, and puts the summary last. Failures travel as exceptions, while partial or lost records
 * show in the exit code.
 */
#include "salvage_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "atomic_output.h"
#include "commands.h"
#include "error.h"
#include "exporters.h"
#include "input.h"

namespace fcd {

namespace {

// The file open for reading; throws fcd::Error when it is not a regular
// file that can be read.
int openDatabaseFile(const std::string &path, struct stat *info) {
    // Non-blocking, so that a FIFO with no writer cannot hang the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw Error(std::string("cannot read it: ") + std::strerror(errno));
    // Asks about the open descriptor, not the path, so the file checked is the one that will be
    // read even if the path is replaced meanwhile.
    const bool known = ::fstat(fd, info) == 0;
    // Kept now, because close may change errno before the message is made.
    const int why = errno;
    if (!known || !S_ISREG(info->st_mode)) {
        ::close(fd);
        throw Error(!known                   ? std::string("cannot read it: ") + std::strerror(why)
                    : S_ISDIR(info->st_mode) ? "cannot read it: is a directory"
                                             : "cannot read it: not a regular file");
    }
    // The descriptor is now the caller's to close.
    return fd;
}

// The file's bytes, as many as salvage reads; a read that fails, or a file
// that shrinks while it is read, is an error, never a short input.
std::vector<uint8_t> readDatabaseBytes(const std::string &path) {
    struct stat info {};
    const int fd = openDatabaseFile(path, &info);
    // The size is fixed here: what is added to the file later is not read, and an empty file gives
    // an empty vector without a read.
    std::vector<uint8_t> bytes(
        std::min<size_t>(static_cast<size_t>(info.st_size), salvage::kLargestInput));
    size_t got = 0;
    while (got < bytes.size()) {
        // May return fewer bytes than asked for, so the loop goes on from `got` until the vector
        // is full.
        ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw Error("cannot read it at offset " + std::to_string(got) + ": " +
                        std::strerror(error));
        }
        // The vector is not full yet, so the end of the file came earlier than fstat said.
        if (n == 0) {
            ::close(fd);
            throw Error("it became shorter while it was read (" + std::to_string(got) + " of " +
                        std::to_string(bytes.size()) + " bytes)");
        }
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return bytes;
}

// Only 1 takes the singular: "0 records", "1 record", "2 records".
std::string plural(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// An exact loss is given even when it is 0. Otherwise the count is only a lower bound: 12 intact,
// 1 partial and 3 lost read "12 intact, 1 partial, at least 3 lost", and a 0 is put into words so
// that it is not taken for a promise.
std::string recordsLine(const salvage::Report &report) {
    std::string text = std::to_string(report.recordsIntact) + " intact, " +
                       std::to_string(report.recordsPartial) + " partial, ";
    if (report.recordsLostKnown)
        text += std::to_string(report.recordsLost) + " lost";
    else if (report.recordsLost > 0)
        text += "at least " + std::to_string(report.recordsLost) + " lost";
    else
        text += "none known lost (how many the file held cannot be told)";
    return text;
}

// commit is reached only when fwrite took the whole of the data, so a short write throws with the
// file uncommitted.
void writeWhole(AtomicFile &file, const void *data, size_t size) {
    if (std::fwrite(data, 1, size, file.stream()) != size)
        throw Error("cannot write " + file.finalPath() + ": " + std::strerror(errno));
    file.commit();
}

// An empty path means that the output was not asked for, and is ruled out before outputKind sees
// it.
bool toStandardOutput(const std::string &path) {
    return !path.empty() && outputKind(path) == OutputKind::StandardOutput;
}

}  // namespace

// A lower bound is enough here, so recordsLostKnown is not looked at. Both the exit code and
// Input's lossy flag rest on this.
bool salvageLost(const salvage::Report &report) {
    return report.recordsPartial > 0 || report.recordsLost > 0;
}

salvage::Result salvageBytes(const host::Module &module, const std::vector<uint8_t> &bytes) {
    salvage::Result result = salvage::salvage(bytes.data(), bytes.size(), module.entries());
    // Callers can count on an image in what is returned, as a result without one ends here.
    if (!result.recovered) throw Error("nothing could be salvaged: " + result.message);
    return result;
}

// Opens the file and closes it again without looking at its contents, so a damaged database
// passes.
void checkSalvageable(const std::string &path) {
    struct stat info {};
    ::close(openDatabaseFile(path, &info));
}

salvage::Result salvageFile(const host::Module &module, const std::string &path) {
    return salvageBytes(module, readDatabaseBytes(path));
}

void reportSalvage(const std::string &name, const salvage::Report &report) {
    // Says nothing about a file that needed no repair.
    if (!report.changed) return;
    std::string line = "salvaged: records " + recordsLine(report);
    // When the reader delivered nothing, all the records came from salvage, and a count of those
    // added would tell nothing new.
    if (report.recordsDelivered > 0 && report.recordsAdded > 0)
        line += "; " + plural(report.recordsAdded, "record", "records") +
                " the reader did not deliver added";
    if (!report.transferUndone.empty()) line += "; a text-mode transfer undone";
    if (report.shiftsFound > 0) line += "; blocks found again after bytes went missing or in";
    if (report.layoutInferred) line += "; the layout read from the blocks";
    if (report.fieldCountInferred) line += "; the field count inferred from the records";
    if (report.namesGenerated > 0)
        line += "; " + plural(static_cast<uint64_t>(report.namesGenerated), "field", "fields") +
                " named field_N";
    reportProblem(name, line);
}

std::string salvageSummary(const std::string &input, const salvage::Report &r) {
    const bool run = r.layout == salvage::Layout::Run;
    // The short form: with nothing repaired, where the layout and the field count came from is of
    // no interest.
    if (!r.changed) {
        std::string text = input + ": nothing to repair: the reader takes every record\n";
        text += std::string("  layout:   ") + (run ? "run" : "linked") + "\n";
        text += "  fields:   " + std::to_string(r.fieldCount) + "\n";
        text += "  records:  " + std::to_string(r.recordsDelivered) + "\n";
        for (const std::string &note : r.notes) text += "  note:     " + note + "\n";
        return text;
    }
    std::string text = input + ": repaired\n";
    text += std::string("  layout:   ") + (run ? "run" : "linked") +
            (r.layoutInferred ? " (read from the blocks: the header is damaged)\n"
                              : " (from the header)\n");
    // An inferred count is named as such in either layout; only when it was not inferred does the
    // layout decide, the header for a run and the first record otherwise.
    text += "  fields:   " + std::to_string(r.fieldCount) +
            (r.fieldCountInferred ? " (inferred from the records and the form)\n"
             : run                ? " (from the header)\n"
                                  : " (counted over the first record)\n");
    if (r.namesGenerated > 0)
        text += "  names:    " + std::to_string(r.namesGenerated) + " of " +
                std::to_string(r.fieldCount) + " named field_N: their labels were lost\n";
    if (r.widthsLost) text += "  widths:   partly lost with the spec run: those fields show 10\n";
    if (!r.transferUndone.empty()) text += "  undone:   " + r.transferUndone + "\n";
    if (r.shiftsFound > 0)
        text += "  shifts:   bytes went missing or were inserted at " +
                plural(static_cast<uint64_t>(r.shiftsFound), "place", "places") +
                "; the blocks after them were found again\n";
    text += "  blocks:   " + std::to_string(r.blocksRead) + " read\n";
    text += "  records:  " + recordsLine(r) + "\n";
    // Left out when the reader delivered no record, as in reportSalvage; the line above has the
    // totals.
    if (r.recordsDelivered > 0)
        text += "  reader:   delivered " + plural(r.recordsDelivered, "record", "records") +
                " of the file as it is; " + std::to_string(r.recordsAdded) + " added\n";
    if (r.duplicatesDropped > 0)
        text += "  copies:   " + plural(r.duplicatesDropped, "record", "records") +
                " passed over: copies of records given back\n";
    for (const std::string &note : r.notes) text += "  note:     " + note + "\n";
    return text;
}

// Puts the JSON together by hand: numbers and flags go in bare, while free text such as the notes
// must pass through jsonString to be escaped.
std::string salvageReportJson(const std::string &input, const salvage::Report &r) {
    // Gives the bare words, since std::to_string would turn a bool into 1 or 0.
    auto flag = [](bool b) { return b ? "true" : "false"; };
    std::string json = "{\n";
    json += jsonNameMembers("input", input) + ",\n";
    // The std::string comes first because two C strings cannot be joined with +; the rest of the
    // line then appends to it.
    json += std::string("\"changed\":") + flag(r.changed) + ",\n";
    json += std::string("\"layout\":\"") + (r.layout == salvage::Layout::Run ? "run" : "linked") +
            "\",\"layoutInferred\":" + flag(r.layoutInferred) +
            ",\"version\":" + std::to_string(r.version) + ",\n";
    json += "\"fieldCount\":" + std::to_string(r.fieldCount) +
            ",\"fieldCountInferred\":" + flag(r.fieldCountInferred) +
            ",\"namesGenerated\":" + std::to_string(r.namesGenerated) +
            ",\"widthsLost\":" + flag(r.widthsLost) + ",\n";
    json += "\"blocksRead\":" + std::to_string(r.blocksRead) +
            ",\"recordsIntact\":" + std::to_string(r.recordsIntact) +
            ",\"recordsPartial\":" + std::to_string(r.recordsPartial) +
            ",\"recordsLost\":" + std::to_string(r.recordsLost) +
            ",\"recordsLostKnown\":" + flag(r.recordsLostKnown) + ",\n";
    json += "\"recordsDelivered\":" + std::to_string(r.recordsDelivered) +
            ",\"recordsAdded\":" + std::to_string(r.recordsAdded) +
            ",\"duplicatesDropped\":" + std::to_string(r.duplicatesDropped) +
            ",\"shiftsFound\":" + std::to_string(r.shiftsFound) +
            ",\"transferUndone\":" + jsonString(r.transferUndone) + ",\n";
    json += "\"notes\":[";
    for (size_t i = 0; i < r.notes.size(); ++i) {
        if (i > 0) json += ',';
        json += jsonString(r.notes[i]);
    }
    json += "],\n";
    json += "\"records\":[";
    for (size_t i = 0; i < r.records.size(); ++i) {
        const salvage::RecordReport &record = r.records[i];
        // The comma goes before each entry but the first. With no records the array holds just a
        // line break, which is still valid JSON.
        json += i == 0 ? "\n" : ",\n";
        json += "{\"position\":" + std::to_string(record.position) +
                ",\"repairedPosition\":" + std::to_string(record.repairedPosition) +
                ",\"state\":\"" +
                (record.state == salvage::RecordState::Intact ? "intact" : "partial") +
                "\",\"fieldsLost\":[";
        // Empty for a record that lost no field, which gives [].
        for (size_t f = 0; f < record.fieldsLost.size(); ++f) {
            if (f > 0) json += ',';
            json += std::to_string(record.fieldsLost[f]);
        }
        json += "]}";
    }
    json += "\n]}\n";
    return json;
}

int runSalvage(const host::Module &module, const SalvageOptions &options) {
    const bool repairedOut = toStandardOutput(options.output);
    const bool reportOut = toStandardOutput(options.reportPath);
    // Only the database is held back from a terminal; a report on standard output is text and may
    // go there.
    if (repairedOut && isatty(STDOUT_FILENO))
        throw UsageError(
            "the repaired database is binary, and is not written to a terminal: redirect "
            "standard output, or name a file with -o");
    // Checked before the input is read, so that outputs the plan refuses stop the command with
    // nothing written.
    OutputPlan plan;
    plan.addInput(options.input);
    plan.addOutput(options.output, "the repaired database");
    if (!options.reportPath.empty()) plan.addOutput(options.reportPath, "the report");
    plan.check();
    salvage::Result result = options.input == kStandardInput
                                 ? salvageBytes(module, readStandardInput(salvage::kLargestInput))
                                 : salvageFile(module, options.input);
    {
        // The module must take what is written.
        OpenResult status;
        // The session is wanted only for whether it opens, and is dropped at once. A refusal
        // throws before the output file is created.
        if (!Session::openBytes(module.entries(), options.input, result.image, &status))
            throw Error("the repaired database is not taken: " + status.reason);
    }
    AtomicFile repaired(options.output);
    writeWhole(repaired, result.image.data(), result.image.size());
    if (!options.reportPath.empty()) {
        // Comes after the database is committed, so a report that cannot be written leaves the
        // repaired database in place.
        AtomicFile report(options.reportPath);
        std::string json = salvageReportJson(options.input, result.report);
        writeWhole(report, json.data(), json.size());
    }
    // The summary gives way to an output on standard output.
    FILE *summaryOut = repairedOut || reportOut ? stderr : stdout;
    std::string summary = salvageSummary(options.input, result.report);
    // Added here and not in salvageSummary, which knows the report but not the output.
    summary += "  written:  " + (repairedOut ? std::string("standard output") : options.output) +
               (result.report.changed ? "\n" : ", a copy of the input\n");
    // Flushed now, so that a failed write is found here while it can still be reported as an
    // error.
    if (std::fputs(summary.c_str(), summaryOut) < 0 || std::fflush(summaryOut) != 0)
        throw Error(std::string("cannot write the summary: ") + std::strerror(errno));
    // Failure here does not mean that nothing was written: the outputs are complete, but a script
    // can tell that records came back partial or were lost.
    return salvageLost(result.report) ? kExitFailed : kExitOk;
}

}  // namespace fcd
