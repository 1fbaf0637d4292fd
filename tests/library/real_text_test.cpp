// The typed exports' number text against std::to_chars, which wrote it
// before and still does in the native build's C++ library: the bytes must
// agree for every double.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "text/real_text.h"

namespace {

std::string toChars(double value) {
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    EXPECT_EQ(ec, std::errc());
    return std::string(text, end);
}

TEST(RealText, MatchesToCharsOnChosenValues) {
    const double values[] = {0.0,
                             -0.0,
                             1.0,
                             -1.5,
                             0.1,
                             12.5,
                             100.0,
                             1e15,
                             1e16,
                             1e17,
                             1e21,
                             1e22,
                             123456789012.25,
                             0.001,
                             0.0001,
                             1e-5,
                             1.5e-7,
                             5e-324,
                             2.2250738585072014e-308,
                             1.7976931348623157e308,
                             9007199254740993.0,
                             0.3,
                             2.675,
                             1e100,
                             -123.456};
    for (double v : values) EXPECT_EQ(fcd::shortestRealText(v), toChars(v)) << toChars(v);
}

TEST(RealText, MatchesToCharsOnRandomDoublesAndDecimalTexts) {
    std::mt19937_64 random(19);
    for (int i = 0; i < 200000; ++i) {
        uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v)) continue;
        ASSERT_EQ(fcd::shortestRealText(v), toChars(v)) << toChars(v);
    }
    // Numbers as the type inference reads them from the records: whole
    // parts and fractions of a few digits.
    std::uniform_int_distribution<int64_t> whole(-10'000'000'000, 10'000'000'000);
    std::uniform_int_distribution<int> fraction(0, 9999);
    for (int i = 0; i < 200000; ++i) {
        const std::string text =
            std::to_string(whole(random)) + "." + std::to_string(fraction(random));
        const double v = std::strtod(text.c_str(), nullptr);
        ASSERT_EQ(fcd::shortestRealText(v), toChars(v)) << text;
    }
}

}  // namespace
