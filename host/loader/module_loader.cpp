/*
 * Turns a module's numbered table of untyped pointers into the typed entries a host calls through.
 * Module::load opens a shared library for this, while entriesFrom starts from a VwGetRtns the
 * caller already has. Both hand a zeroed table to that function and pass the result to
 * entriesFromTable. Pointers that come from a loaded library hold only while its Module lives,
 * because the destructor unloads the code behind them.
 */
#include "loader/module_loader.h"

#include <dlfcn.h>

namespace host {

namespace {

template <typename Fn>
Fn slot(void *const *table, int index) {
    return reinterpret_cast<Fn>(table[index]);
}

}  // namespace

ModuleEntries entriesFromTable(void *const *table) {
    ModuleEntries e{};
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

ModuleEntries entriesFrom(VwGetRtnsFn getRtns) {
    void *table[kEntryTableSlots] = {};
    getRtns(table, kHostTableVersion);
    return entriesFromTable(table);
}

std::unique_ptr<Module> Module::load(const std::string &path, std::string *error) {
    // RTLD_NOW makes an unresolved function fail here instead of at its first call, and RTLD_LOCAL
    // keeps the module's symbols out of later lookups by other libraries.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        if (error) *error = dlerror();
        return nullptr;
    }
    std::unique_ptr<Module> module(new Module);
    // The Module owns the library from here on, so the error returns below close it through the
    // destructor.
    module->library_ = library;
    module->path_ = path;
    auto getRtns = reinterpret_cast<VwGetRtnsFn>(dlsym(library, "VwGetRtns"));
    module->overlayId_ = static_cast<const FcdOverlayId *>(dlsym(library, "VwFcdOverlayId"));
    auto versionPointer = static_cast<const char *const *>(dlsym(library, "version"));
    if (getRtns == nullptr || module->overlayId_ == nullptr || versionPointer == nullptr) {
        if (error) *error = "not a reader module: its entry points are missing";
        return nullptr;
    }
    // dlsym gives the address of the exported pointer, so it is dereferenced once before the step
    // over the NUL.
    module->versionMarker_ = *versionPointer + 1;

    void **table = module->table_;
    getRtns(table, kHostTableVersion);
    ModuleEntries &e = module->entries_;
    e = entriesFromTable(table);
    // A slot that was not filled is still null. Only these three are required, so other entries
    // may be null in a loaded Module.
    if (e.streamOpen == nullptr || e.allocProc == nullptr || e.streamRead == nullptr) {
        if (error) *error = "the module's entry table is incomplete";
        return nullptr;
    }
    return module;
}

Module::~Module() {
    if (library_ != nullptr) dlclose(library_);
}

}  // namespace host
