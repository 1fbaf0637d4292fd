// The reading library as its callers see it, through fcd/fcd.h only: a
// database opened by its path or from bytes gives its fields, its records
// in file order and one record by its position; each kind of failure comes
// back as a value of that kind; the module linked in and the module loaded
// from libxf_fcd.so read alike; an export into memory is the bytes that
// fcd export writes; columns are typed as the typed exports type them.
#include "fcd/fcd.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "db_writer.h"

// Checks fcd/fcd.h from the caller's side with small databases built in memory and a stored
// example. The tests of reading turn a three-record catalogue into bytes with the writer, open
// them from memory or through a temporary file, and compare what comes back with literal values.
// Those of exports and column types open books.fcd instead and compare with golden files or
// literal text. The modules are function-local statics shared by the tests, while each database is
// opened afresh. Tests on the Library fixture run once for each layout, so whatever they expect
// must hold in both.
extern "C" void VwGetRtns(void **table, uint16_t version);

namespace {

using fcd::FailureKind;
using fcdwriter::Layout;

// Builds a value one byte at a time, since bytes of 0x80 or more have to be written as attributed
// characters and the rest as plain ones. In "Caf\x82 Society" only the fourth character goes
// through attributed. An empty string leaves the loop unentered and gives an empty Text.
fcdwriter::Text stored(const std::string &s) {
    fcdwriter::Text text;
    for (char c : s) {
        const std::string one(1, c);
        // The cast matters where char is signed: 0x82 would compare as a negative number there,
        // fall below 0x80 and be written as plain.
        text = text + (static_cast<unsigned char>(c) >= 0x80 ? fcdwriter::attributed(one)
                                                             : fcdwriter::plain(one));
    }
    return text;
}

// Three fields, the second name taken twice in other case.
fcdwriter::Database catalogue(Layout layout) {
    fcdwriter::Database db;
    db.layout = layout;
    // The colon ends the label on the form and is no part of the name: the tests expect "Title"
    // back from "Title:".
    for (const char *name : {"Title", "Author", "author"})
        db.form.push_back(
            fcdwriter::item(fcdwriter::label(std::string(name) + ":") + fcdwriter::plain("   ")));
    // The values cover a plain text, a character above 0x7F and an empty last field. Tests compare
    // against these literals, so a change here needs the same change in the expected rows and in
    // the counts of 3.
    db.records = {{fcdwriter::item(stored("Emma")), fcdwriter::item(stored("Austen")),
                   fcdwriter::item(stored("J."))},
                  {fcdwriter::item(stored("Caf\x82 Society")), fcdwriter::item(stored("Zola")),
                   fcdwriter::item(stored(""))},
                  {fcdwriter::item(stored("Ulysses")), fcdwriter::item(stored("Joyce")),
                   fcdwriter::item(stored("J."))}};
    return db;
}

std::vector<uint8_t> bytesOf(const fcdwriter::Database &db) { return fcdwriter::build(db).bytes; }

std::string writeTemp(const std::string &name, const std::vector<uint8_t> &bytes) {
    const std::string path = testing::TempDir() + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a caller opens the path. Binary mode keeps bytes equal to a newline from being translated on
    // platforms that do so.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A file that can't be opened reads as an empty string, so a missing golden or export shows up as
// a failed comparison in the caller.
std::string readFile(const std::string &path) {
    std::stringstream s;
    s << std::ifstream(path, std::ios::binary).rdbuf();
    return s.str();
}

const fcd::Module &linkedModule() {
    // Made at the first call and kept to the end of the program, so databases opened by different
    // tests share one module.
    static const fcd::Module module = fcd::Module::linked(&VwGetRtns);
    return module;
}

const fcd::Module &loadedModule() {
    static const fcd::Module module = [] {
        fcd::Result<fcd::Module> loaded = fcd::Module::load(FCD_MODULE_PATH);
        // An ASSERT can't be used in a function that returns a value, so a failed load throws with
        // its message. The static then stays unset, and the next test that calls this tries the
        // load again.
        if (!loaded) throw std::runtime_error(loaded.failure().message);
        return loaded.value();
    }();
    return module;
}

// The two lists run in parallel: values[i] holds the fields of the record at positions[i]. The
// strings are owned copies, usable after the reader has moved on.
struct Read {
    std::vector<int32_t> positions;
    std::vector<std::vector<std::string>> values;  // converted
};

// Reads a database from its first record to its last. Failures are recorded with EXPECT, as the
// function returns a value; a reader that can't be had gives an empty Read, which the callers'
// comparisons then catch.
Read readAll(const fcd::Database &db) {
    Read read;
    fcd::Result<fcd::Records> records = db.records();
    EXPECT_TRUE(records.ok()) << records.failure().message;
    if (!records) return read;
    fcd::RecordView record;
    // The same view is filled again for each record, so its values are converted to strings before
    // the next call.
    while (records->next(&record)) {
        read.positions.push_back(record.position);
        read.values.emplace_back();
        for (size_t f = 0; f < record.count; ++f)
            read.values.back().push_back(db.text(record.value(f)));
    }
    // next returns false at the end and on a failure alike; only this check tells a complete read
    // from one that broke off.
    EXPECT_FALSE(records->failure().has_value()) << records->failure()->message;
    return read;
}

class Library : public testing::TestWithParam<Layout> {};

TEST_P(Library, OpensByPathAndFromBytesAlike) {
    const std::vector<uint8_t> bytes = bytesOf(catalogue(GetParam()));
    // Each layout has its own file name, so the two instances of this test can run at the same
    // time without overwriting each other's file.
    const std::string path = writeTemp(
        GetParam() == Layout::Run ? "fcd-library-run.fcd" : "fcd-library-linked.fcd", bytes);
    fcd::Result<fcd::Database> byPath = fcd::Database::open(linkedModule(), path);
    fcd::Result<fcd::Database> fromBytes = fcd::Database::fromBytes(linkedModule(), bytes);
    ASSERT_TRUE(byPath.ok()) << byPath.failure().message;
    ASSERT_TRUE(fromBytes.ok()) << fromBytes.failure().message;
    // One set of checks runs over both databases through pointers, so neither way of opening can
    // pass with weaker expectations.
    for (const fcd::Database *db : {&byPath.value(), &fromBytes.value()}) {
        EXPECT_EQ(db->layout(), GetParam() == Layout::Run ? fcd::Layout::Run : fcd::Layout::Linked);
        EXPECT_EQ(db->declaredRecords(), 3u);
        EXPECT_EQ(db->size(), static_cast<int64_t>(bytes.size()));
        EXPECT_FALSE(db->salvaged());
        ASSERT_EQ(db->fields().size(), 3u);
        // Pairs of name and column. The name keeps its spelling from the form, while the column
        // must be unique without regard to case: "author" meets "Author" and becomes "author_2".
        const std::vector<std::pair<std::string, std::string>> names = {
            {"Title", "Title"}, {"Author", "Author"}, {"author", "author_2"}};
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(db->fields()[i].number, static_cast<int>(i + 1));
            EXPECT_EQ(db->fields()[i].name, names[i].first);
            EXPECT_EQ(db->fields()[i].column, names[i].second);
            EXPECT_GT(db->fields()[i].width, 0u);
        }
        const Read read = readAll(*db);
        // The stored byte 0x82 comes out as the two UTF-8 bytes C3 A9, and the empty third value
        // keeps its place in the row as "".
        const std::vector<std::vector<std::string>> expected = {{"Emma", "Austen", "J."},
                                                                {"Caf\xC3\xA9 Society", "Zola", ""},
                                                                {"Ulysses", "Joyce", "J."}};
        EXPECT_EQ(read.values, expected);
    }
    // A database opened by path is named by that path; one from bytes is called "bytes" when the
    // options give no name.
    EXPECT_EQ(byPath->name(), path);
    EXPECT_EQ(fromBytes->name(), "bytes");
    EXPECT_EQ(readAll(byPath.value()).positions, readAll(fromBytes.value()).positions);
}

TEST_P(Library, RereadsEachRecordAtItsPosition) {
    fcd::Result<fcd::Database> db =
        fcd::Database::fromBytes(linkedModule(), bytesOf(catalogue(GetParam())));
    ASSERT_TRUE(db.ok()) << db.failure().message;
    const Read read = readAll(db.value());
    // The count has to be right before positions[0] and values[i][0] are used below, hence ASSERT
    // and not EXPECT.
    ASSERT_EQ(read.positions.size(), 3u);
    // Backwards, so that no record is found by reading on from the last one.
    for (size_t i = read.positions.size(); i-- > 0;) {
        fcd::Result<fcd::RecordView> record = db->recordAt(read.positions[i]);
        ASSERT_TRUE(record.ok()) << record.failure().message;
        EXPECT_EQ(record->position, read.positions[i]);
        EXPECT_EQ(db->text(record->value(0)), read.values[i][0]);
    }
    // One past the first record's position is the start of no record in either layout. The call
    // must fail with NoRecord, not settle for a record nearby.
    fcd::Result<fcd::RecordView> none = db->recordAt(read.positions[0] + 1);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.failure().kind, FailureKind::NoRecord);
    EXPECT_NE(none.failure().message.find("no record starts at position"), std::string::npos);
}

