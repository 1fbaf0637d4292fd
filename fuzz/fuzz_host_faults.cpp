// Like the open-and-stream target, but the input also decides which host
// Read and Seek fail, how the host answers the breaks (pacing, repeated
// section ends), and when the save data is kept and restored between calls.
// Input: 8 bytes of control, then the database bytes.
#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace fuzzhost;
    constexpr size_t kControl = 8;
    if (size < kControl) return 0;
    const uint8_t *control = data;
    data += kControl;
    size -= kControl;

    Document doc(data, size);
    StreamFaults faults;
    faults.failReadNumber = control[0] ? control[0] + 256u * (control[1] & 0x0F) : 0;
    faults.failSeekNumber = control[2] ? control[2] + 256u * (control[3] & 0x0F) : 0;
    faults.refuseSeeksOutsideData = control[3] & 0x80;
    doc.stream.setFaults(faults);
    doc.host.script = BreakScript{control + 4, 3, 0};
    uint8_t saveEvery = control[7] & 0x07;

    int32_t result = doc.open(nullptr);
    check(result == kOpenOk || result == kOpenBadStructure || result == kOpenNoData, "open result");
    if (result != kOpenOk) return 0;

    uint64_t before = doc.host.routineCalls;
    VwStreamSection(doc.handle(), doc.instance);
    uint64_t fields =
        doc.host.routineCalls - before - 4;  // section kind, day origin, begin and end

    uint8_t kept[kSaveDataSize] = {};
    bool haveKept = false;
    uint64_t passes = 0;
    for (int call = 0; call < 64 && !doc.host.sectionEnded; ++call, ++passes) {
        VwStreamRead(doc.handle(), doc.instance);
        if (saveEvery && call % (saveEvery + 1) == 0) {
            VwStreamTell(doc.handle(), doc.instance);
            VwGetData(kept, doc.instance);
            haveKept = true;
        } else if (haveKept && (control[7] & 0x80) && call % 5 == 4) {
            VwSetData(kept, doc.instance);
            VwStreamSeek(doc.handle(), doc.instance);
            haveKept = false;
        }
    }
    for (size_t i = 0; i < doc.host.positions.size() && i < 4; ++i, ++passes)
        VwStreamReadRecord(doc.handle(), doc.host.positions[i], doc.instance);

    check(doc.hostCalls() <= callBound(size, fields, 2 + passes * 4),
          "more host calls than the input's size allows");
    return 0;
}
