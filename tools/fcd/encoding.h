// Conversion of the module's 8-bit characters to UTF-8. Each code page is
// turned into a table of 256 UTF-8 sequences once, through iconv, so that
// converting a value is a table lookup and safe from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace fcd {

enum class Encoding { Cp437, Cp850, Cp1252, Latin1, Raw };

// The option names: cp437, cp850, cp1252, latin1, raw.
const char *encodingName(Encoding encoding);

class Converter {
public:
    // Throws fcd::Error when iconv does not know the code page.
    explicit Converter(Encoding encoding);

    Encoding encoding() const { return encoding_; }
    bool raw() const { return encoding_ == Encoding::Raw; }
    // UTF-8 text; bytes the code page leaves undefined become U+FFFD. With
    // raw the bytes pass through unchanged.
    std::string convert(std::string_view bytes) const;

private:
    Encoding encoding_;
    std::array<std::string, 256> table_;
};

// Characters on the screen: UTF-8 code points, or bytes for raw text.
size_t displayLength(std::string_view text, bool raw);
// The leading part of `text` that takes `count` characters at most.
std::string_view leadingChars(std::string_view text, size_t count, bool raw);

}  // namespace fcd
