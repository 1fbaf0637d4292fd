// `fcd export`: one input to standard output or a file, several inputs to
// one file each in a directory (converted in parallel, each in its own
// module instance), or several inputs into one SQLite file, a table each.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "commands/commands.h"
#include "commands/export_stack.h"
#include "export/format_rules.h"
#include "export/record_export.h"
#include "export/sql_export.h"
#include "export/xlsx_export.h"
#include "output/atomic_output.h"
#include "reading/salvaged.h"

namespace fcd {

namespace {

namespace fs = std::filesystem;

// An input that is converted, and the file its records go to.
struct Planned {
    size_t input = 0;  // in options.inputs
    std::string output;
};

// A plain name in a path (no `.` or `..`): appended to a folder, it leaves
// what the folder's normal form says as it is.
bool plainName(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

// The folders the inputs are in, as absolute paths, `.` and `..` resolved
// by their names; the working directory is asked for once, not per input.
std::vector<fs::path> absoluteFolders(const std::vector<std::string> &inputs) {
    std::vector<fs::path> folders;
    folders.reserve(inputs.size());
    std::optional<fs::path> working;
    // Inputs in a row from one folder, as a shell's glob gives them, share
    // the work of its absolute form: the last one's folder, as written.
    std::optional<std::string_view> lastFolder;
    for (const std::string &input : inputs) {
        const size_t slash = input.rfind('/');
        const std::string_view text(input);
        const std::string_view folder = slash == std::string::npos ? "" : text.substr(0, slash + 1);
        if (!plainName(text.substr(slash + 1))) {
            lastFolder.reset();
        } else if (lastFolder && folder == *lastFolder) {
            folders.push_back(folders.back());
            continue;
        } else {
            lastFolder = folder;
        }
        fs::path path(input);
        if (!path.is_absolute()) {
            if (!working) working = fs::current_path();
            path = *working / path;
        }
        folders.push_back(path.lexically_normal().parent_path());
    }
    return folders;
}

// One output per input below DIR, mirroring the inputs' folders below the
// folder they all share, so that a/BOOKS.FOL and b/BOOKS.fol do not meet.
std::vector<std::string> mirroredOutputs(const std::string &dir,
                                         const std::vector<std::string> &inputs, Format format) {
    const std::vector<fs::path> folders = absoluteFolders(inputs);
    fs::path common = folders.empty() ? fs::path() : folders.front();
    for (size_t i = 1; i < folders.size(); ++i) {
        const fs::path &folder = folders[i];
        if (folder == folders[i - 1]) continue;
        fs::path shared;
        auto a = common.begin(), b = folder.begin();
        for (; a != common.end() && b != folder.end() && *a == *b; ++a, ++b) shared /= *a;
        common = shared;
    }
    std::vector<std::string> outputs;
    outputs.reserve(inputs.size());
    std::map<std::string, std::string> claimed;
    const std::string extension = std::string(".") + formatExtension(format);
    // The output folder for the last input's folder, in its normal form.
    std::optional<fs::path> place;
    for (size_t i = 0; i < inputs.size(); ++i) {
        fs::path stem =
            inputs[i] == kStandardInput ? fs::path("records") : fs::path(inputs[i]).filename();
        if (stem.has_extension()) stem.replace_extension();
        if (!place || folders[i] != folders[i - 1])
            place = (fs::path(dir) / folders[i].lexically_relative(common)).lexically_normal();
        // The normal form of the folder and the name, without normalizing
        // the whole again for each input.
        const fs::path named = !plainName(stem.native()) ? (*place / stem).lexically_normal()
                               : *place == "."           ? stem
                                                         : *place / stem;
        std::string output = named.string() + extension;
        auto [at, fresh] = claimed.emplace(output, inputs[i]);
        if (!fresh)
            throw UsageError(at->second + " and " + inputs[i] + " would both be written to " +
                             output);
        outputs.push_back(output);
    }
    return outputs;
}

// Runs `task` for 0 to count-1 on up to `jobs` threads.
template <typename Task>
void inParallel(size_t count, unsigned jobs, const Task &task) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;) task(i);
    };
    std::vector<std::thread> workers;
    for (unsigned j = 1; j < std::min<size_t>(jobs, count); ++j) workers.emplace_back(work);
    work();
    for (std::thread &t : workers) t.join();
}

