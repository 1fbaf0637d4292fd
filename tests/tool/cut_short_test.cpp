// Databases cut short: never read as if they were whole. A file whose
// structure is cut off is refused with a message that says so; a file cut
// inside its last record is taken, that record is left out with a warning,
// and the exit status is 1. Whole files, also those whose last block ends
// early, read as before with no warning.
#include <gtest/gtest.h>

#include "tool_harness.h"

namespace fcdtool {
namespace {

using fcdtest::Database;
using fcdtest::Image;
using fcdtest::Layout;

// Ends the names of the parameterized tests, as in InsideABlockLinked.
const char *layoutName(Layout layout) { return layout == Layout::Run ? "Run" : "Linked"; }

// Five contacts; the last one runs over two blocks and ends in its phone
// number, so a cut can fall inside its last value or before it.
Database contacts(Layout layout) {
    Database db;
    db.layout = layout;
    for (const char *name : {"Name", "City", "Phone"})
        db.form.push_back(fcdtest::item(fcdtest::label(std::string(name) + ":")));
    db.records.push_back({value("Ann Lee"), value("Leeds"), value("555-0101")});
    db.records.push_back({value("Bo Ek"), value("Lund"), value("555-0102")});
    db.records.push_back({value("Cy Roe"), value("Cork"), value("555-0103")});
    db.records.push_back({value("Di Fox"), value("Deal"), value("555-0104")});
    // The city of 181 letters is what carries this record into a second block. "Zo" must not occur
    // again after the name: the tests search backwards for it to find where the last CSV row
    // starts.
    db.records.push_back(
        {value("Zo\x89 Quist"), value("Z" + std::string(180, 'z')), value("555-0089")});
    return db;
}

std::string bytesOf(const Image &image) { return {image.bytes.begin(), image.bytes.end()}; }

std::string csvOf(const std::string &file) {
    Result run = runFcd({"export", file});
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so cannot be
    // used in a function that returns a string.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
}

// Where each kind of cut falls in the contacts database.
enum class Cut {
    // The record's second block is gone completely, while its first is whole.
    AtTheLastBlock,
    InsideTheLastRecordsFirstBlock,
    AtTheLastRecord,
    // Of 555-0089 the part 555-0 is left, so the value's length promises more than the file holds.
    InsideTheLastValue,
    // The phone number is gone together with its length, and the file ends after the city.
    BeforeTheLastValue
};

struct CutCase {
    const char *name;
    Cut cut;
    bool taken;  // the file is taken and the last record left out
};

// Turns a kind of cut into the number of bytes to keep. Block numbers times kBlockSize give block
// starts, while contentEnds, looked up by block number, is already an offset in the file. The
// image must still be uncut.
size_t cutOffset(const Image &image, Cut cut) {
    const std::vector<int> &last = image.recordChains.back();
    switch (cut) {
    case Cut::AtTheLastBlock: return static_cast<size_t>(last.back()) * kBlockSize;
    case Cut::InsideTheLastRecordsFirstBlock:
        return static_cast<size_t>(last.front()) * kBlockSize + 60;
    case Cut::AtTheLastRecord: return static_cast<size_t>(last.front()) * kBlockSize;
    case Cut::InsideTheLastValue: return image.contentEnds[last.back()] - 3;
    case Cut::BeforeTheLastValue:
        // Two bytes of length and the eight characters of 555-0089 make the 10.
        return image.contentEnds[last.back()] - 10;  // length and 8 digits
    }
    return 0;
}

// The first three cuts take away a block or part of the chain, so the file is refused. The last
// two fall within the contents of the final block, so the file is taken without its last record.
const CutCase kCuts[] = {
    {"AtABlockBoundary", Cut::AtTheLastBlock, false},
    {"InsideABlock", Cut::InsideTheLastRecordsFirstBlock, false},
    {"AtTheStartOfTheLastRecord", Cut::AtTheLastRecord, false},
    {"InsideTheLastValue", Cut::InsideTheLastValue, true},
    {"BeforeTheLastValue", Cut::BeforeTheLastValue, true},
};

void PrintTo(const CutCase &c, std::ostream *out) { *out << c.name; }

class CutShort : public testing::TestWithParam<std::tuple<CutCase, Layout>> {};

TEST_P(CutShort, IsNeverReadAsWhole) {
    const auto &[c, layout] = GetParam();
    TempDir dir;
    std::string whole = writeDatabase(dir, "whole.fcd", contacts(layout));
    // Built a second time from the same contacts because the cut needs the image's block chains
    // and content ends, which the path from writeDatabase does not give.
    Image image = fcdtest::build(contacts(layout));
    size_t size = cutOffset(image, c.cut);
    fcdtest::truncate(image, size);
    std::string file = dir / "cut.fcd";
    writeFile(file, bytesOf(image));
    const std::string sizeText = std::to_string(size) + " bytes";

    Result info = runFcd({"info", file});
    // Status 1 applies to both outcomes, a refused file and one taken without its last record; the
    // messages tell them apart.
    EXPECT_EQ(info.exitCode, 1);
    std::string out = dir / "out.csv";
    Result exported = runFcd({"export", file, "-o", out});
    EXPECT_EQ(exported.exitCode, 1);

    if (!c.taken) {
        const std::string reason = "the file seems to be cut short: it ends after " + sizeText +
                                   ", but its block structure goes on past that; --salvage "
                                   "recovers the records that are still there";
        // info puts the refusal in its report on standard output; export puts it on standard
        // error.
        EXPECT_NE(info.out.find("taken:    no: " + reason), std::string::npos) << info.out;
        EXPECT_TRUE(saysAbout(exported.err, file, {"cut short: it ends after " + sizeText}));
        EXPECT_FALSE(exists(out));
        // The listing also shows that no temporary file was left behind by the failed export.
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"cut.fcd", "whole.fcd"}));
        // Salvage gives back the four records the cut did not reach.
        Result salvaged = runFcd({"export", "--salvage", file});
        EXPECT_EQ(salvaged.exitCode, 1);
        std::string wholeCsv = csvOf(whole);
        // Compared up to the start of the last row, since salvage may add what it finds of the
        // fifth record after the four intact ones.
        EXPECT_EQ(salvaged.out.substr(0, wholeCsv.rfind("Zo")),
                  wholeCsv.substr(0, wholeCsv.rfind("Zo")));
        EXPECT_NE(salvaged.err.find("salvaged: records 4 intact"), std::string::npos)
            << salvaged.err;
        return;
    }
    // Taken: the four whole records are written, the fifth is named and left out.
    const int32_t position = image.recordBlocks.back() * kBlockSize;
    const std::vector<std::string> warning = {
        "warning: record 5 (position " + std::to_string(position) + ")",
        "cut short after " + sizeText, "left out"};
    EXPECT_NE(info.out.find("records:  4 whole, 1 reaching past the end of the file"),
              std::string::npos)
        << info.out;
    EXPECT_TRUE(saysAbout(info.err, file, warning));
    EXPECT_TRUE(saysAbout(exported.err, file, warning));
    std::string expected = csvOf(whole);
    // Erases from the last name to the end, which leaves the header and four rows.
    expected.erase(expected.rfind("Zo"));  // the last row
    EXPECT_EQ(readFile(out), expected);
    // A byte past the end read as 0xFF would be converted to a no-break space, which is C2 A0 in
    // UTF-8. The raw export below does no conversion, so there the byte itself is searched for.
    EXPECT_EQ(readFile(out).find("\xC2\xA0"), std::string::npos);  // 0xFF in code page 437

    Result raw = runFcd({"export", file, "--encoding", "raw", "-f", "tsv"});
    EXPECT_EQ(raw.exitCode, 1);
    EXPECT_EQ(raw.out.find('\xFF'), std::string::npos);
    Result record = runFcd({"record", file, std::to_string(position)});
    EXPECT_EQ(record.exitCode, 1);
    // Asked for by position, the incomplete record gives an error and not even its readable
    // values.
    EXPECT_EQ(record.out, "");
    EXPECT_NE(record.err.find("reaches past the end of the file"), std::string::npos) << record.err;
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutShort,
                         testing::Combine(testing::ValuesIn(kCuts),
                                          testing::Values(Layout::Run, Layout::Linked)),
                         [](const auto &info) {
                             // The layout is part of the name because each cut runs once for each
                             // layout and test names must be unique.
                             return std::string(std::get<0>(info.param).name) +
                                    layoutName(std::get<1>(info.param));
                         });

