// The bytes salvage works on. A file that went through a text-mode transfer
// which turned every line feed into CR LF is restored first; every offset
// salvage reports is an offset of the input as given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace salvage::detail {

// A text item's line end, and the byte a text-mode transfer widens to CR LF.
inline constexpr uint8_t kCarriageReturn = 0x0D;
inline constexpr uint8_t kLineFeed = 0x0A;

enum class Transfer {
    None,
    LineFeedsWidened,  // every LF had become CR LF: each CR LF is one LF again
};

class Source {
public:
    // The input as it is.
    Source(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    Source(Source &&) = default;
    Source &operator=(Source &&) = default;
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;
    // The input with every CR LF turned back into LF; only when every LF of
    // the input follows a CR (and there is at least one).
    static bool mayHaveWidenedLineFeeds(const uint8_t *data, size_t size);
    static Source withLineFeedsNarrowed(const uint8_t *data, size_t size);

    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }
    uint8_t byte(size_t offset) const { return offset < size_ ? data_[offset] : 0xFF; }
    uint16_t word(size_t offset) const {
        return static_cast<uint16_t>(byte(offset) | byte(offset + 1) << 8);
    }
    Transfer undone() const { return undone_; }
    // Where a byte of these bytes lies in the input as given.
    size_t inputOffset(size_t offset) const;

private:
    Source() = default;
    std::vector<uint8_t> restored_;
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
    Transfer undone_ = Transfer::None;
    std::vector<uint32_t> lineFeeds_;  // offsets in restored_ of the LFs that had a CR before them
};

}  // namespace salvage::detail
