/*
 * Turns the result of a salvage into a summary for people or a JSON object. Both functions just
 * read the report and return a string; writing it out is the caller's part. The summary drops
 * lines that have nothing to tell, while the JSON keeps the same top-level members whatever their
 * values and adds the detail of single records.
 */
#include "export/salvage_report.h"

#include "export/exporters.h"
#include "reading/salvaged.h"

namespace fcd {

std::string salvageSummary(const std::string &input, const salvage::Report &r) {
    const bool run = r.layout == salvage::Layout::Run;
    // An unchanged file gets a short form and returns here, so the lines on repairs further down
    // can assume that something was changed.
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
    // The origin of the count is chosen in order: an inferred count says so whatever the layout,
    // otherwise a run file's count comes from the header and a linked file's from its first
    // record.
    text += "  fields:   " + std::to_string(r.fieldCount) +
            (r.fieldCountInferred ? " (inferred from the records and the form)\n"
             : run                ? " (from the header)\n"
                                  : " (counted over the first record)\n");
    // With 3 generated names among 12 fields the line reads "3 of 12 named field_N".
    if (r.namesGenerated > 0)
        text += "  names:    " + std::to_string(r.namesGenerated) + " of " +
                std::to_string(r.fieldCount) + " named field_N: their labels were lost\n";
    if (r.widthsLost) text += "  widths:   partly lost with the spec run: those fields show 10\n";
    if (!r.transferUndone.empty()) text += "  undone:   " + r.transferUndone + "\n";
    // The test keeps zero and negative counts away from the cast to an unsigned type.
    if (r.shiftsFound > 0)
        text += "  shifts:   bytes went missing or were inserted at " +
                plural(static_cast<uint64_t>(r.shiftsFound), "place", "places") +
                "; the blocks after them were found again\n";
    text += "  blocks:   " + std::to_string(r.blocksRead) + " read\n";
    text += "  records:  " + recordsLine(r) + "\n";
    // When the reader delivered nothing the whole line is left out, the number of added records
    // with it.
    if (r.recordsDelivered > 0)
        text += "  reader:   delivered " + plural(r.recordsDelivered, "record", "records") +
                " of the file as it is; " + std::to_string(r.recordsAdded) + " added\n";
    if (r.duplicatesDropped > 0)
        text += "  copies:   " + plural(r.duplicatesDropped, "record", "records") +
                " passed over: copies of records given back\n";
    for (const std::string &note : r.notes) text += "  note:     " + note + "\n";
    return text;
}

// The JSON is joined by hand, so the commas and quotes between members are this function's care.
// Fixed words such as "run" are quoted in place; free text goes through jsonString, which supplies
// its own quotes.
std::string salvageReportJson(const std::string &input, const salvage::Report &r) {
    // std::to_string would turn a bool into 1 or 0, where JSON needs the words true and false.
    auto flag = [](bool b) { return b ? "true" : "false"; };
    std::string json = "{\n";
    json += jsonNameMembers("input", input) + ",\n";
    json += std::string("\"changed\":") + flag(r.changed) + ",\n";
    json += std::string("\"layout\":\"") + (r.layout == salvage::Layout::Run ? "run" : "linked") +
            "\",\"layoutInferred\":" + flag(r.layoutInferred) +
            ",\"version\":" + std::to_string(r.version) + ",\n";
    json += "\"fieldCount\":" + std::to_string(r.fieldCount) +
            ",\"fieldCountInferred\":" + flag(r.fieldCountInferred) +
            ",\"namesGenerated\":" + std::to_string(r.namesGenerated) +
            ",\"widthsLost\":" + flag(r.widthsLost) + ",\n";
    // recordsLost is written even when recordsLostKnown is false, so a consumer has to read the
    // two together.
    json += "\"blocksRead\":" + std::to_string(r.blocksRead) +
            ",\"recordsIntact\":" + std::to_string(r.recordsIntact) +
            ",\"recordsPartial\":" + std::to_string(r.recordsPartial) +
            ",\"recordsLost\":" + std::to_string(r.recordsLost) +
            ",\"recordsLostKnown\":" + flag(r.recordsLostKnown) + ",\n";
    // An empty transferUndone stays in as an empty string, where the summary omits its line.
    json += "\"recordsDelivered\":" + std::to_string(r.recordsDelivered) +
            ",\"recordsAdded\":" + std::to_string(r.recordsAdded) +
            ",\"duplicatesDropped\":" + std::to_string(r.duplicatesDropped) +
            ",\"shiftsFound\":" + std::to_string(r.shiftsFound) +
            ",\"transferUndone\":" + jsonString(r.transferUndone) + ",\n";
    json += "\"notes\":[";
    // The comma goes before every note but the first, so no notes give [] and none trails at the
    // end.
    for (size_t i = 0; i < r.notes.size(); ++i) {
        if (i > 0) json += ',';
        json += jsonString(r.notes[i]);
    }
    json += "],\n";
    json += "\"records\":[";
    for (size_t i = 0; i < r.records.size(); ++i) {
        const salvage::RecordReport &record = r.records[i];
        // Puts each record on a line of its own; without records the array holds just a line
        // break, which is still valid JSON.
        json += i == 0 ? "\n" : ",\n";
        // A state other than Intact is written as "partial", so a state added to RecordState would
        // show as that until it is handled here.
        json += "{\"position\":" + std::to_string(record.position) +
                ",\"repairedPosition\":" + std::to_string(record.repairedPosition) +
                ",\"state\":\"" +
                (record.state == salvage::RecordState::Intact ? "intact" : "partial") +
                "\",\"fieldsLost\":[";
        // Lost fields 2 and 5 give [2,5]; a record that lost none gets an empty array.
        for (size_t f = 0; f < record.fieldsLost.size(); ++f) {
            if (f > 0) json += ',';
            json += std::to_string(record.fieldsLost[f]);
        }
        json += "]}";
    }
    json += "\n]}\n";
    return json;
}

}  // namespace fcd
