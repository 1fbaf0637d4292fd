// Record streaming: every field value of every record as normalised plain
// text, in pieces of at most 128 characters, with a break after each
// record; the host paces the reading through its answer to the breaks.
#include "entry/instance.h"
#include "entry/routines.h"
#include "reader/text_item.h"

namespace {

constexpr int kPieceLength = 128;
constexpr int16_t kLargestRecordsRead = INT16_MAX;
constexpr TextItemOptions kValueOptions{false, false};

// What a value longer than fieldText adds to the builder: the blanks of an
// open run met while fieldText was full, and whether pieces have gone to the
// host already. Kept apart so that the builder itself stays in registers.
struct LongValueState {
    int overflowBlanks;
    bool handedOver;
};

// Hands over the first `length` characters of fieldText in pieces of 128;
// `moreAfter` tells whether characters follow the last of them.
void handOver(FcdInstance *in, int length, bool moreAfter, LongValueState &state) {
    int offset = 0;
    do {
        int n = length - offset < kPieceLength ? length - offset : kPieceLength;
        int more = offset + n < length || moreAfter ? 1 : 0;
        fieldText(in, state.handedOver ? kSoFieldTextMore : kSoFieldText, in->fieldText + offset, n,
                  more);
        state.handedOver = true;
        offset += n;
    } while (offset < length);
}

// fieldText is full. A blank joins the open run of blanks, which may yet
// turn out to be trailing, and is only counted. Any other character decides
// everything before it: the held text and the counted blanks go to the host,
// and the character is held. Returns the number of characters then held.
[[gnu::noinline]] int holdPastCapacity(FcdInstance *in, uint8_t c, LongValueState &state) {
    int held = kFieldTextCapacity;
    if (c == ' ') {
        ++state.overflowBlanks;
        return held;
    }
    for (;;) {
        if (held == kFieldTextCapacity) {
            handOver(in, held, true, state);
            held = 0;
        }
        if (state.overflowBlanks == 0) break;
        --state.overflowBlanks;
        in->fieldText[held++] = ' ';
    }
    in->fieldText[held++] = c;
    return held;
}

// The normalised value built so far. fieldText holds the characters not yet
// handed over; a value longer than it goes to the host in full pieces as the
// room runs out, keeping back only what is still undecided: blanks that may
// turn out to be trailing, and the last piece, whose flag waits for the end.
struct ValueBuilder {
    FcdInstance *in;
    uint8_t *text;
    int held;
    bool leading;    // no character above a blank met yet
    bool trailOpen;  // a run of blanks is open at the end
    int trailStart;  // where that run began
    LongValueState *longValue;

    void hold(uint8_t c) {
        if (held < kFieldTextCapacity)
            text[held++] = c;
        else
            held = holdPastCapacity(in, c, *longValue);
    }
    void character(uint8_t c) {
        leading = false;
        trailOpen = false;
        hold(c);
    }
    void blank() {
        if (leading) return;
        if (!trailOpen) {
            trailStart = held;
            trailOpen = true;
        }
        hold(' ');
    }
    void lineEnd() {
        // A line broken after a hyphen joins without a blank.
        if (leading) return;
        if (longValue->overflowBlanks == 0 && text[held - 1] == '-') return;
        blank();
    }

