// The salvage-quality benchmark: databases of both layouts made by the
// writer, damaged in each way an old disk or copy does, many seeds each.
// For every kind and layout it reports how many files a plain export
// refuses, the recall of the plain export and of salvage (untouched records
// given back exactly, over untouched records), and the records salvage
// invented, duplicated or gave back with a value the original never had.
// Then the time to salvage a database of about 4 MB.
//
//   fcd_salvage_quality [SEEDS]   (default 200 seeds per kind and layout)
//
// With FCD_SALVAGE_KEEP=DIR, each case where salvage fell short is written
// to DIR, before and after the damage, with what went wrong on stderr.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "damage.h"
#include "large_database.h"
#include "salvage.h"
#include "salvage_check.h"
#include "varied_database.h"

extern "C" void VwGetRtns(void **table, uint16_t version);

namespace {

using fcdtest::Damage;
using fcdwriter::Image;
using fcdwriter::Layout;

struct Kind {
    const char *name;
    Damage (*apply)(Image &image, std::mt19937 &rng);
};

size_t below(std::mt19937 &rng, size_t n) { return n == 0 ? 0 : rng() % n; }

const Kind kKinds[] = {
    {"zeroed sector",
     [](Image &image, std::mt19937 &rng) {
         return fcdtest::zeroSector(image,
                                    below(rng, image.bytes.size() / fcdtest::kSectorSize + 1));
     }},
    {"junk sector",
     [](Image &image, std::mt19937 &rng) {
         return fcdtest::junkSector(image,
                                    below(rng, image.bytes.size() / fcdtest::kSectorSize + 1), rng);
     }},
    {"tail cut off",
     [](Image &image, std::mt19937 &rng) {
         size_t size = image.bytes.size();
         return fcdtest::cutTail(image, size / 2 + below(rng, size / 2));
     }},
    {"header bytes",
     [](Image &image, std::mt19937 &rng) {
         return fcdtest::damageHeader(image, 1 + static_cast<int>(below(rng, 8)), rng);
     }},
    {"bits flipped",
     [](Image &image, std::mt19937 &rng) {
         return fcdtest::flipBits(image, 1 + static_cast<int>(below(rng, 16)), rng);
     }},
    {"link or type",
     [](Image &image, std::mt19937 &rng) {
         const std::vector<int> &chain = image.recordChains[below(rng, image.recordChains.size())];
         int block = chain[below(rng, chain.size())];
         return rng() % 2 == 0 ? fcdtest::overwriteLink(image, block, static_cast<uint16_t>(rng()))
                               : fcdtest::overwriteType(image, block, static_cast<uint8_t>(rng()));
     }},
};

double ratio(size_t a, size_t b) { return b == 0 ? 1.0 : static_cast<double>(a) / b; }

struct Totals {
    size_t files = 0, refusedPlain = 0, refusedSalvage = 0;
    size_t untouched = 0, backPlain = 0, backSalvage = 0;
    size_t invented = 0, duplicated = 0, altered = 0, partial = 0;

