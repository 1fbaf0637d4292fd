// Memory handle services of the stand-in host: each handle is a small
// heap record that owns one block. Counters let tests check the order of
// unlock and free.
#include <atomic>
#include <cstdlib>
#include <new>

#include "host_control.h"
#include "xf_fcd.h"

namespace {

constexpr uint32_t kHandleMagic = 0x484E444C;  // "HNDL"

struct HandleRecord {
    uint32_t magic;
    std::atomic<int32_t> lockDepth;
    void *block;
};

std::atomic<uint32_t> allocationsToFail{0};
std::atomic<uint64_t> allocationCount{0}, lockCount{0}, unlockCount{0}, freeCount{0},
    freedWhileLockedCount{0}, liveCount{0};

// Gives null for a null handle or a wrong magic, which the services turn into a null or -1 answer.
HandleRecord *recordOf(HostHandle handle) {
    auto *record = static_cast<HandleRecord *>(handle);
    return record != nullptr && record->magic == kHandleMagic ? record : nullptr;
}

}  // namespace

extern "C" HostHandle SYSNativeAlloc(uint32_t size) {
    uint32_t pending = allocationsToFail.load();
    // A failed exchange reloads pending, so concurrent callers each use up one failure and the
    // count cannot drop below zero. With 2 pending, two calls answer null and the third allocates.
    while (pending > 0) {
        if (allocationsToFail.compare_exchange_weak(pending, pending - 1)) return nullptr;
    }
    // malloc(0) may return null, which would look like exhaustion, so an empty request gets one
    // byte.
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    auto *record = new (std::nothrow) HandleRecord{kHandleMagic, {0}, block};
    if (record == nullptr) {
        std::free(block);
        return nullptr;
    }
    // Counted only after both allocations succeeded; failed calls leave the counters as they were.
    ++allocationCount;
    ++liveCount;
    return record;
}

extern "C" void *SYSNativeLock(HostHandle handle) {
    HandleRecord *record = recordOf(handle);
    if (record == nullptr) return nullptr;
    ++lockCount;
    ++record->lockDepth;
    return record->block;
}

extern "C" int32_t SYSNativeUnlock(HostHandle handle) {
    HandleRecord *record = recordOf(handle);
    if (record == nullptr) return -1;
    ++unlockCount;
    // A surplus unlock is counted and answered with 0, but does not take the depth below zero.
    if (record->lockDepth > 0) --record->lockDepth;
    return 0;
}

extern "C" int32_t SYSNativeFree(HostHandle handle) {
    HandleRecord *record = recordOf(handle);
    if (record == nullptr) return -1;
    ++freeCount;
    // A lock does not prevent the free; it only shows up in this counter.
    if (record->lockDepth > 0) ++freedWhileLockedCount;
    record->magic = 0;
    std::free(record->block);
    delete record;
    --liveCount;
    return 0;
}

namespace host {

// Replaces the failures still pending instead of adding to them, so 0 cancels them.
void failNextAllocations(uint32_t count) { allocationsToFail = count; }

MemoryCounters memoryCounters() {
    return {allocationCount, lockCount, unlockCount, freeCount, freedWhileLockedCount, liveCount};
}

}  // namespace host
