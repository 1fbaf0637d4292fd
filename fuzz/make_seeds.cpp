// Writes the seed corpus: small databases of both layouts made by the test
// writer, valid and damaged, and a few dozen of the variety generator's of
// each layout, which hold every construct the format allows between them.
// Usage: fcd_make_seeds DIR [--faults]
// (--faults prefixes each seed with the eight control bytes of the
// host-faults target).
#include <cstdio>
#include <string>
#include <vector>

#include "db_writer.h"
#include "variety.h"

using namespace fcdwriter;

namespace {

// The fuzzers take inputs of up to 16384 bytes, control bytes included.
constexpr size_t kLargestSeed = 16384 - 8;
constexpr int kVarietySeedsPerLayout = 32;

Database sample(Layout layout, int records, bool spec) {
    Database db;
    db.layout = layout;
    db.form = {item(label("Name:") + plain("   ")), item(label("City")),
               item(label("Notes") + unit(0x80, kAttrLabel))};
    if (spec && layout == Layout::Run)
        db.spec = std::vector<Item>{item(plain("W12")), item(plain("w7")), item(plain("x"))};
    for (int r = 0; r < records; ++r)
        db.records.push_back({item(plain("  Smith ") + attributed("Jo") + plain(std::to_string(r))),
                              item(plain("North-") + lineEnd() + plain("west\t ")),
                              item(plain(std::string(150 + r, 'n')) + unit(0xE9, kAttrKeepByte))});
    return db;
}

// The writer's seeds: small sound databases of both layouts, one with its
// blocks out of order, and the damage the reader meets most: a flipped
// byte, a cut tail, a header that counts more records, a looping chain.
std::vector<Image> writerSeeds() {
    std::vector<Image> seeds;
    for (Layout layout : {Layout::Run, Layout::Linked}) {
        seeds.push_back(build(sample(layout, 1, false)));
        seeds.push_back(build(sample(layout, 3, true)));
        Database shuffled = sample(layout, 4, false);
        shuffled.shuffleLinkedBlocks = true;
        shuffled.runOrder = {{RunPiece::Kind::Record, 1}, {RunPiece::Kind::Free, 0, 2},
                             {RunPiece::Kind::Form},      {RunPiece::Kind::Record, 0},
                             {RunPiece::Kind::Record, 2}, {RunPiece::Kind::Record, 3}};
        seeds.push_back(build(shuffled));

        Image damaged = build(sample(layout, 3, false));
        flipByte(damaged, damaged.bytes.size() / 2);
        seeds.push_back(damaged);
        Image cut = build(sample(layout, 3, false));
        truncate(cut, cut.bytes.size() - 200);
        seeds.push_back(cut);
        Image counted = build(sample(layout, 2, false));
        setWord(counted, kHeaderRecordCount, 5);
        seeds.push_back(counted);
    }
    Image loop = build(sample(Layout::Linked, 2, false));
    setLink(loop, loop.formChain.back(), static_cast<uint16_t>(loop.formChain.front()));
    seeds.push_back(loop);
    return seeds;
}

// The variety generator's first databases of each layout that fit a seed.
void addVarietySeeds(std::vector<Image> &seeds) {
    for (Layout layout : {Layout::Run, Layout::Linked}) {
        int made = 0;
        for (uint32_t seed = 0; made < kVarietySeedsPerLayout && seed < 1000; ++seed) {
            fcdtest::VarietyOptions options;
            options.maxRecords = 20;
            options.undelivered = seed % 4 == 0;
            fcdtest::Variety variety = fcdtest::makeVariety(layout, seed, options);
            if (variety.image.bytes.size() > kLargestSeed) continue;
            seeds.push_back(std::move(variety.image));
            ++made;
        }
    }
}

// Writes one seed, behind the host-faults target's control bytes where
// `faults` asks for them. A seed appears only when it is complete.
bool writeSeed(const std::string &path, const Image &seed, bool faults) {
    std::string temp = path + ".tmp";
    FILE *out = std::fopen(temp.c_str(), "wb");
    if (!out) {
        std::perror(temp.c_str());
        return false;
    }
    bool ok = true;
    if (faults) {
        const unsigned char control[8] = {0, 0, 0, 0, 0x01, 0x02, 0x00, 0x83};
        ok = std::fwrite(control, 1, sizeof control, out) == sizeof control;
    }
    ok = ok && std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), out) == seed.bytes.size();
    ok = std::fclose(out) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [--faults]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const bool faults = argc > 2 && std::string(argv[2]) == "--faults";

    std::vector<Image> seeds = writerSeeds();
    addVarietySeeds(seeds);
    int n = 0;
    for (const Image &seed : seeds)
        if (!writeSeed(dir + "/seed-" + std::to_string(n++) + ".fcd", seed, faults)) return 1;
    return 0;
}
