// Field values as the host receives them. One rule builds every value from
// the units of its text item, in order:
//   - a character above a blank is kept;
//   - a blank is kept once a character has been: leading blanks go;
//   - a line end (a plain carriage return) is kept as a blank likewise,
//     except right behind a hyphen, where the broken word joins;
//   - any other control character vanishes without a trace;
//   - the value ends behind its last character: trailing blanks go.
// takeUnit() is that rule for one unit. The fast forms below apply it to
// many bytes at once where it comes down to copying them, and leave every
// other unit to takeUnit().
//
// Each fast form is built twice: a portable form, byte by byte, and one that
// takes 16 bytes at a time with SSE2. The SSE2 form copies whole blocks of 16
// and so may read up to `srcEnd` and write up to `textEnd` past the bytes it
// takes; whatever it writes past the value is overwritten or ignored.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "entry/invariants.h"
#include "format/file_format.h"

// The SSE2 forms are built wherever the compiler has SSE2, so that their
// tests run in every build; FCD_SSE2_TEXT says that the reader takes them,
// which it does unless the portable form alone is asked for.
#ifdef __SSE2__
#include <emmintrin.h>
#ifndef FCD_PORTABLE_TEXT
#define FCD_SSE2_TEXT 1
#endif
#endif

// A value being built in `chars`. trailStart is where it ends unless a
// further character comes: behind the last character above a blank, and 0
// while none has come, so that the blanks met until then are leading.
struct ValueText {
    uint8_t *chars;
    int held;  // characters in chars, trailing blanks included
    int trailStart;

    bool started() const { return trailStart != 0; }
    uint8_t lastHeld() const { return chars[held - 1]; }
    void keepCharacter(uint8_t c) {
        chars[held++] = c;
        trailStart = held;
    }
    void keepBlank() { chars[held++] = ' '; }
    int length() const { return trailStart; }
};

// The rule for one unit, decoded to `character`; `lineEnd` for a plain
// carriage return. `Value` is a ValueText, or a builder that keeps the
// characters of values longer than its room as a ValueText does.
template <typename Value>
inline void takeUnit(Value &value, uint8_t character, bool lineEnd) {
    if (character > ' ') {
        value.keepCharacter(character);
        return;
    }
    if (!value.started()) return;  // leading blanks and line ends go
    // A line end behind a hyphen joins the broken word; any other control
    // character vanishes.
    if (lineEnd ? value.lastHeld() != '-' : character == ' ') value.keepBlank();
}

// Bytes below 0x80 are plain units; from 0x20 on they are blanks and
// characters, which the rule keeps as they are once the value has started.
inline bool isPlainByte(uint8_t b) { return b >= ' ' && b < 0x80; }
inline bool isPlainCharacter(uint8_t b) { return b > ' ' && b < 0x80; }

// ---- Runs of plain bytes ----------------------------------------------------

// What copyPlainRun took: `taken` bytes, and behind the last character
// above a blank among them at `charsEnd` (0 when there is none).
struct PlainRun {
    int taken;
    int charsEnd;
};

// Copies the plain bytes from 0x20 on at the front of src[0, n) to `to`
// (those from `run.taken` on, when some are taken already) and tells how
// many there are in all.
inline PlainRun copyPlainRunPortable(uint8_t *to, const uint8_t *src, int n, PlainRun run = {}) {
    for (; run.taken < n; ++run.taken) {
        uint8_t b = src[run.taken];
        if (!isPlainByte(b)) break;
        to[run.taken] = b;
        if (b != ' ') run.charsEnd = run.taken + 1;
    }
    return run;
}

