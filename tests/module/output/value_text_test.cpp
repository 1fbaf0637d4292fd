// The fast forms of the value rule against the rule itself: whatever run
// of bytes they take, at whatever place against the end of the buffer they
// read from, they leave the value that takeUnit() gives unit by unit. Each
// SSE2 form also gives what its portable form gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "output/value_text.h"

namespace {

constexpr int kBuffer = 512;
constexpr int kRoom = 1024;

// Bytes that are mostly plain, with blanks in runs and now and then a byte
// that ends a run: a control character, a carriage return or an attributed
// character.
std::vector<uint8_t> randomBytes(std::mt19937 &rng, size_t n) {
    std::vector<uint8_t> bytes(n);
    for (uint8_t &b : bytes) {
        unsigned roll = rng() % 40;
        b = roll < 8    ? ' '
            : roll == 8 ? static_cast<uint8_t>(0x80 + rng() % 128)
            : roll == 9 ? static_cast<uint8_t>(rng() % 32)
                        : static_cast<uint8_t>(0x21 + rng() % 96);
    }
    return bytes;
}

// A value as it may stand when a run begins: empty, or with characters and
// perhaps trailing blanks, some of them near the end of the room.
struct Start {
    std::vector<uint8_t> chars = std::vector<uint8_t>(kRoom + 16, 'x');
    ValueText value{};

    Start(std::mt19937 &rng) {
        int held = static_cast<int>(rng() % 3 == 0 ? kRoom - rng() % 40 : rng() % 64);
        int blanks = held > 0 && rng() % 2 == 0 ? static_cast<int>(rng() % held) : 0;
        std::fill(chars.begin() + held - blanks, chars.begin() + held, ' ');
        value = ValueText{chars.data(), held, held - blanks};
    }
    Start(const Start &other) : chars(other.chars), value(other.value) {
        value.chars = chars.data();
    }
    std::string text() const { return std::string(chars.begin(), chars.begin() + value.held); }
};

TEST(ValueText, APlainRunIsTheRuleUnitByUnit) {
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> buffer = randomBytes(rng, kBuffer);
        Start fast(rng);
        Start rule = fast;
        int start = static_cast<int>(rng() % kBuffer);
        // As callers bound a run by the room left, and start it only where
        // the rule would keep its first byte.
        int n = std::min(static_cast<int>(rng() % (kBuffer - start + 1)), kRoom - fast.value.held);
        if (!fast.value.started() && n > 0 && buffer[start] == ' ') buffer[start] = 'A';

        const uint8_t *src = buffer.data() + start;
        int taken =
            takePlainRun(fast.value, src, n, buffer.data() + kBuffer, fast.chars.data() + kRoom);
        int expected = 0;
        while (expected < n && isPlainByte(src[expected]))
            takeUnit(rule.value, src[expected++], false);

        ASSERT_EQ(taken, expected) << "round " << round;
        ASSERT_EQ(fast.text(), rule.text()) << "round " << round;
        ASSERT_EQ(fast.value.trailStart, rule.value.trailStart) << "round " << round;
    }
}

// Pairs of units, mostly highlighted letters (a byte of 0x80 or more, flags
// 0), now and then one of another kind: a plain byte, kept or extra-byte
// flags, an attributed blank or control character.
std::vector<uint8_t> randomPairs(std::mt19937 &rng) {
    std::vector<uint8_t> buffer(kBuffer);
    for (int i = 0; i + 1 < kBuffer; i += 2) {
        unsigned roll = rng() % 30;
        buffer[i] = roll == 0   ? static_cast<uint8_t>(rng() % 0x80)
                    : roll == 1 ? static_cast<uint8_t>(0x80 + rng() % 0x21)
                                : static_cast<uint8_t>(0xA1 + rng() % 0x5F);
        buffer[i + 1] = roll == 2   ? kAttrKeepByte
                        : roll == 3 ? kAttrExtraByte
                        : roll == 4 ? kAttrLabel
                                    : 0x00;
    }
    return buffer;
}

