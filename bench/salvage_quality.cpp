// The salvage-quality benchmark: databases of both layouts from the variety
// generator, damaged in each of the fourteen ways an old disk or copy does,
// many of each, and judged against what the reader module reads of the
// database before the damage. For every kind and layout it prints how many
// files a plain read refuses and its recall, salvage's recall (untouched
// records given back exactly, over untouched records; also without the
// files whose field count salvage lost), and what salvage got wrong:
// records altered beyond the damaged ones, touched records called intact
// though altered, duplicated and invented records. Then sound databases,
// which salvage must leave as they are, and databases whose module
// delivers fewer records than they hold, whose records must come back with
// the module's own first. Last, the time and peak memory of salvaging a
// database of 4 MB with a zeroed sector.
//
//   fcd_salvage_quality [N]   N databases per kind and layout (default 1000);
//                             10 N sound databases, 3 N with undelivered records
//
// With FCD_SALVAGE_KEEP=DIR, each case where salvage fell short is written
// to DIR: the original, the damaged and the repaired file, and a .txt of
// what was done and what went wrong.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "damage.h"
#include "large_database.h"
#include "salvage.h"
#include "salvage_check.h"
#include "variety.h"

extern "C" void VwGetRtns(void **table, uint16_t version);
extern char **environ;

namespace {

using fcdtest::DamagedFile;
using fcdtest::DamageKind;
using fcdtest::makeVariety;
using fcdtest::Outcome;
using fcdtest::Variety;
using fcdtest::VarietyOptions;
using fcdwriter::Image;
using fcdwriter::Layout;

const char *nameOf(Layout layout) { return layout == Layout::Run ? "run" : "linked"; }

// ---- Sums -----------------------------------------------------------------------

double ratio(size_t a, size_t b) { return b == 0 ? 1.0 : static_cast<double>(a) / b; }

struct Totals {
    size_t files = 0, hit = 0;  // hit: the damage changed the bytes
    size_t refusedPlain = 0, untouchedPlain = 0, exactPlain = 0;
    size_t untouched = 0, exact = 0;
    size_t untouchedKnownFields = 0, exactKnownFields = 0;  // files whose field count held
    size_t untouchedAltered = 0, touchedIntactAltered = 0, touchedPartialAltered = 0;
    size_t duplicated = 0, invented = 0, partial = 0, fieldCountLost = 0, outOfOrder = 0;
    size_t refusedSalvage = 0, reportMismatch = 0, changed = 0, notDeliveredFirst = 0;
    size_t untouchedMissing = 0, untouchedPartial = 0, untouchedOtherFields = 0;
    // Altered by the module itself: in damaged files it takes whole, which
    // salvage keeps byte for byte.
    size_t alteredAsTaken = 0;

    void add(const Totals &o);
    void addSalvage(const Outcome &s) {
        ++files;
        untouched += s.untouched;
        exact += s.untouchedBack;
        if (!s.fieldCountLost) {
            untouchedKnownFields += s.untouched;
            exactKnownFields += s.untouchedBack;
        }
        untouchedAltered += s.untouchedAltered;
        if (!s.changed) alteredAsTaken += s.untouchedAltered;
        untouchedMissing += s.untouchedMissing;
        untouchedPartial += s.untouchedPartial;
        untouchedOtherFields += s.untouchedOtherFields;
        touchedIntactAltered += s.touchedIntactAltered;
        touchedPartialAltered += s.touchedPartialAltered;
        duplicated += s.duplicated;
        invented += s.invented;
        partial += s.partial;
        fieldCountLost += s.fieldCountLost ? 1 : 0;
        outOfOrder += s.outOfOrder;
        refusedSalvage += s.refused ? 1 : 0;
        reportMismatch += s.reportMismatch ? 1 : 0;
        changed += s.changed ? 1 : 0;
        notDeliveredFirst += s.deliveredFirst ? 0 : 1;
    }
    void addPlain(const Outcome &p) {
        refusedPlain += p.refused ? 1 : 0;
        untouchedPlain += p.untouched;
        exactPlain += p.untouchedBack;
    }

