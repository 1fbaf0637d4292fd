/*
 * Turns fcd's argument words into the run of one command and an exit status. A command's declare
 * function adds its options to a CLI11 subcommand, bound to storage behind shared pointers, and
 * returns an Invocation whose closure owns that storage and hands it to the command.
 * runCommandLine checks the first word, builds the Parser from kCommandTable, parses, loads the
 * module and runs the closure of the command that was named. The order matters: the parser writes
 * into the storage at parse time, and the closure reads it only afterwards.
 */
#include "cli/command_table.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "cli/options.h"
#include "cli/usage.h"
#include "commands/commands.h"
#include "output/atomic_output.h"

#ifndef FCD_VERSION
// Used when the build defines no version. A definition from the build must be a quoted string,
// since it is appended to a std::string for --version.
#define FCD_VERSION "0"
#endif

namespace fcd::cli {

namespace {

// The keys must be lower case: a given name is checked without regard to case, then lowered and
// looked up with at(), which throws std::out_of_range for a key spelled with capitals. So "-f CSV"
// is looked up as "csv".
const std::map<std::string, Format> kExportFormats{
    {"csv", Format::Csv},       {"tsv", Format::Tsv},       {"json", Format::Json},
    {"ndjson", Format::Ndjson}, {"sqlite", Format::Sqlite}, {"xlsx", Format::Xlsx},
    {"sql", Format::Sql}};
// Maps to the same Format as export's names but offers a different set: text is accepted here and
// not by export, while sqlite, xlsx and sql are export's alone.
const std::map<std::string, Format> kRecordFormats{{"text", Format::Text},
                                                   {"csv", Format::Csv},
                                                   {"tsv", Format::Tsv},
                                                   {"json", Format::Json},
                                                   {"ndjson", Format::Ndjson}};
const std::map<std::string, QuoteStyle> kQuoteStyles{{"minimal", QuoteStyle::Minimal},
                                                     {"all", QuoteStyle::All},
                                                     {"nonnumeric", QuoteStyle::NonNumeric}};
const std::map<std::string, SqlDialect> kSqlDialects{{"sqlite", SqlDialect::Sqlite},
                                                     {"postgres", SqlDialect::Postgres},
                                                     {"mysql", SqlDialect::Mysql}};
const std::map<std::string, ListFormat> kListFormats{
    {"text", ListFormat::Text}, {"json", ListFormat::Json}, {"csv", ListFormat::Csv}};
// Shares ListFormat with kListFormats but has no csv entry, so a new name for fields does not
// become one for info by itself.
const std::map<std::string, ListFormat> kInfoFormats{{"text", ListFormat::Text},
                                                     {"json", ListFormat::Json}};

constexpr const char *kDatabaseFile = "Database file (- for standard input)";

// Takes several files, so the Invocation names no subject and runInvocation prints a failure
// without a file name in front.
Invocation declareInfo(CLI::App &command) {
    auto options = std::make_shared<InfoOptions>();
    command.add_option("files", options->files, "Database files (- for standard input)")
        ->required();
    command.add_flag("--salvage", options->salvage, "Salvage damaged files first");
    // Field names are text too; info names none, but takes the option as
    // every reading command does.
    auto encoding = std::make_shared<std::string>();
    addEncoding(&command, encoding.get());
    addChoice(&command, "-f,--format", &options->format, kInfoFormats, "text",
              "Output format: text or json");
    // The encoding is captured though the body does not use it: the parser holds only a raw
    // pointer to the string and writes through it after this function has returned. Without the
    // capture that pointer would dangle.
    return {[options, encoding](const Module &module) { return runInfo(module, *options); }};
}

Invocation declareFields(CLI::App &command) {
    auto options = std::make_shared<FieldsOptions>();
    command.add_option("file", options->file, kDatabaseFile)->required();
    addRead(&command, &options->read);
    addChoice(&command, "-f,--format", &options->format, kListFormats, "text",
              "Output format: text, json or csv");
    // The second member points into the options that the closure owns, so it stays valid as long
    // as the Invocation does. runInvocation reads the file's name through it when the command
    // fails.
    return {[options](const Module &module) { return runFields(module, *options); },
            &options->file};
}

Invocation declareShow(CLI::App &command) {
    auto options = std::make_shared<ShowOptions>();
    // Held behind a shared pointer because the flag is bound by reference and set during parsing,
    // when this function's locals are gone.
    auto noPager = std::make_shared<bool>(false);
    command.add_option("file", options->file, kDatabaseFile)->required();
    addRead(&command, &options->read);
    addLimit(&command, &options->read, false);
    command.add_flag("--with-position", options->withPosition, "Add each record's position");
    command.add_flag("--no-pager", *noPager, "Do not page through $PAGER");
    return {[options, noPager](const Module &module) {
                // The option is worded in the negative and the field in the positive, so it is
                // turned round here, once parsing has settled the flag.
                options->usePager = !*noPager;
                return runShow(module, *options);
            },
            &options->file};
}

// The words of export's options that are not its fields as they are.
struct ExportWords {
    bool noHeader = false;
    // Empty means that --line-ending was not given: the option's check admits only lf and crlf, so
    // a given value is never empty.
    std::string lineEnding;
    // Empty means that --delimiter was not given, as the option itself refuses an empty value.
    std::string delimiter;
};

// Binds the parser to fields of both arguments by reference, so they must outlive the parse;
// declareExport sees to that by capturing the shared pointers to both in its closure. The lambdas
// capture the options by reference on the same condition.
void declareExportShape(CLI::App &command, ExportOptions &options, ExportWords &words) {
    command.add_flag("--no-header", words.noHeader, "csv, tsv: leave out the header row");
    command.add_flag("--with-position", options.withPosition,
                     "Add each record's position, for fcd record");
    // The range is checked on a given value only; without -j the field keeps its initial value
    // from ExportOptions, whatever that is.
    command
        .add_option("-j,--jobs", options.jobs, "Files converted at once (default: one per core)")
        ->check(CLI::Range(1u, 4096u));
    addTypes(&command, &options.read);
    command
        .add_option("--table", options.table,
                    "sqlite: the table's name (default: the input's base name)")
        ->check(kNotEmpty);
    command.add_flag("--append", options.append,
                     "sqlite: add the table to an existing database file");
    command.add_option("--delimiter", words.delimiter, "csv: the field delimiter (default ,)")
        ->check(kNotEmpty)
        ->type_name("CHAR");
    command.add_option("--line-ending", words.lineEnding, "csv, tsv: lf (default) or crlf")
        ->check(CLI::IsMember({"lf", "crlf"}, CLI::ignore_case));
    command.add_flag("--bom", options.csv.bom, "csv, tsv: a UTF-8 byte order mark first");
    // A callback and not a bound field, so nullMark is assigned only when --null is given. There
    // is no kNotEmpty check here, unlike at the neighbouring options.
    command
        .add_option_function<std::string>(
            "--null", [&options](const std::string &mark) { options.csv.nullMark = mark; },
            "Empty values as null: csv and tsv write MARK (NULL, \\N) and quote a value equal "
            "to it in csv; json gives null, sqlite NULL")
        ->type_name("MARK");
    addChoice(&command, "--quote", &options.csv.quote, kQuoteStyles, "minimal",
              "csv: quote the values that need it (minimal), all, or all but numbers "
              "(nonnumeric)")
        ->type_name("STYLE");
    command.add_flag("-q,--quiet", options.quiet, "No progress line");
    CLI::Option *stack = command.add_flag(
        "--stack", options.stack,
        "csv, tsv, ndjson: every input's records in one output, after a column naming the "
        "file (the path as given); the columns are the union of the inputs' by name");
    // The parser refuses --stack-column without --stack, so the export need not deal with a column
    // name that nothing uses.
    command
        .add_option("--stack-column", options.stackColumn,
                    "--stack: the name of the column naming the file (default file)")
        ->check(kNotEmpty)
        ->needs(stack)
        ->type_name("NAME");
    command.add_flag("--replace", options.replace,
                     "sqlite: as --append, and a table of the same name is replaced");
    command
        .add_option_function<std::string>(
            "--dialect",
            [&options](const std::string &value) {
                options.dialect = kSqlDialects.at(asciiLower(value));
                // Recorded apart from the value, because "--dialect sqlite" names the default and
                // could not be told from no option at all by the dialect alone.
                options.dialectGiven = true;
            },
            "sql: the statements' database, sqlite (default), postgres or mysql; alone it means "
            "-f sql")
        ->check(CLI::IsMember(namesOf(kSqlDialects), CLI::ignore_case))
        ->type_name("NAME");
}

// The options as the words gave them; throws UsageError for a delimiter
// that cannot be one.
void settleExportWords(ExportOptions &options, ExportWords &words) {
    // Runs after parsing and before runExport, which sees only the settled fields.
    options.header = !words.noHeader;
    // Replacing is a form of appending: "--replace" alone leaves both fields true, so code that
    // tests append covers it too.
    options.append = options.append || options.replace;
    // Kept apart from crlf, since "--line-ending lf" and no option both give crlf false. "CRLF" is
    // lowered first and gives true.
    options.lineEndingGiven = !words.lineEnding.empty();
    options.csv.crlf = asciiLower(words.lineEnding) == "crlf";
    std::string &delimiter = words.delimiter;
    if (delimiter.empty()) return;
    // A tab can be spelled as the two characters \t or as the word tab in any case, so "TAB"
    // becomes a single tab character. This must precede the check, which is then given the
    // character and not its spelling.
    if (delimiter == "\\t" || asciiLower(delimiter) == "tab") delimiter = "\t";
    checkDelimiter(delimiter, Converter::namesRaw(options.read.encoding));
    // One byte is kept, so this must stay behind checkDelimiter and the return for an empty
    // string.
    options.csv.delimiter = delimiter[0];
}

Invocation declareExport(CLI::App &command) {
    auto options = std::make_shared<ExportOptions>();
    auto words = std::make_shared<ExportWords>();
    command.add_option("files", options->inputs, "Database files (- for standard input)")
        ->required();
    // Without -f the callback does not run and the format keeps its initial state, which leaves
    // the choice to the output's extension, as the help text says.
    command
        .add_option_function<std::string>(
            "-f,--format",
            [options](const std::string &value) {
                options->format = kExportFormats.at(asciiLower(value));
            },
            "Output format (default: from the output's extension, else csv)")
        ->check(CLI::IsMember(namesOf(kExportFormats), CLI::ignore_case))
        ->type_name("NAME");
    command.add_option(
        "-o,--output", options->output,
        "Output file (- for standard output, the default), or directory for one output per input");
    addRead(&command, &options->read);
    addLimit(&command, &options->read, true);
    declareExportShape(command, *options, *words);
    // The words are captured along with the options: the parser writes into them, and
    // settleExportWords can convert them only when every option has been read, since the
    // delimiter's check depends on the encoding.
    return {[options, words](const Module &module) {
        settleExportWords(*options, *words);
        return runExport(module, *options);
    }};
}

Invocation declareRecord(CLI::App &command) {
    auto options = std::make_shared<RecordOptions>();
    auto noHeader = std::make_shared<bool>(false);
    auto position = std::make_shared<int64_t>(0), number = std::make_shared<int64_t>(0);
    // Positional words are assigned in the order of declaration, so "fcd record BOOKS.FOL 1024"
    // gives the file first and then the position. Swapping the two declarations would change the
    // command line.
    command.add_option("file", options->file, kDatabaseFile)->required();
    CLI::Option *positionOption =
        command.add_option("position", *position, "The record's position");
    CLI::Option *numberOption =
        command.add_option("-n,--number", *number, "The record's number, from 1");
    addChoice(&command, "-f,--format", &options->format, kRecordFormats, "text", "Output format");
    addRead(&command, &options->read);
    command.add_flag("--no-header", *noHeader, "csv, tsv: leave out the header row");
    command.add_flag("--with-position", options->withPosition, "Add the record's position");
    return {[=](const Module &module) {
                options->header = !*noHeader;
                // The option is asked whether it was given, because the stored 0 cannot tell
                // "record BOOKS.FOL 0" from no position. The same goes for the number, and if both
                // are given both are passed on. The Option pointers belong to the parser's app,
                // which must therefore still exist when the closure runs.
                if (*positionOption) options->position = *position;
                if (*numberOption) options->number = *number;
                return runRecord(module, *options);
            },
            &options->file};
}

Invocation declareSchema(CLI::App &command) {
    auto options = std::make_shared<SchemaOptions>();
    command.add_option("files", options->files, "Database files (- for standard input)")
        ->required();
    command
        .add_option("--table", options->table,
                    "One input's table name (default: the input's base name)")
        ->check(kNotEmpty);
    addRead(&command, &options->read);
    addTypes(&command, &options->read);
    // Only a given --dialect assigns the field. The help text sets the default apart from all
    // three dialects, so do not replace the callback by a bound value that defaults to sqlite.
    command
        .add_option_function<std::string>(
            "--dialect",
            [options](const std::string &value) {
                options->dialect = kSqlDialects.at(asciiLower(value));
            },
            "sqlite, postgres or mysql: its quoting, names and types, and the settings a script "
            "for it needs (default: the statement the sqlite export runs)")
        ->check(CLI::IsMember(namesOf(kSqlDialects), CLI::ignore_case))
        ->type_name("NAME");
    command.add_flag("--with-fields", options->withFields,
                     "Add the fields table that lists each table's columns, with its rows");
    return {[options](const Module &module) { return runSchema(module, *options); }};
}

Invocation declareSalvage(CLI::App &command) {
    auto options = std::make_shared<SalvageOptions>();
    command.add_option("file", options->input, "Damaged database file")->required();
    command.add_option("-o,--output", options->output, "The repaired database")->required();
    command.add_option("--report", options->reportPath,
                       "Also write what was recovered, per record, as JSON");
    // Failures are reported under the damaged input's name, not the output's.
    return {[options](const Module &module) { return runSalvage(module, *options); },
            &options->input};
}

// In the order that --help lists them.
const CommandEntry kCommandTable[] = {
    {"info", "Whether each file is taken, and what it holds",
     "Example: fcd info BOOKS.FOL ADDRESS.FOL", declareInfo},
    {"fields", "The fields: number, name, display width", "Example: fcd fields -f csv BOOKS.FOL",
     declareFields},
    {"show", "The records as a table at the fields' display widths, paged on a terminal",
     "Example: fcd show --fields Title,Author BOOKS.FOL", declareShow},
    {"export", "Convert the records to CSV, TSV, JSON, NDJSON, SQLite, XLSX or SQL",
     "Examples: fcd export -o books.csv BOOKS.FOL\n"
     "          fcd export --types infer -o books.sqlite BOOKS.FOL\n"
     "          fcd export -f json -o out/ *.FOL\n"
     "          fcd export --dialect postgres -o books.sql BOOKS.FOL",
     declareExport},
    {"record", "Re-read the one record at a position from --with-position, or by number",
     "Examples: fcd record BOOKS.FOL 1024\n          fcd record --number 3 BOOKS.FOL",
     declareRecord},
    {"schema", "The SQL CREATE TABLE statement of the records' table",
     "Examples: fcd schema --types infer BOOKS.FOL\n"
     "          fcd schema --dialect postgres --with-fields BOOKS.FOL ADDRESS.FOL",
     declareSchema},
    {"salvage", "Recover the intact records of a damaged file into a clean database",
     "Example: fcd salvage DAMAGED.FOL -o REPAIRED.FOL --report report.json", declareSalvage},
};

// Taken from the table, so a command added there is at once known to the first-word check and to
// the error messages.
std::vector<std::string> commandNames() {
    std::vector<std::string> names;
    for (const CommandEntry &entry : kCommandTable) names.emplace_back(entry.name);
    return names;
}

// The first word that is neither an option nor a command, if any.
const char *unknownFirstWord(int argc, char **argv, const std::vector<std::string> &commands) {
    // Starts after the program's name and stops at the first word that is a command, for what
    // follows belongs to that command. The result points into argv and needs no freeing.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // The value of --module is skipped with it; otherwise "fcd --module x.so info A.FOL" would
        // report x.so as an unknown command. The form --module=x.so is one word and is passed over
        // as an option below. A new global option that takes a value needs the same treatment.
        if (word == "--module") {
            ++i;
            continue;
        }
        if (word.rfind("-", 0) == 0) continue;
        if (std::find(commands.begin(), commands.end(), word) == commands.end()) return argv[i];
        break;
    }
    return nullptr;
}

// The parser with fcd's own options and every command of the table.
struct Parser {
    CLI::App app{"Inspect First Choice databases (.FOL files) and export their records.", "fcd"};
    std::string modulePath;
    // The App pointers belong to app, which owns its subcommands.
    std::vector<std::pair<CLI::App *, Invocation>> commands;

