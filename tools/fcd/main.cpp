// fcd: inspect and export First Choice databases through the reader module.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <thread>

#include "commands/commands.h"
#include "commands/salvage_command.h"
#include "output/atomic_output.h"

#ifndef FCD_VERSION
#define FCD_VERSION "0"
#endif

namespace {

using fcd::Format;

const std::vector<std::string> kCommands = {"info",   "fields", "show",   "export",
                                            "record", "schema", "salvage"};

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
const std::map<std::string, fcd::ListFormat> kListFormats{{"text", fcd::ListFormat::Text},
                                                          {"json", fcd::ListFormat::Json},
                                                          {"csv", fcd::ListFormat::Csv}};

template <typename T>
std::vector<std::string> namesOf(const std::map<std::string, T> &choices) {
    std::vector<std::string> names;
    for (const auto &choice : choices) names.push_back(choice.first);
    return names;
}

using fcd::asciiLower;

// For the options whose empty value would name nothing.
const CLI::Validator kNotEmpty(
    [](std::string &value) {
        return value.empty() ? std::string("an empty value names nothing") : std::string();
    },
    "", "not empty");

// An option with a fixed set of names, matched without regard to case.
template <typename T>
CLI::Option *addChoice(CLI::App *command, const std::string &flags, T *target,
                       const std::map<std::string, T> &choices, const std::string &fallback,
                       const std::string &help) {
    auto store = [target, &choices](std::string value) {
        if (auto found = choices.find(asciiLower(value)); found != choices.end())
            *target = found->second;
    };
    return command->add_option_function<std::string>(flags, store, help)
        ->check(CLI::IsMember(namesOf(choices), CLI::ignore_case))
        ->default_str(fallback)
        ->type_name("NAME");
}

// Any code page iconv knows, checked as it is given.
void addEncoding(CLI::App *command, std::string *encoding) {
    command
        ->add_option_function<std::string>(
            "--encoding",
            [encoding](const std::string &value) {
                fcd::Converter check(value);  // throws for an unknown name
                *encoding = check.encoding();
            },
            "Code page of the file's characters: cp437 (default), cp850, cp1252, latin1, any "
            "other iconv name (cp865, cp852, ...), or raw for the bytes unconverted")
        ->check(kNotEmpty)
        ->type_name("NAME");
}

void addRead(CLI::App *command, fcd::ReadOptions *read, bool fields = true) {
    addEncoding(command, &read->encoding);
    command->add_flag("--salvage", read->salvage,
                      "Salvage a damaged file first, and read what is recovered");
    if (fields)
        command
            ->add_option("--fields", read->fields,
                         "Only these fields, by name or number, in this order (Name,City or 1,4)")
            ->check(kNotEmpty)
            ->type_name("LIST");
}

void addTypes(CLI::App *command, fcd::ReadOptions *read) {
    CLI::Option *types =
        command
            ->add_option_function<std::string>(
                "--types", [read](const std::string &) { read->inferTypes = true; },
                "infer: give columns whose every value is an integer, a number, a date or yes/no "
                "that type (empty values become NULL)")
            ->check(CLI::IsMember({"infer"}))
            ->type_name("infer");
    command
        ->add_option("--century-pivot", read->types.centuryPivot,
                     "Two-digit years fall in the hundred years from this one (default 1900)")
        ->check(CLI::Range(1000, 9900))
        ->needs(types)
        ->type_name("YEAR");
}

// An unknown option: a word that starts with - and is no option of the
// command it follows (most likely a file whose name starts with -).
std::string unknownOptionMessage(const std::string &word) {
    if (word.find_first_of("./") == std::string::npos) return "unknown option " + word;
    return "unknown option " + word + "; a file whose name starts with - is named ./" + word +
           ", or given after --";
}

// What is wrong with the words of the options, said before CLI11 takes
// them for something else (an unknown option for a missing file or a
// missing command, an empty --name= for one that takes the next word);
// empty when nothing is.
std::string optionWordsProblem(const CLI::App &app, int argc, char **argv) {
    const CLI::App *scope = &app;
    auto find = [&scope](const std::string &name, bool isLong) -> const CLI::Option * {
        for (const CLI::App *in : {scope, scope->get_parent()}) {
            if (in == nullptr) continue;
            for (const CLI::Option *option : in->get_options()) {
                const auto &names = isLong ? option->get_lnames() : option->get_snames();
                if (std::find(names.begin(), names.end(), name) != names.end()) return option;
            }
        }
        return nullptr;
    };
    auto takesValue = [](const CLI::Option *option) { return option->get_type_size_max() > 0; };
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") break;
        if (word.size() < 2 || word[0] != '-') {
            if (scope == &app)
                for (const CLI::App *command : app.get_subcommands({}))
                    if (command->get_name() == word) scope = command;
            continue;
        }
        if (word.find_first_not_of("-0123456789.") == std::string::npos) continue;  // a number
        if (word[1] == '-') {
            const size_t equals = word.find('=');
            const CLI::Option *option = find(word.substr(2, equals - 2), true);
            if (option == nullptr) return unknownOptionMessage(word);
            // CLI11 would take the next word for the value that is not there.
            if (takesValue(option) && equals + 1 == word.size())
                return word.substr(0, equals) + ": an empty value names nothing";
            if (takesValue(option) && equals == std::string::npos) ++i;
            continue;
        }
        // Short options, grouped: flags, then one that takes the rest or the next word.
        for (size_t at = 1; at < word.size(); ++at) {
            const CLI::Option *option = find(word.substr(at, 1), false);
            if (option == nullptr) return unknownOptionMessage(word);
            if (!takesValue(option)) continue;
            if (at + 1 == word.size()) ++i;
            break;
        }
    }
    return {};
}

