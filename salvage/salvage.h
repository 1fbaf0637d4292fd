// Salvage: every intact record out of a damaged database. From the bytes of
// a file that the reader module refuses, or that lost records to damage,
// salvage finds what is left (the layout, the form, the spec run, every
// record whose blocks survived and the readable fields of those the damage
// hit) and writes a clean database of the same layout that the module
// takes. Records that are read whole come back exactly and once; no value
// is made up from damaged bytes. A database with no damage comes back
// unchanged, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "loader/module_loader.h"

namespace salvage {

enum class Layout { Run, Linked };

enum class RecordState {
    Intact,   // every field read
    Partial,  // the fields before the damage; the others are empty
};

struct RecordReport {
    int64_t position = 0;          // offset of the record's first block in the damaged file
    int64_t repairedPosition = 0;  // the same in the repaired database
    RecordState state = RecordState::Intact;
    std::vector<int> fieldsLost;  // 1-based numbers of the fields that could not be read
};

struct Report {
    bool changed = false;  // false: no damage found, the image is the input itself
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
    uint64_t recordsLost = 0;           // records known to exist that could not be read
    bool recordsLostKnown = false;      // false: the header's record count was lost too
    std::vector<RecordReport> records;  // in the order of the repaired database
};

struct Result {
    bool recovered = false;
    std::string message;         // why nothing could be recovered
    std::vector<uint8_t> image;  // the repaired database
    Report report;
};

// Works on any bytes, in time and memory bounded by their size. The reader
// module, reached through its entry table, is asked what it reads of the
// input and of the repair.
Result salvage(const uint8_t *data, size_t size, const host::ModuleEntries &module);

}  // namespace salvage
