// fcd._fcd: the reading library for Python, with the reader module linked
// in. The library's work runs with the GIL released; what it reads is kept
// in C++ storage until the GIL is held again, and only then turned into
// Python objects. Failures become the exceptions of fcd._errors, notices
// become warnings, both raised in the calling thread.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "error.h"
#include "export/column_types.h"
#include "export/exporters.h"
#include "export/format_rules.h"
#include "export/type_inference.h"
#include "fcd/fcd.h"
#include "output/atomic_output.h"
#include "text/encoding.h"

namespace py = pybind11;

namespace {

// Both ways of opening a database call this with the GIL released. The language lets one thread
// build the static while any other waits, so two first opens at once still share one module.
const fcd::Module &linkedModule() {
    static const fcd::Module module = fcd::Module::linked(&VwGetRtns);
    return module;
}

// The words are what _from_failure in fcd._errors receives, so a change here has to be matched
// there. The switch names its cases without a default, and the return behind it answers for a
// value outside them.
const char *kindName(fcd::FailureKind kind) {
    switch (kind) {
    case fcd::FailureKind::NotADatabase: return "not_a_database";
    case fcd::FailureKind::Damaged: return "damaged";
    case fcd::FailureKind::CutShort: return "cut_short";
    case fcd::FailureKind::Io: return "io";
    case fcd::FailureKind::NoRecord: return "no_record";
    case fcd::FailureKind::Module: return "module";
    case fcd::FailureKind::Usage: return "usage";
    }
    return "io";
}

// Raises the exception of fcd._errors that the failure's kind calls for;
// `name` is the input it concerns, empty for a usage error.
[[noreturn]] void raiseFailure(const fcd::Failure &failure, const std::string &name) {
    // Needs the GIL, as it imports, calls and raises. Code that runs with the GIL released
    // therefore stores its failure in a local variable and comes here once the GIL is back.
    py::object make = py::module_::import("fcd._errors").attr("_from_failure");
    py::object error = make(kindName(failure.kind), name, failure.message, failure.reason,
                            failure.size, failure.systemError);
    // The exception's class is taken from the object just made, so the choice of class stays with
    // the Python side. error_already_set then carries the pending Python error through the C++
    // frames to pybind11, which hands it to the caller.
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// A usage error concerns the call and not an input, hence the empty name, the empty reason, a size
// of -1 and a system error of 0.
[[noreturn]] void raiseUsage(const std::string &message) {
    raiseFailure({fcd::FailureKind::Usage, message, {}, -1, 0}, {});
}

// The notices that the library reports while the GIL is released, kept
// until the calling thread holds it again and can warn.
class NoticeQueue {
public:
    // The sink keeps a bare pointer to this queue, so the queue has to live as long as whatever
    // holds the sink. It touches no Python object, which lets the library call it without the GIL.
    fcd::NoticeSink sink() {
        return [this](const fcd::Notice &notice) {
            std::lock_guard<std::mutex> guard(lock_);
            pending_.push_back(notice);
        };
    }

    // With the GIL held: each notice as a warning of fcd.FcdWarning, once
    // for the database however many passes read it (len() is one).
    void warn() {
        // The pending notices are swapped out under the lock and issued after it is let go.
        // Issuing runs Python code, which may give up the GIL, and a library thread that adds a
        // notice meanwhile must not have to wait for that code.
        std::vector<fcd::Notice> notices;
        {
            std::lock_guard<std::mutex> guard(lock_);
            notices.swap(pending_);
        }
        if (notices.empty()) return;
        py::object errors = py::module_::import("fcd._errors");
        py::object issue = errors.attr("_warn");
        for (const fcd::Notice &notice : notices) {
            // insert() reports false in `second` for a key already in the set, so a notice
            // repeated by a later pass is skipped. The key joins name and message, so the same
            // message under another name still warns.
            if (!issued_.insert(notice.name + '\n' + notice.message).second) continue;
            issue(notice.name, notice.message);
        }
    }

private:
    std::mutex lock_;
    std::vector<fcd::Notice> pending_;
    std::set<std::string> issued_;  // touched with the GIL held only
};

// An open database and what goes with it. The lock serialises the
// library's calls on it, and is taken only with the GIL released.
struct Opened {
    std::mutex lock;
    // Before the database, which tells it its notices: it outlives it.
    std::shared_ptr<NoticeQueue> notices = std::make_shared<NoticeQueue>();
    // Optional, so that closing can destroy the database while this struct lives on for the
    // Database and Records objects that share it. Its name, encoding and flags can still be read
    // then.
    std::optional<fcd::Database> database;
    std::string name;
    std::string encoding;
    bool raw = false;
    std::atomic<bool> closed{false};  // read without the lock, written with it
    int passes = 0;                   // record passes still open: the database outlives them
    // The number of records in a whole pass, once one has reached the end without a failure. It is
    // read and set with the lock held.
    std::optional<uint64_t> count;

    // Call with the lock held, after any change to `closed` or `passes`. With one pass open,
    // close() leaves the database in place; when that pass ends, `passes` drops to 0 and the call
    // made there destroys it.
    void closeIfIdle() {
        if (closed && passes == 0) database.reset();
    }
};

[[noreturn]] void raiseClosed() { raiseUsage("I/O operation on a closed database"); }

// A record read with the GIL released: its values converted, one after
// the other in `text`.
struct StoredRecord {
    int32_t position = 0;
    // Where each value ends in the batch's shared text; it starts where the value before it ended,
    // even across records. Values "AB", "" and "C" give 2, 2, 3, and a next record holding "D"
    // gives 4.
    std::vector<uint32_t> ends;
};

struct StoredBatch {
    std::string text;
    std::vector<StoredRecord> records;

    // Copies the values out of the view, so that the batch can be turned into Python objects after
    // the lock is gone. It uses the database, so the caller holds the lock.
    void add(const fcd::Database &database, const fcd::RecordView &view, bool raw) {
        StoredRecord record;
        record.position = view.position;
        record.ends.reserve(view.count);
        for (size_t i = 0; i < view.count; ++i) {
            // Raw values keep their stored bytes. The others go through the database's conversion
            // here, while the GIL is released, and valueObject() later decodes the result as
            // UTF-8.
            if (raw)
                text.append(view.value(i));
            else
                text += database.text(view.value(i));
            record.ends.push_back(static_cast<uint32_t>(text.size()));
        }
        records.push_back(std::move(record));
    }
};

// Both Python calls return a new reference, which reinterpret_steal takes over without counting it
// again. With "replace", bytes that are not valid UTF-8 become the replacement character instead
// of raising an error.
py::object valueObject(const char *data, size_t size, bool raw) {
    if (raw) return py::reinterpret_steal<py::object>(PyBytes_FromStringAndSize(data, size));
    PyObject *text = PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(size), "replace");
    if (!text) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
}

// (position, values) for each record of the batch.
py::list batchObjects(const StoredBatch &batch, bool raw) {
    py::list out(batch.records.size());
    // Runs on through all records and is not reset for each one, because the ends count from the
    // front of the batch's text and not from the record's first value.
    size_t start = 0;
    for (size_t r = 0; r < batch.records.size(); ++r) {
        const StoredRecord &record = batch.records[r];
        py::tuple values(record.ends.size());
        for (size_t i = 0; i < record.ends.size(); ++i) {
            values[i] = valueObject(batch.text.data() + start, record.ends[i] - start, raw);
            start = record.ends[i];
        }
        out[r] = py::make_tuple(record.position, std::move(values));
    }
    return out;
}

// One pass, reading in batches. It shares the Opened struct and is counted in its `passes`, which
// keeps the database alive under the pass even when close() is called between two batches.
class Records {
public:
    explicit Records(std::shared_ptr<Opened> opened) : opened_(std::move(opened)) {
        std::optional<fcd::Failure> failure;
        {
            // The order of these two lines matters here and wherever the pair appears. Taking the
            // lock with the GIL held could block a thread that has the lock and waits for the GIL,
            // and neither would go on. Leaving the block undoes them in reverse: the lock goes
            // first, then the GIL is taken back.
            py::gil_scoped_release released;
            std::lock_guard<std::mutex> guard(opened_->lock);
            if (opened_->closed) {
                // No Python error can be raised without the GIL, so a closed database is noted as
                // a usage failure with no message. Below, any usage failure is reported as the
                // closed database.
                failure = fcd::Failure{fcd::FailureKind::Usage, {}, {}, -1, 0};
            } else {
                auto records = opened_->database->records();
                if (records)
                    pass_.emplace(std::move(records.value()));
                else
                    failure = records.failure();
                // A pass that failed to start is not counted, since nothing would count it down
                // again and the database would stay open after close().
                if (pass_) ++opened_->passes;
            }
        }
        opened_->notices->warn();
        if (failure && failure->kind == fcd::FailureKind::Usage) raiseClosed();
        if (failure) raiseFailure(*failure, opened_->name);
    }
    ~Records() {
        // nextBatch() drops the pass when it ends and counts it down there. Without this test
        // `passes` would go down twice for one pass.
        if (!pass_) return;
        py::gil_scoped_release released;
        std::lock_guard<std::mutex> guard(opened_->lock);
        // The pass goes before closeIfIdle(), which may destroy the database that the pass reads
        // from.
        pass_.reset();
        --opened_->passes;
        opened_->closeIfIdle();
    }
    // A copy would hold the same pass without being counted for it, and its destructor would count
    // down once too often.
    Records(const Records &) = delete;
    Records &operator=(const Records &) = delete;