#ifdef __SSE2__
inline PlainRun copyPlainRunSse2(uint8_t *to, const uint8_t *src, int n, const uint8_t *srcEnd,
                                 const uint8_t *toEnd) {
    const __m128i controls = _mm_set1_epi8(0x1F);
    const __m128i blanks = _mm_set1_epi8(0x20);
    // Whole blocks of 16 while both src and to have room for one.
    const ptrdiff_t wide = srcEnd - src < toEnd - to ? srcEnd - src : toEnd - to;
    PlainRun run{0, 0};
    while (wide - run.taken >= 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + run.taken));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + run.taken), bytes);
        // Signed compares: bytes of 0x80 and more are negative.
        unsigned plain = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, controls)));
        unsigned chars = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, blanks)));
        unsigned stops = ~plain & 0xFFFFu;
        const int left = n - run.taken;
        if (stops != 0 || left <= 16) {
            // The run ends in this block, or the bytes to take do.
            int k = stops != 0 ? __builtin_ctz(stops) : 16;
            if (k > left) k = left;
            chars &= (1u << k) - 1;
            if (chars != 0) run.charsEnd = run.taken + 1 + (31 ^ __builtin_clz(chars));
            run.taken += k;
            return run;
        }
        if (chars != 0) run.charsEnd = run.taken + 1 + (31 ^ __builtin_clz(chars));
        run.taken += 16;
    }
    // Near the end of src or of to: the rest byte by byte.
    return copyPlainRunPortable(to, src, n, run);
}
#endif

// takeUnit() over the plain bytes from 0x20 on at the front of src[0, n),
// all at once: for a value that has started, or whose run starts with a
// character. Returns how many bytes it took; the byte behind them, if any,
// needs takeUnit() or the decoder.
inline int takePlainRun(ValueText &value, const uint8_t *src, int n, const uint8_t *srcEnd,
                        const uint8_t *textEnd) {
    FCD_ASSERT(n <= 0 || value.started() || src[0] != ' ');
    FCD_ASSERT(n <= srcEnd - src && n <= textEnd - (value.chars + value.held));
#ifdef FCD_SSE2_TEXT
    PlainRun run = copyPlainRunSse2(value.chars + value.held, src, n, srcEnd, textEnd);
#else
    (void)srcEnd;
    (void)textEnd;
    PlainRun run = copyPlainRunPortable(value.chars + value.held, src, n);
#endif
    if (run.charsEnd != 0) value.trailStart = value.held + run.charsEnd;
    value.held += run.taken;
    return run.taken;
}

// ---- Runs of attributed characters ------------------------------------------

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
        if (b < 0x80 || (flags & (kAttrKeepByte | kAttrExtraByte)) != 0 ||
            (b & kAttributedCharacterBits) <= ' ')
            break;
        to[taken] = static_cast<uint8_t>(b & kAttributedCharacterBits);
    }
    return taken;
}

#ifdef __SSE2__
// Eight pairs from `src`: their characters stored at `to` whatever they
// are, and a mask with two bits for each pair that is not of that kind.
inline unsigned copyAttributedBlock(uint8_t *to, const uint8_t *src) {
    // Each pair as one little-endian 16-bit lane: the byte low, its flags high.
    const __m128i kindBits = _mm_set1_epi16(0x0080 | (kAttrKeepByte | kAttrExtraByte) << 8);
    const __m128i plainKind = _mm_set1_epi16(0x0080);
    const __m128i low7 = _mm_set1_epi16(kAttributedCharacterBits);
    const __m128i blanks = _mm_set1_epi16(0x0020);
    __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    __m128i chars = _mm_and_si128(lanes, low7);
    __m128i fit = _mm_and_si128(_mm_cmpeq_epi16(_mm_and_si128(lanes, kindBits), plainKind),
                                _mm_cmpgt_epi16(chars, blanks));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(to), _mm_packus_epi16(chars, chars));
    return ~static_cast<unsigned>(_mm_movemask_epi8(fit)) & 0xFFFFu;
}

inline int copyAttributedRunSse2(uint8_t *to, const uint8_t *src, int pairs,
                                 const uint8_t *srcEnd) {
    int taken = 0;
    while (taken < pairs && srcEnd - (src + 2 * taken) >= 16) {
        const unsigned misfits = copyAttributedBlock(to + taken, src + 2 * taken);
        int k = misfits != 0 ? __builtin_ctz(misfits) / 2 : 8;
        if (k > pairs - taken) k = pairs - taken;
        taken += k;
        if (k < 8) return taken;
    }
    return copyAttributedRunPortable(to, src, pairs, taken);
}
#endif

