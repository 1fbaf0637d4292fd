#include "text/real_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fcd {

namespace {

// The digits and the decimal exponent of `magnitude` (positive, finite)
// with the fewest digits that read back as it: magnitude = d.ddd x 10^exponent.
void shortestDigits(double magnitude, std::string *digits, int *exponent) {
    char text[40];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*e", precision - 1, magnitude);
        if (std::strtod(text, nullptr) == magnitude || precision == 17) break;
    }
    // Digits up to the 'e', whatever the locale puts between them.
    digits->clear();
    const char *at = text;
    for (; *at != 'e'; ++at)
        if (*at >= '0' && *at <= '9') *digits += *at;
    *exponent = std::atoi(at + 1);
    while (digits->size() > 1 && digits->back() == '0') digits->pop_back();
}

}  // namespace

std::string shortestRealText(double value) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    std::string out = std::signbit(value) ? "-" : "";
    if (std::isinf(value)) return out + "inf";
    if (value == 0) return out + "0";

    std::string digits;
    int exponent = 0;
    shortestDigits(std::fabs(value), &digits, &exponent);
    const int count = static_cast<int>(digits.size());

    std::string fixed;
    if (exponent < 0) {
        fixed = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else if (count <= exponent + 1) {
        // A whole number in fixed notation comes out with its exact digits,
        // not the shortest digits padded with zeros, as to_chars writes it.
        char whole[320];
        std::snprintf(whole, sizeof whole, "%.0f", std::fabs(value));
        fixed = whole;
    } else {
        fixed = digits.substr(0, static_cast<size_t>(exponent + 1)) + "." +
                digits.substr(static_cast<size_t>(exponent + 1));
    }

    std::string scientific = digits.substr(0, 1);
    if (count > 1) scientific += "." + digits.substr(1);
    char power[16];  // room for any int, so the compiler sees no truncation
    std::snprintf(power, sizeof power, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    scientific += power;

    return out + (fixed.size() <= scientific.size() ? fixed : scientific);
}

}  // namespace fcd
