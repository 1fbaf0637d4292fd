#include "commands/commands.h"

#include <algorithm>

#include "export/record_export.h"

namespace fcd {

int runInfo(const Module &module, const InfoOptions &options) {
    const std::vector<std::string> &files = options.files;
    const bool salvage = options.salvage;
    const ListFormat format = options.format;
    if (std::count(files.begin(), files.end(), std::string(kStandardInput)) > 1)
        throw UsageError("standard input (-) can only be read once");
    int exitCode = kExitOk;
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
            Input input = Input::prepare(module.entries(), file, salvage, reportNotices());
            lossy = input.lossy();
            repaired = input.repaired();
            session = input.open();
            RecordView record;
            while (session->next(&record)) ++records;
        } catch (const Error &e) {
            session.reset();
            reason = e.what();
        }
        if (!session) {
            text += "  taken:    no: " + reason + "\n";
            json += ",\"taken\":false,\"reason\":" + jsonString(reason) + "}";
            if (format == ListFormat::Text) printOrFail(stdout, text);
            flushOrFail(stdout);
            reportProblem(file, reason);
            exitCode = kExitFailed;
            continue;
        }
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
        warnOfCutRecords(*session, reportNotices());
    }
    if (format != ListFormat::Text) printOrFail(stdout, json + "\n]\n");
    flushOrFail(stdout);
    return exitCode;
}

}  // namespace fcd
