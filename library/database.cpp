// The library's public interface (fcd/fcd.h) over what fcd's commands use:
// an Input to read, Sessions on it, the table shape and the exporters.
// Whatever those throw comes back as the Failure it carries.
#include <optional>

#include "error.h"
#include "export/exporters.h"
#include "export/format_rules.h"
#include "export/record_export.h"
#include "export/sql_export.h"
#include "export/table_shape.h"
#include "export/xlsx_export.h"
#include "fcd/fcd.h"
#include "output/atomic_output.h"
#include "reading/input.h"
#include "reading/record_pass.h"
#include "reading/session.h"
#include "text/encoding.h"

namespace fcd {

namespace {

// Runs `make`, and hands back what it throws as a failure.
template <typename Make>
auto guarded(Make &&make) -> decltype(make()) {
    // Error derives from std::runtime_error, so its handler has to come first; behind the
    // std::exception one it would never be reached, and a UsageError would come back as an Io
    // failure. The return type is that of make(), so callers pass a lambda that names its Result:
    // a value and a Failure both convert to it.
    try {
        return make();
    } catch (const Error &e) {
        return e.failure();
    } catch (const std::exception &e) {
        // An exception that carries no Failure, such as std::bad_alloc, is filed as Io with its
        // text as both strings.
        return Failure{FailureKind::Io, e.what(), e.what(), -1, 0};
    }
}

}  // namespace

struct Database::State {
    // Members are initialised in the order they are declared, so options must stay above
    // converter. The converter reads this->options, since the parameter of the same name has been
    // moved from by then.
    State(const Module &module, OpenOptions options)
        : module(module), options(std::move(options)), converter(this->options.encoding) {}

    Module module;
    OpenOptions options;
    Converter converter;
    Input input;
    // Declared after input, and so destroyed before it.
    std::unique_ptr<Session> session;  // the open's: the fields, and records by position
    std::vector<Field> fields;
    // Empty until the first recordAt(), then kept for the later ones.
    std::optional<RecordStarts> starts;
    // Overwritten by each recordAt(), which returns a copy; calls on one Database must therefore
    // not overlap.
    RecordView view;
};

// One pass over the records, with a session of its own. next() alone moves count and ended on, and
// sets failure when the reading throws an Error.
struct Records::State {
    std::unique_ptr<Session> session;
    NoticeSink notices;
    std::optional<Failure> failure;
    uint64_t count = 0;
    bool ended = false;
};

// What the export functions need of a database.
struct DatabaseAccess {
    static Database::State &state(Database &database) { return *database.state_; }

    // The last step of both ways to open; state->input must be prepared by then. The shape is
    // taken with default read options, so no export's choice of fields affects fields(). What this
    // throws is caught by the caller's guarded().
    static Result<Database> opened(std::unique_ptr<Database::State> state) {
        state->session = state->input.open();
        const TableShape shape = shapeOf(*state->session, state->converter, {}, false, true);
        for (const Column &c : shape.columns)
            state->fields.push_back({c.number, c.name, c.column, c.width});
        return Database(std::move(state));
    }

    // Throws UsageError for settings that the format does not take.
    static void checkSettings(const Database::State &state, const ExportSettings &settings) {
        // Both export functions run these checks before they make any output, so refused settings
        // leave nothing written. The first check that fails is the one reported.
        checkFormatRequest(
            {settings.format, state.options.encoding, settings.header, settings.inferTypes,
             !settings.table.empty(), settings.delimiter, settings.crlf || settings.bom},
            true);
        // The problem comes back as text, and an empty text means that the pivot is accepted.
        if (std::string problem = centuryPivotProblem(settings.centuryPivot); !problem.empty())
            throw UsageError(problem);
        checkShapingRequest({settings.format, settings.inferTypes, !settings.columnTypes.empty(),
                             settings.dateOrder || settings.decimalComma, settings.nullMark,
                             settings.quote, settings.delimiter});
    }

    // How the settings read the database.
    static ReadOptions readOptions(const Database::State &state, const ExportSettings &settings) {
        ReadOptions read;
        // The encoding is the one given at the open, not a setting of the export, so records are
        // read with the same encoding as the converter behind text().
        read.encoding = state.options.encoding;
        read.fields = settings.fields;
        read.exclude = settings.exclude;
        read.limit = settings.limit;
        read.inferTypes = settings.inferTypes;
        read.types.centuryPivot = settings.centuryPivot;
        read.types.dateOrder = settings.dateOrder;
        read.types.decimalComma = settings.decimalComma;
        // Still the names as given: they can be matched only once the columns are known.
        read.types.named = settings.columnTypes;
        return read;
    }

    // The table of an sql export: the one named, else the input's base name.
    static std::string sqlTable(const Database::State &state, const ExportSettings &settings) {
        return settings.table.empty() ? state.input.baseName() : settings.table;
    }

