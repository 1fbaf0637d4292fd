// libxlsxwriter's functions, loaded the first time a workbook is written.
// Linked in, the library would bring its zip and crypto libraries into
// every start of fcd, whose relocation costs more than a small export.
#pragma once

#include <xlsxwriter.h>

namespace fcd {

// The members are the library's functions of the same names.
struct XlsxWriterLibrary {
    decltype(&::workbook_new_opt) workbook_new_opt;
    decltype(&::workbook_add_format) workbook_add_format;
    decltype(&::workbook_add_worksheet) workbook_add_worksheet;
    decltype(&::workbook_close) workbook_close;
    decltype(&::lxw_workbook_free) lxw_workbook_free;
    decltype(&::format_set_bold) format_set_bold;
    decltype(&::format_set_num_format) format_set_num_format;
    decltype(&::worksheet_freeze_panes) worksheet_freeze_panes;
    decltype(&::worksheet_set_column) worksheet_set_column;
    decltype(&::worksheet_write_string) worksheet_write_string;
    decltype(&::worksheet_write_number) worksheet_write_number;
    decltype(&::worksheet_write_boolean) worksheet_write_boolean;
    decltype(&::lxw_strerror) lxw_strerror;
};

// The loaded library; throws fcd::Error saying what is missing when it
// cannot be loaded.
const XlsxWriterLibrary &xlsxWriter();

}  // namespace fcd
