/*
 * Alters an image's bytes in place and returns the half-open byte ranges it may have changed.
 * touchedRecords then holds those ranges against the blocks of each record chain, so the same
 * image has to serve both calls. Random changes draw from the caller's generator, so an equal seed
 * and image give equal damage.
 */
#include "damage.h"

#include <algorithm>

namespace fcdtest {

namespace {

constexpr size_t kHeaderBytes = 34;

Damage fill(fcdwriter::Image &image, size_t begin, size_t end, std::mt19937 *rng) {
    // A last sector may be short: with 1100 bytes, sector 2 covers 1024 to 1100, and sector 3
    // gives empty damage.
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

Damage cutTail(fcdwriter::Image &image, size_t size) {
    size_t old = image.bytes.size();
    if (size >= old) return {};
    image.bytes.resize(size);
    return {{size, old}};
}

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

Damage flipBits(fcdwriter::Image &image, int count, std::mt19937 &rng) {
    Damage damage;
    for (int i = 0; i < count && !image.bytes.empty(); ++i) {
        // Two flips may hit the same bit and cancel out, yet both ranges stay in the damage, so a
        // record can count as touched with its bytes unchanged.
        size_t at = rng() % image.bytes.size();
        image.bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        damage.push_back({at, at + 1});
    }
    return damage;
}

Damage overwriteLink(fcdwriter::Image &image, int block, uint16_t link) {
    size_t at = static_cast<size_t>(block) * fcdwriter::kBlockSize;
    fcdwriter::setWord(image, at, link);
    return {{at, at + 2}};
}

Damage overwriteType(fcdwriter::Image &image, int block, uint8_t type) {
    size_t at = static_cast<size_t>(block) * fcdwriter::kBlockSize;
    fcdwriter::setByte(image, at, type);
    return {{at, at + 1}};
}

// The result has one entry for each record chain, in chain order.
std::vector<bool> touchedRecords(const fcdwriter::Image &image, const Damage &damage) {
    std::vector<bool> touched;
    for (const std::vector<int> &chain : image.recordChains) {
        bool hit = false;
        for (int block : chain) {
            size_t begin = static_cast<size_t>(block) * fcdwriter::kBlockSize;
            size_t end = begin + fcdwriter::kBlockSize;
            // Both ranges exclude their end, so damage that stops at byte 512 does not touch a
            // block that begins there.
            for (const Touched &t : damage) hit = hit || (t.begin < end && begin < t.end);
        }
        touched.push_back(hit);
    }
    return touched;
}

}  // namespace fcdtest
