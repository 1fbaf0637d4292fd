// Excel workbooks (.xlsx): one sheet per database, its header row bold and
// frozen, its columns as wide as the fields' display widths, its cells
// text, or with --types infer numbers, dates and truth values. Text is
// always written as text, so that a value such as =1+2 is never a formula.
#pragma once

#include <memory>
#include <string>

#include "export/exporters.h"
#include "export/xlsx_rules.h"
#include "fcd/fcd.h"

struct lxw_workbook;
struct lxw_format;

namespace fcd {

class AtomicFile;

// One workbook, written into `file` when closed: by name into its
// temporary, or, where the file writes straight to standard output, a pipe
// or a device, into a scratch file that close() then copies there. The
// file itself is committed by the caller.
class XlsxTarget {
public:
    explicit XlsxTarget(AtomicFile &file);
    ~XlsxTarget();
    XlsxTarget(const XlsxTarget &) = delete;
    XlsxTarget &operator=(const XlsxTarget &) = delete;

    // An exporter for the sheet `name` (one of xlsxSheetNames()), which
    // it adds when it begins. What does not fit a sheet (rows past its
    // last, text past a cell's limit) is left out with a warning about
    // `input` to `notices`, and the workbook is then not whole().
    std::unique_ptr<Exporter> sheet(const std::string &name, const std::string &input,
                                    const NoticeSink &notices);
    // Whether every sheet holds all that it was given.
    bool whole() const { return whole_; }
    // Whether a sheet was begun and not finished: a sheet cannot be taken
    // out again, so such a workbook is not to be kept.
    bool sheetUnfinished() const { return unfinished_; }
    // Writes the workbook out; throws fcd::Error when it cannot.
    void close();

private:
    friend class XlsxSheetExporter;
    AtomicFile &file_;
    std::unique_ptr<AtomicFile> scratch_;  // where the file is written straight
    std::string tmpdir_;
    ::lxw_workbook *workbook_ = nullptr;
    ::lxw_format *bold_ = nullptr;
    ::lxw_format *date_ = nullptr;
    bool whole_ = true;
    bool unfinished_ = false;
};

}  // namespace fcd
