// VwStreamSection: announces the database section and describes every
// field by the name read from the form's label characters and by the
// display width that the open settled.
#include <string.h>

#include "entry/instance.h"
#include "entry/routines.h"
#include "reader/text_item.h"

namespace {

constexpr int kMaxNameLength = kFieldDescNameCapacity - 1;
constexpr int kNoBlankStart = -1;
constexpr TextItemOptions kLabelOptions{true, true};

// The label reader's state lasts for the whole call, from field to field.
struct LabelReader {
    TextItemDecoder decoder;
    uint8_t lastCharacter;
};

struct FieldName {
    char text[kFieldDescNameCapacity];
    int length;
    int blankStart;  // where the final run of blanks began, or kNoBlankStart
};

bool formExhausted(const FcdInstance *in) {
    return in->curBlock > in->formLastBlock || in->curBlock < 0;
}

bool isExcluded(const DecodedUnit &unit) {
    return unit.attributed && (unit.flags & kAttrExtraByte) && (unit.extra & kExtraNoLabel);
}

bool isLabel(const DecodedUnit &unit) {
    return unit.attributed && (unit.flags & kAttrLabel) && !isExcluded(unit);
}

bool isPlainBlank(const DecodedUnit &unit) { return !unit.attributed && unit.character == ' '; }

// Blanks are kept only until a later character shows they are not the
// name's end; colons and control characters are left out but end a run.
void take(FieldName &name, uint8_t c) {
    if (c == ' ') {
        if (name.blankStart == kNoBlankStart) name.blankStart = name.length;
    } else {
        name.blankStart = kNoBlankStart;
        if (c == ':' || c < 0x20) return;
    }
    if (name.length < kMaxNameLength) name.text[name.length++] = static_cast<char>(c);
}

DecodedUnit decode(LabelReader &reader) {
    DecodedUnit unit = nextUnit(reader.decoder, kLabelOptions);
    reader.lastCharacter = unit.character;
    return unit;
}

// Collects the name from its first character to the end of the item: the
// label characters and plain blanks, in order.
void collectName(FcdInstance *in, LabelReader &reader, FieldName &name, uint8_t first) {
    if (formExhausted(in)) return;
    take(name, first);
    while (reader.decoder.unitsLeft > 0) {
        DecodedUnit unit = decode(reader);
        if (!isPlainBlank(unit) && !isLabel(unit)) continue;
        if (reader.decoder.unitsLeft < 0 || formExhausted(in)) break;
        take(name, unit.character);
    }
    if (name.blankStart != kNoBlankStart) name.length = name.blankStart;
}

// Reads the next field's name; it always ends with a zero byte.
void readFieldLabel(FcdInstance *in, LabelReader &reader, FieldName &name) {
    name.length = 0;
    name.blankStart = kNoBlankStart;
    TextItemDecoder &decoder = reader.decoder;
    bool mayOpenItem = true;
    for (;;) {
        if (!mayOpenItem && decoder.unitsLeft <= 0) {
            // The item ended without a label: its last character may name the field.
            if (decoder.unitsLeft == 0) collectName(in, reader, name, reader.lastCharacter);
            break;
        }
        if (formExhausted(in)) break;
        if (decoder.unitsLeft <= 0) {
            mayOpenItem = false;
            if (beginItem(decoder, kLabelOptions) == 0) break;
        }
        DecodedUnit unit = decode(reader);
        if (isExcluded(unit)) {
            mayOpenItem = true;
        } else if (isLabel(unit)) {
            if (decoder.unitsLeft >= 0) collectName(in, reader, name, unit.character);
            break;
        }
    }
    name.text[name.length] = '\0';
}

}  // namespace

extern "C" XF_FCD_API int32_t VwStreamSection(HostStream stream, FcdInstance *in) {
    FieldDesc desc;
    memset(&desc, 0, sizeof desc);
    desc.size = kFieldDescSize;
    in->hostStream = stream;

    // One database section; the arguments are the host's contract.
    if (auto fn = hostRoutine<SoSectionKindFn>(in, kSoSectionKind))
        fn(2, 0, 0, in->user1, in->user2);
    // Day numbers count from 31 December 1899 (Julian day 2415020); the
    // other arguments are the host's contract.
    if (auto fn = hostRoutine<SoDayOriginFn>(in, kSoDayOrigin))
        fn(84, 2415020, 1, 0, in->user1, in->user2);

    in->curBlock = in->formBlock;
    seekTo(in, blockOffsetOf(in->formBlock));
    in->chunkSize = kBufferCapacity;
    in->nextLink = static_cast<int16_t>(readWord(in));
    seekTo(in, blockOffsetOf(in->formBlock) + kContentStartForm);
    in->blockOffset = kContentStartForm;
    startChain(in);
    LabelReader reader{{in, 0}, 0};

    noArgRoutine(in, kSoBeginFieldDescs);
    auto describe = hostRoutine<SoFieldDescFn>(in, kSoFieldDesc);
    int32_t field = 0;
    do {
        FieldName name;
        readFieldLabel(in, reader, name);
        desc.width = field < kWidthEntries ? in->widths[field] : in->widths[kWidthEntries];
        memcpy(desc.name, name.text, name.length + 1);
        desc.kind = 12;  // kind and flag: fixed values of the host's contract
        desc.flag = 1;
        if (describe) describe(&desc, in->user1, in->user2);
        ++field;
    } while (field <= in->lastFieldIndex);
    noArgRoutine(in, kSoEndFieldDescs);

    seekTo(in, in->savePosition);
    return 0;
}
