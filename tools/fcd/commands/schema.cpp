// `fcd schema`: the CREATE TABLE statement of each input's table, for
// SQLite as its export makes them, or with --dialect for PostgreSQL or
// MySQL, and with --with-fields the fields table and its rows.
#include "commands/commands.h"
#include "export/sql_dialect.h"

namespace fcd {

namespace {

// An input's table shape, its types inferred when asked; empty when the
// input cannot be read, which is said.
std::optional<TableShape> shapeOfInput(const Module &module, const std::string &file,
                                       const ReadOptions &read, const Converter &converter,
                                       bool *lossy) {
    try {
        Input input = Input::prepare(module.entries(), file, read.salvage, reportNotices());
        auto session = input.open();
        TableShape shape = shapeOf(*session, converter, read, false, true);
        shape.table = input.baseName();
        inferTypes(input, converter, read, shape);
        *lossy = *lossy || input.lossy();
        return shape;
    } catch (const UsageError &) {
        throw;
    } catch (const Error &e) {
        reportProblem(file, e.what());
        return std::nullopt;
    }
}

}  // namespace

int runSchema(const Module &module, const SchemaOptions &options) {
    if (!options.table.empty() && options.files.size() > 1)
        throw UsageError("--table names one table: with several inputs each takes its own name");
    size_t standardInputs = 0;
    for (const std::string &file : options.files) standardInputs += file == kStandardInput;
    if (standardInputs > 0 && options.files.size() > 1)
        throw UsageError("standard input (-) can only be the one input");
    checkStandardOutputAgainst(options.files);

    Converter converter(options.read.encoding);
    bool failed = false;
    std::vector<TableShape> shapes;
    for (const std::string &file : options.files) {
        std::optional<TableShape> shape =
            shapeOfInput(module, file, options.read, converter, &failed);
        if (!shape) {
            failed = true;
            continue;
        }
        if (!options.table.empty()) shape->table = options.table;
        shapes.push_back(std::move(*shape));
    }

    // Settings alone would read as a script that ran and made nothing.
    if (shapes.empty()) return kExitFailed;
    std::string text;
    // One input without a dialect: the statement as it has always been.
    if (!options.dialect && options.files.size() == 1 && !options.withFields) {
        for (const TableShape &shape : shapes) text += createTableStatement(shape) + ";\n";
    } else {
        const SqlDialect dialect = options.dialect.value_or(SqlDialect::Sqlite);
        std::vector<std::string> wanted;
        for (const TableShape &shape : shapes) wanted.push_back(shape.table);
        const SqlTableNames names = sqlTableNames(dialect, wanted);
        if (options.dialect || options.withFields) text += scriptSettings(dialect);
        std::vector<TableShape> fitted;
        for (size_t i = 0; i < shapes.size(); ++i) {
            shapes[i].table = names.tables[i];
            fitted.push_back(fittedShape(shapes[i], dialect));
            text += createTableFor(dialect, fitted.back()) + ";\n";
        }
        if (options.withFields) {
            text += fieldsTableFor(dialect, names.fieldsTable) + ";\n";
            const std::string rows = fieldsRowsFor(dialect, names.fieldsTable, fitted);
            if (!rows.empty()) text += rows + ";\n";
        }
    }
    printOrFail(stdout, text);
    flushOrFail(stdout);
    return failed ? kExitFailed : kExitOk;
}

}  // namespace fcd
