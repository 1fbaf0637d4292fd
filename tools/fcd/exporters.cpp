/*
 * Turns a table's shape and its records into csv, tsv, JSON, NDJSON, labelled lines or a screen
 * table, and holds the naming and quoting rules they need. An exporter is driven in a fixed order:
 * begin once, record for each record, finish last. begin keeps a copy of the shape that the later
 * calls read, text gathers in line_, and flushLine passes it to a stream the exporter borrows and
 * does not close. finish matters even after the last record, since it completes a JSON document
 * and brings out write errors still held back by buffering.
 */
#include "exporters.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <set>

#include "encoding.h"
#include "error.h"

namespace fcd {

namespace {

// Changes A to Z alone, whatever the locale; bytes from 0x80 up pass through, so accented letters
// that differ in case stay different.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A typed value as JSON: null, a number, true or false, or a string.
std::string jsonValue(const TypedValue &v) {
    switch (v.kind) {
    case TypedValue::Kind::Null: return "null";
    case TypedValue::Kind::Integer: return std::to_string(v.integer);
    case TypedValue::Kind::Real: {
        char text[32];
        // to_chars gives the shortest text that reads back as the same number, with a point in any
        // locale. It writes no terminating NUL, so the string must be bounded by end.
        auto [end, ec] = std::to_chars(text, text + sizeof text, v.real);
        return ec == std::errc() ? std::string(text, end) : "null";
    }
    case TypedValue::Kind::Boolean: return v.boolean ? "true" : "false";
    case TypedValue::Kind::Text: break;
    }
    return jsonString(v.text);
}

// True for an empty text too, as all_of is over no characters; a tab does not count as blank.
bool isBlankOnly(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

// Buffers one record's text and hands it to the stream in one write.
class TextExporter : public Exporter {
public:
    explicit TextExporter(FILE *out) : out_(out) {}

    // Flushing is what shows a full disk: fwrite may only have copied the text into the stream's
    // buffer. ferror also catches an error left by an earlier write.
    void finish() override {
        flushLine();
        if (fflush(out_) != 0 || ferror(out_)) fail();
    }

protected:
    void flushLine() {
        if (line_.empty()) return;
        if (fwrite(line_.data(), 1, line_.size(), out_) != line_.size()) fail();
        line_.clear();
    }
    // Reads errno, so call it straight after the call that failed, before another can change it.
    [[noreturn]] void fail() {
        throw Error(std::string("cannot write the output: ") + std::strerror(errno));
    }

    FILE *out_;
    std::string line_;
    TableShape shape_;
};

class DelimitedExporter : public TextExporter {
public:
    DelimitedExporter(FILE *out, bool tabs) : TextExporter(out), tabs_(tabs) {}

    void begin(const TableShape &shape) override {
        // Must come before the first add, which takes the delimiter from shape_ and not from the
        // argument.
        shape_ = shape;
        if (shape.csv.bom) line_ += "\xEF\xBB\xBF";
        // Without a header the byte order mark, if asked for, goes out alone here, so that the
        // first record starts with an empty line_.
        if (!shape.header) return flushLine();
        bool first = true;
        if (shape.withPosition) add(kPositionColumn, first);
        for (const Column &c : shape.columns) add(c.column, first);
        endRow();
    }
    void record(int32_t position, const std::vector<std::string> &values) override {
        bool first = true;
        if (shape_.withPosition) add(std::to_string(position), first);
        for (const std::string &v : values) add(v, first);
        endRow();
    }

private:
    // `first` belongs to the caller's row: the separator goes before each field but the first, so
    // none trails at the end.
    void add(std::string_view value, bool &first) {
        if (!first) line_ += tabs_ ? '\t' : shape_.csv.delimiter;
        first = false;
        line_ += tabs_ ? tsvField(value) : csvField(value, shape_.csv.delimiter);
    }
    void endRow() {
        // A row of one empty field would be a blank line, which readers skip.
        if (!tabs_ && (line_.empty() || line_ == "\xEF\xBB\xBF")) line_ += "\"\"";
        line_ += shape_.csv.crlf ? "\r\n" : "\n";
        flushLine();
    }
    bool tabs_;
};

// With lines_ each record is an object on its own line and nothing surrounds them. Without it,
// begin opens one document, record adds to its array and finish closes it; with no records the
// array is still closed properly.
class JsonExporter : public TextExporter {
public:
    JsonExporter(FILE *out, bool lines) : TextExporter(out), lines_(lines) {}

    void begin(const TableShape &shape) override {
        shape_ = shape;
        if (lines_) return;
        line_ += "{\"fields\":[";
        for (size_t i = 0; i < shape.columns.size(); ++i) {
            const Column &c = shape.columns[i];
            line_ += i == 0 ? "\n" : ",\n";
            line_ += "{\"number\":" + std::to_string(c.number) + ",\"name\":" + jsonString(c.name) +
                     ",\"column\":" + jsonString(c.column) +
                     ",\"width\":" + std::to_string(c.width);
            // The type's name goes between the quotes as it is, so typeName must return text that
            // needs no escaping; the other strings pass through jsonString.
            if (shape.typed)
                line_ += std::string(",\"type\":\"") + typeName(c.type.type) +
                         "\",\"inferred\":" + jsonString(c.type.how);
            line_ += "}";
        }
        line_ += "\n],\n\"records\":[";
        flushLine();
    }
    void record(int32_t position, const std::vector<std::string> &values) override {
        // The comma goes before each record but the first, since record cannot know whether
        // another follows.
        if (!lines_) line_ += count_ == 0 ? "\n" : ",\n";
        ++count_;
        line_ += '{';
        bool first = true;
        // Escapes the key but not the value, which must already be JSON text: a number, a literal
        // or a quoted string.
        auto member = [&](std::string_view key, const std::string &value) {
            if (!first) line_ += ',';
            first = false;
            line_ += jsonString(key);
            line_ += ':';
            line_ += value;
        };
        if (shape_.withPosition) member(kPositionColumn, std::to_string(position));
        // Stops at the shorter of the two lists: a column without a value gets no member, and a
        // value without a column is left out.
        for (size_t i = 0; i < values.size() && i < shape_.columns.size(); ++i)
            member(shape_.columns[i].column,
                   shape_.typed ? jsonValue(typedValue(shape_.columns[i].type, values[i]))
                                : jsonString(values[i]));
        line_ += '}';
        if (lines_) line_ += '\n';
        flushLine();
    }
    void finish() override {
        if (!lines_) line_ += "\n]}\n";
        TextExporter::finish();
    }

private:
    bool lines_;
    uint64_t count_ = 0;
};

// One "column: value" line per field; records apart by an empty line.
class LinesExporter : public TextExporter {
public:
    using TextExporter::TextExporter;

    // Writes nothing; it finds the widest label, so that add can start all values in the same
    // place.
    void begin(const TableShape &shape) override {
        shape_ = shape;
        labelWidth_ = shape.withPosition ? kPositionColumn.size() : 0;
        for (const Column &c : shape.columns)
            labelWidth_ = std::max(labelWidth_, displayLength(c.column, shape.raw));
    }
    void record(int32_t position, const std::vector<std::string> &values) override {
        if (count_++ > 0) line_ += '\n';
        if (shape_.withPosition) add(kPositionColumn, std::to_string(position));
        for (size_t i = 0; i < values.size() && i < shape_.columns.size(); ++i)
            add(shape_.columns[i].column, values[i]);
        flushLine();
    }

private:
    // With labels "Name" and "_position" labelWidth_ is 9: "Name:" gets 9 - 4 + 1 = 6 blanks and
    // "_position:" gets 1, so both values start after 11 characters. The subtraction is unsigned,
    // so a label must be among those begin measured. An empty value gets no blanks, which would
    // only trail.
    void add(std::string_view label, std::string_view value) {
        line_ += label;
        line_ += ':';
        if (!value.empty()) {
            line_.append(labelWidth_ - displayLength(label, shape_.raw) + 1, ' ');
            line_ += value;
        }
        line_ += '\n';
    }
    size_t labelWidth_ = 0;
    uint64_t count_ = 0;
};

// Columns at their fields' display widths, for the terminal.
class ScreenTableExporter : public TextExporter {
public:
    using TextExporter::TextExporter;

    void begin(const TableShape &shape) override {
        shape_ = shape;
        std::vector<std::string> heads;
        if (shape.withPosition) heads.emplace_back(kPositionColumn);
        for (const Column &c : shape.columns) heads.push_back(c.column);
        // widths_ must follow the order of heads, the position first, because row pairs them by
        // index. It is only ever appended to, so begin is for one call per exporter.
        if (shape.withPosition) widths_.push_back(kPositionWidth);
        // At least 1, because fitToWidth takes 1 from the width to make room for its marker.
        for (const Column &c : shape.columns) widths_.push_back(std::max<size_t>(c.width, 1));
        row(heads);
        for (size_t i = 0; i < widths_.size(); ++i) {
            // Three characters, like the " | " between cells, so that the crosses stand under the
            // bars.
            if (i > 0) line_ += "-+-";
            line_.append(widths_[i], '-');
        }
        line_ += '\n';
        flushLine();
    }
    void record(int32_t position, const std::vector<std::string> &values) override {
        if (!shape_.withPosition) return row(values);
        std::vector<std::string> cells{std::to_string(position)};
        cells.insert(cells.end(), values.begin(), values.end());
        row(cells);
    }

private:
    // Holds the largest int32_t, 2147483647, which has ten digits, and the nine characters of the
    // heading.
    static constexpr size_t kPositionWidth = 10;

    // Goes by widths_, not by the cells: a missing cell prints as blank and one too many is
    // ignored. The last cell is not padded, and blanks left at the end, as after empty cells, are
    // trimmed.
    void row(const std::vector<std::string> &cells) {
        for (size_t i = 0; i < widths_.size(); ++i) {
            if (i > 0) line_ += " | ";
            std::string_view cell = i < cells.size() ? std::string_view(cells[i]) : "";
            line_ += fitToWidth(cell, widths_[i], shape_.raw, i + 1 < widths_.size());
        }
        while (!line_.empty() && line_.back() == ' ') line_.pop_back();
        line_ += '\n';
        flushLine();
    }
    std::vector<size_t> widths_;
};

}  // namespace

const char *formatName(Format format) {
    switch (format) {
    case Format::Csv: return "csv";
    case Format::Tsv: return "tsv";
    case Format::Json: return "json";
    case Format::Ndjson: return "ndjson";
    case Format::Sqlite: return "sqlite";
    case Format::Text: return "text";
    case Format::Table: return "table";
    }
    // Reached only by a value outside the enum. With no default in the switch, a compiler can warn
    // when a new format has no case.
    return "?";
}

// A dot before the last slash belongs to a directory: in "out.d/books" the dot is at 3 and the
// slash at 5, so there is no extension. Case is ignored, and "txt" gives nothing, since text and
// table share it.
std::optional<Format> formatOfPath(const std::string &path) {
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    std::string ext = asciiLower(std::string_view(path).substr(dot + 1));
    if (ext == "csv") return Format::Csv;
    if (ext == "tsv" || ext == "tab") return Format::Tsv;
    if (ext == "json") return Format::Json;
    if (ext == "ndjson" || ext == "jsonl") return Format::Ndjson;
    if (ext == "sqlite" || ext == "sqlite3" || ext == "db") return Format::Sqlite;
    return std::nullopt;
}

const char *formatExtension(Format format) {
    switch (format) {
    case Format::Text:
    case Format::Table: return "txt";
    default: return formatName(format);
    }
}

std::vector<std::string> columnNames(const std::vector<std::string> &names, bool withPosition) {
    std::set<std::string> taken;
    if (withPosition) taken.insert(std::string(kPositionColumn));
    std::vector<std::string> columns;
    columns.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        // A name of blanks counts as empty. The generated name goes through the same check as the
        // others, as a field may really be called field_3.
        std::string base = isBlankOnly(names[i]) ? "field_" + std::to_string(i + 1) : names[i];
        std::string candidate = base;
        // Tests the suffixed name again, as it may be taken too: "A", "a", "A_2" become "A",
        // "a_2", "A_2_2". The set holds lower case, the result keeps the case given.
        for (int suffix = 2; taken.count(asciiLower(candidate)) != 0; ++suffix)
            candidate = base + "_" + std::to_string(suffix);
        taken.insert(asciiLower(candidate));
        columns.push_back(std::move(candidate));
    }
    return columns;
}

// The exporter keeps `out` without owning it, so the caller must hold it open until after finish.
std::unique_ptr<Exporter> makeTextExporter(Format format, FILE *out) {
    switch (format) {
    case Format::Csv: return std::make_unique<DelimitedExporter>(out, false);
    case Format::Tsv: return std::make_unique<DelimitedExporter>(out, true);
    case Format::Json: return std::make_unique<JsonExporter>(out, false);
    case Format::Ndjson: return std::make_unique<JsonExporter>(out, true);
    case Format::Text: return std::make_unique<LinesExporter>(out);
    case Format::Table: return std::make_unique<ScreenTableExporter>(out);
    case Format::Sqlite: break;
    }
    throw Error("sqlite output needs a file");
}

std::string csvField(std::string_view value, char delimiter) {
    // The closing NUL ends the list for find_first_of and is not itself searched for.
    const char special[] = {delimiter, '"', '\r', '\n', '\0'};
    if (value.find_first_of(special) == std::string_view::npos) return std::string(value);
    std::string out = "\"";
    // Quotes inside are doubled: a"b becomes "a""b".
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Backslash is escaped along with the breaks, so that a backslash followed by n in the data cannot
// be read back as a newline.
std::string tsvField(std::string_view value) {
    if (value.find_first_of("\t\r\n\\") == std::string_view::npos) return std::string(value);
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

std::string jsonString(std::string_view value) {
    std::string out = "\"";
    // Unsigned, because a plain char may be negative from 0x80 up and would then pass for a
    // control character below.
    for (unsigned char c : value) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                // Bytes from 0x80 up go out unchanged, so the result is valid JSON only when the
                // value is UTF-8.
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

// Always quoted, so that blanks and SQL keywords can serve as names; a quote inside is doubled.
std::string sqlIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// The width must be at least 1, as width - 1 would wrap around at 0. At width 5 "Hemingway" keeps
// four letters and the marker; at width 8 a padded "Poe" gets five blanks. Raw text takes a
// one-byte marker, since its characters are single bytes and not UTF-8.
std::string fitToWidth(std::string_view value, size_t width, bool raw, bool pad) {
    size_t length = displayLength(value, raw);
    std::string out;
    if (length > width) {
        out = leadingChars(value, width - 1, raw);
        out += raw ? ">" : "\xE2\x80\xA6";  // U+2026 HORIZONTAL ELLIPSIS
        return out;
    }
    out = value;
    if (pad) out.append(width - length, ' ');
    return out;
}

}  // namespace fcd
