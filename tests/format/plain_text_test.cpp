// The two forms of the plain-run scanners, byte by byte and 16 bytes at a
// time, give the same text, counts and state on the same bytes, wherever
// the bytes lie against the end of the buffer they are read from.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "reader/plain_text.h"

namespace {

#ifdef __SSE2__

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
                        : static_cast<uint8_t>(0x21 + rng() % 95);
    }
    return bytes;
}

std::string heldText(const PlainText &t) {
    return std::string(reinterpret_cast<const char *>(t.text), static_cast<size_t>(t.held));
}

TEST(PlainText, BothFormsTakeTheSameRuns) {
    std::mt19937 rng(7);
    constexpr int kBuffer = 512;
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> buffer = randomBytes(rng, kBuffer);
        int start = static_cast<int>(rng() % kBuffer);
        int n = static_cast<int>(rng() % (kBuffer - start + 1));
        // A state as a value being built may have it: leading, or with a
        // run of blanks open at the end, or neither; and text nearly full.
        int held = static_cast<int>(rng() % 3 == 0 ? 1024 - rng() % 40 : rng() % 64);
        bool leading = held == 0 && rng() % 2 == 0;
        bool trailOpen = !leading && held > 0 && rng() % 2 == 0;
        n = std::min(n, 1024 - held);  // as callers bound a run by the room left
        std::vector<uint8_t> portableText(1040, 'x'), fastText(1040, 'x');
        PlainText portable{portableText.data(), held, leading, trailOpen, trailOpen ? held - 1 : 0};
        PlainText fast = portable;
        fast.text = fastText.data();
        int a = takePlainPortable(portable, buffer.data() + start, n);
        int b = takePlainSse2(fast, buffer.data() + start, n, buffer.data() + kBuffer,
                              fastText.data() + 1024);
        ASSERT_EQ(a, b) << "round " << round;
        ASSERT_EQ(heldText(portable), heldText(fast)) << "round " << round;
        ASSERT_EQ(portable.leading, fast.leading) << "round " << round;
        ASSERT_EQ(portable.trailOpen, fast.trailOpen) << "round " << round;
        if (portable.trailOpen) {
            ASSERT_EQ(portable.trailStart, fast.trailStart);
        }
    }
}

TEST(PlainText, BothFormsCopyTheSameRunsAndLastCharacter) {
    std::mt19937 rng(8);
    constexpr int kBuffer = 512;
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> buffer = randomBytes(rng, kBuffer);
        int start = static_cast<int>(rng() % kBuffer);
        int n = static_cast<int>(rng() % std::min(kBuffer - start + 1, 140));
        std::vector<uint8_t> portableText(200, 'x'), fastText(200, 'x');
        PlainRun a = copyPlainRunPortable(portableText.data(), buffer.data() + start, n);
        PlainRun b =
            copyPlainRunSse2(fastText.data(), buffer.data() + start, n, buffer.data() + kBuffer);
        ASSERT_EQ(a.taken, b.taken) << "round " << round;
        ASSERT_TRUE(
            std::equal(portableText.begin(), portableText.begin() + a.taken, fastText.begin()));
        ASSERT_EQ(a.charsEnd, b.charsEnd) << "round " << round;
    }
}

TEST(PlainText, BothFormsCopyTheSameAttributedRuns) {
    std::mt19937 rng(10);
    constexpr int kBuffer = 512;
    for (int round = 0; round < 20000; ++round) {
        // Unit pairs, mostly highlighted letters (a byte of 0x80 or more,
        // flags 0), now and then one of another kind: a plain byte, kept or
        // extra-byte flags, an attributed blank or control character.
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
        int start = static_cast<int>(rng() % kBuffer);
        int pairs = static_cast<int>(rng() % ((kBuffer - start) / 2 + 1));
        std::vector<uint8_t> portableText(300, 'x'), fastText(300, 'x');
        int a = copyAttributedRunPortable(portableText.data(), buffer.data() + start, pairs);
        int b = copyAttributedRunSse2(fastText.data(), buffer.data() + start, pairs,
                                      buffer.data() + kBuffer);
        ASSERT_EQ(a, b) << "round " << round;
        ASSERT_TRUE(std::equal(portableText.begin(), portableText.begin() + a, fastText.begin()));
    }
}

// The length of an all-plain value: behind its last character, or -1 when
// a byte in it is not plain.
int referenceLength(const uint8_t *src, int count) {
    int length = 0;
    for (int i = 0; i < count; ++i) {
        if (src[i] < ' ' || src[i] >= 0x80) return -1;
        if (src[i] != ' ') length = i + 1;
    }
    return length;
}

TEST(PlainText, PlainValueLengthMatchesTheBytes) {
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
        ASSERT_EQ(length, referenceLength(bytes.data(), count)) << "round " << round;
        if (length >= 0) {
            ASSERT_TRUE(std::equal(bytes.begin(), bytes.begin() + length, text.begin()));
        }
    }
}

#else

TEST(PlainText, OnlyThePortableFormIsBuilt) { GTEST_SKIP() << "no SSE2 in this build"; }

#endif

}  // namespace
