// How dates and numbers are read under a date order and a decimal comma,
// and columns whose type is named rather than inferred: each value read in
// the styles allowed, and those that fit no style counted and made null.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "export/type_inference.h"

namespace {

using fcd::ColumnType;
using fcd::DateOrder;

struct Reading {
    std::optional<DateOrder> order;
    bool decimalComma = false;
    std::optional<ColumnType> named = std::nullopt;
};

struct Column {
    fcd::InferredType type;
    std::vector<std::string> values;  // each as render() gives it
};

// A typed value in short: null, i:12, r:3.5, t:text, b:true.
std::string render(const fcd::TypedValue &v) {
    switch (v.kind) {
    case fcd::TypedValue::Kind::Null: return "null";
    case fcd::TypedValue::Kind::Integer: return "i:" + std::to_string(v.integer);
    case fcd::TypedValue::Kind::Real: {
        char text[32];
        std::snprintf(text, sizeof text, "r:%g", v.real);
        return text;
    }
    case fcd::TypedValue::Kind::Text: return "t:" + v.text;
    case fcd::TypedValue::Kind::Boolean: return v.boolean ? "b:true" : "b:false";
    }
    return "?";
}

Column read(const std::vector<std::string> &values, const Reading &reading) {
    fcd::TypeOptions options;
    options.dateOrder = reading.order;
    options.decimalComma = reading.decimalComma;
    fcd::TypeInference inference(options, reading.named, true);
    for (const std::string &value : values) inference.add(value);
    Column column{inference.result(), {}};
    for (const std::string &value : values)
        column.values.push_back(render(fcd::typedValue(column.type, value)));
    return column;
}

std::string joined(const std::vector<std::string> &values) {
    std::string text;
    for (const std::string &value : values) text += "[" + value + "]";
    return text;
}

TEST(DateOrder, ReadsDatesOfAnySeparatorInTheOrderGiven) {
    struct Case {
        std::optional<DateOrder> order;
        std::vector<std::string> values;
        std::vector<std::string> typed;  // empty: the column stays text
        const char *how;
    };
    const auto dmy = DateOrder::DayMonthYear, mdy = DateOrder::MonthDayYear,
               ymd = DateOrder::YearMonthDay;
    const Case cases[] = {
        // Without an order, as always: the separator tells the order.
        {{},
         {"08/27/88", "1/2/2003"},
         {"t:1988-08-27", "t:2003-01-02"},
         "dates MM/DD/YY or MM/DD/YYYY, years 1900-1999"},
        {{}, {"27.08.88"}, {"t:1988-08-27"}, "dates DD.MM.YY, years 1900-1999"},
        {{}, {"01/02/03"}, {"t:1903-01-02"}, nullptr},
        {{}, {"27/08/88"}, {}, "text: '27/08/88' is no calendar date"},
        // An ambiguous date in each order.
        {dmy, {"01/02/03"}, {"t:1903-02-01"}, "dates day-month-year, years 1900-1999"},
        {mdy, {"01/02/03"}, {"t:1903-01-02"}, "dates month-day-year, years 1900-1999"},
        {ymd, {"01/02/03"}, {"t:1901-02-03"}, "dates year-month-day, years 1900-1999"},
        {dmy,
         {"27/08/88", "1.2.2003", "31-12-1999"},
         {"t:1988-08-27", "t:2003-02-01", "t:1999-12-31"},
         nullptr},
        {ymd,
         {"1988-08-27", "1988.8.27", "88/08/27"},
         {"t:1988-08-27", "t:1988-08-27", "t:1988-08-27"},
         nullptr},
        // YYYY-MM-DD is read in any order, but not in one column with another style.
        {dmy, {"1988-08-27"}, {"t:1988-08-27"}, "dates YYYY-MM-DD"},
        {dmy, {"27/08/1988", "1988-08-27"}, {}, "text: '1988-08-27' has another date style"},
        {dmy, {"08/27/88"}, {}, "text: '08/27/88' is no calendar date"},
        {mdy, {"27/08/88"}, {}, "text: '27/08/88' is no calendar date"},
        {dmy, {"27/08-88"}, {}, nullptr},
        {dmy, {"29/02/1900"}, {}, "text: '29/02/1900' is no calendar date"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.values));
        const Column column = read(c.values, {c.order});
        if (c.typed.empty()) {
            EXPECT_EQ(column.type.type, ColumnType::Text);
        } else {
            EXPECT_EQ(column.type.type, ColumnType::Date);
            EXPECT_EQ(column.values, c.typed);
        }
        if (c.how != nullptr) {
            EXPECT_EQ(column.type.how, c.how);
        }
    }
}

