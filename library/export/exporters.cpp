#include "export/exporters.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

#include "error.h"
#include "export/byte_forms.h"
#include "export/row_values.h"
#include "export/value_marks.h"
#include "output/sink.h"
#include "text/encoding.h"
#include "text/real_text.h"

namespace fcd {

namespace {

// A typed value as JSON: null, a number, true or false, or a string.
std::string jsonValue(const TypedValue &v) {
    switch (v.kind) {
    case TypedValue::Kind::Null: return "null";
    case TypedValue::Kind::Integer: return std::to_string(v.integer);
    case TypedValue::Kind::Real: return shortestRealText(v.real);
    case TypedValue::Kind::Boolean: return v.boolean ? "true" : "false";
    case TypedValue::Kind::Text: break;
    }
    return jsonString(v.text);
}

bool isBlankOnly(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

// Per byte of UTF-8, what the formats write for it.
void csvQuotedEscape(std::string &out, char c) {
    if (c == '"') out += '"';
    out += c;
}

void tsvEscape(std::string &out, char c) {
    switch (c) {
    case '\t': out += "\\t"; break;
    case '\r': out += "\\r"; break;
    case '\n': out += "\\n"; break;
    case '\\': out += "\\\\"; break;
    default: out += c;
    }
}

void jsonEscape(std::string &out, char byte) {
    const auto c = static_cast<unsigned char>(byte);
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
            out += byte;
        }
    }
}

// The characters that make a CSV value need quotes.
std::string csvSpecials(char delimiter) {
    const char special[] = {delimiter, '"', '\r', '\n', '\0'};
    return special;
}

// Gathers the text in a large buffer that goes to the stream in big
// writes. The formats for the terminal, and any format on a terminal,
// hand over each row as it is done.
class TextExporter : public Exporter {
public:
    TextExporter(Sink &out, bool rowByRow) : out_(out), rowByRow_(rowByRow || out.interactive()) {}

    void finish() override {
        flushLine();
        writeBuffer();
        out_.flush();
    }
    uint64_t outputSize() const override { return written_ + used_ + line_.size(); }

protected:
    static constexpr size_t kWriteSize = size_t{1} << 18;

    // Room for n bytes at the end of the buffer, which grows for a row
    // that needs it; commit() takes what was written there.
    char *room(size_t n) {
        if (capacity_ - used_ < n) grow(n);
        return buffer_.get() + used_;
    }
    void commit(const char *end) { used_ = static_cast<size_t>(end - buffer_.get()); }
    size_t buffered() const { return used_; }
    void append(std::string_view text) {
        char *at = room(text.size());
        std::memcpy(at, text.data(), text.size());
        commit(at + text.size());
    }
    // After each row: the buffer is written once it holds enough.
    void rowDone() {
        if (rowByRow_ || used_ >= kWriteSize) writeBuffer();
    }
    void flushLine() {
        if (line_.empty()) return;
        append(line_);
        line_.clear();
        rowDone();
    }
    void writeBuffer() {
        const size_t size = used_;
        used_ = 0;
        out_.write(buffer_.get(), size);
        written_ += size;
    }

    // The columns' fields in a record, from the shape that begin() took.
    void takeColumns() { columns_ = ColumnFields(shape_.columns); }
    RowValues fromRecord(const RecordView &record) const { return columns_.of(record); }
    // The first `count` converted values, copied where they can be read past their ends.
    RowValues fromConverted(const std::vector<std::string> &values, size_t count) {
        copies_.clear();
        for (size_t i = 0; i < count; ++i) copies_.addValue(values[i].data(), values[i].size());
        while (inOrder_.size() < count) inOrder_.push_back(inOrder_.size());
        return {copies_.view(0), inOrder_.data(), count, true};
    }

    Sink &out_;
    std::string line_;  // a row built as text, for the header and the terminal's formats
    uint64_t written_ = 0;

private:
    void grow(size_t n) {
        // Not zeroed: only what is written is touched.
        capacity_ = std::max({2 * capacity_, used_ + n, kWriteSize + (kWriteSize >> 2)});
        std::unique_ptr<char[]> larger(new char[capacity_]);
        if (used_ > 0) std::memcpy(larger.get(), buffer_.get(), used_);
        buffer_ = std::move(larger);
    }