// The CSV delimiter is one byte of the output: one character of UTF-8
// that is one byte (ASCII), or with --encoding raw one byte of the file's.
void checkDelimiter(const std::string &delimiter, bool raw) {
    const size_t characters = fcd::displayLength(delimiter, false);
    const bool utf8 = fcd::isUtf8(delimiter);
    if (delimiter.size() > 1 && (!utf8 || characters > 1))
        throw fcd::UsageError("--delimiter takes one character, not " + delimiter);
    if (delimiter.size() > 1)
        throw fcd::UsageError(
            "--delimiter " + delimiter + " is one character, but " +
            std::to_string(delimiter.size()) + " bytes in UTF-8" +
            (raw ? "; with --encoding raw the output holds the file's own bytes, and the "
                   "delimiter must be one byte of them"
                 : ", the output's encoding; the delimiter must be one byte there (an ASCII "
                   "character such as ; or |)"));
    if (!raw && !utf8)
        throw fcd::UsageError(
            "--delimiter: that byte is no character of UTF-8, the output's encoding");
    if (delimiter == "\"" || delimiter == "\r" || delimiter == "\n")
        throw fcd::UsageError("--delimiter takes one character other than a quote or a line end");
}

// The number of single-character edits between two words.
size_t editDistance(const std::string &a, const std::string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string commandList() {
    std::string list;
    for (const std::string &c : kCommands) list += (list.empty() ? "" : ", ") + c;
    return list;
}

// A word where a command belongs that is none: which are known, and the
// nearest one.
int unknownCommand(const std::string &word) {
    std::string nearest;
    size_t best = 3;
    for (const std::string &c : kCommands) {
        size_t d = editDistance(asciiLower(word), c);
        if (d < best || (c.rfind(asciiLower(word), 0) == 0 && !word.empty())) {
            best = std::min(d, best);
            nearest = c;
        }
    }
    std::fprintf(stderr, "fcd: unknown command %s%s\nThe commands are %s; fcd --help tells more.\n",
                 word.c_str(), nearest.empty() ? "" : ("; did you mean " + nearest + "?").c_str(),
                 commandList().c_str());
    return fcd::kExitUsage;
}

// CLI11's message, as fcd's other messages read.
int usageError(const CLI::ParseError &e, const CLI::App &app) {
    std::string message = e.what();
    if (message == "A subcommand is required") message = "a command is needed: " + commandList();
    if (!message.empty()) message[0] = static_cast<char>(std::tolower(message[0]));
    std::string help = "fcd --help";
    for (const CLI::App *sub : app.get_subcommands()) help = "fcd " + sub->get_name() + " --help";
    std::fprintf(stderr, "fcd: %s\nRun %s for more information.\n", message.c_str(), help.c_str());
    return fcd::kExitUsage;
}

}  // namespace

