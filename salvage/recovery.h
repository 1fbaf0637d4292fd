// What one layout's recovery finds in a damaged file, and the repaired
// database it writes. Records keep their blocks: the repair carries each
// one over byte for byte into the repaired image and mends the structure
// around it (header, block types, links, counts), so that the module itself
// decodes every value as it did in the undamaged file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "block_map.h"
#include "content.h"
#include "module_reading.h"
#include "salvage.h"

namespace salvage::detail {

// The header as the file has it.
struct Header {
    bool signature = false;  // 0x0C "GERBILDB" at offset 8
    uint8_t version = 0;     // offset 17
    uint16_t formBlock = 0, word2 = 0, records = 0, fields = 0, specBlock = 0;
    static Header of(const Source &source);
};

// What the module read of the file, where it took it: its field count, and
// the offsets of the records it delivered without reading past the end.
// Those records are its own: they read as they did, their items also where
// they reach past their run.
struct TakenByTheModule {
    int fields = -1;
    std::vector<size_t> records;  // sorted
    bool holds(size_t offset) const {
        return std::binary_search(records.begin(), records.end(), offset);
    }
};

struct FoundRecord {
    int start = -1;  // map index of its first block
    bool intact = false;
    int fieldsRead = 0;       // the whole items before the damage: all of them when intact
    Place prefixEnd;          // after them
    std::vector<int> blocks;  // the map blocks they lie in, in reading order
    int ownBlocks = 0;        // run layout: the blocks of its run that can be trusted
    std::vector<int> chain;   // linked layout: the map blocks of its chain that are its own
    bool apart = false;       // found apart from the structure that names records
    bool whole = false;       // its run or chain is whole: every block of it is there
};

struct Recovery {
    Layout layout = Layout::Run;
    bool headerTrusted = false;  // its signature and version name this layout
    int fieldCount = 0;
    bool fieldCountInferred = false;
    bool formFound = false;
    int namesGenerated = 0;
    bool widthsLost = false;
    std::vector<FoundRecord> records;  // in stored order
    uint64_t recordsLost = 0;
    bool recordsLostKnown = false;
    uint64_t duplicates = 0;  // records passed over as copies of others
    // Blocks that hold bytes other than zeros yet belong to no object found:
    // where there are none, no reading of the blocks elsewhere finds more.
    uint64_t strayBlocks = 0;
    std::vector<std::string> notes;

    // The repaired database, and where each record starts in it.
    std::vector<uint8_t> image;
    std::vector<int> repairedBlocks;

    uint64_t wholeRecords() const {
        uint64_t n = 0;
        for (const FoundRecord &r : records) n += r.whole ? 1 : 0;
        return n;
    }
    uint64_t intactRecords() const {
        uint64_t n = 0;
        for (const FoundRecord &r : records) n += r.intact ? 1 : 0;
        return n;
    }
    // How much of a database this reading finds: the better of two layouts.
    uint64_t score() const { return 2 * intactRecords() + (records.size() - intactRecords()); }
};

Recovery recoverRunLayout(const BlockMap &map, const Header &header, const TakenByTheModule &taken,
                          Budget &budget);
Recovery recoverLinkedLayout(const BlockMap &map, const Header &header, Budget &budget);

// Helpers the two layouts share.
void putWordAt(uint8_t *at, uint16_t value);  // little-endian
void putWord(std::vector<uint8_t> &image, size_t at, uint16_t value);
uint16_t wordAt(const std::vector<uint8_t> &image, size_t at);  // little-endian
void putSignature(std::vector<uint8_t> &image);
// How many fields the complete items of a form's content label, and where
// they end, read as the module's label reader takes them.
struct FormItems {
    int fields = 0;
    size_t end = 0;       // bytes of the content that those items take
    bool labels = false;  // most items hold label characters, as a form's do
};
FormItems formItems(const std::vector<uint8_t> &content, bool runLayout);
// A form that labels `fields` fields, from the content of the one found
// (empty: none) and its items: the complete items, then items field_N for
// the fields they do not reach, which it counts in `namesGenerated`.
std::vector<uint8_t> mendedForm(const std::vector<uint8_t> &found, const FormItems &items,
                                int fields, int *namesGenerated);
// A partial record ends after its last whole field: each field after it
// reads as an empty item, two zero bytes.
size_t zerosForLostFields(const FoundRecord &record, int fields);
// A run-layout record whose block count is a multiple of 256 ends the
// module's reading there (its record locator takes the count's low byte).
bool countEndsTheReading(int count);
// Such a record's run at `start` gives its last block up as a free block,
// which the module still reads the record's content from.
void giveUpLastBlock(std::vector<uint8_t> &image, size_t start, int count);
// Blocks from `from` up to `to` that hold bytes other than zeros yet no
// recovered object claimed.
uint64_t strayBlocks(const BlockMap &map, const std::vector<uint8_t> &claimed, int from, int to);
// The records lost: those found unreadable, and as many more as the header
// counts beyond what came back, while `room` (the blocks the damage took)
// could have held them; known where the count proves it.
void countLostRecords(Recovery &r, const Header &header, uint64_t unreadable, uint64_t room);
// The bytes of a content read over the map, from a reader's start to `end`.
std::vector<uint8_t> contentBytes(const BlockMap &map, Layout layout, int first, int from,
                                  Place end);

}  // namespace salvage::detail
