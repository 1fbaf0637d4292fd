// Record streaming: every field value of every record as normalised plain
// text, in pieces of at most 128 characters, with a break after each
// record; the host paces the reading through its answer to the breaks.
#include "entry/instance.h"
#include "entry/routines.h"
#include "output/value_text.h"
#include "reader/text_item.h"

namespace {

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
// It keeps characters as takeUnit() asks, as a ValueText does.
struct ValueBuilder {
    FcdInstance *in;
    ValueText text;
    LongValueState *longValue;

    bool started() const { return text.started(); }
    // A blank counted past the room stands behind the held characters.
    uint8_t lastHeld() const { return longValue->overflowBlanks != 0 ? ' ' : text.lastHeld(); }
    void keepCharacter(uint8_t c) {
        hold(c);
        text.trailStart = text.held;
    }
    void keepBlank() { hold(' '); }

    void hold(uint8_t c) {
        if (text.held < kFieldTextCapacity)
            text.chars[text.held++] = c;
        else
            text.held = holdPastCapacity(in, c, *longValue);
    }

    // The value has ended: the blanks behind its last character go.
    void finish() {
        int length = text.length();
        FCD_ASSERT(length <= text.held && text.held <= kFieldTextCapacity);
        text.chars[length] = '\0';
        if (!longValue->handedOver && length <= kPieceLength)
            fieldText(in, kSoFieldText, text.chars, length, 0);
        else
            handOver(in, length, false, *longValue);
    }
};

const uint8_t *bufferEnd(const FcdInstance *in) { return in->buffer + kBufferCapacity; }
const uint8_t *fieldTextEnd(const FcdInstance *in) { return in->fieldText + kFieldTextCapacity; }

// Takes the plain bytes that lie in the buffer and in the current block
// straight from the buffer, as one unit each would, until a byte that
// needs the decoder or the rule (a control character, an attributed
// character, or a blank that may be leading).
void takeBufferedPlainRun(FcdInstance *in, TextItemDecoder &decoder, ValueBuilder &value) {
    int n = bufferedContent(in);
    if (decoder.unitsLeft < n) n = decoder.unitsLeft;
    if (kFieldTextCapacity - value.text.held < n) n = kFieldTextCapacity - value.text.held;
    if (n <= 0) return;
    const uint8_t *src = buffered(in, n);
    if (!value.started() && src[0] == ' ') return;
    int taken = takePlainRun(value.text, src, n, bufferEnd(in), fieldTextEnd(in));
    takeContent(in, taken);
    decoder.unitsLeft = static_cast<int16_t>(decoder.unitsLeft - taken);
}

// Every unit goes through takeUnit(); runs of plain bytes in the buffer are
// taken at once. The value goes to the host in pieces of 128: every piece
// but the last is full and flagged, however long the value is.
[[gnu::noinline]] void readFieldValue(FcdInstance *in) {
    TextItemDecoder decoder{in, 0};
    LongValueState longValue{0, false};
    ValueBuilder value{in, {in->fieldText, 0, 0}, &longValue};
    if (beginItem(decoder, kValueOptions) > 0) {
        for (;;) {
            takeBufferedPlainRun(in, decoder, value);
            if (decoder.unitsLeft <= 0) break;
            DecodedUnit unit = nextUnit(decoder, kValueOptions);
            takeUnit(value, unit.character, unit.lineEnd);
            if (decoder.unitsLeft <= 0) break;
        }
    }
    value.finish();
}

struct DecodedValue {
    const uint8_t *next;  // the first byte behind the item
    int length;
};

// The units of a value whose item lies wholly in the buffer, decoded
// straight from it into fieldText as readFieldValue would. Such a value
// never fills a piece. `kWide`: blocks of 16 bytes may be read past any of
// the value's bytes, so that the fast forms watch no bound but the units.
template <bool kWide>
DecodedValue decodeContainedUnits(FcdInstance *in, const uint8_t *src, int units) {
    ValueText value{in->fieldText, 0, 0};
    const bool runLayout = in->isRunLayout != 0;
    const uint8_t *p = src;
    while (units > 0) {
        uint8_t b = *p;
        if (isPlainByte(b) && (value.started() || b != ' ')) {
#ifdef FCD_SSE2_TEXT
            int taken = kWide ? takePlainRunWide(value, p, units)
                              : takePlainRun(value, p, units, bufferEnd(in), fieldTextEnd(in));
#else
            int taken = takePlainRun(value, p, units, bufferEnd(in), fieldTextEnd(in));
#endif
            p += taken;
            units -= taken;
            if (units <= 0) break;
            b = *p;
        }
        if (b >= 0x80) {
            // Attributed characters of the plainest kind, as a highlighted
            // word is stored, at once.
#ifdef FCD_SSE2_TEXT
            int pairs = kWide ? takeAttributedRunWide(value, p, units / 2)
                              : takeAttributedRun(value, p, units / 2, bufferEnd(in));
#else
            int pairs = takeAttributedRun(value, p, units / 2, bufferEnd(in));
#endif
            p += 2 * pairs;
            units -= 2 * pairs;
            if (pairs != 0) continue;
        }
        ++p;
        --units;
        if (b < 0x80) {
            // A carriage return costs two units in the run layout.
            if (b == kCarriageReturn && runLayout) --units;
            takeUnit(value, b, b == kCarriageReturn);
            continue;
        }
        uint8_t flags = *p++;
        --units;
        uint8_t c = flags & kAttrKeepByte ? b : static_cast<uint8_t>(b & kAttributedCharacterBits);
        if (flags & kAttrExtraByte) {
            ++p;
            --units;
        }
        takeUnit(value, c, false);
    }
    FCD_ASSERT(value.length() <= kPieceLength);
    return {p, value.length()};
}

[[gnu::noinline]] DecodedValue decodeContainedValue(FcdInstance *in, const uint8_t *src,
                                                    int units) {
#ifdef FCD_SSE2_TEXT
    if (src + units <= bufferEnd(in) - 16) return decodeContainedUnits<true>(in, src, units);
#endif
    return decodeContainedUnits<false>(in, src, units);
}

// A value of up to 16 units that the record loop left for lying near the
// end of the buffer: mostly plain all the same, and taken as one block
// where one can be read; else decoded unit by unit.
[[gnu::noinline]] DecodedValue readShortContainedValue(FcdInstance *in, const uint8_t *src,
                                                       int units) {
#ifdef FCD_SSE2_TEXT
    const size_t count = static_cast<size_t>(units);
    const int length = bufferEnd(in) - src >= 16
                           ? shortPlainValueLength(in->fieldText, src, count)
                           : shortPlainValueLengthAtEnd(in->fieldText, src, count, bufferEnd(in));
    if (length >= 0) return {src + units, length};
#endif
    return decodeContainedValue(in, src, units);
}

// Stands in for a host that takes no field text: the values are read all
// the same, and nothing is called.
int32_t ignoreFieldText(const uint8_t *, int32_t, int32_t, void *, void *) { return 0; }

// Delivers, of the next `count` values, those whose items lie wholly in the
// buffer and in the current block, as short values mostly do, and returns
// how many. An item is taken only when its bytes and two more fit: its
// bytes pass its units by no more than an attributed character's flags and
// extra byte, read even when the units have run out.
[[gnu::always_inline]] inline int readContainedValues(FcdInstance *in, int count) {
    const int room = bufferedContent(in);
    if (room < 4) return 0;
    const uint8_t *start = buffered(in, room);
    // The last place an item can start: its length, then two bytes more.
    const uint8_t *const lastStart = start + room - 4;
    // Looked up once for the record rather than once per value: the host
    // registers its routines before it streams.
    auto deliver = hostRoutine<SoFieldTextFn>(in, kSoFieldText);
    if (deliver == nullptr) deliver = &ignoreFieldText;
#ifdef FCD_SSE2_TEXT
    // An item of n units that starts up to n bytes before this is taken in
    // blocks of 16: it lies wholly in the content, and blocks of 16 can be
    // read behind its last unit.
    const uint8_t *const lastWide = bufferEnd(in) - 18;
    const uintptr_t shortLimit =
        reinterpret_cast<uintptr_t>(lastWide < lastStart ? lastWide : lastStart);
#endif
    const uint8_t *p = start;
    int left = count;
    while (p <= lastStart) {
        const size_t units = size_t{p[0]} << 8 | p[1];
        size_t length;
#ifdef FCD_SSE2_TEXT
        int plainLength;
        if (__builtin_expect(units <= 32 && reinterpret_cast<uintptr_t>(p) + units <= shortLimit,
                             1) &&
            __builtin_expect(
                (plainLength = shortPlainValueLength(in->fieldText, p + 2, units)) >= 0, 1)) {
            length = static_cast<size_t>(plainLength);
            p += 2 + units;
        } else
#endif
        {
            if (static_cast<ptrdiff_t>(units) > lastStart - p) break;
            DecodedValue value = units <= 16
                                     ? readShortContainedValue(in, p + 2, static_cast<int>(units))
                                     : decodeContainedValue(in, p + 2, static_cast<int>(units));
            length = static_cast<size_t>(value.length);
            p = value.next;
        }
        in->fieldText[length] = '\0';
        deliver(in->fieldText, static_cast<int32_t>(length), 0, in->user1, in->user2);
        if (--left == 0) break;
    }
    takeContent(in, static_cast<int>(p - start));
    return count - left;
}

[[gnu::always_inline]] inline void readFieldValues(FcdInstance *in) {
    if (in->lastFieldIndex < 0) return;
    const int count = in->lastFieldIndex + 1;
    int field = 0;
    while (field < count) {
        field += readContainedValues(in, count - field);
        if (field == count) break;
        readFieldValue(in);
        ++field;
    }
}

bool sectionEnded(const FcdInstance *in) {
    if (in->recordsRead > in->lastRecordIndex) return true;
    return in->finalRecordRead && in->recordsRead == kLargestRecordsRead &&
           in->savePosition == in->finalRecordEnd;
}

int32_t nextRecordPosition(const FcdInstance *in) {
    if (in->isRunLayout) return (int32_t{in->recordLastBlock} + 1) * kBlockSize;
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
