// What each of the module's 8-bit characters becomes in one output format:
// its UTF-8 sequence in the code page, escaped as the format needs. The
// forms sit in slots of one size, so that writing a character is a single
// copy of its slot; runs of printable ASCII that the format keeps as they
// are go sixteen bytes at a time.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "reading/record_view.h"
#include "text/encoding.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fcd {

class ByteForms {
public:
    // The bytes a slot copies at once; a form longer than that is kept
    // aside (none of the formats makes one from a code page's sequences,
    // but a sequence of several escaped characters would).
    static constexpr size_t kSlotSize = 16;

    // Appends what one byte of UTF-8 becomes in the format.
    using Escape = void (*)(std::string &out, char byte);

    // `escape` null keeps the UTF-8 as it is. A byte whose UTF-8 holds any
    // of `marked` makes put() stop, for a value that needs other treatment
    // (CSV quotes such a value).
    ByteForms(const Converter &converter, Escape escape, std::string_view marked = {});
    // The same from what each byte converts to.
    ByteForms(const std::array<std::string, 256> &codes, Escape escape,
              std::string_view marked = {});

    // The most that put() writes per input byte, and beyond that, it may
    // write up to kSlotSize bytes of scratch past the end it returns.
    size_t widest() const { return widest_; }

    // Writes the forms of the n bytes from `in` at `out`, which has room
    // for n * widest() + kSlotSize bytes; kValuePadding bytes past the n
    // must be there to read. Returns the end of what was written, or null
    // when a marked byte came up.
    char *put(char *out, const char *in, size_t n) const {
#if defined(__SSE2__)
        static_assert(kValuePadding >= 16);
        if (!wordwise_) return putBytes(out, in, n);
        const __m128i belowBlank = _mm_set1_epi8(0x1F);
        const __m128i first = _mm_load_si128(reinterpret_cast<const __m128i *>(exceptions_[0]));
        const __m128i second = _mm_load_si128(reinterpret_cast<const __m128i *>(exceptions_[1]));
        const __m128i third = _mm_load_si128(reinterpret_cast<const __m128i *>(exceptions_[2]));
        size_t i = 0;
        while (i < n) {
            // Sixteen bytes at a time, stored as they are: the plain ones
            // among them, from the first on, are written already.
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), block);
            const __m128i exception = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(block, first), _mm_cmpeq_epi8(block, second)),
                _mm_cmpeq_epi8(block, third));
            // As signed bytes, 0x20 to 0x7F are those above 0x1F.
            const __m128i plain = _mm_andnot_si128(exception, _mm_cmpgt_epi8(block, belowBlank));
            // The plain bytes at the front of the block, 16 when all are.
            const auto plainRun = static_cast<size_t>(
                __builtin_ctz(~static_cast<unsigned>(_mm_movemask_epi8(plain)) | 0x10000u));
            const size_t left = n - i;
            if (plainRun >= left) return out + left;
            out += plainRun;
            if (plainRun == 16) {
                i += 16;
                continue;
            }
            i += plainRun;
            out = putBytes(out, in + i, 1);
            if (out == nullptr) return nullptr;
            ++i;
        }
        return out;
#else
        return putBytes(out, in, n);
#endif
    }

    // Whether every one of the n bytes from `in` is written as it is, so
    // that the form of the bytes is the bytes themselves: one scan of a
    // whole record instead of one per value. kValuePadding bytes past the n
    // must be there to read.
    [[gnu::noinline]] bool keepsAsIs(const char *in, size_t n) const {
#if defined(__SSE2__)
        if (wordwise_) {
            switch (exceptionCount_) {
            case 0: return keepsAsIsWith<0>(in, n);
            case 1: return keepsAsIsWith<1>(in, n);
            case 2: return keepsAsIsWith<2>(in, n);
            default: return keepsAsIsWith<3>(in, n);
            }
        }
#endif
        for (size_t i = 0; i < n; ++i)
            if (!asIs_[static_cast<unsigned char>(in[i])]) return false;
        return true;
    }

    // Copies n bytes kept as they are from `in` to `out` sixteen at a time:
    // up to kSlotSize bytes of scratch go past the end it returns, and
    // kValuePadding bytes past the n must be there to read.
    static char *copyAsIs(char *out, const char *in, size_t n) {
        static_assert(kValuePadding >= 16 && kSlotSize >= 16);
        std::memcpy(out, in, 16);
        for (size_t i = 16; i < n; i += 16) std::memcpy(out + i, in + i, 16);
        return out + n;
    }

