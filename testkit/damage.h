// The damage toolkit: what old disks and copies do to a database, done to
// an image the writer made. Each kind of damage gives the damaged bytes and
// says exactly which records it touched and where every original byte now
// lies, so that a judge knows which records salvage must give back and at
// which offsets of the damaged file they are to be found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "db_writer.h"

namespace fcdtest {

inline constexpr size_t kSectorSize = 512;
// The header: the first 34 bytes of block 0.
inline constexpr size_t kHeaderBytes = 34;

// Bytes [begin, end) of the image that a change touched.
struct Touched {
    size_t begin = 0;
    size_t end = 0;
};
using Damage = std::vector<Touched>;

// ---- Single changes, in place ---------------------------------------------

// A 512-byte sector read back as zeros, or as junk.
Damage zeroSector(fcdwriter::Image &image, size_t sector);
Damage junkSector(fcdwriter::Image &image, size_t sector, std::mt19937 &rng);
// The file cut off after `size` bytes.
Damage cutTail(fcdwriter::Image &image, size_t size);
// `count` bytes of the header (block 0's first 34) overwritten with junk.
Damage damageHeader(fcdwriter::Image &image, int count, std::mt19937 &rng);
// `count` single bits flipped anywhere in the file.
Damage flipBits(fcdwriter::Image &image, int count, std::mt19937 &rng);
// A block's first word (a link in the linked layout) or first byte (a type
// in the run layout) overwritten.
Damage overwriteLink(fcdwriter::Image &image, int block, uint16_t link);
Damage overwriteType(fcdwriter::Image &image, int block, uint8_t type);

// For each record of the image, whether the damage touched one of its
// blocks; a range that covers a block counts, whatever it wrote there.
std::vector<bool> touchedRecords(const fcdwriter::Image &image, const Damage &damage);

// ---- Where the original bytes went ----------------------------------------

// Original bytes [begin, end) now lie at [to, to + end - begin) of the
// damaged file, in the same order.
struct Segment {
    size_t begin = 0;
    size_t end = 0;
    size_t to = 0;
};

// From offsets of the original file to offsets of the damaged one. A byte
// that no segment holds is gone; a file copied twice holds each byte in two
// segments. A byte that a text-mode transfer turned into two lies where
// the first of them does.
class OffsetMap {
public:
    static OffsetMap identity(size_t size) { return OffsetMap({{0, size, 0}}); }
    OffsetMap() = default;
    explicit OffsetMap(std::vector<Segment> segments) : segments_(std::move(segments)) {}

    // Every offset of the damaged file that holds the original's byte at
    // `offset`, lowest first; empty when it is gone.
    std::vector<size_t> where(size_t offset) const;
    const std::vector<Segment> &segments() const { return segments_; }

private:
    std::vector<Segment> segments_;
};

// ---- Kinds of damage, with their random parameters ------------------------

enum class DamageKind {
    ZeroedSector,   // one 512-byte sector reads back as zeros
    JunkSector,     // one sector reads back as junk
    TwoSectors,     // two sectors, each zeros or junk
    TailCut,        // the file cut off somewhere after the header
    HeaderBytes,    // 1 to 8 bytes of the header overwritten
    FlippedBits,    // 1 to 16 bits flipped anywhere
    BrokenLink,     // linked: a record block's link; run: a record's block count
    BrokenType,     // run: a record block's type; linked: a next-record number
    BytesInserted,  // zeros or junk inserted after the header
    BytesDeleted,   // bytes after the header taken out
    LfToCrLf,       // a text-mode transfer: every 0x0A became 0x0D 0x0A
    CrLfToLf,       // the reverse transfer: every 0x0D 0x0A became 0x0A
    FileTwice,      // the database followed by a copy of itself
    JunkAppended,   // junk behind the end of the file
};

inline constexpr DamageKind kDamageKinds[] = {
    DamageKind::ZeroedSector, DamageKind::JunkSector,   DamageKind::TwoSectors,
    DamageKind::TailCut,      DamageKind::HeaderBytes,  DamageKind::FlippedBits,
    DamageKind::BrokenLink,   DamageKind::BrokenType,   DamageKind::BytesInserted,
    DamageKind::BytesDeleted, DamageKind::LfToCrLf,     DamageKind::CrLfToLf,
    DamageKind::FileTwice,    DamageKind::JunkAppended,
};

// A short name for tables and file names ("zeroed sector").
const char *nameOf(DamageKind kind);

// A damaged copy of a database, with what the damage did to it.
struct DamagedFile {
    std::vector<uint8_t> bytes;
    // One per record of the original, in the order of Image::recordChains:
    // false when every block of the record is still in `bytes` byte for
    // byte (moved, perhaps), or a transfer changed it reversibly.
    std::vector<bool> touched;
    OffsetMap offsets;  // from the original's offsets to those of `bytes`
    std::string what;   // the change, in words, with its offsets
};

// The original undamaged: every record in place, nothing touched.
DamagedFile undamaged(const fcdwriter::Image &original);
// One damage of the kind, its place and size drawn from `rng`.
DamagedFile applyDamage(DamageKind kind, const fcdwriter::Image &original, std::mt19937 &rng);

// The changes that move bytes, for tests that want one exactly.
DamagedFile insertBytes(const fcdwriter::Image &original, size_t at,
                        const std::vector<uint8_t> &inserted);
DamagedFile deleteBytes(const fcdwriter::Image &original, size_t at, size_t count);
DamagedFile lfToCrLf(const fcdwriter::Image &original);
DamagedFile crLfToLf(const fcdwriter::Image &original);
DamagedFile fileTwice(const fcdwriter::Image &original);
DamagedFile appendBytes(const fcdwriter::Image &original, const std::vector<uint8_t> &appended);

// For each record of the original, whether some block of it is no longer
// in `damaged` byte for byte where the map puts it; blocks that lie next to
// each other in the original must stay next to each other.
std::vector<bool> touchedRecords(const fcdwriter::Image &original,
                                 const std::vector<uint8_t> &damaged, const OffsetMap &offsets);

}  // namespace fcdtest
