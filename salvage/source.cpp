/*
 * Undoes a transfer that widened line feeds. A first scan accepts the input if each LF follows a
 * CR, then a copy drops those CRs and notes where each LF landed, so that offsets in the copy can
 * be turned back into offsets of the input.
 */
#include "source.h"

#include <algorithm>

namespace salvage::detail {

bool Source::mayHaveWidenedLineFeeds(const uint8_t *data, size_t size) {
    bool any = false;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != kLineFeed) continue;
        if (i == 0 || data[i - 1] != kCarriageReturn) return false;
        any = true;
    }
    return any;
}

Source Source::withLineFeedsNarrowed(const uint8_t *data, size_t size) {
    Source s;
    s.restored_.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == kCarriageReturn && i + 1 < size && data[i + 1] == kLineFeed) {
            s.lineFeeds_.push_back(static_cast<uint32_t>(s.restored_.size()));
            continue;
        }
        s.restored_.push_back(data[i]);
    }
    s.data_ = s.restored_.data();
    s.size_ = s.restored_.size();
    s.undone_ = Transfer::LineFeedsWidened;
    return s;
}

size_t Source::inputOffset(size_t offset) const {
    if (undone_ == Transfer::None) return offset;
    // One CR was taken out before each restored LF that lies before `offset`.
    size_t before = static_cast<size_t>(
        std::lower_bound(lineFeeds_.begin(), lineFeeds_.end(), static_cast<uint32_t>(offset)) -
        lineFeeds_.begin());
    // Input A CR LF B is restored to A LF B with lineFeeds_ {1}: offset 1 stays 1, offset 2
    // becomes 3.
    return offset + before;
}

}  // namespace salvage::detail
