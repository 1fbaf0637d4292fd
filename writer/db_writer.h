// The database writer: builds database images of both layouts from a short
// description, and damages them. It is the project's executable description
// of the file format: the tests, the fuzz seeds and the benchmarks build
// their databases with it. Salvage does not: it carries a damaged file's
// blocks over as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "format/file_format.h"

namespace fcdwriter {

// One unit of a text item as stored: a plain byte (below 0x80), or an
// attributed character: a byte of 0x80 or more, a flags byte and, when the
// flags have 0x40, an extra byte.
struct Unit {
    uint8_t byte = 0;
    bool attributed = false;
    uint8_t flags = 0;
    uint8_t extra = 0;  // written only when flags has kAttrExtraByte
};

using Text = std::vector<Unit>;

// Plain bytes; every byte must be below 0x80 ('\r' is the plain carriage return).
Text plain(std::string_view bytes);
// A plain carriage return.
Text lineEnd();
// Each character as an attributed character: byte | 0x80 with `flags`;
// characters of 0x80 and above are stored as themselves with kAttrKeepByte added.
Text attributed(std::string_view chars, uint8_t flags = 0);
// Label characters: attributed with kAttrLabel.
Text label(std::string_view chars);
// One attributed unit, exactly as given (byte >= 0x80).
Text unit(uint8_t byte, uint8_t flags, uint8_t extra = 0);
Text operator+(Text a, const Text &b);

// A text item: its units and its 2-byte big-endian length. The length is
// computed from the units (a plain carriage return costs 2 units in the
// run layout, 1 in the linked layout) unless given. An item can also be
// given as the bytes it is stored as, written unchanged: a copy of content
// read from another file.
struct Item {
    Text text;
    std::optional<uint16_t> length;  // stored as is when set
    std::vector<uint8_t> stored;     // when not empty: the item's bytes, length included
};
Item item(Text text);
Item itemWithLength(Text text, uint16_t length);
Item storedItem(std::vector<uint8_t> bytes);

enum class Layout { Run, Linked };
// Test frameworks show a layout by its name.
inline void PrintTo(Layout layout, std::ostream *out) {
    *out << (layout == Layout::Run ? "Run" : "Linked");
}

// The length units the units of `text` cost in `layout`.
int lengthUnits(const Text &text, Layout layout);
// The bytes an item is stored as in `layout`, its length included.
std::vector<uint8_t> itemBytes(const Item &item, Layout layout);
// The bytes of content that `blocks` blocks hold when the first block's
// content starts at `contentStart` (every further block holds 126), and the
// blocks that `size` bytes need (never fewer than one).
size_t contentCapacity(int blocks, int contentStart);
int blocksFor(size_t size, int contentStart);

// A piece of the file, in the order the blocks are handed out. Run layout:
// each record listed once; a free run is `blocks` free blocks of type
// `freeType`. Linked layout: the form and every record listed once, no spec;
// a free piece is `blocks` blocks that no chain names.
struct RunPiece {
    enum class Kind { Form, Spec, Record, Free };
    Kind kind;
    int index = 0;   // Record: which record
    int blocks = 1;  // Free: how many blocks
    uint8_t freeType = 0x00;
    // Free: what the blocks hold. `bytes` from the first block's offset 0 on
    // (run layout: every block's type byte stays `freeType`), zeros after
    // them; or `stale`: items laid out as a record's would be, in a run of
    // free blocks (run layout: its count word at offset 2) or a chain of its
    // own (linked layout: no next record) that nothing names. The piece
    // grows to hold them.
    std::vector<uint8_t> bytes{};
    std::vector<Item> stale{};
};

// How an object lies beyond its items. By default it has the blocks its
// items need and zeros behind its last item.
struct Extent {
    int extraBlocks = 0;
    // Written right behind the last item (stale text, say); the object
    // grows to hold them.
    std::vector<uint8_t> after{};
    // Repeated over every further content byte of the object's blocks
    // (junk, say); empty: zeros.
    std::vector<uint8_t> fill{};
    // Run layout: the block count its start block holds; default: the
    // run's blocks.
    std::optional<uint16_t> storedCount{};
};

// Bytes that no reader looks at; zeros unless given.
struct Unexamined {
    uint8_t header4[2] = {};   // header offsets 4 and 5
    uint8_t header18[4] = {};  // 18 to 21 (the linked layout reads nothing after 17)
    uint8_t header24[8] = {};  // 24 to 31
    // Run layout: blocks 1 to 7, from offset 128 on (at most 7 blocks).
    std::vector<uint8_t> blocks1to7{};
    // The form's first block: run layout bytes 4 to 7, linked layout bytes
    // 2 to 7 (from the first of them on).
    std::vector<uint8_t> formStart{};
    // Run layout: byte 1 of each block of the form, the spec run and the
    // records; block b takes element (b - 8) modulo the size.
    std::vector<uint8_t> blockByte1{};
};

struct Database {
    Layout layout = Layout::Run;
    std::vector<Item> form;                  // the field labels
    std::optional<std::vector<Item>> spec;   // run layout: the spec run, one item per field
    std::vector<std::vector<Item>> records;  // one item per field

