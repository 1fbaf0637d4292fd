// Databases of every shape the format allows, mixed at random from a seed:
// extra blocks and junk behind the items, free blocks with content, objects
// in any order, bytes no reader looks at set to anything, items of every
// kind, forms and spec runs that do not match the fields, records of 256
// blocks and fields past 255 now and then. Every one is sound: the module
// takes it and reads `delivered` records, none of them past the end of the
// file. For the salvage tests, the benchmarks and the fuzz seeds; it needs
// the writer alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "db_writer.h"

namespace fcdtest {

struct VarietyOptions {
    size_t minRecords = 1;
    size_t maxRecords = 80;
    // Also constructs after which the module delivers fewer records than the
    // database holds: a run-layout record whose block count is a multiple of
    // 256 that the module does not take as a whole count (0, or 0x8100 and
    // above: it goes by the low byte, and the section ends there; a count of
    // 256 to 32767 is taken whole and its record delivered), a linked-layout
    // header that counts fewer records than the record list holds.
    bool undelivered = false;
};

struct Variety {
    fcdwriter::Database db;
    fcdwriter::Image image;
    std::vector<std::string> constructs;  // what this database holds, for test messages
    // How many records the module delivers: all of them unless `undelivered`
    // constructs were used. The module delivers records in block order in the
    // run layout and in the order of db.records (the record list) in the
    // linked layout; it delivers the first `delivered` of them in that order.
    size_t delivered = 0;
};

// Same layout, seed and options, same database, byte for byte. It holds at
// least one record (a header counting none is no database to read).
Variety makeVariety(fcdwriter::Layout layout, uint32_t seed, const VarietyOptions &options = {});

}  // namespace fcdtest
