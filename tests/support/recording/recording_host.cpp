/*
 * Drives the module through its entry table and turns the calls it makes back into recorded data.
 * The static routines find their host through the thread-local current, which is set only while
 * open, describe, read or readRecordAt is inside the module. Pieces of text build up a record in
 * addPiece, and the record break in answerBreak closes it and tells the module whether to go on.
 * open creates the stream, so it has to come before the calls that read, tell or seek.
 */
#include "recording_host.h"

#include <gtest/gtest.h>

#include <cstring>

#include "format/file_format.h"

namespace fcdtest {

namespace {

// A module that keeps asking for breaks without end would hang the test;
// past this many breaks in one call the host says stop and fails the test.
constexpr uint64_t kRunawayBreaks = uint64_t{1} << 22;

// The host whose call into the module is under way; the routines record there.
thread_local RecordingHost *current = nullptr;

// Restores the previous host rather than null, so a call made on one host from within another's
// callback leaves the outer one current again. Being a destructor, the reset also happens after
// the return value has been computed.
class Entered {
public:
    explicit Entered(RecordingHost *host) : previous_(current) { current = host; }
    ~Entered() { current = previous_; }

private:
    RecordingHost *previous_;
};

// Builds one log line: "Break" with 5 and 2944 gives "Break 5 2944".
std::string joined(const char *name, std::initializer_list<int32_t> args) {
    std::string line = name;
    for (int32_t a : args) line += " " + std::to_string(a);
    return line;
}

}  // namespace

std::vector<std::string> Record::texts() const {
    std::vector<std::string> out;
    for (const Value &v : values) out.push_back(v.text);
    return out;
}

int32_t SaveData::position() const {
    int32_t p;
    // The save data is a plain byte array, so the value is copied out rather than read through a
    // cast pointer, which would break the alignment and aliasing rules.
    std::memcpy(&p, bytes.data() + kSavePositionOffset, sizeof p);
    return p;
}

int16_t SaveData::recordsRead() const {
    int16_t r;
    std::memcpy(&r, bytes.data() + kSaveRecordsReadOffset, sizeof r);
    return r;
}

// Bytes outside the two fields stay zero, so a test can make a save state without asking the
// module for one.
SaveData SaveData::of(int32_t position, int16_t recordsRead) {
    SaveData save;
    std::memcpy(save.bytes.data() + kSavePositionOffset, &position, sizeof position);
    std::memcpy(save.bytes.data() + kSaveRecordsReadOffset, &recordsRead, sizeof recordsRead);
    return save;
}

// The output routines, with the signatures the module calls them by.
struct Routines {
    // Returns null when no call is under way, and each routine then records nothing. Wrong user
    // values are only reported: the call is still recorded on the current host.
    static RecordingHost *host(const char *routine, void *user1, void *user2) {
        if (current == nullptr) {
            ADD_FAILURE() << routine << " called while no call into the module is under way";
            return nullptr;
        }
        current->checkUsers(routine, user1, user2);
        return current;
    }

    static int32_t signalBreak(int32_t kind, int32_t position, void *user1, void *user2) {
        RecordingHost *h = host("SoSignalBreak", user1, user2);
        // With no host to ask, 1 is the answer that stops the module.
        return h ? h->answerBreak(kind, position) : 1;
    }

    static int32_t fieldText(const uint8_t *text, int32_t length, int32_t more, void *user1,
                             void *user2) {
        if (RecordingHost *h = host("SoFieldText", user1, user2))
            h->addPiece(kSoFieldText, text, length, more);
        return 0;
    }

    static int32_t fieldTextMore(const uint8_t *text, int32_t length, int32_t more, void *user1,
                                 void *user2) {
        if (RecordingHost *h = host("SoFieldTextMore", user1, user2))
            h->addPiece(kSoFieldTextMore, text, length, more);
        return 0;
    }

    static int32_t beginFieldDescs(void *user1, void *user2) {
        if (RecordingHost *h = host("SoBeginFieldDescs", user1, user2))
            h->log.push_back("BeginFieldDescs");
        return 0;
    }

    static int32_t endFieldDescs(void *user1, void *user2) {
        if (RecordingHost *h = host("SoEndFieldDescs", user1, user2))
            h->log.push_back("EndFieldDescs");
        return 0;
    }

