// Opens arbitrary bytes; when the module takes them, describes the fields,
// streams every record, then re-reads records at positions taken from the
// breaks and from the input.
#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace fuzzhost;
    Document doc(data, size);
    uint8_t openInfo[64];
    std::memset(openInfo, 0xAA, sizeof openInfo);
    int32_t result = doc.open(openInfo);
    check(result == kOpenOk || result == kOpenBadStructure || result == kOpenNoData, "open result");
    check(!(doc.stream.openCut() && result == kOpenOk),
          "an open took more reads than any database of its size needs");
    check(std::memcmp(openInfo + kOpenInfoNameOffset, "First Choice (Database)", 24) == 0,
          "open info name");
    for (size_t i = kOpenInfoNameOffset + kOpenInfoNameSize; i < sizeof openInfo; ++i)
        check(openInfo[i] == 0xAA, "open info written past its fields");
    if (result != kOpenOk) return 0;

    uint64_t descsBefore = doc.host.routineCalls;
    VwStreamSection(doc.handle(), doc.instance);
    uint64_t fields =
        doc.host.routineCalls - descsBefore - 4;  // section kind, day origin, begin and end

    // Stream everything in one call: answer 0 to records, 1 to the section end.
    doc.host.script = BreakScript{};
    VwStreamRead(doc.handle(), doc.instance);
    check(doc.host.sectionEnded, "streaming did not reach the section end");

    // Re-read at up to four kept positions and four from the input's tail.
    std::vector<int32_t> positions(
        doc.host.positions.begin(),
        doc.host.positions.begin() + std::min<size_t>(4, doc.host.positions.size()));
    for (size_t i = 0; i + 4 <= size && i < 16; i += 4) {
        int32_t p;
        std::memcpy(&p, data + size - 4 - i, 4);
        positions.push_back(p);
    }
    for (int32_t p : positions) VwStreamReadRecord(doc.handle(), p, doc.instance);

    check(doc.hostCalls() <= callBound(size, fields, 2 + positions.size()),
          "more host calls than the input's size allows");
    return 0;
}
