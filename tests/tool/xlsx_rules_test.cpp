// How values and names are fitted to what a workbook holds: sheet names
// within Excel's rules, text cut to a cell's limit and kept from reading
// as an escape, dates as a date cell's day numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/xlsx_rules.h"

namespace fcd {
namespace {

TEST(XlsxSheetNames, FollowExcelsRules) {
    const std::string thirtyOne(31, 'n');
    struct Case {
        std::vector<std::string> wanted;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {{"BOOKS"}, {"BOOKS"}},
        {{"a[b]c:d*e?f/g\\h"}, {"a_b_c_d_e_f_g_h"}},
        {{"tab\there\x01"}, {"tab_here_"}},
        {{"'quoted'"}, {"quoted"}},
        {{"''"}, {"Sheet"}},
        {{""}, {"Sheet"}},
        {{thirtyOne + "xyz"}, {thirtyOne}},
        // Cut, the name would end in ', which goes too.
        {{std::string(30, 'n') + "'x"}, {std::string(30, 'n')}},
        // 31 characters, not bytes; and a cut never splits a character.
        {{std::string(20, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3"
                                 "\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
         {std::string(20, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3"
                                 "\xa9\xc3\xa9\xc3\xa9\xc3\xa9"}},
        // A character past U+FFFF counts two, as Excel counts it.
        {{std::string(30, 'a') + "\xf0\x9f\x98\x80"}, {std::string(30, 'a')}},
        {{"bad\xff"}, {"bad\xef\xbf\xbd"}},
        // Names met before, without regard to case, and Excel's own History.
        {{"Books", "BOOKS", "books"}, {"Books", "BOOKS_2", "books_3"}},
        {{"M\xc3\x9cNCHEN", "m\xc3\xbcnchen"}, {"M\xc3\x9cNCHEN", "m\xc3\xbcnchen_2"}},
        {{"history", "History"}, {"history_2", "History_3"}},
        {{thirtyOne, thirtyOne}, {thirtyOne, std::string(29, 'n') + "_2"}},
        // A name that a suffix made is taken too.
        {{"a_2", "a", "a"}, {"a_2", "a", "a_3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wanted.front());
        EXPECT_EQ(xlsxSheetNames(c.wanted), c.names);
    }
}

TEST(XlsxCellText, KeepsTextAsItIsWithinACell) {
    const std::string limit(kXlsxMostCellCharacters, 'a');
    const std::string smile = "\xf0\x9f\x98\x80";  // two UTF-16 code units
    struct Case {
        std::string value;
        std::string text;
        bool cut;
    };
    const std::vector<Case> cases = {
        {"plain", "plain", false},
        {"=1+2", "=1+2", false},
        {"snake_case_name", "snake_case_name", false},
        // What Excel would read as the character A stays these seven.
        {"_x0041_", "_x005F_x0041_", false},
        {"a_X00fF_b_x004_", "a_x005F_X00fF_b_x004_", false},
        {"_x00G1_", "_x00G1_", false},
        {limit, limit, false},
        {limit + "b", limit, true},
        {std::string(kXlsxMostCellCharacters - 1, 'a') + smile, limit.substr(1), true},
        // The escape counts where the writer is handed the text.
        {std::string(kXlsxMostCellCharacters - 3, 'a') + "_x0041_",
         std::string(kXlsxMostCellCharacters - 3, 'a'), true},
        {"bad\xff", "bad\xef\xbf\xbd", false},
        {std::string("nul\0x", 5), "nul\xef\xbf\xbdx", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.substr(0, 40));
        const CellText cell = xlsxCellText(c.value);
        EXPECT_EQ(cell.text, c.text);
        EXPECT_EQ(cell.cut, c.cut);
    }
}

TEST(XlsxDateNumber, CountsDaysAsADateCellDoes) {
    struct Case {
        const char *date;
        std::optional<double> number;
    };
    const std::vector<Case> cases = {
        {"1900-03-01", 61},
        {"1988-08-27", 32382},
        {"2000-02-29", 36585},
        {"9999-12-31", 2958465},
        // Excel numbers the first two months of 1900 one off from others.
        {"1900-02-28", std::nullopt},
        {"1888-05-03", std::nullopt},
        {"1999-02-29", std::nullopt},
        {"1900-02-29", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-04-31", std::nullopt},
        {"08/27/1988", std::nullopt},
        {"1988-8-27", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(xlsxDateNumber(c.date), c.number);
    }
}

}  // namespace
}  // namespace fcd