TEST(DecimalComma, ReadsTheCommaAsTheDecimalMark) {
    struct Case {
        bool decimalComma;
        std::vector<std::string> values;
        std::vector<std::string> typed;  // empty: the column stays text
    };
    const Case cases[] = {
        // Ambiguous alone: a thousands separator unless the comma is the mark.
        {false, {"1,234"}, {"r:1234"}},
        {true, {"1,234"}, {"r:1.234"}},
        {false, {"1.234"}, {"r:1.234"}},
        {true, {"1.234"}, {"r:1234"}},
        // Plain without the option too: only a comma can be their mark.
        {false, {"1.234,5", "3,14"}, {"r:1234.5", "r:3.14"}},
        {true,
         {"1.234,5", "3,14", "-2,5", "1.234.567,25"},
         {"r:1234.5", "r:3.14", "r:-2.5", "r:1.23457e+06"}},
        {true, {"1 234,5", "12"}, {"r:1234.5", "r:12"}},
        {true, {"1.234,5 \xE2\x82\xAC"}, {"r:1234.5"}},
        {true, {"12", "-3"}, {"i:12", "i:-3"}},
        // A point is no decimal mark then.
        {true, {"1.5"}, {}},
        {true, {"3,14", "1,234.5"}, {}},
        {true, {"1.23,4"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.values) + (c.decimalComma ? " comma" : " point"));
        const Column column = read(c.values, {std::nullopt, c.decimalComma});
        if (c.typed.empty()) {
            EXPECT_EQ(column.type.type, ColumnType::Text);
            continue;
        }
        EXPECT_EQ(column.values, c.typed);
    }
}

TEST(NamedType, ReadsEachValueAndMakesThoseThatDoNotFitNull) {
    struct Case {
        Reading reading;
        std::vector<std::string> values;
        std::vector<std::string> typed;
        uint64_t misfits;
    };
    const Case cases[] = {
        {{{}, false, ColumnType::Integer},
         {"1943", "04109", "-7", "12a", "", "1.5"},
         {"i:1943", "i:4109", "i:-7", "null", "null", "null"},
         2},
        {{{}, false, ColumnType::Real},
         {"3.5", "007.25", "12", "n/a"},
         {"r:3.5", "r:7.25", "r:12", "null"},
         1},
        {{{}, true, ColumnType::Real}, {"3,5", "1.234,5"}, {"r:3.5", "r:1234.5"}, 0},
        // One style for the whole column where one fits every value...
        {{{}, false, ColumnType::Real}, {"1.234", "1.234,5"}, {"r:1234", "r:1234.5"}, 0},
        // ...else each value in the first style that reads it.
        {{{}, false, ColumnType::Real},
         {"1,234.5", "1.234,5", "1.5"},
         {"r:1234.5", "r:1234.5", "r:1.5"},
         0},
        {{DateOrder::DayMonthYear, false, ColumnType::Date},
         {"27/08/88", "soon", "1988-08-28"},
         {"t:1988-08-27", "null", "t:1988-08-28"},
         1},
        {{{}, false, ColumnType::Date},
         {"08/27/88", "27.08.88", "1988-08-27", "27/08/88"},
         {"t:1988-08-27", "t:1988-08-27", "t:1988-08-27", "null"},
         1},
        {{{}, false, ColumnType::Boolean},
         {"yes", "0", "1", "N", "maybe"},
         {"b:true", "b:false", "b:true", "b:false", "null"},
         1},
        {{{}, false, ColumnType::Text}, {"12", ""}, {"t:12", "null"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.values));
        const Column column = read(c.values, c.reading);
        EXPECT_EQ(column.type.type, *c.reading.named);
        EXPECT_EQ(column.values, c.typed);
        EXPECT_EQ(column.type.misfits, c.misfits);
    }
}

TEST(NamedType, SaysHowManyValuesDidNotFit) {
    EXPECT_EQ(read({"1", "2"}, {{}, false, ColumnType::Integer}).type.how, "set by --type");
    EXPECT_EQ(read({"1", "x", "y"}, {{}, false, ColumnType::Integer}).type.how,
              "set by --type; 2 values that are no integer became NULL, the first 'x'");
}

TEST(PlainNumber, IsWhatAConvertingCsvReaderTakesBack) {
    for (const char *yes : {"0", "12", "-7", "+3", "3.25", "0.5", "-0.5"})
        EXPECT_TRUE(fcd::isPlainNumber(yes)) << yes;
    for (const char *no :
         {"", "04109", "1,234", "1.234,5", "1e5", ".5", "5.", "12 ", "$3", "-", "inf", "1.2.3"})
        EXPECT_FALSE(fcd::isPlainNumber(no)) << no;
}

}  // namespace