    std::unique_ptr<char[]> buffer_;
    size_t capacity_ = 0;
    size_t used_ = 0;
    bool rowByRow_;
    ColumnFields columns_;
    std::vector<size_t> inOrder_;  // 0, 1, 2, ...
    RecordBytes copies_;
};

// How delimited text writes one value, the one rule for the header, the
// rows and `fields -f csv`: csv keeps the value's bytes as they are unless
// one of them needs quotes, and then puts the whole value between quotes
// with its quotes doubled; tsv escapes tabs, line ends and backslashes.
class DelimitedForms {
public:
    DelimitedForms(const Converter &converter, bool tabs, char delimiter)
        : bare_(converter, tabs ? tsvEscape : nullptr, tabs ? "" : csvSpecials(delimiter)),
          quoted_(converter, csvQuotedEscape),
          widest_(std::max(bare_.widest(), quoted_.widest())) {}

    // The most put() writes per byte of the value.
    size_t widest() const { return widest_; }
    // Room put() needs at most beyond widest() per byte: the quotes and
    // the slot's scratch.
    static constexpr size_t kRoomBeyond = ByteForms::kSlotSize + 2;

    // Writes the value at `out`; kValuePadding bytes past the value must be
    // there to read.
    char *put(char *out, std::string_view value) const {
        char *end = bare_.put(out, value.data(), value.size());
        if (end != nullptr) return end;
        return putQuoted(out, value);
    }
    // The same, between quotes whether it needs them or not.
    char *putQuoted(char *out, std::string_view value) const {
        *out = '"';
        char *end = quoted_.put(out + 1, value.data(), value.size());
        *end++ = '"';
        return end;
    }
    // Whether the record's bytes are all written as they are, unquoted.
    bool keepsAsIs(const RecordView &record) const {
        return bare_.keepsAsIs(record.bytes, record.totalSize);
    }
    // The same for any value.
    std::string field(std::string_view value, bool quoted = false) const {
        std::string padded(value);
        padded.append(kValuePadding, '\0');
        std::string out(value.size() * widest_ + kRoomBeyond, '\0');
        const std::string_view in(padded.data(), value.size());
        char *end = quoted ? putQuoted(out.data(), in) : put(out.data(), in);
        out.resize(static_cast<size_t>(end - out.data()));
        return out;
    }

private:
    ByteForms bare_;    // csv: unquoted, stopping at what needs quotes; tsv: escaped
    ByteForms quoted_;  // csv: between quotes
    size_t widest_;
};

class DelimitedExporter : public TextExporter {
public:
    DelimitedExporter(Sink &out, bool tabs) : TextExporter(out, false), tabs_(tabs) {}

    void begin(const TableShape &shape) override {
        shape_ = shape;
        takeColumns();
        forms_ = {};
        // Names and positions are UTF-8 already.
        names_.emplace(Converter::passThrough(), tabs_, shape.csv.delimiter);
        if (shape.csv.bom) line_ += "\xEF\xBB\xBF";
        if (!shape.header) return flushLine();
        bool first = true;
        if (shape.withPosition) add(kPositionColumn, first);
        for (const Column &c : shape.columns) add(c.column, first);
        // A row of one empty field would be a blank line, which readers skip.
        if (!tabs_ && (line_.empty() || line_ == "\xEF\xBB\xBF")) line_ += "\"\"";
        line_ += shape_.csv.crlf ? "\r\n" : "\n";
        flushLine();
    }
    void record(int32_t position, const std::vector<std::string> &values) override {
        writeRow(position, fromConverted(values, values.size()),
                 forms_.of(Converter::passThrough(), tabs_, shape_.csv.delimiter),
                 Converter::passThrough());
    }
    void recordUnconverted(const RecordView &record, const Converter &converter) override {
        writeRow(record.position, fromRecord(record),
                 forms_.of(converter, tabs_, shape_.csv.delimiter), converter);
    }

private:
    void add(std::string_view value, bool &first) {
        if (!first) line_ += tabs_ ? '\t' : shape_.csv.delimiter;
        first = false;
        // --quote all and nonnumeric quote the names too, as values.
        const bool quoted =
            marksValues(shape_.csv) && valueMark(CsvStyle{.quote = shape_.csv.quote}, tabs_, value,
                                                 Converter::passThrough()) == ValueMark::Quoted;
        line_ += names_->field(value, quoted);
    }
    // A value under --null and --quote.
    char *putMarked(char *out, std::string_view value, const DelimitedForms &forms,
                    const Converter &converter) const {
        switch (valueMark(shape_.csv, tabs_, value, converter)) {
        case ValueMark::AsIs: break;
        case ValueMark::Null:
            std::memcpy(out, shape_.csv.nullMark->data(), shape_.csv.nullMark->size());
            return out + shape_.csv.nullMark->size();
        case ValueMark::Quoted: return forms.putQuoted(out, value);
        }
        return forms.put(out, value);
    }

