// The sql export: a script of SQL statements that the dialect's own client
// loads unchanged (sqlite3, psql -f, mysql <): the settings it relies on,
// CREATE TABLE, and the rows in INSERT statements of many rows each, all
// in one transaction.
#pragma once

#include <cstdio>
#include <memory>

#include "export/exporters.h"

namespace fcd {

std::unique_ptr<Exporter> makeSqlExporter(SqlDialect dialect, Sink &out);
// The same to a stdio stream.
std::unique_ptr<Exporter> makeSqlExporter(SqlDialect dialect, FILE *out);

}  // namespace fcd
