// Calls of the host's output routines by routine id. Every call passes
// user1 and user2 last. A slot that holds no host routine (null before
// VwLocalUp, SODummy after it) is not called at all: SODummy does nothing
// and gives no result.
#pragma once

#include "entry/instance.h"

inline constexpr int kFirstRoutineId = 1;
inline constexpr int kLastRoutineId = kRoutineSlots;

inline bool isAcceptedRoutineId(unsigned id) {
    return (id >= 1 && id <= 118) || (id >= 121 && id <= 148);
}

template <typename Fn>
inline Fn hostRoutine(const FcdInstance *in, int id) {
    SoRoutine routine = in->routines[id - 1];
    if (routine == nullptr || routine == &SODummy) return nullptr;
    return reinterpret_cast<Fn>(routine);
}

// The host's answer as a 16-bit number. A host that registered no break
// routine cannot pace the reading; it is answered as if it said stop (1),
// so the module never loops on an answer that nobody gives.
inline int16_t signalBreak(const FcdInstance *in, int32_t kind, int32_t position) {
    auto fn = hostRoutine<SoSignalBreakFn>(in, kSoSignalBreak);
    if (fn == nullptr) return 1;
    return static_cast<int16_t>(fn(kind, position, in->user1, in->user2));
}

inline void fieldText(const FcdInstance *in, int id, const uint8_t *text, int32_t length,
                      int32_t more) {
    if (auto fn = hostRoutine<SoFieldTextFn>(in, id)) fn(text, length, more, in->user1, in->user2);
}

inline void noArgRoutine(const FcdInstance *in, int id) {
    if (auto fn = hostRoutine<SoNoArgFn>(in, id)) fn(in->user1, in->user2);
}
