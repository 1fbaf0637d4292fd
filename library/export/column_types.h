// Column types named with --type, beside those --types infer gives: the
// names resolved to the table's columns, the type words read, and the
// values that fit no named type told of.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "export/exporters.h"
#include "export/type_inference.h"
#include "fcd/fcd.h"

namespace fcd {

// "Year=integer" as --type gives it: the field and the type; throws
// UsageError for a missing '=' or an unknown type.
std::pair<std::string, ColumnType> parseNamedType(const std::string &given);

// Whether the columns get types at all: inferred, or named for some.
bool typesAsked(const TypeOptions &options, bool infer);

// One inference per column, in order: of its named type where --type names
// it (the last naming wins), else inferred when `infer`, else text. A field
// is named by number, name or column name, as --fields takes them; throws
// UsageError for a name no column has.
std::vector<TypeInference> columnInferences(const std::vector<Column> &columns,
                                            const TypeOptions &options, bool infer);

// A warning for each column whose named type some values did not fit.
void warnOfMisfits(const std::string &name, const TableShape &shape, const NoticeSink &notices);

}  // namespace fcd
