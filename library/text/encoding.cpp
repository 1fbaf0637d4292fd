/*
 * Fills a table of UTF-8 sequences in the Converter's constructor and answers conversions from it,
 * beside free functions that check, repair, measure and cut text. The constructor puts the name in
 * lower case, then takes the 256 entries from the bytes themselves, from built-in tables or from
 * iconv, by name and platform. Later calls only read the table. isUtf8 and validUtf8 both rely on
 * sequenceAt for what is well formed, while displayLength and leadingChars count characters
 * without checking the text.
 */
#include "text/encoding.h"

#ifndef __EMSCRIPTEN__
#include <iconv.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>

#include "error.h"
#include "text/code_pages.h"

namespace fcd {

namespace {

constexpr const char *kReplacement = "\xEF\xBF\xBD";  // U+FFFD

#ifndef __EMSCRIPTEN__
// Expects the name in lower case, as the constructor stores it. A name such as cp865 passes
// through, and iconv_open decides whether it exists.
std::string iconvName(const std::string &name) {
    if (name == "cp437") return "IBM437";
    if (name == "cp850") return "IBM850";
    if (name == "cp1252") return "CP1252";
    if (name == "latin1") return "ISO-8859-1";
    return name;
}
#endif

// Continuation bytes have the bits 10xxxxxx: 0xA9 & 0xC0 is 0x80, while the lead byte 0xC3 gives
// 0xC0 and 'A' gives 0x40.
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool Converter::namesRaw(const std::string &encoding) {
    return asciiLower(encoding) == kRawEncoding;
}

Converter::Converter(const std::string &encoding) : name_(asciiLower(encoding)) {
    // Atomic, so that converters made on several threads at once get different ids; the first gets
    // 1.
    static std::atomic<uint64_t> lastId{0};
    id_ = ++lastId;
    raw_ = name_ == kRawEncoding;
    // `size` must not exceed kLongestCode, the length of a row. It is stored apart because byte 0
    // converts to a NUL, which could not mark an end.
    auto setCode = [this](int byte, const char *text, size_t size) {
        std::memcpy(codes_[byte].data(), text, size);
        sizes_[byte] = static_cast<uint8_t>(size);
    };
    if (raw_) {
        for (int b = 0; b < 256; ++b) {
            char c = static_cast<char>(b);
            setCode(b, &c, 1);
        }
        return;
    }
#ifdef __EMSCRIPTEN__
    // No iconv here: the four code pages come from tables of what glibc's
    // iconv gives for them.
    const char *const *upper = upperHalfOf(name_);
    if (upper == nullptr)
        throw Error("unknown encoding " + encoding +
                        " (this build knows cp437, cp850, cp1252, latin1 and raw)",
                    FailureKind::Usage);
    for (int b = 0; b < 256; ++b) {
        const char in = static_cast<char>(b);
        const char *code = b < 0x80 ? nullptr : upper[b - 0x80];
        if (b < 0x80)
            setCode(b, &in, 1);
        else if (code != nullptr)
            setCode(b, code, std::strlen(code));
        else
            setCode(b, kReplacement, std::strlen(kReplacement));
    }
#else
    iconv_t cd = iconv_open("UTF-8", iconvName(name_).c_str());
    // iconv_open reports failure as -1, not as null. The message quotes the name as the caller
    // wrote it.
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw Error("unknown encoding " + encoding + " (iconv -l lists the names it takes)",
                    FailureKind::Usage);
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        char out[kLongestCode];
        char *inPtr = &in;
        char *outPtr = out;
        size_t inLeft = 1, outLeft = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
        // Each byte is converted alone, so one that merely begins a longer character fails like an
        // undefined one, and both become U+FFFD.
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
            setCode(b, kReplacement, std::strlen(kReplacement));
        else if (b < 0x80 && outPtr - out == 1)
            setCode(b, &in, 1);  // a byte below 0x80 that stays one byte is kept as it is
        else
            setCode(b, out, static_cast<size_t>(outPtr - out));
    }
    iconv_close(cd);
#endif
}

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference.
const Converter &Converter::passThrough() {
    static const Converter unchanged(kRawEncoding);
    return unchanged;
}

std::string Converter::convert(std::string_view bytes) const {
    std::string out;
    appendTo(out, bytes);
    return out;
}

void Converter::appendTo(std::string &out, std::string_view bytes) const {
    if (raw()) {
        out.append(bytes);
        return;
    }
    size_t at = out.size();
    // Room for the longest sequence per byte; the unused part is cut off below.
    out.resize(at + bytes.size() * kLongestCode);
    char *to = out.data() + at;
    // Each copy has a fixed length, but `to` moves on by the real one, so the next copy overwrites
    // the surplus. In cp437 the bytes 41 82 reserve 16 bytes and keep 3: 41 C3 A9.
    for (unsigned char c : bytes) {
        std::memcpy(to, codes_[c].data(), kLongestCode);
        to += sizes_[c];
    }
    out.resize(static_cast<size_t>(to - out.data()));
}

namespace {

// The length of the well-formed UTF-8 sequence at `i`, or 0.
size_t sequenceAt(std::string_view text, size_t i) {
    const size_t n = text.size();
    // The caller must keep `i` below the size; it is not checked here.
    auto c = static_cast<unsigned char>(text[i]);
    size_t extra;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        if (c == 0xE0) low = 0xA0;   // no overlong form
        if (c == 0xED) high = 0x9F;  // no surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // n - i counts the lead byte too: a three-byte sequence with two bytes left gives 2 <= 2 and
    // is rejected as cut off.
    if (n - i <= extra) return 0;
    auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return 0;
    for (size_t k = 2; k <= extra; ++k)
        if (!isContinuation(static_cast<unsigned char>(text[i + k]))) return 0;
    return extra + 1;
}

}  // namespace

std::string validUtf8(std::string_view text) {
    if (isUtf8(text)) return std::string(text);
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const size_t length = sequenceAt(text, i);
        // Only one byte is skipped, so a good character right behind a broken one survives: E2 82
        // 41 gives two U+FFFD and then 'A'.
        if (length == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string hexBytes(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
    }
    return out;
}

bool isUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = sequenceAt(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string onScreen(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c == 0x7F) {
            out += "\xE2\x90\xA1";  // U+2421 SYMBOL FOR DELETE
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += kReplacement;
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

size_t displayLength(std::string_view text, bool raw) {
    if (raw) return text.size();
    size_t count = 0;
    for (unsigned char c : text)
        if (!isContinuation(c)) ++count;
    return count;
}

std::string_view leadingChars(std::string_view text, size_t count, bool raw) {
    if (raw) return text.substr(0, count);
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (isContinuation(static_cast<unsigned char>(text[i]))) continue;
        // Stopping at the start of the next character keeps the last one whole: for 61 C3 A9 62
        // and a count of 2, the cut falls at index 3.
        if (seen == count) return text.substr(0, i);
        ++seen;
    }
    return text;
}

}  // namespace fcd
