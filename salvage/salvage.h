// Salvage: every intact record out of a damaged database. Salvage first asks
// the reader module what it reads of the file. A sound database (the module
// takes it, and every block belongs to its header, form, spec run, a
// record the module delivers, or free space) comes back unchanged, byte for
// byte. Otherwise salvage finds the blocks again (also where bytes went
// missing or were inserted, and after a text-mode transfer), carries every
// record whose blocks survived over into the repaired database byte for
// byte, mends the structure around them, and checks with the module that
// the repair reads as intended: records the module already delivered come
// first and unchanged, a record the damage reached is reported partial
// with the fields it lost, and nothing is invented or given back twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/file_format.h"

#include "loader/module_loader.h"

namespace salvage {

enum class Layout { Run, Linked };

enum class RecordState {
    Intact,   // every field read
    Partial,  // the fields before the damage; the others are empty
};

struct RecordReport {
    int64_t position = 0;          // offset of the record's first block in the input
    int64_t repairedPosition = 0;  // the same in the repaired database
    RecordState state = RecordState::Intact;
    std::vector<int> fieldsLost;  // 1-based numbers of the fields that could not be read
};

struct Report {
    bool changed = false;  // false: nothing to repair, the image is the input itself
    Layout layout = Layout::Run;
    int version = 0;              // the header's version byte
    bool layoutInferred = false;  // the header was lost: the layout comes from the blocks
    int fieldCount = 0;
    bool fieldCountInferred = false;  // counted from the records, the form and the spec run
    int namesGenerated = 0;           // fields named field_N because their labels were lost
    bool widthsLost = false;          // the spec run that gave the widths was lost
    uint64_t blocksRead = 0;
    uint64_t recordsIntact = 0;
    uint64_t recordsPartial = 0;
    uint64_t recordsLost = 0;       // records known to exist that could not be read
    bool recordsLostKnown = false;  // the structure tells how many were lost
    // What the module delivers from the input as it is (0: it does not take
    // it), and how many records salvage gives back beyond those.
    uint64_t recordsDelivered = 0;
    uint64_t recordsAdded = 0;
    uint64_t duplicatesDropped = 0;     // records passed over as copies of records given back
    int shiftsFound = 0;                // places where bytes went missing or were inserted
    std::string transferUndone;         // a text-mode transfer that was undone, if any
    std::vector<std::string> notes;     // what else was done, in plain words
    std::vector<RecordReport> records;  // in the order of the repaired database
};

struct Result {
    bool recovered = false;
    std::string message;         // why nothing could be recovered
    std::vector<uint8_t> image;  // the repaired database
    Report report;
};

// The most of an input salvage reads: twice what the format can address,
// room for a file with bytes inserted or written twice.
inline constexpr size_t kLargestInput = size_t{2} * kLargestFileSize;

// Works on any bytes, in time and memory bounded by their size. The reader
// module, reached through its entry table, is asked what it reads of the
// input and of the repair.
Result salvage(const uint8_t *data, size_t size, const host::ModuleEntries &module);

}  // namespace salvage
