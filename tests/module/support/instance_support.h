// Helpers shared by the white-box suites of the entry points and the
// buffered reader: an owning handle for an instance, a scoped host global
// option and the routine slots.
#pragma once

#include <cstdint>
#include <memory>

#include "entry/instance.h"
#include "host_control.h"

namespace moduletest {

struct FreeInstance {
    void operator()(FcdInstance *in) const { VwFreeProc(in); }
};
using Instance = std::unique_ptr<FcdInstance, FreeInstance>;

inline Instance makeInstance() { return Instance(VwAllocProc()); }

// Sets a host global option for the life of the object; clears it after.
class ScopedGlobalOption {
public:
    ScopedGlobalOption(int32_t option, uint32_t value) : option_(option) {
        host::setGlobalOption(option, value);
    }
    ~ScopedGlobalOption() { host::clearGlobalOption(option_); }
    ScopedGlobalOption(const ScopedGlobalOption &) = delete;
    ScopedGlobalOption &operator=(const ScopedGlobalOption &) = delete;

private:
    int32_t option_;
};

inline SoRoutine dummy() { return &SODummy; }

// What the host finds in the slot of each routine id after VwLocalUp, for
// the ids 1 to 148 that the routine table has: SODummy, except in the
// slots of 119 and 120, which the host never registers and which stay
// null.
inline constexpr unsigned kLastRoutineSlotId = 148;
inline SoRoutine slotAfterLocalUp(unsigned id) {
    return id == 119 || id == 120 ? nullptr : dummy();
}

// The routine slot of an accepted id; the instance keeps id N in slot N - 1.
inline SoRoutine routineOf(const FcdInstance *in, unsigned id) { return in->routines[id - 1]; }

}  // namespace moduletest
