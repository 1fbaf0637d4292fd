// Salvages arbitrary bytes. Whatever it writes must be a database the
// module takes and reads to its end, and salvaging that again must change
// nothing.
#include "fuzz_host.h"
#include "salvage.h"

namespace {

const host::ModuleEntries &module() {
    static const host::ModuleEntries entries = host::entriesFrom(&VwGetRtns);
    return entries;
}

// Opens the repaired image and streams every record; true when taken.
bool moduleReadsItWhole(const std::vector<uint8_t> &image) {
    using namespace fuzzhost;
    Document doc(image.data(), image.size());
    uint8_t openInfo[64] = {};
    int32_t result = doc.open(openInfo);
    check(!doc.stream.openCut(),
          "the open of a repaired database took more reads than its size allows");
    if (result != kOpenOk) return false;
    VwStreamSection(doc.handle(), doc.instance);
    doc.host.script = BreakScript{};
    VwStreamRead(doc.handle(), doc.instance);
    return doc.host.sectionEnded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using fuzzhost::check;
    salvage::Result result = salvage::salvage(data, size, module());
    if (!result.recovered) {
        check(!result.message.empty(), "nothing recovered, and no message says why");
        return 0;
    }
    check(!result.report.records.empty(), "a repaired database without records");
    check(moduleReadsItWhole(result.image), "the module does not take the repaired database");
    if (!result.report.changed) {
        check(result.image.size() <= size &&
                  std::memcmp(result.image.data(), data, result.image.size()) == 0,
              "an unchanged result that is not the input");
        return 0;
    }
    salvage::Result again = salvage::salvage(result.image.data(), result.image.size(), module());
    check(again.recovered && !again.report.changed, "salvaging the repaired database changes it");
    check(again.report.records.size() == result.report.records.size(),
          "salvaging the repaired database finds other records");
    return 0;
}
