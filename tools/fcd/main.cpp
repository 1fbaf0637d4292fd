// fcd: inspect and export First Choice databases through the reader module.
#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <map>
#include <thread>

#include "atomic_output.h"
#include "commands.h"
#include "error.h"
#include "salvage_command.h"

namespace {

using fcd::Encoding;
using fcd::Format;

const std::map<std::string, Encoding> kEncodings{{"cp437", Encoding::Cp437},
                                                 {"cp850", Encoding::Cp850},
                                                 {"cp1252", Encoding::Cp1252},
                                                 {"latin1", Encoding::Latin1},
                                                 {"raw", Encoding::Raw}};
const std::map<std::string, Format> kExportFormats{{"csv", Format::Csv},
                                                   {"tsv", Format::Tsv},
                                                   {"json", Format::Json},
                                                   {"ndjson", Format::Ndjson},
                                                   {"sqlite", Format::Sqlite}};
const std::map<std::string, Format> kRecordFormats{{"text", Format::Text},
                                                   {"csv", Format::Csv},
                                                   {"tsv", Format::Tsv},
                                                   {"json", Format::Json},
                                                   {"ndjson", Format::Ndjson}};

template <typename T>
std::vector<std::string> namesOf(const std::map<std::string, T> &choices) {
    std::vector<std::string> names;
    for (const auto &choice : choices) names.push_back(choice.first);
    return names;
}

// An option with a fixed set of names, matched without regard to case.
template <typename T>
CLI::Option *addChoice(CLI::App *command, const std::string &flags, T *target,
                       const std::map<std::string, T> &choices, const std::string &fallback,
                       const std::string &help) {
    auto store = [target, &choices](std::string value) {
        for (char &c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (auto found = choices.find(value); found != choices.end()) *target = found->second;
    };
    return command->add_option_function<std::string>(flags, store, help)
        ->check(CLI::IsMember(namesOf(choices), CLI::ignore_case))
        ->default_str(fallback)
        ->type_name("NAME");
}

void addEncoding(CLI::App *command, Encoding *encoding) {
    addChoice(command, "--encoding", encoding, kEncodings, "cp437",
              "Code page of the file's characters (raw: bytes unconverted)");
}

void addSalvage(CLI::App *command, bool *salvage) {
    command->add_flag("--salvage", *salvage,
                      "Salvage a damaged file first, and read what is recovered");
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Inspect First Choice databases and export their records.", "fcd"};
    app.require_subcommand(1);
    app.fallthrough();
    std::string modulePath;
    app.add_option("--module", modulePath,
                   "The reader module libxf_fcd.so (default: $FCD_MODULE, beside fcd, or ../lib)");

    std::vector<std::string> infoFiles;
    bool infoSalvage = false;
    CLI::App *info = app.add_subcommand("info", "Whether each file is taken, and what it holds");
    info->add_option("files", infoFiles, "Database files")->required();
    addSalvage(info, &infoSalvage);

    std::string fieldsFile;
    Encoding fieldsEncoding = Encoding::Cp437;
    CLI::App *fields = app.add_subcommand("fields", "The fields: number, name, display width");
    bool fieldsSalvage = false;
    fields->add_option("file", fieldsFile, "Database file")->required();
    addEncoding(fields, &fieldsEncoding);
    addSalvage(fields, &fieldsSalvage);

    std::string showFile;
    Encoding showEncoding = Encoding::Cp437;
    bool showPosition = false, noPager = false;
    CLI::App *show = app.add_subcommand(
        "show", "The records as a table at the fields' display widths, paged on a terminal");
    show->add_option("file", showFile, "Database file")->required();
    addEncoding(show, &showEncoding);
    show->add_flag("--with-position", showPosition, "Add each record's position");
    show->add_flag("--no-pager", noPager, "Do not page through $PAGER");
    bool showSalvage = false;
    addSalvage(show, &showSalvage);

    fcd::ExportOptions exportOptions;
    bool exportNoHeader = false;
    CLI::App *exportCommand =
        app.add_subcommand("export", "Convert the records to CSV, TSV, JSON, NDJSON or SQLite");
    exportCommand->add_option("files", exportOptions.inputs, "Database files")->required();
    addChoice(exportCommand, "-f,--format", &exportOptions.format, kExportFormats, "csv",
              "Output format");
    exportCommand->add_option(
        "-o,--output", exportOptions.output,
        "Output file, or directory for one output per input (default: standard output)");
    addEncoding(exportCommand, &exportOptions.encoding);
    exportCommand->add_flag("--no-header", exportNoHeader, "csv, tsv: leave out the header row");
    exportCommand->add_flag("--with-position", exportOptions.withPosition,
                            "Add each record's position, for fcd record");
    exportCommand
        ->add_option("-j,--jobs", exportOptions.jobs,
                     "Files converted at once (default: one per core)")
        ->check(CLI::Range(1u, 4096u));
    addSalvage(exportCommand, &exportOptions.salvage);

    std::string recordFile;
    int64_t recordPosition = 0;
    Format recordFormat = Format::Text;
    Encoding recordEncoding = Encoding::Cp437;
    bool recordNoHeader = false, recordWithPosition = false;
    CLI::App *record =
        app.add_subcommand("record", "Re-read the one record at a position from --with-position");
    record->add_option("file", recordFile, "Database file")->required();
    record->add_option("position", recordPosition, "The record's position")->required();
    addChoice(record, "-f,--format", &recordFormat, kRecordFormats, "text", "Output format");
    addEncoding(record, &recordEncoding);
    record->add_flag("--no-header", recordNoHeader, "csv, tsv: leave out the header row");
    record->add_flag("--with-position", recordWithPosition, "Add the record's position");
    bool recordSalvage = false;
    addSalvage(record, &recordSalvage);

    fcd::SalvageOptions salvageOptions;
    CLI::App *salvageCommand = app.add_subcommand(
        "salvage", "Recover the intact records of a damaged file into a clean database");
    salvageCommand->add_option("file", salvageOptions.input, "Damaged database file")->required();
    salvageCommand->add_option("-o,--output", salvageOptions.output, "The repaired database")
        ->required();
    salvageCommand->add_option("--report", salvageOptions.reportPath,
                               "Also write what was recovered, per record, as JSON");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        int code = app.exit(e);
        return code == 0 ? fcd::kExitOk : fcd::kExitUsage;
    }
    exportOptions.header = !exportNoHeader;

    fcd::installCleanupHandlers();
    std::string error;
    auto module = fcd::loadModule(modulePath, &error);
    if (!module) {
        std::fprintf(stderr, "fcd: %s\n", error.c_str());
        return fcd::kExitFailed;
    }

    // The command's one file, for messages.
    std::string subject;
    try {
        if (*info) return fcd::runInfo(*module, infoFiles, infoSalvage);
        if (*fields) {
            subject = fieldsFile;
            return fcd::runFields(*module, fieldsFile, fieldsEncoding, fieldsSalvage);
        }
        if (*show) {
            subject = showFile;
            return fcd::runShow(*module, showFile, showEncoding, showPosition, !noPager,
                                showSalvage);
        }
        if (*salvageCommand) {
            subject = salvageOptions.input;
            return fcd::runSalvage(*module, salvageOptions);
        }
        if (*exportCommand) return fcd::runExport(*module, exportOptions);
        if (*record) {
            subject = recordFile;
            if (recordEncoding == Encoding::Raw &&
                (recordFormat == Format::Json || recordFormat == Format::Ndjson))
                throw fcd::UsageError("--encoding raw cannot be used with JSON output");
            return fcd::runRecord(*module, recordFile, recordPosition, recordFormat, recordEncoding,
                                  !recordNoHeader, recordWithPosition, recordSalvage);
        }
    } catch (const fcd::UsageError &e) {
        std::fprintf(stderr, "fcd: %s\nRun with --help for more information.\n", e.what());
        return fcd::kExitUsage;
    } catch (const std::exception &e) {
        if (subject.empty())
            std::fprintf(stderr, "fcd: %s\n", e.what());
        else
            fcd::reportProblem(subject, e.what());
        return fcd::kExitFailed;
    }
    return fcd::kExitOk;
}
