// A recording host for the tests. It drives the reader module through an
// entry table, as a document host does: one instance, the module-local
// record, every output routine registered, two user values. Whatever the
// module hands to the output routines is recorded so that a test reads the
// database as the host saw it: the section announcement, the field names
// and widths, the records as lists of values, the breaks, and a flat log of
// every call in order.
//
// Every routine checks that it got the two user values registered with
// VwSetUser and that the pieces of a value follow one another properly; a
// violation is reported as a test failure at once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loader/module_loader.h"
#include "stream/host_stream.h"
#include "xf_fcd.h"

namespace fcdtest {

// Every output routine the module calls.
inline const std::vector<int> kAllRoutines = {kSoSignalBreak,     kSoFieldText, kSoFieldTextMore,
                                              kSoBeginFieldDescs, kSoFieldDesc, kSoEndFieldDescs,
                                              kSoSectionKind,     kSoDayOrigin};

// One SoFieldDesc call, copied out while the call lasted.
struct DescribedField {
    std::string name;  // up to the zero byte
    uint32_t width = 0;
    std::array<uint8_t, kFieldDescSize> raw{};  // the whole record
};

// One piece of a field value: SoFieldText (the first) or SoFieldTextMore.
struct Piece {
    int routine = 0;
    int32_t length = 0;
    int32_t more = 0;
};

struct Value {
    std::string text;  // the pieces joined
    std::vector<Piece> pieces;
};

struct Record {
    std::vector<Value> values;
    int32_t position = 0;  // what the kBreakRecord that closed the record carried

    std::vector<std::string> texts() const;
};

struct Break {
    int32_t kind = 0;
    int32_t position = 0;
    bool operator==(const Break &) const = default;
};

struct SaveData {
    std::array<uint8_t, kSaveDataSize> bytes{};
    int32_t position() const;
    int16_t recordsRead() const;
    static SaveData of(int32_t position, int16_t recordsRead);
};

// The answers to SoSignalBreak, unless RecordingHost::onBreak is set.
struct BreakPolicy {
    int32_t recordAnswer = 0;                // 0: every record in one call; 1: one per call
    std::vector<int32_t> sectionEndAnswers;  // given in turn; 1 once they are used up

    static BreakPolicy streamAll() { return {}; }
    static BreakPolicy paced() { return {1, {}}; }
};

class RecordingHost {
public:
    // Makes the instance and registers `routines` (the others stay SODummy).
    explicit RecordingHost(const host::ModuleEntries &entries,
                           const std::vector<int> &routines = kAllRoutines);
    ~RecordingHost();
    RecordingHost(const RecordingHost &) = delete;
    RecordingHost &operator=(const RecordingHost &) = delete;

    // VwStreamOpen over a stream on a copy of the bytes.
    int32_t open(std::vector<uint8_t> bytes, const host::StreamOptions &options = {});
    int32_t describe();  // VwStreamSection
    uint8_t read();      // one VwStreamRead
    // VwStreamRead until a kBreakSectionEnd has been answered 1.
    void readAll();
    int32_t readRecordAt(int32_t position);  // VwStreamReadRecord
    SaveData data();                         // VwGetData
    SaveData tell();                         // VwStreamTell, then VwGetData
    void restore(const SaveData &save);      // VwSetData, then VwStreamSeek

    // VwSetSoRtn after the set-up, e.g. to take a routine away again.
    void setRoutine(int id, SoRoutine routine);

    // Forgets everything recorded so far.
    void clear();

    FcdInstance *instance() const { return instance_; }
    host::Stream &stream() { return *stream_; }

    std::vector<std::string> names() const;

    BreakPolicy policy;
    std::function<int32_t(int32_t kind, int32_t position)> onBreak;  // overrides `policy`

    // What the module handed over.
    std::vector<int32_t> sectionKindArgs;
    std::vector<int32_t> dayOriginArgs;
    std::vector<DescribedField> fields;
    std::vector<Record> records;
    std::vector<Break> breaks;
    std::vector<std::string> log;  // "Break 5 2944", "FieldText 128 1", "BeginFieldDescs", ...

private:
    friend struct Routines;

    void checkUsers(const char *routine, void *user1, void *user2);
    void addPiece(int routine, const uint8_t *text, int32_t length, int32_t more);
    int32_t answerBreak(int32_t kind, int32_t position);

    host::ModuleEntries entries_;
    FcdInstance *instance_ = nullptr;
    FcdLocal *local_ = nullptr;
    std::unique_ptr<host::Stream> stream_;
    // Their addresses are the sentinels: the module-local host value, user1, user2.
    char hostValueTag_ = 0, user1Tag_ = 0, user2Tag_ = 0;

    bool recordOpen_ = false;
    bool morePending_ = false;
    bool sectionEndAccepted_ = false;
    size_t sectionEndsAnswered_ = 0;
    uint64_t breaksThisCall_ = 0;
};

}  // namespace fcdtest
