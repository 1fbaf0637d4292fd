// `fcd export --stack`: several inputs into one CSV, TSV or NDJSON stream.
#pragma once

#include "commands/commands.h"
#include "output/atomic_output.h"

namespace fcd {

// Throws UsageError where --stack cannot go: a JSON document, SQLite, or a
// directory of outputs.
void checkStackRoute(const ExportOptions &options, Format format, OutputKind kind);

// Every input's records, one after the other, into standard output or the
// file -o names. An input that is not taken is named and its records left
// out, the others stacked, and the exit status is 1. A failure once records
// are going out stops the run: a file is then not placed at all (an older
// one stays as it was), and on standard output what went out stays there.
int exportStacked(const Module &module, const ExportOptions &options, Format format,
                  const Converter &converter, bool toStandardOutput);

}  // namespace fcd
