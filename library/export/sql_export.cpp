#include "export/sql_export.h"

#include <string>

#include "export/sql_dialect.h"
#include "output/sink.h"
#include "text/real_text.h"

namespace fcd {

namespace {

// Rows per INSERT, and the size past which a statement takes no more:
// far below what any server takes in one statement (MySQL's
// max_allowed_packet is 16 MB at least), and few statements to run.
constexpr size_t kRowsPerInsert = 500;
constexpr size_t kStatementBytes = size_t{1} << 20;
constexpr size_t kWriteSize = size_t{1} << 18;

class SqlExporter : public Exporter {
public:
    SqlExporter(SqlDialect dialect, Sink &out) : dialect_(dialect), sink_(out) {}

    void begin(const TableShape &shape) override {
        shape_ = fittedShape(shape, dialect_);
        text_ += scriptSettings(dialect_);
        // MySQL ends a transaction at CREATE TABLE; the others make the
        // table in the transaction too, so that a failed load leaves none.
        if (dialect_ != SqlDialect::Mysql) text_ += beginTransaction(dialect_);
        text_ += createTableFor(dialect_, shape_) + ";\n";
        if (dialect_ == SqlDialect::Mysql) text_ += beginTransaction(dialect_);
        insertHead_ = "INSERT INTO " + quotedName(dialect_, shape_.table) + " (";
        bool first = true;
        auto column = [&](std::string_view name) {
            insertHead_ += first ? "" : ", ";
            first = false;
            insertHead_ += quotedName(dialect_, name);
        };
        if (shape_.withPosition) column(kPositionColumn);
        for (const Column &c : shape_.columns) column(c.column);
        insertHead_ += ") VALUES\n";
        writeOut();
    }

    void record(int32_t position, const std::vector<std::string> &values) override {
        row_ = "(";
        if (shape_.withPosition) row_ += std::to_string(position);
        for (size_t i = 0; i < shape_.columns.size(); ++i) {
            if (i > 0 || shape_.withPosition) row_ += ", ";
            appendValue(shape_.columns[i].type, i < values.size() ? values[i] : std::string());
        }
        row_ += ')';
        if (rows_ > 0 &&
            (rows_ == kRowsPerInsert || statementBytes_ + row_.size() > kStatementBytes))
            endStatement();
        if (rows_ == 0) {
            text_ += insertHead_;
            statementBytes_ = insertHead_.size();
        } else {
            text_ += ",\n";
        }
        text_ += row_;
        statementBytes_ += row_.size() + 2;
        ++rows_;
        if (text_.size() >= kWriteSize) writeOut();
    }

    void finish() override {
        endStatement();
        text_ += "COMMIT;\n";
        writeOut();
        sink_.flush();
    }

    uint64_t outputSize() const override { return written_ + text_.size(); }

private:
    // An empty value is NULL where the columns are typed, as the typed
    // exports give it (JSON null, SQLite NULL); else the empty string.
    bool emptyIsNull() const { return shape_.typed || shape_.csv.nullMark.has_value(); }

    void appendValue(const InferredType &type, const std::string &value) {
        if (value.empty()) {
            row_ += emptyIsNull() ? "NULL" : "''";
            return;
        }
        if (!shape_.typed || type.type == ColumnType::Text) {
            appendStringLiteral(row_, dialect_, value);
            return;
        }
        const TypedValue typed = typedValue(type, value);
        switch (typed.kind) {
        case TypedValue::Kind::Null: row_ += "NULL"; break;
        case TypedValue::Kind::Integer: row_ += std::to_string(typed.integer); break;
        case TypedValue::Kind::Real: row_ += shortestRealText(typed.real); break;
        case TypedValue::Kind::Boolean:
            // SQLite has no truth values: 1 and 0, as its export stores them.
            if (dialect_ == SqlDialect::Sqlite)
                row_ += typed.boolean ? "1" : "0";
            else
                row_ += typed.boolean ? "TRUE" : "FALSE";
            break;
        case TypedValue::Kind::Text: appendStringLiteral(row_, dialect_, typed.text); break;
        }
    }

    void endStatement() {
        if (rows_ == 0) return;
        text_ += ";\n";
        rows_ = 0;
    }

    void writeOut() {
        sink_.write(text_.data(), text_.size());
        written_ += text_.size();
        text_.clear();
    }

    SqlDialect dialect_;
    Sink &sink_;
    std::string insertHead_;  // INSERT INTO "table" ("column", ...) VALUES
    std::string text_;        // what is still to be written
    std::string row_;
    size_t rows_ = 0;  // in the statement begun
    size_t statementBytes_ = 0;
    uint64_t written_ = 0;
};

// An exporter that keeps the stream's sink.
class FileSqlExporter final : public Exporter {
public:
    FileSqlExporter(SqlDialect dialect, FILE *out) : sink_(out), exporter_(dialect, sink_) {}
    void begin(const TableShape &shape) override { exporter_.begin(shape); }
    void record(int32_t position, const std::vector<std::string> &values) override {
        exporter_.record(position, values);
    }
    void recordUnconverted(const RecordView &record, const Converter &converter) override {
        exporter_.recordUnconverted(record, converter);
    }
    void finish() override { exporter_.finish(); }
    uint64_t outputSize() const override { return exporter_.outputSize(); }
    Exporter &recordTaker() override { return exporter_.recordTaker(); }

private:
    FileSink sink_;
    SqlExporter exporter_;  // written to sink_
};

}  // namespace

std::unique_ptr<Exporter> makeSqlExporter(SqlDialect dialect, Sink &out) {
    return std::make_unique<SqlExporter>(dialect, out);
}

std::unique_ptr<Exporter> makeSqlExporter(SqlDialect dialect, FILE *out) {
    return std::make_unique<FileSqlExporter>(dialect, out);
}

}  // namespace fcd
