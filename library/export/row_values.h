// Which of a record's fields each column of a table takes, for the writers
// that copy a row's values straight from the record.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "export/exporters.h"
#include "reading/record_view.h"

namespace fcd {

// The values of one row in column order: fields of a record.
struct RowValues {
    RecordView record;
    const size_t *fields;
    size_t count;
    bool distinct;  // no field is taken twice

    std::string_view operator[](size_t i) const { return record.value(fields[i]); }
    // At least the size of the row's values together: the record's, unless
    // a field is taken twice.
    size_t totalSize() const {
        if (distinct) return record.totalSize;
        size_t total = 0;
        for (size_t i = 0; i < count; ++i) total += (*this)[i].size();
        return total;
    }
};

// Each column's field in a record, counted from 0.
class ColumnFields {
public:
    ColumnFields() = default;
    explicit ColumnFields(const std::vector<Column> &columns);

    const std::vector<size_t> &fields() const { return fields_; }
    RowValues of(const RecordView &record) const {
        return {record, fields_.data(), fields_.size(), distinct_};
    }

private:
    std::vector<size_t> fields_;
    bool distinct_ = true;
};

}  // namespace fcd
