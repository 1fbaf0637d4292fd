// Workbooks through libxlsxwriter, in its constant-memory mode: each row
// goes to a temporary file of the library's as soon as the next begins, so
// that a database of any size streams through.
#include "export/xlsx_export.h"

#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "error.h"
#include "export/xlsx_writer_library.h"
#include "output/atomic_output.h"

namespace fcd {

namespace {

// Integers past 15 digits are text: a spreadsheet shows no more digits of
// a number, and holds no more exactly past 2^53.
constexpr int64_t kLargestExactInteger = 999'999'999'999'999;
// Excel's widest column, in characters.
constexpr double kWidestColumn = 255;
constexpr const char *kDateFormat = "yyyy-mm-dd";

// Grouping runs from the right, so an insertion never shifts the places still to come. For
// 1048576, `at` is 7 and then 4, the blanks go in at 4 and at 1, and the result is "1 048 576".
// Three digits or fewer stay as they are.
std::string withThousands(uint64_t n) {
    std::string digits = std::to_string(n);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, " ");
    return digits;
}

// Counts the bytes that do not continue a UTF-8 sequence (those not of the form 10xxxxxx), which
// gives code points: "é" is two bytes and counts as one. The result only sizes a column.
size_t charactersIn(std::string_view utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Where a scratch workbook for a pipe or a device is made: $TMPDIR, else /tmp.
std::string scratchFolder() {
    // A TMPDIR set to nothing counts as unset; otherwise scratch names would start at the root
    // folder.
    const char *tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

std::string scratchName() {
    // The process id keeps concurrent processes apart, and the counter keeps apart the workbooks
    // of one process, even when several threads make them.
    static std::atomic<unsigned> made{0};
    return scratchFolder() + "/fcd-" + std::to_string(getpid()) + "-" +
           std::to_string(made.fetch_add(1)) + ".xlsx";
}

// Copies the file at `path` into `out`.
void copyInto(const std::string &path, FILE *out, const std::string &outName) {
    FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) throw Error("cannot read back " + path + ": " + std::strerror(errno));
    std::unique_ptr<char[]> buffer(new char[size_t{1} << 16]);
    size_t got;
    while ((got = std::fread(buffer.get(), 1, size_t{1} << 16, in)) > 0) {
        if (std::fwrite(buffer.get(), 1, got, out) != got) {
            // Saved first, because fclose() may overwrite errno before the message is built.
            const int saved = errno;
            std::fclose(in);
            throw Error("cannot write " + outName + ": " + std::strerror(saved));
        }
    }
    // fread() returns 0 at the end of the file and on an error alike, so the stream has to be
    // asked, and before it is closed.
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) throw Error("cannot read back " + path);
}

}  // namespace

// Writes one sheet: begin() once, record() for each row, then finish(). It keeps a reference to
// its target and reports back through the target's flags, so the target must outlive it.
class XlsxSheetExporter : public Exporter {
public:
    XlsxSheetExporter(XlsxTarget &target, std::string name, std::string input, NoticeSink notices)
        : target_(target),
          name_(std::move(name)),
          input_(std::move(input)),
          notices_(std::move(notices)) {}

    void begin(const TableShape &shape) override {
        shape_ = shape;
        const size_t columns = shape.columns.size() + (shape.withPosition ? 1 : 0);
        // Checked before the sheet is added, so a table that is too wide leaves the workbook as it
        // was.
        if (columns > kXlsxMostColumns)
            throw Error("has " + std::to_string(columns) + " columns, and a sheet holds " +
                        withThousands(kXlsxMostColumns));
        sheet_ = xlsxWriter().workbook_add_worksheet(target_.workbook_, name_.c_str());
        if (sheet_ == nullptr) throw Error("cannot add the sheet " + name_);
        // Set as soon as the sheet exists and cleared at the end of finish(), so an exception
        // anywhere between leaves it set.
        target_.unfinished_ = true;
        lxw_col_t column = 0;
        if (shape.withPosition) header(column++, std::string(kPositionColumn), 10);
        for (const Column &c : shape.columns) header(column++, c.column, c.width);
        xlsxWriter().worksheet_freeze_panes(sheet_, 1, 0);
        // Row 0 is the header, which leaves rows 1 to 1 048 575 for records.
        row_ = 1;
    }

