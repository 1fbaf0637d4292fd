// --null, --quote and --type end to end: what fcd writes, byte for byte
// where the bytes are the point, and what real readers take back from it:
// Python's csv and json modules, and SQLite.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "export/exporters.h"
#include "output/sink.h"

#include "tool_harness.h"

namespace fcdtool {
namespace {

using fcdtest::Layout;

// Values that are numbers and are not, empty, equal to either mark, and
// with quotes and delimiters inside.
std::string marksDatabase(const TempDir &dir) {
    // The file's stem matters as well as its rows: the SQL further down selects FROM marks, the
    // table an export of marks.fcd creates. The first record has an empty Note and the second an
    // empty Qty, so a mark is wanted both at the end of a row and in its middle. A changed value
    // here changes the expected bytes of the tests that export this file.
    return writeDatabase(dir, "marks.fcd",
                         tableOf(Layout::Run, {"Name", "Qty", "Price", "Note"},
                                 {{"Ann", "12", "3.5", ""},
                                  {"NULL", "", "-0.25", "say \"hi\", then"},
                                  {"\\N", "04109", "1,234.5", "a;b"}}));
}

// The rows a reader takes back from the file, as one JSON list.
std::string readBack(const std::string &mode, const std::string &path) {
    // The two macros are string literals joined at compile time. Single quotes keep the shell from
    // splitting the words, which the mode "csv:;" needs, as a bare semicolon would end the
    // command. A path that itself holds a single quote would break the quoting.
    const std::string command = "'" PYTHON_EXECUTABLE "' '" FCD_SOURCE_DIR
                                "/tests/tool/shaping_read_back.py' '" +
                                mode + "' '" + path + "'";
    FILE *pipe = popen(command.c_str(), "r");
    // Failures come back as text instead of stopping the test, so the caller's comparison with the
    // expected JSON fails and prints the reason.
    if (pipe == nullptr) return "cannot run Python";
    std::string out;
    char buffer[4096];
    // Appends exactly the n bytes read, as the buffer has no terminating zero. The loop ends when
    // fread gives 0, at the end of the output or on an error.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // pclose waits for the script and gives its exit status, so it comes after the output has been
    // read to its end. What the script printed before failing is kept behind the prefix.
    if (pclose(pipe) != 0) return "unreadable: " + out;
    // Drops one final newline, so the expected strings need none.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Brackets show where each word starts and ends: {"--null", "NULL"} gives "[--null] [NULL] ", and
// an empty word still shows as "[]".
std::string traced(const std::vector<std::string> &options) {
    std::string trace;
    for (const std::string &word : options) trace += "[" + word + "] ";
    return trace;
}

// One run of export: the options follow the input file on the command line, and both results are
// compared as exact text.
struct OutputCase {
    std::vector<std::string> options;
    std::string out;       // what fcd writes
    std::string readBack;  // what the reader takes back, as JSON
};

// Each case through fcd, its bytes compared and read back in `mode`.
void expectOutputs(const std::string &mode, const std::vector<OutputCase> &cases) {
    // The cases share one database and one output path, so each case has to be read back before
    // the next one writes its own bytes there.
    TempDir dir;
    const std::string file = marksDatabase(dir);
    for (const OutputCase &c : cases) {
        SCOPED_TRACE(traced(c.options));
        std::vector<std::string> args = {"export", file};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result run = runFcd(args);
        // A fatal failure leaves only this helper: the remaining cases of this call are skipped,
        // but a test that calls the helper twice still makes its second call.
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        // The reader gets the very bytes just compared, so a mismatch in the read-back alone
        // points to what the format means to a reader and not to what was written.
        writeFile(dir / "out", run.out);
        EXPECT_EQ(readBack(mode, dir / "out"), c.readBack);
    }
}

// An inner list without the enclosing brackets, which each case adds around it and its rows. The
// comparison is textual, so the space after each comma counts.
const char *const kHeader = R"(["Name", "Qty", "Price", "Note"])";
// The rows when no mark is given and everything is read as a string: empty values are "". In JSON
// the value \N is spelled "\\N".
const char *const kTextRows =
    R"(["Ann", "12", "3.5", ""], ["NULL", "", "-0.25", "say \"hi\", then"], )"
    R"(["\\N", "04109", "1,234.5", "a;b"])";

// Only the bytes can tell an empty value from one equal to the mark. With the mark NULL the second
// row starts "NULL",NULL: a quoted name, then a bare mark for the empty Qty. Python's plain csv
// reader drops that difference and gives the string NULL for both, so the read-back shows two
// equal values.
TEST(NullMark, CsvWritesTheMarkBareAndQuotesAValueEqualToIt) {
    expectOutputs(
        "csv",
        {
            // Without --null, as always.
            {{},
             "Name,Qty,Price,Note\nAnn,12,3.5,\nNULL,,-0.25,\"say \"\"hi\"\", then\"\n"
             "\\N,04109,\"1,234.5\",a;b\n",
             std::string("[") + kHeader + ", " + kTextRows + "]"},
            {{"--null", "NULL"},
             "Name,Qty,Price,Note\nAnn,12,3.5,NULL\n\"NULL\",NULL,-0.25,\"say \"\"hi\"\", then\"\n"
             "\\N,04109,\"1,234.5\",a;b\n",
             std::string("[") + kHeader +
                 R"(, ["Ann", "12", "3.5", "NULL"], ["NULL", "NULL", "-0.25", "say \"hi\", then"], )"
                 R"(["\\N", "04109", "1,234.5", "a;b"]])"},
            // \N as given: a backslash and N.
            {{"--null", "\\N"},
             "Name,Qty,Price,Note\nAnn,12,3.5,\\N\nNULL,\\N,-0.25,\"say \"\"hi\"\", then\"\n"
             "\"\\N\",04109,\"1,234.5\",a;b\n",
             std::string("[") + kHeader +
                 R"(, ["Ann", "12", "3.5", "\\N"], ["NULL", "\\N", "-0.25", "say \"hi\", then"], )"
                 R"(["\\N", "04109", "1,234.5", "a;b"]])"},
        });
    // Another delimiter: what needs quotes changes, the mark does not.
    expectOutputs(
        "csv:;",
        {
            {{"--null", "-", "--delimiter", ";"},
             "Name;Qty;Price;Note\nAnn;12;3.5;-\nNULL;-;-0.25;\"say \"\"hi\"\", then\"\n"
             "\\N;04109;1,234.5;\"a;b\"\n",
             std::string("[") + kHeader +
                 R"(, ["Ann", "12", "3.5", "-"], ["NULL", "-", "-0.25", "say \"hi\", then"], )"
                 R"(["\\N", "04109", "1,234.5", "a;b"]])"},
        });
}

