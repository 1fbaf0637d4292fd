#include "format/field_geometry.h"

#include "reader/text_item.h"

namespace {

constexpr int kMaxOwnWidthField = 255;  // later fields share the default entry
constexpr int kMaxSpecWidth = 250;
constexpr int kMaxMeasuredWidth = 250;
constexpr int kMinMeasuredWidth = 11;
constexpr int kMaxFieldIndex = 32767;

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// A field's width spec: the first W (either case), then the first three
// digits found anywhere after it in the item.
void readSpecWidths(FcdInstance *in) {
    constexpr TextItemOptions options{true, false};
    in->curBlock = in->specBlock;
    in->blockOffset = kContentStartRecord;
    seekTo(in, blockOffsetOf(in->specBlock) + kContentStartRecord);
    in->chunkSize = kBufferCapacity;

    TextItemDecoder decoder{in, 0};
    for (int field = 0;; ++field) {
        if (field > kMaxOwnWidthField || field > in->lastFieldIndex ||
            in->curBlock > in->specLastBlock)
            return;
        if (beginItem(decoder, options) == 0) continue;
        bool afterW = false;
        int digits = 0;
        int value = 0;
        while (decoder.unitsLeft > 0) {
            uint8_t c = nextUnit(decoder, options).character;
            if (!afterW) {
                afterW = c == 'W' || c == 'w';
            } else if (isDigit(c) && digits < 3) {
                value = value * 10 + (c - '0');
                ++digits;
            }
        }
        if (afterW && digits > 0 && value >= 1 && value <= kMaxSpecWidth)
            in->widths[field] = static_cast<uint8_t>(value);
    }
}

// The printed length of a value: 2 plus its characters from the first to
// the last one above a blank, each inner blank or line end counting one.
int measureItem(TextItemDecoder &decoder, TextItemOptions options) {
    int measure = 2;
    int mark = 0;
    bool blankRunOpen = false;
    bool leading = true;
    while (decoder.unitsLeft > 0) {
        DecodedUnit unit = nextUnit(decoder, options);
        if (unit.character > ' ') {
            ++measure;
            blankRunOpen = false;
            leading = false;
        } else if ((unit.character == ' ' || unit.lineEnd) && !leading) {
            if (!blankRunOpen) {
                mark = measure;
                blankRunOpen = true;
            }
            ++measure;
        }
    }
    return blankRunOpen ? mark : measure;
}

void measureFirstRecord(FcdInstance *in) {
    constexpr TextItemOptions options{false, false};
    in->curBlock = in->firstRecordBlock;
    seekTo(in, blockOffsetOf(in->firstRecordBlock));
    in->chunkSize = kBufferCapacity;
    in->nextLink = static_cast<int16_t>(readWord(in));
    readByte(in);
    readByte(in);
    in->blockOffset = kContentStartRecord;
    startChain(in);

    TextItemDecoder decoder{in, 0};
    beginItem(decoder, options);
    for (int field = 0;; ++field) {
        if (in->isRunLayout) {
            if (field > kMaxOwnWidthField || field > in->lastFieldIndex) return;
        } else {
            // The linked layout counts its fields: the list ends at the first
            // empty or negative-length item.
            if (decoder.unitsLeft <= 0 || in->lastFieldIndex == kMaxFieldIndex) return;
            ++in->lastFieldIndex;
        }
        if (decoder.unitsLeft > 0) {
            int width = measureItem(decoder, options);
            if (field <= kMaxOwnWidthField && width >= kMinMeasuredWidth)
                in->widths[field] =
                    static_cast<uint8_t>(width > kMaxMeasuredWidth ? kMaxMeasuredWidth : width);
        }
        beginItem(decoder, options);
    }
}

}  // namespace

void inferFieldGeometry(FcdInstance *in) {
    if (in->specBlock != kNoBlock)
        readSpecWidths(in);
    else if (in->firstRecordBlock != kNoBlock)
        measureFirstRecord(in);
}
