// Text item decoding. A text item is a big-endian length in length units,
// then its units: plain bytes (below 0x80), or attributed characters (a
// byte of 0x80 or more, a flags byte, and an extra byte when the flags ask
// for one). Each reader keeps its own decoder for as long as it runs.
#pragma once

#include "reader/chain_cursor.h"

struct TextItemOptions {
    bool lowByteLength;         // the length is the second length byte alone
    bool blankForAttributed80;  // attributed 0x80 without kAttrKeepByte reads as a blank
};

struct DecodedUnit {
    uint8_t character;
    bool attributed;
    uint8_t flags;
    bool hasExtra;
    uint8_t extra;
    bool lineEnd;  // a plain carriage return
};

struct TextItemDecoder {
    FcdInstance *in;
    int16_t unitsLeft;
};

inline int16_t beginItem(TextItemDecoder &d, TextItemOptions options) {
    int high = nextContentByte(d.in);
    int low = nextContentByte(d.in);
    d.unitsLeft =
        options.lowByteLength ? static_cast<int16_t>(low) : static_cast<int16_t>(high << 8 | low);
    return d.unitsLeft;
}

inline DecodedUnit nextUnit(TextItemDecoder &d, TextItemOptions options) {
    DecodedUnit unit{};
    --d.unitsLeft;
    int b = nextContentByte(d.in);
    if (b < 0x80) {
        unit.character = static_cast<uint8_t>(b);
        if (b == kCarriageReturn) {
            unit.lineEnd = true;
            // A carriage return costs two units in the run layout.
            if (d.in->isRunLayout) --d.unitsLeft;
        }
        return unit;
    }
    unit.attributed = true;
    --d.unitsLeft;
    unit.flags = static_cast<uint8_t>(nextContentByte(d.in));
    if (unit.flags & kAttrKeepByte)
        unit.character = static_cast<uint8_t>(b);
    else if (options.blankForAttributed80 && b == 0x80)
        unit.character = ' ';
    else
        unit.character = static_cast<uint8_t>(b & kAttributedCharacterBits);
    if (unit.flags & kAttrExtraByte) {
        --d.unitsLeft;
        unit.extra = static_cast<uint8_t>(nextContentByte(d.in));
        unit.hasExtra = true;
    }
    return unit;
}