TEST_P(Library, TheLinkedAndTheLoadedModuleReadAlike) {
    const std::vector<uint8_t> bytes = bytesOf(catalogue(GetParam()));
    fcd::Result<fcd::Database> linked = fcd::Database::fromBytes(linkedModule(), bytes);
    fcd::Result<fcd::Database> loaded = fcd::Database::fromBytes(loadedModule(), bytes);
    // Both results are checked before either is dereferenced.
    ASSERT_TRUE(linked.ok() && loaded.ok());
    EXPECT_EQ(loaded->formatName(), linked->formatName());
    EXPECT_EQ(loaded->fields().size(), linked->fields().size());
    const Read a = readAll(linked.value()), b = readAll(loaded.value());
    EXPECT_EQ(a.positions, b.positions);
    EXPECT_EQ(a.values, b.values);
    // The path tells the two modules apart, which proves that the comparison above did not read
    // through the same one twice.
    EXPECT_TRUE(loadedModule().path().ends_with("libxf_fcd.so"));
    EXPECT_TRUE(linkedModule().path().empty());
}

// The lambda names the instances, so a failure is reported under /Run or /Linked and not under an
// index.
INSTANTIATE_TEST_SUITE_P(Layouts, Library, testing::Values(Layout::Run, Layout::Linked),
                         [](const auto &info) {
                             return info.param == Layout::Run ? "Run" : "Linked";
                         });