// Two readers are used because the plain one gives strings whatever was quoted, while the
// nonnumeric one fails on a bare word that is no number. In that style the header is therefore
// quoted too, and 04109 keeps its quotes, as it would otherwise come back as 4109.0 and lose its
// zero. The added _position column is written bare and returns as a float.
TEST(Quote, EachStyleQuotesItsValuesAndReadsBack) {
    expectOutputs(
        "csv",
        {
            {{"--quote", "minimal"},
             "Name,Qty,Price,Note\nAnn,12,3.5,\nNULL,,-0.25,\"say \"\"hi\"\", then\"\n"
             "\\N,04109,\"1,234.5\",a;b\n",
             std::string("[") + kHeader + ", " + kTextRows + "]"},
            {{"--quote", "all"},
             "\"Name\",\"Qty\",\"Price\",\"Note\"\n\"Ann\",\"12\",\"3.5\",\"\"\n"
             "\"NULL\",\"\",\"-0.25\",\"say \"\"hi\"\", then\"\n"
             "\"\\N\",\"04109\",\"1,234.5\",\"a;b\"\n",
             std::string("[") + kHeader + ", " + kTextRows + "]"},
            // The mark stays bare among quoted values, so it is told from them.
            {{"--quote", "all", "--null", "NULL"},
             "\"Name\",\"Qty\",\"Price\",\"Note\"\n\"Ann\",\"12\",\"3.5\",NULL\n"
             "\"NULL\",NULL,\"-0.25\",\"say \"\"hi\"\", then\"\n"
             "\"\\N\",\"04109\",\"1,234.5\",\"a;b\"\n",
             std::string("[") + kHeader +
                 R"(, ["Ann", "12", "3.5", "NULL"], ["NULL", "NULL", "-0.25", "say \"hi\", then"], )"
                 R"(["\\N", "04109", "1,234.5", "a;b"]])"},
        });
    // Python's QUOTE_NONNUMERIC reader turns what is bare into numbers: the
    // plain numbers, and neither 04109 nor 1,234.5 nor an empty value.
    expectOutputs(
        "csv-nonnumeric",
        {
            {{"--quote", "nonnumeric"},
             "\"Name\",\"Qty\",\"Price\",\"Note\"\n\"Ann\",12,3.5,\"\"\n"
             "\"NULL\",\"\",-0.25,\"say \"\"hi\"\", then\"\n"
             "\"\\N\",\"04109\",\"1,234.5\",\"a;b\"\n",
             std::string("[") + kHeader +
                 R"(, ["Ann", 12.0, 3.5, ""], ["NULL", "", -0.25, "say \"hi\", then"], )"
                 R"(["\\N", "04109", "1,234.5", "a;b"]])"},
            {{"--quote", "nonnumeric", "--with-position", "--limit", "1"},
             "\"_position\",\"Name\",\"Qty\",\"Price\",\"Note\"\n1152,\"Ann\",12,3.5,\"\"\n",
             R"([["_position", "Name", "Qty", "Price", "Note"], [1152.0, "Ann", 12.0, 3.5, ""]])"},
        });
}

