/*
 * Lists the columns of one input as JSON, CSV or an aligned text table. The input is opened and
 * its shape worked out first, then the whole text is built in memory and printed in one go, so an
 * input that cannot be read leaves standard output empty. A lossy input still gets its list, but
 * the exit status is then 1.
 */
#include "commands/commands.h"

#include <algorithm>

#include "export/format_rules.h"

namespace fcd {

namespace {

// Pads by characters on the screen, not bytes, so that a UTF-8 name with accents still lines up.
// Text that is already wide enough comes back whole, never cut.
std::string padRight(const std::string &text, size_t width, bool raw) {
    size_t length = displayLength(text, raw);
    return length >= width ? text : text + std::string(width - length, ' ');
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

int runFields(const Module &module, const FieldsOptions &options) {
    const std::string &file = options.file;
    const ReadOptions &read = options.read;
    const ListFormat format = options.format;
    checkStandardOutputAgainst({file});
    // Checked before the input is prepared, so that a refusal comes before any reading.
    if (format == ListFormat::Json) checkFormatRequest({Format::Json, read.encoding}, false);
    Converter converter(read.encoding);
    Input input = Input::prepare(module.entries(), file, read.salvage, reportNotices());
    auto session = input.open();
    TableShape shape = shapeOf(*session, converter, read, false, true);
    std::string text;
    if (format == ListFormat::Json) {
        text = jsonFieldList(shape.columns, false) + "\n";
    } else if (format == ListFormat::Csv) {
        text = csvRow({"number", "name", "width", "column"});
        for (const Column &c : shape.columns)
            text += csvRow({std::to_string(c.number), c.name, std::to_string(c.width), c.column});
    } else {
        // 4 is the length of the heading "name", so the column is never narrower than its title.
        size_t nameWidth = 4;
        for (const Column &c : shape.columns)
            nameWidth = std::max(nameWidth, displayLength(c.name, shape.raw));
        // As wide as the column count when written out: 12 columns give 2, so "7" gets one space
        // before it.
        size_t numberWidth = std::max<size_t>(1, std::to_string(shape.columns.size()).size());
        text = std::string(numberWidth - 1, ' ') + "#  " + padRight("name", nameWidth, false) +
               "  width  column\n";
        for (const Column &c : shape.columns) {
            std::string number = std::to_string(c.number);
            std::string width = std::to_string(c.width);
            // Both std::min calls keep an unsigned subtraction from wrapping round: a number
            // longer than its column gets no padding instead of a huge count.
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

}  // namespace fcd
