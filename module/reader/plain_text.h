// Runs of plain characters (0x20..0x7F) copied into a value being built,
// with leading blanks dropped and the run of blanks at the end tracked, so
// that trailing blanks can go once the value ends; control characters other
// than the carriage return vanish. A run stops before a carriage return and
// any byte of 0x80 or more: those need the text item decoder.
//
// Two forms do the same: a portable one, byte by byte, and one that takes
// 16 bytes at a time with SSE2. The fast form copies whole 16-byte blocks
// and so may read up to `srcEnd` and write up to `textEnd` past the bytes
// it takes; whatever it writes past the value is overwritten or ignored.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "reader/text_item.h"

// The fast forms are built wherever the compiler has SSE2, so that their
// tests run in every build; FCD_SSE2_TEXT says that the reader takes them,
// which it does unless the portable form alone is asked for.
#ifdef __SSE2__
#include <emmintrin.h>
#ifndef FCD_PORTABLE_TEXT
#define FCD_SSE2_TEXT 1
#endif
#endif

struct PlainText {
    uint8_t *text;
    int held;        // characters in text
    bool leading;    // no character above a blank met yet
    bool trailOpen;  // a run of blanks is open at the end
    int trailStart;  // where that run began
};

inline bool isPlainCharacter(uint8_t b) { return b > ' ' && b < 0x80; }
// A control character other than the carriage return: it vanishes from a value.
inline bool isDroppedControl(uint8_t b) { return b < ' ' && b != kCarriageReturn; }

// Takes the plain bytes at the front of src[0, n); returns how many.
inline int takePlainPortable(PlainText &t, const uint8_t *src, int n) {
    int taken = 0;
    uint8_t *text = t.text;
    int held = t.held;
    bool leading = t.leading;
    bool trailOpen = t.trailOpen;
    int trailStart = t.trailStart;
    for (; taken < n; ++taken) {
        uint8_t b = src[taken];
        if (isPlainCharacter(b)) {
            text[held++] = b;
            leading = false;
            trailOpen = false;
        } else if (b == ' ') {
            if (leading) continue;
            if (!trailOpen) {
                trailStart = held;
                trailOpen = true;
            }
            text[held++] = ' ';
        } else if (!isDroppedControl(b)) {
            break;
        }
    }
    t.held = held;
    t.leading = leading;
    t.trailOpen = trailOpen;
    t.trailStart = trailStart;
    return taken;
}

#ifdef __SSE2__
inline int takePlainSse2(PlainText &t, const uint8_t *src, int n, const uint8_t *srcEnd,
                         const uint8_t *textEnd) {
    int taken = 0;
    // Leading blanks and control characters go one at a time; they are rare.
    while (t.leading && taken < n && (src[taken] == ' ' || isDroppedControl(src[taken]))) ++taken;
    if (taken == n || (t.leading && !isPlainCharacter(src[taken]))) return taken;
    // From here every blank follows a character and is copied as it is, so
    // the run of blanks at the end is whatever follows the last character.
    const uint8_t *from = src + taken;
    uint8_t *to = t.text + t.held;
    const uint8_t *const first = to;
    int left = n - taken;
    int contentEnd = t.trailOpen ? t.trailStart : t.held;
    auto roomAt = [&] { return srcEnd - from < textEnd - to ? srcEnd - from : textEnd - to; };
    ptrdiff_t room = roomAt();
    const __m128i controls = _mm_set1_epi8(0x1F);
    const __m128i blanks = _mm_set1_epi8(0x20);
    while (left > 0) {
        if (room < 16) {
            // Near the end of the buffer or of fieldText: the rest byte by byte.
            t.held = static_cast<int>(to - t.text);
            if (to != first) t.leading = false;
            t.trailOpen = contentEnd < t.held;
            t.trailStart = contentEnd;
            return static_cast<int>(from - src) + takePlainPortable(t, from, left);
        }
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), bytes);
        // Signed compares: bytes of 0x80 and more are negative.
        unsigned plain = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, controls)));
        unsigned chars = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, blanks)));
        if (plain == 0xFFFFu && left >= 16) {
            if (chars != 0)
                contentEnd = static_cast<int>(to - t.text) + 1 + (31 ^ __builtin_clz(chars));
            from += 16;
            to += 16;
            left -= 16;
            room -= 16;
            continue;
        }
        // The run ends in this block: at a byte that is not plain, or at n.
        unsigned stops = ~plain & 0xFFFFu;
        int k = stops != 0 ? __builtin_ctz(stops) : 16;
        if (k > left) k = left;
        chars &= (1u << k) - 1;
        if (chars != 0)
            contentEnd = static_cast<int>(to - t.text) + 1 + (31 ^ __builtin_clz(chars));
        from += k;
        to += k;
        left -= k;
        // A control character vanishes, and the run goes on behind it.
        if (left == 0 || !isDroppedControl(*from)) break;
        ++from;
        --left;
        room = roomAt();
    }
    t.held = static_cast<int>(to - t.text);
    if (to != first) t.leading = false;
    t.trailOpen = contentEnd < t.held;
    t.trailStart = contentEnd;
    return static_cast<int>(from - src);
}

// The length of a value whose `count` units are all plain bytes, the first
// of them a character, copied to `text`; -1, with garbage in text, when a
// unit needs the decoder. Reads and writes whole blocks of 16 bytes.
inline int plainValueLength(uint8_t *text, const uint8_t *src, int count) {
    const __m128i controls = _mm_set1_epi8(0x1F);
    const __m128i blanks = _mm_set1_epi8(0x20);
    int length = 0;
    int at = 0;
    for (;;) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + at));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(text + at), bytes);
        unsigned plain = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, controls)));
        unsigned chars = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, blanks)));
        int left = count - at;
        if (left <= 16) {
            // Only the first `left` bytes belong to the value.
            unsigned valid = 0xFFFFu >> (16 - left);
            if ((~plain & valid) != 0) return -1;
            chars &= valid;
            return chars != 0 ? at + 1 + (31 ^ __builtin_clz(chars)) : length;
        }
        if (plain != 0xFFFFu) return -1;
        if (chars != 0) length = at + 1 + (31 ^ __builtin_clz(chars));
        at += 16;
    }
}
#endif