    // The aims: 99 in 100 untouched records back exactly, nothing altered
    // beyond the damage, nothing duplicated or invented.
    bool meetsAims() const {
        return ratio(exact, untouched) >= 0.99 && untouchedAltered == 0 && duplicated == 0 &&
               invented == 0;
    }
};

// Every count of Totals, to sum them; the size check keeps it complete.
constexpr size_t Totals::*kCounts[] = {
    &Totals::files,
    &Totals::hit,
    &Totals::refusedPlain,
    &Totals::untouchedPlain,
    &Totals::exactPlain,
    &Totals::untouched,
    &Totals::exact,
    &Totals::untouchedKnownFields,
    &Totals::exactKnownFields,
    &Totals::untouchedAltered,
    &Totals::touchedIntactAltered,
    &Totals::touchedPartialAltered,
    &Totals::duplicated,
    &Totals::invented,
    &Totals::partial,
    &Totals::fieldCountLost,
    &Totals::outOfOrder,
    &Totals::refusedSalvage,
    &Totals::reportMismatch,
    &Totals::changed,
    &Totals::notDeliveredFirst,
    &Totals::untouchedMissing,
    &Totals::untouchedPartial,
    &Totals::untouchedOtherFields,
    &Totals::alteredAsTaken,
};
static_assert(sizeof(Totals) == std::size(kCounts) * sizeof(size_t));

void Totals::add(const Totals &o) {
    for (size_t Totals::*count : kCounts) this->*count += o.*count;
}

constexpr const char *kRowFormat =
    "%-14s %-6s %6s %6s %7s %7s %7s %7s %7s %7s %6s %6s %7s %6s %5s %6s\n";

void printHeader() {
    std::printf(kRowFormat, "damage", "layout", "files", "hit", "refused", "recall", "recall",
                "recall", "altered", "touched", "dupl", "invent", "partial", "fields", "order",
                "failed");
    std::printf(kRowFormat, "", "", "", "", "plain", "plain", "salvage", "w/o fcl", "beyond",
                "altered", "", "", "", "lost", "", "");
}

void printRow(const char *kind, const char *layout, const Totals &t) {
    auto count = [](size_t n) { return std::to_string(n); };
    auto share = [](size_t a, size_t b) {
        char text[16];
        std::snprintf(text, sizeof text, "%.4f", ratio(a, b));
        return std::string(text);
    };
    std::printf(kRowFormat, kind, layout, count(t.files).c_str(), count(t.hit).c_str(),
                count(t.refusedPlain).c_str(), share(t.exactPlain, t.untouchedPlain).c_str(),
                share(t.exact, t.untouched).c_str(),
                share(t.exactKnownFields, t.untouchedKnownFields).c_str(),
                count(t.untouchedAltered).c_str(), count(t.touchedIntactAltered).c_str(),
                count(t.duplicated).c_str(), count(t.invented).c_str(), count(t.partial).c_str(),
                count(t.fieldCountLost).c_str(), count(t.outOfOrder).c_str(),
                count(t.refusedSalvage).c_str());
}

// ---- Cases, spread over threads -------------------------------------------------

// Runs work(0) .. work(count - 1) on every core; each thread sums into its
// own Totals, one per slot, and the sums are added up at the end.
std::vector<Totals> runAll(size_t count, size_t slots,
                           const std::function<void(size_t, std::vector<Totals> &)> &work) {
    const size_t threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::vector<Totals>> sums(threads, std::vector<Totals>(slots));
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (size_t i; (i = next.fetch_add(1)) < count;) work(i, sums[t]);
        });
    for (std::thread &thread : pool) thread.join();
    std::vector<Totals> total(slots);
    for (const std::vector<Totals> &s : sums)
        for (size_t i = 0; i < slots; ++i) total[i].add(s[i]);
    return total;
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Whether salvage missed an aim: an untouched record not given back
// exactly, in order and once, a record invented, the field count lost, or
// (for a sound database) anything changed. A touched record altered
// without a trace is not salvage's fault.
bool fellShort(const Outcome &o, bool sound) {
    return o.untouchedBack < o.untouched || o.duplicated > 0 || o.invented > 0 ||
           o.outOfOrder > 0 || o.refused || o.reportMismatch || o.fieldCountLost ||
           (sound && (o.changed || !o.deliveredFirst));
}