// Each kind of failure, with the few words that tell it and its details.
TEST(LibraryFailures, SayWhichKindTheyAre) {
    const std::vector<uint8_t> good = bytesOf(catalogue(Layout::Run));
    // The linked layout's open reads the start of every block: one lost is seen at once.
    std::vector<uint8_t> cut = bytesOf(catalogue(Layout::Linked));
    cut.resize(cut.size() - 128);
    std::vector<uint8_t> damaged = good;
    damaged[22] = 0xF8;  // the field count, far more than a record holds
    const std::string text = "not a database, only a few words\n";
    // This case opens the undamaged bytes, so the encoding is the one thing left to refuse.
    fcd::OpenOptions unknownCodePage;
    unknownCodePage.encoding = "no-such-code";
    // The five databases are opened while the array is being filled, before the loop looks at any.
    // The checks behind the loop index this table by position, so a new case belongs at the end.
    struct Case {
        const char *name;
        fcd::Result<fcd::Database> opened;
        FailureKind kind;
        const char *says;
    } cases[] = {
        {"NotADatabase",
         fcd::Database::fromBytes(linkedModule(), std::vector<uint8_t>(text.begin(), text.end())),
         FailureKind::NotADatabase, "not a First Choice database"},
        {"CutShort", fcd::Database::fromBytes(linkedModule(), cut), FailureKind::CutShort,
         "cut short"},
        {"Damaged", fcd::Database::fromBytes(linkedModule(), damaged), FailureKind::Damaged,
         "the header looks damaged"},
        {"Io", fcd::Database::open(linkedModule(), testing::TempDir() + "no-such.fcd"),
         FailureKind::Io, "No such file or directory"},
        {"Usage", fcd::Database::fromBytes(linkedModule(), good, unknownCodePage),
         FailureKind::Usage, "unknown encoding"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.opened.ok());
        EXPECT_EQ(c.opened.failure().kind, c.kind);
        EXPECT_NE(c.opened.failure().message.find(c.says), std::string::npos)
            << c.opened.failure().message;
    }
    // Details that only some kinds carry: 1 is CutShort, with the size of the shortened bytes; 2
    // is Damaged and 3 is Io, each with a reason apart from the message.
    EXPECT_EQ(cases[1].opened.failure().size, static_cast<int64_t>(cut.size()));
    EXPECT_NE(cases[2].opened.failure().reason.find("header"), std::string::npos);
    EXPECT_EQ(cases[3].opened.failure().reason, "No such file or directory");

    fcd::Result<fcd::Module> missing = fcd::Module::load(testing::TempDir() + "no-module.so");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.failure().kind, FailureKind::Module);
}

