// The built-in code page tables, which the WebAssembly build converts
// with, against iconv's conversion in this build: every byte of each of
// the four code pages must come out the same.
#include <gtest/gtest.h>

#include <string>

#include "text/code_pages.h"
#include "text/encoding.h"

namespace {

TEST(CodePages, TablesConvertAsIconvDoes) {
    for (const char *page : {"cp437", "cp850", "cp1252", "latin1"}) {
        const fcd::Converter converter(page);
        const char *const *upper = fcd::upperHalfOf(page);
        ASSERT_NE(upper, nullptr) << page;
        for (int b = 0x80; b < 0x100; ++b) {
            const std::string byte(1, static_cast<char>(b));
            const std::string expected = upper[b - 0x80] ? upper[b - 0x80] : "\xEF\xBF\xBD";
            EXPECT_EQ(converter.convert(byte), expected) << page << " byte " << b;
        }
    }
    EXPECT_EQ(fcd::upperHalfOf("cp865"), nullptr);
}

}  // namespace
