/*
 * Declares the options that several commands share on a command's CLI11 parser and ties each one
 * to storage that the caller owns. Declaring reads no words: the fields are filled later, when
 * CLI11 parses, so the pointers handed in must still be valid then. Values that a CLI11 validator
 * can judge are refused by it; the others are judged inside callbacks, which throw. checkDelimiter
 * stands apart as a plain check on a finished value, since its answer depends on whether the
 * encoding is raw.
 */
#include "cli/options.h"

#include "export/column_types.h"

namespace fcd::cli {

// CLI11 takes the returned string as the error, so an empty return means that the value passes.
const CLI::Validator kNotEmpty(
    [](std::string &value) {
        return value.empty() ? std::string("an empty value names nothing") : std::string();
    },
    "", "not empty");

// Any code page iconv knows, checked as it is given.
void addEncoding(CLI::App *command, std::string *encoding) {
    command
        ->add_option_function<std::string>(
            "--encoding",
            [encoding](const std::string &value) {
                // Built before the caller's string is written, so a refused name leaves the
                // previous encoding in place. What is kept is the name that the converter reports.
                fcd::Converter check(value);  // throws for an unknown name
                *encoding = check.encoding();
            },
            "Code page of the file's characters: cp437 (default), cp850, cp1252, latin1, any "
            "other iconv name (cp865, cp852, ...), or raw for the bytes unconverted")
        ->check(kNotEmpty)
        ->type_name("NAME");
}

void addRead(CLI::App *command, ReadOptions *read, bool fields) {
    addEncoding(command, &read->encoding);
    command->add_flag("--salvage", read->salvage,
                      "Salvage a damaged file first, and read what is recovered");
    if (!fields) return;
    command
        ->add_option("--fields", read->fields,
                     "Only these fields, by name, number or range, in this order (Name,City or "
                     "1-3,7)")
        ->check(kNotEmpty)
        ->type_name("LIST");
    command
        ->add_option("--exclude", read->exclude,
                     "Leave out these fields (Notes or 2,4-5), of those --fields chose or of all")
        ->check(kNotEmpty)
        ->type_name("LIST");
}

void addLimit(CLI::App *command, ReadOptions *read, bool perInput) {
    command
        ->add_option_function<std::string>(
            "--limit",
            [read](const std::string &value) {
                // Digits only: CLI11 would take -1, 1e3 or 0x10 as well.
                if (value.empty() || value.size() > 19 ||
                    value.find_first_not_of("0123456789") != std::string::npos)
                    throw UsageError("--limit takes a whole number, not \"" + value + "\"");
                // Nineteen digits always fit: 9999999999999999999 is below 18446744073709551615,
                // the largest 64-bit value, while twenty digits may exceed it. So stoull cannot
                // overflow here.
                read->limit = std::stoull(value);
            },
            std::string("At most N records") + (perInput ? " of each input" : "") +
                ", in file order; 0 gives the header alone")
        ->type_name("N");
}

void addTypes(CLI::App *command, ReadOptions *read) {
    // The callback ignores its argument, because IsMember lets no word but infer through. The
    // option is kept in a variable so that --century-pivot can require it.
    CLI::Option *types =
        command
            ->add_option_function<std::string>(
                "--types", [read](const std::string &) { read->inferTypes = true; },
                "infer: give columns whose every value is an integer, a number, a date or yes/no "
                "that type (empty values become NULL)")
            ->check(CLI::IsMember({"infer"}))
            ->type_name("infer");
    // The upper bound keeps the hundred years within four digits: those from 9900 end at 9999.
    command
        ->add_option("--century-pivot", read->types.centuryPivot,
                     "Two-digit years fall in the hundred years from this one (default 1900)")
        ->check(CLI::Range(1000, 9900))
        ->needs(types)
        ->type_name("YEAR");
    addNamedTypes(command, read);
}

void addNamedTypes(CLI::App *command, ReadOptions *read) {
    // Static because addChoice's callback holds a reference to the map and looks values up while
    // parsing, after this function has returned.
    static const std::map<std::string, std::optional<DateOrder>> kDateOrders{
        {"dmy", DateOrder::DayMonthYear},
        {"mdy", DateOrder::MonthDayYear},
        {"ymd", DateOrder::YearMonthDay}};
    // expected(1) makes each --type take one word, so that a file name after it is not swallowed;
    // TakeAll then gathers the repeats into one vector.
    command
        ->add_option_function<std::vector<std::string>>(
            "--type",
            [read](const std::vector<std::string> &given) {
                for (const std::string &each : given)
                    read->types.named.push_back(parseNamedType(each));
            },
            "The field's column (by name or number) takes the type: text, integer, real, date or "
            "boolean, over --types infer; a value that does not fit it becomes NULL, with a "
            "warning (repeatable)")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("FIELD=TYPE");
    addChoice(command, "--date-order", &read->types.dateOrder, kDateOrders, "",
              "dmy, mdy or ymd: how --types infer and --type read dates, whatever their "
              "separator (default: MM/DD/YY, DD.MM.YY and YYYY-MM-DD)")
        ->type_name("ORDER");
    command->add_flag("--decimal-comma", read->types.decimalComma,
                      "--types infer and --type read numbers with a decimal comma: 1.234,5 and "
                      "3,14");
}

void checkDelimiter(const std::string &delimiter, bool raw) {
    const size_t characters = displayLength(delimiter, false);
    const bool utf8 = isUtf8(delimiter);
    // Several bytes that are not UTF-8, or that hold more than one character, such as ;; are
    // refused here. What is left for the next test is one character of several bytes.
    if (delimiter.size() > 1 && (!utf8 || characters > 1))
        throw UsageError("--delimiter takes one character, not " + delimiter);
    // For example, é is one character but two bytes in UTF-8. It is refused whatever raw says; raw
    // changes just the explanation.
    if (delimiter.size() > 1)
        throw UsageError(
            "--delimiter " + delimiter + " is one character, but " +
            std::to_string(delimiter.size()) + " bytes in UTF-8" +
            (raw ? "; with --encoding raw the output holds the file's own bytes, and the "
                   "delimiter must be one byte of them"
                 : ", the output's encoding; the delimiter must be one byte there (an ASCII "
                   "character such as ; or |)"));
    // A lone byte such as E9 hex passes with raw, where the output holds the file's own bytes, but
    // would make UTF-8 output invalid.
    if (!raw && !utf8)
        throw UsageError("--delimiter: that byte is no character of UTF-8, the output's encoding");
    // These characters carry CSV's own structure: a reader could not tell such a separator from a
    // quote or the end of a row.
    if (delimiter == "\"" || delimiter == "\r" || delimiter == "\n")
        throw UsageError("--delimiter takes one character other than a quote or a line end");
}

}  // namespace fcd::cli