// Salvage reads what it recovers, and says so to the notices.
TEST(LibrarySalvage, ReadsTheRepairedImageAndTellsTheNotices) {
    std::vector<uint8_t> bytes = bytesOf(catalogue(Layout::Run));
    // Only the header is altered; the blocks of all three records stay as written, which is why
    // salvage is expected to find 3 intact.
    bytes[17] = '2';  // the version byte: the linked layout, over blocks of the run layout
    std::vector<fcd::Notice> notices;
    fcd::OpenOptions options;
    options.salvage = true;
    options.name = "flipped.fcd";
    // The callback holds a reference to notices, which is declared before the options and the
    // database and so outlives both.
    options.notices = [&](const fcd::Notice &notice) { notices.push_back(notice); };
    fcd::Result<fcd::Database> db = fcd::Database::fromBytes(linkedModule(), bytes, options);
    ASSERT_TRUE(db.ok()) << db.failure().message;
    EXPECT_TRUE(db->salvaged());
    EXPECT_EQ(readAll(db.value()).values.size(), 3u);
    // Counted after the whole read, so neither opening nor reading may add a second notice.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, fcd::Notice::Kind::Note);
    EXPECT_EQ(notices[0].name, "flipped.fcd");
    // rfind with position 0 tests for a prefix: the message may go on after these words.
    EXPECT_EQ(notices[0].message.rfind("salvaged: records 3 intact", 0), 0u) << notices[0].message;
}

fcd::ExportSettings settings(fcd::Format format, bool withPosition = false,
                             bool inferTypes = false) {
    fcd::ExportSettings settings;
    settings.format = format;
    settings.withPosition = withPosition;
    settings.inferTypes = inferTypes;
    return settings;
}

// An export into memory is what fcd export writes into a file.
TEST(LibraryExport, IntoMemoryIsWhatFcdWrites) {
    fcd::Result<fcd::Database> db =
        fcd::Database::open(loadedModule(), FCD_EXAMPLES_DIR "/books.fcd");
    ASSERT_TRUE(db.ok()) << db.failure().message;
    // Position and type inference are switched on in some rows only, so JSON appears twice: once
    // with plain values and once typed.
    struct Case {
        const char *golden;
        fcd::ExportSettings settings;
    } cases[] = {
        {"books.csv", settings(fcd::Format::Csv)},
        {"books.tsv", settings(fcd::Format::Tsv, true)},
        {"books.json", settings(fcd::Format::Json)},
        {"books.ndjson", settings(fcd::Format::Ndjson, true)},
        {"books.json-typed", settings(fcd::Format::Json, false, true)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.golden);
        std::string out;
        fcd::Result<fcd::Exported> done = fcd::exportToMemory(db.value(), c.settings, &out);
        ASSERT_TRUE(done.ok()) << done.failure().message;
        EXPECT_TRUE(done->whole);
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print both files in full; the
        // trace gives the golden's name.
        EXPECT_TRUE(out == readFile(std::string(FCD_GOLDEN_DIR "/") + c.golden));
    }
    // Into a file too, sqlite included; the file is there once it is whole.
    const std::string csv = testing::TempDir() + "fcd-library-books.csv";
    ASSERT_TRUE(fcd::exportToFile(db.value(), settings(fcd::Format::Csv), csv).ok());
    EXPECT_TRUE(readFile(csv) == readFile(FCD_GOLDEN_DIR "/books.csv"));
    const std::string sqlite = testing::TempDir() + "fcd-library-books.sqlite";
    ASSERT_TRUE(fcd::exportToFile(db.value(), settings(fcd::Format::Sqlite), sqlite).ok());
    // The SQLite file is checked by the text its format begins with, not against a golden file.
    EXPECT_EQ(readFile(sqlite).rfind("SQLite format 3", 0), 0u);

    std::string out;
    // Type inference is refused for CSV as a usage error, and before anything is written: out must
    // still be empty.
    fcd::Result<fcd::Exported> refused =
        fcd::exportToMemory(db.value(), settings(fcd::Format::Csv, false, true), &out);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure().kind, FailureKind::Usage);
    EXPECT_TRUE(out.empty());
}

// SQL for a dialect, into memory and into a file alike, the table named.
TEST(LibraryExport, SqlForADialect) {
    fcd::Result<fcd::Database> db =
        fcd::Database::open(loadedModule(), FCD_EXAMPLES_DIR "/books.fcd");
    ASSERT_TRUE(db.ok()) << db.failure().message;
    // With inference on, Year becomes a BIGINT column and 1943 stands without quotes, while Title
    // stays TEXT and is quoted.
    fcd::ExportSettings sql = settings(fcd::Format::Sql, false, true);
    sql.dialect = fcd::SqlDialect::Postgres;
    sql.table = "catalogue";
    sql.fields = "Title,Year";
    // One record is enough to fix the whole script, from the SET lines to COMMIT, as one literal.
    sql.limit = 1;
    std::string out;
    ASSERT_TRUE(fcd::exportToMemory(db.value(), sql, &out).ok());
    EXPECT_EQ(out,
              "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\nBEGIN;\n"
              "CREATE TABLE \"catalogue\" (\"Title\" TEXT, \"Year\" BIGINT);\n"
              "INSERT INTO \"catalogue\" (\"Title\", \"Year\") VALUES\n"
              "('Le Petit Prince', 1943);\nCOMMIT;\n");
    const std::string file = testing::TempDir() + "fcd-library-books.sql";
    ASSERT_TRUE(fcd::exportToFile(db.value(), sql, file).ok());
    EXPECT_EQ(readFile(file), out);
}

