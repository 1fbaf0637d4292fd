// Conversion of the module's 8-bit characters to UTF-8. Each code page is
// turned into a table of 256 UTF-8 sequences once, through iconv, so that
// converting a value is a table lookup and safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace fcd {

// The code pages that have short names: cp437 (the default, the usual code
// page of these files), cp850, cp1252, latin1, and raw for the bytes as
// stored. Any other name is handed to iconv as it is (cp865, cp852, ...).
inline constexpr const char *kDefaultEncoding = "cp437";
inline constexpr const char *kRawEncoding = "raw";

// The longest UTF-8 sequence one byte converts to: what iconv may write
// into the buffer it is given per byte.
inline constexpr size_t kLongestCode = 8;

class Converter {
public:
    // Throws fcd::Error when iconv does not know the code page.
    explicit Converter(const std::string &encoding = kDefaultEncoding);

    // Whether the name is raw's, in any case: checked without making a converter.
    static bool namesRaw(const std::string &encoding);

    const std::string &encoding() const { return name_; }
    // Tells converters apart, for tables made from one: copies share it.
    uint64_t id() const { return id_; }
    bool raw() const { return raw_; }
    // UTF-8 text; bytes the code page leaves undefined become U+FFFD. With
    // raw the bytes pass through unchanged.
    std::string convert(std::string_view bytes) const;
    // The same, added to the end of `out`.
    void appendTo(std::string &out, std::string_view bytes) const;
    // What one byte converts to, at most kLongestCode bytes.
    std::string_view code(unsigned char byte) const { return {codes_[byte].data(), sizes_[byte]}; }

    // A converter that passes bytes through unchanged, for text that is
    // UTF-8 already.
    static const Converter &passThrough();

private:
    std::string name_;
    uint64_t id_ = 0;
    bool raw_ = false;
    std::array<std::array<char, kLongestCode>, 256> codes_{};
    std::array<uint8_t, 256> sizes_{};
};

// Whether the bytes are well-formed UTF-8.
bool isUtf8(std::string_view text);
// The text as well-formed UTF-8: each byte that does not decode becomes
// U+FFFD. Text that is UTF-8 comes back as it is.
std::string validUtf8(std::string_view text);
// The bytes as lower-case hexadecimal digits, two per byte.
std::string hexBytes(std::string_view bytes);

// The text with its ASCII capitals made small; every other byte as it is.
std::string asciiLower(std::string_view text);

// UTF-8 text as a terminal shows it a character to a column: DEL (0x7F),
// which takes no column there, becomes U+2421 (its symbol), and the C1
// control characters U+0080 to U+009F become U+FFFD.
std::string onScreen(std::string_view text);

// Characters on the screen: UTF-8 code points, or bytes for raw text.
size_t displayLength(std::string_view text, bool raw);
// The leading part of `text` that takes `count` characters at most.
std::string_view leadingChars(std::string_view text, size_t count, bool raw);

}  // namespace fcd
