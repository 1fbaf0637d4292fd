// Several databases' records stacked into one table, as `csvstack -n` stacks
// CSV files: a column naming the file each row came from, then the union of
// the inputs' columns by name (ASCII case aside, as column names are told
// apart), in the order they are first met. A column an input lacks takes
// the absent value in that input's rows.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "export/exporters.h"

namespace fcd {

// The column an input's rows name their file in, unless another is asked for.
inline constexpr std::string_view kDefaultStackColumn = "file";

// A column of the input that the file column's name would meet is renamed
// as a repeated name is (file_2, ...): the file column is taken first, as
// the position column is.
void yieldToStackColumn(TableShape &shape, const std::string &stackColumn);

// The stacked table of inputs whose shapes (each yielded to the file column
// already) are given: the file column first, then the union.
class StackedTable {
public:
    StackedTable(const std::string &stackColumn, const std::vector<TableShape> &inputs);

    // The file column and the union, all text; an input's begin() brings
    // the rest of the shape (position, header, delimiter, types).
    const TableShape &shape() const { return shape_; }
    // Where an input's column goes: its index in shape().columns, or
    // kNowhere for a column none of the inputs had.
    static constexpr size_t kNowhere = static_cast<size_t>(-1);
    size_t placeOf(const std::string &column) const;

private:
    TableShape shape_;
    std::map<std::string, size_t> places_;  // by the column's name in ASCII lower case
};

// An exporter for one input's records that writes them, as rows of the
// stacked table, through the exporter of the whole stream. begin() takes the
// input's own shape (and yields it to the file column); finish() leaves the
// stream open for the next input.
class StackedRows : public Exporter {
public:
    // `absent`: the value of a column the input lacks.
    StackedRows(Exporter &stream, const StackedTable &table, std::string absent);

    // The input whose records come next, by its name in the file column.
    void nextInput(std::string fileValue) { fileValue_ = std::move(fileValue); }

    void begin(const TableShape &shape) override;
    void record(int32_t position, const std::vector<std::string> &values) override;
    void finish() override {}
    uint64_t outputSize() const override { return stream_.outputSize(); }

private:
    Exporter &stream_;
    const StackedTable &table_;
    std::string absent_;
    std::string fileValue_;
    bool begun_ = false;
    std::vector<size_t> places_;    // per column of the input: its place in the stacked row
    std::vector<std::string> row_;  // the stacked row, reused
    std::vector<bool> filled_;      // the places the input fills
};

}  // namespace fcd