    void add(const Totals &o) {
        files += o.files;
        refusedPlain += o.refusedPlain;
        refusedSalvage += o.refusedSalvage;
        untouched += o.untouched;
        backPlain += o.backPlain;
        backSalvage += o.backSalvage;
        invented += o.invented;
        duplicated += o.duplicated;
        altered += o.altered;
        partial += o.partial;
    }
    // One damaged file, exported plainly and salvaged.
    static Totals of(const fcdtest::Outcome &plain, const fcdtest::Outcome &salvaged) {
        return {1,
                plain.refused ? 1u : 0u,
                salvaged.refused ? 1u : 0u,
                salvaged.untouched,
                plain.untouchedBack,
                salvaged.untouchedBack,
                salvaged.invented,
                salvaged.duplicated,
                salvaged.altered,
                salvaged.partial};
    }
    void print(const char *kind, const char *layout) const {
        std::printf("%-14s %-7s %6zu %9zu %11.4f %13.4f %9zu %11zu %8zu %8zu\n", kind, layout,
                    files, refusedPlain, ratio(backPlain, untouched), ratio(backSalvage, untouched),
                    invented, duplicated, altered, partial);
    }
};

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    if (FILE *out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
}

void salvageTiming(const host::ModuleEntries &entries, Layout layout) {
    Image image = fcdwriter::build(fcdwriter::largeDatabase(layout, 4 * 1024 * 1024));
    fcdtest::zeroSector(image, image.bytes.size() / fcdtest::kSectorSize / 2);
    double best = 1e9;
    salvage::Result result;
    for (int i = 0; i < 5; ++i) {
        auto start = std::chrono::steady_clock::now();
        result = salvage::salvage(image.bytes.data(), image.bytes.size(), entries);
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    std::printf(
        "salvage of a %.2f MB %s-layout database with a zeroed sector: %.1f ms (best of 5), "
        "%llu records intact, %llu partial\n",
        image.bytes.size() / 1e6, layout == Layout::Run ? "run" : "linked", best,
        static_cast<unsigned long long>(result.report.recordsIntact),
        static_cast<unsigned long long>(result.report.recordsPartial));
}

}  // namespace

int main(int argc, char **argv) {
    const int seeds = argc > 1 ? std::atoi(argv[1]) : 200;
    const host::ModuleEntries entries = host::entriesFrom(&VwGetRtns);
    std::printf("%-14s %-7s %6s %9s %11s %13s %9s %11s %8s %8s\n", "damage", "layout", "files",
                "refused", "recall", "recall", "invented", "duplicated", "altered", "partial");
    std::printf("%-14s %-7s %6s %9s %11s %13s %9s %11s %8s %8s\n", "", "", "", "(plain)", "(plain)",
                "(salvage)", "", "", "", "");
    Totals all;
    for (const Kind &kind : kKinds) {
        for (Layout layout : {Layout::Run, Layout::Linked}) {
            Totals t;
            for (int seed = 1; seed <= seeds; ++seed) {
                std::mt19937 rng(
                    static_cast<uint32_t>(seed * 7919 + (layout == Layout::Run ? 1 : 2)));
                Image original =
                    fcdwriter::build(fcdtest::variedDatabase(layout, 20 + below(rng, 100), rng()));
                Image image = original;
                Damage damage = kind.apply(image, rng);
                std::vector<bool> touched = fcdtest::touchedRecords(original, damage);
                fcdtest::Outcome plain =
                    fcdtest::judgePlain(entries, original, image.bytes, touched);
                salvage::Result result =
                    salvage::salvage(image.bytes.data(), image.bytes.size(), entries);
                fcdtest::Outcome salvaged =
                    fcdtest::judgeSalvage(entries, original, image.bytes, touched, result);
                t.add(Totals::of(plain, salvaged));
                if (const char *keep = std::getenv("FCD_SALVAGE_KEEP");
                    keep && !salvaged.why.empty()) {
                    // The case, for a closer look: the file before and after the damage.
                    std::string stem = std::string(keep) + "/" + std::to_string(&kind - kKinds) +
                                       (layout == Layout::Run ? "-run-" : "-linked-") +
                                       std::to_string(seed);
                    writeFile(stem + ".fcd", original.bytes);
                    writeFile(stem + "-damaged.fcd", image.bytes);
                    std::fprintf(stderr, "%s: %s: %s\n", stem.c_str(), kind.name,
                                 salvaged.why.c_str());
                }
            }
            t.print(kind.name, layout == Layout::Run ? "run" : "linked");
            all.add(t);
        }
    }
    all.print("all", "");
    std::printf(
        "altered: damaged records given back with a value the original did not have "
        "(a flipped bit inside a value leaves no trace)\n\n");
    salvageTiming(entries, Layout::Run);
    salvageTiming(entries, Layout::Linked);
    return 0;
}