    // Up to `size` records; none at the end.
    py::list nextBatch(size_t size) {
        // With 250 records and a size of 100, the calls give 100, 100 and 50; the third is short,
        // which ends the pass, and a fourth finds no pass and gives an empty list. With 200
        // records the third call gives the empty list and ends the pass.
        StoredBatch batch;
        std::optional<fcd::Failure> failure;
        bool closed = false;
        if (pass_) {
            py::gil_scoped_release released;
            std::lock_guard<std::mutex> guard(opened_->lock);
            // close() may have run since the last batch. If this is the last open pass, dropping
            // it here is what finally destroys the database; the error follows below, with the GIL
            // held.
            if (opened_->closed) {
                closed = true;
                pass_.reset();
                --opened_->passes;
                opened_->closeIfIdle();
            } else {
                fcd::RecordView view;
                // The size is tested first: next() moves the pass on, so calling it with a full
                // batch would lose a record.
                while (batch.records.size() < size && pass_->next(&view))
                    batch.add(*opened_->database, view, opened_->raw);
            }
            // A batch shorter than asked for means that next() returned false, either at the end
            // or on a failure. A full batch leaves the pass open, even when it happened to take
            // the last record.
            if (!closed && batch.records.size() < size) {
                // Read before the pass is reset, as the failure is asked of the pass itself.
                failure = pass_->failure();
                // `delivered_` does not include this batch yet, so the two are added: 200 from
                // earlier calls and 50 now make 250. After a failure the total is unknown and
                // `count` stays as it was.
                if (!failure) opened_->count = delivered_ + batch.records.size();
                pass_.reset();
                --opened_->passes;
                opened_->closeIfIdle();
            }
        }
        delivered_ += batch.records.size();
        opened_->notices->warn();
        if (closed) raiseClosed();
        // A failure takes the place of the batch, so records read earlier in the same call are not
        // returned with it.
        if (failure) raiseFailure(*failure, opened_->name);
        return batchObjects(batch, opened_->raw);
    }

private:
    std::shared_ptr<Opened> opened_;
    std::optional<fcd::Records> pass_;
    // Records read by earlier batches, kept so that the last batch can tell the total without
    // another pass.
    uint64_t delivered_ = 0;
};

// The value that a choice's name (in any case, as fcd takes it) stands for.
template <typename Value, size_t N>
Value choiceNamed(const std::string &name, const std::pair<const char *, Value> (&choices)[N],
                  const std::string &what) {
    // Folded by hand for A to Z alone, so that the process's locale has no say in which names
    // match.
    std::string lower = name;
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string known;
    for (const auto &[word, value] : choices) {
        if (lower == word) return value;
        // The list grows while the search runs and is complete just when nothing matched, which is
        // when it is needed. An unknown dialect "x" reads: there is no dialect x: sqlite,
        // postgres, mysql.
        known += (known.empty() ? "" : ", ") + std::string(word);
    }
    raiseUsage("there is no " + what + " " + name + ": " + known);
}

fcd::Format formatNamed(const std::string &name) {
    // The words in these tables must be in lower case, because choiceNamed() lowers the given name
    // and not the word. Their order is the order in which the error message lists them.
    static const std::pair<const char *, fcd::Format> formats[] = {
        {"csv", fcd::Format::Csv},       {"tsv", fcd::Format::Tsv},
        {"json", fcd::Format::Json},     {"ndjson", fcd::Format::Ndjson},
        {"sqlite", fcd::Format::Sqlite}, {"xlsx", fcd::Format::Xlsx},
        {"sql", fcd::Format::Sql},
    };
    return choiceNamed(name, formats, "format");
}

fcd::SqlDialect dialectNamed(const std::string &name) {
    static const std::pair<const char *, fcd::SqlDialect> dialects[] = {
        {"sqlite", fcd::SqlDialect::Sqlite},
        {"postgres", fcd::SqlDialect::Postgres},
        {"mysql", fcd::SqlDialect::Mysql},
    };
    return choiceNamed(name, dialects, "dialect");
}

fcd::DateOrder dateOrderNamed(const std::string &name) {
    static const std::pair<const char *, fcd::DateOrder> orders[] = {
        {"dmy", fcd::DateOrder::DayMonthYear},
        {"mdy", fcd::DateOrder::MonthDayYear},
        {"ymd", fcd::DateOrder::YearMonthDay},
    };
    return choiceNamed(name, orders, "date order");
}

fcd::QuoteStyle quoteNamed(const std::string &name) {
    static const std::pair<const char *, fcd::QuoteStyle> styles[] = {
        {"minimal", fcd::QuoteStyle::Minimal},
        {"all", fcd::QuoteStyle::All},
        {"nonnumeric", fcd::QuoteStyle::NonNumeric},
    };
    return choiceNamed(name, styles, "quote style");
}

// The column types as fcd export --type FIELD=TYPE reads them, in order:
// the last naming of a column wins.
std::vector<std::pair<std::string, fcd::ColumnType>> namedTypes(
    const std::vector<std::pair<std::string, std::string>> &given) {
    std::vector<std::pair<std::string, fcd::ColumnType>> types;
    for (const auto &[field, type] : given) {
        try {
            // The parser takes one FIELD=TYPE text, so the pair is joined for it. The type alone
            // is used from its answer; the field stays as the caller gave it.
            types.emplace_back(field, fcd::parseNamedType(field + "=" + type).second);
        } catch (const fcd::Error &e) {
            raiseFailure(e.failure(), {});
        }
    }
    return types;
}

// fcd export refuses a dialect with any format but sql, and does so after
// the refusals of the format's own options. The library has no dialect to
// refuse for another format, so that order is kept here: the same checks
// first, then the dialect's.
[[noreturn]] void refuseDialect(const fcd::ExportSettings &settings, const std::string &encoding) {
    // The checks report by throwing, so the first refusal ends the block and decides the message.
    // A bad century pivot, for one, is reported before the dialect is.
    try {
        if (std::string problem = fcd::centuryPivotProblem(settings.centuryPivot); !problem.empty())
            throw fcd::UsageError(problem);
        fcd::checkFormatRequest(
            {settings.format, encoding, settings.header, settings.inferTypes,
             !settings.table.empty(), settings.delimiter, settings.crlf || settings.bom},
            true);
        fcd::checkShapingRequest({settings.format, settings.inferTypes,
                                  !settings.columnTypes.empty(),
                                  settings.dateOrder || settings.decimalComma, settings.nullMark,
                                  settings.quote, settings.delimiter});
    } catch (const fcd::Error &e) {
        raiseFailure(e.failure(), {});
    }
    // Reached when the other options pass their checks, which leaves the dialect as the one thing
    // to refuse.
    raiseUsage("--dialect applies to sql only");
}

// Whether the text is a date as typed values give them: "YYYY-MM-DD".
bool isDate(const std::string &text) {
    // The size comes first, since the indexes here and below rely on ten characters. The form
    // alone is tested, not the range of the month or the day.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Days since 1970-01-01 of a date "YYYY-MM-DD".
int64_t daysOf(const std::string &date) {
    // The parts are cut by their distance from the end: for ten characters the year is the first
    // four, the month starts at 5 and the day at 8. std::stoi and std::stoul throw on text that is
    // no number, so callers test with isDate() first.
    const int year = std::stoi(date.substr(0, date.size() - 6));
    const unsigned month = std::stoul(date.substr(date.size() - 5, 2));
    const unsigned day = std::stoul(date.substr(date.size() - 2, 2));
    // Years are counted from March, so January and February belong to the year before. The leap
    // day then falls at the end of a year and does not shift the months after it.
    const int y = year - (month <= 2);
    // An era is 400 years, after which the calendar repeats. Division truncates toward zero, so
    // 399 is taken from a negative year to round down: year -1 gives era -1 and year 399 within
    // it.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March counts as month 0 and February as 11. The -3 wraps in unsigned arithmetic, but the sum
    // comes out right. (153 * m + 2) / 5 is the number of days before month m: 0 for March, 31 for
    // April, 61 for May.
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in an era, and 719468 the days from 0000-03-01 to 1970-01-01.
    // For 1970-01-01 itself the era is 4, the year in it 369, the day of the year 306 and the day
    // of the era 135080, so 584388 + 135080 - 719468 = 0.
    return static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
}

// One column's values under its type, gathered with the GIL released.
struct TypedStore {
    fcd::TypedColumn column;
    std::vector<int64_t> integers;  // integers, and dates as days
    std::vector<double> reals;
    // Bytes and not bool, because std::vector<bool> packs its bits and has no plain array that
    // could be copied into numpy.
    std::vector<uint8_t> booleans;
    std::vector<uint8_t> missing;
    std::vector<std::string> texts;  // text columns, and values that fit no type
    // Set by the first misfit and not cleared again; the whole column is then handed over as text.
    bool mixed = false;              // a value that does not fit the type
};

const char *columnTypeName(fcd::ColumnType type) {
    switch (type) {
    case fcd::ColumnType::Integer: return "integer";
    case fcd::ColumnType::Real: return "real";
    case fcd::ColumnType::Date: return "date";
    case fcd::ColumnType::Boolean: return "boolean";
    case fcd::ColumnType::Text: return "text";
    }
    return "text";
}

// What Python holds as an open database. The state is in the shared Opened struct, so a Records
// pass made here goes on working when this object is gone.
class Database {
private:
    // Runs `work` on the database with the GIL released and the database's
    // lock held, which is only ever taken without the GIL; raises the closed
    // database's error when it is closed.
    template <typename Work>
    void whileLocked(Work &&work) const {
        // Carried out of the block in a local variable, because the error can be raised only after
        // the GIL is held again.
        bool closed = false;
        {
            py::gil_scoped_release released;
            std::lock_guard<std::mutex> guard(opened_->lock);
            closed = opened_->closed;
            // `work` runs without the GIL, so it must not touch Python objects or raise Python
            // errors. It leaves results and failures in variables it captured, and callers deal
            // with them after this returns.
            if (!closed) work(*opened_->database);
        }
        if (closed) raiseClosed();
    }

    template <typename Read>
    auto get(Read &&read) const {
        // The result's type is whatever `read` returns. It is default-constructed before the lock
        // is taken, so that type needs a default constructor; on a closed database the error is
        // raised before the value is returned.
        decltype(read(std::declval<fcd::Database &>())) value{};
        whileLocked([&](fcd::Database &database) { value = read(database); });
        return value;
    }

public:
    static Database openPath(const std::string &path, const std::string &encoding, bool salvage) {
        auto opened = std::make_shared<Opened>();
        opened->name = path;
        std::optional<fcd::Failure> failure;
        {
            py::gil_scoped_release released;
            // The lock is not taken here, since no other thread can know this Opened yet. The sink
            // is in place before opening starts, so notices about the opening itself are caught
            // too.
            fcd::OpenOptions options{encoding, salvage, path, opened->notices->sink()};
            auto database = fcd::Database::open(linkedModule(), path, std::move(options));
            if (database)
                opened->database.emplace(std::move(database.value()));
            else
                failure = database.failure();
        }
        return finishOpen(std::move(opened), failure, encoding);
    }

    static Database openBytes(const py::bytes &source, const std::string &name,
                              const std::string &encoding, bool salvage) {
        char *data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(source.ptr(), &data, &size) != 0) throw py::error_already_set();
        // Copied while the GIL is still held. The library then reads its own bytes and does not
        // depend on the Python object while other threads run.
        std::vector<uint8_t> bytes(data, data + size);
        auto opened = std::make_shared<Opened>();
        opened->name = name;
        std::optional<fcd::Failure> failure;
        {
            py::gil_scoped_release released;
            fcd::OpenOptions options{encoding, salvage, name, opened->notices->sink()};
            auto database =
                fcd::Database::fromBytes(linkedModule(), std::move(bytes), std::move(options));
            if (database)
                opened->database.emplace(std::move(database.value()));
            else
                failure = database.failure();
        }
        return finishOpen(std::move(opened), failure, encoding);
    }

    // Name, raw and closed come from the shared struct and not from the database, so they work
    // after close(). The properties from fields on go through whileLocked() and raise an error
    // then.
    const std::string &name() const { return opened_->name; }
    bool raw() const { return opened_->raw; }
    bool closed() const { return opened_->closed; }

    py::list fields() const {
        std::vector<fcd::Field> fields;
        // The fields are copied out under the lock, and the tuples are built afterwards with the
        // GIL held.
        whileLocked([&](fcd::Database &database) { fields = database.fields(); });
        py::list out;
        for (const fcd::Field &f : fields)
            out.append(py::make_tuple(f.number, f.name, f.column, f.width));
        return out;
    }
    std::string layout() const {
        return get([](fcd::Database &d) { return d.layout() == fcd::Layout::Run; }) ? "run"
                                                                                    : "linked";
    }
    std::string formatName() const {
        return get([](fcd::Database &d) { return d.formatName(); });
    }
    uint64_t declaredRecords() const {
        return get([](fcd::Database &d) { return d.declaredRecords(); });
    }
    int64_t size() const {
        return get([](fcd::Database &d) { return d.size(); });
    }
    bool salvaged() const {
        return get([](fcd::Database &d) { return d.salvaged(); });
    }
    bool lossy() const {
        return get([](fcd::Database &d) { return d.lossy(); });
    }

    // The records a pass delivers, counted once (or taken from a whole pass).
    uint64_t count() {
        std::optional<fcd::Failure> failure;
        uint64_t count = 0;
        whileLocked([&](fcd::Database &database) {
            // A total already known, from here or from a finished Records pass, saves reading the
            // file again.
            if (opened_->count) {
                count = *opened_->count;
                return;
            }
            // This pass is not entered in `passes`: it begins and ends under one hold of the lock,
            // so close() cannot come between.
            auto records = database.records();
            if (!records) {
                failure = records.failure();
                return;
            }
            fcd::RecordView view;
            while (records->next(&view)) ++count;
            failure = records->failure();
            // A pass cut short by a failure has no valid total, so nothing is kept and the next
            // call reads again.
            if (!failure) opened_->count = count;
        });
        opened_->notices->warn();
        if (failure) raiseFailure(*failure, opened_->name);
        return count;
    }

    // Records can be neither copied nor moved, so it goes to Python by pointer. Its constructor
    // raises the error when the database is closed.
    std::unique_ptr<Records> records() { return std::make_unique<Records>(opened_); }

    py::tuple recordAt(int64_t position) {
        // The library takes 32-bit positions, and a bare cast would wrap: 4294967808 would become
        // 512 and could return some other record. Such a position gets the failure that says no
        // record starts there.
        if (position < INT32_MIN || position > INT32_MAX)
            raiseFailure({fcd::FailureKind::NoRecord,
                          "no record starts at position " + std::to_string(position),
                          {},
                          -1,
                          0},
                         opened_->name);
        StoredBatch batch;
        std::optional<fcd::Failure> failure;
        whileLocked([&](fcd::Database &database) {
            auto view = database.recordAt(static_cast<int32_t>(position));
            if (view)
                batch.add(database, view.value(), opened_->raw);
            else
                failure = view.failure();
        });
        opened_->notices->warn();
        if (failure) raiseFailure(*failure, opened_->name);
        // The batch holds exactly one record here, so its first tuple is the answer.
        return batchObjects(batch, opened_->raw)[0];
    }

    // Every value as text, column by column: a list per field.
    py::list textColumns() {
        std::optional<fcd::Failure> failure;
        StoredBatch batch;
        size_t fieldCount = 0;
        whileLocked([&](fcd::Database &database) {
            fieldCount = database.fields().size();
            auto records = database.records();
            if (!records) {
                failure = records.failure();
                return;
            }
            fcd::RecordView view;
            while (records->next(&view)) batch.add(database, view, opened_->raw);
            failure = records->failure();
        });
        opened_->notices->warn();
        if (failure) raiseFailure(*failure, opened_->name);
        std::vector<py::list> columns;
        // Each list is made on its own. Filling the vector with copies of one py::list would give
        // several handles to a single Python list, and every column would write into it.
        for (size_t i = 0; i < fieldCount; ++i) columns.emplace_back(batch.records.size());
        size_t start = 0;
        for (size_t r = 0; r < batch.records.size(); ++r) {
            const StoredRecord &record = batch.records[r];
            for (size_t i = 0; i < fieldCount; ++i) {
                // A record with fewer values than there are fields gets empty ones for the rest.
                // With ends 2 and 5 and three fields, the third value runs from 5 to 5, and
                // `start` stays right for the next record.
                const size_t end = i < record.ends.size() ? record.ends[i] : start;
                columns[i][r] = valueObject(batch.text.data() + start, end - start, opened_->raw);
                start = end;
            }
        }
        py::list out;
        for (py::list &column : columns) out.append(std::move(column));
        return out;
    }

    // Each chosen column as `fcd export --types infer` types it, with its
    // values: (column, type, how, values, missing), where integers, reals,
    // booleans and dates (as days since 1970) come as arrays, text as a list.
    py::list typedColumns(const std::string &fields, int centuryPivot) {
        std::optional<fcd::Failure> failure;
        std::vector<TypedStore> stores;
        whileLocked([&](fcd::Database &database) {
            failure = gatherTyped(database, fields, centuryPivot, stores);
        });
        opened_->notices->warn();
        // A usage failure is about the arguments, such as a field name, so it is raised without
        // the database's name.
        if (failure)
            raiseFailure(*failure,
                         failure->kind == fcd::FailureKind::Usage ? std::string() : opened_->name);
        py::list out;
        for (const TypedStore &store : stores) out.append(typedObject(store));
        return out;
    }

    // The records exported into `path`, which appears whole or not at all.
    std::pair<uint64_t, bool> exportTo(const std::string &path, const py::dict &options) {
        fcd::ExportSettings settings;
        // The options are read here, while the GIL is held, since the export itself must not touch
        // the dict. Each key asked for has to be present, as a missing one raises KeyError; None
        // is the mark of an option not given.
        const auto text = [&](const char *key) { return options[key].cast<std::string>(); };
        const auto flag = [&](const char *key) { return options[key].cast<bool>(); };
        const auto given = [&](const char *key) { return !options[key].is_none(); };
        const std::string formatName = text("format");
        // An explicit format comes first, then a dialect, then the ending of the path. With a
        // dialect and no format, a path ending in .csv is therefore written as SQL.
        if (!formatName.empty()) {
            settings.format = formatNamed(formatName);
        } else if (given("dialect")) {
            settings.format = fcd::Format::Sql;  // as fcd export --dialect alone
        } else if (auto named = fcd::formatOfPath(path)) {
            settings.format = *named;
        } else {
            raiseUsage("the name " + path +
                       " says no format: end it in .csv, .tsv, .json, .ndjson (or .jsonl), "
                       ".sqlite (or .sqlite3, .db), .xlsx, .sql, or name the format with format=");
        }
        const std::string delimiter = text("delimiter");
        // The cast gives UTF-8 and the size counts bytes, so a character outside ASCII takes two
        // or more and is refused as well.
        if (delimiter.size() != 1)
            raiseUsage("the delimiter is one character, not " + std::string(delimiter));
        settings.fields = text("fields");
        settings.exclude = text("exclude");
        // None becomes an empty optional, which differs from a limit of 0.
        settings.limit = options["limit"].cast<std::optional<uint64_t>>();
        settings.header = flag("header");
        settings.withPosition = flag("with_position");
        settings.inferTypes = flag("infer_types");
        settings.centuryPivot = options["century_pivot"].cast<int>();
        settings.delimiter = delimiter[0];
        settings.crlf = flag("crlf");
        settings.bom = flag("bom");
        settings.table = text("table");
        // Taken as a list of pairs and not as a dict, so that the order and any repeated field
        // survive.
        settings.columnTypes = namedTypes(
            options["column_types"].cast<std::vector<std::pair<std::string, std::string>>>());
        if (given("date_order")) settings.dateOrder = dateOrderNamed(text("date_order"));
        settings.decimalComma = flag("decimal_comma");
        // Tested for None and not for emptiness, so an empty string counts as a null mark that was
        // given.
        if (given("null")) settings.nullMark = text("null");
        settings.quote = quoteNamed(text("quote"));
        if (given("dialect")) {
            settings.dialect = dialectNamed(text("dialect"));
            // Comes after the other settings are filled in, because refuseDialect() checks them
            // before it refuses the dialect.
            if (settings.format != fcd::Format::Sql) refuseDialect(settings, opened_->encoding);
        }
        const std::string inputPath = text("input_path");
        std::optional<fcd::Failure> failure;
        fcd::Exported done;
        whileLocked([&](fcd::Database &database) {
            failure = exportLocked(database, path, inputPath, settings, &done);
        });
        opened_->notices->warn();
        if (failure)
            raiseFailure(*failure,
                         failure->kind == fcd::FailureKind::Usage ? std::string() : opened_->name);
        return {done.records, done.whole};
    }

    // Waits for a call that is running on the database, then marks it closed. With passes still
    // open the database stays until the last of them ends; a second close() changes nothing.
    void close() {
        py::gil_scoped_release released;
        std::lock_guard<std::mutex> guard(opened_->lock);
        opened_->closed = true;
        opened_->closeIfIdle();
    }

private:
    // Private, so that finishOpen() is the one place that makes an object, after it has raised any
    // failure to open.
    explicit Database(std::shared_ptr<Opened> opened) : opened_(std::move(opened)) {}

    static Database finishOpen(std::shared_ptr<Opened> opened,
                               const std::optional<fcd::Failure> &failure,
                               const std::string &encoding) {
        // Notices come before the failure, so that a database that could not be opened still gives
        // the warnings it collected on the way.
        opened->notices->warn();
        if (failure)
            raiseFailure(*failure,
                         failure->kind == fcd::FailureKind::Usage ? std::string() : opened->name);
        opened->encoding = encoding;
        opened->raw = fcd::Converter::namesRaw(encoding);
        return Database(std::move(opened));
    }

    std::optional<fcd::Failure> exportLocked(fcd::Database &database, const std::string &path,
                                             const std::string &inputPath,
                                             const fcd::ExportSettings &settings,
                                             fcd::Exported *done) {
        // The paths are checked before the export starts. Errors thrown by the plan are turned
        // into a returned failure, as this runs without the GIL and the caller raises it later.
        try {
            fcd::OutputPlan plan;
            if (!inputPath.empty()) plan.addInput(inputPath);
            plan.addOutput(path, "the output");
            plan.check();
        } catch (const fcd::Error &e) {
            return e.failure();
        }
        auto result = fcd::exportToFile(database, settings, path);
        if (!result) return result.failure();
        *done = result.value();
        return std::nullopt;
    }

    std::optional<fcd::Failure> gatherTyped(fcd::Database &database, const std::string &fields,
                                            int centuryPivot, std::vector<TypedStore> &stores) {
        fcd::ExportSettings settings;
        settings.fields = fields;
        settings.centuryPivot = centuryPivot;
        // The columns and their types are settled first; the loop below then reads the records and
        // stores their values under those types.
        auto columns = fcd::typedColumns(database, settings);
        if (!columns) return columns.failure();
        for (fcd::TypedColumn &column : columns.value()) {
            stores.emplace_back();
            stores.back().column = std::move(column);
        }
        auto records = database.records();
        if (!records) return records.failure();
        fcd::RecordView view;
        while (records->next(&view)) {
            for (TypedStore &store : stores) {
                // Typing works on converted text, even for a database whose values come as bytes.
                // Field numbers start at 1 and the values of a view at 0, so field 1 is value 0.
                const std::string text =
                    database.text(view.value(static_cast<size_t>(store.column.field.number - 1)));
                addTyped(store, store.column.value(text));
            }
        }
        return records->failure();
    }

    static void addTyped(TypedStore &store, const fcd::TypedValue &value) {
        using Kind = fcd::TypedValue::Kind;
        const bool isNull = value.kind == Kind::Null;
        // One entry per record for every type, which makes the length of this array the number of
        // rows in typedObject().
        store.missing.push_back(isNull);
        switch (store.column.type) {
        case fcd::ColumnType::Integer: store.integers.push_back(value.integer); break;
        case fcd::ColumnType::Real:
            // An integer in a real column is widened and counts as fitting: 3 is stored as 3.0.
            store.reals.push_back(value.kind == Kind::Integer ? static_cast<double>(value.integer)
                                                              : value.real);
            break;
        case fcd::ColumnType::Boolean: store.booleans.push_back(value.boolean); break;
        case fcd::ColumnType::Date:
            // The 0 for a null or a value that is no date is a placeholder, though it also stands
            // for 1970-01-01. `missing` marks the null, and a misfit turns the column to text, so
            // the 0 is not taken for a date.
            store.integers.push_back(
                value.kind == Kind::Text && isDate(value.text) ? daysOf(value.text) : 0);
            break;
        case fcd::ColumnType::Text: break;
        }
        // A null fits any type, and a text column accepts any value. Dates are judged by the form
        // of their text, the other types by the kind of the value.
        const bool fits =
            isNull || store.column.type == fcd::ColumnType::Text ||
            (store.column.type == fcd::ColumnType::Date && isDate(value.text)) ||
            (store.column.type == fcd::ColumnType::Integer && value.kind == Kind::Integer) ||
            (store.column.type == fcd::ColumnType::Real &&
             (value.kind == Kind::Real || value.kind == Kind::Integer)) ||
            (store.column.type == fcd::ColumnType::Boolean && value.kind == Kind::Boolean);
        if (!fits) store.mixed = true;
        // Kept for typed columns too: a misfit may turn up as late as the last record, and the
        // texts of all records before it are needed then.
        store.texts.push_back(isNull ? std::string() : value.text);
    }

    static py::tuple typedObject(const TypedStore &store) {
        const size_t n = store.missing.size();
        py::array_t<bool> missing(static_cast<py::ssize_t>(n));
        // numpy stores a bool in one byte, and the vector holds 0 or 1 in each of its bytes, so n
        // bytes are n elements.
        std::memcpy(missing.mutable_data(), store.missing.data(), n);
        py::object values;
        const bool asText = store.column.type == fcd::ColumnType::Text || store.mixed;
        // In a text column a missing value becomes None, which keeps it apart from an empty
        // string.
        if (asText) {
            py::list texts(n);
            for (size_t i = 0; i < n; ++i)
                texts[i] = store.missing[i] ? py::none()
                                            : py::object(valueObject(store.texts[i].data(),
                                                                     store.texts[i].size(), false));
            values = texts;
        } else if (store.column.type == fcd::ColumnType::Real) {
            // With no owner given, py::array_t copies the data, so the array stays valid after the
            // store is destroyed.
            values = py::array_t<double>(static_cast<py::ssize_t>(n), store.reals.data());
        } else if (store.column.type == fcd::ColumnType::Boolean) {
            py::array_t<bool> booleans(static_cast<py::ssize_t>(n));
            std::memcpy(booleans.mutable_data(), store.booleans.data(), n);
            values = booleans;
        } else {
            // Integers and dates share this array; the type name in the tuple tells Python which
            // ones are days.
            values = py::array_t<int64_t>(static_cast<py::ssize_t>(n), store.integers.data());
        }
        // A mixed column is also named "text", so that the name agrees with the list handed over
        // and not with the type first settled on.
        return py::make_tuple(store.column.field.column,
                              store.mixed ? "text" : columnTypeName(store.column.type),
                              store.column.how, values, missing);
    }

    std::shared_ptr<Opened> opened_;
};

}  // namespace

