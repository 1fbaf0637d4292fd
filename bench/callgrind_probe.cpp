// Opens and streams one ~4 MB database through the memory host, for
// instruction counts under callgrind (see callgrind.sh). Prints the
// numbers the counts are divided by: blocks in the file and content bytes
// in the records' blocks.
#include <cstdio>
#include <cstring>

#include "db_writer.h"
#include "large_database.h"
#include "stream/host_stream.h"
#include "xf_fcd.h"

namespace {

int32_t onBreak(int32_t kind, int32_t, void *, void *) { return kind == kBreakSectionEnd ? 1 : 0; }
int32_t onText(const uint8_t *, int32_t, int32_t, void *, void *) { return 0; }

}  // namespace

// Usage: fcd_callgrind_probe run|linked [long]   (long: values of 500+ characters)
int main(int argc, char **argv) {
    bool linked = argc > 1 && std::strcmp(argv[1], "linked") == 0;
    bool longValues = argc > 2 && std::strcmp(argv[2], "long") == 0;
    auto layout = linked ? fcdwriter::Layout::Linked : fcdwriter::Layout::Run;
    constexpr size_t kBytes = 4 * 1024 * 1024;
    fcdwriter::Image image =
        fcdwriter::build(longValues ? fcdwriter::longValueDatabase(layout, kBytes)
                                    : fcdwriter::largeDatabase(layout, kBytes));

    size_t contentBytes = 0;
    for (const auto &chain : image.recordChains) contentBytes += 124 + 126 * (chain.size() - 1);

    auto stream = host::Stream::overView(image.bytes.data(), image.bytes.size());
    FcdInstance *instance = VwAllocProc();
    FcdLocal *local = nullptr;
    VwLocalUp(nullptr, &local, instance);
    VwSetSoRtn(kSoSignalBreak, reinterpret_cast<SoRoutine>(&onBreak), instance);
    VwSetSoRtn(kSoFieldText, reinterpret_cast<SoRoutine>(&onText), instance);
    VwSetSoRtn(kSoFieldTextMore, reinterpret_cast<SoRoutine>(&onText), instance);
    if (VwStreamOpen(stream->handle(), 0, 0, nullptr, instance) != kOpenOk) {
        std::fprintf(stderr, "callgrind_probe: the database was not taken\n");
        return 1;
    }
    VwStreamRead(stream->handle(), instance);
    std::printf("blocks %zu\ncontent_bytes %zu\nrecords %zu\n", image.bytes.size() / 128,
                contentBytes, image.recordBlocks.size());
    void *value = nullptr;
    VwLocalDown(local, &value);
    VwFreeProc(instance);
    return 0;
}