// A case where salvage fell short, for a closer look.
void keep(const std::string &stem, const Image &original, const DamagedFile &damaged,
          const salvage::Result &result, const Outcome &outcome,
          const std::vector<std::string> &constructs, bool sound) {
    static const char *dir = std::getenv("FCD_SALVAGE_KEEP");
    if (dir == nullptr || !fellShort(outcome, sound)) return;
    const std::string path = std::string(dir) + "/" + stem;
    writeFile(path + ".fcd", original.bytes);
    writeFile(path + "-damaged.fcd", damaged.bytes);
    if (result.recovered) writeFile(path + "-repaired.fcd", result.image);
    std::ofstream text(path + ".txt");
    text << "damage: " << damaged.what << "\n";
    for (const std::string &c : constructs) text << "construct: " << c << "\n";
    if (!result.recovered) text << "salvage: " << result.message << "\n";
    if (sound && outcome.changed) text << "a sound database came back changed\n";
    if (sound && !outcome.deliveredFirst) text << "the module's own records did not come first\n";
    for (const std::string &note : outcome.notes) text << note << "\n";
}

std::string stemOf(const char *what, Layout layout, uint32_t seed) {
    std::string stem = std::string(what) + "-" + nameOf(layout) + "-" + std::to_string(seed);
    std::replace(stem.begin(), stem.end(), ' ', '-');
    return stem;
}

salvage::Result salvaged(const std::vector<uint8_t> &bytes, const host::ModuleEntries &entries) {
    return salvage::salvage(bytes.data(), bytes.size(), entries);
}

// A plain read as fcd makes it. fcd ends a reading that meets a damaged
// header with an error rather than records, so such a file is refused too.
Outcome plainRead(const host::ModuleEntries &entries, const fcdtest::Truth &truth,
                  const DamagedFile &damaged) {
    try {
        return fcdtest::judgePlain(entries, truth, damaged);
    } catch (const std::exception &) {
        Outcome refused = fcdtest::judgeRecords(truth, damaged, {});
        refused.refused = true;
        return refused;
    }
}

constexpr Layout kLayouts[] = {Layout::Run, Layout::Linked};
constexpr size_t kKindCount = std::size(fcdtest::kDamageKinds);

// One database, damaged in each way in turn, read plainly and salvaged;
// slot kind * 2 + layout sums each kind and layout. Every kind damages the
// same databases, made once.
void damagedCases(const host::ModuleEntries &entries, Layout layout, uint32_t seed,
                  std::vector<Totals> &slots) {
    const Variety v = makeVariety(layout, seed);
    const fcdtest::Truth truth = fcdtest::readTruth(entries, v.image);
    for (size_t k = 0; k < kKindCount; ++k) {
        const DamageKind kind = fcdtest::kDamageKinds[k];
        std::mt19937 rng(seed * 7919u + static_cast<uint32_t>(k));
        DamagedFile damaged = fcdtest::applyDamage(kind, v.image, rng);
        salvage::Result result = salvaged(damaged.bytes, entries);
        Outcome outcome = fcdtest::judgeSalvage(entries, truth, damaged, result);
        Totals &t = slots[k * 2 + (layout == Layout::Run ? 0 : 1)];
        t.addSalvage(outcome);
        t.addPlain(plainRead(entries, truth, damaged));
        t.hit += damaged.bytes != v.image.bytes ? 1 : 0;
        keep(stemOf(fcdtest::nameOf(kind), layout, seed), v.image, damaged, result, outcome,
             v.constructs, false);
    }
}

