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

// Leading blanks and line ends go, inner ones become one blank each (a line
// end after a hyphen joins the words), trailing ones go, and control
// characters vanish. Returns the value's length in fieldText.
int normaliseValue(FcdInstance *in) {
    TextItemDecoder decoder{in, 0};
    if (beginItem(decoder, kValueOptions) <= 0) {
        in->fieldText[0] = '\0';
        return 0;
    }
    uint8_t *text = in->fieldText;
    int held = 0;
    bool leading = true;
    bool trailOpen = false;
    int trailStart = 0;
    auto hold = [&](uint8_t c) {
        if (held < kFieldTextCapacity) text[held++] = c;
    };
    auto addBlank = [&] {
        if (!trailOpen) {
            trailStart = held;
            trailOpen = true;
        }
        hold(' ');
    };
    while (decoder.unitsLeft > 0) {
        DecodedUnit unit = nextUnit(decoder, kValueOptions);
        uint8_t c = unit.character;
        if (c > ' ') {
            leading = false;
            trailOpen = false;
            hold(c);
        } else if (unit.lineEnd) {
            if (!leading && text[held - 1] != '-') addBlank();
        } else if (c == ' ') {
            if (!leading) addBlank();
        }
    }
    int length = trailOpen ? trailStart : held;
    text[length] = '\0';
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