struct WholeCase {
    const char *name;
    Layout layout;
    // Runs on the database before the image is built; touch runs on the finished image.
    void (*shape)(Database &db);  // how the file is written
    void (*touch)(Image &image);  // header changes that keep it whole
};

void endsEarly(Database &db) { db.endAtLastContentByte = true; }
void formLastEndsEarly(Database &db) {
    db.endAtLastContentByte = true;
    // Once the order is spelled out, every piece is listed: all records first, then the form, so
    // that the form's block is the one that ends early.
    for (size_t i = 0; i < db.records.size(); ++i)
        db.runOrder.push_back({fcdtest::RunPiece::Kind::Record, static_cast<int>(i)});
    db.runOrder.push_back({fcdtest::RunPiece::Kind::Form});
}
void freeBlockLastEndsEarly(Database &db) {
    formLastEndsEarly(db);
    // Follows the form, so the block that ends early belongs to neither a record nor the form.
    db.runOrder.push_back({fcdtest::RunPiece::Kind::Free, 0, 1});
}
// This and untouched do nothing, so the test can call both pointers without a check for null.
void asWritten(Database &) {}
void untouched(Image &) {}
// The header names a last block four beyond the real one, yet no block is missing, so this must
// not count as a cut.
void lastBlockPastTheEnd(Image &image) {
    fcdtest::setWord(image, 2, static_cast<uint16_t>(image.lastBlock + 4));
}
void specRunPastTheEnd(Image &image) {
    fcdtest::setWord(image, 32, static_cast<uint16_t>(image.lastBlock + 2));
}