// The inputs of a batch that can be converted, tried before any output is
// placed: one that cannot is named now (in the order given) and has no say
// in the folder the outputs are mirrored from.
std::vector<size_t> convertibleInputs(const Module &module, const ExportOptions &options,
                                      unsigned jobs) {
    std::vector<std::string> problems(options.inputs.size());
    inParallel(options.inputs.size(), jobs, [&](size_t i) {
        try {
            // Salvaging twice costs too much: a file to salvage need only be readable.
            if (options.read.salvage)
                checkSalvageable(options.inputs[i]);
            else
                Input::prepare(module.entries(), options.inputs[i], false, reportNotices()).open();
        } catch (const Error &e) {
            problems[i] = e.what();
        }
    });
    std::vector<size_t> convertible;
    for (size_t i = 0; i < options.inputs.size(); ++i) {
        if (problems[i].empty())
            convertible.push_back(i);
        else
            reportProblem(options.inputs[i], problems[i]);
    }
    return convertible;
}

// Each conversion holds its input, its output and the output it is still
// committing, and SQLite opens the temporary again to sync it.
constexpr unsigned kFilesPerJob = 4;

// The descriptors that can still be opened within the limit on open files,
// beside a few kept for the standard streams, the module, a pager, ...;
// none when there is no limit.
std::optional<rlim_t> spareDescriptors() {
    constexpr rlim_t kReserved = 8;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    rlim_t open = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/self/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        ++open;
    if (open == 0) open = 3;
    return limit.rlim_cur > open + kReserved ? limit.rlim_cur - open - kReserved : 0;
}

// How many inputs can be converted at once within the limit on open files.
unsigned jobsWithinFileLimit(unsigned wanted) {
    const std::optional<rlim_t> spare = spareDescriptors();
    if (!spare) return wanted;
    return std::clamp<unsigned>(
        static_cast<unsigned>(std::min<rlim_t>(*spare / kFilesPerJob, wanted)), 1,
        std::max(wanted, 1u));
}

// A progress line on standard error, for runs of several files or long
// ones, when standard error is a terminal.
class Progress {
public:
    Progress(bool shown, size_t files, int64_t bytes)
        : shown_(shown), files_(files), totalBytes_(bytes), start_(Clock::now()) {}
    ~Progress() { clear(); }

    void fileDone(int64_t bytes, uint64_t records) {
        ++filesDone_;
        bytesDone_ += bytes;
        records_ += records;
        update();
    }
    void update() {
        if (!shown_) return;
        std::lock_guard<std::mutex> guard(lock_);
        auto now = Clock::now();
        double elapsed = std::chrono::duration<double>(now - start_).count();
        if ((files_ < 2 && elapsed < 1.0) || now - lastShown_ < std::chrono::milliseconds(200))
            return;
        lastShown_ = now;
        std::string line = "fcd: " + std::to_string(filesDone_.load()) + "/" +
                           std::to_string(files_) + " files, " + std::to_string(records_.load()) +
                           " records, " + megabytes(bytesDone_.load()) + " of " +
                           megabytes(totalBytes_);
        int64_t done = bytesDone_.load();
        if (done > 0 && done < totalBytes_) {
            double left =
                elapsed * static_cast<double>(totalBytes_ - done) / static_cast<double>(done);
            line += ", about " + std::to_string(static_cast<long>(left + 0.5)) + " s left";
        }
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }

private:
    using Clock = std::chrono::steady_clock;
    static std::string megabytes(int64_t bytes) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
        return text;
    }
    void clear() {
        if (drawn_) std::fprintf(stderr, "\r\033[K");
    }

    bool shown_;
    size_t files_;
    int64_t totalBytes_;
    Clock::time_point start_, lastShown_{};
    std::atomic<size_t> filesDone_{0};
    std::atomic<int64_t> bytesDone_{0};
    std::atomic<uint64_t> records_{0};
    std::mutex lock_;
    bool drawn_ = false;
};

// What one conversion did.
struct Converted {
    bool whole = true;  // no record left out or lost
    uint64_t records = 0;
    int64_t bytes = 0;
};

// Exports the input, open in `session`, through the exporter.
Converted exportInto(const Input &input, Session &session, Exporter &exporter,
                     const ExportOptions &options, const Converter &converter,
                     const std::string &table = {}) {
    const TableOptions shape{options.read, options.withPosition, options.header, options.csv,
                             table};
    const Exported done =
        exportRecords(input, session, exporter, converter, shape, reportNotices());
    return {done.whole, done.records, input.size()};
}

// The table an input's records go into when no --table names it.
std::string defaultTable(const Module &module, const std::string &path) {
    return Input::prepare(module.entries(), path, false, reportNotices())
        .baseName();  // reads nothing for a file
}

