/*
 * Repairs a database in memory, proves that the result can be opened, and only then writes it,
 * followed by the report if one is wanted and a summary. Every path is checked before the input is
 * read. The summary moves to standard error when standard output carries the database or the
 * report, so the two never mix.
 */
#include "commands/commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "commands/report.h"
#include "export/salvage_report.h"
#include "output/atomic_output.h"
#include "reading/salvaged.h"
#include "reading/session.h"
#include "reading/standard_input.h"

namespace fcd {

namespace {

// The commit comes only after all bytes were accepted; a short write throws before it.
void writeWhole(AtomicFile &file, const void *data, size_t size) {
    if (std::fwrite(data, 1, size, file.stream()) != size)
        throw Error("cannot write " + file.finalPath() + ": " + std::strerror(errno));
    file.commit();
}

// An empty path means that no such output was asked for, so it is ruled out before its kind is
// looked up.
bool toStandardOutput(const std::string &path) {
    return !path.empty() && outputKind(path) == OutputKind::StandardOutput;
}

}  // namespace

int runSalvage(const Module &module, const SalvageOptions &options) {
    const bool repairedOut = toStandardOutput(options.output);
    const bool reportOut = toStandardOutput(options.reportPath);
    if (repairedOut && isatty(STDOUT_FILENO))
        throw UsageError(
            "the repaired database is binary, and is not written to a terminal: redirect "
            "standard output, or name a file with -o");
    OutputPlan plan;
    plan.addInput(options.input);
    plan.addOutput(options.output, "the repaired database");
    if (!options.reportPath.empty()) plan.addOutput(options.reportPath, "the report");
    // Run once the input and all outputs are in the plan, so that a clash is refused before any
    // work is done.
    plan.check();
    salvage::Result result =
        options.input == kStandardInput
            ? salvageBytes(module.entries(),
                           readStandardInput(salvage::kLargestInput, reportNotices()))
            : salvageFile(module.entries(), options.input);
    {
        // The module must take what is written.
        Failure failure;
        // Opened only to see whether it is taken; the session is dropped at once. This stands
        // before the output is created, so a refused image writes nothing.
        if (!Session::openBytes(module.entries(), options.input, result.image, &failure))
            throw Error("the repaired database is not taken: " + failure.message,
                        FailureKind::Damaged);
    }
    // The database is committed before the report is begun, so a failure in the report leaves the
    // repaired file in place.
    AtomicFile repaired(options.output);
    writeWhole(repaired, result.image.data(), result.image.size());
    if (!options.reportPath.empty()) {
        AtomicFile report(options.reportPath);
        std::string json = salvageReportJson(options.input, result.report);
        writeWhole(report, json.data(), json.size());
    }
    // The summary gives way to an output on standard output.
    FILE *summaryOut = repairedOut || reportOut ? stderr : stdout;
    std::string summary = salvageSummary(options.input, result.report);
    summary += "  written:  " + (repairedOut ? std::string("standard output") : options.output) +
               (result.report.changed ? "\n" : ", a copy of the input\n");
    // fputs may only fill the buffer, so a full disk can show up as late as the flush.
    if (std::fputs(summary.c_str(), summaryOut) < 0 || std::fflush(summaryOut) != 0)
        throw Error(std::string("cannot write the summary: ") + std::strerror(errno));
    // Lost data gives exit status 1 even though every output was written.
    return salvageLost(result.report) ? kExitFailed : kExitOk;
}

}  // namespace fcd
