// The per-byte form tables against a plain reference: every byte's code,
// escaped one UTF-8 byte at a time. Values of every length around the
// sixteen-byte blocks, of plain ASCII and of everything else, each read from
// a buffer that ends where its padding ends, so that ASan sees any read or
// write past what put() may touch.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <random>

#include "export/byte_forms.h"
#include "reading/record_view.h"

namespace fcdtool {
namespace {

using fcd::ByteForms;
using Codes = std::array<std::string, 256>;

void doubleQuotes(std::string &out, char c) {
    if (c == '"') out += '"';
    out += c;
}

void escapeLikeJson(std::string &out, char c) {
    if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
        char text[8];
        std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned char>(c));
        out += text;
    } else {
        out += c;
    }
}

// Changes every ASCII letter and digit: too many exceptions for the blocks.
void shiftAlphanumerics(std::string &out, char c) {
    out += std::isalnum(static_cast<unsigned char>(c)) ? std::string("<") + c + ">"
                                                       : std::string(1, c);
}

Codes codesOf(const fcd::Converter &converter) {
    Codes codes;
    for (int b = 0; b < 256; ++b) codes[b] = converter.code(static_cast<unsigned char>(b));
    return codes;
}

// Codes no iconv code page gives, for the forms kept aside: a byte that
// becomes eight control characters, another that becomes eight quotes.
Codes longCodes() {
    Codes codes = codesOf(fcd::Converter::passThrough());
    codes[0x90] = std::string(8, '\x01');
    codes[0x91] = std::string(8, '"');
    codes['#'] = "";  // a byte that converts to nothing
    return codes;
}

std::optional<std::string> reference(const Codes &codes, ByteForms::Escape escape,
                                     std::string_view marked, std::string_view value) {
    std::string out;
    for (unsigned char b : value)
        for (char c : codes[b]) {
            if (marked.find(c) != std::string_view::npos) return std::nullopt;
            if (escape != nullptr)
                escape(out, c);
            else
                out += c;
        }
    return out;
}

std::optional<std::string> put(const ByteForms &forms, std::string_view value) {
    // Exactly the value and its padding to read, exactly the room to write.
    std::vector<char> in(value.begin(), value.end());
    in.resize(value.size() + fcd::kValuePadding, 'x');
    std::vector<char> out(value.size() * forms.widest() + ByteForms::kSlotSize);
    char *end = forms.put(out.data(), in.data(), value.size());
    if (end == nullptr) return std::nullopt;
    return std::string(out.data(), end);
}

std::vector<std::string> values() {
    std::vector<std::string> list;
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    list.push_back(all);
    for (int b = 0; b < 256; ++b) list.emplace_back(1, static_cast<char>(b));
    std::mt19937 rng(7);
    const std::string printable = "Customer 12, Main Street \"quoted\" back\\slash ~";
    for (size_t length = 0; length <= 70; ++length) {
        std::string plain, mixed, any;
        for (size_t i = 0; i < length; ++i) {
            plain += printable[rng() % printable.size()];
            mixed += rng() % 5 == 0 ? static_cast<char>(0x80 + rng() % 128)
                                    : printable[rng() % printable.size()];
            any += static_cast<char>(rng() % 256);
        }
        list.push_back(plain);
        list.push_back(mixed);
        list.push_back(any);
    }
    return list;
}

TEST(ByteForms, WriteWhatEachByteConvertsToEscaped) {
    const Codes cp437 = codesOf(fcd::Converter("cp437"));
    const Codes raw = codesOf(fcd::Converter::passThrough());
    struct Case {
        const char *name;
        Codes codes;
        ByteForms::Escape escape;
        std::string marked;
    } cases[] = {
        {"cp437 as it is", cp437, nullptr, ""},
        {"cp437 quotes doubled", cp437, doubleQuotes, ""},
        {"cp437 escaped", cp437, escapeLikeJson, ""},
        {"cp437 stopping at a delimiter", cp437, nullptr, std::string(",\"\r\n")},
        {"cp437 stopping at a byte of a sequence", cp437, nullptr, std::string("\xA7")},
        {"raw escaped", raw, escapeLikeJson, ""},
        {"raw stopping at a letter", raw, nullptr, "x"},
        {"many exceptions", cp437, shiftAlphanumerics, ""},
        {"forms kept aside", longCodes(), escapeLikeJson, ""},
        {"forms kept aside, doubled", longCodes(), doubleQuotes, ""},
    };
    const std::vector<std::string> inputs = values();
    for (const Case &c : cases) {
        const ByteForms forms(c.codes, c.escape, c.marked);
        for (const std::string &value : inputs)
            ASSERT_EQ(put(forms, value), reference(c.codes, c.escape, c.marked, value))
                << c.name << ", a value of " << value.size() << " bytes";
    }
}

