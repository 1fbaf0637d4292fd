// The page's way into the reading library: C functions that JavaScript
// calls through the WebAssembly module's exports. A database opened from
// bytes stays in a table of open ones under a number; every answer is
// JSON or export bytes, left in one buffer that fcd_web_result() and
// fcd_web_result_size() hand out until the next call.
#include <emscripten/emscripten.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "export/byte_forms.h"
#include "export/exporters.h"
#include "fcd/fcd.h"

namespace {

// Keeps opened databases between calls and answers each request through one shared string. Opening
// converts all records to text at once; row requests are then served from that copy, while typed
// columns and exports go back to the database itself. The page opens first, passes the number it
// got to the other calls, and closes to free the memory. A return of 0 for an unknown number or a
// bad argument leaves the previous result in place, whereas a failure reported by the library
// replaces it with a JSON reason.
struct OpenDatabase {
    fcd::Database database;
    std::vector<std::vector<std::string>> rows;  // converted, in file order
    std::vector<std::string> notes;              // salvage's summary
    std::vector<std::string> warnings;
};

std::map<int, std::unique_ptr<OpenDatabase>> openDatabases;
// Raised before use, so numbers start at 1 and 0 stays free to mean failure. A closed number is
// not given out again.
int lastHandle = 0;
std::string result;

// Built on first use and then shared by every database opened.
const fcd::Module &linkedModule() {
    static const fcd::Module module = fcd::Module::linked(&VwGetRtns);
    return module;
}

std::string quoted(const std::string &text) { return fcd::jsonString(text); }

// The texts "a" and "b" give ["a","b"]; an empty list gives [].
std::string quotedList(const std::vector<std::string> &texts) {
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + quoted(texts[i]);
    return out + "]";
}

std::string failureJson(const fcd::Failure &failure) {
    return "{\"taken\":false,\"reason\":" + quoted(failure.message) + "}";
}

// Null for a number that was never given out or has been closed.
OpenDatabase *find(int handle) {
    auto at = openDatabases.find(handle);
    return at == openDatabases.end() ? nullptr : at->second.get();
}

}  // namespace