const WholeCase kWholeCases[] = {
    {"LastBlockEndsEarlyRun", Layout::Run, endsEarly, untouched},
    {"LastBlockEndsEarlyLinked", Layout::Linked, endsEarly, untouched},
    {"FormLastEndsEarly", Layout::Run, formLastEndsEarly, untouched},
    {"FreeBlockLastEndsEarly", Layout::Run, freeBlockLastEndsEarly, untouched},
    {"HeaderLastBlockPastTheEnd", Layout::Run, asWritten, lastBlockPastTheEnd},
    {"HeaderSpecRunPastTheEnd", Layout::Run, asWritten, specRunPastTheEnd},
};

void PrintTo(const WholeCase &c, std::ostream *out) { *out << c.name; }

class WholeFile : public testing::TestWithParam<WholeCase> {};

TEST_P(WholeFile, ReadsAsBeforeWithNoWarning) {
    const WholeCase &c = GetParam();
    Database db = contacts(c.layout);
    TempDir dir;
    // Written before shape changes db, so the reference keeps full blocks and the usual order.
    std::string reference = writeDatabase(dir, "reference.fcd", db);
    c.shape(db);
    Image image = fcdtest::build(db);
    c.touch(image);
    std::string file = dir / "whole.fcd";
    writeFile(file, bytesOf(image));
    if (db.endAtLastContentByte) {
        // Makes sure the shape took effect: a file that ended on a block boundary would not test
        // an early end.
        EXPECT_NE(image.bytes.size() % kBlockSize, 0u);
    }

    Result info = runFcd({"info", file});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.err, "");
    // The line break right after 5 rules out the longer form of this line, which goes on with
    // "whole" and a count of cut records.
    EXPECT_NE(info.out.find("records:  5\n"), std::string::npos) << info.out;
    for (const char *format : {"csv", "json", "sqlite"}) {
        std::string out = dir / (std::string("out.") + format);
        Result run = runFcd({"export", file, "-f", format, "-o", out});
        EXPECT_EQ(run.exitCode, 0) << format << ": " << run.err;
        EXPECT_EQ(run.err, "") << format;
    }
    // The other two formats are checked for status and silence; the rows are compared in CSV.
    EXPECT_EQ(readFile(dir / "out.csv"), csvOf(reference));
}

INSTANTIATE_TEST_SUITE_P(Shapes, WholeFile, testing::ValuesIn(kWholeCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fcdtool
