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

// The normalised value built so far.
struct ValueBuilder {
    uint8_t *text;
    int held;
    bool leading;    // no character above a blank met yet
    bool trailOpen;  // a run of blanks is open at the end
    int trailStart;  // where that run began

    void hold(uint8_t c) {
        if (held < kFieldTextCapacity) text[held++] = c;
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
        if (!leading && text[held - 1] != '-') blank();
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
// characters vanish. Characters past the 1024th are dropped but keep their
// effect on the runs of blanks. Returns the value's length in fieldText.
int normaliseValue(FcdInstance *in) {
    TextItemDecoder decoder{in, 0};
    ValueBuilder value{in->fieldText, 0, true, false, 0};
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
    int length = value.trailOpen ? value.trailStart : value.held;
    in->fieldText[length] = '\0';
    return length;
}

void readFieldValue(FcdInstance *in) {
    int length = normaliseValue(in);
    const uint8_t *text = in->fieldText;
    if (length <= kPieceLength) {
        fieldText(in, kSoFieldText, text, length, 0);
        return;
    }
    fieldText(in, kSoFieldText, text, kPieceLength, 1);
    for (int offset = kPieceLength; offset < length; offset += kPieceLength) {
        int rest = length - offset;
        if (rest > kPieceLength)
            fieldText(in, kSoFieldTextMore, text + offset, kPieceLength, 1);
        else
            fieldText(in, kSoFieldTextMore, text + offset, rest, 0);
    }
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