// The tables of the inputs in one SQLite file, named before any goes in.
// Where a name is taken, the table gets another when --table cannot name
// it (several inputs), and that is said.
std::vector<std::string> nameTables(SqliteTarget &target, const std::vector<std::string> &inputs,
                                    const std::vector<std::string> &wanted) {
    const bool renameTaken = wanted.size() > 1;
    std::vector<std::string> names = target.nameTables(wanted, renameTaken);
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] != wanted[i])
            reportProblem(inputs[i], "its records go into the table " + names[i] + ": " +
                                         wanted[i] + " " + SqliteTarget::whyRenamed(wanted[i]));
    return names;
}

// The table of an sql export: --table, else the input's base name.
std::string sqlTable(const Input &input, const ExportOptions &options) {
    return options.table.empty() ? input.baseName() : options.table;
}

// An output written in full, its commit still to come.
struct Written {
    Converted done;
    std::unique_ptr<AtomicFile> file;  // null when there is nothing left to commit
};

Written writeToFile(const Module &module, const std::string &path, const std::string &output,
                    Format format, const ExportOptions &options, const Converter &converter) {
    Input input = Input::prepare(module.entries(), path, options.read.salvage, reportNotices());
    auto session = input.open();  // before any output: refused inputs leave none behind
    Written written;
    if (format == Format::Sqlite) {
        // An existing file with --append is written in place, else a temporary.
        const bool existing = options.append && fs::exists(output);
        if (!existing) {
            written.file = std::make_unique<AtomicFile>(output, OutputTarget::Sqlite);
            written.file->closeStream();
        }
        SqliteTarget target(existing ? output : written.file->tempPath(), existing,
                            options.replace);
        const std::string table = options.table.empty() ? input.baseName() : options.table;
        const std::string named = nameTables(target, {path}, {table}).front();
        auto exporter = target.table();
        written.done = exportInto(input, *session, *exporter, options, converter, named);
        target.close();
        return written;
    }
    if (format == Format::Xlsx) {
        written.file = std::make_unique<AtomicFile>(output, OutputTarget::ByName);
        XlsxTarget target(*written.file);
        auto sheet =
            target.sheet(xlsxSheetNames({input.baseName()}).front(), path, reportNotices());
        written.done = exportInto(input, *session, *sheet, options, converter);
        target.close();
        written.done.whole = written.done.whole && target.whole();
        return written;
    }
    written.file = std::make_unique<AtomicFile>(output);
    if (format == Format::Sql) {
        auto exporter = makeSqlExporter(options.dialect, written.file->stream());
        written.done =
            exportInto(input, *session, *exporter, options, converter, sqlTable(input, options));
        return written;
    }
    auto exporter = makeTextExporter(format, written.file->stream());
    written.done = exportInto(input, *session, *exporter, options, converter);
    return written;
}

// Several inputs into one SQLite file, one table each; an input that is not
// taken is named and the others go in all the same.
int exportAllIntoOne(const Module &module, const ExportOptions &options, const Converter &converter,
                     Progress &progress) {
    const bool existing = options.append && fs::exists(options.output);
    std::unique_ptr<AtomicFile> file;
    if (!existing) {
        file = std::make_unique<AtomicFile>(options.output, OutputTarget::Sqlite);
        file->closeStream();
    }
    SqliteTarget target(existing ? options.output : file->tempPath(), existing, options.replace);
    std::vector<std::string> wanted;
    for (const std::string &path : options.inputs) wanted.push_back(defaultTable(module, path));
    const std::vector<std::string> tables = nameTables(target, options.inputs, wanted);
    bool anyFailed = false;
    for (size_t i = 0; i < options.inputs.size(); ++i) {
        const std::string &path = options.inputs[i];
        try {
            Input input =
                Input::prepare(module.entries(), path, options.read.salvage, reportNotices());
            auto table = target.table();
            auto session = input.open();
            Converted done = exportInto(input, *session, *table, options, converter, tables[i]);
            anyFailed = anyFailed || !done.whole;
            progress.fileDone(done.bytes, done.records);
        } catch (const Error &e) {
            reportProblem(path, e.what());
            anyFailed = true;
        }
    }
    target.close();
    if (file) file->commit();
    return anyFailed ? kExitFailed : kExitOk;
}