void damagedDatabases(const host::ModuleEntries &entries, size_t perKind) {
    auto sums = runAll(2 * perKind, kKindCount * 2, [&](size_t i, std::vector<Totals> &slots) {
        damagedCases(entries, kLayouts[i % 2], static_cast<uint32_t>(i / 2 + 1), slots);
    });
    printHeader();
    std::array<Totals, 2> byLayout;
    size_t aimsMet = 0;
    for (size_t slot = 0; slot < sums.size(); ++slot) {
        printRow(fcdtest::nameOf(fcdtest::kDamageKinds[slot / 2]), nameOf(kLayouts[slot % 2]),
                 sums[slot]);
        byLayout[slot % 2].add(sums[slot]);
        aimsMet += sums[slot].meetsAims() ? 1 : 0;
    }
    Totals all;
    for (size_t l = 0; l < 2; ++l) {
        printRow("all", nameOf(kLayouts[l]), byLayout[l]);
        all.add(byLayout[l]);
    }
    printRow("all", "", all);
    std::printf(
        "\nhit: files the damage changed; recall: untouched records given back exactly, over\n"
        "untouched records; w/o fcl: without the files whose field count salvage lost (fields\n"
        "lost); altered beyond: untouched records given back with a value the original did not\n"
        "have; touched altered: touched records called intact with such a value (a flipped bit\n"
        "inside a value leaves no trace); order: untouched records given back out of stored\n"
        "order; failed: files salvage gave no database for that the module takes.\n");
    std::printf(
        "untouched records not given back exactly: %zu missing, %zu partial, %zu altered (%zu "
        "of them in damaged files the module takes whole, kept byte for byte as it reads them), "
        "%zu with other fields (field count lost); touched records given back partial with a "
        "wrong value: %zu; reports that do not list the repaired records: %zu\n",
        all.untouchedMissing, all.untouchedPartial, all.untouchedAltered, all.alteredAsTaken,
        all.untouchedOtherFields, all.touchedPartialAltered, all.reportMismatch);
    std::printf(
        "aims (recall >= 0.99, nothing altered beyond the damage, duplicated or invented) met "
        "in %zu of %zu rows\n\n",
        aimsMet, sums.size());
}

void soundDatabases(const host::ModuleEntries &entries, size_t count, bool undelivered) {
    VarietyOptions options;
    options.undelivered = undelivered;
    auto sums = runAll(count, 2, [&](size_t i, std::vector<Totals> &slots) {
        const Layout layout = kLayouts[i % 2];
        const auto seed = static_cast<uint32_t>(i / 2 + 1);
        Variety v = makeVariety(layout, seed, options);
        DamagedFile none = fcdtest::undamaged(v.image);
        fcdtest::Truth truth = fcdtest::readTruth(entries, v.image);
        salvage::Result result = salvaged(v.image.bytes, entries);
        Outcome outcome = fcdtest::judgeSalvage(entries, truth, none, result);
        slots[i % 2].addSalvage(outcome);
        keep(stemOf(undelivered ? "undelivered" : "sound", layout, seed), v.image, none, result,
             outcome, v.constructs, true);
    });
    for (size_t l = 0; l < 2; ++l) {
        const Totals &t = sums[l];
        const size_t notExact = t.untouched - t.exact;
        if (!undelivered)
            std::printf(
                "sound databases, %-6s %6zu: changed %zu; records not given back exactly %zu, "
                "duplicated %zu, invented %zu\n",
                nameOf(kLayouts[l]), t.files, t.changed, notExact, t.duplicated, t.invented);
        else
            std::printf(
                "undelivered records, %-6s %6zu: module's records not first, exactly and in "
                "order %zu; records not given back exactly %zu, out of order %zu, duplicated "
                "%zu, invented %zu\n",
                nameOf(kLayouts[l]), t.files, t.notDeliveredFirst, notExact, t.outOfOrder,
                t.duplicated, t.invented);
    }
}

