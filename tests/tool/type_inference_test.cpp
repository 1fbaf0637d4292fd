// Column type inference: which columns get a type and in which style, why
// the others stay text, and the values converted under the inferred type.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "export/type_inference.h"

namespace {

using fcd::ColumnType;
using fcd::DateStyle;
using fcd::NumberStyle;
using Kind = fcd::TypedValue::Kind;

// Adds the values in order to a fresh inference and returns its result. The pivot is the first of
// the hundred years that two-digit years fall into, so 1900 means 1900 to 1999 and 1950 means 1950
// to 2049.
fcd::InferredType infer(const std::vector<std::string> &values, int centuryPivot = 1900) {
    fcd::TypeInference inference({centuryPivot});
    for (const std::string &value : values) inference.add(value);
    return inference.result();
}

// The brackets keep empty and padded values visible in a failure message: {"", " 12"} gives "[][
// 12]", and a column without values gives an empty string.
std::string describe(const std::vector<std::string> &values) {
    std::string text;
    for (const std::string &value : values) text += "[" + value + "]";
    return text;
}

// Compares `how` in full, so its wording is part of what the test fixes: rewording a description
// in the inference breaks these cases.
TEST(TypeInference, RecognisesEachType) {
    struct Case {
        std::vector<std::string> values;
        ColumnType type;
        const char *how;
    };
    // Empty values neither help nor hinder a type, but a column of nothing else is text. Amounts
    // with and without a currency sign mix freely, and a sign makes whole numbers Real. Literals
    // are split after a hex escape where a digit follows, because "\xA0234" would be read as one
    // escape.
    const Case cases[] = {
        {{"12", "-7", "+3", "0", "", "9223372036854775807"}, ColumnType::Integer, "integers"},
        {{"12", "12.5", "0.25", "-3.75"}, ColumnType::Real, "decimal numbers: point"},
        {{"1,234.56", "12.5", "1,234,567"},
         ColumnType::Real,
         "decimal numbers: point, thousands ','"},
        {{"1.234,56", "12,5", "1.234.567"},
         ColumnType::Real,
         "decimal numbers: comma, thousands '.'"},
        {{"1 234,56",
          "1\xC2\xA0"
          "234,5",
          "1\xE2\x80\xAF"
          "234",
          "7,25"},
         ColumnType::Real,
         "decimal numbers: comma, thousands blank"},
        {{"$12.50", "-$3.00", "$-1200.00", "4.75", "12.5$"},
         ColumnType::Real,
         "decimal numbers: point, currency $"},
        {{"12,50 \xE2\x82\xAC", "\xE2\x82\xAC 1.200,00", "3,10\xE2\x82\xAC"},
         ColumnType::Real,
         "decimal numbers: comma, thousands '.', currency \xE2\x82\xAC"},
        {{"\xC2\xA3"
          "12",
          "\xC2\xA3"
          "7"},
         ColumnType::Real,
         "numbers: currency \xC2\xA3"},
        {{"08/27/88", "1/2/1999", "12/31/05"},
         ColumnType::Date,
         "dates MM/DD/YY or MM/DD/YYYY, years 1900-1999"},
        {{"27.08.1988", "1.2.1999"}, ColumnType::Date, "dates DD.MM.YYYY"},
        {{"27.08.88"}, ColumnType::Date, "dates DD.MM.YY, years 1900-1999"},
        {{"1988-08-27", "2000-02-29"}, ColumnType::Date, "dates YYYY-MM-DD"},
        {{"yes", "No", "Y", "n", "TRUE", "false", ""}, ColumnType::Boolean, "yes/no"},
        {{"", ""}, ColumnType::Text, "text: no value"},
        {{}, ColumnType::Text, "text: no value"},
    };
    // The type and its description are checked separately, so a right type reached through the
    // wrong style still fails.
    for (const Case &test : cases) {
        fcd::InferredType inferred = infer(test.values);
        EXPECT_EQ(inferred.type, test.type) << describe(test.values);
        EXPECT_EQ(inferred.how, test.how) << describe(test.values);
    }
}

// The column's values decide between the number styles; a column that fits
// several takes the first: point before comma before blank.
TEST(TypeInference, PicksTheNumberStyleTheWholeColumnFits) {
    struct Case {
        std::vector<std::string> values;
        NumberStyle style;
    };
    // "1,234" alone reads as 1234 with a thousands comma, the first style to fit. Adding "2,5"
    // rules that out, since a thousands group needs three digits, and the comma becomes the
    // decimal sign for the whole column. With "1 234" beside it the blank must be the thousands
    // sign, which again leaves the comma for decimals.
    const Case cases[] = {
        {{"1,234"}, NumberStyle::PointComma},
        {{"1.234"}, NumberStyle::PointComma},
        {{"1,234", "2,5"}, NumberStyle::CommaPoint},
        {{"1.234", "1.234,5"}, NumberStyle::CommaPoint},
        {{"1,234", "1 234"}, NumberStyle::CommaBlank},
        {{"0,5", "0,75"}, NumberStyle::CommaPoint},
    };
    for (const Case &test : cases) {
        fcd::InferredType inferred = infer(test.values);
        // Real even where a column could stand for whole numbers, such as "1,234": separators keep
        // a column from being Integer.
        EXPECT_EQ(inferred.type, ColumnType::Real) << describe(test.values);
        EXPECT_EQ(inferred.numberStyle, test.style) << describe(test.values);
    }
}

// Text columns, and `how` naming the value that ruled out the type the
// column came closest to.
TEST(TypeInference, StaysTextAndSaysWhy) {
    struct Case {
        std::vector<std::string> values;
        const char *how;
    };
    // The message depends on the type the other values came closest to: "08/27/88" after "12" is
    // no number, while "12" after "08/27/88" is no date. 9223372036854775808 is one past INT64_MAX
    // and makes the column text instead of a rounded Real. A leading zero does the same, because
    // 04109 as a number would come back as 4109. A long value is cut to 30 characters and an
    // ellipsis.
    const Case cases[] = {
        {{"abc", "12"}, "text: 'abc' is no number"},
        {{"12", "13", "abc"}, "text: 'abc' is no number"},
        {{"10115", "04109"}, "text: '04109' has a leading zero"},
        {{"007.5"}, "text: '007.5' has a leading zero"},
        {{"0,123.5"}, "text: '0,123.5' has a leading zero"},
        {{"9223372036854775808"}, "text: '9223372036854775808' is too large"},
        {{"-9223372036854775809"}, "text: '-9223372036854775809' is too large"},
        {{"12345678901234567890.5"}, "text: '12345678901234567890.5' is too large"},
        {{"1,234.5", "12,34.5"}, "text: '12,34.5' has bad thousands groups"},
        {{"1,234.5", "1234,5678.5"}, "text: '1234,5678.5' has bad thousands groups"},
        {{"1,234.5", "1,23,456.5"}, "text: '1,23,456.5' has bad thousands groups"},
        {{"1,234.5", "1.234,5"}, "text: '1.234,5' has another number style"},
        {{"$1.50",
          "\xE2\x82\xAC"
          "2.50"},
         "text: '\xE2\x82\xAC"
         "2.50' has another currency"},
        {{" 12"}, "text: ' 12' is no number"},
        {{"12 "}, "text: '12 ' is no number"},
        {{".5"}, "text: '.5' is no number"},
        {{"12."}, "text: '12.' is no number"},
        {{"1e5"}, "text: '1e5' is no number"},
        {{"1,,234"}, "text: '1,,234' is no number"},
        {{"$"}, "text: '$' is no number"},
        {{"12", "08/27/88"}, "text: '08/27/88' is no number"},
        {{"08/27/88", "12"}, "text: '12' is no date"},
        {{"08/27/88", "02/30/88"}, "text: '02/30/88' is no calendar date"},
        {{"02/30/88"}, "text: '02/30/88' is no calendar date"},
        {{"08/27/88", "27.08.88"}, "text: '27.08.88' has another date style"},
        {{"1988-08-27", "08/27/88"}, "text: '08/27/88' has another date style"},
        {{"1988-08-27", "1988-8-27"}, "text: '1988-8-27' is no date"},
        {{"08/27/88", "08/27/188"}, "text: '08/27/188' is no date"},
        {{"yes", "no", "maybe"}, "text: 'maybe' is no yes/no"},
        {{"yes", "1"}, "text: '1' is no yes/no"},
        {{"a value far too long to be shown in full"},
         "text: 'a value far too long to be sho\xE2\x80\xA6' is no number"},
    };
    for (const Case &test : cases) {
        fcd::InferredType inferred = infer(test.values);
        EXPECT_EQ(inferred.type, ColumnType::Text) << describe(test.values);
        // The message quotes the offending value exactly, blanks included, so ' 12' and '12 ' can
        // be told apart from a plain 12.
        EXPECT_EQ(inferred.how, test.how) << describe(test.values);
    }
}

TEST(TypeInference, KeepsOnlyRealCalendarDates) {
    struct Case {
        const char *value;
        bool date;
    };
    // The year 2000 is a leap year because 400 divides it, and 1900 is not. Two-digit years are
    // tested after the default pivot is applied: 88 becomes 1988, a leap year, and 89 becomes
    // 1989, which is none. "13/01/88" is not reread with the day first, and the year 0000 is
    // refused.
    const Case cases[] = {
        {"02/29/2000", true}, {"02/29/1900", false}, {"02/29/88", true},    {"02/29/89", false},
        {"04/31/88", false},  {"12/31/88", true},    {"13/01/88", false},   {"00/10/88", false},
        {"10/00/88", false},  {"29.02.2004", true},  {"31.06.2004", false}, {"2023-02-29", false},
        {"2024-02-29", true}, {"0000-01-01", false}, {"2024-13-01", false},
    };
    // Each value is a column of its own, so it alone decides between Date and Text.
    for (const Case &test : cases)
        EXPECT_EQ(infer({test.value}).type, test.date ? ColumnType::Date : ColumnType::Text)
            << test.value;
}

TEST(TypeInference, TwoDigitYearsFollowThePivot) {
    struct Case {
        int pivot;
        const char *value;
        const char *iso;
    };
    // A two-digit year takes the first year from the pivot on that ends in its digits. With pivot
    // 1950, 50 gives 1950 itself, but 49 would give 1949, which lies before the pivot, and so
    // becomes 2049. A four-digit year is left alone, even one before the pivot, as 3.4.1949 shows.
    const Case cases[] = {
        {1900, "08/27/88", "1988-08-27"}, {1900, "01/02/05", "1905-01-02"},
        {1950, "08/27/88", "1988-08-27"}, {1950, "01/02/05", "2005-01-02"},
        {1950, "01/02/50", "1950-01-02"}, {1950, "01/02/49", "2049-01-02"},
        {1930, "3.4.29", "2029-04-03"},   {2000, "3.4.99", "2099-04-03"},
        {1950, "3.4.1949", "1949-04-03"},
    };
    for (const Case &test : cases) {
        fcd::InferredType inferred = infer({test.value}, test.pivot);
        // Stops at the first column that is no date, since a value under a text type comes back
        // unchanged and the comparisons below would only add noise.
        ASSERT_EQ(inferred.type, ColumnType::Date) << test.value;
        // The pivot travels inside the result, which is why typedValue() takes no pivot of its own
        // and cannot disagree with the inference.
        EXPECT_EQ(inferred.centuryPivot, test.pivot);
        fcd::TypedValue typed = fcd::typedValue(inferred, test.value);
        // A date is delivered with the kind Text, rewritten as YYYY-MM-DD with month and day
        // padded: "3.4.29" under pivot 1930 gives "2029-04-03".
        EXPECT_EQ(typed.kind, Kind::Text) << test.value;
        EXPECT_EQ(typed.text, test.iso) << test.value << " pivot " << test.pivot;
    }
}

// The constructor itself throws, before a value is added. The upper limit is still accepted; one
// past either end is not.
TEST(TypeInference, RejectsACenturyPivotOutOfRange) {
    EXPECT_THROW(fcd::TypeInference({fcd::kMinCenturyPivot - 1}), std::invalid_argument);
    EXPECT_THROW(fcd::TypeInference({fcd::kMaxCenturyPivot + 1}), std::invalid_argument);
    EXPECT_NO_THROW(fcd::TypeInference({fcd::kMaxCenturyPivot}));
}

// Each column's values converted under the type inferred from them.
TEST(TypedValue, ConvertsUnderTheInferredType) {
    // The defaults are checked too: a member that the kind does not use must stay zero, false or
    // empty in the converted value.
    struct Expected {
        const char *value;
        Kind kind;
        int64_t integer = 0;
        double real = 0;
        bool boolean = false;
        const char *text = "";
    };
    // The values of one column are inferred together, so "7" becomes Real beside "1,234.56". An
    // empty value is Null under each type here, text included. "7.8.0988" has a four-digit year,
    // so it keeps its leading zero and the pivot does not touch it.
    const std::vector<Expected> columns[] = {
        {{.value = "42", .kind = Kind::Integer, .integer = 42},
         {.value = "-9223372036854775808", .kind = Kind::Integer, .integer = INT64_MIN},
         {.value = "9223372036854775807", .kind = Kind::Integer, .integer = INT64_MAX},
         {.value = "", .kind = Kind::Null}},
        {{.value = "1,234.56", .kind = Kind::Real, .real = 1234.56},
         {.value = "-0.5", .kind = Kind::Real, .real = -0.5},
         {.value = "7", .kind = Kind::Real, .real = 7},
         {.value = "", .kind = Kind::Null}},
        {{.value = "1.234,5 \xE2\x82\xAC", .kind = Kind::Real, .real = 1234.5},
         {.value = "-12,25", .kind = Kind::Real, .real = -12.25}},
        {{.value = "1 000,5", .kind = Kind::Real, .real = 1000.5},
         {.value = "\xC2\xA5 3", .kind = Kind::Real, .real = 3}},
        {{.value = "8/7/88", .kind = Kind::Text, .text = "1988-08-07"},
         {.value = "12/31/1999", .kind = Kind::Text, .text = "1999-12-31"},
         {.value = "", .kind = Kind::Null}},
        {{.value = "7.8.0988", .kind = Kind::Text, .text = "0988-08-07"}},
        {{.value = "2024-02-29", .kind = Kind::Text, .text = "2024-02-29"}},
        {{.value = "Yes", .kind = Kind::Boolean, .boolean = true},
         {.value = "n", .kind = Kind::Boolean, .boolean = false},
         {.value = "TRUE", .kind = Kind::Boolean, .boolean = true},
         {.value = "", .kind = Kind::Null}},
        {{.value = "04109", .kind = Kind::Text, .text = "04109"},
         {.value = "abc", .kind = Kind::Text, .text = "abc"},
         {.value = "", .kind = Kind::Null}},
    };
    for (const std::vector<Expected> &column : columns) {
        // Two passes over the column are needed: the type is settled only once the last value has
        // been added, so nothing can be converted before that.
        fcd::TypeInference inference;
        for (const Expected &expected : column) inference.add(expected.value);
        fcd::InferredType inferred = inference.result();
        for (const Expected &expected : column) {
            SCOPED_TRACE(std::string(expected.value) + " as " + fcd::typeName(inferred.type));
            fcd::TypedValue typed = fcd::typedValue(inferred, expected.value);
            EXPECT_EQ(typed.kind, expected.kind);
            EXPECT_EQ(typed.integer, expected.integer);
            // Compares within a few units of the last place, so the test does not depend on the
            // exact rounding of a decimal fraction.
            EXPECT_DOUBLE_EQ(typed.real, expected.real);
            EXPECT_EQ(typed.boolean, expected.boolean);
            EXPECT_EQ(typed.text, expected.text);
        }
    }
}

// Here the value to convert was not part of the column the type was inferred from.
TEST(TypedValue, GivesValuesThatDoNotFitAsText) {
    struct Case {
        std::vector<std::string> column;
        const char *value;
    };
    // Nothing is bent to fit: "12.5" under Integer is not cut to 12, and "1,5" under the point
    // style is not read as 15.
    const Case cases[] = {
        {{"12"}, "12.5"},
        {{"12"}, "9223372036854775808"},
        {{"$1.50"},
         "\xC2\xA3"
         "2"},
        {{"1.5"}, "1,5"},
        {{"08/27/88"}, "27.08.88"},
        {{"08/27/88"}, "02/30/88"},
        {{"yes"}, "maybe"},
    };
    for (const Case &test : cases) {
        fcd::InferredType inferred = infer(test.column);
        // Guards against an empty success: under a text type each value would come back as text
        // anyway.
        ASSERT_NE(inferred.type, ColumnType::Text) << describe(test.column);
        fcd::TypedValue typed = fcd::typedValue(inferred, test.value);
        EXPECT_EQ(typed.kind, Kind::Text) << test.value;
        // The text is the value exactly as given, so nothing is lost when a conversion fails.
        EXPECT_EQ(typed.text, test.value);
    }
}

// State per candidate only: a long column streams through, and a late value
// still decides.
TEST(TypeInference, StreamsLongColumns) {
    fcd::TypeInference integers;
    fcd::TypeInference dates;
    for (int i = 0; i < 100000; ++i) {
        integers.add(std::to_string(i));
        // Builds real dates only: months run from 1 to 12, days stop at 28, which each month has,
        // and years run from 1900 to 2099. For i = 13 this gives 2/14/1913.
        dates.add(std::to_string(i % 12 + 1) + "/" + std::to_string(i % 28 + 1) + "/" +
                  std::to_string(1900 + i % 200));
    }
    // Asking for the result does not end the inference; more values are added to `integers` below
    // and the result is asked for again.
    EXPECT_EQ(integers.result().type, ColumnType::Integer);
    EXPECT_EQ(dates.result().type, ColumnType::Date);
    // The earlier integers also fit a decimal column, so one late fraction widens the type to Real
    // instead of dropping it to text.
    integers.add("12.5");
    EXPECT_EQ(integers.result().type, ColumnType::Real);
    integers.add("n/a");
    EXPECT_EQ(integers.result().how, "text: 'n/a' is no number");
}

TEST(TypeNames, NameEachType) {
    struct Case {
        ColumnType type;
        const char *sql;
        const char *name;
    };
    const Case cases[] = {
        {ColumnType::Text, "TEXT", "text"},          {ColumnType::Integer, "INTEGER", "integer"},
        {ColumnType::Real, "REAL", "real"},          {ColumnType::Date, "DATE", "date"},
        {ColumnType::Boolean, "BOOLEAN", "boolean"},
    };
    for (const Case &test : cases) {
        // Both functions are compared as C strings by content; EXPECT_EQ on two char pointers
        // would compare addresses.
        EXPECT_STREQ(fcd::sqlTypeName(test.type), test.sql);
        EXPECT_STREQ(fcd::typeName(test.type), test.name);
    }
}

}  // namespace
