/*
 * Reads each input to its end and tells whether it is taken and what it holds. factsOf turns an
 * input into plain facts or a reason, takenText and takenJson word those facts, and runInfo goes
 * through the inputs in order, carrying on after one that fails. Text goes out input by input,
 * while JSON is gathered and printed once at the end as a single array.
 */
#include "commands/commands.h"

#include <algorithm>

#include "export/record_export.h"

namespace fcd {

namespace {

// What `info` tells of one input, read in full.
struct Facts {
    std::unique_ptr<Session> session;  // null when the input is not taken
    std::string reason;                // why not
    bool lossy = false, repaired = false;
    uint64_t records = 0;
    uint64_t cut = 0;  // records reaching past the end of the file
};

// An fcd Error at any stage, even halfway through the records, becomes the reason instead of
// leaving the function, so one bad input does not end the run.
Facts factsOf(const Module &module, const std::string &file, bool salvage) {
    Facts facts;
    try {
        Input input = Input::prepare(module.entries(), file, salvage, reportNotices());
        facts.lossy = input.lossy();
        facts.repaired = input.repaired();
        facts.session = input.open();
        RecordView record;
        while (facts.session->next(&record)) ++facts.records;
        // Asked once the loop has read to the end, so that the answer covers the whole file.
        facts.cut = facts.session->cutRecords().size();
    } catch (const Error &e) {
        // A null session is what marks an input as not taken. The counts may hold part of a
        // reading by then, so callers must look at the session before they use them.
        facts.session.reset();
        facts.reason = e.what();
    }
    return facts;
}

// Needs a session that is not null. With 40 records read and 2 cut, the records line starts "40
// whole, 2 reaching past the end of the file".
std::string takenText(const Facts &facts, bool salvage) {
    const Session &session = *facts.session;
    std::string text = !salvage         ? "  taken:    yes\n"
                       : facts.repaired ? "  taken:    yes, once salvaged\n"
                                        : "  taken:    yes; salvage found nothing to repair\n";
    text += "  format:   " + session.formatName() + "\n";
    text += "  fields:   " + std::to_string(session.fields().size()) + "\n";
    text += "  records:  " + std::to_string(facts.records);
    if (session.chainEndedEarly()) text += " (the record chain ends before the header's count)";
    if (facts.cut > 0)
        text += " whole, " + std::to_string(facts.cut) +
                " reaching past the end of the file (it seems to be cut short)";
    return text + "\n  size:     " + std::to_string(session.fileSize()) + " bytes\n";
}

// Continues the object that runInfo has opened with the file's name, hence the leading comma and
// the closing brace with no opening one.
std::string takenJson(const Facts &facts) {
    const Session &session = *facts.session;
    return ",\"taken\":true,\"salvaged\":" + std::string(facts.repaired ? "true" : "false") +
           ",\"format\":" + jsonString(session.formatName()) +
           ",\"fields\":" + std::to_string(session.fields().size()) +
           ",\"records\":" + std::to_string(facts.records) +
           ",\"recordsCutShort\":" + std::to_string(facts.cut) +
           ",\"size\":" + std::to_string(session.fileSize()) + "}";
}

}  // namespace

int runInfo(const Module &module, const InfoOptions &options) {
    const std::vector<std::string> &files = options.files;
    if (std::count(files.begin(), files.end(), std::string(kStandardInput)) > 1)
        throw UsageError("standard input (-) can only be read once");
    checkStandardOutputAgainst(files);
    int exitCode = kExitOk;
    std::string json = "[";
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string &file = files[i];
        std::string text = (i == 0 ? "" : "\n") + file + "\n";
        // The separator goes before each object but the first, so two inputs give "[", "{...},",
        // "{...}" and "]" on lines of their own.
        json += (i == 0 ? "\n{" : ",\n{") + jsonNameMembers("file", file);
        // Declared inside the loop, so a session is closed before the next input is opened.
        const Facts facts = factsOf(module, file, options.salvage);
        if (!facts.session) {
            text += "  taken:    no: " + facts.reason + "\n";
            json += ",\"taken\":false,\"reason\":" + jsonString(facts.reason) + "}";
        } else {
            text += takenText(facts, options.salvage);
            json += takenJson(facts);
        }
        if (options.format == ListFormat::Text) printOrFail(stdout, text);
        // Flushed before anything goes to standard error, so that on a terminal a file's facts
        // come ahead of its problem line.
        flushOrFail(stdout);
        if (!facts.session) {
            reportProblem(file, facts.reason);
            exitCode = kExitFailed;
            continue;
        }
        // An input can be taken and still fail the run. The exit code is never set back to
        // success, so one such input decides it.
        if (facts.lossy || facts.cut > 0) exitCode = kExitFailed;
        warnOfCutRecords(*facts.session, reportNotices());
    }
    if (options.format != ListFormat::Text) printOrFail(stdout, json + "\n]\n");
    flushOrFail(stdout);
    return exitCode;
}

}  // namespace fcd
