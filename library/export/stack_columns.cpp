/*
 * Merges the columns of several inputs into one shape, then rewrites each input's records to fit
 * it. StackedTable fixes the place of each column from the inputs' shapes; StackedRows looks those
 * places up in begin() and uses them in record() to scatter an input's values over a shared row.
 * Names are matched in ASCII lower case throughout. For each input, nextInput() and begin() must
 * come before its records.
 */
#include "export/stack_columns.h"

#include <algorithm>
#include <set>

#include "text/encoding.h"

namespace fcd {

void yieldToStackColumn(TableShape &shape, const std::string &stackColumn) {
    std::set<std::string> taken{asciiLower(stackColumn)};
    if (shape.withPosition) taken.insert(std::string(kPositionColumn));
    // All names are gathered before any is changed, so a renamed "file" cannot land on a "file_2"
    // that stands later in the shape.
    for (const Column &c : shape.columns) taken.insert(asciiLower(c.column));
    for (Column &c : shape.columns)
        if (asciiLower(c.column) == asciiLower(stackColumn))
            c.column = uniqueColumnName(c.column, taken);
}

// The inputs must have yielded already: a column still named as the file column would share place
// 0, and its values would overwrite the file's name.
StackedTable::StackedTable(const std::string &stackColumn, const std::vector<TableShape> &inputs) {
    Column file;
    file.name = file.column = stackColumn;
    shape_.columns.push_back(file);
    places_.emplace(asciiLower(stackColumn), 0);
    for (const TableShape &input : inputs)
        for (const Column &c : input.columns) {
            // The size before the push is the index the new column gets. Inputs (Id, Name) and
            // (name, City) give file, Id, Name, City: "name" finds place 2, and the first spelling
            // stays.
            auto [at, fresh] = places_.emplace(asciiLower(c.column), shape_.columns.size());
            if (fresh) {
                Column column = c;
                column.type = InferredType{};
                shape_.columns.push_back(std::move(column));
            } else {
                // The widest of the fields that share the column.
                Column &column = shape_.columns[at->second];
                column.width = std::max(column.width, c.width);
            }
        }
}

size_t StackedTable::placeOf(const std::string &column) const {
    auto found = places_.find(asciiLower(column));
    return found == places_.end() ? kNowhere : found->second;
}

StackedRows::StackedRows(Exporter &stream, const StackedTable &table, std::string absent)
    : stream_(stream), table_(table), absent_(std::move(absent)) {}

void StackedRows::begin(const TableShape &given) {
    TableShape shape = given;
    // The same renaming as before the union was built, or placeOf() would miss the renamed column.
    yieldToStackColumn(shape, table_.shape().columns.front().column);
    shape_ = shape;  // what recordUnconverted() converts by
    places_.clear();
    filled_.assign(table_.shape().columns.size(), false);
    filled_[0] = true;
    for (const Column &c : shape.columns) {
        places_.push_back(table_.placeOf(c.column));
        if (places_.back() != StackedTable::kNowhere) filled_[places_.back()] = true;
    }
    // Delimited text has one header, begun once. Typed JSON lines are begun
    // again for each input: its columns carry types of its own, and a column
    // it lacks is null there.
    if (begun_ && !shape.typed) return;
    // A fresh copy each time, so no types linger from the previous input.
    TableShape stacked = table_.shape();
    stacked.withPosition = shape.withPosition;
    stacked.header = shape.header;
    stacked.raw = shape.raw;
    stacked.csv = shape.csv;
    if (shape.typed) {
        stacked.typed = true;
        for (size_t i = 0; i < shape.columns.size(); ++i)
            if (places_[i] != StackedTable::kNowhere)
                stacked.columns[places_[i]].type = shape.columns[i].type;
    }
    stream_.begin(stacked);
    begun_ = true;
}

// With columns file, a, b, c and an input of c, a, places_ is {3, 1}: values x, y become file, y,
// absent, x.
void StackedRows::record(int32_t position, const std::vector<std::string> &values) {
    row_.resize(table_.shape().columns.size());
    row_[0] = fileValue_;
    for (size_t place = 1; place < row_.size(); ++place)
        if (!filled_[place]) row_[place] = absent_;
    for (size_t i = 0; i < places_.size() && i < values.size(); ++i)
        if (places_[i] != StackedTable::kNowhere) row_[places_[i]] = values[i];
    stream_.record(position, row_);
}

}  // namespace fcd
