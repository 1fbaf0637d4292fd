/*
 * Turns 8-bit text into UTF-8, and measures and cuts the result by characters. The constructor
 * asks iconv once for each of the 256 byte values and closes it again, so convert needs nothing
 * but the finished table. Raw text skips all this, and for it a character is simply a byte.
 */
#include "encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "error.h"

namespace fcd {

namespace {

constexpr const char *kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Null for Raw, which the constructor deals with before it would need a name for iconv.
const char *iconvName(Encoding encoding) {
    switch (encoding) {
    case Encoding::Cp437: return "IBM437";
    case Encoding::Cp850: return "IBM850";
    case Encoding::Cp1252: return "CP1252";
    case Encoding::Latin1: return "ISO-8859-1";
    case Encoding::Raw: break;
    }
    return nullptr;
}

// Continuation bytes have the form 10xxxxxx. In "é", C3 A9, the mask turns C3 into C0 and A9 into
// 80, so only the second byte is one.
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

const char *encodingName(Encoding encoding) {
    switch (encoding) {
    case Encoding::Cp437: return "cp437";
    case Encoding::Cp850: return "cp850";
    case Encoding::Cp1252: return "cp1252";
    case Encoding::Latin1: return "latin1";
    case Encoding::Raw: return "raw";
    }
    return "?";
}

Converter::Converter(Encoding encoding) : encoding_(encoding) {
    if (encoding == Encoding::Raw) {
        for (int b = 0; b < 256; ++b) table_[b] = std::string(1, static_cast<char>(b));
        return;
    }
    iconv_t cd = iconv_open("UTF-8", iconvName(encoding));
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw Error(std::string("cannot convert from ") + encodingName(encoding) + ": " +
                    std::strerror(errno));
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        // Room to spare: a code point takes at most 4 bytes in UTF-8.
        char out[8];
        char *inPtr = &in;
        char *outPtr = out;
        size_t inLeft = 1, outLeft = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
        // A byte that cannot be converted gets the replacement and does not stop the loop. On
        // success iconv has moved outPtr past what it wrote, so cp437's 0x82 stores the two bytes
        // C3 A9.
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
            table_[b] = kReplacement;
        else
            table_[b].assign(out, outPtr);
    }
    iconv_close(cd);
}

std::string Converter::convert(std::string_view bytes) const {
    if (raw()) return std::string(bytes);
    std::string out;
    // A guess that leaves some room for longer sequences; the string still grows if more is
    // needed.
    out.reserve(bytes.size() + bytes.size() / 4);
    for (unsigned char c : bytes) {
        // Appends the byte itself, not its table entry, which relies on one-byte entries below
        // 0x80 being the same character.
        if (c < 0x80 && table_[c].size() == 1)
            out.push_back(static_cast<char>(c));
        else
            out += table_[c];
    }
    return out;
}

// Counts the bytes that begin a character: C3 A9 is 1, or 2 when raw.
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
        // Cuts where the next character begins, so a sequence is never split: one character of C3
        // A9 61 gives C3 A9. The view points into the caller's text and must not outlive it.
        if (seen == count) return text.substr(0, i);
        ++seen;
    }
    return text;
}

}  // namespace fcd
