/*
 * Fills the tables that put() and keepsAsIs() read. Both constructors turn their codes into an
 * array of views for build(), which copies what it keeps, so the views need to last only for that
 * call. build() goes through the byte values once, then decides whether the sixteen-byte path may
 * be used.
 */
#include "export/byte_forms.h"

#include <algorithm>
#include <iterator>

namespace fcd {

namespace {

std::array<std::string_view, 256> codesOf(const Converter &converter) {
    std::array<std::string_view, 256> codes;
    for (int b = 0; b < 256; ++b) codes[b] = converter.code(static_cast<unsigned char>(b));
    return codes;
}

std::array<std::string_view, 256> viewsOf(const std::array<std::string, 256> &codes) {
    std::array<std::string_view, 256> views;
    for (int b = 0; b < 256; ++b) views[b] = codes[b];
    return views;
}

}  // namespace

ByteForms::ByteForms(const Converter &converter, Escape escape, std::string_view marked) {
    build(codesOf(converter), escape, marked);
}

ByteForms::ByteForms(const std::array<std::string, 256> &codes, Escape escape,
                     std::string_view marked) {
    build(viewsOf(codes), escape, marked);
}

void ByteForms::build(const std::array<std::string_view, 256> &codes, Escape escape,
                      std::string_view marked) {
    std::string form;
    form.reserve(64);
    for (int b = 0; b < 256; ++b) {
        const std::string_view code = codes[b];
        bool isMarked = false;
        for (char c : code) isMarked = isMarked || marked.find(c) != std::string_view::npos;
        Slot &slot = slots_[b];
        if (isMarked) {
            // asIs_ stays false for this byte, so keepsAsIs() refuses it just as put() does.
            slot.special = kMarked;
            continue;
        }
        form.clear();
        if (escape != nullptr)
            for (char c : code) escape(form, c);
        else
            form = code;
        // A slot has room for 14 bytes, its last two being size and special. Three characters
        // escaped to six bytes each make 18 and go aside.
        if (form.size() > sizeof slot.bytes) {
            slot.special = kAside;
            aside_[b] = form;
        } else {
            std::memcpy(slot.bytes, form.data(), form.size());
            slot.size = static_cast<uint8_t>(form.size());
        }
        widest_ = std::max(widest_, form.size());
        asIs_[b] = form.size() == 1 && form[0] == static_cast<char>(b);
    }
    size_t exceptions = 0;
    for (int b = 0x20; b < 0x80; ++b) {
        const Slot &slot = slots_[b];
        if (slot.special == 0 && slot.size == 1 && slot.bytes[0] == static_cast<char>(b)) continue;
        // A fourth exception has no row left; returning here leaves wordwise_ false, and the slots
        // still serve every byte.
        if (exceptions == std::size(exceptions_)) return;  // too many: byte by byte only
        std::memset(exceptions_[exceptions++], b, sizeof exceptions_[0]);
    }
    exceptionCount_ = static_cast<uint8_t>(exceptions);
    wordwise_ = true;
}

}  // namespace fcd