#ifdef __SSE2__
// copyAttributedRunSse2() where 16 bytes can be read past src[0, 2 * pairs):
// no bound to watch but the pairs.
inline int copyAttributedRunWide(uint8_t *to, const uint8_t *src, int pairs) {
    int taken = 0;
    for (;;) {
        const unsigned misfits = copyAttributedBlock(to + taken, src + 2 * taken);
        if (misfits != 0) {
            // The run ends in this block, or the pairs do.
            const int k = __builtin_ctz(misfits) / 2;
            return k < pairs - taken ? taken + k : pairs;
        }
        taken += 8;
        if (taken >= pairs) return pairs;
    }
}

// takeAttributedRun() where 16 bytes can be read past src[0, 2 * pairs).
inline int takeAttributedRunWide(ValueText &value, const uint8_t *src, int pairs) {
    int taken = copyAttributedRunWide(value.chars + value.held, src, pairs);
    if (taken != 0) {
        value.held += taken;
        value.trailStart = value.held;
    }
    return taken;
}
#endif

// takeUnit() over the attributed characters of the plainest kind at the
// front of src[0, 2 * pairs), all at once: each is a character, and kept,
// whatever came before. Returns how many pairs it took.
inline int takeAttributedRun(ValueText &value, const uint8_t *src, int pairs,
                             const uint8_t *srcEnd) {
#ifdef FCD_SSE2_TEXT
    int taken = copyAttributedRunSse2(value.chars + value.held, src, pairs, srcEnd);
#else
    (void)srcEnd;
    int taken = copyAttributedRunPortable(value.chars + value.held, src, pairs);
#endif
    if (taken != 0) {
        value.held += taken;
        value.trailStart = value.held;
    }
    return taken;
}

// ---- Whole values -----------------------------------------------------------

// The units of a value of n units, for n from 0 to 16, as a mask of the
// bits of a block of 16 bytes.
inline constexpr uint16_t kValueUnitBits[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F,
                                                0x003F, 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF,
                                                0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

#ifdef __SSE2__
// takeUnit() over the plain bytes from 0x20 on at the front of a value of
// `count` units, for a value that has started or whose first unit is a
// character: every such byte is kept.
// Copies them to `text` and tells how many there are and where the value
// ends behind their last character; all `count` when the whole value is
// plain. A value that stops early goes on from there through the rule, with
// the copied bytes kept. Reads and writes whole blocks of 16 bytes.
inline PlainRun plainValuePrefix(uint8_t *text, const uint8_t *src, int count) {
    const __m128i controls = _mm_set1_epi8(0x1F);
    const __m128i blanks = _mm_set1_epi8(0x20);
    int charsEnd = 0;
    int at = 0;
    unsigned stops;
    unsigned chars;
    {
        // The first block on its own: most runs end in it.
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(text), bytes);
        unsigned plain = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, controls)));
        chars = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, blanks)));
        stops = ~plain & (count < 16 ? kValueUnitBits[count] : 0xFFFFu);
        if (stops == 0) {
            if (count <= 16) {
                chars &= kValueUnitBits[count];
                return {count, chars != 0 ? 1 + (31 ^ __builtin_clz(chars)) : 0};
            }
            if (chars != 0) charsEnd = 1 + (31 ^ __builtin_clz(chars));
            at = 16;
        }
    }
    for (; stops == 0; at += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + at));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(text + at), bytes);
        unsigned plain = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, controls)));
        chars = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, blanks)));
        stops = ~plain & 0xFFFFu;
        int left = count - at;
        if (left <= 16) {
            // Only the first `left` bytes belong to the value.
            stops &= kValueUnitBits[left];
            if (stops != 0) break;
            chars &= kValueUnitBits[left];
            return {count, chars != 0 ? at + 1 + (31 ^ __builtin_clz(chars)) : charsEnd};
        }
        if (stops != 0) break;
        if (chars != 0) charsEnd = at + 1 + (31 ^ __builtin_clz(chars));
    }
    // A byte that needs more than copying, at `at + k`.
    const int k = __builtin_ctz(stops);
    chars &= (1u << k) - 1;
    return {at + k, chars != 0 ? at + 1 + (31 ^ __builtin_clz(chars)) : charsEnd};
}

