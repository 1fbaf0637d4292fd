// One record's values as the module delivered them, without a copy each:
// the bytes of all values one after the other in one buffer, and where
// each value lies in it (RecordView, in fcd/fcd.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "fcd/fcd.h"

namespace fcd {

// Bytes that can be read past the end of any value of a record, so that
// a value is read a word at a time however short it is.
inline constexpr size_t kValuePadding = 16;

// Copies n bytes with a few word moves, reading and writing only the n
// bytes: values are short, and a call to memcpy would cost more.
inline void copyValueBytes(char *to, const char *from, size_t n) {
    if (n >= 16) {
        for (size_t at = 0; at + 16 < n; at += 16) std::memcpy(to + at, from + at, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

// The values of one record, built piece by piece and reused for the next.
// Adding a value that fits in the room already there makes no call.
class RecordBytes {
public:
    RecordBytes() : bytes_(kValuePadding), byteRoom_(kValuePadding) {}

    void clear() {
        size_ = 0;
        count_ = 0;
    }
    void startValue() { addValue(nullptr, 0); }
    // A value of `size` bytes.
    void addValue(const char *data, size_t size) {
        if (!hasRoomFor(size)) makeRoom(size);
        addValueInRoom(data, size);
    }
    // Whether a value of `size` bytes can be added without growing.
    bool hasRoomFor(size_t size) const {
        return count_ < spanRoom_ && size + kValuePadding <= byteRoom_ - size_;
    }
    void addValueInRoom(const char *data, size_t size) {
        const size_t at = size_;
        spans_[count_++] = {static_cast<uint32_t>(at), static_cast<uint32_t>(size)};
        size_ = at + size;
        copyValueBytes(bytes_.data() + at, data, size);
    }
    // Adds to the last value; the first piece of a record starts one.
    void append(const char *data, size_t size) {
        if (count_ == 0) startValue();
        if (bytes_.size() - size_ < size + kValuePadding) makeRoom(size);
        spans_[count_ - 1].length += static_cast<uint32_t>(size);
        copyValueBytes(bytes_.data() + size_, data, size);
        size_ += size;
    }
    // Exactly `count` values: the missing ones empty, the extra ones gone.
    void setCount(size_t count) {
        while (count_ < count) startValue();
        count_ = count;
    }
    size_t count() const { return count_; }

    RecordView view(int32_t position) const {
        return {position, bytes_.data(), spans_.data(), count_, size_};
    }

private:
    [[gnu::noinline]] void makeRoom(size_t size) {
        if (count_ == spans_.size()) spans_.resize(std::max<size_t>(16, 2 * spans_.size()));
        if (bytes_.size() - size_ < size + kValuePadding)
            bytes_.resize(std::max(2 * bytes_.size(), size_ + size + kValuePadding));
        spanRoom_ = spans_.size();
        byteRoom_ = bytes_.size();
    }

    std::vector<char> bytes_;  // always kValuePadding bytes past the end of the last value
    size_t size_ = 0;
    std::vector<ValueSpan> spans_;  // the first count_ are the record's
    size_t count_ = 0;
    size_t spanRoom_ = 0;  // spans_.size() and bytes_.size(), at hand
    size_t byteRoom_ = 0;
};

}  // namespace fcd