// Unlike in CSV, the reader can tell the two apart here: a field of \N alone comes back as null,
// and the escaped \\N as the string \N. The C++ literal doubles each backslash again, so four of
// them stand for two in the output. Double quotes and commas pass through unquoted, since only
// tabs separate the fields.
TEST(NullMark, TsvWritesTheMarkAndEscapesAValueBackslashN) {
    expectOutputs("tsv", {
                             // PostgreSQL's text format: \N alone is NULL, the value \N is \\N.
                             {{"-f", "tsv", "--null", "\\N"},
                              "Name\tQty\tPrice\tNote\nAnn\t12\t3.5\t\\N\n"
                              "NULL\t\\N\t-0.25\tsay \"hi\", then\n\\\\N\t04109\t1,234.5\ta;b\n",
                              std::string("[") + kHeader +
                                  R"(, ["Ann", "12", "3.5", null], )"
                                  R"(["NULL", null, "-0.25", "say \"hi\", then"], )"
                                  R"(["\\N", "04109", "1,234.5", "a;b"]])"},
                         });
}

// The text of the mark does not reach JSON: an empty value becomes a real null, while the name
// NULL stays a string. Both formats are read back as the same list, so one expected text serves
// for both.
TEST(NullMark, JsonGivesNullForEveryEmptyValue) {
    const std::string records =
        R"([{"Name": "Ann", "Qty": "12", "Price": "3.5", "Note": null}, )"
        R"({"Name": "NULL", "Qty": null, "Price": "-0.25", "Note": "say \"hi\", then"}, )"
        R"({"Name": "\\N", "Qty": "04109", "Price": "1,234.5", "Note": "a;b"}])";
    TempDir dir;
    const std::string file = marksDatabase(dir);
    for (const char *format : {"json", "ndjson"}) {
        SCOPED_TRACE(format);
        const std::string out = dir / (std::string("out.") + format);
        Result run = runFcd({"export", file, "-f", format, "--null", "NULL", "-o", out});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(readBack(format, out), records);
        // Without --null an empty value stays an empty string.
        ASSERT_EQ(runFcd({"export", file, "-f", format, "-o", out}).exitCode, 0);
        // The closing quote straight after the opening one makes this match an empty Note only,
        // not the one that starts with say. The second export wrote to the same path, so this
        // reads the new file.
        EXPECT_NE(readBack(format, out).find(R"("Note": "")"), std::string::npos);
    }
}

TEST(NullMark, SqliteStoresNullForAnEmptyValue) {
    TempDir dir;
    const std::string file = marksDatabase(dir);
    // quote() gives each value as an SQL literal, which keeps apart what plain text could blur:
    // NULL for a null, '' for an empty string, and '12' for text where a stored integer would give
    // 12.
    const std::string query = "SELECT quote(Qty), quote(Note) FROM marks";
    const Rows withNull = {{"'12'", "NULL"}, {"NULL", "'say \"hi\", then'"}, {"'04109'", "'a;b'"}};
    const Rows without = {{"'12'", "''"}, {"''", "'say \"hi\", then'"}, {"'04109'", "'a;b'"}};
    ASSERT_EQ(runFcd({"export", file, "--null", "", "-o", dir / "with.sqlite"}).exitCode, 0);
    EXPECT_EQ(queryDb(dir / "with.sqlite", query), withNull);
    ASSERT_EQ(runFcd({"export", file, "-o", dir / "without.sqlite"}).exitCode, 0);
    EXPECT_EQ(queryDb(dir / "without.sqlite", query), without);
}