TEST(ValueText, AnAttributedRunIsTheRuleUnitByUnit) {
    std::mt19937 rng(10);
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> buffer = randomPairs(rng);
        std::vector<uint8_t> fastChars(300, 'x'), ruleChars(300, 'x');
        // A run may start a value, follow a character or follow blanks
        // that it turns from trailing into inner ones.
        ValueText fast{fastChars.data(), 0, 0};
        ValueText rule{ruleChars.data(), 0, 0};
        const char *before = round % 3 == 0 ? "" : round % 3 == 1 ? "W" : "W  ";
        for (const char *c = before; *c != '\0'; ++c) {
            takeUnit(fast, static_cast<uint8_t>(*c), false);
            takeUnit(rule, static_cast<uint8_t>(*c), false);
        }
        int start = static_cast<int>(rng() % kBuffer);
        int pairs = static_cast<int>(rng() % ((kBuffer - start) / 2 + 1));

        const uint8_t *src = buffer.data() + start;
        int taken = takeAttributedRun(fast, src, pairs, buffer.data() + kBuffer);
        // The rule, for as long as the pairs are of the plainest kind.
        int expected = 0;
        for (; expected < pairs; ++expected) {
            uint8_t b = src[2 * expected], flags = src[2 * expected + 1];
            uint8_t c = static_cast<uint8_t>(b & 0x7F);
            if (b < 0x80 || (flags & (kAttrKeepByte | kAttrExtraByte)) != 0 || c <= ' ') break;
            takeUnit(rule, c, false);
        }

        ASSERT_EQ(taken, expected) << "round " << round;
        ASSERT_EQ(fast.held, rule.held) << "round " << round;
        ASSERT_TRUE(
            std::equal(fastChars.begin(), fastChars.begin() + fast.held, ruleChars.begin()));
        ASSERT_EQ(fast.trailStart, rule.trailStart) << "round " << round;
    }
}

#ifdef __SSE2__

TEST(ValueText, BothFormsCopyTheSamePlainRuns) {
    std::mt19937 rng(8);
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> buffer = randomBytes(rng, kBuffer);
        int start = static_cast<int>(rng() % kBuffer);
        int n = static_cast<int>(rng() % std::min(kBuffer - start + 1, 140));
        // Room in `to` for n bytes and, now and then, for hardly any more.
        int room = n + static_cast<int>(rng() % 2 == 0 ? rng() % 4 : 16 + rng() % 64);
        std::vector<uint8_t> portableText(room, 'x'), fastText(room, 'x');
        PlainRun a = copyPlainRunPortable(portableText.data(), buffer.data() + start, n);
        PlainRun b = copyPlainRunSse2(fastText.data(), buffer.data() + start, n,
                                      buffer.data() + kBuffer, fastText.data() + room);
        ASSERT_EQ(a.taken, b.taken) << "round " << round;
        ASSERT_TRUE(
            std::equal(portableText.begin(), portableText.begin() + a.taken, fastText.begin()));
        ASSERT_EQ(a.charsEnd, b.charsEnd) << "round " << round;
    }
}

TEST(ValueText, BothFormsCopyTheSameAttributedRuns) {
    std::mt19937 rng(11);
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> buffer = randomPairs(rng);
        int start = static_cast<int>(rng() % kBuffer);
        int pairs = static_cast<int>(rng() % ((kBuffer - start) / 2 + 1));
        std::vector<uint8_t> portableText(300, 'x'), fastText(300, 'x');
        int a = copyAttributedRunPortable(portableText.data(), buffer.data() + start, pairs);
        int b = copyAttributedRunSse2(fastText.data(), buffer.data() + start, pairs,
                                      buffer.data() + kBuffer);
        ASSERT_EQ(a, b) << "round " << round;
        ASSERT_TRUE(std::equal(portableText.begin(), portableText.begin() + a, fastText.begin()));
        // Where blocks of 16 can be read past the pairs, the form that
        // watches no bound gives the same.
        if (start + 2 * pairs + 16 <= kBuffer) {
            std::vector<uint8_t> wideText(300, 'x');
            int c = copyAttributedRunWide(wideText.data(), buffer.data() + start, pairs);
            ASSERT_EQ(a, c) << "round " << round;
            ASSERT_TRUE(
                std::equal(portableText.begin(), portableText.begin() + a, wideText.begin()));
        }
    }
}

