/*
 * Works out one column type from text values fed in one at a time, and later turns each value into
 * that type. add() keeps several readings of the column alive at once, as integers, numbers in
 * several styles, dates in several styles and yes/no words, and strikes out those a new value
 * breaks. result() then takes the first reading still standing, or text with the reason the
 * closest one failed. typedValue() reads a single value by the settings in that result, so the
 * values have to go through add() before result() is asked and typedValue() is used. Both passes
 * share the same small parsers, which keeps what was inferred and what is converted in step.
 */
#include "export/type_inference.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <initializer_list>
#include <stdexcept>

namespace fcd {

// None doubles as "still fits": a parser returns it for a good reading, and a Rejection that holds
// it has not been rejected yet. The other reasons end up as wording in describe().
enum class RejectionReason : uint8_t {
    None,
    NotNumber,
    LeadingZero,
    TooLarge,
    BadGrouping,
    OtherNumberStyle,
    OtherCurrency,
    NotDate,
    NoSuchDate,
    OtherDateStyle,
    NotBoolean,
};

namespace {

using Reason = RejectionReason;
using Rejection = TypeInference::Rejection;

// The order decides ties, since the first style that still holds wins. The index is shared with
// numberStyles_, and the constructor relies on PointComma being first. PointComma reads 1,234.5,
// CommaPoint reads 1.234,5 and CommaBlank reads 1 234,5.
constexpr std::array kNumberStyles = {NumberStyle::PointComma, NumberStyle::CommaPoint,
                                      NumberStyle::CommaBlank};
// These three use different separators, so a value fits at most one of them and their order does
// not affect the result.
constexpr std::array kDateStyles = {DateStyle::MonthDayYear, DateStyle::DayMonthYear,
                                    DateStyle::Iso};
constexpr std::array<std::string_view, 4> kCurrencies = {"$", "\xC2\xA3", "\xE2\x82\xAC",
                                                         "\xC2\xA5"};  // $ £ € ¥
// Blank, no-break space, narrow no-break space.
constexpr std::array<std::string_view, 3> kBlanks = {" ", "\xC2\xA0", "\xE2\x80\xAF"};
// Bytes of a rejected value that `how` shows.
constexpr size_t kShownBytes = 30;

// ASCII digits without regard to locale. std::isdigit would be undefined for the negative char
// values that UTF-8 bytes can have.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Empty text counts as no digits, which is how a lone sign, "5." and a date with an empty part are
// turned down.
bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

// Has no overflow check: the caller must have limited the length first, as readDate does with at
// most four digits.
int digitsValue(std::string_view digits) {
    int value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

// Gives the length in bytes of the blank at pos, or 0 for none. The no-break blanks take two and
// three bytes in UTF-8, so callers must skip by this length and not by one.
size_t blankAt(std::string_view text, size_t pos) {
    for (std::string_view blank : kBlanks)
        if (text.substr(pos).starts_with(blank)) return blank.size();
    return 0;
}

size_t blankAtEnd(std::string_view text) {
    for (std::string_view blank : kBlanks)
        if (text.ends_with(blank)) return blank.size();
    return 0;
}

// Whether the decimal digits, without leading zeros, fit int64 with the sign.
bool fitsInt64(std::string_view digits, bool negative, uint64_t *magnitude) {
    // 19 digits reach at most 9999999999999999999, which is below 2^64, so the sum that follows
    // cannot wrap around. A 20th digit could make it wrap. The caller must have removed leading
    // zeros, or they would count towards the length.
    if (digits.size() > 19) return false;
    uint64_t value = 0;
    for (char c : digits) value = value * 10 + static_cast<uint64_t>(c - '0');
    // The negative range reaches one further: 9223372036854775808 fits with a minus and is too
    // large without one.
    uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    *magnitude = value;
    return value <= limit;
}

// Takes at most one sign, so "--5" leaves "-5" to fail as a non-digit. Without a sign *negative is
// left alone, and callers therefore set it to false beforehand.
bool takeSign(std::string_view &text, bool *negative) {
    if (text.empty() || (text[0] != '-' && text[0] != '+')) return false;
    *negative = text[0] == '-';
    text.remove_prefix(1);
    return true;
}

// The value means something only when flaw is None.
struct IntegerReading {
    Reason flaw = Reason::None;
    int64_t value = 0;
};

// Leading zeros are taken off when allowed, for a column named an integer.
IntegerReading readInteger(std::string_view text, bool allowLeadingZero = false) {
    bool negative = false;
    takeSign(text, &negative);
    // The sign is gone by now, so a second sign, a separator, a blank or a decimal mark all end
    // here. "1,234" is therefore no integer and is left to the number styles.
    if (!allDigits(text)) return {Reason::NotNumber};
    if (allowLeadingZero)
        while (text.size() > 1 && text[0] == '0') text.remove_prefix(1);
    // Codes such as 007 would lose their zeros as integers, so they are refused. A single 0
    // passes, and so does what is left of 007 once the loop above has cut it to 7.
    if (text.size() > 1 && text[0] == '0') return {Reason::LeadingZero};
    uint64_t magnitude = 0;
    if (!fitsInt64(text, negative, &magnitude)) return {Reason::TooLarge};
    if (!negative) return {Reason::None, static_cast<int64_t>(magnitude)};
    // -2^63 has no positive counterpart; 0 - (m - 1) - 1 stays in range.
    return {Reason::None, magnitude == 0 ? 0 : -static_cast<int64_t>(magnitude - 1) - 1};
}

// A value split into sign, currency symbol and the number proper.
struct Amount {
    bool negative = false;
    std::string_view currency;
    // A view into the value passed to splitAmount, so an Amount must not outlive that value.
    // Nothing has been checked yet: it may still hold letters or be empty.
    std::string_view number;
};

// Takes a sign, then a currency symbol before the number (with an optional
// blank and the sign after it) or after it (with an optional blank before).
Amount splitAmount(std::string_view text) {
    Amount amount;
    // Remembered so that a second sign after the symbol is not taken: "-$5" and "$-5" both give
    // minus 5, while "-$-5" keeps "-5" as its number and fails later.
    bool hasSign = takeSign(text, &amount.negative);
    for (std::string_view symbol : kCurrencies) {
        if (text.starts_with(symbol)) {
            amount.currency = symbol;
            text.remove_prefix(symbol.size());
            // At most one blank is taken between symbol and number. A second one stays in the
            // number and makes it fail.
            text.remove_prefix(blankAt(text, 0));
            if (!hasSign) takeSign(text, &amount.negative);
            break;
        }
        if (text.ends_with(symbol)) {
            amount.currency = symbol;
            text.remove_suffix(symbol.size());
            text.remove_suffix(blankAtEnd(text));
            break;
        }
    }
    amount.number = text;
    return amount;
}

struct NumberReading {
    Reason flaw = Reason::None;
    bool thousands = false;
    bool decimals = false;
    double value = 0;
};

// Length in bytes of the style's thousands separator at pos, 0 when there is none. pos must lie
// inside the text, because two of the styles index it directly.
size_t thousandsSeparatorAt(std::string_view text, size_t pos, NumberStyle style) {
    switch (style) {
    case NumberStyle::PointComma: return text[pos] == ',' ? 1 : 0;
    case NumberStyle::CommaPoint: return text[pos] == '.' ? 1 : 0;
    case NumberStyle::CommaBlank: return blankAt(text, pos);
    }
    return 0;
}

NumberReading readNumber(const Amount &amount, NumberStyle style, bool allowLeadingZero = false) {
    NumberReading reading;
    char decimalMark = style == NumberStyle::PointComma ? '.' : ',';
    // The first decimal mark splits the number. A second one lands in the fraction and fails the
    // digit check, as does a thousands separator after the mark.
    size_t mark = amount.number.find(decimalMark);
    std::string_view whole = amount.number.substr(0, mark);
    std::string_view fraction;
    if (mark != std::string_view::npos) {
        fraction = amount.number.substr(mark + 1);
        reading.decimals = true;
        // A mark needs digits behind it, so "5." is refused. ".5" fails further down, where the
        // whole part has no digits.
        if (!allDigits(fraction)) return {Reason::NotNumber};
    }

    // The text for from_chars: sign, digits without separators, fraction.
    std::string plain = amount.negative ? "-" : "";
    size_t groups = 0;
    size_t groupLength = 0;
    // Bad grouping is noted and not returned at once, so that a later character that belongs to no
    // number can still give the plainer NotNumber, and a leading zero can be reported first.
    bool badGroups = false;
    for (size_t pos = 0; pos < whole.size();) {
        if (isDigit(whole[pos])) {
            plain += whole[pos++];
            ++groupLength;
            continue;
        }
        size_t separator = thousandsSeparatorAt(whole, pos, style);
        // groupLength is 0 at the start and right after a separator, so this also refuses a
        // leading separator and two in a row.
        if (separator == 0 || groupLength == 0) return {Reason::NotNumber};
        // The first group may have one to three digits and each later one needs exactly three.
        // "1,234,567" passes, "1234,567" fails on its first group and "12,34" on its last, which
        // is checked after the loop.
        if (groups == 0 ? groupLength > 3 : groupLength != 3) badGroups = true;
        ++groups;
        groupLength = 0;
        pos += separator;
    }
    if (groupLength == 0) return {Reason::NotNumber};
    if (groups > 0 && groupLength != 3) badGroups = true;
    reading.thousands = groups > 0;

    // A view into plain that has to be finished with before the fraction is appended, since
    // appending may move the string's buffer. The zeros cut from the view stay in plain, where
    // they do not change the parsed value.
    std::string_view digits = std::string_view(plain).substr(amount.negative ? 1 : 0);
    if (allowLeadingZero && !badGroups)
        while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    uint64_t magnitude = 0;
    if (digits.size() > 1 && digits[0] == '0') return {Reason::LeadingZero};
    if (badGroups) return {Reason::BadGrouping};
    // The whole part must fit int64 although the result is a double. The fraction has no such
    // limit and is rounded when parsed.
    if (!fitsInt64(digits, amount.negative, &magnitude)) return {Reason::TooLarge};
    if (!fraction.empty()) {
        plain += '.';
        plain += fraction;
    }
#if defined(__cpp_lib_to_chars)
    std::from_chars(plain.data(), plain.data() + plain.size(), reading.value);
#else
    // A C++ library without from_chars for double (Emscripten's): strtod
    // rounds as correctly, and the text has no locale's decimal point to
    // differ on but the '.' of the C locale, which nothing here changes.
    reading.value = std::strtod(plain.c_str(), nullptr);
#endif
    return reading;
}

// The numbers mean something only when flaw is None. shortYear records that the year was written
// with two digits, which the description of the column mentions.
struct DateReading {
    Reason flaw = Reason::None;
    int year = 0;
    int month = 0;
    int day = 0;
    bool shortYear = false;
};

bool isLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// The three parts of a date around two separators; the last part takes the
// rest, so a third separator fails as a non-digit later.
bool splitDate(std::string_view text, char separator, std::array<std::string_view, 3> &parts) {
    for (size_t i = 0; i < 2; ++i) {
        size_t end = text.find(separator);
        if (end == std::string_view::npos) return false;
        // The parts are views into the caller's text and may be empty, which the digit check in
        // readDate catches.
        parts[i] = text.substr(0, end);
        text.remove_prefix(end + 1);
    }
    parts[2] = text;
    return true;
}

// The separator of a date in a given order: the first byte that is no
// digit, one of / . -
char orderedSeparator(std::string_view text) {
    for (char c : text)
        if (!isDigit(c)) return c == '/' || c == '.' || c == '-' ? c : '\0';
    return '\0';
}

DateReading readDate(std::string_view text, DateStyle style, int centuryPivot) {
    std::string_view dayPart, monthPart, yearPart;
    std::array<std::string_view, 3> parts;
    const char separator = orderedSeparator(text);
    // The ordered styles accept any of the three separators, but the same one twice: "5/3/2024"
    // and "5-3-2024" pass and "5/3-2024" fails, as its second slash is not found.
    const bool ordered = style == DateStyle::DayFirst || style == DateStyle::MonthFirst ||
                         style == DateStyle::YearFirst;
    if (ordered && (separator == '\0' || !splitDate(text, separator, parts)))
        return {Reason::NotDate};
    switch (style) {
    case DateStyle::DayFirst: dayPart = parts[0], monthPart = parts[1], yearPart = parts[2]; break;
    case DateStyle::MonthFirst:
        monthPart = parts[0], dayPart = parts[1], yearPart = parts[2];
        break;
    case DateStyle::YearFirst: yearPart = parts[0], monthPart = parts[1], dayPart = parts[2]; break;
    case DateStyle::MonthDayYear:
        if (!splitDate(text, '/', parts)) return {Reason::NotDate};
        monthPart = parts[0], dayPart = parts[1], yearPart = parts[2];
        break;
    case DateStyle::DayMonthYear:
        if (!splitDate(text, '.', parts)) return {Reason::NotDate};
        dayPart = parts[0], monthPart = parts[1], yearPart = parts[2];
        break;
    case DateStyle::Iso:
        // ISO dates need their full width of four, two and two digits, so "2024-3-5" is no ISO
        // date. The ordered YearFirst style does take it.
        if (!splitDate(text, '-', parts) || parts[0].size() != 4 || parts[1].size() != 2 ||
            parts[2].size() != 2)
            return {Reason::NotDate};
        yearPart = parts[0], monthPart = parts[1], dayPart = parts[2];
        break;
    }
    // The widths are checked before digitsValue runs, and the year must have exactly two or four
    // digits. This also tells the orders apart: for YearFirst, "05-03-2024" has a four-digit day
    // and fails.
    if (!allDigits(dayPart) || dayPart.size() > 2 || !allDigits(monthPart) ||
        monthPart.size() > 2 || !allDigits(yearPart) ||
        (yearPart.size() != 2 && yearPart.size() != 4))
        return {Reason::NotDate};

    DateReading reading;
    reading.day = digitsValue(dayPart);
    reading.month = digitsValue(monthPart);
    reading.year = digitsValue(yearPart);
    if (yearPart.size() == 2) {
        reading.shortYear = true;
        // Places a two-digit year in the hundred years that start at the pivot. With a pivot of
        // 1930, 30 gives 1930 + 0 = 1930, and 29 gives 1930 + (29 - 30 + 100) % 100 = 2029. The
        // added 100 keeps the remainder from being negative.
        reading.year = centuryPivot + (reading.year - centuryPivot % 100 + 100) % 100;
    }
    // The month must be tested before daysInMonth is called, because it indexes a table of twelve.
    // The two-digit year is already expanded, so February 29 is judged in the right year.
    if (reading.year < 1 || reading.year > 9999 || reading.month < 1 || reading.month > 12 ||
        reading.day < 1 || reading.day > daysInMonth(reading.year, reading.month))
        return {Reason::NoSuchDate};
    return reading;
}

std::string isoDate(const DateReading &date) {
    // The zeros are the padding: put() writes digits leftwards from the end of each field and
    // stops when the value runs out. Month 3 is written at position 6 and leaves position 5 as
    // '0'. The fields are wide enough because readDate has limited the values.
    std::string text = "0000-00-00";
    auto put = [&](size_t end, int value) {
        for (size_t pos = end; value > 0; value /= 10)
            text[--pos] = static_cast<char>('0' + value % 10);
    };
    put(4, date.year);
    put(7, date.month);
    put(10, date.day);
    return text;
}

bool equalsIgnoringCase(std::string_view text, std::string_view lowerWord) {
    // The lengths are compared first because std::equal reads as many characters from the word as
    // the text has. Case is folded for ASCII letters alone.
    return text.size() == lowerWord.size() &&
           std::equal(text.begin(), text.end(), lowerWord.begin(), [](char c, char lower) {
               return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == lower;
           });
}

// 1 for a word of yes, 0 for a word of no, -1 for anything else.
int readBoolean(std::string_view text) {
    for (std::string_view word : {"yes", "y", "true"})
        if (equalsIgnoringCase(text, word)) return 1;
    for (std::string_view word : {"no", "n", "false"})
        if (equalsIgnoringCase(text, word)) return 0;
    return -1;
}

// The value shortened to kShownBytes, cut between UTF-8 characters.
std::string shownValue(std::string_view value) {
    if (value.size() <= kShownBytes) return std::string(value);
    // value[end] is the first byte to be dropped. If it continues a character, the cut moves back
    // to that character's start: for a two-byte character at bytes 29 and 30 the text ends after
    // 29 bytes.
    size_t end = kShownBytes;
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
    return std::string(value.substr(0, end)) + "\xE2\x80\xA6";  // …
}

// 1 for 1, 0 for 0, else as readBoolean: a column named boolean takes digits too.
int readNamedBoolean(std::string_view text) {
    if (text == "1") return 1;
    if (text == "0") return 0;
    return readBoolean(text);
}

// The date styles tried, in order, for a date order or none.
size_t dateStylesFor(std::optional<DateOrder> order, std::array<DateStyle, 3> &styles) {
    // Returns how many entries of styles are in use. The rest are filler, so callers must stop at
    // the count.
    if (!order) {
        styles = kDateStyles;
        return kDateStyles.size();
    }
    switch (*order) {
    case DateOrder::DayMonthYear: styles = {DateStyle::DayFirst, DateStyle::Iso}; return 2;
    case DateOrder::MonthDayYear: styles = {DateStyle::MonthFirst, DateStyle::Iso}; return 2;
    case DateOrder::YearMonthDay: styles = {DateStyle::YearFirst}; return 1;  // takes ISO too
    }
    return 0;
}

// A decimal comma rules out the style with a decimal point and leaves both comma styles to be told
// apart by their thousands separator.
bool numberStyleAllowed(NumberStyle style, bool decimalComma) {
    return !decimalComma || style != NumberStyle::PointComma;
}

// Reasons that merely say the value is not of the kind at all. The others mean it came near, which
// makes them worth more in a message.
bool isGeneric(Reason reason) {
    return reason == Reason::NotNumber || reason == Reason::NotDate || reason == Reason::NotBoolean;
}

std::string describe(const Rejection &rejection) {
    std::string text = "text: '" + rejection.value + "' ";
    switch (rejection.reason) {
    case Reason::None: break;
    case Reason::NotNumber: return text + "is no number";
    case Reason::LeadingZero: return text + "has a leading zero";
    case Reason::TooLarge: return text + "is too large";
    case Reason::BadGrouping: return text + "has bad thousands groups";
    case Reason::OtherNumberStyle: return text + "has another number style";
    case Reason::OtherCurrency: return text + "has another currency";
    case Reason::NotDate: return text + "is no date";
    case Reason::NoSuchDate: return text + "is no calendar date";
    case Reason::OtherDateStyle: return text + "has another date style";
    case Reason::NotBoolean: return text + "is no yes/no";
    }
    return "text";
}

// The rejection of the type the column came closest to: the one that took
// the most values, then a specific reason over a plain "is no number".
const Rejection &closest(std::initializer_list<const Rejection *> rejections) {
    // Starting with the first and replacing it only for a better one means that a full tie keeps
    // the earlier argument. With nothing accepted, "007" is reported for its leading zero and not
    // as being no date.
    const Rejection *best = *rejections.begin();
    for (const Rejection *candidate : rejections) {
        if (candidate->accepted > best->accepted ||
            (candidate->accepted == best->accepted && isGeneric(best->reason) &&
             !isGeneric(candidate->reason)))
            best = candidate;
    }
    return *best;
}

// The accepted count is left as it is, so it tells how many values fitted before this one. The add
// functions return early once a reason is set, which keeps the first misfit.
void reject(Rejection &rejection, Reason reason, std::string_view value) {
    rejection.reason = reason;
    rejection.value = shownValue(value);
}

// Why a value fits none of the styles: it fits one ruled out before, or the
// most telling flaw among the styles that held, or else `plain`.
template <typename Reading, size_t N>
Reason whyNoStyle(const std::array<Reading, N> &readings, const std::array<bool, N> &held,
                  Reason otherStyle, Reason plain) {
    // held is the state before this value. With a decimal comma set, PointComma starts out as not
    // held, so "1.5" is reported as another number style and not as bad grouping.
    for (size_t i = 0; i < N; ++i)
        if (!held[i] && readings[i].flaw == Reason::None) return otherStyle;
    static constexpr Reason kRank[] = {Reason::LeadingZero, Reason::TooLarge, Reason::NoSuchDate,
                                       Reason::BadGrouping};
    for (Reason reason : kRank)
        for (size_t i = 0; i < N; ++i)
            if (held[i] && readings[i].flaw == reason) return reason;
    return plain;
}

std::string numberHow(NumberStyle style, bool decimals, bool thousands,
                      const std::string &currency) {
    std::string details;
    auto add = [&](std::string_view part) {
        // The first detail follows a colon and later ones a comma, as in "decimal numbers: point,
        // thousands ','".
        details += details.empty() ? ": " : ", ";
        details += part;
    };
    if (decimals) add(style == NumberStyle::PointComma ? "point" : "comma");
    if (thousands) {
        switch (style) {
        case NumberStyle::PointComma: add("thousands ','"); break;
        case NumberStyle::CommaPoint: add("thousands '.'"); break;
        case NumberStyle::CommaBlank: add("thousands blank"); break;
        }
    }
    if (!currency.empty()) add("currency " + currency);
    return (decimals ? "decimal numbers" : "numbers") + details;
}

std::string dateHow(DateStyle style, bool shortYears, bool longYears, int centuryPivot) {
    std::string shortForm, longForm;
    switch (style) {
    case DateStyle::MonthDayYear: shortForm = "MM/DD/YY", longForm = "MM/DD/YYYY"; break;
    case DateStyle::DayMonthYear: shortForm = "DD.MM.YY", longForm = "DD.MM.YYYY"; break;
    case DateStyle::Iso: return "dates YYYY-MM-DD";
    case DateStyle::DayFirst: shortForm = longForm = "day-month-year"; break;
    case DateStyle::MonthFirst: shortForm = longForm = "month-day-year"; break;
    case DateStyle::YearFirst: shortForm = longForm = "year-month-day"; break;
    }
    // The ordered styles have one form for both year lengths. Without this, a column that mixes
    // them would be described as "day-month-year or day-month-year".
    if (shortForm == longForm) longYears = !shortYears;
    std::string how = "dates ";
    if (shortYears) how += shortForm;
    if (shortYears && longYears) how += " or ";
    if (longYears) how += longForm;
    if (shortYears)
        how += ", years " + std::to_string(centuryPivot) + "-" + std::to_string(centuryPivot + 99);
    return how;
}

}  // namespace

// An empty string means the pivot is acceptable. Otherwise the text is ready to show, and the
// constructor throws it as std::invalid_argument.
std::string centuryPivotProblem(int pivot) {
    if (pivot >= kMinCenturyPivot && pivot <= kMaxCenturyPivot) return {};
    return "the century pivot must lie between " + std::to_string(kMinCenturyPivot) + " and " +
           std::to_string(kMaxCenturyPivot);
}

TypeInference::TypeInference(TypeOptions options) : TypeInference(options, std::nullopt, true) {}

TypeInference::TypeInference(TypeOptions options, std::optional<ColumnType> named, bool infer)
    : options_(options), named_(named), infer_(infer) {
    if (std::string problem = centuryPivotProblem(options.centuryPivot); !problem.empty())
        throw std::invalid_argument(problem);
    dateStyleCount_ = dateStylesFor(options.dateOrder, dateStyleList_);
    // numberStyles_ runs parallel to kNumberStyles, and entry 0 is PointComma, the one style that
    // options can rule out in advance.
    numberStyles_[0].holds = numberStyleAllowed(kNumberStyles[0], options.decimalComma);
}

void TypeInference::add(std::string_view value) {
    // Empty values are not counted and cannot break a type, so a column with gaps can still be all
    // integers.
    if (value.empty() || (!infer_ && !named_)) return;
    ++values_;
    if (named_) {
        // The style of the whole column is not known until the last value, so the misfit test
        // tries each allowed style on this value alone. The value is not empty here, so Null can
        // only mean that no style took it.
        InferredType reading;
        reading.type = *named_;
        reading.named = reading.perValue = true;
        reading.dateOrder = options_.dateOrder;
        reading.decimalComma = options_.decimalComma;
        reading.centuryPivot = options_.centuryPivot;
        if (*named_ != ColumnType::Text &&
            typedValue(reading, value).kind == TypedValue::Kind::Null && misfits_++ == 0)
            firstMisfit_ = shownValue(value);
        // The styles that fit the whole column, for reading them all alike.
        if (*named_ == ColumnType::Real) addNumber(value);
        if (*named_ == ColumnType::Date) addDate(value);
        return;
    }
    // Once one value fails, the flag stays false and later values are no longer parsed as
    // integers.
    if (integers_ && readInteger(value).flaw != Reason::None) integers_ = false;
    addNumber(value);
    addDate(value);
    addBoolean(value);
}

void TypeInference::addNumber(std::string_view value) {
    if (number_.reason != Reason::None) return;
    Amount amount = splitAmount(value);
    // Values without a symbol go with any currency, and the first accepted symbol fixes the
    // column's. After "$5" and "7", a value in € rejects the number type.
    if (!amount.currency.empty() && !currency_.empty() && amount.currency != currency_) {
        reject(number_, Reason::OtherCurrency, value);
        return;
    }
    std::array<NumberReading, kNumberStyles.size()> readings;
    std::array<bool, kNumberStyles.size()> held;
    bool holds = false;
    for (size_t i = 0; i < kNumberStyles.size(); ++i) {
        // Styles already struck out are read too, because whyNoStyle needs to know whether the
        // value would have fitted one of them. A named column allows leading zeros here, as
        // namedValue does.
        readings[i] = readNumber(amount, kNumberStyles[i], named_.has_value());
        NumberCandidate &candidate = numberStyles_[i];
        held[i] = candidate.holds;
        candidate.holds = candidate.holds && readings[i].flaw == Reason::None;
        if (candidate.holds) {
            // Kept for each style, since the same text means different things: "1.234" is a
            // decimal under PointComma and has thousands under CommaPoint. If "7,5" follows, only
            // CommaPoint survives and the first value becomes 1234.
            candidate.thousands |= readings[i].thousands;
            candidate.decimals |= readings[i].decimals;
        }
        holds |= candidate.holds;
    }
    if (holds) {
        ++number_.accepted;
        if (currency_.empty()) currency_ = amount.currency;
        return;
    }
    reject(number_, whyNoStyle(readings, held, Reason::OtherNumberStyle, Reason::NotNumber), value);
}

void TypeInference::addDate(std::string_view value) {
    if (date_.reason != Reason::None) return;
    // Styles not tried (a date order gives fewer) read nothing.
    std::array<DateReading, kDateStyles.size()> readings;
    readings.fill(DateReading{Reason::NotDate});
    std::array<bool, kDateStyles.size()> held{};
    bool holds = false;
    for (size_t i = 0; i < dateStyleCount_; ++i) {
        readings[i] = readDate(value, dateStyleList_[i], options_.centuryPivot);
        // dateStyles_ is indexed like dateStyleList_, the list chosen from the date order, and not
        // like kDateStyles.
        DateCandidate &candidate = dateStyles_[i];
        held[i] = candidate.holds;
        candidate.holds = candidate.holds && readings[i].flaw == Reason::None;
        if (candidate.holds) {
            candidate.shortYears |= readings[i].shortYear;
            candidate.longYears |= !readings[i].shortYear;
        }
        holds |= candidate.holds;
    }
    if (holds) {
        ++date_.accepted;
        return;
    }
    reject(date_, whyNoStyle(readings, held, Reason::OtherDateStyle, Reason::NotDate), value);
}

void TypeInference::addBoolean(std::string_view value) {
    if (boolean_.reason != Reason::None) return;
    if (readBoolean(value) >= 0)
        ++boolean_.accepted;
    else
        reject(boolean_, Reason::NotBoolean, value);
}

InferredType TypeInference::result() const {
    InferredType inferred;
    inferred.centuryPivot = options_.centuryPivot;
    inferred.dateOrder = options_.dateOrder;
    inferred.decimalComma = options_.decimalComma;
    if (named_) return namedResult(inferred);
    if (!infer_) {
        inferred.how = "text: not inferred";
        return inferred;
    }
    if (values_ == 0) {
        inferred.how = "text: no value";
        return inferred;
    }
    // Must come before the number styles, which accept plain integers as well and would turn the
    // column into Real. A column of 0 and 1 ends here too, as inference takes only words for
    // yes/no.
    if (integers_) {
        inferred.type = ColumnType::Integer;
        inferred.how = "integers";
        return inferred;
    }
    // The first style still holding decides an ambiguous column: if "1.234" is its one value, it
    // is read as 1.234, or as 1234 when a decimal comma was asked for.
    for (size_t i = 0; number_.reason == Reason::None && i < kNumberStyles.size(); ++i) {
        const NumberCandidate &candidate = numberStyles_[i];
        if (!candidate.holds) continue;
        inferred.type = ColumnType::Real;
        inferred.numberStyle = kNumberStyles[i];
        inferred.currency = currency_;
        inferred.how =
            numberHow(kNumberStyles[i], candidate.decimals, candidate.thousands, currency_);
        return inferred;
    }
    for (size_t i = 0; date_.reason == Reason::None && i < dateStyleCount_; ++i) {
        const DateCandidate &candidate = dateStyles_[i];
        if (!candidate.holds) continue;
        inferred.type = ColumnType::Date;
        inferred.dateStyle = dateStyleList_[i];
        inferred.how = dateHow(dateStyleList_[i], candidate.shortYears, candidate.longYears,
                               options_.centuryPivot);
        return inferred;
    }
    if (boolean_.reason == Reason::None) {
        inferred.type = ColumnType::Boolean;
        inferred.how = "yes/no";
        return inferred;
    }
    // Reached when numbers, dates and yes/no have each met a value they could not take, so all
    // three rejections carry a reason and a value.
    inferred.how = describe(closest({&number_, &date_, &boolean_}));
    return inferred;
}

InferredType TypeInference::namedResult(InferredType inferred) const {
    inferred.type = *named_;
    inferred.named = true;
    // Stays true unless one style fits every value of a real or date column. Clearing it in the
    // loops below also ends them, so the first style that holds is taken.
    inferred.perValue = true;
    for (size_t i = 0; *named_ == ColumnType::Real && number_.reason == Reason::None &&
                       inferred.perValue && i < kNumberStyles.size();
         ++i)
        if (numberStyles_[i].holds) {
            inferred.numberStyle = kNumberStyles[i];
            inferred.currency = currency_;
            inferred.perValue = false;
        }
    for (size_t i = 0; *named_ == ColumnType::Date && date_.reason == Reason::None &&
                       inferred.perValue && i < dateStyleCount_;
         ++i)
        if (dateStyles_[i].holds) {
            inferred.dateStyle = dateStyleList_[i];
            inferred.perValue = false;
        }
    inferred.misfits = misfits_;
    inferred.firstMisfit = firstMisfit_;
    inferred.how = "set by --type";
    // Gives, for example, "set by --type; 2 values that are no date became NULL, the first 'abc'".
    if (misfits_ > 0)
        inferred.how += "; " + std::to_string(misfits_) + (misfits_ == 1 ? " value" : " values") +
                        " that " + (misfits_ == 1 ? "is" : "are") + " no " + typeName(*named_) +
                        " became NULL, the first '" + firstMisfit_ + "'";
    return inferred;
}

namespace {

// A value of a column named a type: Null when it fits the type in no style.
TypedValue namedValue(const InferredType &type, std::string_view value) {
    TypedValue typed;
    switch (type.type) {
    case ColumnType::Text:
        typed.kind = TypedValue::Kind::Text;
        typed.text = std::string(value);
        break;
    case ColumnType::Integer:
        if (IntegerReading reading = readInteger(value, true); reading.flaw == Reason::None) {
            typed.kind = TypedValue::Kind::Integer;
            typed.integer = reading.value;
        }
        break;
    case ColumnType::Real: {
        Amount amount = splitAmount(value);
        for (NumberStyle style : kNumberStyles) {
            // With a style known for the column, the loop variable is overwritten and the loop
            // left after one try. Otherwise the styles are tried in order and the first that fits
            // wins, value by value. The currency is not compared, so a named column may mix
            // symbols.
            if (!type.perValue) style = type.numberStyle;
            if (!numberStyleAllowed(style, type.decimalComma)) continue;
            if (NumberReading reading = readNumber(amount, style, true);
                reading.flaw == Reason::None) {
                typed.kind = TypedValue::Kind::Real;
                typed.real = reading.value;
                break;
            }
            if (!type.perValue) break;
        }
        break;
    }
    case ColumnType::Date: {
        std::array<DateStyle, 3> styles;
        // A style settled for the column takes the place of the list, with a count of 1. Otherwise
        // the styles of the date order are tried for each value.
        const size_t count = type.perValue ? dateStylesFor(type.dateOrder, styles) : 1;
        if (!type.perValue) styles[0] = type.dateStyle;
        for (size_t i = 0; i < count; ++i)
            if (DateReading reading = readDate(value, styles[i], type.centuryPivot);
                reading.flaw == Reason::None) {
                typed.kind = TypedValue::Kind::Text;
                typed.text = isoDate(reading);
                break;
            }
        break;
    }
    case ColumnType::Boolean:
        if (int word = readNamedBoolean(value); word >= 0) {
            typed.kind = TypedValue::Kind::Boolean;
            typed.boolean = word == 1;
        }
        break;
    }
    return typed;
}

}  // namespace

// Stricter than the number styles: one optional sign, digits, and a '.' with digits on both sides.
// "0.5" and "-12" pass; "007", ".5", "5.", "1,234" and "$5" do not. The size is not limited, so a
// number passing here may be too large for int64.
bool isPlainNumber(std::string_view value) {
    bool negative = false;
    takeSign(value, &negative);
    const size_t point = value.find('.');
    const std::string_view whole = value.substr(0, point);
    if (!allDigits(whole) || (whole.size() > 1 && whole[0] == '0')) return false;
    return point == std::string_view::npos || allDigits(value.substr(point + 1));
}

TypedValue typedValue(const InferredType &type, std::string_view value) {
    TypedValue typed;
    // An empty value gives the default TypedValue, which is Null, even in a text column.
    if (value.empty()) return typed;
    if (type.named) return namedValue(type, value);
    switch (type.type) {
    case ColumnType::Text: break;
    case ColumnType::Integer:
        if (IntegerReading reading = readInteger(value); reading.flaw == Reason::None) {
            typed.kind = TypedValue::Kind::Integer;
            typed.integer = reading.value;
            return typed;
        }
        break;
    case ColumnType::Real: {
        Amount amount = splitAmount(value);
        // A value without a symbol passes. One with a symbol other than the column's keeps its
        // text, so that the symbol is not silently dropped.
        if (!amount.currency.empty() && amount.currency != type.currency) break;
        if (NumberReading reading = readNumber(amount, type.numberStyle);
            reading.flaw == Reason::None) {
            typed.kind = TypedValue::Kind::Real;
            typed.real = reading.value;
            return typed;
        }
        break;
    }
    case ColumnType::Date:
        if (DateReading reading = readDate(value, type.dateStyle, type.centuryPivot);
            reading.flaw == Reason::None) {
            // Dates travel as text in the form YYYY-MM-DD, whatever style they were written in.
            typed.kind = TypedValue::Kind::Text;
            typed.text = isoDate(reading);
            return typed;
        }
        break;
    case ColumnType::Boolean:
        if (int word = readBoolean(value); word >= 0) {
            typed.kind = TypedValue::Kind::Boolean;
            typed.boolean = word == 1;
            return typed;
        }
        break;
    }
    // An inferred type does not discard what it cannot read: such a value keeps its own text,
    // whereas a named type gives Null for it.
    typed.kind = TypedValue::Kind::Text;
    typed.text = std::string(value);
    return typed;
}

const char *sqlTypeName(ColumnType type) {
    switch (type) {
    case ColumnType::Text: return "TEXT";
    case ColumnType::Integer: return "INTEGER";
    case ColumnType::Real: return "REAL";
    case ColumnType::Date: return "DATE";
    case ColumnType::Boolean: return "BOOLEAN";
    }
    return "TEXT";
}

// The lower-case name used in messages, such as the misfit note of namedResult. The return after
// the switch covers a value that is none of the enumerators.
const char *typeName(ColumnType type) {
    switch (type) {
    case ColumnType::Text: return "text";
    case ColumnType::Integer: return "integer";
    case ColumnType::Real: return "real";
    case ColumnType::Date: return "date";
    case ColumnType::Boolean: return "boolean";
    }
    return "text";
}

}  // namespace fcd