    void writeRow(int32_t position, const RowValues &values, const DelimitedForms &forms,
                  const Converter &converter) {
        const char delimiter = tabs_ ? '\t' : shape_.csv.delimiter;
        constexpr size_t kDigits = 12;  // of an int32_t, with its sign
        const bool marked = marksValues(shape_.csv);
        const size_t markRoom = marked ? shape_.csv.nullMark.value_or("").size() + 2 : 0;
        char *const start = room(values.totalSize() * forms.widest() +
                                 values.count * (DelimitedForms::kRoomBeyond + 1 + markRoom) +
                                 kDigits * names_->widest() + DelimitedForms::kRoomBeyond + 2);
        char *out = start;
        bool first = true;
        if (shape_.withPosition) {
            char digits[kDigits + kValuePadding] = {};
            const char *end = std::to_chars(digits, digits + kDigits, position).ptr;
            const std::string_view text(digits, static_cast<size_t>(end - digits));
            out = marked ? putMarked(out, text, *names_, Converter::passThrough())
                         : names_->put(out, text);
            first = false;
        }
        // Each value is followed by a delimiter, and the last delimiter is
        // taken back. Most records need neither quotes nor escapes: their
        // values are copied as they are. Locals, for the writes through
        // `out` would make members be read again.
        if (!first) *out++ = delimiter;
        const RecordView record = values.record;
        const size_t *const fields = values.fields;
        const size_t count = values.count;
        if (marked) {
            for (size_t i = 0; i < count; ++i) {
                out = putMarked(out, record.value(fields[i]), forms, converter);
                *out++ = delimiter;
            }
        } else if (forms.keepsAsIs(record)) {
            for (size_t i = 0; i < count; ++i) {
                const size_t field = fields[i];
                const ValueSpan span = field < record.count ? record.spans[field] : ValueSpan{};
                out = ByteForms::copyAsIs(out, record.bytes + span.offset, span.length);
                *out++ = delimiter;
            }
        } else {
            for (size_t i = 0; i < count; ++i) {
                out = forms.put(out, record.value(fields[i]));
                *out++ = delimiter;
            }
        }
        if (out != start) --out;
        // A row of one empty field would be a blank line, which readers skip.
        if (!tabs_ && out == start && !shape_.withPosition) {
            *out++ = '"';
            *out++ = '"';
        }
        if (shape_.csv.crlf) *out++ = '\r';
        *out++ = '\n';
        commit(out);
        rowDone();
    }

    bool tabs_;
    std::optional<DelimitedForms> names_;  // for the header and the positions
    FormsCache<DelimitedForms> forms_;
};

class JsonExporter : public TextExporter {
public:
    JsonExporter(Sink &out, bool lines) : TextExporter(out, false), lines_(lines) {}

    void begin(const TableShape &shape) override {
        shape_ = shape;
        takeColumns();
        keys_.clear();
        keySlots_.clear();
        keysSize_ = 0;
        for (size_t i = 0; i < shape.columns.size(); ++i) {
            keys_.push_back((i > 0 || shape.withPosition ? "," : "") +
                            jsonString(shape.columns[i].column) + ":");
            keysSize_ += keys_.back().size();
            KeySlot slot{};
            std::memcpy(slot.data(), keys_.back().data(),
                        std::min(keys_.back().size(), slot.size()));
            keySlots_.push_back(slot);
        }
        if (lines_) return;
        line_ += "{\"fields\":" + jsonFieldList(shape.columns, shape.typed) + ",\n\"records\":[";
        flushLine();
    }
    void record(int32_t position, const std::vector<std::string> &values) override {
        writeRecord(position, fromConverted(values, std::min(values.size(), keys_.size())),
                    Converter::passThrough());
    }
    void recordUnconverted(const RecordView &record, const Converter &converter) override {
        writeRecord(record.position, fromRecord(record), converter);
    }
    void finish() override {
        if (!lines_) line_ += "\n]}\n";
        TextExporter::finish();
    }

private:
    struct Forms {
        explicit Forms(const Converter &converter) : escaped(converter, jsonEscape) {}
        ByteForms escaped;
    };

