// Host-side controls of the stand-in host service libraries
// (libhost_core.so, libhost_util.so). Host programs set global options here;
// tests also make allocations fail and read the handle counters.
#pragma once

#include <cstdint>

namespace host {

struct MemoryCounters {
    uint64_t allocations;  // handles handed out
    uint64_t locks;
    uint64_t unlocks;
    uint64_t frees;
    uint64_t freedWhileLocked;  // SYSNativeFree on a handle that was still locked
    uint64_t liveHandles;
};

// The next `count` calls of SYSNativeAlloc answer null.
void failNextAllocations(uint32_t count);
MemoryCounters memoryCounters();

// Global options answered by UTGetGlobalOption; an option that was never set
// is not answered.
void setGlobalOption(int32_t option, uint32_t value);
void clearGlobalOption(int32_t option);

}  // namespace host
