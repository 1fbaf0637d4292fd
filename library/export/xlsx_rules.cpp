#include "export/xlsx_rules.h"

#include <set>

#include "text/encoding.h"

namespace fcd {

namespace {

// One character of well-formed UTF-8 at `at`: its code point and length.
struct Decoded {
    char32_t code;
    size_t length;
};

Decoded decodeAt(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    if (lead < 0xE0) return {char32_t(lead & 0x1F) << 6 | (byte(1) & 0x3F), 2};
    if (lead < 0xF0)
        return {char32_t(lead & 0x0F) << 12 | char32_t(byte(1) & 0x3F) << 6 | (byte(2) & 0x3F), 3};
    return {char32_t(lead & 0x07) << 18 | char32_t(byte(1) & 0x3F) << 12 |
                char32_t(byte(2) & 0x3F) << 6 | (byte(3) & 0x3F),
            4};
}

// Excel counts a name's and a cell's characters in UTF-16 code units.
size_t utf16Units(char32_t code) { return code >= 0x10000 ? 2 : 1; }

size_t utf16Length(std::string_view text) {
    size_t units = 0;
    for (size_t at = 0; at < text.size();) {
        const Decoded d = decodeAt(text, at);
        units += utf16Units(d.code);
        at += d.length;
    }
    return units;
}

// The front of the text that holds at most `units` UTF-16 code units.
std::string_view frontOf(std::string_view text, size_t units) {
    size_t at = 0, used = 0;
    while (at < text.size()) {
        const Decoded d = decodeAt(text, at);
        if (used + utf16Units(d.code) > units) break;
        used += utf16Units(d.code);
        at += d.length;
    }
    return text.substr(0, at);
}

// A name as Excel compares names: without regard to case, in the letters
// of Latin-1, Greek and Cyrillic as in ASCII.
std::string caseFolded(std::string_view name) {
    std::string folded;
    for (size_t at = 0; at < name.size();) {
        const Decoded d = decodeAt(name, at);
        char32_t c = d.code;
        if (c >= 'A' && c <= 'Z') c += 0x20;
        if (c >= 0xC0 && c <= 0xDE && c != 0xD7) c += 0x20;
        if (c >= 0x391 && c <= 0x3A9) c += 0x20;
        if (c >= 0x410 && c <= 0x42F) c += 0x20;
        if (c >= 0x400 && c <= 0x40F) c += 0x50;
        folded += std::to_string(static_cast<uint32_t>(c));
        folded += ' ';
        at += d.length;
    }
    return folded;
}

bool forbiddenInSheetName(char32_t c) {
    return c < 0x20 || c == 0x7F || c == '[' || c == ']' || c == ':' || c == '*' || c == '?' ||
           c == '/' || c == '\\';
}

std::string_view withoutApostrophes(std::string_view name) {
    while (!name.empty() && name.front() == '\'') name.remove_prefix(1);
    while (!name.empty() && name.back() == '\'') name.remove_suffix(1);
    return name;
}

// The name with what Excel refuses in it replaced or dropped, at most
// `units` long.
std::string allowedSheetName(std::string_view wanted, size_t units) {
    const std::string valid = validUtf8(wanted);
    std::string name;
    for (size_t at = 0; at < valid.size();) {
        const Decoded d = decodeAt(valid, at);
        if (forbiddenInSheetName(d.code))
            name += '_';
        else
            name.append(valid, at, d.length);
        at += d.length;
    }
    // Cutting may leave a ' at the end again.
    std::string_view kept = withoutApostrophes(name);
    while (utf16Length(kept) > units) kept = withoutApostrophes(frontOf(kept, units));
    return kept.empty() ? "Sheet" : std::string(kept);
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether an escape _xHHHH_ starts at `at`.
bool escapeAt(std::string_view text, size_t at) {
    if (at + 7 > text.size() || text[at] != '_' || (text[at + 1] != 'x' && text[at + 1] != 'X') ||
        text[at + 6] != '_')
        return false;
    for (size_t i = at + 2; i < at + 6; ++i)
        if (!isHexDigit(text[i])) return false;
    return true;
}

constexpr std::string_view kEscapedUnderscore = "_x005F";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

std::vector<std::string> xlsxSheetNames(const std::vector<std::string> &wanted) {
    // Excel keeps History for a sheet of its own.
    std::set<std::string> taken{caseFolded("History")};
    std::vector<std::string> names;
    for (const std::string &w : wanted) {
        std::string name = allowedSheetName(w, kXlsxMostSheetNameCharacters);
        for (int suffix = 2; taken.count(caseFolded(name)) != 0; ++suffix) {
            const std::string tail = "_" + std::to_string(suffix);
            name = allowedSheetName(w, kXlsxMostSheetNameCharacters - tail.size()) + tail;
        }
        taken.insert(caseFolded(name));
        names.push_back(name);
    }
    return names;
}

CellText xlsxCellText(std::string_view value) {
    // Bytes never outnumber UTF-16 code units: most values need no look.
    constexpr std::string_view kSpecial("_\0", 2);
    if (value.size() <= kXlsxMostCellCharacters &&
        value.find_first_of(kSpecial) == std::string_view::npos && isUtf8(value))
        return {std::string(value), false};
    const std::string valid = isUtf8(value) ? std::string() : validUtf8(value);
    const std::string_view text = valid.empty() ? value : std::string_view(valid);
    CellText cell;
    // Both what the cell will hold and what the writer is handed, whose
    // escapes it counts as characters, stay within the limit.
    size_t held = 0, handed = 0;
    for (size_t at = 0; at < text.size();) {
        const Decoded d = decodeAt(text, at);
        const bool escaped = d.code == '_' && escapeAt(text, at);
        const size_t units = utf16Units(d.code);
        const size_t written = escaped ? kEscapedUnderscore.size() + 1 : 1;
        if (held + units > kXlsxMostCellCharacters || handed + written > kXlsxMostCellCharacters) {
            cell.cut = true;
            break;
        }
        if (escaped) cell.text += kEscapedUnderscore;
        if (d.code == 0)
            cell.text += kReplacement;  // the writer takes text up to a NUL
        else
            cell.text.append(text, at, d.length);
        held += units;
        handed += written;
        at += d.length;
    }
    return cell;
}

std::optional<double> xlsxDateNumber(std::string_view iso) {
    if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-') return std::nullopt;
    const auto number = [&](size_t from, size_t count) -> int {
        int n = 0;
        for (size_t i = from; i < from + count; ++i) {
            if (iso[i] < '0' || iso[i] > '9') return -1;
            n = n * 10 + (iso[i] - '0');
        }
        return n;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1) return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    const int64_t days = daysFromCivil(year, month, day) - daysFromCivil(1899, 12, 30);
    if (days < 61) return std::nullopt;
    return static_cast<double>(days);
}

}  // namespace fcd
