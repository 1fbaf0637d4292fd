#include "commands/commands.h"

namespace fcd {

int runSchema(const Module &module, const SchemaOptions &options) {
    Converter converter(options.read.encoding);
    Input input =
        Input::prepare(module.entries(), options.file, options.read.salvage, reportNotices());
    auto session = input.open();
    TableShape shape = shapeOf(*session, converter, options.read, false, true);
    shape.table = options.table.empty() ? input.baseName() : options.table;
    inferTypes(input, converter, options.read, shape);
    printOrFail(stdout, createTableStatement(shape) + ";\n");
    flushOrFail(stdout);
    return input.lossy() ? kExitFailed : kExitOk;
}

}  // namespace fcd