// A value said to be kept as it is must be what put() writes, and what
// copyAsIs() copies; plain letters and digits are kept by every form that
// leaves them alone, whatever their length.
TEST(ByteForms, KeepAsIsOnlyWhatPutWouldNotChange) {
    const Codes cp437 = codesOf(fcd::Converter("cp437"));
    struct Case {
        const char *name;
        Codes codes;
        ByteForms::Escape escape;
        std::string marked;
        bool keepsLetters;
    } cases[] = {
        {"cp437 as it is", cp437, nullptr, "", true},
        {"cp437 escaped", cp437, escapeLikeJson, "", true},
        {"cp437 stopping at a delimiter", cp437, nullptr, std::string(",\"\r\n"), true},
        {"raw stopping at a letter", codesOf(fcd::Converter::passThrough()), nullptr, "x", true},
        {"escaped, stopping at a letter", cp437, escapeLikeJson, "x", true},
        {"many exceptions", cp437, shiftAlphanumerics, "", false},
        {"forms kept aside", longCodes(), escapeLikeJson, "", true},
    };
    std::vector<std::string> inputs = values();
    for (size_t length = 0; length <= 40; ++length)
        inputs.push_back(std::string("Main Street 0123456789 abcdefghijklmnop").substr(0, length));
    for (const Case &c : cases) {
        const ByteForms forms(c.codes, c.escape, c.marked);
        for (const std::string &value : inputs) {
            std::vector<char> in(value.begin(), value.end());
            in.resize(value.size() + fcd::kValuePadding, '\x01');  // padding never kept
            const bool kept = forms.keepsAsIs(in.data(), value.size());
            const bool letters =
                value.find_first_not_of("Main Street 0123456789 abcdefghijklmnop") ==
                std::string::npos;
            if (letters && c.keepsLetters) {
                EXPECT_TRUE(kept) << c.name << ", " << value.size() << " bytes";
            }
            if (!kept) continue;
            EXPECT_EQ(put(forms, value), value) << c.name << ", " << value.size() << " bytes";
            std::vector<char> out(value.size() + ByteForms::kSlotSize);
            const char *end = ByteForms::copyAsIs(out.data(), in.data(), value.size());
            EXPECT_EQ(std::string_view(out.data(), end), value);
        }
    }
}

TEST(ByteForms, FromAConverterAreThoseOfItsCodes) {
    const fcd::Converter converter("cp850");
    const ByteForms direct(converter, escapeLikeJson);
    const ByteForms viaCodes(codesOf(converter), escapeLikeJson);
    for (const std::string &value : values()) ASSERT_EQ(put(direct, value), put(viaCodes, value));
}

// Pieces as the session gets them: values, pieces added to the last, and
// the count set to the fields' afterwards.
TEST(RecordBytes, HoldsEachValueWhole) {
    fcd::RecordBytes record;
    for (int round = 0; round < 2; ++round) {  // the second time over reused memory
        record.clear();
        record.append("first", 5);  // a piece with no value yet starts one
        record.addValue("", 0);
        record.addValue("sec", 3);
        record.append("ond", 3);
        const std::string longValue(1000, 'z');
        record.startValue();
        for (size_t at = 0; at < longValue.size(); at += 128)
            record.append(longValue.data() + at, std::min<size_t>(128, longValue.size() - at));
        record.setCount(6);
        const fcd::RecordView view = record.view(256);
        EXPECT_EQ(view.position, 256);
        ASSERT_EQ(view.count, 6u);
        const std::string expected[] = {"first", "", "second", longValue, "", ""};
        for (size_t i = 0; i < 6; ++i) EXPECT_EQ(view.value(i), expected[i]) << i;
        EXPECT_EQ(view.value(6), "");
        record.setCount(2);
        EXPECT_EQ(record.view(0).count, 2u);
        EXPECT_EQ(record.view(0).value(1), "");
    }
}

}  // namespace
}  // namespace fcdtool