    // The records through the exporter, in a reading of their own.
    static Exported exportWith(Database::State &state, const ExportSettings &settings,
                               Exporter &exporter, const std::string &table = {}) {
        TableOptions options{readOptions(state, settings), settings.withPosition, settings.header,
                             CsvStyle{settings.delimiter, settings.crlf, settings.bom}, table};
        // The braces above fill only the first three parts of the style, so these two are set by
        // hand before the options are used.
        options.csv.nullMark = settings.nullMark;
        options.csv.quote = settings.quote;
        // A session opened for this export alone, so the exporter is not handed the one that
        // recordAt() reads from, and a second export of the same database starts afresh.
        std::unique_ptr<Session> session = state.input.open();
        return exportRecords(state.input, *session, exporter, state.converter, options,
                             state.options.notices);
    }

    // One sheet, named after the input.
    static Exported exportWorkbook(Database::State &state, const ExportSettings &settings,
                                   const std::string &path) {
        // The order matters: the sheet is filled, target.close() finishes the workbook, and only
        // then does commit() run. An exception on the way skips the commit.
        AtomicFile file(path, OutputTarget::ByName);
        XlsxTarget target(file);
        // The names are made for a list of sheets; a list of one goes in, so the front is this
        // sheet's.
        auto sheet = target.sheet(xlsxSheetNames({state.input.baseName()}).front(),
                                  state.input.name(), state.options.notices);
        Exported done = exportWith(state, settings, *sheet);
        target.close();
        file.commit();
        // Both have to agree: if every record was exported but the target reports that it is not
        // whole, the result is not whole either.
        done.whole = done.whole && target.whole();
        return done;
    }