    void record(int32_t position, const std::vector<std::string> &values) override {
        // Rows past the last are counted rather than refused, so that finish() can give their
        // total in a single warning.
        if (row_ >= kXlsxMostRows) {
            ++rowsLeftOut_;
            return;
        }
        // The row advances even when every value is empty. Rows must only go up, as
        // constant-memory mode cannot return to one already flushed.
        const auto row = static_cast<lxw_row_t>(row_++);
        lxw_col_t column = 0;
        if (shape_.withPosition)
            check(xlsxWriter().worksheet_write_number(sheet_, row, column++, position, nullptr));
        // `column` moves on with `i` even when an empty value is skipped, which keeps later values
        // under their own headers. A record with too few values is filled up with empty cells.
        for (size_t i = 0; i < shape_.columns.size(); ++i, ++column) {
            const std::string_view value = i < values.size() ? values[i] : std::string_view();
            if (value.empty()) continue;  // an empty cell
            if (shape_.typed)
                typed(row, column, shape_.columns[i].type, value);
            else
                text(row, column, value);
        }
    }

    void finish() override {
        if (rowsLeftOut_ != 0) {
            warn(notices_, input_,
                 "a sheet holds " + withThousands(kXlsxMostRows - 1) +
                     " records below its header: the " + withThousands(rowsLeftOut_) +
                     " after them are left out (--limit takes fewer)");
            target_.whole_ = false;
        }
        if (valuesCut_ != 0) {
            warn(notices_, input_,
                 withThousands(valuesCut_) + (valuesCut_ == 1 ? " value was" : " values were") +
                     " cut to " + withThousands(kXlsxMostCellCharacters) +
                     " characters, the most a cell holds");
            target_.whole_ = false;
        }
        target_.unfinished_ = false;
    }

private:
    void header(lxw_col_t column, const std::string &name, uint32_t width) {
        const CellText cell = xlsxCellText(name);
        check(xlsxWriter().worksheet_write_string(sheet_, 0, column, cell.text.c_str(),
                                                  target_.bold_));
        // As wide as the field shows its values, and its name in the header.
        const double characters = std::max<double>({double(width), double(charactersIn(name)), 1});
        // A field 10 wide named CUSTOMER_NAME gets 13. The floor of 1 keeps a column from having
        // zero width, which would hide it.
        check(xlsxWriter().worksheet_set_column(sheet_, column, column,
                                                std::min(characters, kWidestColumn), nullptr));
    }

    void text(lxw_row_t row, lxw_col_t column, std::string_view value) {
        const CellText cell = xlsxCellText(value);
        if (cell.cut) ++valuesCut_;
        check(xlsxWriter().worksheet_write_string(sheet_, row, column, cell.text.c_str(), nullptr));
    }

    // Picks the kind of cell from what the value turned out to be, not from the column's type
    // alone, so one column can mix numbers or dates with text.
    void typed(lxw_row_t row, lxw_col_t column, const InferredType &type, std::string_view value) {
        if (type.type == ColumnType::Text) return text(row, column, value);
        const TypedValue v = typedValue(type, value);
        switch (v.kind) {
        case TypedValue::Kind::Null: return;
        case TypedValue::Kind::Integer:
            // 1234567890123456 has 16 digits and is written as text, from the value as given.
            // Comparing with both bounds avoids negating the smallest int64, which would overflow.
            if (v.integer > kLargestExactInteger || v.integer < -kLargestExactInteger)
                return text(row, column, value);
            return check(xlsxWriter().worksheet_write_number(
                sheet_, row, column, static_cast<double>(v.integer), nullptr));
        case TypedValue::Kind::Real:
            return check(xlsxWriter().worksheet_write_number(sheet_, row, column, v.real, nullptr));
        case TypedValue::Kind::Boolean:
            return check(
                xlsxWriter().worksheet_write_boolean(sheet_, row, column, v.boolean, nullptr));
        // Dates arrive here, and so do values that did not fit their column's type. 1988-08-27
        // becomes day 32382 in the date format, while 1899-12-31 stays text.
        case TypedValue::Kind::Text:
            // A date comes as YYYY-MM-DD; one that a date cell cannot hold
            // stays that text.
            if (type.type == ColumnType::Date)
                if (const auto day = xlsxDateNumber(v.text))
                    return check(xlsxWriter().worksheet_write_number(sheet_, row, column, *day,
                                                                     target_.date_));
            return text(row, column, v.text);
        }
    }