private:
#if defined(__SSE2__)
    // keepsAsIs() with that many exceptions among the printable ASCII bytes.
    template <size_t kExceptions>
    bool keepsAsIsWith(const char *in, size_t n) const {
        const __m128i blank = _mm_set1_epi8(0x20);
        __m128i exceptions[kExceptions + 1];
        for (size_t e = 0; e < kExceptions; ++e)
            exceptions[e] = _mm_load_si128(reinterpret_cast<const __m128i *>(exceptions_[e]));
        // The bytes not kept among the sixteen from `at`: as signed bytes,
        // those below the blank and those from 0x80 up, and the exceptions.
        const auto changed = [&](size_t at) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + at));
            __m128i found = _mm_cmpgt_epi8(blank, bytes);
            for (size_t e = 0; e < kExceptions; ++e)
                found = _mm_or_si128(found, _mm_cmpeq_epi8(bytes, exceptions[e]));
            return found;
        };
        if (n < 16) {
            const auto mask = static_cast<unsigned>(_mm_movemask_epi8(changed(0)));
            return (mask & ((1u << n) - 1)) == 0;
        }
        // Whole blocks, the last of them ending at the n-th byte.
        __m128i seen = changed(n - 16);
        for (size_t at = 0; at + 16 < n; at += 16) seen = _mm_or_si128(seen, changed(at));
        return _mm_movemask_epi8(seen) == 0;
    }
#endif

    void build(const std::array<std::string_view, 256> &codes, Escape escape,
               std::string_view marked);

    struct Slot {
        char bytes[kSlotSize - 2];
        uint8_t size;
        uint8_t special;  // kMarked, kAside, or 0
    };
    static_assert(sizeof(Slot) == kSlotSize);
    static constexpr uint8_t kMarked = 1;
    static constexpr uint8_t kAside = 2;

    char *putBytes(char *out, const char *in, size_t n) const {
        for (size_t i = 0; i < n; ++i) {
            const auto byte = static_cast<unsigned char>(in[i]);
            const Slot &slot = slots_[byte];
            if (slot.special != 0) {
                if (slot.special == kMarked) return nullptr;
                const std::string &form = aside_[byte];
                std::memcpy(out, form.data(), form.size());
                out += form.size();
                continue;
            }
            std::memcpy(out, &slot, kSlotSize);
            out += slot.size;
        }
        return out;
    }

    std::array<Slot, 256> slots_{};
    std::array<bool, 256> asIs_{};  // written as the byte itself
    std::array<std::string, 256> aside_;
    size_t widest_ = 1;
    // The ASCII bytes from the blank up (0x20 to 0x7F) that are not written
    // as they are, each sixteen times over; unused entries hold 0, which is
    // below the blank anyway. With more than three, wordwise_ is off.
    bool wordwise_ = false;
    uint8_t exceptionCount_ = 0;
    alignas(16) char exceptions_[3][16] = {};
};

// Forms made for one converter, kept while the records come through it.
template <typename Forms>
class FormsCache {
public:
    template <typename... Args>
    const Forms &of(const Converter &converter, Args &&...args) {
        if (!forms_ || id_ != converter.id()) {
            forms_ = std::make_unique<Forms>(converter, std::forward<Args>(args)...);
            id_ = converter.id();
        }
        return *forms_;
    }

private:
    std::unique_ptr<Forms> forms_;
    uint64_t id_ = 0;
};

}  // namespace fcd