// The library applies the field choice and the limit as fcd export does.
TEST(LibraryExport, TakesRangesExclusionAndALimit) {
    fcd::Result<fcd::Database> db =
        fcd::Database::open(loadedModule(), FCD_EXAMPLES_DIR "/books.fcd");
    ASSERT_TRUE(db.ok()) << db.failure().message;
    fcd::ExportSettings shaped = settings(fcd::Format::Csv);
    // The range takes fields 1 to 3, Title, Author and Year; the exclusion then drops Author,
    // leaving the header "Title,Year".
    shaped.fields = "1-3";
    shaped.exclude = "Author";
    shaped.limit = 2;
    std::string out;
    fcd::Result<fcd::Exported> done = fcd::exportToMemory(db.value(), shaped, &out);
    ASSERT_TRUE(done.ok()) << done.failure().message;
    // The count is of records, so the header line is not in it: three lines of CSV, two records.
    EXPECT_EQ(done->records, 2u);
    EXPECT_EQ(out, "Title,Year\nLe Petit Prince,1943\nDer Zauberberg,1924\n");

    // The exclusion and the limit stay set from above; only the range changes, and running
    // backwards it is refused, not swapped.
    shaped.fields = "3-1";
    out.clear();
    fcd::Result<fcd::Exported> refused = fcd::exportToMemory(db.value(), shaped, &out);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure().kind, FailureKind::Usage);
    EXPECT_NE(refused.failure().message.find("ends before it starts"), std::string::npos);
}

// Columns are typed as the typed exports type them, and so are their values.
TEST(LibraryTypes, AsTheTypedExportTypesThem) {
    fcd::Result<fcd::Database> db =
        fcd::Database::open(linkedModule(), FCD_EXAMPLES_DIR "/books.fcd");
    ASSERT_TRUE(db.ok()) << db.failure().message;
    fcd::ExportSettings chosen;
    // Asked for against the order of the file, where Title comes first, so the indexes below also
    // prove that the columns follow the list.
    chosen.fields = "Year,Title";
    fcd::Result<std::vector<fcd::TypedColumn>> columns = fcd::typedColumns(db.value(), chosen);
    ASSERT_TRUE(columns.ok()) << columns.failure().message;
    ASSERT_EQ(columns->size(), 2u);
    // References into the vector held by columns, which must live as long as they are used.
    const fcd::TypedColumn &year = columns.value()[0], &title = columns.value()[1];
    EXPECT_EQ(year.field.name, "Year");
    EXPECT_EQ(year.type, fcd::ColumnType::Integer);
    EXPECT_EQ(year.how, "integers");
    EXPECT_EQ(title.type, fcd::ColumnType::Text);
    // The same words as the typed JSON export's list of fields.
    const std::string typedJson = readFile(FCD_GOLDEN_DIR "/books.json-typed");
    // The wording is looked up in the golden file and not spelled out here, so the library and the
    // export can't drift apart unnoticed.
    EXPECT_NE(typedJson.find("\"inferred\":\"" + title.how + "\""), std::string::npos) << title.how;

    const fcd::TypedValue y = year.value("1943");
    EXPECT_EQ(y.kind, fcd::TypedValue::Kind::Integer);
    EXPECT_EQ(y.integer, 1943);
    // An empty value in an integer column is Null, neither zero nor an error.
    EXPECT_EQ(year.value("").kind, fcd::TypedValue::Kind::Null);
    const fcd::TypedValue t = title.value("Emma");
    EXPECT_EQ(t.kind, fcd::TypedValue::Kind::Text);
    EXPECT_EQ(t.text, "Emma");

    fcd::ExportSettings badPivot;
    // Nothing else is set, so the pivot alone causes the refusal.
    badPivot.centuryPivot = 5;
    fcd::Result<std::vector<fcd::TypedColumn>> refused = fcd::typedColumns(db.value(), badPivot);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure().kind, FailureKind::Usage);
}

}  // namespace
