// The damage toolkit: what old disks and copies do to a database, done to
// an image the writer made, with the byte ranges each change touched, so
// that a test knows which records the damage never reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "db_writer.h"

namespace fcdtest {

inline constexpr size_t kSectorSize = 512;

// Bytes [begin, end) of the image that a change touched.
struct Touched {
    size_t begin = 0;
    size_t end = 0;
};
using Damage = std::vector<Touched>;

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

// For each record of the image, whether the damage touched one of its blocks.
std::vector<bool> touchedRecords(const fcdwriter::Image &image, const Damage &damage);

}  // namespace fcdtest