// Line ends inside values, which databases rarely hold, straight through
// the CSV writer: a value that holds one is quoted in every style.
TEST(Quote, ValuesWithLineEndsAreQuotedInEveryStyle) {
    // One value for each way a style can decide: a line feed, a carriage return with line feed, a
    // plain number and an empty value. The number is bare except under All. The empty one is bare
    // under Minimal, quoted under All and NonNumeric, and replaced by the bare mark where one is
    // set.
    const std::vector<std::string> values = {"1\n2", "a\r\nb", "7", ""};
    struct Case {
        fcd::QuoteStyle quote;
        std::optional<std::string> mark;
        std::string row;
    };
    const Case cases[] = {
        {fcd::QuoteStyle::Minimal, {}, "\"1\n2\",\"a\r\nb\",7,\n"},
        {fcd::QuoteStyle::All, {}, "\"1\n2\",\"a\r\nb\",\"7\",\"\"\n"},
        {fcd::QuoteStyle::NonNumeric, {}, "\"1\n2\",\"a\r\nb\",7,\"\"\n"},
        {fcd::QuoteStyle::NonNumeric, "NULL", "\"1\n2\",\"a\r\nb\",7,NULL\n"},
    };
    for (const Case &c : cases) {
        std::string out;
        // Declared after the string it fills and before the exporter that writes to it, so the
        // exporter is destroyed first and nothing outlives what it refers to.
        fcd::MemorySink sink(out);
        fcd::TableShape shape;
        // Four columns for the four values, numbered from 1 and named c1 to c4.
        for (int i = 1; i <= 4; ++i)
            shape.columns.push_back({i, "c" + std::to_string(i), "c" + std::to_string(i), 5, {}});
        // Without a header the output is the record's row alone, which is what each case expects.
        shape.header = false;
        shape.csv.quote = c.quote;
        shape.csv.nullMark = c.mark;
        auto exporter = fcd::makeTextExporter(fcd::Format::Csv, sink);
        exporter->begin(shape);
        exporter->record(0, values);
        exporter->finish();
        EXPECT_EQ(out, c.row) << static_cast<int>(c.quote);
    }
}