// Several inputs into one workbook, a sheet each. An input that cannot be
// read is named and the others go in all the same; one that fails once its
// sheet is begun leaves the workbook unwritten, for a sheet cannot be taken
// out again.
int exportAllIntoOneWorkbook(const Module &module, const ExportOptions &options,
                             const Converter &converter, Progress &progress) {
    AtomicFile file(options.output, OutputTarget::ByName);
    XlsxTarget target(file);
    std::vector<std::string> wanted;
    for (const std::string &path : options.inputs) wanted.push_back(defaultTable(module, path));
    const std::vector<std::string> sheets = xlsxSheetNames(wanted);
    bool anyFailed = false;
    size_t sheetsIn = 0;
    for (size_t i = 0; i < options.inputs.size(); ++i) {
        const std::string &path = options.inputs[i];
        try {
            Input input =
                Input::prepare(module.entries(), path, options.read.salvage, reportNotices());
            auto session = input.open();
            auto sheet = target.sheet(sheets[i], path, reportNotices());
            Converted done = exportInto(input, *session, *sheet, options, converter);
            anyFailed = anyFailed || !done.whole;
            ++sheetsIn;
            progress.fileDone(done.bytes, done.records);
        } catch (const Error &e) {
            reportProblem(path, e.what());
            if (target.sheetUnfinished()) {
                reportProblem(options.output,
                              "not written: the sheet of " + path + " could not be finished");
                return kExitFailed;
            }
            anyFailed = true;
        }
    }
    // A workbook without a sheet of the inputs' is not written.
    if (sheetsIn == 0) return kExitFailed;
    try {
        target.close();
        file.commit();
    } catch (const Error &) {
        if (outputGone(options.output)) endForBrokenPipe();
        throw;
    }
    return anyFailed || !target.whole() ? kExitFailed : kExitOk;
}

void checkUsage(const ExportOptions &options, Format format) {
    if (options.replace && format != Format::Sqlite)
        throw UsageError("--replace applies to sqlite only");
    checkFormatRequest({format, options.read.encoding, options.header, options.read.inferTypes,
                        options.append || !options.table.empty(), options.csv.delimiter,
                        options.csv.bom || options.lineEndingGiven},
                       true);
    const TypeOptions &types = options.read.types;
    checkShapingRequest({format, options.read.inferTypes, !types.named.empty(),
                         types.dateOrder || types.decimalComma, options.csv.nullMark,
                         options.csv.quote, options.csv.delimiter});
    if (options.dialectGiven && format != Format::Sql)
        throw UsageError("--dialect applies to sql only");
    if (options.append && format == Format::Sql)
        throw UsageError(
            "--append applies to sqlite only: load an sql script into the database "
            "with its own client");
    for (const std::string &input : options.inputs)
        if (input == kStandardInput && options.inputs.size() > 1)
            throw UsageError("standard input (-) can only be the one input");
}

// The format: -f, else sql for --dialect, else the output file's
// extension; standard output, a device and a directory of outputs take csv.
Format formatOf(const ExportOptions &options, OutputKind kind) {
    if (options.format) return *options.format;
    if (options.dialectGiven) return Format::Sql;
    if (kind != OutputKind::File) return Format::Csv;
    if (auto named = formatOfPath(options.output)) return *named;
    throw UsageError("the name " + options.output +
                     " says no format: end it in .csv, .tsv, .json, .ndjson (or .jsonl), "
                     ".sqlite (or .sqlite3, .db), .xlsx, .sql, or name the format with -f");
}

// Whether the inputs lie in more than one folder.
bool foldersDiffer(const std::vector<std::string> &inputs) {
    const std::vector<fs::path> folders = absoluteFolders(inputs);
    return std::any_of(folders.begin(), folders.end(),
                       [&](const fs::path &folder) { return folder != folders.front(); });
}

// Where an export goes, worked out from the options before anything is
// read: the output's kind and the format, and the combinations that
// cannot be, refused.
struct Route {
    OutputKind kind = OutputKind::File;
    Format format = Format::Csv;
    bool several = false;

    bool toStdout() const { return kind == OutputKind::StandardOutput; }
    bool toDirectory() const { return kind == OutputKind::Directory; }
    // Several inputs into one SQLite file, a table each.
    bool allIntoOne() const { return several && format == Format::Sqlite && !toDirectory(); }
    // Several inputs into one workbook, a sheet each: into a file or to
    // standard output.
    bool allIntoOneWorkbook() const { return several && format == Format::Xlsx && !toDirectory(); }
};

