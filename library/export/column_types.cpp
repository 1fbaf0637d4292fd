/*
 * Turns the types asked for with --type into one TypeInference per column, and reports the values
 * that did not fit. parseNamedType() reads a single request without knowing any table;
 * columnInferences() later matches the names to the columns. warnOfMisfits() is for the time after
 * the values were read, when the shape holds the misfit counts.
 */
#include "export/column_types.h"

#include <optional>

#include "error.h"
#include "text/encoding.h"

namespace fcd {

namespace {

// Both the accepted words and the list in the error message come from here, so a type left out is
// refused and not listed.
constexpr ColumnType kTypes[] = {ColumnType::Text, ColumnType::Integer, ColumnType::Real,
                                 ColumnType::Date, ColumnType::Boolean};

std::string typeWords() {
    std::string words;
    for (ColumnType type : kTypes) words += std::string(words.empty() ? "" : ", ") + typeName(type);
    return words;
}

bool allDigits(const std::string &text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The columns a --type names: by field number, else by name or column
// name, exactly and then without regard to ASCII case.
std::vector<size_t> namedColumns(const std::vector<Column> &columns, const std::string &field) {
    std::vector<size_t> found;
    // Fewer than seven digits keep std::stoi within range. Such a field is taken as a number only:
    // "2020" finds field number 2020 or nothing, even if a column is named 2020. Longer digit
    // strings are matched as names.
    if (allDigits(field) && field.size() < 7) {
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i].number == std::stoi(field)) found.push_back(i);
        return found;
    }
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == field || columns[i].column == field) found.push_back(i);
    // An exact match shuts out the looser ones: with columns Year and YEAR, "Year" finds the first
    // alone, while "year" finds both.
    if (!found.empty()) return found;
    for (size_t i = 0; i < columns.size(); ++i)
        if (asciiLower(columns[i].name) == asciiLower(field) ||
            asciiLower(columns[i].column) == asciiLower(field))
            found.push_back(i);
    return found;
}

}  // namespace

std::pair<std::string, ColumnType> parseNamedType(const std::string &given) {
    // The last '=': a field's name may hold one, a type's never does.
    const size_t equals = given.rfind('=');
    // "=integer" is refused as well, since it names no field.
    if (equals == std::string::npos || equals == 0)
        throw UsageError("--type takes FIELD=TYPE (Year=integer), not \"" + given + "\"");
    const std::string field = given.substr(0, equals);
    const std::string word = asciiLower(given.substr(equals + 1));
    for (ColumnType type : kTypes)
        if (word == typeName(type)) return {field, type};
    throw UsageError("--type " + given + ": no type \"" + given.substr(equals + 1) +
                     "\"; the types are " + typeWords());
}

bool typesAsked(const TypeOptions &options, bool infer) { return infer || !options.named.empty(); }

std::vector<TypeInference> columnInferences(const std::vector<Column> &columns,
                                            const TypeOptions &options, bool infer) {
    // An empty entry means that no --type names the column, which leaves the choice to infer.
    std::vector<std::optional<ColumnType>> named(columns.size());
    for (const auto &[field, type] : options.named) {
        const std::vector<size_t> found = namedColumns(columns, field);
        if (found.empty()) {
            std::string known;
            for (const Column &c : columns) known += (known.empty() ? "" : ", ") + c.column;
            throw UsageError("--type " + field + "=" + typeName(type) + ": no column " + field +
                             "; the columns are " + known + " (or their fields' numbers)");
        }
        // One name can match several columns, and a later request overwrites an earlier one for
        // the same column.
        for (size_t i : found) named[i] = type;
    }
    TypeOptions each = options;
    each.named.clear();  // resolved: every column holds its own
    std::vector<TypeInference> inferences;
    inferences.reserve(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) inferences.emplace_back(each, named[i], infer);
    return inferences;
}

void warnOfMisfits(const std::string &name, const TableShape &shape, const NoticeSink &notices) {
    for (const Column &c : shape.columns) {
        if (c.type.misfits == 0) continue;
        const uint64_t n = c.type.misfits;
        warn(notices, name,
             "--type " + c.column + "=" + typeName(c.type.type) + ": " + std::to_string(n) +
                 (n == 1 ? " value is" : " values are") + " no " + typeName(c.type.type) +
                 " and became null (the first: '" + c.type.firstMisfit + "')");
    }
}

}  // namespace fcd