    static int32_t fieldDesc(const FieldDesc *desc, void *user1, void *user2) {
        RecordingHost *h = host("SoFieldDesc", user1, user2);
        if (h == nullptr) return 0;
        DescribedField field;
        // The descriptor is copied whole here because the pointer is not kept past the call.
        std::memcpy(field.raw.data(), desc, kFieldDescSize);
        // A name that fills its whole array may have no zero byte, so the length is bounded by the
        // capacity.
        field.name.assign(desc->name, strnlen(desc->name, kFieldDescNameCapacity));
        field.width = desc->width;
        h->fields.push_back(field);
        h->log.push_back("FieldDesc");
        return 0;
    }

    static int32_t sectionKind(int32_t a, int32_t b, int32_t c, void *user1, void *user2) {
        if (RecordingHost *h = host("SoSectionKind", user1, user2)) {
            h->sectionKindArgs = {a, b, c};
            h->log.push_back(joined("SectionKind", {a, b, c}));
        }
        return 0;
    }

    static int32_t dayOrigin(int32_t a, int32_t b, int32_t c, int32_t d, void *user1, void *user2) {
        if (RecordingHost *h = host("SoDayOrigin", user1, user2)) {
            h->dayOriginArgs = {a, b, c, d};
            h->log.push_back(joined("DayOrigin", {a, b, c, d}));
        }
        return 0;
    }