Route routeOf(const ExportOptions &options) {
    Route route;
    route.kind = outputKind(options.output);
    route.format = formatOf(options, route.kind);
    checkUsage(options, route.format);
    route.several = options.inputs.size() > 1;
    if (options.stack) {
        checkStackRoute(options, route.format, route.kind);
        return route;
    }
    if (route.format == Format::Xlsx && route.kind == OutputKind::StandardOutput &&
        isatty(STDOUT_FILENO))
        throw UsageError("xlsx output is a binary file: name one with -o, or redirect the output");
    if (route.allIntoOneWorkbook()) return route;
    if (route.toStdout() && route.several)
        throw UsageError(
            "several inputs need -o DIR, a directory for one output each, or --stack for one "
            "stream of them all");
    if (route.toStdout() && route.format == Format::Sqlite)
        throw UsageError("sqlite output needs -o FILE");
    if (route.several && !route.toDirectory() && route.format != Format::Sqlite)
        throw UsageError("several inputs need -o DIR: " + options.output +
                         " is no directory (end it in / to have it made)");
    if (!options.table.empty() && route.allIntoOne())
        throw UsageError("--table names one table: with several inputs each takes its own name");
    return route;
}

// The bytes of the inputs that are files, for the progress line.
int64_t inputBytes(const std::vector<std::string> &inputs) {
    int64_t total = 0;
    for (const std::string &input : inputs) {
        struct stat info {};
        if (input != kStandardInput && stat(input.c_str(), &info) == 0) total += info.st_size;
    }
    return total;
}

int exportToStandardOutput(const Module &module, const ExportOptions &options, Format format,
                           const Converter &converter) {
    try {
        Input input = Input::prepare(module.entries(), options.inputs.front(), options.read.salvage,
                                     reportNotices());
        const bool sql = format == Format::Sql;
        auto exporter =
            sql ? makeSqlExporter(options.dialect, stdout) : makeTextExporter(format, stdout);
        auto session = input.open();
        return exportInto(input, *session, *exporter, options, converter,
                          sql ? sqlTable(input, options) : std::string())
                       .whole
                   ? kExitOk
                   : kExitFailed;
    } catch (const UsageError &) {
        throw;
    } catch (const Error &e) {
        if (standardOutputGone()) endForBrokenPipe();
        reportProblem(options.inputs.front(), e.what());
        return kExitFailed;
    }
}

void makeFolders(const std::vector<std::string> &outputs) {
    std::set<fs::path> made;
    for (const std::string &output : outputs) {
        fs::path folder = fs::path(output).parent_path();
        if (folder.empty()) folder = ".";
        if (!made.insert(folder).second) continue;
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) throw Error("cannot make the directory " + folder.string() + ": " + ec.message());
    }
}

// One output per input in a directory, each placed, and checked against
// the inputs and the other outputs, before any is made. Inputs that cannot
// be converted are named and left out; `anyLeftOut` says whether one was.
std::vector<Planned> placeInDirectory(const Module &module, const ExportOptions &options,
                                      Format format, unsigned jobs, OutputPlan &plan,
                                      bool *anyLeftOut) {
    std::vector<size_t> convertible(options.inputs.size());
    for (size_t i = 0; i < convertible.size(); ++i) convertible[i] = i;
    if (foldersDiffer(options.inputs)) convertible = convertibleInputs(module, options, jobs);
    *anyLeftOut = convertible.size() != options.inputs.size();
    std::vector<std::string> inputs;
    for (size_t i : convertible) inputs.push_back(options.inputs[i]);
    const std::vector<std::string> outputs = mirroredOutputs(options.output, inputs, format);
    std::vector<Planned> planned;
    for (size_t k = 0; k < convertible.size(); ++k) {
        planned.push_back({convertible[k], outputs[k]});
        plan.addOutput(outputs[k], "the output");
    }
    plan.check(jobs);
    makeFolders(outputs);
    return planned;
}

// Runs the planned conversions, one after the other or on several
// workers, and tells what became of each. A single output is synced on its
// own; the outputs of a batch are made durable in groups (DurableBatch),
// which the workers hand their finished outputs to.
class Conversions {
public:
    Conversions(const Module &module, const ExportOptions &options, const Route &route,
                const Converter &converter, Progress &progress, bool anyFailed)
        : module_(module),
          options_(options),
          route_(route),
          converter_(converter),
          progress_(progress),
          failed_(anyFailed) {}