PYBIND11_MODULE(_fcd, m) {
    m.doc() = "The reading library of fcd, with the reader module linked in.";

    // Neither class has a constructor for Python: a Records comes from Database.records() and a
    // Database from one of the two open functions. Records is registered first so that the
    // signature pybind11 writes for records() can use its Python name.
    py::class_<Records>(m, "Records", "One pass over a database's records in file order.")
        .def("next_batch", &Records::nextBatch, py::arg("size"),
             "Up to `size` records as (position, values); an empty list at the end.");

    py::class_<Database>(m, "Database", "An open database.")
        .def_static("open_path", &Database::openPath, py::arg("path"), py::arg("encoding"),
                    py::arg("salvage"), "Opens the database at `path`.")
        .def_static("open_bytes", &Database::openBytes, py::arg("data"), py::arg("name"),
                    py::arg("encoding"), py::arg("salvage"),
                    "Opens a database from its bytes; `name` names it in messages.")
        .def_property_readonly("name", &Database::name, "The input's name in messages.")
        .def_property_readonly("raw", &Database::raw, "Whether values come as bytes.")
        .def_property_readonly("closed", &Database::closed, "Whether close() was called.")
        .def_property_readonly("fields", &Database::fields,
                               "The fields as (number, name, column, width).")
        .def_property_readonly("layout", &Database::layout, "run or linked.")
        .def_property_readonly("format_name", &Database::formatName,
                               "The format as the reader module names it.")
        .def_property_readonly("declared_records", &Database::declaredRecords,
                               "The count of records the header gives.")
        .def_property_readonly("size", &Database::size, "The bytes read.")
        .def_property_readonly("salvaged", &Database::salvaged,
                               "Whether salvage repaired something.")
        .def_property_readonly("lossy", &Database::lossy,
                               "Whether salvage gave records back partial or lost some.")
        .def("count", &Database::count, "The records a pass delivers.")
        .def("records", &Database::records, "A pass over the records.")
        .def("record_at", &Database::recordAt, py::arg("position"),
             "The record at a position as (position, values).")
        .def("text_columns", &Database::textColumns, "Every value as text, as one list per field.")
        .def("typed_columns", &Database::typedColumns, py::arg("fields"), py::arg("century_pivot"),
             "The columns typed as `fcd export --types infer` types them, with their values.")
        .def("export_to", &Database::exportTo, py::arg("path"), py::arg("options"),
             "Exports the records into a file as `fcd export` does: (records, whole). "
             "`options` holds every option of fcd.export, as _database.export gives them.")
        .def("close", &Database::close, "Closes the database.");
}
