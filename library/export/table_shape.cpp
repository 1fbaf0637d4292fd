#include "export/table_shape.h"

#include <algorithm>
#include <optional>
#include <set>

#include "export/column_types.h"

namespace fcd {

namespace {

// "4" or "2-5": a field number or a range of them, as written.
struct NumberRange {
    size_t first = 0;
    size_t last = 0;
};

std::optional<NumberRange> numberRange(const std::string &token) {
    const auto digits = [](const std::string &text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    };
    const auto number = [](const std::string &text) {
        // Beyond any field count, without overflow for a long run of digits.
        return text.size() > 6 ? size_t{1000000} : std::stoul(text);
    };
    if (digits(token)) return NumberRange{number(token), number(token)};
    const size_t dash = token.find('-');
    if (dash == std::string::npos) return std::nullopt;
    std::string from = token.substr(0, dash), to = token.substr(dash + 1);
    from.erase(from.find_last_not_of(" \t") + 1);
    to.erase(0, to.find_first_not_of(" \t"));
    if (!digits(from) || !digits(to)) return std::nullopt;
    return NumberRange{number(from), number(to)};
}

// The fields that a list of names, numbers and ranges names, in its order;
// `option` names the list in the messages.
std::vector<size_t> listedFields(const std::vector<Column> &all, const std::string &spec,
                                 const std::string &option) {
    std::vector<size_t> chosen;
    size_t start = 0;
    while (start <= spec.size()) {
        size_t end = spec.find(',', start);
        if (end == std::string::npos) end = spec.size();
        const std::string given = spec.substr(start, end - start);
        // Blanks around a name are the list's (Title, Year), unless a name has them.
        std::string token = given;
        token.erase(0, token.find_first_not_of(" \t"));
        token.erase(token.find_last_not_of(" \t") + 1);
        start = end + 1;
        if (token.empty())
            throw UsageError(option + ": an empty name in " + spec +
                             "; the names or numbers are separated by commas");
        const std::optional<NumberRange> range = numberRange(token);
        if (range && range->first != range->last) {
            if (range->last < range->first)
                throw UsageError(option + ": the range " + token + " ends before it starts");
            if (range->first < 1 || range->last > all.size())
                throw UsageError(option + ": the range " + token + " goes past the fields, 1 to " +
                                 std::to_string(all.size()));
            for (size_t number = range->first; number <= range->last; ++number)
                chosen.push_back(number - 1);
            continue;
        }
        std::optional<size_t> found;
        if (range && range->first >= 1 && range->first <= all.size()) found = range->first - 1;
        // A column first, as the exports show it, being unique; then a field's
        // own name, blanks around it included ("Notes  " as well as Notes).
        const auto find = [&](const std::string &name, auto same) {
            for (size_t i = 0; i < all.size() && !found; ++i)
                if (same(all[i].column, name)) found = i;
            for (size_t i = 0; i < all.size() && !found; ++i)
                if (same(all[i].name, name)) found = i;
        };
        const auto exactly = [](const std::string &a, const std::string &b) { return a == b; };
        const auto anyCase = [](const std::string &a, const std::string &b) {
            return asciiLower(a) == asciiLower(b);
        };
        for (const std::string &name : {given, token}) find(name, exactly);
        for (const std::string &name : {given, token}) find(name, anyCase);
        if (!found) {
            std::string known;
            for (const Column &c : all) known += (known.empty() ? "" : ", ") + c.column;
            throw UsageError(option + ": no field " + token + "; the fields are " + known +
                             " (or their numbers, 1 to " + std::to_string(all.size()) + ")");
        }
        chosen.push_back(*found);
    }
    return chosen;
}

// The names without the blanks a form leaves around a label ("Notes  :"
// gives "Notes  "): a column is named by what shows, and a name that is
// only blanks is empty, so its column is field_N.
std::vector<std::string> trimmedNames(std::vector<std::string> names) {
    for (std::string &name : names) {
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
    }
    return names;
}

// The fields that --fields chooses (all, in order, when empty), less those
// that --exclude names.
std::vector<size_t> chosenFields(const std::vector<Column> &all, const ReadOptions &read) {
    std::vector<size_t> chosen;
    if (read.fields.empty())
        for (size_t i = 0; i < all.size(); ++i) chosen.push_back(i);
    else
        chosen = listedFields(all, read.fields, "--fields");
    if (read.exclude.empty()) return chosen;
    const std::vector<size_t> excluded = listedFields(all, read.exclude, "--exclude");
    std::erase_if(chosen, [&](size_t i) {
        return std::find(excluded.begin(), excluded.end(), i) != excluded.end();
    });
    if (chosen.empty()) throw UsageError("--exclude " + read.exclude + " leaves no field to give");
    return chosen;
}

}  // namespace

TableShape shapeOf(const Session &session, const Converter &converter, const ReadOptions &read,
                   bool withPosition, bool header) {
    TableShape shape;
    shape.withPosition = withPosition;
    shape.header = header;
    shape.raw = converter.raw();
    std::vector<std::string> names;
    for (const RawField &f : session.fields()) names.push_back(converter.convert(f.name));
    std::vector<std::string> columns = columnNames(trimmedNames(names), withPosition);
    std::vector<Column> all;
    for (size_t i = 0; i < names.size(); ++i)
        all.push_back({session.fields()[i].number, names[i], columns[i], session.fields()[i].width,
                       InferredType{}});
    const std::vector<size_t> chosen = chosenFields(all, read);
    // A field taken again is a column of its own, with a name of its own
    // beside every other column's.
    std::set<std::string> taken;
    if (withPosition) taken.insert(std::string(kPositionColumn));
    for (size_t i : chosen) taken.insert(asciiLower(all[i].column));
    std::set<size_t> seen;
    for (size_t i : chosen) {
        Column column = all[i];
        if (!seen.insert(i).second) column.column = uniqueColumnName(column.column, taken);
        shape.columns.push_back(std::move(column));
    }
    return shape;
}

void inferTypes(const Input &input, const Converter &converter, const ReadOptions &read,
                TableShape &shape) {
    if (!typesAsked(read.types, read.inferTypes)) return;
    std::vector<TypeInference> columns =
        columnInferences(shape.columns, read.types, read.inferTypes);
    auto session = input.open();
    RecordView record;
    std::string value;
    uint64_t records = 0;
    while ((!read.limit || records++ < *read.limit) && session->next(&record))
        for (size_t i = 0; i < shape.columns.size(); ++i) {
            size_t field = static_cast<size_t>(shape.columns[i].number - 1);
            if (field < record.count) {
                value.clear();
                converter.appendTo(value, record.value(field));
                columns[i].add(value);
            }
        }
    for (size_t i = 0; i < shape.columns.size(); ++i) shape.columns[i].type = columns[i].result();
    shape.typed = true;
}

}  // namespace fcd
