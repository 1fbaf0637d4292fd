// `fcd export`: one input to standard output or a file, or several inputs
// to one file each in a directory, converted in parallel, each in its own
// module instance.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "atomic_output.h"
#include "commands.h"
#include "error.h"

namespace fcd {

namespace {

namespace fs = std::filesystem;

// A path that does not exist or cannot be looked up counts as no directory. Links are followed.
bool isDirectory(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// DIR/NAME.EXT for input NAME or NAME.ANY.
std::string outputNameFor(const std::string &dir, const std::string &input, Format format) {
    // Only the last extension is dropped, and the new one is added as plain text, since replacing
    // once more would eat into the name: "a.b.x" becomes "a.b" and then "a.b.csv", not "a.csv".
    fs::path stem = fs::path(input).filename();
    if (stem.has_extension()) stem.replace_extension();
    return (fs::path(dir) / stem).string() + "." + formatExtension(format);
}

// Each returns false when records were left out for reaching past the end
// of the file; the others are written all the same.
bool exportToFile(const host::Module &module, const std::string &input, const std::string &output,
                  const ExportOptions &options, const Converter &converter) {
    // Renaming over the input would lose the database being recovered.
    if (sameFile(input, output)) throw Error("the output " + output + " would replace the input");
    bool lossy = false;
    // The session and shape come before the output file, so an input that cannot be opened never
    // gets as far as creating one.
    auto session = openOrThrow(module, input, options.salvage, &lossy);
    TableShape shape = shapeOf(*session, converter, options.withPosition, options.header);
    AtomicFile file(output);
    if (options.format == Format::Sqlite) {
        // The SQLite exporter is given the path and not the stream, so the stream is closed before
        // it starts.
        file.closeStream();
        auto exporter = makeSqliteExporter(file.tempPath());
        streamRecords(*session, converter, *exporter, shape);
    } else {
        auto exporter = makeTextExporter(options.format, file.stream());
        streamRecords(*session, converter, *exporter, shape);
    }
    // Reached only when no record threw, and after the exporter's block has ended, so the exporter
    // is gone before the file is put in place.
    file.commit();
    // The cut records are asked for first, so they are reported even when the input is already
    // known to be lossy.
    return !reportCutRecords(*session) && !lossy;
}

// Records go straight out here, with no temporary file: after a failure midway, what was already
// written stays written.
bool exportToStdout(const host::Module &module, const std::string &input,
                    const ExportOptions &options, const Converter &converter) {
    bool lossy = false;
    auto session = openOrThrow(module, input, options.salvage, &lossy);
    auto exporter = makeTextExporter(options.format, stdout);
    streamRecords(*session, converter, *exporter,
                  shapeOf(*session, converter, options.withPosition, options.header));
    return !reportCutRecords(*session) && !lossy;
}

}  // namespace

// Works in stages: refuse bad combinations, settle every output name, then convert. Usage errors
// therefore come before any input is opened. At least one input is required, since front() and the
// clamp on the number of jobs both depend on it.
int runExport(const host::Module &module, const ExportOptions &options) {
    if (options.encoding == Encoding::Raw &&
        (options.format == Format::Json || options.format == Format::Ndjson))
        throw UsageError("--encoding raw cannot be used with " +
                         std::string(formatName(options.format)) + ": JSON text is UTF-8");
    if (!options.header && options.format != Format::Csv && options.format != Format::Tsv)
        throw UsageError("--no-header applies to csv and tsv only");
    const bool several = options.inputs.size() > 1;
    if (options.output.empty() && several)
        throw UsageError("several inputs need -o DIR, a directory for one output each");
    if (options.output.empty() && options.format == Format::Sqlite)
        throw UsageError("sqlite output needs -o FILE");

    // One converter serves all the workers, which only read from it.
    Converter converter(options.encoding);
    if (options.output.empty()) {
        try {
            return exportToStdout(module, options.inputs.front(), options, converter) ? kExitOk
                                                                                      : kExitFailed;
        } catch (const Error &e) {
            reportProblem(options.inputs.front(), e.what());
            return kExitFailed;
        }
    }

    // Where each input goes.
    std::vector<std::string> outputs;
    // A single input goes to the very path given, unless that is an existing directory; then it
    // gets a name inside it, as several inputs do.
    if (!several && !isDirectory(options.output)) {
        outputs.push_back(options.output);
    } else {
        std::map<std::string, std::string> claimed;
        for (const std::string &input : options.inputs) {
            std::string output = outputNameFor(options.output, input, options.format);
            // emplace leaves an earlier entry as it is and returns it, so place->second is the
            // input that claimed the name first. Thus a/club.x and b/club.x are refused, and no
            // two workers ever write to the same path.
            auto [place, fresh] = claimed.emplace(output, input);
            if (!fresh)
                throw UsageError(place->second + " and " + input + " would both be written to " +
                                 output);
            outputs.push_back(output);
        }
        // Made only once all names are settled, so a refused run leaves no new directory behind.
        if (!isDirectory(options.output)) {
            std::error_code ec;
            fs::create_directories(options.output, ec);
            if (ec)
                throw Error("cannot make the directory " + options.output + ": " + ec.message());
        }
    }

    unsigned jobs = options.jobs != 0 ? options.jobs : std::thread::hardware_concurrency();
    // hardware_concurrency may return 0, which is raised to 1, and there are never more threads
    // than inputs: 8 jobs for 3 inputs become 3.
    jobs = std::clamp<unsigned>(jobs, 1, static_cast<unsigned>(options.inputs.size()));
    std::atomic<size_t> nextInput{0};
    std::atomic<bool> anyFailed{false};
    auto work = [&] {
        // fetch_add hands each index to exactly one worker. A worker stops when it draws an index
        // past the end.
        for (size_t i; (i = nextInput.fetch_add(1)) < options.inputs.size();) {
            try {
                if (!exportToFile(module, options.inputs[i], outputs[i], options, converter))
                    anyFailed = true;
            } catch (const std::exception &e) {
                // Caught inside the worker because an exception that leaves a thread's function
                // ends the whole program. The remaining inputs are still converted.
                reportProblem(options.inputs[i], e.what());
                anyFailed = true;
            }
        }
    };
    // A single job runs on the calling thread, with none started.
    if (jobs == 1) {
        work();
    } else {
        std::vector<std::thread> workers;
        for (unsigned j = 0; j < jobs; ++j) workers.emplace_back(work);
        // The workers use this function's locals by reference, so all must be finished before it
        // returns, and before anyFailed is read for the exit code.
        for (std::thread &t : workers) t.join();
    }
    return anyFailed ? kExitFailed : kExitOk;
}

}  // namespace fcd
