// Global option lookup of the stand-in host: a small table that host
// programs fill; options that were never set are not answered.
#include <cstring>
#include <mutex>

#include "host_control.h"
#include "xf_fcd.h"

namespace {

constexpr int kMaxOptions = 16;
constexpr uint32_t kOptionValueSize = 16;

struct OptionEntry {
    bool set;
    int32_t option;
    uint8_t value[kOptionValueSize];
};

std::mutex tableLock;
OptionEntry table[kMaxOptions];

// The caller must hold tableLock for as long as it uses the returned pointer, which leads into the
// shared table.
OptionEntry *find(int32_t option) {
    for (auto &entry : table)
        if (entry.set && entry.option == option) return &entry;
    return nullptr;
}

}  // namespace

extern "C" int32_t UTGetGlobalOption(int32_t option, void *value, uint32_t *size) {
    std::lock_guard<std::mutex> guard(tableLock);
    const OptionEntry *entry = find(option);
    if (entry == nullptr || value == nullptr || size == nullptr) return -1;
    // On entry *size is the room at value, on return the bytes copied. Room for 4 receives just
    // the number that was set; room for 20 is cut to 16, the number followed by 12 zero bytes.
    uint32_t count = *size < kOptionValueSize ? *size : kOptionValueSize;
    std::memcpy(value, entry->value, count);
    *size = count;
    return 0;
}

namespace host {

void setGlobalOption(int32_t option, uint32_t value) {
    std::lock_guard<std::mutex> guard(tableLock);
    OptionEntry *entry = find(option);
    if (entry == nullptr) {
        for (auto &candidate : table)
            if (!candidate.set) {
                entry = &candidate;
                break;
            }
        // With all 16 slots taken, a new option is dropped and lookups of it keep answering -1.
        if (entry == nullptr) return;
    }
    *entry = OptionEntry{true, option, {}};
    std::memcpy(entry->value, &value, sizeof value);
}

void clearGlobalOption(int32_t option) {
    std::lock_guard<std::mutex> guard(tableLock);
    // The slot becomes free for another option; clearing one that is not set does nothing.
    if (OptionEntry *entry = find(option)) entry->set = false;
}

}  // namespace host
