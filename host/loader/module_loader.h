// Loads the reader module as a host does: dlopen, then the entry table
// that VwGetRtns fills. Everything is driven through that table and the
// module's exported data.
#pragma once

#include <memory>
#include <string>

#include "xf_fcd.h"

namespace host {

// The entry table version that this host speaks.
inline constexpr uint16_t kHostTableVersion = 30;

struct ModuleEntries {
    VwStreamOpenFn streamOpen;
    VwStreamSectionFn streamSection;
    VwStreamReadFn streamRead;
    VwStreamTellFn streamTell;
    VwStreamSeekFn streamSeek;
    VwGetInfoFn getInfo;
    VwGetDataFn getData;
    VwSetDataFn setData;
    VwLocalUpFn localUp;
    VwLocalDownFn localDown;
    VwAllocProcFn allocProc;
    VwFreeProcFn freeProc;
    VwSetUserFn setUser;
    VwSetSoRtnFn setSoRtn;
    VwStreamCloseFn streamClose;
    VwStreamReadRecordFn streamReadRecord;
    VwDoSpecialFn doSpecial;
};

// Reads the entry points out of a table that VwGetRtns has filled.
ModuleEntries entriesFromTable(void *const *table);

// The entry points of a module whose VwGetRtns the caller already has (for
// instance one linked into the program itself).
ModuleEntries entriesFrom(VwGetRtnsFn getRtns);

class Module {
public:
    // Null with a message in *error when the library or its table cannot be had.
    static std::unique_ptr<Module> load(const std::string &path, std::string *error);
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    const ModuleEntries &entries() const { return entries_; }
    void *const *table() const { return table_; }
    const FcdOverlayId *overlayId() const { return overlayId_; }
    // The text behind the NUL that `version` points at.
    const char *versionMarker() const { return versionMarker_; }
    const std::string &path() const { return path_; }

private:
    Module() = default;
    void *library_ = nullptr;
    void *table_[kEntryTableSlots] = {};
    ModuleEntries entries_{};
    const FcdOverlayId *overlayId_ = nullptr;
    const char *versionMarker_ = nullptr;
    std::string path_;
};

}  // namespace host