    void writeRecord(int32_t position, const RowValues &values, const Converter &converter) {
        const ByteForms &forms = forms_.of(converter).escaped;
        // Room for the record's opening and position, every key and value,
        // each value quoted or null, and the record's end.
        constexpr std::string_view kPositionKey = "\"_position\":";
        constexpr size_t kDigits = 11;  // of an int32_t, with its sign
        constexpr size_t kOpening = 3 + kPositionKey.size() + kDigits;
        const size_t most = kOpening + keysSize_ + values.totalSize() * forms.widest() +
                            values.count * (ByteForms::kSlotSize + 4) + 2;
        char *out = room(most);
        if (!lines_ && count_ > 0) {
            *out++ = ',';
            *out++ = '\n';
        } else if (!lines_) {
            *out++ = '\n';
        }
        *out++ = '{';
        ++count_;
        if (shape_.withPosition) {
            std::memcpy(out, kPositionKey.data(), kPositionKey.size());
            out += kPositionKey.size();
            out = std::to_chars(out, out + kDigits, position).ptr;
        }
        // Most records need no escapes: their values are copied as they are.
        const bool asIs = forms.keepsAsIs(values.record.bytes, values.record.totalSize);
        if (asIs && !shape_.typed && !shape_.csv.nullMark) {
            // Locals, for the writes through `out` would make members be
            // read again.
            const RecordView record = values.record;
            const size_t *const fields = values.fields;
            const size_t count = values.count;
            const std::string *const keys = keys_.data();
            const KeySlot *const slots = keySlots_.data();
            for (size_t i = 0; i < count; ++i) {
                out = putKey(out, keys[i], slots[i]);
                const size_t field = fields[i];
                const ValueSpan span = field < record.count ? record.spans[field] : ValueSpan{};
                *out++ = '"';
                out = ByteForms::copyAsIs(out, record.bytes + span.offset, span.length);
                *out++ = '"';
            }
        } else {
            for (size_t i = 0; i < values.count; ++i) {
                out = putKey(out, keys_[i], keySlots_[i]);
                const std::string_view value = values[i];
                const InferredType &type = shape_.columns[i].type;
                if (shape_.typed && type.type != ColumnType::Text) {
                    commit(out);
                    scratch_.clear();
                    converter.appendTo(scratch_, value);
                    append(jsonValue(typedValue(type, scratch_)));
                    out = room(most);
                    continue;
                }
                *out = '"';
                char *end = asIs ? ByteForms::copyAsIs(out + 1, value.data(), value.size())
                                 : forms.put(out + 1, value.data(), value.size());
                // A typed text column has null for an empty value, as any has with --null.
                if ((shape_.typed || shape_.csv.nullMark) && end == out + 1) {
                    std::memcpy(out, "null", 4);
                    out += 4;
                    continue;
                }
                *end++ = '"';
                out = end;
            }
        }
        *out++ = '}';
        if (lines_) *out++ = '\n';
        commit(out);
        rowDone();
    }

    using KeySlot = std::array<char, ByteForms::kSlotSize>;
    // A short key is one copy of its whole slot; what lies past the key is
    // overwritten by what follows.
    static char *putKey(char *out, const std::string &key, const KeySlot &slot) {
        if (key.size() <= sizeof(KeySlot))
            std::memcpy(out, slot.data(), sizeof(KeySlot));
        else
            std::memcpy(out, key.data(), key.size());
        return out + key.size();
    }

