// Every JSON document and every SQLite TEXT value is valid UTF-8, also when
// a file name or a raw value is not: an undecodable byte becomes U+FFFD,
// JSON keeps the exact bytes of a file name in a second key, and a raw
// value that is not UTF-8 goes into SQLite as a BLOB.
#include <gtest/gtest.h>

#include "text/encoding.h"
#include "tool_harness.h"

namespace fcdtool {
namespace {

TEST(Utf8, NamesThatAreNotUtf8StayValidInJsonAndSqlite) {
    TempDir dir;
    // "bücher" as Latin-1 spells it: the é alone, 0xE9, is no UTF-8.
    const std::string file = dir /
                             "b\xE9"
                             "cher.fcd";
    writeFile(file, readFile(FCD_SOURCE_DIR "/examples/books.fcd"));
    const std::string hex = fcd::hexBytes(file);

    Result info = runFcd({"info", "-f", "json", file});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_TRUE(fcd::isUtf8(info.out));
    EXPECT_NE(info.out.find("\"file\":\"" + dir.path() +
                            "/b\xEF\xBF\xBD"
                            "cher.fcd\",\"file_bytes\":\"" +
                            hex + "\""),
              std::string::npos)
        << info.out;

    const std::string report = dir / "report.json";
    Result salvage = runFcd({"salvage", file, "-o", dir / "copy.fol", "--report", report});
    EXPECT_EQ(salvage.exitCode, 0) << salvage.err;
    EXPECT_TRUE(fcd::isUtf8(readFile(report)));
    EXPECT_NE(readFile(report).find("\"input_bytes\":\"" + hex + "\""), std::string::npos);

    // Its base name names the table; raw values that are not UTF-8 are BLOBs.
    for (const std::vector<std::string> &options : {std::vector<std::string>{},
                                                    {"--encoding", "raw"},
                                                    {"--encoding", "raw", "--types", "infer"}}) {
        const std::string out = dir / "out.sqlite";
        std::vector<std::string> args{"export", file, "-o", out};
        args.insert(args.end(), options.begin(), options.end());
        Result run = runFcd(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        Rows texts = queryDb(out, "SELECT name FROM sqlite_master");
        for (const char *column : {"table", "name", "column", "inferred"})
            for (auto row : queryDb(out, std::string("SELECT \"") + column + "\" FROM fields"))
                texts.push_back(row);
        const std::string table =
            "b\xEF\xBF\xBD"
            "cher";
        for (const char *column : {"Title", "Author", "Notes"})
            for (auto row : queryDb(out, "SELECT \"" + std::string(column) + "\" FROM \"" + table +
                                             "\" WHERE typeof(\"" + column + "\") = 'text'"))
                texts.push_back(row);
        EXPECT_GT(texts.size(), 30u);
        for (const auto &row : texts)
            for (const std::string &cell : row) EXPECT_TRUE(fcd::isUtf8(cell)) << cell;
        EXPECT_EQ(std::remove(out.c_str()), 0);
    }
}

TEST(Utf8, RawIsRefusedWhereTheOutputIsJson) {
    const std::string books = FCD_SOURCE_DIR "/examples/books.fcd";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"fields", "-f", "json", books},
          {"export", "-f", "json", books},
          {"record", "-f", "json", books, "256"}}) {
        std::vector<std::string> withRaw = args;
        withRaw.insert(withRaw.end(), {"--encoding", "raw"});
        Result run = runFcd(withRaw);
        EXPECT_EQ(run.exitCode, 2) << args[0];
        EXPECT_NE(run.err.find("--encoding raw cannot be used with"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace fcdtool