    // The app keeps the address of modulePath, so a Parser has to stay where it was built.
    Parser() {
        app.require_subcommand(1);
        // Lets a command pass on options it does not know, so --module also works after the
        // command's name. Subcommands inherit this setting when they are created, so it has to be
        // set before the loop below.
        app.fallthrough();
        app.set_version_flag("--version", std::string("fcd ") + FCD_VERSION);
        app.footer(
            "Example: fcd export -f sqlite -o customers.sqlite CUSTOMERS.FOL\n"
            "fcd COMMAND --help tells each command's options.");
        app.add_option("--module", modulePath,
                       "The reader module libxf_fcd.so (default: $FCD_MODULE, beside fcd, "
                       "../lib/xf_fcd or ../lib)")
            ->check(kNotEmpty);
        for (const CommandEntry &entry : kCommandTable) {
            CLI::App *command = app.add_subcommand(entry.name, entry.summary);
            Invocation invocation = entry.declare(*command);
            // A subcommand starts with its parent's footer; this puts the command's own example in
            // its place.
            command->footer(entry.footer);
            commands.emplace_back(command, std::move(invocation));
        }
    }
};

// The exit status of a parse that ends the run (help, the version, a
// usage error); none when the command is to run.
std::optional<int> parseWords(Parser &parser, int argc, char **argv,
                              const std::vector<std::string> &names) {
    CLI::App &app = parser.app;
    // Comes before the parse, so that a problem found here is reported in its own words and
    // nothing has been written to the options yet.
    if (const std::string problem = optionWordsProblem(app, argc, argv); !problem.empty()) {
        std::fprintf(stderr, "fcd: %s\nRun fcd --help for more information.\n", problem.c_str());
        return kExitUsage;
    }
    try {
        // Help and version requests arrive as exceptions derived from ParseError, so their
        // handlers must come before its own; behind it, --help would be treated as a usage error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        return usageError(e, app, names);
    } catch (const Error &e) {  // an --encoding that iconv does not know
        std::fprintf(stderr, "fcd: %s\n", e.what());
        return kExitUsage;
    }
    return std::nullopt;
}

// Runs the command; what it throws is said, after the command's file when
// it has one.
int runInvocation(const Invocation &invocation, const Module &module) {
    try {
        // Some usage errors appear only now, such as a delimiter refused by settleExportWords.
        // They end with kExitUsage, like those found in parsing, while other exceptions give
        // kExitFailed.
        return invocation.run(module);
    } catch (const UsageError &e) {
        std::fprintf(stderr, "fcd: %s\nRun with --help for more information.\n", e.what());
        return kExitUsage;
    } catch (const std::exception &e) {
        // A reader of standard output that has gone (SIGPIPE ignored) ends
        // the run as the signal would have.
        if (standardOutputGone()) endForBrokenPipe();
        // Commands that take several files have no single subject to name, so their message stands
        // alone.
        if (invocation.subject == nullptr)
            std::fprintf(stderr, "fcd: %s\n", e.what());
        else
            reportProblem(*invocation.subject, e.what());
        return kExitFailed;
    }
}

}  // namespace

int runCommandLine(int argc, char **argv) {
    const std::vector<std::string> names = commandNames();
    // Done before the parser sees the words, so a mistyped command is answered by unknownCommand
    // and not by a general parse error.
    if (const char *word = unknownFirstWord(argc, argv, names)) return unknownCommand(word, names);
    Parser parser;
    if (std::optional<int> ended = parseWords(parser, argc, argv, names)) return *ended;

    // Placed after the parse, as help and usage errors create no files, and before the command
    // runs, so that the handlers are in place when the first temporary is made.
    installCleanupHandlers();
    // Looked for only after a successful parse, so --help, --version and usage errors work without
    // a reader module.
    Result<Module> module = Module::find(parser.modulePath);
    if (!module) {
        std::fprintf(stderr, "fcd: %s\n", module.failure().message.c_str());
        return kExitFailed;
    }
    // An App converts to true when it was named on the command line. The parser demands exactly
    // one command, so the loop returns from the match and the line after it is a fallback.
    for (const auto &[command, invocation] : parser.commands)
        if (*command) return runInvocation(invocation, module.value());
    return kExitOk;
}

}  // namespace fcd::cli
