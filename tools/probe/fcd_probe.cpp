// Loads the reader module the way a host does and prints what it says
// about itself: its identity, version marker and information answers.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "loader/module_loader.h"

namespace {

// Loads a module, prints its identity and version, then asks it for information numbers 0 to 14 in
// turn. Without an argument the module is looked for relative to the executable:
// /opt/fcd/bin/fcd_probe gives /opt/fcd/bin/../lib/libxf_fcd.so. If the executable's link cannot
// be read, the bare library name is used.
std::string defaultModulePath() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "libxf_fcd.so";
    // readlink writes no terminating zero; the size passed above keeps one byte free for it.
    self[n] = '\0';
    std::string dir(self);
    dir.erase(dir.rfind('/'));
    return dir + "/../lib/libxf_fcd.so";
}

}  // namespace

int main(int argc, char **argv) {
    std::string path = argc > 1 ? argv[1] : defaultModulePath();
    std::string error;
    auto module = host::Module::load(path, &error);
    if (!module) {
        std::fprintf(stderr, "fcd_probe: cannot load %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    const FcdOverlayId *id = module->overlayId();
    std::printf("module:        %s\n", path.c_str());
    std::printf("format:        %s (filter id %u)\n", id->formatName, id->filterId);
    std::printf("version:       %s\n", module->versionMarker());
    for (uint16_t info = 0; info <= 14; ++info) {
        // Zeroed anew for each number, so no bytes of the previous answer are printed with this
        // one.
        uint8_t answer[16] = {};
        int32_t answered = module->entries().getInfo(answer, info);
        std::printf("info %2u:       ", info);
        if (!answered) {
            std::printf("(not answered)\n");
        } else if (info == kInfoBuildDate || info == kInfoBuildTime) {
            std::printf("\"%s\"\n", reinterpret_cast<const char *>(answer));
        } else if (info == kInfoMagic || info == 13) {
            uint32_t value;
            // Copied because a byte array need not be aligned for a wider integer.
            std::memcpy(&value, answer, sizeof value);
            std::printf("0x%08X\n", value);
        } else {
            uint16_t value;
            std::memcpy(&value, answer, sizeof value);
            std::printf("%u\n", value);
        }
    }
    return 0;
}
