// Conversion of the module's 8-bit characters to UTF-8. Each code page is
// turned into a table of 256 UTF-8 sequences once, through iconv, so that
// converting a value is a table lookup and safe from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace fcd {

// The code pages that have short names: cp437 (the default, the usual code
// page of these files), cp850, cp1252, latin1, and raw for the bytes as
// stored. Any other name is handed to iconv as it is (cp865, cp852, ...).
inline constexpr const char *kDefaultEncoding = "cp437";
inline constexpr const char *kRawEncoding = "raw";

class Converter {
public:
    // Throws fcd::Error when iconv does not know the code page.
    explicit Converter(const std::string &encoding = kDefaultEncoding);

    const std::string &encoding() const { return name_; }
    bool raw() const { return raw_; }
    // UTF-8 text; bytes the code page leaves undefined become U+FFFD. With
    // raw the bytes pass through unchanged.
    std::string convert(std::string_view bytes) const;

private:
    std::string name_;
    bool raw_ = false;
    std::array<std::string, 256> table_;
};

// Whether the bytes are well-formed UTF-8.
bool isUtf8(std::string_view text);

// Characters on the screen: UTF-8 code points, or bytes for raw text.
size_t displayLength(std::string_view text, bool raw);
// The leading part of `text` that takes `count` characters at most.
std::string_view leadingChars(std::string_view text, size_t count, bool raw);

}  // namespace fcd