    // The casts drop the differing signatures to fit one table type; the module has to call each
    // routine by its real signature. An id not listed gives null.
    static SoRoutine byId(int id) {
        switch (id) {
        case kSoSignalBreak: return reinterpret_cast<SoRoutine>(&signalBreak);
        case kSoFieldText: return reinterpret_cast<SoRoutine>(&fieldText);
        case kSoFieldTextMore: return reinterpret_cast<SoRoutine>(&fieldTextMore);
        case kSoBeginFieldDescs: return reinterpret_cast<SoRoutine>(&beginFieldDescs);
        case kSoFieldDesc: return reinterpret_cast<SoRoutine>(&fieldDesc);
        case kSoEndFieldDescs: return reinterpret_cast<SoRoutine>(&endFieldDescs);
        case kSoSectionKind: return reinterpret_cast<SoRoutine>(&sectionKind);
        case kSoDayOrigin: return reinterpret_cast<SoRoutine>(&dayOrigin);
        default: return nullptr;
        }
    }
};

RecordingHost::RecordingHost(const host::ModuleEntries &entries, const std::vector<int> &routines)
    : entries_(entries) {
    instance_ = entries_.allocProc();
    // Without an instance the constructor stops here, and the destructor checks for the same null
    // and does nothing.
    if (instance_ == nullptr) {
        ADD_FAILURE() << "VwAllocProc gave no instance";
        return;
    }
    // The module fills local_ here, and the tag's address is what localDown has to hand back in
    // the destructor.
    entries_.localUp(&hostValueTag_, &local_, instance_);
    for (int id : routines)
        entries_.setSoRtn(static_cast<uint16_t>(id), Routines::byId(id), instance_);
    entries_.setUser(&user1Tag_, &user2Tag_, instance_);
}

RecordingHost::~RecordingHost() {
    if (instance_ == nullptr) return;
    if (local_ != nullptr) {
        void *place = nullptr;
        // The local record is taken down while the instance still exists; freeProc comes last.
        entries_.localDown(local_, &place);
        EXPECT_EQ(place, &hostValueTag_) << "VwLocalDown handed back another host value";
    }
    entries_.freeProc(instance_);
}

void RecordingHost::checkUsers(const char *routine, void *user1, void *user2) {
    if (user1 != &user1Tag_ || user2 != &user2Tag_)
        ADD_FAILURE() << routine << " got user values " << user1 << ", " << user2 << " instead of "
                      << static_cast<void *>(&user1Tag_) << ", " << static_cast<void *>(&user2Tag_);
}

// Joins the pieces of a value: a FieldText of 128 with more set, then a FieldTextMore of 10
// without it, make one value of 138 characters and two pieces. Faults in the sequence are
// reported, but the piece is still recorded.
void RecordingHost::addPiece(int routine, const uint8_t *text, int32_t length, int32_t more) {
    bool first = routine == kSoFieldText;
    log.push_back(joined(first ? "FieldText" : "FieldTextMore", {length, more}));
    if (first && morePending_) ADD_FAILURE() << "SoFieldText while the last value wanted more";
    if (!first && !morePending_) ADD_FAILURE() << "SoFieldTextMore without a value wanting more";
    if (length < 0 || length > kPieceLength) ADD_FAILURE() << "a piece of " << length << " chars";
    // A record opens with its first piece, so none exists until the module delivers a value or a
    // record break.
    if (!recordOpen_) {
        records.emplace_back();
        recordOpen_ = true;
    }
    std::vector<Value> &values = records.back().values;
    // A stray continuation at the start of a record gets a value of its own, which keeps back()
    // valid below.
    if (first || values.empty()) values.emplace_back();
    Value &value = values.back();
    if (length > 0) value.text.append(reinterpret_cast<const char *>(text), length);
    value.pieces.push_back({routine, length, more});
    morePending_ = more != 0;
}

int32_t RecordingHost::answerBreak(int32_t kind, int32_t position) {
    log.push_back(joined("Break", {kind, position}));
    breaks.push_back({kind, position});
    if (morePending_) ADD_FAILURE() << "a break while the last value wanted more";
    morePending_ = false;
    if (kind == kBreakRecord) {
        // A record break with no pieces before it still counts as a record, one with no values.
        if (!recordOpen_) records.emplace_back();
        records.back().position = position;
        recordOpen_ = false;
    }

    // onBreak comes first, then the policy. With section end answers {0, 0}, the first two section
    // ends get 0 and each later one gets 1; the index is not reset between reads.
    int32_t answer;
    if (onBreak)
        answer = onBreak(kind, position);
    else if (kind == kBreakSectionEnd)
        answer = sectionEndsAnswered_ < policy.sectionEndAnswers.size()
                     ? policy.sectionEndAnswers[sectionEndsAnswered_++]
                     : 1;
    else
        answer = policy.recordAnswer;
    // The counter starts afresh with each read or readRecordAt. Past the limit the answer is
    // forced to 1, whatever onBreak or the policy said.
    if (++breaksThisCall_ > kRunawayBreaks) {
        ADD_FAILURE() << "the module keeps asking for breaks; stopping it";
        answer = 1;
    }
    // Only the low 16 bits of the answer are compared, so 0x10001 from onBreak also counts as 1.
    // readAll waits for this flag.
    if (kind == kBreakSectionEnd && static_cast<int16_t>(answer) == 1) sectionEndAccepted_ = true;
    return answer;
}

int32_t RecordingHost::open(std::vector<uint8_t> bytes, const host::StreamOptions &options) {
    stream_ = host::Stream::overBytes(std::move(bytes));
    // The options are set before streamOpen so that they already hold for the module's first
    // reads.
    stream_->setOptions(options);
    std::array<uint8_t, kOpenInfoMinimumSize> openInfo{};
    Entered entered(this);
    return entries_.streamOpen(stream_->handle(), 0, 0, openInfo.data(), instance_);
}

int32_t RecordingHost::describe() {
    Entered entered(this);
    return entries_.streamSection(stream_->handle(), instance_);
}

uint8_t RecordingHost::read() {
    Entered entered(this);
    breaksThisCall_ = 0;
    return entries_.streamRead(stream_->handle(), instance_);
}

// Clearing the flag first lets a test read the section again after a seek. The end is known by the
// accepted section break, not by what read returns, and the call count bounds a module that
// returns without ever signalling it.
void RecordingHost::readAll() {
    sectionEndAccepted_ = false;
    for (uint64_t calls = 0; !sectionEndAccepted_; ++calls) {
        if (calls > kRunawayBreaks) {
            ADD_FAILURE() << "the section never ended";
            return;
        }
        read();
    }
}

int32_t RecordingHost::readRecordAt(int32_t position) {
    Entered entered(this);
    breaksThisCall_ = 0;
    return entries_.streamReadRecord(stream_->handle(), position, instance_);
}

SaveData RecordingHost::data() {
    SaveData save;
    entries_.getData(save.bytes.data(), instance_);
    return save;
}

// No host is made current here, nor in data or restore, so an output routine called from within
// them is reported as a failure.
SaveData RecordingHost::tell() {
    entries_.streamTell(stream_->handle(), instance_);
    return data();
}

void RecordingHost::restore(const SaveData &save) {
    // The seek is given only the stream and the instance, so the saved state has to be in the
    // instance before it.
    entries_.setData(save.bytes.data(), instance_);
    entries_.streamSeek(stream_->handle(), instance_);
}

void RecordingHost::setRoutine(int id, SoRoutine routine) {
    entries_.setSoRtn(static_cast<uint16_t>(id), routine, instance_);
}

// Only the recordings and the state of a half-built record or value go; the stream, the policy and
// the place in its section end answers stay as they are.
void RecordingHost::clear() {
    sectionKindArgs.clear();
    dayOriginArgs.clear();
    fields.clear();
    records.clear();
    breaks.clear();
    log.clear();
    recordOpen_ = morePending_ = false;
}

std::vector<std::string> RecordingHost::names() const {
    std::vector<std::string> out;
    for (const DescribedField &f : fields) out.push_back(f.name);
    return out;
}

}  // namespace fcdtest