// takePlainRun() where 16 bytes can be read past src[0, n) and written past
// the value's room for n more: no bounds to watch but n.
inline int takePlainRunWide(ValueText &value, const uint8_t *src, int n) {
    PlainRun run = plainValuePrefix(value.chars + value.held, src, n);
    if (run.charsEnd != 0) value.trailStart = value.held + run.charsEnd;
    value.held += run.taken;
    return run.taken;
}

// The same for a value that must be plain throughout: its length, or -1,
// with garbage in text, when a unit needs more than copying.
inline int plainValueLength(uint8_t *text, const uint8_t *src, int count) {
    PlainRun run = plainValuePrefix(text, src, count);
    return run.taken == count ? run.charsEnd : -1;
}

// plainValueLength() for a value of up to 32 units whose first unit is a
// character, as most short values are: its length, or -1 (with garbage in
// text) for any other value. Reads and writes one block of 16 bytes for a
// value of up to 16 units, else two.
inline int shortPlainValueLength(uint8_t *text, const uint8_t *src, size_t count) {
    FCD_ASSERT(count <= 32);
    // The first byte must be a character, every other one a blank or one:
    // above these, compared as signed bytes (0x80 and more are negative).
    const __m128i leastPlain = _mm_setr_epi8(0x20, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F,
                                             0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F);
    const __m128i controls = _mm_set1_epi8(0x1F);
    const __m128i blanks = _mm_set1_epi8(0x20);
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(text), bytes);
    unsigned plain = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, leastPlain)));
    unsigned chars = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, blanks)));
    if (count <= 16) {
        const unsigned units = kValueUnitBits[count];
        if ((plain & units) != units) return -1;
        // The value ends behind its last character, which the first is
        // when there are units at all.
        return 31 ^ __builtin_clz((chars & units) << 1 | 1);
    }
    // The first block is all units, the second has the rest.
    if (plain != 0xFFFFu) return -1;
    bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(text + 16), bytes);
    const unsigned units = kValueUnitBits[count - 16];
    const unsigned plainRest =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, controls)));
    if ((plainRest & units) != units) return -1;
    const unsigned charsRest =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, blanks))) & units;
    return charsRest != 0 ? 17 + (31 ^ __builtin_clz(charsRest)) : 1 + (31 ^ __builtin_clz(chars));
}

// shortPlainValueLength() for a value of up to 16 units within the last 16
// bytes before srcEnd, behind which no block can be read: the block that
// ends at srcEnd, its masks moved down to the value's first byte, and its
// bytes copied through a block of 32 where they start there.
inline int shortPlainValueLengthAtEnd(uint8_t *text, const uint8_t *src, size_t count,
                                      const uint8_t *srcEnd) {
    FCD_ASSERT(count <= 16 && srcEnd - src >= static_cast<ptrdiff_t>(count) && srcEnd - src <= 16);
    const uint8_t *base = srcEnd - 16;
    const int off = static_cast<int>(src - base);
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(base));
    alignas(16) uint8_t moved[32];
    _mm_store_si128(reinterpret_cast<__m128i *>(moved), bytes);
    _mm_store_si128(reinterpret_cast<__m128i *>(moved + 16), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i *>(text),
                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(moved + off)));
    const unsigned plain =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(0x1F)))) >> off;
    const unsigned chars =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(0x20)))) >> off;
    const unsigned units = kValueUnitBits[count];
    if ((plain & units) != units || (count != 0 && (chars & 1) == 0)) return -1;
    return 63 ^ __builtin_clzll(uint64_t{chars & units} << 1 | 1);
}
#endif