    int run(const std::vector<Planned> &planned, unsigned jobs) {
        if (planned.size() == 1) {
            convertAndCommit(planned.front());
            return failed_ ? kExitFailed : kExitOk;
        }
        // Finished outputs wait for their group with a descriptor each,
        // within half of what the jobs leave of the limit on open files.
        const std::optional<rlim_t> spare = spareDescriptors();
        const rlim_t held = rlim_t{jobs} * kFilesPerJob;
        AtomicFile::allowUnnamed(!spare          ? planned.size()
                                 : *spare > held ? static_cast<size_t>((*spare - held) / 2)
                                                 : 0);
        struct UnnamedForThisBatch {
            ~UnnamedForThisBatch() { AtomicFile::allowUnnamed(0); }
        } unnamedEnds;
        DurableBatch batch;
        if (jobs == 1) {
            for (const Planned &p : planned) convertIntoBatch(p, batch);
        } else {
            std::atomic<size_t> next{0};
            auto work = [&] {
                for (size_t k; (k = next.fetch_add(1)) < planned.size();)
                    convertIntoBatch(planned[k], batch);
            };
            std::vector<std::thread> workers;
            for (unsigned j = 0; j < jobs; ++j) workers.emplace_back(work);
            for (std::thread &t : workers) t.join();
        }
        batch.commitRest();
        return failed_ ? kExitFailed : kExitOk;
    }

private:
    Written write(const Planned &p) {
        return writeToFile(module_, options_.inputs[p.input], p.output, route_.format, options_,
                           converter_);
    }
    void settle(const Converted &done) {
        if (!done.whole) failed_ = true;
        progress_.fileDone(done.bytes, done.records);
    }
    void fail(size_t input, const std::exception &e) {
        if (!route_.toDirectory() && outputGone(options_.output)) endForBrokenPipe();
        reportProblem(options_.inputs[input], e.what());
        failed_ = true;
    }

    void convertAndCommit(const Planned &p) {
        try {
            Written written = write(p);
            if (written.file) written.file->commit();
            settle(written.done);
        } catch (const std::exception &e) {
            fail(p.input, e);
        }
    }

    // An output that failed is discarded where it was written; one written
    // in full goes to the batch, which says later whether it was placed.
    void convertIntoBatch(const Planned &p, DurableBatch &batch) {
        try {
            Written written = write(p);
            settle(written.done);
            if (!written.file) return;
            batch.add(std::move(written.file), [this, input = p.input](std::exception_ptr failure) {
                if (!failure) return;
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception &e) {
                    fail(input, e);
                }
            });
        } catch (const std::exception &e) {
            fail(p.input, e);
        }
    }

    const Module &module_;
    const ExportOptions &options_;
    const Route &route_;
    const Converter &converter_;
    Progress &progress_;
    std::atomic<bool> failed_;
};

}  // namespace

int runExport(const Module &module, const ExportOptions &options) {
    const Route route = routeOf(options);
    OutputPlan plan;
    for (const std::string &input : options.inputs) plan.addInput(input);
    if (!route.toDirectory()) {
        plan.addOutput(options.output, "the output");
        plan.check();
    }

    Converter converter(options.read.encoding);
    // The inputs' sizes are looked up only for a line that is shown.
    const bool showProgress = !options.quiet && isatty(STDERR_FILENO);
    Progress progress(showProgress, options.inputs.size(),
                      showProgress ? inputBytes(options.inputs) : 0);
    if (options.stack)
        return exportStacked(module, options, route.format, converter, route.toStdout());
    if (route.allIntoOneWorkbook())
        return exportAllIntoOneWorkbook(module, options, converter, progress);
    if (route.toStdout() && route.format != Format::Xlsx)
        return exportToStandardOutput(module, options, route.format, converter);
    if (route.allIntoOne()) return exportAllIntoOne(module, options, converter, progress);

    unsigned jobs = options.jobs != 0 ? options.jobs : std::thread::hardware_concurrency();
    jobs = std::clamp<unsigned>(jobsWithinFileLimit(jobs), 1,
                                static_cast<unsigned>(options.inputs.size()));
    std::vector<Planned> planned;
    bool anyLeftOut = false;
    if (!route.toDirectory()) {
        planned.push_back({0, options.output});
    } else {
        planned = placeInDirectory(module, options, route.format, jobs, plan, &anyLeftOut);
        if (planned.empty()) return kExitFailed;
        jobs = std::min<unsigned>(jobs, static_cast<unsigned>(planned.size()));
    }
    return Conversions(module, options, route, converter, progress, anyLeftOut).run(planned, jobs);
}

}  // namespace fcd
