/*
 * Reads a database file whole into memory, hands the bytes to salvage, and words the resulting
 * report for the user. A file goes through opening, reading and salvaging in turn, and a failure
 * at any step leaves as an exception, so a caller that gets a result has one marked recovered. The
 * sentence builders work from the report alone and touch no file.
 */
#include "reading/salvaged.h"

#include <algorithm>
#include <cstring>

#include "error.h"
#include "stream/host_stream.h"

namespace fcd {

namespace {

// The file open for reading, as a session opens it; throws fcd::Error when
// it is not a regular file that can be read.
std::unique_ptr<host::Stream> openDatabaseFile(const std::string &path) {
    std::string why;
    std::unique_ptr<host::Stream> stream = host::Stream::openFile(path, &why);
    if (!stream) throw Error("cannot read it: " + why);
    return stream;
}

// The file's bytes, as many as salvage reads; a read that fails, or a file
// that shrinks while it is read, is an error, never a short input.
std::vector<uint8_t> readDatabaseBytes(const std::string &path) {
    std::unique_ptr<host::Stream> stream = openDatabaseFile(path);
    // The smaller of the two sizes wins: a file larger than kLargestInput is read only up to that
    // limit, without an error.
    std::vector<uint8_t> bytes(
        std::min<size_t>(static_cast<size_t>(stream->dataSize()), salvage::kLargestInput));
    stream->peek(0, bytes.data(), bytes.size());
    // The buffer keeps its full size however much was read, so the stream's fault is what tells a
    // failed read; unchecked, a partial read would go to salvage as if complete.
    if (const std::optional<host::ReadFault> &fault = stream->fault()) {
        // An error number of 0 means that no system call failed but the bytes ran out: a fault at
        // offset 4096 of 10000 gives "4096 of 10000 bytes".
        if (fault->error != 0)
            throw Error("cannot read it at offset " + std::to_string(fault->offset) + ": " +
                        std::strerror(fault->error));
        throw Error("it became shorter while it was read (" + std::to_string(fault->offset) +
                    " of " + std::to_string(bytes.size()) + " bytes)");
    }
    return bytes;
}

}  // namespace

std::string plural(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string recordsLine(const salvage::Report &report) {
    std::string text = std::to_string(report.recordsIntact) + " intact, " +
                       std::to_string(report.recordsPartial) + " partial, ";
    // A known loss is printed as exact, even 0. Otherwise the count is only a lower bound: 2 gives
    // "at least 2 lost", and 0 must not read as "0 lost".
    if (report.recordsLostKnown)
        text += std::to_string(report.recordsLost) + " lost";
    else if (report.recordsLost > 0)
        text += "at least " + std::to_string(report.recordsLost) + " lost";
    else
        text += "none known lost (how many the file held cannot be told)";
    return text;
}

std::string salvageLine(const salvage::Report &report) {
    if (!report.changed) return {};
    std::string line = "salvaged: records " + recordsLine(report);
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
    return line;
}

// False does not prove that nothing was lost: it is also the answer when the loss is unknown and
// counted as 0.
bool salvageLost(const salvage::Report &report) {
    return report.recordsPartial > 0 || report.recordsLost > 0;
}

salvage::Result salvageBytes(const host::ModuleEntries &module, const std::vector<uint8_t> &bytes) {
    salvage::Result result = salvage::salvage(bytes.data(), bytes.size(), module);
    if (!result.recovered)
        throw Error("nothing could be salvaged: " + result.message, FailureKind::Damaged);
    return result;
}

// The stream is dropped at once and no content is read here, so only a failure to open shows up.
void checkSalvageable(const std::string &path) { openDatabaseFile(path); }

salvage::Result salvageFile(const host::ModuleEntries &module, const std::string &path) {
    return salvageBytes(module, readDatabaseBytes(path));
}

}  // namespace fcd
