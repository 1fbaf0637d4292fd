/*
 * Makes damaged copies of a database image for tests and works out which records the damage
 * reached. The simple changes write into an Image and return the byte ranges they hit. The changes
 * that move bytes build a new file together with segments that map original offsets to new ones,
 * and finish judges each record by looking up its blocks through that map. applyDamage draws the
 * parameters of a kind from the caller's generator, so the same image and generator state give the
 * same damage, and the text in the result names what was drawn.
 */
#include "damage.h"

#include <algorithm>

namespace fcdtest {

namespace {

// Without a generator the range is filled with zeros. The end is clipped to the file, so a last
// sector that is only partly there is filled as far as it goes, and a range wholly past the end
// changes nothing and returns no damage. The range is returned whole, even where a byte already
// had the value written.
Damage fill(fcdwriter::Image &image, size_t begin, size_t end, std::mt19937 *rng) {
    end = std::min(end, image.bytes.size());
    if (begin >= end) return {};
    for (size_t i = begin; i < end; ++i)
        image.bytes[i] = rng != nullptr ? static_cast<uint8_t>((*rng)() & 0xFF) : 0;
    return {{begin, end}};
}

}  // namespace

Damage zeroSector(fcdwriter::Image &image, size_t sector) {
    return fill(image, sector * kSectorSize, (sector + 1) * kSectorSize, nullptr);
}

Damage junkSector(fcdwriter::Image &image, size_t sector, std::mt19937 &rng) {
    return fill(image, sector * kSectorSize, (sector + 1) * kSectorSize, &rng);
}

// The returned range lies beyond the new end: it names the bytes that are gone, so that records
// with blocks there count as touched. A size at or above the present one does nothing; the image
// never grows here.
Damage cutTail(fcdwriter::Image &image, size_t size) {
    size_t old = image.bytes.size();
    if (size >= old) return {};
    image.bytes.resize(size);
    return {{size, old}};
}

// The count is an upper limit on the bytes changed: an offset past the end is skipped, the same
// offset can be drawn twice, and the value drawn can be the one already there. Each write is
// listed all the same.
Damage damageHeader(fcdwriter::Image &image, int count, std::mt19937 &rng) {
    Damage damage;
    for (int i = 0; i < count; ++i) {
        size_t at = rng() % kHeaderBytes;
        if (at >= image.bytes.size()) continue;
        image.bytes[at] = static_cast<uint8_t>(rng() & 0xFF);
        damage.push_back({at, at + 1});
    }
    return damage;
}

// Each round draws an offset and then one of its eight bits. Two rounds that hit the same bit
// cancel out, yet both stay in the list, so the list says where flips were made and not where
// bytes differ.
Damage flipBits(fcdwriter::Image &image, int count, std::mt19937 &rng) {
    Damage damage;
    for (int i = 0; i < count && !image.bytes.empty(); ++i) {
        size_t at = rng() % image.bytes.size();
        image.bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        damage.push_back({at, at + 1});
    }
    return damage;
}

Damage overwriteLink(fcdwriter::Image &image, int block, uint16_t link) {
    size_t at = static_cast<size_t>(block) * kBlockSize;
    fcdwriter::setWord(image, at, link);
    return {{at, at + 2}};
}

Damage overwriteType(fcdwriter::Image &image, int block, uint8_t type) {
    size_t at = static_cast<size_t>(block) * kBlockSize;
    fcdwriter::setByte(image, at, type);
    return {{at, at + 1}};
}

// Judges by the listed ranges alone, without comparing bytes: a record counts as touched even if
// the write left its bytes equal. The result has one entry for each chain, in the order of
// recordChains. The overload that takes an OffsetMap compares bytes instead.
std::vector<bool> touchedRecords(const fcdwriter::Image &image, const Damage &damage) {
    std::vector<bool> touched;
    for (const std::vector<int> &chain : image.recordChains) {
        bool hit = false;
        for (int block : chain) {
            size_t begin = static_cast<size_t>(block) * kBlockSize;
            size_t end = begin + kBlockSize;
            // Both ranges exclude their end, so they overlap when each begins before the other
            // ends. Damage that stops exactly where a block starts does not touch that block.
            for (const Touched &t : damage) hit = hit || (t.begin < end && begin < t.end);
        }
        touched.push_back(hit);
    }
    return touched;
}

// ---- Offset map -------------------------------------------------------------

std::vector<size_t> OffsetMap::where(size_t offset) const {
    // An offset may have no place (its byte was deleted or cut off), one, or several. For a
    // 100-byte file written twice, offset 5 gives 5 and 105. Sorting makes the answer independent
    // of the order of the segments.
    std::vector<size_t> places;
    for (const Segment &s : segments_)
        if (s.begin <= offset && offset < s.end) places.push_back(s.to + (offset - s.begin));
    std::sort(places.begin(), places.end());
    return places;
}

namespace {

// The byte ranges of a record: its blocks, those next to each other taken
// together, as far as the file holds them.
std::vector<Touched> recordRanges(const std::vector<int> &chain, size_t fileSize) {
    // A chain lists blocks in the record's order, which need not be their order in the file. The
    // copy is sorted because the merging below compares a block only with the range before it.
    std::vector<int> blocks = chain;
    std::sort(blocks.begin(), blocks.end());
    std::vector<Touched> ranges;
    for (int block : blocks) {
        size_t begin = static_cast<size_t>(block) * kBlockSize;
        size_t end = std::min(begin + kBlockSize, fileSize);
        // A block that the file does not reach has no bytes to compare and adds no range; one that
        // the file ends in is compared up to that end.
        if (begin >= end) continue;
        // Blocks 4, 5 and 9 give two ranges, 4 to 5 and 9 alone. Merging matters because rangeKept
        // wants one segment to carry a whole range: bytes inserted between blocks 4 and 5 then
        // count as damage to the record, though each block survives by itself.
        if (!ranges.empty() && ranges.back().end == begin)
            ranges.back().end = end;
        else
            ranges.push_back({begin, end});
    }
    return ranges;
}

// Whether one segment carries the whole range and the damaged file holds
// the original's bytes there.
bool rangeKept(const Touched &range, const std::vector<uint8_t> &original,
               const std::vector<uint8_t> &damaged, const OffsetMap &offsets) {
    for (const Segment &s : offsets.segments()) {
        // A range that straddles two segments fits neither and is not kept, even if all its bytes
        // are still somewhere in the file.
        if (range.begin < s.begin || s.end < range.end) continue;
        size_t to = s.to + (range.begin - s.begin);
        size_t length = range.end - range.begin;
        // This form of std::equal takes only the start of the second range and reads as many bytes
        // as the first has, so the length has to be checked beforehand.
        if (to + length > damaged.size()) continue;
        if (std::equal(original.begin() + static_cast<std::ptrdiff_t>(range.begin),
                       original.begin() + static_cast<std::ptrdiff_t>(range.end),
                       damaged.begin() + static_cast<std::ptrdiff_t>(to)))
            return true;
    }
    return false;
}

}  // namespace

// A record is untouched when each of its ranges is found unchanged in at least one place; with the
// file written twice, either copy will do. Because bytes are compared, junk that happens to equal
// the old content does no harm to a record. A chain with no bytes in the file yields no ranges and
// counts as untouched.
std::vector<bool> touchedRecords(const fcdwriter::Image &original,
                                 const std::vector<uint8_t> &damaged, const OffsetMap &offsets) {
    std::vector<bool> touched;
    for (const std::vector<int> &chain : original.recordChains) {
        bool kept = true;
        for (const Touched &range : recordRanges(chain, original.bytes.size()))
            kept = kept && rangeKept(range, original.bytes, damaged, offsets);
        touched.push_back(!kept);
    }
    return touched;
}

// ---- Changes that move bytes ------------------------------------------------

namespace {

std::string range(size_t begin, size_t end) {
    return std::to_string(begin) + ".." + std::to_string(end);
}

DamagedFile finish(const fcdwriter::Image &original, std::vector<uint8_t> bytes,
                   std::vector<Segment> segments, std::string what) {
    // Changes at the edges give empty segments, such as 0..0 for an insertion at offset 0. They
    // carry no byte and are dropped before the map is built.
    std::erase_if(segments, [](const Segment &s) { return s.begin >= s.end; });
    DamagedFile file{std::move(bytes), {}, OffsetMap(std::move(segments)), std::move(what)};
    // This reads the moved-to members of the file: the parameters have been moved from by now, so
    // the comparison can only come after the file is built.
    file.touched = touchedRecords(original, file.bytes, file.offsets);
    return file;
}

// The image after an in-place change: every byte where it was.
DamagedFile changedInPlace(const fcdwriter::Image &original, const fcdwriter::Image &changed,
                           std::string what) {
    // After a cut from 1000 to 600 bytes the one segment is 0..600. Offsets from 600 on have no
    // place, which makes the records there touched.
    size_t kept = std::min(original.bytes.size(), changed.bytes.size());
    return finish(original, changed.bytes, {{0, kept, 0}}, std::move(what));
}

}  // namespace

DamagedFile undamaged(const fcdwriter::Image &original) {
    return finish(original, original.bytes, {{0, original.bytes.size(), 0}}, "no damage");
}

DamagedFile insertBytes(const fcdwriter::Image &original, size_t at,
                        const std::vector<uint8_t> &inserted) {
    const std::vector<uint8_t> &o = original.bytes;
    at = std::min(at, o.size());
    std::vector<uint8_t> bytes(o.begin(), o.begin() + static_cast<std::ptrdiff_t>(at));
    bytes.insert(bytes.end(), inserted.begin(), inserted.end());
    bytes.insert(bytes.end(), o.begin() + static_cast<std::ptrdiff_t>(at), o.end());
    // With 10 bytes inserted at 300 into 1000, 0..300 stays and 300..1000 moves to 310. The
    // inserted bytes belong to no segment, since they have no original offset.
    return finish(original, std::move(bytes), {{0, at, 0}, {at, o.size(), at + inserted.size()}},
                  std::to_string(inserted.size()) + " bytes inserted at " + std::to_string(at));
}

DamagedFile deleteBytes(const fcdwriter::Image &original, size_t at, size_t count) {
    const std::vector<uint8_t> &o = original.bytes;
    // The position is clipped first, so that the subtraction for the count cannot wrap below zero.
    // A position past the end deletes nothing.
    at = std::min(at, o.size());
    count = std::min(count, o.size() - at);
    std::vector<uint8_t> bytes(o.begin(), o.begin() + static_cast<std::ptrdiff_t>(at));
    bytes.insert(bytes.end(), o.begin() + static_cast<std::ptrdiff_t>(at + count), o.end());
    // With 50 bytes deleted at 300 from 1000, 350..1000 moves to 300, and the offsets 300 to 349
    // lie in no segment.
    return finish(original, std::move(bytes), {{0, at, 0}, {at + count, o.size(), at}},
                  "bytes " + range(at, at + count) + " deleted");
}

// Each LF gains a CR, whatever stands before it: CR LF becomes CR CR LF, which
// Source::withLineFeedsNarrowed turns back into CR LF. The number converted so far is also the
// shift of the bytes that follow. A LF B becomes A CR LF B with segments 0..2 at 0 and 2..3 at 3.
DamagedFile lfToCrLf(const fcdwriter::Image &original) {
    const std::vector<uint8_t> &o = original.bytes;
    std::vector<uint8_t> bytes;
    std::vector<Segment> segments;
    size_t begin = 0, converted = 0;
    for (size_t i = 0; i < o.size(); ++i) {
        if (o[i] != 0x0A) continue;
        // The line feed lies where its carriage return now stands.
        segments.push_back({begin, i + 1, begin + converted});
        bytes.insert(bytes.end(), o.begin() + static_cast<std::ptrdiff_t>(begin),
                     o.begin() + static_cast<std::ptrdiff_t>(i));
        bytes.push_back(0x0D);
        bytes.push_back(0x0A);
        begin = i + 1;
        ++converted;
    }
    // What follows the last LF still needs its segment; in a file without any LF this is the whole
    // file, unmoved.
    segments.push_back({begin, o.size(), begin + converted});
    bytes.insert(bytes.end(), o.begin() + static_cast<std::ptrdiff_t>(begin), o.end());
    // finish finds a CR where the map expects the LF, so it marks records that hold an LF as
    // touched. Its verdict is replaced below.
    DamagedFile file = finish(original, std::move(bytes), std::move(segments),
                              std::to_string(converted) + " line feeds made CR LF");
    // Undoing the transfer gives every byte back: no record is lost by it.
    file.touched.assign(file.touched.size(), false);
    return file;
}

// A CR LF B becomes A LF B with segments 0..1 at 0 and 2..4 at 1; the CR lies in no segment.
// Unlike the widening, this loses bytes for good, as nothing tells which LFs had a CR, so the
// verdict of finish on the records stands.
DamagedFile crLfToLf(const fcdwriter::Image &original) {
    const std::vector<uint8_t> &o = original.bytes;
    std::vector<uint8_t> bytes;
    std::vector<Segment> segments;
    size_t begin = 0, converted = 0;
    for (size_t i = 0; i + 1 < o.size(); ++i) {
        if (o[i] != 0x0D || o[i + 1] != 0x0A) continue;
        // The carriage return is gone; the line feed goes on with the rest.
        segments.push_back({begin, i, begin - converted});
        bytes.insert(bytes.end(), o.begin() + static_cast<std::ptrdiff_t>(begin),
                     o.begin() + static_cast<std::ptrdiff_t>(i));
        // The next stretch begins at the LF itself, which is therefore copied with the bytes after
        // it. The extra step of i below only passes over the LF in the search.
        begin = i + 1;
        ++converted;
        ++i;
    }
    // The subtraction cannot wrap: each pair moves begin on by at least one, so begin is never
    // below converted.
    segments.push_back({begin, o.size(), begin - converted});
    bytes.insert(bytes.end(), o.begin() + static_cast<std::ptrdiff_t>(begin), o.end());
    return finish(original, std::move(bytes), std::move(segments),
                  std::to_string(converted) + " CR LF pairs made line feeds");
}

DamagedFile fileTwice(const fcdwriter::Image &original) {
    const std::vector<uint8_t> &o = original.bytes;
    std::vector<uint8_t> bytes = o;
    bytes.insert(bytes.end(), o.begin(), o.end());
    // Both segments cover the whole original, so each offset has two places and no record is
    // touched.
    return finish(original, std::move(bytes), {{0, o.size(), 0}, {0, o.size(), o.size()}},
                  "the file twice over");
}

DamagedFile appendBytes(const fcdwriter::Image &original, const std::vector<uint8_t> &appended) {
    std::vector<uint8_t> bytes = original.bytes;
    bytes.insert(bytes.end(), appended.begin(), appended.end());
    return finish(original, std::move(bytes), {{0, original.bytes.size(), 0}},
                  std::to_string(appended.size()) + " bytes appended");
}

// ---- Kinds of damage, with their random parameters --------------------------

const char *nameOf(DamageKind kind) {
    switch (kind) {
    case DamageKind::ZeroedSector: return "zeroed sector";
    case DamageKind::JunkSector: return "junk sector";
    case DamageKind::TwoSectors: return "two sectors";
    case DamageKind::TailCut: return "tail cut off";
    case DamageKind::HeaderBytes: return "header bytes";
    case DamageKind::FlippedBits: return "bits flipped";
    case DamageKind::BrokenLink: return "broken link";
    case DamageKind::BrokenType: return "broken type";
    case DamageKind::BytesInserted: return "bytes inserted";
    case DamageKind::BytesDeleted: return "bytes deleted";
    case DamageKind::LfToCrLf: return "LF to CR LF";
    case DamageKind::CrLfToLf: return "CR LF to LF";
    case DamageKind::FileTwice: return "file twice";
    case DamageKind::JunkAppended: return "junk appended";
    }
    return "?";
}

namespace {

// Gives 0 to n - 1. For n of zero it returns 0 without drawing, which leaves the generator where
// it was.
size_t below(std::mt19937 &rng, size_t n) { return n == 0 ? 0 : rng() % n; }
// n must not be zero, as it is the divisor.
bool oneIn(std::mt19937 &rng, unsigned n) { return rng() % n == 0; }

std::vector<uint8_t> junk(std::mt19937 &rng, size_t count) {
    std::vector<uint8_t> bytes(count);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(rng() & 0xFF);
    return bytes;
}

bool isRunLayout(const fcdwriter::Image &image) {
    // This byte decides which structure fields brokenStructure overwrites. An image too short to
    // have it counts as the linked layout.
    return image.bytes.size() > 17 && image.bytes[17] == '3';
}

// The low byte comes first. Nothing checks the range: both at and at + 1 must lie inside the
// image.
uint16_t wordAt(const fcdwriter::Image &image, size_t at) {
    return static_cast<uint16_t>(image.bytes[at] | image.bytes[at + 1] << 8);
}

// A block number as damage leaves one: anything, one inside the file,
// "none" or zero; never the one that stood there.
uint16_t otherBlockNumber(std::mt19937 &rng, const fcdwriter::Image &image, uint16_t old) {
    // A draw equal to the old value is repeated. The loop ends because 0xFFFF and 0 are both among
    // the choices, and at most one of them can be the old value.
    for (;;) {
        uint16_t value = 0;
        switch (rng() % 4) {
        case 0: value = static_cast<uint16_t>(rng()); break;
        // With lastBlock 10 this gives 1 to 12, so the number can also fall just past the last
        // block.
        case 1: value = static_cast<uint16_t>(1 + below(rng, image.lastBlock + 2)); break;
        case 2: value = 0xFFFF; break;
        default: value = 0; break;
        }
        if (value != old) return value;
    }
}

// A run's block count: anything, zero, or a few off.
uint16_t otherBlockCount(std::mt19937 &rng, uint16_t old) {
    for (;;) {
        uint16_t value = 0;
        switch (rng() % 3) {
        case 0: value = static_cast<uint16_t>(rng()); break;
        case 1: value = 0; break;
        default: {
            auto delta = static_cast<uint16_t>(1 + below(rng, 3));
            // The step is 1 to 3 either way and wraps in 16 bits: a count of 1 less 3 becomes
            // 65534.
            value = static_cast<uint16_t>(oneIn(rng, 2) ? old + delta : old - delta);
        }
        }
        if (value != old) return value;
    }
}

// A block type: anything, or one of the types the layout uses.
uint8_t otherBlockType(std::mt19937 &rng, uint8_t old) {
    static constexpr uint8_t kTypes[] = {0x00, 0x01, 0x02, 0x03, 0x81, 0x82, 0x83};
    for (;;) {
        // Half of the draws come from the table, since a random byte would seldom hit one of its
        // values. The 7 has to match the table's length.
        uint8_t value = oneIn(rng, 2) ? static_cast<uint8_t>(rng()) : kTypes[below(rng, 7)];
        if (value != old) return value;
    }
}

// How many bytes a transfer gained or lost: a few hundred at most, now and
// then exactly a block or a sector.
size_t someBytes(std::mt19937 &rng) {
    // A shift by exactly one block leaves later block starts on multiples of kBlockSize, but under
    // other block numbers; most other amounts move them off that grid. The default case gives 1 to
    // 300 bytes.
    switch (rng() % 8) {
    case 0: return kBlockSize;
    case 1: return kSectorSize;
    default: return 1 + below(rng, 300);
    }
}

size_t sectorsOf(const fcdwriter::Image &image) {
    // Rounds up, so a last sector that is only partly filled can be chosen too.
    return (image.bytes.size() + kSectorSize - 1) / kSectorSize;
}

std::string sectorWords(size_t sector, bool zeroed) {
    return "sector " + std::to_string(sector) + " (bytes " +
           range(sector * kSectorSize, (sector + 1) * kSectorSize) + ") " +
           (zeroed ? "zeroed" : "junk");
}

enum class SectorFill { Zeros, Junk, Either };

DamagedFile sectors(const fcdwriter::Image &original, std::mt19937 &rng, int count,
                    SectorFill fill) {
    fcdwriter::Image image = original;
    const size_t n = sectorsOf(image);
    std::vector<size_t> chosen{below(rng, n)};
    // A second sector needs a file of at least two: with one, the search for a different sector
    // would never end, and the neighbour before sector 0 would wrap. The neighbour is the next
    // sector, or the one before when the first choice is the last in the file.
    if (count == 2 && n > 1) {
        size_t first = chosen[0], second = first;
        if (oneIn(rng, 4))  // a bad spot across two sectors
            second = first + 1 < n ? first + 1 : first - 1;
        else
            while (second == first) second = below(rng, n);
        chosen.push_back(second);
    }
    std::string what;
    for (size_t sector : chosen) {
        // For Either, each sector is decided by a draw of its own, so one can be zeroed and the
        // other junk. The other fills draw nothing here.
        bool zeroed = fill == SectorFill::Zeros || (fill == SectorFill::Either && oneIn(rng, 2));
        if (zeroed)
            zeroSector(image, sector);
        else
            junkSector(image, sector, rng);
        what += what.empty() ? "" : ", ";
        what += sectorWords(sector, zeroed);
    }
    return changedInPlace(original, image, what);
}

DamagedFile tailCut(const fcdwriter::Image &original, std::mt19937 &rng) {
    fcdwriter::Image image = original;
    const size_t size = image.bytes.size();
    if (size <= kHeaderBytes + 1) return undamaged(original);
    // Gives kHeaderBytes to size - 1, so at least one byte is cut. Rounding down to a block start
    // is done only from kBlockSize up, so it cannot empty the file.
    size_t at = kHeaderBytes + below(rng, size - kHeaderBytes);
    if (oneIn(rng, 4) && at >= kBlockSize) at -= at % kBlockSize;  // copies often stop at a block
    cutTail(image, at);
    return changedInPlace(original, image, "cut after " + std::to_string(at) + " bytes");
}

DamagedFile headerBytes(const fcdwriter::Image &original, std::mt19937 &rng) {
    fcdwriter::Image image = original;
    const size_t count = 1 + below(rng, 8);
    std::string what;
    for (size_t i = 0; i < count && image.bytes.size() >= kHeaderBytes; ++i) {
        size_t at = below(rng, kHeaderBytes);
        // The mask is 1 to 255 and never zero, so each write changes the byte. If an offset is
        // drawn twice, the second mask can still bring the old value back.
        image.bytes[at] ^= static_cast<uint8_t>(1 + below(rng, 255));
        what += what.empty() ? "header bytes " : ", ";
        what += std::to_string(at);
    }
    return changedInPlace(original, image, what + " overwritten");
}

DamagedFile flippedBits(const fcdwriter::Image &original, std::mt19937 &rng) {
    fcdwriter::Image image = original;
    Damage flips = flipBits(image, 1 + static_cast<int>(below(rng, 16)), rng);
    std::string what = "bits flipped at";
    for (const Touched &t : flips) {
        what += ' ';
        what += std::to_string(t.begin);
    }
    return changedInPlace(original, image, what);
}

// The word or byte that ties a record's blocks together, overwritten.
DamagedFile brokenStructure(const fcdwriter::Image &original, std::mt19937 &rng, bool link) {
    if (original.recordChains.empty()) return undamaged(original);
    fcdwriter::Image image = original;
    const size_t record = below(rng, original.recordChains.size());
    const std::vector<int> &chain = original.recordChains[record];
    // The first block holds the word at offset 2 that concerns the record as a whole: the run's
    // block count or the next record's number. Links and types stand at the start of every block,
    // so those are broken in any block of the chain. Each chain must hold at least one block.
    const size_t first = static_cast<size_t>(chain[0]) * kBlockSize;
    const size_t any = static_cast<size_t>(chain[below(rng, chain.size())]) * kBlockSize;
    const bool run = isRunLayout(original);
    std::string what;
    if (link && !run) {
        fcdwriter::setWord(image, any, otherBlockNumber(rng, image, wordAt(image, any)));
        what = "link of the block at " + std::to_string(any);
    } else if (link) {
        fcdwriter::setWord(image, first + 2, otherBlockCount(rng, wordAt(image, first + 2)));
        what = "block count of the run at " + std::to_string(first);
    } else if (run) {
        fcdwriter::setByte(image, any, otherBlockType(rng, image.bytes[any]));
        what = "type of the block at " + std::to_string(any);
    } else {
        // The linked layout has no type byte overwritten here; a broken type means a wrong
        // next-record number instead, which harms the list of records and not the record's own
        // chain.
        fcdwriter::setWord(image, first + 2,
                           otherBlockNumber(rng, image, wordAt(image, first + 2)));
        what = "next-record number of the record at " + std::to_string(first);
    }
    return changedInPlace(original, image,
                          what + " (record " + std::to_string(record) + ") overwritten");
}

}  // namespace

DamagedFile applyDamage(DamageKind kind, const fcdwriter::Image &original, std::mt19937 &rng) {
    const size_t size = original.bytes.size();
    // The draws below subtract kHeaderBytes from the size, so the file must be longer than the
    // header. Insertions and deletions then start behind the header.
    if (size <= kHeaderBytes) return undamaged(original);
    switch (kind) {
    case DamageKind::ZeroedSector: return sectors(original, rng, 1, SectorFill::Zeros);
    case DamageKind::JunkSector: return sectors(original, rng, 1, SectorFill::Junk);
    case DamageKind::TwoSectors: return sectors(original, rng, 2, SectorFill::Either);
    case DamageKind::TailCut: return tailCut(original, rng);
    case DamageKind::HeaderBytes: return headerBytes(original, rng);
    case DamageKind::FlippedBits: return flippedBits(original, rng);
    case DamageKind::BrokenLink: return brokenStructure(original, rng, true);
    case DamageKind::BrokenType: return brokenStructure(original, rng, false);
    case DamageKind::BytesInserted: {
        size_t count = someBytes(rng);
        std::vector<uint8_t> inserted =
            oneIn(rng, 2) ? std::vector<uint8_t>(count, 0) : junk(rng, count);
        // The added 1 lets the insertion also fall at the very end of the file.
        return insertBytes(original, kHeaderBytes + below(rng, size - kHeaderBytes + 1), inserted);
    }
    case DamageKind::BytesDeleted: {
        size_t count = someBytes(rng);
        // The position is always inside the file, so at least one byte goes; deleteBytes clips a
        // count that runs past the end.
        return deleteBytes(original, kHeaderBytes + below(rng, size - kHeaderBytes), count);
    }
    case DamageKind::LfToCrLf: return lfToCrLf(original);
    case DamageKind::CrLfToLf: return crLfToLf(original);
    case DamageKind::FileTwice: return fileTwice(original);
    case DamageKind::JunkAppended: {
        // One time in four the junk is 1 to 8 whole blocks, otherwise 1 to 1000 bytes.
        size_t count = oneIn(rng, 4) ? kBlockSize * (1 + below(rng, 8)) : 1 + below(rng, 1000);
        return appendBytes(original, junk(rng, count));
    }
    }
    return undamaged(original);
}

}  // namespace fcdtest