    static TypedColumn typed(const Column &c) {
        TypedColumn column;
        column.field = {c.number, c.name, c.column, c.width};
        column.type = c.type.type;
        column.how = c.type.how;
        // A copy on the heap, since the shape that c belongs to ends with typedColumns(). Copies
        // of the TypedColumn share it, and value() reads it.
        column.inferred_ = std::make_shared<const InferredType>(c.type);
        return column;
    }
};

Database::Database(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here and not in the class, because destroying the unique_ptr needs the complete State.
// A Database that was moved from holds a null state_, and its methods must not be called.
Database::Database(Database &&) noexcept = default;
Database &Database::operator=(Database &&) noexcept = default;
Database::~Database() = default;

Result<Database> Database::open(const Module &module, const std::string &path,
                                OpenOptions options) {
    return guarded([&]() -> Result<Database> {
        auto state = std::make_unique<State>(module, std::move(options));
        // Reads state->options, as the parameter was moved into the state one line above.
        state->input = Input::prepare(state->module.entries(), path, state->options.salvage,
                                      state->options.notices);
        return DatabaseAccess::opened(std::move(state));
    });
}

Result<Database> Database::fromBytes(const Module &module, std::vector<uint8_t> bytes,
                                     OpenOptions options) {
    return guarded([&]() -> Result<Database> {
        auto state = std::make_unique<State>(module, std::move(options));
        // Bytes in memory have no path to be named after, so without a name in the options the
        // input is called "bytes".
        const std::string name = state->options.name.empty() ? "bytes" : state->options.name;
        state->input = Input::fromBytes(state->module.entries(), name, std::move(bytes),
                                        state->options.salvage, state->options.notices);
        return DatabaseAccess::opened(std::move(state));
    });
}

const std::string &Database::name() const { return state_->input.name(); }
const std::vector<Field> &Database::fields() const { return state_->fields; }
Layout Database::layout() const { return state_->session->layout(); }
const std::string &Database::formatName() const { return state_->session->formatName(); }
uint64_t Database::declaredRecords() const { return state_->session->declaredRecords(); }
int64_t Database::size() const { return state_->input.size(); }
bool Database::salvaged() const { return state_->input.repaired(); }
bool Database::lossy() const { return state_->input.lossy(); }

std::string Database::text(std::string_view value) const {
    return state_->converter.convert(value);
}

Result<Records> Database::records() const {
    return guarded([&]() -> Result<Records> {
        // Each call opens another session, so every Records keeps its own place. A failure to open
        // comes back from here; one in the middle of the reading shows in Records::failure()
        // instead.
        auto state = std::make_unique<Records::State>();
        state->session = state_->input.open();
        state->notices = state_->options.notices;
        return Records(std::move(state));
    });
}

Result<RecordView> Database::recordAt(int32_t position) {
    return guarded([&]() -> Result<RecordView> {
        if (!state_->starts) state_->starts.emplace(*state_->session);
        // Stands before the read, so a position that it refuses by throwing never reaches
        // readRecordAt().
        state_->starts->check(position);
        readRecordAt(*state_->session, position, &state_->view);
        return state_->view;
    });
}

Records::Records(std::unique_ptr<State> state) : state_(std::move(state)) {}
Records::Records(Records &&) noexcept = default;
Records &Records::operator=(Records &&) noexcept = default;
Records::~Records() = default;

// False means either the end or a failure, so a caller has to look at failure() once the loop is
// over.
bool Records::next(RecordView *record) {
    State &s = *state_;
    if (s.ended) return false;
    try {
        if (s.session->next(record)) {
            ++s.count;
            return true;
        }
        // Set before the warnings, so they are given at most once, and further calls return
        // without touching the session. A caller that stops before the end gets no warnings from
        // here.
        s.ended = true;
        warnOfCutRecords(*s.session, s.notices);
        warnOfShortChain(*s.session, s.count, s.notices);
    } catch (const Error &e) {
        // A failed read ends the pass for good: the next call returns false and does not try
        // again.
        s.ended = true;
        s.failure = e.failure();
    }
    return false;
}

const std::optional<Failure> &Records::failure() const { return state_->failure; }
uint64_t Records::cutShort() const { return state_->session->cutRecords().size(); }
bool Records::chainEndedEarly() const { return state_->session->chainEndedEarly(); }

Result<std::vector<TypedColumn>> typedColumns(Database &database, const ExportSettings &settings) {
    return guarded([&]() -> Result<std::vector<TypedColumn>> {
        auto &state = DatabaseAccess::state(database);
        // Only the pivot is checked, since nothing is written and the format plays no part.
        if (std::string problem = centuryPivotProblem(settings.centuryPivot); !problem.empty())
            throw UsageError(problem);
        ReadOptions read = DatabaseAccess::readOptions(state, settings);
        // Asking for typed columns is asking for inference, so this holds even when
        // settings.inferTypes is false.
        read.inferTypes = true;
        TableShape shape = shapeOf(*state.session, state.converter, read, false, true);
        // Has to run before the loop below, because typed() copies each column's type as it
        // stands.
        inferTypes(state.input, state.converter, read, shape);
        std::vector<TypedColumn> columns;
        for (const Column &c : shape.columns) columns.push_back(DatabaseAccess::typed(c));
        return columns;
    });
}

TypedValue TypedColumn::value(std::string_view text) const {
    // A TypedColumn not made by typed() may have no inferred_; its values are then read with a
    // default InferredType.
    return inferred_ ? typedValue(*inferred_, text) : typedValue(InferredType{}, text);
}

Result<Exported> exportToMemory(Database &database, const ExportSettings &settings,
                                std::string *out) {
    return guarded([&]() -> Result<Exported> {
        auto &state = DatabaseAccess::state(database);
        DatabaseAccess::checkSettings(state, settings);
        // These two are built on a file: exportToFile() gives SqliteTarget a path and XlsxTarget
        // an AtomicFile. They are refused before *out is touched.
        if (settings.format == Format::Sqlite || settings.format == Format::Xlsx)
            throw UsageError(std::string(formatName(settings.format)) + " output needs a file");
        // out must not be null. The sink refers to the caller's string, so the text is delivered
        // there and the result holds only the Exported.
        MemorySink sink(*out);
        // The exporter made inside the call is a temporary that lives until the whole expression
        // ends, and so outlasts exportWith().
        if (settings.format == Format::Sql)
            return DatabaseAccess::exportWith(state, settings,
                                              *makeSqlExporter(settings.dialect, sink),
                                              DatabaseAccess::sqlTable(state, settings));
        auto exporter = makeTextExporter(settings.format, sink);
        return DatabaseAccess::exportWith(state, settings, *exporter);
    });
}

Result<Exported> exportToFile(Database &database, const ExportSettings &settings,
                              const std::string &path) {
    return guarded([&]() -> Result<Exported> {
        auto &state = DatabaseAccess::state(database);
        DatabaseAccess::checkSettings(state, settings);
        if (settings.format == Format::Xlsx)
            return DatabaseAccess::exportWorkbook(state, settings, path);
        if (settings.format != Format::Sqlite) {
            // Made only after the settings have passed. The exporter writes into this file's
            // stream, and commit() is reached only when exportWith() has returned normally.
            AtomicFile file(path);
            const bool sql = settings.format == Format::Sql;
            auto exporter = sql ? makeSqlExporter(settings.dialect, file.stream())
                                : makeTextExporter(settings.format, file.stream());
            const Exported done = DatabaseAccess::exportWith(
                state, settings, *exporter,
                sql ? DatabaseAccess::sqlTable(state, settings) : std::string());
            file.commit();
            return done;
        }
        AtomicFile file(path, OutputTarget::Sqlite);
        // SqliteTarget opens the temporary file by its path, so the stream on it is closed first.
        file.closeStream();
        SqliteTarget target(file.tempPath(), false);
        const std::string wanted = settings.table.empty() ? state.input.baseName() : settings.table;
        // The name that comes back may differ from the wanted one, so the export uses this one.
        const std::string table = target.nameTables({wanted}, false).front();
        auto exporter = target.table();
        const Exported done = DatabaseAccess::exportWith(state, settings, *exporter, table);
        // The database has to be closed before the commit, while its file is still the temporary
        // one.
        target.close();
        file.commit();
        return done;
    });
}

}  // namespace fcd
