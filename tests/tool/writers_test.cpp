// The text writers on values that the module never delivers (it turns line
// ends into blanks and drops control characters) but that a writer must
// still keep intact: line breaks, tabs, delimiters and quotes.
#include <gtest/gtest.h>

#include "exporters.h"
#include "tool_harness.h"

namespace fcd {
// Test names show a format by its name.
void PrintTo(Format format, std::ostream *out) { *out << formatName(format); }
}  // namespace fcd

namespace fcdtool {
namespace {

const std::vector<std::string> kHard = {
    "two\nlines",       "crlf\r\nend",       "tab\there", "comma,semi;",
    "\"quoted\"",       "back\\slash\\t",    "",          " padded ",
    "\x01\x1f control", "\xC3\xA9t\xC3\xA9",
};

class WriterRoundTrip : public testing::TestWithParam<fcd::Format> {};

TEST_P(WriterRoundTrip, KeepsEveryValue) {
    TempDir dir;
    std::string path = dir / "out";
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fcd::TableShape shape;
    for (size_t i = 0; i < kHard.size(); ++i)
        shape.columns.push_back(
            {static_cast<int>(i + 1), "c" + std::to_string(i), "c" + std::to_string(i), 10, {}});
    auto exporter = fcd::makeTextExporter(GetParam(), file);
    exporter->begin(shape);
    exporter->record(0, kHard);
    std::vector<std::string> reversed(kHard.rbegin(), kHard.rend());
    exporter->record(128, reversed);
    exporter->finish();
    std::fclose(file);

    Rows rows = parseBack(fcd::formatName(GetParam()), path);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], kHard);
    EXPECT_EQ(rows[2], reversed);
}

INSTANTIATE_TEST_SUITE_P(TextFormats, WriterRoundTrip,
                         testing::Values(fcd::Format::Csv, fcd::Format::Tsv, fcd::Format::Json,
                                         fcd::Format::Ndjson),
                         [](const testing::TestParamInfo<fcd::Format> &info) {
                             return std::string(fcd::formatName(info.param));
                         });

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