extern "C" {

// The pointer is borrowed from the string and may move when the result changes, so pointer and
// size have to be fetched again after each call.
EMSCRIPTEN_KEEPALIVE const char *fcd_web_result() { return result.data(); }
EMSCRIPTEN_KEEPALIVE size_t fcd_web_result_size() { return result.size(); }

// Opens `size` bytes as the database `name`: its handle, with what fcd info
// says of it as the result; 0 when it is not taken, with why as the result.
EMSCRIPTEN_KEEPALIVE int fcd_web_open(const uint8_t *bytes, size_t size, const char *name,
                                      const char *encoding, int salvage) {
    // Shared with the callback by value, so the lists stay alive for as long as a copy of the
    // callback does, even past this function.
    auto notes = std::make_shared<std::vector<std::string>>();
    auto warnings = std::make_shared<std::vector<std::string>>();
    fcd::OpenOptions options;
    options.encoding = encoding;
    options.salvage = salvage != 0;
    options.name = name;
    options.notices = [notes, warnings](const fcd::Notice &notice) {
        (notice.kind == fcd::Notice::Kind::Note ? notes : warnings)->push_back(notice.message);
    };
    auto opened = fcd::Database::fromBytes(linkedModule(),
                                           std::vector<uint8_t>(bytes, bytes + size), options);
    if (!opened) {
        result = failureJson(opened.failure());
        return 0;
    }
    auto held = std::make_unique<OpenDatabase>(OpenDatabase{std::move(opened.value()), {}, {}, {}});
    // Taken after the database has moved into its heap object, whose address stays the same when
    // held is later moved into the table.
    auto records = held->database.records();
    if (!records) {
        result = failureJson(records.failure());
        return 0;
    }
    fcd::RecordView record;
    const size_t fieldCount = held->database.fields().size();
    while (records->next(&record)) {
        std::vector<std::string> row;
        row.reserve(fieldCount);
        for (size_t i = 0; i < fieldCount; ++i) row.push_back(held->database.text(record.value(i)));
        held->rows.push_back(std::move(row));
    }
    // The loop ends in the same way at the last record and on an error, so the two are told apart
    // here. On an error the rows read so far are dropped and no number is given out.
    if (records->failure()) {
        result = failureJson(*records->failure());
        return 0;
    }
    // Copied only after all records are read, so notices raised while reading are included.
    held->notes = *notes;
    held->warnings = *warnings;

    const fcd::Database &db = held->database;
    std::string taken = !salvage        ? "yes"
                        : db.salvaged() ? "yes, once salvaged"
                                        : "yes; salvage found nothing to repair";
    std::string recordsText = std::to_string(held->rows.size());
    if (records->chainEndedEarly())
        recordsText += " (the record chain ends before the header's count)";
    // With 30 rows held and 2 cut short the text reads "30 whole, 2 reaching past the end of the
    // file" and so on; the cut records are not among the rows.
    if (records->cutShort() > 0)
        recordsText += " whole, " + std::to_string(records->cutShort()) +
                       " reaching past the end of the file (it seems to be cut short)";
    std::string fields = "[";
    for (size_t i = 0; i < db.fields().size(); ++i) {
        const fcd::Field &f = db.fields()[i];
        fields += std::string(i ? "," : "") + "{\"number\":" + std::to_string(f.number) +
                  ",\"name\":" + quoted(f.name) + ",\"column\":" + quoted(f.column) +
                  ",\"width\":" + std::to_string(f.width) + "}";
    }
    fields += "]";
    result = "{\"taken\":true,\"takenText\":" + quoted(taken) +
             ",\"salvaged\":" + (db.salvaged() ? "true" : "false") +
             ",\"lossy\":" + (db.lossy() ? "true" : "false") +
             ",\"format\":" + quoted(db.formatName()) +
             ",\"layout\":" + quoted(db.layout() == fcd::Layout::Run ? "run" : "linked") +
             ",\"fields\":" + fields + ",\"records\":" + std::to_string(held->rows.size()) +
             ",\"recordsText\":" + quoted(recordsText) +
             ",\"recordsCutShort\":" + std::to_string(records->cutShort()) +
             ",\"size\":" + std::to_string(db.size()) + ",\"notes\":" + quotedList(held->notes) +
             ",\"warnings\":" + quotedList(held->warnings) + "}";
    const int handle = ++lastHandle;
    openDatabases[handle] = std::move(held);
    return handle;
}

// Records [first, first + count) as a JSON array of arrays of strings.
EMSCRIPTEN_KEEPALIVE int fcd_web_rows(int handle, int first, int count) {
    OpenDatabase *open = find(handle);
    if (open == nullptr || first < 0 || count < 0) return 0;
    result = "[";
    // Added as size_t, because two large ints could overflow an int. With 30 rows, first 20 and
    // count 25, the end is min(30, 45) = 30 and ten rows come back; a first of 40 gives [] and
    // still returns 1.
    const size_t end = std::min(open->rows.size(), static_cast<size_t>(first) + count);
    for (size_t r = static_cast<size_t>(first); r < end; ++r) {
        result += r == static_cast<size_t>(first) ? "[" : ",[";
        const auto &row = open->rows[r];
        for (size_t i = 0; i < row.size(); ++i) {
            if (i) result += ',';
            result += quoted(row[i]);
        }
        result += ']';
    }
    result += "]";
    return 1;
}

// The columns typed as --types infer types them: number, name, column,
// width, type, how.
EMSCRIPTEN_KEEPALIVE int fcd_web_typed_columns(int handle, const char *fields, int pivot) {
    OpenDatabase *open = find(handle);
    if (open == nullptr) return 0;
    fcd::ExportSettings settings;
    settings.fields = fields;
    settings.centuryPivot = pivot;
    auto columns = fcd::typedColumns(open->database, settings);
    // The failure has the same form as one from opening, "taken" false with a reason, though the
    // database stays open.
    if (!columns) {
        result = failureJson(columns.failure());
        return 0;
    }
    result = "[";
    for (size_t i = 0; i < columns.value().size(); ++i) {
        const fcd::TypedColumn &c = columns.value()[i];
        result += std::string(i ? "," : "") + "{\"number\":" + std::to_string(c.field.number) +
                  ",\"name\":" + quoted(c.field.name) + ",\"column\":" + quoted(c.field.column) +
                  ",\"width\":" + std::to_string(c.field.width) +
                  ",\"type\":" + quoted(fcd::typeName(c.type)) +
                  ",\"sqlType\":" + quoted(fcd::sqlTypeName(c.type)) + ",\"how\":" + quoted(c.how) +
                  "}";
    }
    result += "]";
    return 1;
}

// The records exported as `fcd export` writes them: format 0 csv, 1 tsv,
// 2 json, 3 ndjson; the export's bytes as the result, or the failure.
EMSCRIPTEN_KEEPALIVE int fcd_web_export(int handle, int format, const char *fields, int header,
                                        int withPosition, int inferTypes, int pivot, int delimiter,
                                        int crlf, int bom) {
    OpenDatabase *open = find(handle);
    if (open == nullptr) return 0;
    // The page's format number is the index here, so the order is part of the interface; the range
    // is checked before the array is read.
    static constexpr fcd::Format kFormats[] = {fcd::Format::Csv, fcd::Format::Tsv,
                                               fcd::Format::Json, fcd::Format::Ndjson};
    if (format < 0 || format > 3) return 0;
    fcd::ExportSettings settings;
    settings.format = kFormats[format];
    settings.fields = fields;
    settings.header = header != 0;
    settings.withPosition = withPosition != 0;
    settings.inferTypes = inferTypes != 0;
    settings.centuryPivot = pivot;
    // The page passes a character code: 59 gives a semicolon.
    settings.delimiter = static_cast<char>(delimiter);
    settings.crlf = crlf != 0;
    settings.bom = bom != 0;
    // Filled apart from the shared result, so a failed export leaves the reason there and no
    // partial output.
    std::string out;
    auto exported = fcd::exportToMemory(open->database, settings, &out);
    if (!exported) {
        result = failureJson(exported.failure());
        return 0;
    }
    result = std::move(out);
    return 1;
}

// Frees the database and its rows; an unknown number is ignored, and the last result stays
// readable.
EMSCRIPTEN_KEEPALIVE void fcd_web_close(int handle) { openDatabases.erase(handle); }

}  // extern "C"