    // The value has ended: a run of blanks still open is trailing and goes.
    void finish() {
        int length = trailOpen ? trailStart : held;
        text[length] = '\0';
        if (!longValue->handedOver && length <= kPieceLength)
            fieldText(in, kSoFieldText, text, length, 0);
        else
            handOver(in, length, false, *longValue);
    }
};

// Takes the plain bytes that lie in the buffer and in the current block
// straight from the buffer, as one unit each would, until a byte that
// needs the decoder (a carriage return or an attributed character).
void takePlainRun(FcdInstance *in, TextItemDecoder &decoder, ValueBuilder &value) {
    int inBlock = in->blockOffset & 0x7F ? 128 - (in->blockOffset & 0x7F) : 0;
    int n = in->remaining;
    if (inBlock < n) n = inBlock;
    if (decoder.unitsLeft < n) n = decoder.unitsLeft;
    if (kFieldTextCapacity - value.held < n) n = kFieldTextCapacity - value.held;
    if (n <= 0) return;
    // Work on locals: the text bytes written could otherwise alias them.
    const uint8_t *src = in->buffer + in->cursor;
    uint8_t *text = value.text;
    int held = value.held;
    bool leading = value.leading;
    bool trailOpen = value.trailOpen;
    int trailStart = value.trailStart;
    int taken = 0;
    for (; taken < n; ++taken) {
        uint8_t b = src[taken];
        if (static_cast<uint8_t>(b - 0x21) < 0x5F) {  // 0x21..0x7F
            text[held++] = b;
            leading = false;
            trailOpen = false;
        } else if (b == ' ') {
            if (leading) continue;
            if (!trailOpen) {
                trailStart = held;
                trailOpen = true;
            }
            text[held++] = ' ';
        } else if (b == kCarriageReturn || b >= 0x80) {
            break;
        }
        // any other control character vanishes
    }
    value.held = held;
    value.leading = leading;
    value.trailOpen = trailOpen;
    value.trailStart = trailStart;
    in->remaining = static_cast<int16_t>(in->remaining - taken);
    in->cursor = static_cast<uint16_t>(in->cursor + taken);
    in->blockOffset = static_cast<int16_t>(in->blockOffset + taken);
    decoder.unitsLeft = static_cast<int16_t>(decoder.unitsLeft - taken);
}

// Leading blanks and line ends go, inner ones become one blank each (a line
// end after a hyphen joins the words), trailing ones go, and control
// characters vanish. The value goes to the host in pieces of 128: every
// piece but the last is full and flagged, however long the value is.
void readFieldValue(FcdInstance *in) {
    TextItemDecoder decoder{in, 0};
    LongValueState longValue{0, false};
    ValueBuilder value{in, in->fieldText, 0, true, false, 0, &longValue};
    if (beginItem(decoder, kValueOptions) > 0) {
        for (;;) {
            takePlainRun(in, decoder, value);
            if (decoder.unitsLeft <= 0) break;
            DecodedUnit unit = nextUnit(decoder, kValueOptions);
            if (unit.character > ' ')
                value.character(unit.character);
            else if (unit.lineEnd)
                value.lineEnd();
            else if (unit.character == ' ')
                value.blank();
            if (decoder.unitsLeft <= 0) break;
        }
    }
    value.finish();
}

void readFieldValues(FcdInstance *in) {
    for (int32_t field = 0; field <= in->lastFieldIndex; ++field) readFieldValue(in);
}

bool sectionEnded(const FcdInstance *in) {
    if (in->recordsRead > in->lastRecordIndex) return true;
    return in->finalRecordRead && in->recordsRead == kLargestRecordsRead &&
           in->savePosition == in->finalRecordEnd;
}

int32_t nextRecordPosition(const FcdInstance *in) {
    if (in->isRunLayout) return (int32_t{in->recordLastBlock} + 1) * 128;
    // The last record of the chain has no successor; the position stays.
    return in->nextRecordBlock != kNoBlock ? blockOffsetOf(in->nextRecordBlock) : in->savePosition;
}

}  // namespace

extern "C" {

XF_FCD_API uint8_t VwStreamRead(HostStream stream, FcdInstance *in) {
    in->hostStream = stream;
    for (;;) {
        int16_t answer;
        if (sectionEnded(in) || locateRecord(in) != 0) {
            answer = signalBreak(in, kBreakSectionEnd, 0);
        } else {
            readFieldValues(in);
            in->savePosition = nextRecordPosition(in);
            seekTo(in, in->savePosition);
            if (in->recordsRead == kLargestRecordsRead) {
                in->finalRecordRead = 1;
                in->finalRecordEnd = in->savePosition;
            } else {
                ++in->recordsRead;
            }
            answer = signalBreak(in, kBreakRecord, in->savePosition);
        }
        if (answer == 1) return 0;
    }
}

XF_FCD_API int32_t VwStreamReadRecord(HostStream stream, int32_t position, FcdInstance *in) {
    in->savePosition = position;
    in->hostStream = stream;
    locateRecord(in);
    readFieldValues(in);
    return signalBreak(in, kBreakRecord, position);
}

}  // extern "C"
