#include "export/table_shape.h"

#include <optional>
#include <set>

namespace fcd {

namespace {

// The fields that --fields names, by name or number, in its order.
std::vector<size_t> chosenFields(const std::vector<Column> &all, const std::string &spec) {
    std::vector<size_t> chosen;
    if (spec.empty()) {
        for (size_t i = 0; i < all.size(); ++i) chosen.push_back(i);
        return chosen;
    }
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
            throw UsageError("--fields: an empty name in " + spec +
                             "; the names or numbers are separated by commas");
        std::optional<size_t> found;
        if (token.find_first_not_of("0123456789") == std::string::npos) {
            size_t number = std::stoul(token);
            if (number >= 1 && number <= all.size()) found = number - 1;
        }
        for (const std::string &name : {given, token}) {
            for (size_t i = 0; i < all.size() && !found; ++i)
                if (all[i].name == name || all[i].column == name) found = i;
            for (size_t i = 0; i < all.size() && !found; ++i)
                if (asciiLower(all[i].name) == asciiLower(name) ||
                    asciiLower(all[i].column) == asciiLower(name))
                    found = i;
        }
        if (!found) {
            std::string known;
            for (const Column &c : all) known += (known.empty() ? "" : ", ") + c.column;
            throw UsageError("--fields: no field " + token + "; the fields are " + known +
                             " (or their numbers, 1 to " + std::to_string(all.size()) + ")");
        }
        chosen.push_back(*found);
    }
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
    std::vector<std::string> columns = columnNames(names, withPosition);
    std::vector<Column> all;
    for (size_t i = 0; i < names.size(); ++i)
        all.push_back({session.fields()[i].number, names[i], columns[i], session.fields()[i].width,
                       InferredType{}});
    const std::vector<size_t> chosen = chosenFields(all, read.fields);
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
    if (!read.inferTypes) return;
    auto session = input.open();
    std::vector<TypeInference> columns(shape.columns.size(), TypeInference(read.types));
    RecordView record;
    std::string value;
    while (session->next(&record))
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