// A column can be named in another case (qty) or by its number (3 is Price), and --type can be
// repeated. A named type holds whatever the values are: those that do not fit become null and are
// reported, and the export still succeeds.
TEST(NamedTypes, TypeTheNamedColumnsOverInference) {
    TempDir dir;
    const std::string file = marksDatabase(dir);
    const std::string out = dir / "typed.sqlite";
    // Qty infers as text (04109 has a leading zero); named, it is an integer.
    Result run = runFcd({"export", file, "--types", "infer", "--type", "qty=integer", "--type",
                         "3=real", "--type", "Name=boolean", "-o", out});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(saysAbout(
        run.err, file,
        {"--type Name=boolean", "3 values are no boolean", "became null", "the first: 'Ann'"}))
        << run.err;
    // Qty in the second row is empty, so it is NULL without counting as a misfit, whereas the
    // three names are counted. 04109 is stored as 4109, and 1,234.5 as 1234.5 with its thousands
    // separator gone.
    EXPECT_EQ(queryDb(out, "SELECT quote(Name), quote(Qty), quote(Price) FROM marks"),
              (Rows{{"NULL", "12", "3.5"}, {"NULL", "NULL", "-0.25"}, {"NULL", "4109", "1234.5"}}));
    // The export also holds a fields table that gives the reason for each type. The word column is
    // an SQL keyword, hence its quotes in the query.
    EXPECT_EQ(queryDb(out, "SELECT \"column\", type, inferred FROM fields"),
              (Rows{{"Name", "boolean",
                     "set by --type; 3 values that are no boolean became NULL, the first 'Ann'"},
                    {"Qty", "integer", "set by --type"},
                    {"Price", "real", "set by --type"},
                    {"Note", "text", "text: 'say \"hi\", then' is no number"}}));
    // Without --types infer the other columns stay text, and say so.
    const std::string json = dir / "typed.json";
    ASSERT_EQ(runFcd({"export", file, "--type", "Price=real", "-o", json}).exitCode, 0);
    EXPECT_NE(readFile(json).find(
                  R"("column":"Qty","width":10,"type":"text","inferred":"text: not inferred")"),
              std::string::npos)
        << readFile(json);
    run = runFcd({"export", file, "-f", "ndjson", "--type", "Price=real", "--limit", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Naming one type is enough to make empty values null in the other columns too: Note and Qty
    // give null here although they stay text and no --null was given.
    EXPECT_EQ(
        run.out,
        "{\"Name\":\"Ann\",\"Qty\":\"12\",\"Price\":3.5,\"Note\":null}\n"
        "{\"Name\":\"NULL\",\"Qty\":null,\"Price\":-0.25,\"Note\":\"say \\\"hi\\\", then\"}\n");
}

TEST(NamedTypes, DateOrderAndDecimalCommaReachTheExport) {
    TempDir dir;
    const std::string file = writeDatabase(
        dir, "dates.fcd",
        tableOf(Layout::Run, {"Born", "Paid"}, {{"27/08/88", "1.234,5"}, {"01/02/03", "3,14"}}));
    Result run = runFcd({"export", file, "-f", "ndjson", "--types", "infer", "--date-order", "dmy",
                         "--decimal-comma"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Day first, 01/02/03 is 1 February, and its two-digit year falls in 1900-1999, giving
    // 1903-02-01. With the comma as decimal mark the point in 1.234,5 groups thousands, giving
    // 1234.5.
    EXPECT_EQ(
        run.out,
        "{\"Born\":\"1988-08-27\",\"Paid\":1234.5}\n{\"Born\":\"1903-02-01\",\"Paid\":3.14}\n");
    // Month first, the first date is none: named a date, it becomes null.
    run = runFcd({"export", file, "-f", "ndjson", "--type", "Born=date", "--date-order", "mdy"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Born is the only typed column, so Paid keeps its text as stored. 27 cannot be a month, yet
    // the column stays a date because it was named one; only that value is lost.
    EXPECT_EQ(
        run.out,
        "{\"Born\":null,\"Paid\":\"1.234,5\"}\n{\"Born\":\"1903-01-02\",\"Paid\":\"3,14\"}\n");
    EXPECT_TRUE(saysAbout(run.err, file, {"--type Born=date", "1 value is no date", "'27/08/88'"}))
        << run.err;
}

TEST(Shaping, WrongUsageIsRefusedWithReasons) {
    TempDir dir;
    const std::string file = marksDatabase(dir);
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> words;
    };
    // The reasons fall into three kinds: a value that cannot be read, an option that has no effect
    // with the chosen format or without types, and a mark that breaks the format. The mark a,b
    // holds the CSV delimiter, for example, and would come back as two values.
    const Case cases[] = {
        {{"-f", "json", "--type", "Qty=colour"},
         {"--type Qty=colour", "no type \"colour\"", "text, integer, real, date, boolean"}},
        {{"-f", "json", "--type", "Nope=integer"},
         {"--type Nope=integer", "no column Nope", "Name, Qty, Price, Note"}},
        {{"-f", "json", "--type", "9=integer"}, {"no column 9"}},
        {{"-f", "json", "--type", "Qty"}, {"--type takes FIELD=TYPE"}},
        {{"--type", "Qty=integer"}, {"--type applies to sqlite, json and ndjson"}},
        {{"--date-order", "xyz"}, {"--date-order", "xyz", "dmy,mdy,ymd"}},
        {{"-f", "json", "--date-order", "dmy"}, {"--date-order", "--types infer or --type"}},
        {{"-f", "json", "--decimal-comma"}, {"--decimal-comma", "--types infer or --type"}},
        {{"--quote", "some"}, {"--quote", "some", "all,minimal,nonnumeric"}},
        {{"-f", "tsv", "--quote", "all"}, {"--quote applies to csv only"}},
        {{"-f", "json", "--quote", "all"}, {"--quote applies to csv only"}},
        {{"--null", "a,b"}, {"--null a,b", "would not read back as one value"}},
        {{"--null", "\"", "--quote", "all"}, {"--null \"", "would not read back"}},
        {{"-f", "tsv", "--null", "a\tb"}, {"--null", "would not read back"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(traced(c.options));
        std::vector<std::string> args = {"export", file};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result run = runFcd(args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix of the message.
        EXPECT_EQ(run.err.rfind("fcd: ", 0), 0u) << run.err;
        for (const std::string &word : c.words)
            EXPECT_NE(run.err.find(word), std::string::npos) << word << " in " << run.err;
    }
}

}  // namespace
}  // namespace fcdtool