// ---- A large database -------------------------------------------------------------

std::vector<uint8_t> readFile(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// This process's peak resident size in kB, as the kernel keeps it for the
// program since it started (unlike ru_maxrss, which a spawned child takes
// over from the process that spawned it).
long peakResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// The peak resident size of this program run again on the file, once it has
// read the file and once it has salvaged it too: a process of its own, so
// that nothing of this one counts. False when it could not be measured.
bool salvagePeak(const std::string &path, long *reading, long *salvaging) {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    int out[2];
    if (length <= 0 || pipe(out) != 0) return false;
    self[length] = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char *argv[] = {self, "--peak", path.c_str(), nullptr};
    pid_t pid = 0;
    const bool spawned =
        posix_spawn(&pid, self, &actions, nullptr, const_cast<char **>(argv), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string answer;
    char buffer[256];
    for (ssize_t n; spawned && (n = read(out[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    if (!spawned || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return false;
    return std::sscanf(answer.c_str(), "%ld %ld", reading, salvaging) == 2;
}

void largeDatabase(const host::ModuleEntries &entries, Layout layout) {
    Image image = fcdwriter::build(fcdwriter::largeDatabase(layout, 4 * 1024 * 1024));
    fcdtest::zeroSector(image, image.bytes.size() / fcdtest::kSectorSize / 2);
    double best = 1e9;
    salvage::Result result;
    for (int i = 0; i < 5; ++i) {
        auto start = std::chrono::steady_clock::now();
        result = salvaged(image.bytes, entries);
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    std::printf(
        "salvage of a %.2f MB %s-layout database with a zeroed sector: %.1f ms (best of 5), "
        "%llu records intact, %llu partial",
        image.bytes.size() / 1e6, nameOf(layout), best,
        static_cast<unsigned long long>(result.report.recordsIntact),
        static_cast<unsigned long long>(result.report.recordsPartial));
    char path[] = "/tmp/fcd_salvage_quality_XXXXXX";
    const int fd = mkstemp(path);
    long reading = 0, salvaging = 0;
    bool measured = false;
    if (fd >= 0) {
        close(fd);
        writeFile(path, image.bytes);
        measured = salvagePeak(path, &reading, &salvaging);
        std::remove(path);
    }
    if (measured)
        std::printf("; peak memory %.1f MB, %.1f MB above the program with the file read\n",
                    salvaging / 1024.0, (salvaging - reading) / 1024.0);
    else
        std::printf("; peak memory not measured\n");
}

}  // namespace

int main(int argc, char **argv) {
    const host::ModuleEntries entries = host::entriesFrom(&VwGetRtns);
    // The child that measures peak memory: prints it after reading the
    // file and after salvaging it.
    if (argc == 3 && std::strcmp(argv[1], "--peak") == 0) {
        std::vector<uint8_t> bytes = readFile(argv[2]);
        const long reading = peakResidentKb();
        salvaged(bytes, entries);
        std::printf("%ld %ld\n", reading, peakResidentKb());
        return 0;
    }

    const long n = argc > 1 ? std::atol(argv[1]) : 1000;
    if (n <= 0) {
        std::fprintf(stderr, "usage: fcd_salvage_quality [DATABASES-PER-KIND-AND-LAYOUT]\n");
        return 2;
    }
    const auto perKind = static_cast<size_t>(n);
    auto start = std::chrono::steady_clock::now();
    std::printf("%zu databases per kind and layout, on %u threads\n\n", perKind,
                std::max(1u, std::thread::hardware_concurrency()));
    damagedDatabases(entries, perKind);
    soundDatabases(entries, 10 * perKind, false);
    soundDatabases(entries, 3 * perKind, true);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("(%.0f s)\n\n", took.count());
    largeDatabase(entries, Layout::Run);
    largeDatabase(entries, Layout::Linked);
    return 0;
}
