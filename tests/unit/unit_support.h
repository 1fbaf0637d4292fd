// Small helpers shared by the white-box unit suites: an owning handle for
// an instance, a scoped host global option and the routine ids.
#pragma once

#include <cstdint>
#include <memory>

#include "entry/instance.h"
#include "host_control.h"

namespace unit {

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

// The routine ids a host may register: 1 to 148 except 119 and 120.
inline bool acceptedId(unsigned id) { return (id >= 1 && id <= 118) || (id >= 121 && id <= 148); }

// The routine slot of an accepted id; the instance keeps id N in slot N - 1.
inline SoRoutine routineOf(const FcdInstance *in, unsigned id) { return in->routines[id - 1]; }

}  // namespace unit