TEST(ValueText, APlainValueOrItsPlainFrontIsTheRuleUnitByUnit) {
    std::mt19937 rng(9);
    for (int round = 0; round < 20000; ++round) {
        int count = static_cast<int>(rng() % 130);
        std::vector<uint8_t> bytes(static_cast<size_t>(count) + 16);
        for (uint8_t &b : bytes) b = rng() % 4 == 0 ? ' ' : static_cast<uint8_t>(0x21 + rng() % 95);
        // Sometimes one byte that is not plain, inside the value or just
        // behind it, where it must not count.
        if (rng() % 2 == 0)
            bytes[rng() % bytes.size()] = rng() % 2 ? 0x0D : static_cast<uint8_t>(0x80 | rng());
        bytes[0] = count > 0 ? 'A' : bytes[0];
        std::vector<uint8_t> text(static_cast<size_t>(count) + 16);
        int length = plainValueLength(text.data(), bytes.data(), count);

        std::vector<uint8_t> ruleChars(static_cast<size_t>(count) + 1);
        ValueText rule{ruleChars.data(), 0, 0};
        bool allPlain = true;
        for (int i = 0; i < count && allPlain; ++i) {
            allPlain = isPlainByte(bytes[i]);
            takeUnit(rule, bytes[i], false);
        }
        ASSERT_EQ(length, allPlain ? rule.length() : -1) << "round " << round;
        if (length >= 0) {
            ASSERT_TRUE(std::equal(ruleChars.begin(), ruleChars.begin() + length, text.begin()));
        }
        // A value that is not plain throughout keeps its plain front, as
        // the byte-by-byte run takes it.
        std::vector<uint8_t> prefixText(static_cast<size_t>(count) + 16);
        std::vector<uint8_t> portableText(static_cast<size_t>(count) + 16);
        PlainRun prefix = plainValuePrefix(prefixText.data(), bytes.data(), count);
        PlainRun portable = copyPlainRunPortable(portableText.data(), bytes.data(), count);
        ASSERT_EQ(prefix.taken, portable.taken) << "round " << round;
        ASSERT_EQ(prefix.charsEnd, portable.charsEnd) << "round " << round;
        ASSERT_TRUE(std::equal(portableText.begin(), portableText.begin() + portable.taken,
                               prefixText.begin()));
    }
}

// The one- and two-block form for short values takes exactly the values
// that are plain throughout and start with a character (and the empty one),
// and gives them as the rule does; any other value is left to the rule.
TEST(ValueText, AShortPlainValueIsTheRuleUnitByUnit) {
    std::mt19937 rng(12);
    for (int round = 0; round < 20000; ++round) {
        const size_t count = rng() % 33;
        std::vector<uint8_t> bytes(32);
        for (uint8_t &b : bytes) b = rng() % 4 == 0 ? ' ' : static_cast<uint8_t>(0x21 + rng() % 95);
        // Now and then a unit the form must not take, anywhere in the
        // value or just behind it (where it does not count).
        switch (rng() % 4) {
        case 0: bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng() % 32); break;
        case 1: bytes[rng() % bytes.size()] = static_cast<uint8_t>(0x80 | rng()); break;
        case 2: bytes[0] = ' '; break;
        default: break;
        }
        std::vector<uint8_t> text(32);
        int length = shortPlainValueLength(text.data(), bytes.data(), count);

        std::vector<uint8_t> ruleChars(count + 1);
        ValueText rule{ruleChars.data(), 0, 0};
        bool taken = count == 0 || isPlainCharacter(bytes[0]);
        for (size_t i = 0; i < count; ++i) {
            taken = taken && isPlainByte(bytes[i]);
            takeUnit(rule, bytes[i], false);
        }
        ASSERT_EQ(length, taken ? rule.length() : -1) << "round " << round << " count " << count;
        if (length > 0) {
            ASSERT_TRUE(std::equal(ruleChars.begin(), ruleChars.begin() + length, text.begin()));
        }
    }
    // A character in the last place of each block.
    for (size_t count : {size_t{16}, size_t{32}}) {
        std::vector<uint8_t> bytes(32, 'q');
        std::vector<uint8_t> text(32);
        EXPECT_EQ(shortPlainValueLength(text.data(), bytes.data(), count), static_cast<int>(count));
    }
}

// Within the last 16 bytes before the end of what may be read, the form
// that reads the block ending there takes the same values as the rule, at
// every place the value can start.
TEST(ValueText, AShortPlainValueAtTheEndIsTheRuleUnitByUnit) {
    std::mt19937 rng(13);
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> buffer = randomBytes(rng, 64);
        const size_t count = rng() % 17;
        const size_t start = 64 - count - rng() % (17 - count);
        if (rng() % 3 == 0 && count > 0) buffer[start] = static_cast<uint8_t>('A' + rng() % 26);
        const uint8_t *src = buffer.data() + start;
        std::vector<uint8_t> text(32, 'x');
        int length = shortPlainValueLengthAtEnd(text.data(), src, count, buffer.data() + 64);

        std::vector<uint8_t> ruleChars(count + 1);
        ValueText rule{ruleChars.data(), 0, 0};
        bool taken = count == 0 || isPlainCharacter(src[0]);
        for (size_t i = 0; i < count; ++i) {
            taken = taken && isPlainByte(src[i]);
            takeUnit(rule, src[i], false);
        }
        ASSERT_EQ(length, taken ? rule.length() : -1) << "round " << round << " count " << count;
        if (length > 0) {
            ASSERT_TRUE(std::equal(ruleChars.begin(), ruleChars.begin() + length, text.begin()));
        }
    }
}

#endif

}  // namespace
