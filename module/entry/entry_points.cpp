// The exported entry points of the plug-in boundary: the entry table,
// information queries, instance lifetime, save data, output routine
// registration and the module-local record.
#include <stdlib.h>
#include <string.h>

#include "entry/instance.h"
#include "entry/routines.h"
#include "reader/buffered_reader.h"

namespace {

constexpr uint32_t kDefaultLocalBufferSize = 2048;

// The build date and time that VwGetInfo reports: the ones the host knows
// this module by (the host's contract), not those of this build. The date
// has the form of the C preprocessor's __DATE__, a blank before a one-digit
// day.
constexpr char kBuildDate[] = "Jan  2 2019";
constexpr char kBuildTime[] = "10:18:41";

void writeWord16(void *answer, uint16_t value) { memcpy(answer, &value, sizeof value); }
void writeWord32(void *answer, uint32_t value) { memcpy(answer, &value, sizeof value); }

template <typename Fn>
void *slotValue(Fn fn) {
    return reinterpret_cast<void *>(fn);
}

}  // namespace

extern "C" {

// Each table version adds slots. A slot that the version has and the module
// fills with no entry point is set to null, which tells the host there is
// none; slots beyond the version are the host's and stay as they are. The
// last two slots are nulled for every version, 0 included: the host's
// contract, whose table always has room for all 36.
XF_FCD_API void VwGetRtns(void **table, uint16_t version) {
    table[34] = nullptr;
    table[35] = nullptr;
    if (version == 0) return;
    table[kSlotStreamOpen] = slotValue(&VwStreamOpen);
    table[kSlotStreamSection] = slotValue(&VwStreamSection);
    table[kSlotStreamRead] = slotValue(&VwStreamRead);
    table[kSlotStreamTell] = slotValue(&VwStreamTell);
    table[kSlotStreamSeek] = slotValue(&VwStreamSeek);
    table[kSlotGetInfo] = slotValue(&VwGetInfo);
    table[kSlotGetData] = slotValue(&VwGetData);
    table[kSlotSetData] = slotValue(&VwSetData);
    table[kSlotLocalUp] = slotValue(&VwLocalUp);
    table[kSlotLocalDown] = slotValue(&VwLocalDown);
    table[kSlotAllocProc] = slotValue(&VwAllocProc);
    table[kSlotFreeProc] = slotValue(&VwFreeProc);
    table[kSlotSetUser] = slotValue(&VwSetUser);
    table[kSlotSetSoRtn] = slotValue(&VwSetSoRtn);
    table[kSlotStreamClose] = slotValue(&VwStreamClose);
    table[15] = nullptr;
    table[16] = nullptr;
    table[kSlotStreamReadRecord] = slotValue(&VwStreamReadRecord);
    if (version <= 18) return;
    table[kSlotDoSpecial] = slotValue(&VwDoSpecial);
    if (version <= 22) return;
    for (int slot = 19; slot <= 22; ++slot) table[slot] = nullptr;
    if (version <= 29) return;
    for (int slot = 23; slot <= 33; ++slot) table[slot] = nullptr;
}

// The sizes and the filter id are the module's own. Every other answer is
// a fixed value of the host's contract that means nothing to the module:
// the ids without a name (3 to 6, 10, 11, 13), the build date and time, and
// the magic number, which the host only compares.
XF_FCD_API int32_t VwGetInfo(void *answer, uint16_t id) {
    switch (id) {
    case kInfoSaveDataSize: writeWord16(answer, kSaveDataSize); return 1;
    case kInfoPrivateSize: writeWord16(answer, kPrivateAreaSize); return 1;
    case 3: writeWord16(answer, 0); return 1;
    case 4: writeWord16(answer, 400); return 1;
    case 5: writeWord16(answer, 440); return 1;
    case 6: writeWord16(answer, 1); return 1;
    case kInfoFilterId: writeWord16(answer, VwFcdOverlayId.filterId); return 1;
    case kInfoBuildDate: memcpy(answer, kBuildDate, sizeof kBuildDate); return 1;
    case kInfoBuildTime: memcpy(answer, kBuildTime, sizeof kBuildTime); return 1;
    case 10:
    case 11: writeWord16(answer, 0); return 1;
    case kInfoMagic: writeWord32(answer, 0x12345678); return 1;
    case 13: writeWord32(answer, 0); return 1;
    default: return 0;  // id 0, and 14 on: the buffer stays as it was
    }
}

XF_FCD_API FcdInstance *VwAllocProc(void) {
    HostHandle handle = SYSNativeAlloc(kInstanceSize);
    if (handle == nullptr) return nullptr;
    auto *in = static_cast<FcdInstance *>(SYSNativeLock(handle));
    memset(in, 0, kInstanceSize);
    in->allocHandle = handle;
    return in;
}

XF_FCD_API void VwFreeProc(FcdInstance *in) {
    if (in == nullptr || in->allocHandle == nullptr) return;
    HostHandle handle = in->allocHandle;
    SYSNativeUnlock(handle);
    SYSNativeFree(handle);
}

XF_FCD_API void VwGetData(void *save, FcdInstance *in) { memcpy(save, in, kSaveDataSize); }

XF_FCD_API void VwSetData(const void *save, FcdInstance *in) { memcpy(in, save, kSaveDataSize); }

XF_FCD_API void VwSetSoRtn(uint16_t id, SoRoutine routine, FcdInstance *in) {
    if (!isAcceptedRoutineId(id)) return;
    in->routines[id - 1] = routine != nullptr ? routine : &SODummy;
}

XF_FCD_API void VwSetUser(void *user1, void *user2, FcdInstance *in) {
    in->user1 = user1;
    in->user2 = user2;
}

XF_FCD_API void VwLocalUp(void *hostValue, FcdLocal **place, FcdInstance *in) {
    uint8_t value[16] = {};
    uint32_t size = sizeof value;
    uint32_t bufferSize = kDefaultLocalBufferSize;
    if (UTGetGlobalOption(kLocalBufferOption, value, &size) == 0) {
        uint32_t units;
        memcpy(&units, value, sizeof units);
        bufferSize = units * 1024u;
    }

    auto *local = static_cast<FcdLocal *>(malloc(sizeof(FcdLocal)));
    if (local != nullptr) {
        auto *buffer = static_cast<uint8_t *>(malloc(bufferSize));
        if (buffer == nullptr) {
            free(local);
            local = nullptr;
        } else {
            *local = FcdLocal{0, 0, nullptr, hostValue, buffer, bufferSize};
        }
    }
    *place = local;

    for (unsigned id = kFirstRoutineId; id <= kLastRoutineId; ++id)
        if (isAcceptedRoutineId(id)) in->routines[id - 1] = &SODummy;
}

XF_FCD_API void VwLocalDown(FcdLocal *local, void **place) {
    void *hostValue = local->hostValue;
    free(local->localBuffer);
    free(local);
    *place = hostValue;
}

XF_FCD_API int32_t VwStreamTell(HostStream stream, FcdInstance *in) {
    in->hostStream = stream;
    in->savePosition = currentPosition(in);
    return 0;
}

XF_FCD_API int32_t VwStreamSeek(HostStream stream, FcdInstance *in) {
    in->hostStream = stream;
    return seekTo(in, in->savePosition);
}

XF_FCD_API void VwStreamClose(void) {}
XF_FCD_API int32_t VwDoSpecial(void) { return 0; }
XF_FCD_API void VwGetSectionData(void) {}
XF_FCD_API void VwSetSectionData(void) {}
XF_FCD_API void SODummy(void) {}

}  // extern "C"
