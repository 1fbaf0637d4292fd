// fcd: inspect and export First Choice databases through the reader module.
#include "cli/command_table.h"
#include "commands/report.h"

int main(int argc, char **argv) {
    fcd::guardStandardDescriptors();
    return fcd::exitAfterOutput(fcd::cli::runCommandLine(argc, argv));
}
