// The shaping settings at the end of ExportSettings, through fcd/fcd.h:
// the library applies them as fcd export does, and refuses those that the
// format does not take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fcd/fcd.h"

// Exports records of the example address database to memory and compares the text, the warnings
// and the failure messages with expected ones. Each test opens its own database through
// addresses(), which hands the linked VwGetRtns to the library as the module, then passes the
// database and an ExportSettings to exportToMemory or typedColumns. The expected lines rest on the
// first four records of addresses.fcd, so editing those records changes the results.
extern "C" void VwGetRtns(void **table, uint16_t version);

namespace {

// The callback holds the caller's vector by pointer, so the vector must outlive the database. A
// failed open throws, since gtest's ASSERT macros work only in functions that return void.
fcd::Database addresses(std::vector<std::string> *warnings = nullptr) {
    fcd::OpenOptions options;
    if (warnings != nullptr)
        options.notices = [warnings](const fcd::Notice &n) { warnings->push_back(n.message); };
    fcd::Result<fcd::Database> db = fcd::Database::open(fcd::Module::linked(VwGetRtns),
                                                        FCD_EXAMPLES_DIR "/addresses.fcd", options);
    if (!db.ok()) throw std::runtime_error(db.failure().message);
    return std::move(db.value());
}

fcd::ExportSettings firstFour(fcd::Format format) {
    fcd::ExportSettings settings;
    settings.format = format;
    settings.fields = "Name,Postcode,Phone";
    settings.limit = 4;
    return settings;
}

// A failure comes back as text, so a refused export shows its message in the failed comparison.
std::string exported(fcd::Database &db, const fcd::ExportSettings &settings) {
    std::string out;
    fcd::Result<fcd::Exported> done = fcd::exportToMemory(db, settings, &out);
    if (!done.ok()) return "failed: " + done.failure().message;
    return out;
}

TEST(LibraryShaping, MarksQuotesAndTypesAsFcdExportDoes) {
    std::vector<std::string> warnings;
    fcd::Database db = addresses(&warnings);
    fcd::ExportSettings csv = firstFour(fcd::Format::Csv);
    csv.nullMark = "NULL";
    // Values that read as numbers stay bare, such as 69003, while "211 34" is quoted for its
    // blank. The null mark is unquoted too, which tells a missing phone from a phone whose text is
    // NULL.
    csv.quote = fcd::QuoteStyle::NonNumeric;
    EXPECT_EQ(exported(db, csv),
              "\"Name\",\"Postcode\",\"Phone\"\n"
              "\"François Lefèvre\",69003,\"+33 4 72 00 11 22\"\n"
              "\"Jürgen Müller\",50667,\"+49 221 555 010\"\n"
              "\"Zoë Dupré\",1204,NULL\n"
              "\"Björn Ström\",\"211 34\",\"+46 40 123 45\"\n");

    fcd::ExportSettings ndjson = firstFour(fcd::Format::Ndjson);
    ndjson.nullMark = "";
    // The number counts the database's fields, not the selected ones: 3 gives Postcode its type,
    // though it stands second in the field list.
    ndjson.columnTypes = {{"3", fcd::ColumnType::Integer}};  // the field number
    EXPECT_EQ(exported(db, ndjson),
              "{\"Name\":\"François Lefèvre\",\"Postcode\":69003,\"Phone\":\"+33 4 72 00 11 22\"}\n"
              "{\"Name\":\"Jürgen Müller\",\"Postcode\":50667,\"Phone\":\"+49 221 555 010\"}\n"
              "{\"Name\":\"Zoë Dupré\",\"Postcode\":1204,\"Phone\":null}\n"
              "{\"Name\":\"Björn Ström\",\"Postcode\":null,\"Phone\":\"+46 40 123 45\"}\n");
    // The vector gathers notices from the opening and both exports, so a size of 1 also shows that
    // the CSV export gave none.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("1 value is no integer and became null (the first: '211 34')"),
              std::string::npos)
        << warnings[0];
}

TEST(LibraryShaping, TypedColumnsFollowTheNamedTypes) {
    fcd::Database db = addresses();
    fcd::ExportSettings settings;
    settings.fields = "Postcode";
    // The key is matched without regard to case: postcode finds Postcode.
    settings.columnTypes = {{"postcode", fcd::ColumnType::Integer}};
    fcd::Result<std::vector<fcd::TypedColumn>> columns = fcd::typedColumns(db, settings);
    ASSERT_TRUE(columns.ok()) << columns.failure().message;
    const fcd::TypedColumn &postcode = columns.value().at(0);
    EXPECT_EQ(postcode.type, fcd::ColumnType::Integer);
    // Postcodes with letters or blanks fit no integer: the first is said.
    EXPECT_EQ(postcode.how.rfind("set by --type; ", 0), 0u) << postcode.how;
    EXPECT_NE(postcode.how.find("no integer became NULL, the first '211 34'"), std::string::npos)
        << postcode.how;
    // A leading zero does not keep a text from being an integer; it is just dropped.
    EXPECT_EQ(postcode.value("04109").integer, 4109);
    EXPECT_EQ(postcode.value("211 34").kind, fcd::TypedValue::Kind::Null);
}

TEST(LibraryShaping, RefusesWhatTheFormatDoesNotTake) {
    fcd::Database db = addresses();
    struct Case {
        fcd::ExportSettings settings;
        const char *words;
    };
    std::vector<Case> cases(5);
    cases[0].settings.format = fcd::Format::Tsv;
    cases[0].settings.quote = fcd::QuoteStyle::All;
    cases[0].words = "--quote applies to csv only";
    cases[1].settings.format = fcd::Format::Json;
    cases[1].settings.dateOrder = fcd::DateOrder::DayMonthYear;
    cases[1].words = "--types infer or --type";
    cases[2].settings.format = fcd::Format::Json;
    cases[2].settings.columnTypes = {{"Nope", fcd::ColumnType::Date}};
    cases[2].words = "no column Nope";
    cases[3].settings.columnTypes = {{"Name", fcd::ColumnType::Date}};
    cases[3].words = "--type applies to sqlite, json and ndjson";
    cases[4].settings.nullMark = "a\nb";
    cases[4].words = "would not read back as one value";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words);
        std::string out;
        fcd::Result<fcd::Exported> refused = fcd::exportToMemory(db, c.settings, &out);
        // This has to stop the test when an export succeeds, because failure() is read right after
        // it.
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.failure().kind, fcd::FailureKind::Usage);
        EXPECT_NE(refused.failure().message.find(c.words), std::string::npos)
            << refused.failure().message;
    }
}

}  // namespace
