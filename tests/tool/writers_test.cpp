// The text writers on values that the module never delivers (it turns line
// ends into blanks and drops control characters) but that a writer must
// still keep intact: line breaks, tabs, delimiters and quotes.
#include <gtest/gtest.h>

#include <functional>

#include "export/exporters.h"
#include "reading/record_view.h"
#include "text/encoding.h"
#include "tool_harness.h"

namespace fcd {
// Test names show a format by its name.
void PrintTo(Format format, std::ostream *out) { *out << formatName(format); }
}  // namespace fcd

namespace fcdtool {
namespace {

// Each value aims at one way to lose data. "back\\slash\\t" holds a backslash and the letter t,
// which must not come back as a tab, and " padded " must keep its blanks. hardNames() and the
// column count follow the size of this list, so a value can be added here alone.
const std::vector<std::string> kHard = {
    "two\nlines",
    "crlf\r\nend",
    "tab\there",
    "comma,semi;",
    "\"quoted\"",
    "back\\slash\\t",
    "",
    " padded ",
    "\x01\x1f control",
    "\xC3\xA9t\xC3\xA9",
    "lone\rreturn",
};

// Holds no state of its own; the parameter is the format under test.
class WriterRoundTrip : public testing::TestWithParam<fcd::Format> {};

// Column names that need the same care in the header.
std::vector<std::string> hardNames() {
    // The three awkward names come first, then plain ones from "c3" on until there is one for each
    // value. They must all differ, because the JSON parser would merge equal keys and columns
    // would go missing.
    std::vector<std::string> names = {"a,b", "lone\rreturn", "say \"hi\""};
    while (names.size() < kHard.size()) names.push_back("c" + std::to_string(names.size()));
    return names;
}

// Writes two records through the exporter and reads them back with an independent parser, so a
// mistake shared by writing and reading cannot hide.
TEST_P(WriterRoundTrip, KeepsEveryValue) {
    TempDir dir;
    std::string path = dir / "out";
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fcd::TableShape shape;
    const std::vector<std::string> names = hardNames();
    // Column numbers count from 1, the vectors from 0.
    for (size_t i = 0; i < kHard.size(); ++i)
        shape.columns.push_back({static_cast<int>(i + 1), names[i], names[i], 10, {}});
    auto exporter = fcd::makeTextExporter(GetParam(), file);
    // The exporter needs begin() with the shape first, then the records, then finish().
    exporter->begin(shape);
    exporter->record(0, kHard);
    // Reversing the list puts each value but the middle one into another column, so a value is
    // also tried at the start or the end of a line.
    std::vector<std::string> reversed(kHard.rbegin(), kHard.rend());
    exporter->record(128, reversed);
    exporter->finish();
    // finish() leaves the file open for its owner. Closing it also writes out what stdio still
    // buffers, which the parser, a separate process, could not see otherwise.
    std::fclose(file);

    Rows rows = parseBack(fcd::formatName(GetParam()), path);
    // One header row and two records. The positions 0 and 128 appear nowhere, because the shape
    // does not ask for a position column.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], names);
    EXPECT_EQ(rows[1], kHard);
    EXPECT_EQ(rows[2], reversed);
}

INSTANTIATE_TEST_SUITE_P(TextFormats, WriterRoundTrip,
                         testing::Values(fcd::Format::Csv, fcd::Format::Tsv, fcd::Format::Json,
                                         fcd::Format::Ndjson),
                         [](const testing::TestParamInfo<fcd::Format> &info) {
                             // Replaces the plain index that gtest would append to the test name,
                             // so a failure names its format.
                             return std::string(fcd::formatName(info.param));
                         });

// Returns the exact bytes a text exporter writes for the shape. `feed` is called once, between
// begin() and finish(), and should only add records; it may choose record() or
// recordUnconverted(), which lets callers compare the two.
std::string exported(const fcd::TableShape &shape, fcd::Format format,
                     const std::function<void(fcd::Exporter &)> &feed) {
    TempDir dir;
    std::string path = dir / "out";
    FILE *file = std::fopen(path.c_str(), "wb");
    auto exporter = fcd::makeTextExporter(format, file);
    exporter->begin(shape);
    feed(*exporter);
    exporter->finish();
    // The file must be closed before it is read back, or buffered bytes could be absent from the
    // result.
    std::fclose(file);
    return readFile(path);
}

// Records as the session holds them: the fields' bytes one after the other.
struct HeldRecord {
    // Holds the values still in their 8-bit encoding; view() hands them to a writer together with
    // the position.
    fcd::RecordBytes bytes;
    int32_t position;
};

// Records keep the order of the rows, so one index serves both vectors. Positions are 128, 256,
// 384 and so on, different for each row, which makes a mixed-up position visible. Values go in
// with their size, so empty ones still count as fields.
std::vector<HeldRecord> heldRecords(const std::vector<std::vector<std::string>> &rows) {
    std::vector<HeldRecord> records(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        for (const std::string &value : rows[r])
            records[r].bytes.addValue(value.data(), value.size());
        records[r].position = static_cast<int32_t>(128 * (r + 1));
    }
    return records;
}

std::vector<std::vector<std::string>> hardRows() {
    std::string all;
    // Each byte value except NUL, in order: control characters, quote, backslash, the delimiters
    // and all of the upper half in one value.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    // Besides awkward bytes, the rows vary in length: 300 plain bytes before the first special
    // one, and values of 16, 15 and 17 bytes, on and to both sides of a sixteen-byte boundary. One
    // row is empty in all its fields.
    std::vector<std::vector<std::string>> rows = {
        {"plain", "Customer 12", "", "x"},
        {all, "a,b", "\"", "semi;colon"},
        {"caf\x82", "\x15 section", "tab\tand\nline", "back\\slash"},
        {std::string(300, 'z') + "\x81\"", "1", "-", "\x7F\x80\xFF"},
        {"", "", "", ""},
        {"exactly sixteen!", "fifteen bytes..", "seventeen bytes..", "x\xA7y"},
    };
    return rows;
}

// Each writer converts and escapes a held record in one pass; it must
// write what it writes for the same values converted first.
TEST(UnconvertedRecords, WriteWhatTheConvertedValuesGive) {
    struct Style {
        const char *name;
        fcd::Format format;
        fcd::CsvStyle csv;
        bool withPosition, header, typed;
    } styles[] = {
        {"csv", fcd::Format::Csv, {}, false, true, false},
        {"csv ; crlf bom", fcd::Format::Csv, {';', true, true}, true, true, false},
        {"csv tab", fcd::Format::Csv, {'\t', false, false}, false, false, false},
        {"csv x", fcd::Format::Csv, {'x', false, false}, true, true, false},
        {"csv 1", fcd::Format::Csv, {'1', false, false}, true, true, false},
        {"csv in a sequence", fcd::Format::Csv, {'\xA7', false, false}, false, true, false},
        {"tsv", fcd::Format::Tsv, {}, true, true, false},
        {"json", fcd::Format::Json, {}, false, true, false},
        {"ndjson", fcd::Format::Ndjson, {}, true, true, false},
        {"json typed", fcd::Format::Json, {}, true, true, true},
        {"text", fcd::Format::Text, {}, true, true, false},
        {"table", fcd::Format::Table, {}, true, true, false},
    };
    const std::vector<std::vector<std::string>> rows = hardRows();
    const std::vector<HeldRecord> records = heldRecords(rows);
    for (const char *encoding : {"cp437", "cp850", "raw"}) {
        // Both ways of writing share this converter, so a difference can only come from the
        // writers.
        const fcd::Converter converter(encoding);
        for (const Style &style : styles) {
            fcd::TableShape shape;
            shape.withPosition = style.withPosition;
            shape.header = style.header;
            shape.csv = style.csv;
            shape.raw = converter.raw();
            shape.typed = style.typed;
            // Out of order, one field twice, one the records do not have.
            for (int field : {3, 1, 2, 3, 4, 9}) {
                fcd::Column column{field, "f", "c", 12, {}};
                // Names repeat when a field does, but column titles do not: field 3 appears as
                // "f3" both times, under "c0" and "c3".
                column.name += std::to_string(field);
                column.column += std::to_string(shape.columns.size());
                // Of the values in field 2 only "1" is an integer. One is empty and the others do
                // not fit, so the typed style covers all three outcomes.
                if (style.typed && field == 2) column.type.type = fcd::ColumnType::Integer;
                shape.columns.push_back(column);
            }
            const std::string direct = exported(shape, style.format, [&](fcd::Exporter &e) {
                for (const HeldRecord &r : records)
                    e.recordUnconverted(r.bytes.view(r.position), converter);
            });
            // The reference: picks and converts the values by hand, then passes them to record().
            const std::string converted = exported(shape, style.format, [&](fcd::Exporter &e) {
                for (size_t r = 0; r < rows.size(); ++r) {
                    std::vector<std::string> values;
                    for (const fcd::Column &c : shape.columns) {
                        // Field 9 gives index 8, past the four fields of a row, and counts as
                        // empty. The direct way must come to the same result by itself.
                        size_t field = static_cast<size_t>(c.number - 1);
                        values.push_back(field < rows[r].size() ? converter.convert(rows[r][field])
                                                                : "");
                    }
                    e.record(records[r].position, values);
                }
            });
            // A plain comparison reports just the style and the encoding; EXPECT_EQ would print
            // both outputs in full, control characters included.
            EXPECT_TRUE(direct == converted) << style.name << ", " << encoding;
        }
    }
}

// What decides quotes and nulls, where a writer that looks at the wrong
// bytes would go wrong.
TEST(UnconvertedRecords, QuoteAndNullWhereTheTextSays) {
    // Quotes depend on the converted text: byte 0xCF is not the delimiter, but its UTF-8 form
    // contains it. A lone empty field is written as "" because a blank line would not read back as
    // a record with one field, while an empty field after another needs no quotes.
    struct Case {
        const char *name;
        fcd::Format format;
        char delimiter;
        bool typed;
        std::vector<std::string> values;  // 8-bit, cp437
        std::string row;                  // the record's line as written
    } cases[] = {
        // cp437 0xCF is U+2567, whose UTF-8 ends in the byte 0xA7.
        {"delimiter inside a sequence",
         fcd::Format::Csv,
         '\xA7',
         false,
         {"a\xCF", "b"},
         "\"a\xE2\x95\xA7\"\xA7"
         "b\n"},
        {"quote doubled",
         fcd::Format::Csv,
         ',',
         false,
         {"say \"hi\"", ""},
         "\"say \"\"hi\"\"\",\n"},
        {"one empty field", fcd::Format::Csv, ',', false, {""}, "\"\"\n"},
        {"tsv escapes", fcd::Format::Tsv, ',', false, {"a\\b", "\x82"}, "a\\\\b\t\xC3\xA9\n"},
        {"json escapes",
         fcd::Format::Ndjson,
         ',',
         false,
         {"\"\x01", "\\"},
         "{\"c0\":\"\\\"\\u0001\",\"c1\":\"\\\\\"}\n"},
        {"typed text empty is null",
         fcd::Format::Ndjson,
         ',',
         true,
         {"", "x"},
         "{\"c0\":null,\"c1\":\"x\"}\n"},
    };
    const fcd::Converter converter("cp437");
    for (const Case &c : cases) {
        fcd::TableShape shape;
        // Without a header the output is the record's line and nothing else, so it can be compared
        // whole.
        shape.header = false;
        shape.csv.delimiter = c.delimiter;
        shape.typed = c.typed;
        // All columns share the name "n"; the keys "c0" and "c1" in the expected JSON come from
        // the column title.
        for (size_t i = 0; i < c.values.size(); ++i)
            shape.columns.push_back({static_cast<int>(i + 1), "n", "c" + std::to_string(i), 5, {}});
        fcd::RecordBytes record;
        for (const std::string &v : c.values) record.addValue(v.data(), v.size());
        std::string out = exported(shape, c.format, [&](fcd::Exporter &e) {
            e.recordUnconverted(record.view(0), converter);
        });
        EXPECT_EQ(out, c.row) << c.name;
    }
}

// `fields -f csv` and the headers quote a name by the same rule as a value.
TEST(DelimitedField, QuotesOnlyWhatNeedsIt) {
    // The same value can go either way: "a,b" is quoted for a comma and left plain for a
    // semicolon. Line breaks and quotes need quoting under any delimiter, a lone carriage return
    // included.
    struct Case {
        std::string value;
        char delimiter;
        std::string csv;
    } cases[] = {
        {"plain name", ',', "plain name"},
        {"a,b", ',', "\"a,b\""},
        {"a,b", ';', "a,b"},
        {"a;b", ';', "\"a;b\""},
        {"lone\rreturn", ',', "\"lone\rreturn\""},
        {"two\nlines", ',', "\"two\nlines\""},
        {"say \"hi\"", ',', "\"say \"\"hi\"\"\""},
    };
    for (const Case &c : cases) EXPECT_EQ(fcd::csvField(c.value, c.delimiter), c.csv) << c.value;
    // TSV escapes with backslashes instead of quoting. The backslash is doubled as well, or a real
    // tab and the two characters \t would look the same.
    EXPECT_EQ(fcd::tsvField("a\tb\\c\rd"), "a\\tb\\\\c\\rd");
}

// Rows go into SQLite several to a statement, the last ones alone: every
// row in order, whatever the count, however many columns.
TEST(SqliteRows, AllInOrderAroundEveryStatementSize) {
    // The row counts lie just below, at and above 64 and just past twice 64; none at all must
    // still give a table that can be queried. With 1500 columns and a position, 45 rows make 67545
    // values, more than the 32766 parameters SQLite allows in a statement by default.
    struct Case {
        size_t columns, rows;
        bool withPosition, typed, raw;
    } cases[] = {
        {3, 0, false, false, false},    {3, 1, true, false, false},  {3, 63, false, false, false},
        {3, 64, true, true, false},     {3, 65, false, false, true}, {3, 130, true, true, false},
        {1500, 45, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns, " + std::to_string(c.rows) + " rows");
        const fcd::Converter converter(c.raw ? "raw" : "cp437");
        TempDir dir;
        fcd::TableShape shape;
        shape.table = "t";
        shape.withPosition = c.withPosition;
        shape.typed = c.typed;
        shape.raw = c.raw;
        for (size_t i = 0; i < c.columns; ++i) {
            fcd::Column column{static_cast<int>(i + 1), "n", "c" + std::to_string(i), 5, {}};
            if (c.typed && i == 1) column.type.type = fcd::ColumnType::Integer;
            shape.columns.push_back(column);
        }
        std::vector<std::vector<std::string>> rows;
        for (size_t r = 0; r < c.rows; ++r) {
            std::vector<std::string> values;
            // Column 1 holds the row number times 7, which tells rows apart. The others are empty
            // in each fifth row, starting with row 0, and elsewhere hold "v", the byte 0x82 and
            // the row plus the column: row 1 ends its numbers with 1 in c0 and 3 in c2.
            for (size_t i = 0; i < c.columns; ++i)
                values.push_back(i == 1 ? std::to_string(r * 7)
                                        : (r % 5 == 0 ? "" : "v\x82" + std::to_string(r + i)));
            rows.push_back(values);
        }
        const std::vector<HeldRecord> records = heldRecords(rows);
        {
            // The block ends the life of the table and the target before the database is opened
            // again for the queries.
            fcd::SqliteTarget target(dir / "out.sqlite", false);
            auto table = target.table();
            table->begin(shape);
            for (const HeldRecord &r : records)
                table->recordUnconverted(r.bytes.view(r.position), converter);
            // The table has to be finished before its target is closed, so that rows still waiting
            // for a full statement are written.
            table->finish();
            target.close();
        }
        // Checks the first, second and last column, enough to notice values shifted within a wide
        // row. The last one corresponds to rows[r].back() below.
        const std::string columns = c.columns > 3 ? "c0, c1, c1499" : "c0, c1, c2";
        Rows got = queryDb(dir / "out.sqlite",
                           std::string("SELECT rowid, ") + (c.withPosition ? "_position, " : "") +
                               "typeof(c0), " + columns + " FROM t ORDER BY rowid");
        ASSERT_EQ(got.size(), c.rows);
        for (size_t r = 0; r < c.rows; ++r) {
            // SQLite numbers rows from 1 in the order of insertion, so rowid r + 1 shows that row
            // r was neither lost nor moved.
            std::vector<std::string> expected = {std::to_string(r + 1)};
            if (c.withPosition) expected.push_back(std::to_string(records[r].position));
            // Empty text is null only in a typed table; otherwise it stays an empty text. In raw
            // mode the lone byte 0x82 is not valid UTF-8, so such a value is stored as a blob.
            auto typeOf = [&](const std::string &value) -> std::string {
                if (c.typed && value.empty()) return "null";
                return c.raw && !fcd::isUtf8(value) ? "blob" : "text";
            };
            // queryDb() spells a null as "NULL", so the expected cell does too.
            auto cell = [&](const std::string &value) {
                return c.typed && value.empty() ? "NULL" : converter.convert(value);
            };
            expected.push_back(typeOf(rows[r][0]));
            expected.push_back(cell(rows[r][0]));
            // Digits are the same in each encoding and read the same from an INTEGER column, so
            // this value needs no conversion.
            expected.push_back(rows[r][1]);
            expected.push_back(cell(rows[r].back()));
            ASSERT_EQ(got[r], expected) << "row " << r;
        }
        // SQLite answers this check with the single row "ok" when it finds the database file
        // sound.
        EXPECT_EQ(queryDb(dir / "out.sqlite", "PRAGMA integrity_check"), Rows{{"ok"}});
    }
}

// A value that is too long keeps one character less than the width and ends in a mark: "abcdef" at
// 5 becomes "abcd" and an ellipsis. Three two-byte characters fit a width of 3, although they take
// six bytes. Raw text counts each byte as a character and is marked with '>', a single byte in
// place of the three of the ellipsis.
TEST(FitToWidth, CutsByCharactersNotBytes) {
    struct Case {
        const char *value;
        size_t width;
        bool raw;
        const char *expected;
    } cases[] = {
        {"abc", 5, false, "abc  "},
        {"abcdef", 5, false, "abcd\xE2\x80\xA6"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 3, false, "\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3, false, "\xC3\xA9\xC3\xA9\xE2\x80\xA6"},
        {"\x82\x82\x82\x82", 3, true, "\x82\x82>"},
        {"x", 1, false, "x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fcd::fitToWidth(c.value, c.width, c.raw, true), c.expected) << c.value;
}

}  // namespace
}  // namespace fcdtool
