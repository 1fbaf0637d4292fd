// Column types for `fcd export --types infer`. The values of one column are
// streamed through TypeInference, which keeps a little state per candidate
// type and no values, so a column of any length costs constant memory. A
// column gets a type only when every non-empty value fits it in one style;
// otherwise, or with no non-empty value at all, it stays text.
//
// The types and their styles:
//  - integer: an optional sign and digits, no leading zero ("0" itself is
//    fine), within int64. "04109" is text, like a postcode.
//  - real: an optional sign, an optional currency symbol ($ £ € ¥) before
//    or after the number, with an optional blank between them, and a number
//    in one of three styles (NumberStyle). Digits are needed on both sides
//    of the decimal mark; thousands separators are optional, but where they
//    appear all groups after the first have three digits. The integer part
//    must fit int64 and has no leading zero ("0.5" is fine, "007.5" is not).
//    Some values may lack the currency symbol; two different symbols make
//    text. A column of plain integers is integer; integers mixed with
//    decimals are real. When several styles fit the whole column, the first
//    in NumberStyle order wins, so "1,234" alone is 1234 and "1.234" is 1.234.
//    With a decimal comma asked for, the first style is not tried, so
//    "1,234" is 1.234 and "1.234" is 1234.
//  - date: one of three styles (DateStyle) for the whole column, each value
//    a real calendar date. Two-digit years fall in [pivot, pivot + 99].
//    With a date order asked for, the styles are that order with any of the
//    separators / . - and YYYY-MM-DD.
//  - boolean: yes/no, y/n, true/false in any case; the six words may mix.
// Integers are tried first, then reals, dates and booleans; no value fits
// two of the last three.
//
// A column whose type is named is not inferred: its values are checked
// against the type, in the styles the options allow (one for the whole
// column where one fits all, else each value in the first that reads it),
// and a value that fits none is a misfit, which becomes NULL. Named
// integers and numbers may have leading zeros, named booleans 1 and 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fcd/fcd.h"

namespace fcd {

// A decimal mark with its thousands separator.
enum class NumberStyle {
    PointComma,  // 1,234.56
    CommaPoint,  // 1.234,56
    CommaBlank,  // 1 234,56: blank, no-break space or narrow no-break space
};

enum class DateStyle {
    MonthDayYear,  // 08/27/88, 8/27/1988
    DayMonthYear,  // 27.08.88, 27.8.1988
    Iso,           // 1988-08-27
    // With a date order: that order, separated by / . or - alike.
    DayFirst,    // 27/08/88, 27.8.1988, 27-08-1988
    MonthFirst,  // 08/27/88, 8.27.1988
    YearFirst,   // 88/08/27, 1988.8.27, 1988-08-27
};

constexpr int kMinCenturyPivot = 1000;
constexpr int kMaxCenturyPivot = 9900;

// Why a century pivot cannot be taken, in a sentence; empty when it lies
// in [kMinCenturyPivot, kMaxCenturyPivot].
std::string centuryPivotProblem(int pivot);

struct TypeOptions {
    // Two-digit years yy map into [centuryPivot, centuryPivot + 99]; the
    // pivot lies in [kMinCenturyPivot, kMaxCenturyPivot].
    int centuryPivot = 1900;
    std::optional<DateOrder> dateOrder = std::nullopt;  // unset: MM/DD/YY, DD.MM.YY, YYYY-MM-DD
    bool decimalComma = false;                          // 1.234,5 and 3,14, never 1,234.5
    // --type: a field by name, column name or number, and its type; see
    // columnInferences().
    std::vector<std::pair<std::string, ColumnType>> named = {};
};

// Defined with the engine; zero means no rejection.
enum class RejectionReason : uint8_t;

struct InferredType {
    ColumnType type = ColumnType::Text;
    // How the type was inferred, in plain words: "integers", "dates
    // MM/DD/YY, years 1900-1999", or for text the value that ruled out the
    // type the column came closest to, e.g. "text: '04109' has a leading zero".
    std::string how;
    NumberStyle numberStyle = NumberStyle::PointComma;  // real
    std::string currency;                               // real: the symbol, or empty
    DateStyle dateStyle = DateStyle::Iso;               // date
    int centuryPivot = 1900;                            // date

    // Named rather than inferred: how values are read, and those that fit
    // the type in no style, which become NULL.
    bool named = false;
    bool perValue = false;  // no one style fits every value: each is read in the first that does
    std::optional<DateOrder> dateOrder = std::nullopt;
    bool decimalComma = false;
    uint64_t misfits = 0;
    std::string firstMisfit;  // cut short
};

class TypeInference {
public:
    // Throws std::invalid_argument for a century pivot out of range.
    explicit TypeInference(TypeOptions options = {});
    // A column of a named type, or with `infer` false one that stays text.
    TypeInference(TypeOptions options, std::optional<ColumnType> named, bool infer);

    // One value of the column. Empty values are ignored: they become NULL.
    void add(std::string_view value);
    InferredType result() const;

    // Why a candidate type was ruled out, and by which value.
    struct Rejection {
        uint64_t accepted = 0;     // values the candidate took before
        RejectionReason reason{};  // zero while the candidate holds
        std::string value;         // the value that ruled it out, cut short
    };

private:
    void addNumber(std::string_view value);
    void addDate(std::string_view value);
    void addBoolean(std::string_view value);
    InferredType namedResult(InferredType inferred) const;

    TypeOptions options_;
    std::optional<ColumnType> named_;
    bool infer_ = true;
    uint64_t misfits_ = 0;
    std::string firstMisfit_;
    uint64_t values_ = 0;
    bool integers_ = true;
    // One per NumberStyle and DateStyle, in their order.
    struct NumberCandidate {
        bool holds = true;
        bool thousands = false;  // a thousands separator was seen
        bool decimals = false;   // a decimal mark was seen
    } numberStyles_[3];
    std::string currency_;
    struct DateCandidate {
        bool holds = true;
        bool shortYears = false;
        bool longYears = false;
    } dateStyles_[3];
    // The date styles tried, as the date order gives them.
    std::array<DateStyle, 3> dateStyleList_{};
    size_t dateStyleCount_ = 0;
    Rejection number_, date_, boolean_;
};

// One value under the inferred type: empty is Null, otherwise the typed
// value. Text columns, and any value that does not fit the type, give the
// text as is.
TypedValue typedValue(const InferredType &type, std::string_view value);

// Whether a value reads as a plain number, as a CSV reader that converts
// unquoted values takes one: an optional sign, digits without a leading
// zero, an optional point and digits.
bool isPlainNumber(std::string_view value);

// The SQL type to declare: INTEGER, REAL, TEXT, DATE, BOOLEAN.
const char *sqlTypeName(ColumnType type);
// The short name for the fields table: text, integer, real, date, boolean.
const char *typeName(ColumnType type);

}  // namespace fcd