    bool lines_;
    uint64_t count_ = 0;
    std::vector<std::string> keys_;  // per column: "name": after a comma where one is due
    std::vector<KeySlot> keySlots_;  // the keys' first bytes, for one fixed copy each
    size_t keysSize_ = 0;
    std::string scratch_;
    FormsCache<Forms> forms_;
};

// One "column: value" line per field; records apart by an empty line.
class LinesExporter : public TextExporter {
public:
    explicit LinesExporter(Sink &out) : TextExporter(out, true) {}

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
    void add(std::string_view given, std::string_view value) {
        const std::string label = shape_.raw ? std::string(given) : onScreen(given);
        line_ += label;
        line_ += ':';
        if (!value.empty()) {
            line_.append(labelWidth_ - displayLength(label, shape_.raw) + 1, ' ');
            line_ += shape_.raw ? std::string(value) : onScreen(value);
        }
        line_ += '\n';
    }
    size_t labelWidth_ = 0;
    uint64_t count_ = 0;
};

// Columns at their fields' display widths, for the terminal.
class ScreenTableExporter : public TextExporter {
public:
    explicit ScreenTableExporter(Sink &out) : TextExporter(out, true) {}

    void begin(const TableShape &shape) override {
        shape_ = shape;
        std::vector<std::string> heads;
        if (shape.withPosition) heads.emplace_back(kPositionColumn);
        for (const Column &c : shape.columns) heads.push_back(c.column);
        if (shape.withPosition) widths_.push_back(kPositionWidth);
        for (const Column &c : shape.columns) widths_.push_back(std::max<size_t>(c.width, 1));
        row(heads);
        for (size_t i = 0; i < widths_.size(); ++i) {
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
    static constexpr size_t kPositionWidth = 10;

    void row(const std::vector<std::string> &cells) {
        for (size_t i = 0; i < widths_.size(); ++i) {
            if (i > 0) line_ += " | ";
            std::string_view cell = i < cells.size() ? std::string_view(cells[i]) : "";
            line_ += fitToWidth(shape_.raw ? std::string(cell) : onScreen(cell), widths_[i],
                                shape_.raw, i + 1 < widths_.size());
        }
        while (!line_.empty() && line_.back() == ' ') line_.pop_back();
        line_ += '\n';
        flushLine();
    }
    std::vector<size_t> widths_;
};

}  // namespace

void Exporter::recordUnconverted(const RecordView &view, const Converter &converter) {
    converted_.resize(shape_.columns.size());
    for (size_t i = 0; i < converted_.size(); ++i) {
        converted_[i].clear();
        converter.appendTo(converted_[i],
                           view.value(static_cast<size_t>(shape_.columns[i].number - 1)));
    }
    record(view.position, converted_);
}

const char *formatName(Format format) {
    switch (format) {
    case Format::Csv: return "csv";
    case Format::Tsv: return "tsv";
    case Format::Json: return "json";
    case Format::Ndjson: return "ndjson";
    case Format::Sqlite: return "sqlite";
    case Format::Text: return "text";
    case Format::Table: return "table";
    case Format::Xlsx: return "xlsx";
    case Format::Sql: return "sql";
    }
    return "?";
}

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
    if (ext == "xlsx") return Format::Xlsx;
    if (ext == "sql") return Format::Sql;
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
        std::string base = isBlankOnly(names[i]) ? "field_" + std::to_string(i + 1) : names[i];
        columns.push_back(uniqueColumnName(base, taken));
    }
    return columns;
}

std::string uniqueColumnName(const std::string &base, std::set<std::string> &taken) {
    std::string candidate = base;
    for (int suffix = 2; taken.count(asciiLower(candidate)) != 0; ++suffix)
        candidate = base + "_" + std::to_string(suffix);
    taken.insert(asciiLower(candidate));
    return candidate;
}

namespace {

// An exporter that keeps the sink it writes to.
class SinkKeeper final : public Exporter {
public:
    SinkKeeper(std::unique_ptr<Sink> sink, Format format)
        : sink_(std::move(sink)), exporter_(makeTextExporter(format, *sink_)) {}

    void begin(const TableShape &shape) override { exporter_->begin(shape); }
    void record(int32_t position, const std::vector<std::string> &values) override {
        exporter_->record(position, values);
    }
    void recordUnconverted(const RecordView &record, const Converter &converter) override {
        exporter_->recordUnconverted(record, converter);
    }
    void finish() override { exporter_->finish(); }
    uint64_t outputSize() const override { return exporter_->outputSize(); }
    Exporter &recordTaker() override { return exporter_->recordTaker(); }

private:
    std::unique_ptr<Sink> sink_;
    std::unique_ptr<Exporter> exporter_;  // written to sink_, and gone before it
};

}  // namespace

