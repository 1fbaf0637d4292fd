/*
 * Fills the entry table once, on first use, then shares it.
 */
#include "linked_entries.h"

namespace fcdtest {

const host::ModuleEntries &linkedEntries() {
    static const host::ModuleEntries entries = host::entriesFrom(&VwGetRtns);
    return entries;
}

}  // namespace fcdtest
