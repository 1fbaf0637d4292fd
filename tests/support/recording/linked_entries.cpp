#include "linked_entries.h"

namespace fcdtest {

namespace {

template <typename Fn>
Fn slot(void *const *table, int index) {
    return reinterpret_cast<Fn>(table[index]);
}

host::ModuleEntries fill() {
    void *table[kEntryTableSlots] = {};
    VwGetRtns(table, host::kHostTableVersion);
    host::ModuleEntries e{};
    e.streamOpen = slot<VwStreamOpenFn>(table, kSlotStreamOpen);
    e.streamSection = slot<VwStreamSectionFn>(table, kSlotStreamSection);
    e.streamRead = slot<VwStreamReadFn>(table, kSlotStreamRead);
    e.streamTell = slot<VwStreamTellFn>(table, kSlotStreamTell);
    e.streamSeek = slot<VwStreamSeekFn>(table, kSlotStreamSeek);
    e.getInfo = slot<VwGetInfoFn>(table, kSlotGetInfo);
    e.getData = slot<VwGetDataFn>(table, kSlotGetData);
    e.setData = slot<VwSetDataFn>(table, kSlotSetData);
    e.localUp = slot<VwLocalUpFn>(table, kSlotLocalUp);
    e.localDown = slot<VwLocalDownFn>(table, kSlotLocalDown);
    e.allocProc = slot<VwAllocProcFn>(table, kSlotAllocProc);
    e.freeProc = slot<VwFreeProcFn>(table, kSlotFreeProc);
    e.setUser = slot<VwSetUserFn>(table, kSlotSetUser);
    e.setSoRtn = slot<VwSetSoRtnFn>(table, kSlotSetSoRtn);
    e.streamClose = slot<VwStreamCloseFn>(table, kSlotStreamClose);
    e.streamReadRecord = slot<VwStreamReadRecordFn>(table, kSlotStreamReadRecord);
    e.doSpecial = slot<VwDoSpecialFn>(table, kSlotDoSpecial);
    return e;
}

}  // namespace

const host::ModuleEntries &linkedEntries() {
    static const host::ModuleEntries entries = fill();
    return entries;
}

}  // namespace fcdtest
