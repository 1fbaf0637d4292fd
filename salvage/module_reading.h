// What the reader module makes of a database image, read as a host reads
// it: whether the open takes it, how many fields it describes, and every
// record it delivers with the position its reading started at and a digest
// of its values. Salvage asks this of the input, to know what the reader
// already takes, and of its repair, to know the repair reads as intended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "loader/module_loader.h"

namespace salvage::detail {

struct DeliveredRecord {
    int32_t position = 0;  // where the module's reading of it started
    uint64_t digest = 0;   // of its values, as delivered
    bool pastEnd = false;  // its reading took bytes past the end of the image
};

struct ModuleReading {
    bool taken = false;
    // The open read past the end of the image: in the linked layout at the
    // start of a block (a block the structure names that the file lacks).
    // A run-layout open reads one item length past a first record that ends
    // the file, so a read past the end alone says nothing.
    bool openPastEnd = false;
    bool openBlockPastEnd = false;
    int fields = 0;  // field descriptions given
    std::vector<DeliveredRecord> records;
    // The module ended the section, rather than the reading stopping on its
    // last record repeating (a record list shorter than the header's count)
    // or on the budget.
    bool ended = false;
    bool repeatsLast = false;
    bool budgetSpent = false;
};

// Reads every record the module delivers from the image, stopping once the
// module has handed over `budget` value bytes and field calls in all.
ModuleReading readWithModule(const host::ModuleEntries &module, const uint8_t *data, size_t size,
                             uint64_t budget);

}  // namespace salvage::detail