    // Turns the library's error codes into exceptions, which end the sheet before finish() can
    // mark it complete.
    void check(lxw_error error) {
        if (error != LXW_NO_ERROR)
            throw Error("cannot write the sheet " + name_ + ": " +
                        xlsxWriter().lxw_strerror(error));
    }

    XlsxTarget &target_;
    std::string name_;
    std::string input_;
    NoticeSink notices_;
    // Null until begin(); the workbook owns it, so it is not freed here.
    lxw_worksheet *sheet_ = nullptr;
    // The next row to write; it stops at kXlsxMostRows.
    uint64_t row_ = 0;
    uint64_t rowsLeftOut_ = 0;
    uint64_t valuesCut_ = 0;
};

XlsxTarget::XlsxTarget(AtomicFile &file) : file_(file), tmpdir_(scratchFolder()) {
    std::string path;
    // An empty temporary path means the output is written straight to its destination, where the
    // library could not seek.
    if (file.tempPath().empty()) {
        // The workbook's writer opens a file by name, and seeks in it.
        scratch_ = std::make_unique<AtomicFile>(scratchName(), OutputTarget::ByName);
        // Closed because the library opens the path itself; only the name is needed from here on.
        scratch_->closeStream();
        path = scratch_->tempPath();
    } else {
        file.closeStream();
        path = file.tempPath();
    }
    lxw_workbook_options options{};
    // This mode obliges the exporters to write row by row, downwards.
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmpdir_.data();
    workbook_ = xlsxWriter().workbook_new_opt(path.c_str(), &options);
    if (workbook_ == nullptr) throw Error("cannot make a workbook for " + file.shownName());
    // Both formats belong to the workbook and are released with it.
    bold_ = xlsxWriter().workbook_add_format(workbook_);
    xlsxWriter().format_set_bold(bold_);
    date_ = xlsxWriter().workbook_add_format(workbook_);
    xlsxWriter().format_set_num_format(date_, kDateFormat);
}

XlsxTarget::~XlsxTarget() {
    // Reached with a workbook only when close() was never called, as when an export is given up.
    if (workbook_ != nullptr) xlsxWriter().lxw_workbook_free(workbook_);
}

std::unique_ptr<Exporter> XlsxTarget::sheet(const std::string &name, const std::string &input,
                                            const NoticeSink &notices) {
    return std::make_unique<XlsxSheetExporter>(*this, name, input, notices);
}

void XlsxTarget::close() {
    lxw_workbook *workbook = workbook_;
    // workbook_close() frees the workbook even when it fails, so the pointer is cleared
    // beforehand; otherwise the destructor would free it a second time.
    workbook_ = nullptr;
    if (const lxw_error error = xlsxWriter().workbook_close(workbook); error != LXW_NO_ERROR)
        throw Error("cannot write " + file_.shownName() + ": " + xlsxWriter().lxw_strerror(error));
    // The scratch file is complete only after the workbook has closed, so the copy comes last, and
    // the scratch is let go once its bytes have been read.
    if (scratch_) {
        copyInto(scratch_->tempPath(), file_.stream(), file_.shownName());
        scratch_.reset();
    }
}

}  // namespace fcd