ColumnFields::ColumnFields(const std::vector<Column> &columns) {
    for (const Column &c : columns) fields_.push_back(static_cast<size_t>(c.number - 1));
    std::vector<size_t> sorted = fields_;
    std::sort(sorted.begin(), sorted.end());
    distinct_ = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

std::unique_ptr<Exporter> makeTextExporter(Format format, FILE *out) {
    return std::make_unique<SinkKeeper>(std::make_unique<FileSink>(out), format);
}

std::unique_ptr<Exporter> makeTextExporter(Format format, Sink &out) {
    switch (format) {
    case Format::Csv: return std::make_unique<DelimitedExporter>(out, false);
    case Format::Tsv: return std::make_unique<DelimitedExporter>(out, true);
    case Format::Json: return std::make_unique<JsonExporter>(out, false);
    case Format::Ndjson: return std::make_unique<JsonExporter>(out, true);
    case Format::Text: return std::make_unique<LinesExporter>(out);
    case Format::Table: return std::make_unique<ScreenTableExporter>(out);
    case Format::Sqlite: break;
    case Format::Xlsx: break;
    case Format::Sql: throw Error("sql output is made by makeSqlExporter, for its dialect");
    }
    throw Error(std::string(formatName(format)) + " output needs a file");
}

std::string csvField(std::string_view value, char delimiter) {
    // Made once a thread for the delimiter last asked for: the forms cost
    // far more to make than a field to write, and `fields -f csv` writes
    // four fields a database field.
    thread_local std::optional<DelimitedForms> forms;
    thread_local char madeFor = 0;
    if (!forms || madeFor != delimiter) {
        forms.emplace(Converter::passThrough(), false, delimiter);
        madeFor = delimiter;
    }
    return forms->field(value);
}

std::string tsvField(std::string_view value) {
    thread_local const DelimitedForms forms(Converter::passThrough(), true, '\t');
    return forms.field(value);
}

std::string jsonFieldList(const std::vector<Column> &columns, bool typed) {
    std::string text = "[";
    for (size_t i = 0; i < columns.size(); ++i) {
        const Column &c = columns[i];
        text += i == 0 ? "\n" : ",\n";
        text += "{\"number\":" + std::to_string(c.number) + ",\"name\":" + jsonString(c.name) +
                ",\"column\":" + jsonString(c.column) + ",\"width\":" + std::to_string(c.width);
        if (typed)
            text += std::string(",\"type\":\"") + typeName(c.type.type) +
                    "\",\"inferred\":" + jsonString(c.type.how);
        text += "}";
    }
    return text + "\n]";
}

std::string jsonString(std::string_view value) {
    std::string out = "\"";
    if (isUtf8(value)) {
        for (char c : value) jsonEscape(out, c);
    } else {
        for (char c : validUtf8(value)) jsonEscape(out, c);
    }
    out += '"';
    return out;
}

std::string jsonNameMembers(std::string_view key, std::string_view name) {
    std::string out = jsonString(key) + ":" + jsonString(name);
    if (!isUtf8(name))
        out += "," + jsonString(std::string(key) + "_bytes") + ":\"" + hexBytes(name) + "\"";
    return out;
}

TableShape withUtf8Names(const TableShape &shape) {
    TableShape out = shape;
    out.table = validUtf8(shape.table);
    for (Column &c : out.columns) {
        c.name = validUtf8(c.name);
        c.column = validUtf8(c.column);
        c.type.how = validUtf8(c.type.how);  // it quotes a value
    }
    return out;
}

std::string quotedDoubling(std::string_view text, char quote) {
    std::string out(1, quote);
    for (char c : text) {
        if (c == quote) out += quote;
        out += c;
    }
    out += quote;
    return out;
}

std::string sqlIdentifier(std::string_view name) { return quotedDoubling(name, '"'); }

std::string createTableStatement(const TableShape &shape) {
    std::string create = "CREATE TABLE " + sqlIdentifier(shape.table) + " (";
    bool first = true;
    auto column = [&](std::string_view name, const char *type) {
        create += first ? "" : ", ";
        first = false;
        create += sqlIdentifier(name) + " " + type;
    };
    if (shape.withPosition) column(kPositionColumn, "INTEGER");
    for (const Column &c : shape.columns)
        column(c.column, shape.typed ? sqlTypeName(c.type.type) : "TEXT");
    return create + ")";
}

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