// What copyPlainRun took: `taken` bytes, and behind the last character
// above a blank among them at `charsEnd` (0 when there is none).
struct PlainRun {
    int taken;
    int charsEnd;
};

// Copies the plain bytes at the front of src[0, n) to `to` (those from
// `from` on, when the caller has taken some already) and tells how many
// there are in all. The caller drops leading blanks and leaves 16 bytes of
// room in `to` past n.
inline PlainRun copyPlainRunPortable(uint8_t *to, const uint8_t *src, int n, PlainRun run = {}) {
    for (; run.taken < n; ++run.taken) {
        uint8_t b = src[run.taken];
        if (b < ' ' || b >= 0x80) break;
        to[run.taken] = b;
        if (b != ' ') run.charsEnd = run.taken + 1;
    }
    return run;
}

#ifdef __SSE2__
inline PlainRun copyPlainRunSse2(uint8_t *to, const uint8_t *src, int n, const uint8_t *srcEnd) {
    const __m128i controls = _mm_set1_epi8(0x1F);
    const __m128i blanks = _mm_set1_epi8(0x20);
    PlainRun run{0, 0};
    while (srcEnd - (src + run.taken) >= 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + run.taken));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + run.taken), bytes);
        unsigned plain = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, controls)));
        unsigned chars = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, blanks)));
        unsigned stops = ~plain & 0xFFFFu;
        int k = stops != 0 ? __builtin_ctz(stops) : 16;
        if (k > n - run.taken) k = n - run.taken;
        chars &= (1u << k) - 1;
        if (chars != 0) run.charsEnd = run.taken + 1 + (31 ^ __builtin_clz(chars));
        run.taken += k;
        if (k < 16 || run.taken == n) return run;
    }
    // Near the end of the buffer: the rest byte by byte.
    return copyPlainRunPortable(to, src, n, run);
}
#endif

inline PlainRun copyPlainRun(uint8_t *to, const uint8_t *src, int n, const uint8_t *srcEnd) {
#ifdef FCD_SSE2_TEXT
    return copyPlainRunSse2(to, src, n, srcEnd);
#else
    (void)srcEnd;
    return copyPlainRunPortable(to, src, n);
#endif
}

// Attributed characters of the plainest kind, as highlighted words are
// stored: a byte of 0x80 or more whose low seven bits are a character above
// a blank, then flags that neither keep the byte nor add one. Copies the
// characters of the leading such pairs of src[0, 2 * pairs) to `to` and
// returns how many pairs they are; the caller leaves 8 bytes of room in
// `to` past them.
inline int copyAttributedRunPortable(uint8_t *to, const uint8_t *src, int pairs, int taken = 0) {
    for (; taken < pairs; ++taken) {
        uint8_t b = src[2 * taken];
        uint8_t flags = src[2 * taken + 1];
        if (b < 0x80 || (flags & (kAttrKeepByte | kAttrExtraByte)) != 0 || (b & 0x7F) <= ' ') break;
        to[taken] = static_cast<uint8_t>(b & 0x7F);
    }
    return taken;
}

#ifdef __SSE2__
inline int copyAttributedRunSse2(uint8_t *to, const uint8_t *src, int pairs,
                                 const uint8_t *srcEnd) {
    // Each pair as one little-endian 16-bit lane: the byte low, its flags high.
    const __m128i kindBits = _mm_set1_epi16(0x0080 | (kAttrKeepByte | kAttrExtraByte) << 8);
    const __m128i plainKind = _mm_set1_epi16(0x0080);
    const __m128i low7 = _mm_set1_epi16(0x007F);
    const __m128i blanks = _mm_set1_epi16(0x0020);
    int taken = 0;
    while (taken < pairs && srcEnd - (src + 2 * taken) >= 16) {
        __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * taken));
        __m128i chars = _mm_and_si128(lanes, low7);
        __m128i fit = _mm_and_si128(_mm_cmpeq_epi16(_mm_and_si128(lanes, kindBits), plainKind),
                                    _mm_cmpgt_epi16(chars, blanks));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(to + taken), _mm_packus_epi16(chars, chars));
        unsigned misfits = ~static_cast<unsigned>(_mm_movemask_epi8(fit)) & 0xFFFFu;
        int k = misfits != 0 ? __builtin_ctz(misfits) / 2 : 8;
        if (k > pairs - taken) k = pairs - taken;
        taken += k;
        if (k < 8) return taken;
    }
    return copyAttributedRunPortable(to, src, pairs, taken);
}
#endif

inline int copyAttributedRun(uint8_t *to, const uint8_t *src, int pairs, const uint8_t *srcEnd) {
#ifdef FCD_SSE2_TEXT
    return copyAttributedRunSse2(to, src, pairs, srcEnd);
#else
    (void)srcEnd;
    return copyAttributedRunPortable(to, src, pairs);
#endif
}

// The fast form where it is built, else the portable one.
inline int takePlain(PlainText &t, const uint8_t *src, int n, const uint8_t *srcEnd,
                     const uint8_t *textEnd) {
#ifdef FCD_SSE2_TEXT
    return takePlainSse2(t, src, n, srcEnd, textEnd);
#else
    (void)srcEnd;
    (void)textEnd;
    return takePlainPortable(t, src, n);
#endif
}
