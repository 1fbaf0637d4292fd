// A header that claims more than the blocks hold is said to look damaged,
// once, with the way to --salvage; "cut short" is kept for files whose
// blocks fit a longer file (tests/tool/cut_short_test.cpp).
#include <gtest/gtest.h>

#include "tool_harness.h"

namespace fcdtool {
namespace {

using fcdtest::Database;
using fcdtest::Image;
using fcdtest::Layout;

// An address list of short records, one block each, in the run layout.
Database addresses(size_t records) {
    Database db;
    db.layout = Layout::Run;
    for (const char *name : {"Name", "Street", "City", "Phone"})
        db.form.push_back(fcdtest::item(fcdtest::label(std::string(name) + ":")));
    // Values are numbered so that rows differ: record 0 is Name 0, 0 Elm St, Leeds, 555-1000.
    for (size_t i = 0; i < records; ++i)
        db.records.push_back({value("Name " + std::to_string(i)),
                              value(std::to_string(i) + " Elm St"), value("Leeds"),
                              value("555-" + std::to_string(1000 + i))});
    return db;
}

struct HeaderCase {
    const char *name;
    // Changes the finished image, so the blocks still hold what was built and just the header
    // disagrees with them. The lambdas below capture nothing, which lets them convert to this
    // pointer.
    void (*damage)(Image &image);
    const char *says;  // what the message says the header claims
};

// The form has four fields. 248 is more than a one-block record can hold, and 32767 is the largest
// value of a signed 16-bit number. The character '2' is the byte 0x32 that the third message
// quotes.
const HeaderCase kCases[] = {
    {"FieldCountTimesSixty", [](Image &image) { fcdtest::setWord(image, 22, 248); },
     "it gives 248 fields, more than the first record's 1 block holds"},
    {"FieldCountAtItsMost", [](Image &image) { fcdtest::setWord(image, 22, 32767); },
     "it gives 32767 fields"},
    {"VersionByteFlipped", [](Image &image) { fcdtest::setByte(image, 17, '2'); },
     "its version byte (0x32) gives the linked layout, but the blocks are those of the run "
     "layout"},
};

void PrintTo(const HeaderCase &c, std::ostream *out) { *out << c.name; }

class DamagedHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(DamagedHeader, IsSaidOnceAndNeverCalledCutShort) {
    const HeaderCase &c = GetParam();
    Image image = fcdtest::build(addresses(40));
    c.damage(image);
    TempDir dir;
    const std::string file = dir / "damaged.fcd";
    writeFile(file, std::string(image.bytes.begin(), image.bytes.end()));
    for (const char *format : {"csv", "json", "sqlite"}) {
        SCOPED_TRACE(format);
        const std::string out = dir / (std::string("out.") + format);
        // No -f is given; the format comes from the extension of the output name, and the message
        // must be the same for all three.
        Result run = runFcd({"export", file, "-o", out});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err.find("cut short"), std::string::npos) << run.err;
        // One line break means one line: the damage is not reported again by a later step.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // rfind with position 0 can match at the very start alone, so this checks how the message
        // begins.
        EXPECT_EQ(run.err.rfind("fcd: " + file + ": the header looks damaged: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--salvage recovers the records that are still there"),
                  std::string::npos);
        // The refusal must leave no output behind, not even an empty file.
        EXPECT_FALSE(exists(out));
    }
    Result info = runFcd({"info", file});
    EXPECT_EQ(info.exitCode, 1);
    // info gives the same reason in its report on standard output instead.
    EXPECT_NE(info.out.find("taken:    no: the header looks damaged: "), std::string::npos)
        << info.out;
}

INSTANTIATE_TEST_SUITE_P(Claims, DamagedHeader, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fcdtool
