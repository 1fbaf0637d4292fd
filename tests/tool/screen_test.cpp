// What is meant for the screen keeps its columns: a character that a
// terminal shows in no column (DEL, the C1 controls) is shown as one that
// takes one, in show, in record's listing and in the field list.
#include <gtest/gtest.h>

#include "text/encoding.h"
#include "tool_harness.h"

namespace fcdtool {
namespace {

// The display column of every " | " in the line.
std::vector<size_t> separators(const std::string &line) {
    std::vector<size_t> at;
    for (size_t i = line.find(" | "); i != std::string::npos; i = line.find(" | ", i + 1))
        at.push_back(fcd::displayLength(line.substr(0, i), false));
    return at;
}

TEST(Screen, ControlCharactersTakeAColumnOfTheirOwn) {
    fcdtest::Database db;
    db.layout = fcdtest::Layout::Run;
    for (const char *name : {"Code\x7F:", "Name:", "City:"})
        db.form.push_back(fcdtest::item(fcdtest::label(name)));
    db.records.push_back({value("A\x7F"
                                "1"),
                          value("Ann"), value("Leeds")});
    db.records.push_back({value("\x7F\x7F"), value("Bo"), value("Lund")});
    db.records.push_back({value("C3"), value("Cy"), value("Cork")});
    TempDir dir;
    const std::string file = writeDatabase(dir, "del.fcd", db);

    for (const char *encoding : {"cp437", "latin1"}) {
        SCOPED_TRACE(encoding);
        Result show = runFcd({"show", "--no-pager", "--encoding", encoding, file});
        ASSERT_EQ(show.exitCode, 0) << show.err;
        EXPECT_EQ(show.out.find('\x7F'), std::string::npos);
        std::vector<std::string> lines;
        for (size_t start = 0, end; (end = show.out.find('\n', start)) != std::string::npos;
             start = end + 1)
            lines.push_back(show.out.substr(start, end - start));
        ASSERT_EQ(lines.size(), 5u) << show.out;
        const std::vector<size_t> header = separators(lines[0]);
        ASSERT_EQ(header.size(), 2u);
        for (size_t i = 2; i < lines.size(); ++i)
            EXPECT_EQ(separators(lines[i]), header) << lines[i];
        EXPECT_NE(show.out.find("A\xE2\x90\xA1"
                                "1"),
                  std::string::npos)
            << show.out;
    }
    // The exports keep the byte as it is.
    EXPECT_NE(runFcd({"export", file})
                  .out.find("A\x7F"
                            "1,Ann"),
              std::string::npos);

    Result record = runFcd({"record", "--number", "1", file});
    EXPECT_EQ(record.out,
              "Code\xE2\x90\xA1: A\xE2\x90\xA1"
              "1\nName:  Ann\nCity:  Leeds\n");
    Result fields = runFcd({"fields", file});
    EXPECT_NE(fields.out.find("1  Code\xE2\x90\xA1     10  Code\xE2\x90\xA1\n"), std::string::npos)
        << fields.out;
}

}  // namespace
}  // namespace fcdtool