static int run(int argc, char **argv) {
    // A first word that is neither an option nor a command.
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--module") {
            ++i;
            continue;
        }
        if (word.rfind("-", 0) == 0) continue;
        if (std::find(kCommands.begin(), kCommands.end(), word) == kCommands.end())
            return unknownCommand(word);
        break;
    }

    CLI::App app{"Inspect First Choice databases (.FOL files) and export their records.", "fcd"};
    app.require_subcommand(1);
    app.fallthrough();
    app.set_version_flag("--version", std::string("fcd ") + FCD_VERSION);
    app.footer(
        "Example: fcd export -f sqlite -o customers.sqlite CUSTOMERS.FOL\n"
        "fcd COMMAND --help tells each command's options.");
    std::string modulePath;
    app.add_option("--module", modulePath,
                   "The reader module libxf_fcd.so (default: $FCD_MODULE, beside fcd, "
                   "../lib/xf_fcd or ../lib)")
        ->check(kNotEmpty);

    std::vector<std::string> infoFiles;
    bool infoSalvage = false;
    fcd::ListFormat infoFormat = fcd::ListFormat::Text;
    CLI::App *info = app.add_subcommand("info", "Whether each file is taken, and what it holds");
    info->add_option("files", infoFiles, "Database files (- for standard input)")->required();
    info->add_flag("--salvage", infoSalvage, "Salvage damaged files first");
    // Field names are text too; info names none, but takes the option as
    // every reading command does.
    std::string infoEncoding;
    addEncoding(info, &infoEncoding);
    std::map<std::string, fcd::ListFormat> infoFormats{{"text", fcd::ListFormat::Text},
                                                       {"json", fcd::ListFormat::Json}};
    addChoice(info, "-f,--format", &infoFormat, infoFormats, "text", "Output format: text or json");
    info->footer("Example: fcd info BOOKS.FOL ADDRESS.FOL");

    std::string fieldsFile;
    fcd::ReadOptions fieldsRead;
    fcd::ListFormat fieldsFormat = fcd::ListFormat::Text;
    CLI::App *fields = app.add_subcommand("fields", "The fields: number, name, display width");
    fields->add_option("file", fieldsFile, "Database file (- for standard input)")->required();
    addRead(fields, &fieldsRead);
    addChoice(fields, "-f,--format", &fieldsFormat, kListFormats, "text",
              "Output format: text, json or csv");
    fields->footer("Example: fcd fields -f csv BOOKS.FOL");

    std::string showFile;
    fcd::ReadOptions showRead;
    bool showPosition = false, noPager = false;
    CLI::App *show = app.add_subcommand(
        "show", "The records as a table at the fields' display widths, paged on a terminal");
    show->add_option("file", showFile, "Database file (- for standard input)")->required();
    addRead(show, &showRead);
    show->add_flag("--with-position", showPosition, "Add each record's position");
    show->add_flag("--no-pager", noPager, "Do not page through $PAGER");
    show->footer("Example: fcd show --fields Title,Author BOOKS.FOL");

    fcd::ExportOptions exportOptions;
    bool exportNoHeader = false;
    std::string lineEnding;
    std::string delimiter;
    CLI::App *exportCommand =
        app.add_subcommand("export", "Convert the records to CSV, TSV, JSON, NDJSON or SQLite");
    exportCommand
        ->add_option("files", exportOptions.inputs, "Database files (- for standard input)")
        ->required();
    exportCommand
        ->add_option_function<std::string>(
            "-f,--format",
            [&exportOptions](const std::string &value) {
                exportOptions.format = kExportFormats.at(asciiLower(value));
            },
            "Output format (default: from the output's extension, else csv)")
        ->check(CLI::IsMember(namesOf(kExportFormats), CLI::ignore_case))
        ->type_name("NAME");
    exportCommand->add_option(
        "-o,--output", exportOptions.output,
        "Output file (- for standard output, the default), or directory for one output per input");
    addRead(exportCommand, &exportOptions.read);
    exportCommand->add_flag("--no-header", exportNoHeader, "csv, tsv: leave out the header row");
    exportCommand->add_flag("--with-position", exportOptions.withPosition,
                            "Add each record's position, for fcd record");
    exportCommand
        ->add_option("-j,--jobs", exportOptions.jobs,
                     "Files converted at once (default: one per core)")
        ->check(CLI::Range(1u, 4096u));
    addTypes(exportCommand, &exportOptions.read);
    exportCommand
        ->add_option("--table", exportOptions.table,
                     "sqlite: the table's name (default: the input's base name)")
        ->check(kNotEmpty);
    exportCommand->add_flag("--append", exportOptions.append,
                            "sqlite: add the table to an existing database file");
    exportCommand->add_option("--delimiter", delimiter, "csv: the field delimiter (default ,)")
        ->check(kNotEmpty)
        ->type_name("CHAR");
    exportCommand->add_option("--line-ending", lineEnding, "csv, tsv: lf (default) or crlf")
        ->check(CLI::IsMember({"lf", "crlf"}, CLI::ignore_case));
    exportCommand->add_flag("--bom", exportOptions.csv.bom,
                            "csv, tsv: a UTF-8 byte order mark first");
    exportCommand->add_flag("-q,--quiet", exportOptions.quiet, "No progress line");
    exportCommand->footer(
        "Examples: fcd export -o books.csv BOOKS.FOL\n"
        "          fcd export --types infer -o books.sqlite BOOKS.FOL\n"
        "          fcd export -f json -o out/ *.FOL");

    fcd::RecordOptions recordOptions;
    bool recordNoHeader = false;
    int64_t recordPosition = 0, recordNumber = 0;
    CLI::App *record = app.add_subcommand(
        "record", "Re-read the one record at a position from --with-position, or by number");
    record->add_option("file", recordOptions.file, "Database file (- for standard input)")
        ->required();
    CLI::Option *positionOption =
        record->add_option("position", recordPosition, "The record's position");
    CLI::Option *numberOption =
        record->add_option("-n,--number", recordNumber, "The record's number, from 1");
    addChoice(record, "-f,--format", &recordOptions.format, kRecordFormats, "text",
              "Output format");
    addRead(record, &recordOptions.read);
    record->add_flag("--no-header", recordNoHeader, "csv, tsv: leave out the header row");
    record->add_flag("--with-position", recordOptions.withPosition, "Add the record's position");
    record->footer(
        "Examples: fcd record BOOKS.FOL 1024\n          fcd record --number 3 BOOKS.FOL");

    fcd::SchemaOptions schemaOptions;
    CLI::App *schema =
        app.add_subcommand("schema", "The SQL CREATE TABLE statement of the records' table");
    schema->add_option("file", schemaOptions.file, "Database file (- for standard input)")
        ->required();
    schema
        ->add_option("--table", schemaOptions.table,
                     "The table's name (default: the input's base name)")
        ->check(kNotEmpty);
    addRead(schema, &schemaOptions.read);
    addTypes(schema, &schemaOptions.read);
    schema->footer("Example: fcd schema --types infer BOOKS.FOL");

    fcd::SalvageOptions salvageOptions;
    CLI::App *salvageCommand = app.add_subcommand(
        "salvage", "Recover the intact records of a damaged file into a clean database");
    salvageCommand->add_option("file", salvageOptions.input, "Damaged database file")->required();
    salvageCommand->add_option("-o,--output", salvageOptions.output, "The repaired database")
        ->required();
    salvageCommand->add_option("--report", salvageOptions.reportPath,
                               "Also write what was recovered, per record, as JSON");
    salvageCommand->footer("Example: fcd salvage DAMAGED.FOL -o REPAIRED.FOL --report report.json");

    if (const std::string problem = optionWordsProblem(app, argc, argv); !problem.empty()) {
        std::fprintf(stderr, "fcd: %s\nRun fcd --help for more information.\n", problem.c_str());
        return fcd::kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        return usageError(e, app);
    } catch (const fcd::Error &e) {  // an --encoding that iconv does not know
        std::fprintf(stderr, "fcd: %s\n", e.what());
        return fcd::kExitUsage;
    }
    exportOptions.header = !exportNoHeader;
    exportOptions.lineEndingGiven = !lineEnding.empty();
    exportOptions.csv.crlf = asciiLower(lineEnding) == "crlf";
    recordOptions.header = !recordNoHeader;
    if (*positionOption) recordOptions.position = recordPosition;
    if (*numberOption) recordOptions.number = recordNumber;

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
        if (!delimiter.empty()) {
            if (delimiter == "\\t" || asciiLower(delimiter) == "tab") delimiter = "\t";
            checkDelimiter(delimiter, fcd::Converter::namesRaw(exportOptions.read.encoding));
            exportOptions.csv.delimiter = delimiter[0];
        }
        if (*info) return fcd::runInfo(*module, infoFiles, infoSalvage, infoFormat);
        if (*fields) {
            subject = fieldsFile;
            return fcd::runFields(*module, fieldsFile, fieldsRead, fieldsFormat);
        }
        if (*show) {
            subject = showFile;
            return fcd::runShow(*module, showFile, showRead, showPosition, !noPager);
        }
        if (*exportCommand) return fcd::runExport(*module, exportOptions);
        if (*record) {
            subject = recordOptions.file;
            return fcd::runRecord(*module, recordOptions);
        }
        if (*schema) {
            subject = schemaOptions.file;
            return fcd::runSchema(*module, schemaOptions);
        }
        if (*salvageCommand) {
            subject = salvageOptions.input;
            return fcd::runSalvage(*module, salvageOptions);
        }
    } catch (const fcd::UsageError &e) {
        std::fprintf(stderr, "fcd: %s\nRun with --help for more information.\n", e.what());
        return fcd::kExitUsage;
    } catch (const std::exception &e) {
        // A reader of standard output that has gone (SIGPIPE ignored) ends
        // the run as the signal would have.
        if (fcd::standardOutputGone()) fcd::endForBrokenPipe();
        if (subject.empty())
            std::fprintf(stderr, "fcd: %s\n", e.what());
        else
            fcd::reportProblem(subject, e.what());
        return fcd::kExitFailed;
    }
    return fcd::kExitOk;
}

int main(int argc, char **argv) {
    fcd::guardStandardDescriptors();
    return fcd::exitAfterOutput(run(argc, argv));
}
