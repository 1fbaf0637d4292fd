// What a spreadsheet in Excel's format can hold, and how fcd's values are
// fitted to it: sheet names within Excel's rules, text cut to a cell's
// limit and kept from being read as one of Excel's escapes, dates as the
// day numbers a date cell holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fcd {

// Rows in a sheet, the header's among them; columns; characters (UTF-16
// code units) in a cell.
inline constexpr uint64_t kXlsxMostRows = 1'048'576;
inline constexpr uint64_t kXlsxMostColumns = 16'384;
inline constexpr size_t kXlsxMostCellCharacters = 32'767;
// The longest sheet name, in characters.
inline constexpr size_t kXlsxMostSheetNameCharacters = 31;

// A sheet name for each wanted name, in order: the characters Excel refuses
// in one ([]:*?/\ and control characters) become _, a ' at either end is
// dropped, bytes that are not UTF-8 become U+FFFD, an empty name becomes
// Sheet, the name is cut to 31 characters, and a name met before (ignoring
// case) or Excel's own History gets _2, _3, ... within those 31.
std::vector<std::string> xlsxSheetNames(const std::vector<std::string> &wanted);

// Text as a cell takes it. Excel reads _xHHHH_ in a cell's text as the
// character HHHH, so the _ that starts such a run is written as _x005F_;
// the control characters XML cannot hold are left to the workbook writer,
// which escapes them so; NUL, which no cell holds, becomes U+FFFD. Text
// longer than a cell holds is cut at the last whole character that fits,
// and `cut` says so.
struct CellText {
    std::string text;
    bool cut = false;
};
CellText xlsxCellText(std::string_view value);

// The day number of a date "YYYY-MM-DD" in a cell formatted as a date
// (1900-03-01 is 61); none for text that is not such a date, or for a date
// before 1900-03-01, which Excel and other spreadsheets number differently
// (Excel counts a 29 February 1900 that never was).
std::optional<double> xlsxDateNumber(std::string_view isoDate);

}  // namespace fcd