    // Header values; unset ones follow from the content.
    std::optional<uint16_t> recordCount;  // offset 6
    std::optional<uint16_t> fieldCount;  // offset 22 (run layout); default: most items in a record,
                                         // at least the form and spec items
    std::optional<uint8_t> versionByte;  // offset 17; default '3' (run) or '2' (linked)
    // Run layout: offset 32; default: the spec run's first block, or 0xFFFF
    // without one. Naming a block where no spec run stands is allowed.
    std::optional<uint16_t> specBlockNamed;

    // Run layout: block order. Empty: form, spec (if any), records in order.
    std::vector<RunPiece> runOrder;
    // Run layout: extra blocks of minimum size to add to each object; 0 keeps objects minimal.
    int paddingBlocks = 0;

    // Each object's extent beyond its items; records by index, a record
    // past the end of `recordExtents` has the default.
    Extent formExtent, specExtent;
    std::vector<Extent> recordExtents;

    // Linked layout: block numbers are handed out from `firstLinkedBlock` on,
    // in the order of `linkedOrder` (empty: form, records); with
    // `shuffleLinkedBlocks` the blocks of each chain are placed in a fixed
    // scrambled order (links need not increase); with
    // `descendingLinkedBlocks` each chain runs from its highest block down.
    int firstLinkedBlock = 1;
    bool shuffleLinkedBlocks = false;
    bool descendingLinkedBlocks = false;
    std::vector<RunPiece> linkedOrder;

    Unexamined unexamined;

    // The file ends right behind the last content byte of its last block
    // instead of at the block's end, as some writers leave it.
    bool endAtLastContentByte = false;
};

// Where things landed in the image.
struct Image {
    std::vector<uint8_t> bytes;
    int formBlock = -1;
    int specBlock = -1;
    std::vector<int> recordBlocks;               // first block of each record
    std::vector<std::vector<int>> recordChains;  // every block of each record, in chain order
    std::vector<int> formChain;                  // every block of the form, in chain order
    std::vector<int> specChain;                  // every block of the spec run
    std::vector<std::vector<int>> freeAreas;     // every block of each free piece, in piece order
    int lastBlock = 0;                           // highest block number in the file
    // For each block, the file offset just behind its header and content
    // bytes (0 for a block that holds neither).
    std::vector<size_t> contentEnds;
};

Image build(const Database &db);

// Damage and adjustments, on the bytes.
void setByte(Image &image, size_t offset, uint8_t value);
void setWord(Image &image, size_t offset, uint16_t value);  // little-endian
void setBlockType(Image &image, int block, uint8_t type);   // byte 0 of the block
void setLink(Image &image, int block,
             uint16_t link);  // linked layout: word at offset 0 of the block
void setNextRecord(Image &image, int block,
                   uint16_t next);  // linked layout: word at offset 2 of a record's first block
void truncate(Image &image, size_t size);
void flipByte(Image &image, size_t offset, uint8_t mask = 0xFF);

}  // namespace fcdwriter
