#include "salvage.h"

#include <algorithm>
#include <map>
#include <optional>

#include "recovery.h"

namespace salvage {

namespace {

using namespace detail;

// What the module may spend on one reading: value bytes and calls. In a
// sound database records take their items from bytes of their own, each
// call one item of two bytes at least and each value byte one of the
// file's; more is records read through each other's blocks.
uint64_t readingBudget(size_t size) { return 4 * static_cast<uint64_t>(size) + (1u << 16); }

// Where a record that the module delivers starts: its position, or in the
// run layout the first record start block at or after it.
int64_t recordStart(const Source &s, bool run, int32_t position) {
    if (!run || position < 0) return position;
    for (size_t b = static_cast<size_t>(position) / kBlockSize; b * kBlockSize < s.size(); ++b)
        if (s.byte(b * kBlockSize) == kBlockRecordStart)
            return static_cast<int64_t>(b) * kBlockSize;
    return position;
}

// The linked layout's record list from the header: how many records it names.
size_t linkedListLength(const Source &s, const Header &header) {
    const size_t blocks = blocksCovering(s.size());
    std::vector<uint8_t> seen(blocks, 0);
    size_t length = 0;
    uint16_t b = header.word2;
    while (b != kNoBlockWord && b < blocks && !seen[b] && length < kBlockNumbers) {
        seen[b] = 1;
        ++length;
        b = s.word(static_cast<size_t>(b) * kBlockSize + 2);
    }
    return length;
}

// Whether the linked layout's objects each hold blocks of their own: the
// form's chain and the chains of the records the module delivers cross no
// other object and never run through the header. The module follows links
// wherever they lead; a chain that damage turned into another object's
// blocks is read, but not sound.
bool chainsApart(const Source &s, const Header &header, size_t records) {
    const size_t blocks = blocksCovering(s.size());
    std::vector<uint8_t> held(blocks, 0);
    auto walk = [&](uint16_t b) {
        while (b != kNoBlockWord) {
            if (b == 0 || b >= blocks || held[b]) return false;
            held[b] = 1;
            b = s.word(static_cast<size_t>(b) * kBlockSize);
        }
        return true;
    };
    if (!walk(header.formBlock)) return false;
    uint16_t record = header.word2;
    for (size_t i = 0; i < records && record != kNoBlockWord; ++i) {
        if (record == 0 || record >= blocks) return false;
        const uint16_t next = s.word(static_cast<size_t>(record) * kBlockSize + 2);
        if (!walk(record)) return false;
        record = next;
    }
    return true;
}

// Whether the repair reads as intended: the module takes it, delivers
// `count` records from its own bytes, and the first of them are the ones
// it delivered from the input, unchanged and in order.
struct Expected {
    size_t index;     // of the record in the repair
    uint64_t digest;  // of its values as the module delivered them from the input
};

bool readsAsIntended(const ModuleReading &after, size_t count, const std::vector<Expected> &same,
                     std::string *why) {
    if (!after.taken) return *why = "the reader does not take it", false;
    if (!after.ended) return *why = "the reader does not reach its end", false;
    if (after.records.size() != count)
        return *why = "the reader delivers " + std::to_string(after.records.size()) +
                      " records of " + std::to_string(count),
               false;
    for (const DeliveredRecord &record : after.records)
        if (record.pastEnd) return *why = "a record reads past its end", false;
    for (const Expected &e : same)
        if (e.index >= after.records.size() || after.records[e.index].digest != e.digest)
            return *why = "record " + std::to_string(e.index + 1) + " would read otherwise", false;
    return true;
}

// The records the module delivers from the input before the first that
// reads past its end.
size_t deliveredWhole(const ModuleReading &reading) {
    size_t n = 0;
    while (n < reading.records.size() && !reading.records[n].pastEnd) ++n;
    return n;
}

Report unchangedReport(const Source &s, const Header &header, const ModuleReading &reading,
                       const std::vector<uint8_t> *image) {
    Report report;
    const bool run = header.version == kVersionRunLayout;
    report.layout = run ? Layout::Run : Layout::Linked;
    report.version = header.version;
    report.fieldCount = reading.fields;
    report.blocksRead = blocksCovering(s.size());
    report.recordsDelivered = reading.records.size();
    report.recordsIntact = reading.records.size();
    report.recordsLostKnown = true;
    for (const DeliveredRecord &record : reading.records) {
        RecordReport entry;
        entry.position = recordStart(s, run, record.position);
        entry.repairedPosition = entry.position;
        report.records.push_back(entry);
    }
    (void)image;
    return report;
}

// The database the module takes, where it does not deliver every record
// the structure holds, mended so that it does: a run-layout record whose
// block count is a multiple of 256 ends the module's reading there; a
// linked-layout header may count fewer records than its list holds.
std::optional<std::vector<uint8_t>> everyRecordDelivered(const Source &s, const Header &header) {
    std::vector<uint8_t> image(s.data(), s.data() + s.size());
    bool mended = false;
    if (header.version == kVersionRunLayout) {
        const int last = static_cast<int16_t>(header.word2);
        for (int b = kFirstRunBlock; b <= last; ++b) {
            const size_t at = static_cast<size_t>(b) * kBlockSize;
            if (at + 4 > image.size() || image[at] != kBlockRecordStart) continue;
            const int count = image[at + 2] | image[at + 3] << 8;
            if (static_cast<int16_t>(count) < 1) {
                // A count below 1 brings no continuation block, as one of 1
                // does; the record locator steps by the count's low byte.
                putWord(image, at + 2, 1);
            } else if (count % 256 == 0) {
                giveUpLastBlock(image, at, count);
            } else {
                continue;
            }
            mended = true;
        }
    } else {
        const size_t length = linkedListLength(s, header);
        if (length > header.records && length <= kBlockNumbers) {
            putWord(image, kHeaderRecordCount, static_cast<uint16_t>(length));
            mended = true;
        }
    }
    if (!mended) return std::nullopt;
    return image;
}

struct Choice {
    Recovery recovery;
    const Source *source = nullptr;
    BlockMap map;
};

}  // namespace

Result salvage(const uint8_t *data, size_t size, const host::ModuleEntries &module) {
    Result result;
    if (size == 0) {
        result.message = "the file is empty";
        return result;
    }
    std::vector<std::string> notes;
    if (size > kLargestInput) {
        notes.push_back("only its first " + std::to_string(kLargestInput) + " bytes were read");
        size = kLargestInput;
    }
    const Source input(data, size);
    const Header header = Header::of(input);
    const ModuleReading before = readWithModule(module, data, size, readingBudget(size));

    // ---- The module takes the file and reads it to its end.
    const bool linkedCut = header.version != kVersionRunLayout && before.openBlockPastEnd;
    const bool readToItsEnd = before.taken && before.ended && !linkedCut &&
                              deliveredWhole(before) == before.records.size();
    const bool run = header.version == kVersionRunLayout;
    // A linked record list that ends before the header's count may have lost
    // the records after it: salvage looks for them before it calls the file
    // sound.
    const bool whole = readToItsEnd && (run || (chainsApart(input, header, before.records.size()) &&
                                                before.records.size() >= header.records));
    if (whole) {
        result.recovered = true;
        result.report = unchangedReport(input, header, before, nullptr);
        bool mendedApart = true;
        if (std::optional<std::vector<uint8_t>> mended = everyRecordDelivered(input, header)) {
            const ModuleReading after = readWithModule(module, mended->data(), mended->size(),
                                                       readingBudget(mended->size()));
            std::string why;
            // Each record the module delivered must read as it did, wherever
            // the records it now reaches come among them (in the run layout
            // they stand in block order).
            std::vector<Expected> same;
            {
                std::map<int64_t, size_t> at;
                for (size_t i = 0; i < after.records.size(); ++i)
                    at.emplace(recordStart(input, run, after.records[i].position), i);
                for (const DeliveredRecord &record : before.records) {
                    auto found = at.find(recordStart(input, run, record.position));
                    same.push_back({found == at.end() ? SIZE_MAX : found->second, record.digest});
                }
            }
            // The records the mend lets the module reach must hold blocks of
            // their own as well; else the file is damaged after all.
            const Source mendedSource(mended->data(), mended->size());
            mendedApart =
                run || chainsApart(mendedSource, Header::of(mendedSource), after.records.size());
            if (mendedApart && after.records.size() > before.records.size() &&
                readsAsIntended(after, after.records.size(), same, &why)) {
                Report report = unchangedReport(mendedSource, header, after, nullptr);
                report.changed = true;
                report.recordsDelivered = before.records.size();
                report.recordsAdded = after.records.size() - before.records.size();
                report.notes.push_back("the structure made the reader stop before its last record");
                result.report = std::move(report);
                result.image = std::move(*mended);
                return result;
            }
        }
        // A run-layout file whose module reading delivers fewer records than
        // its header counts, and that no mend brings to them, is damaged.
        const bool allDelivered = !run || before.records.size() >= header.records;
        if (mendedApart && allDelivered) {
            result.image.assign(data, data + size);
            result.report.notes = notes;
            return result;
        }
        result = Result{};
    }

    // ---- Damaged: the blocks found again, each layout tried, and a
    // text-mode transfer undone where the file looks like one.
    std::vector<Source> sources;
    sources.emplace_back(data, size);
    if (Source::mayHaveWidenedLineFeeds(data, size))
        sources.push_back(Source::withLineFeedsNarrowed(data, size));
    std::optional<Choice> best;
    bool anySignature = false;
    for (const Source &source : sources) {
        const Header h = Header::of(source);
        anySignature = anySignature || h.signature;
        // What the module took of the input, where it read the input itself.
        TakenByTheModule taken;
        if (before.taken && &source == &sources.front() && !linkedCut) {
            if (run) taken.fields = header.fields;
            for (size_t i = 0; i < deliveredWhole(before); ++i)
                taken.records.push_back(
                    static_cast<size_t>(recordStart(input, run, before.records[i].position)));
            std::sort(taken.records.begin(), taken.records.end());
        }
        // Each layout on the plain grid; then, for the layout that bears out
        // better, the blocks found again where bytes went missing or were
        // inserted, kept where that finds more.
        Budget budget(source.size());
        auto recover = [&](Layout layout, const BlockMap &map) {
            return layout == Layout::Run ? recoverRunLayout(map, h, taken, budget)
                                         : recoverLinkedLayout(map, h, budget);
        };
        // The header's layout, unless the blocks bear the other out better.
        auto better = [](const Recovery &a, const Recovery &b) {
            return a.score() > b.score() ||
                   (a.score() == b.score() && a.headerTrusted && !b.headerTrusted);
        };
        // A reading that needed strong evidence for its changes of grid is
        // kept unless it finds clearly less: on a grid that bytes went
        // missing from, chains wander into the wrong blocks and can read as
        // records that hold other values. One that changes grids readily is
        // kept only where it finds more. A header whose signature stands
        // names the layout; otherwise both are tried.
        auto bestFor = [&](Layout layout, BlockMap &map) {
            Recovery recovery = recover(layout, map);
            if (recovery.strayBlocks == 0) return recovery;
            // Linked layouts tell block starts by numbers, which text can
            // mimic: a reading that changes grids readily is tried beside one
            // that needs more evidence.
            for (BlockMap &other : BlockMap::realigned(source, layout, {5, 2})) {
                Recovery found = recover(layout, other);
                const bool strong = other.changeCost() >= 5 && map.shifts() == 0;
                const bool keep = strong ? 10 * found.score() >= 9 * recovery.score()
                                         : found.score() > recovery.score();
                if (keep) {
                    recovery = std::move(found);
                    map = std::move(other);
                }
            }
            return recovery;
        };
        const bool named = h.signature;
        const Layout first =
            !named || h.version == kVersionRunLayout ? Layout::Run : Layout::Linked;
        BlockMap map = BlockMap::plain(source);
        Recovery recovery = bestFor(first, map);
        // The other layout, where the header does not name this one or the
        // blocks bear it out poorly.
        if (!named || recovery.intactRecords() == 0) {
            BlockMap otherMap = BlockMap::plain(source);
            Recovery other = bestFor(first == Layout::Run ? Layout::Linked : Layout::Run, otherMap);
            if (better(other, recovery)) {
                recovery = std::move(other);
                map = std::move(otherMap);
            }
        }
        // The input as it is, unless undoing the transfer finds more.
        if ((!best || recovery.score() > best->recovery.score()) && !recovery.records.empty())
            best.emplace(Choice{std::move(recovery), &source, std::move(map)});
    }
    // With no header to say so, a few blocks that happen to look like records
    // make no database: it takes whole records with fields, two at least, or
    // one beside a form.
    if (best && !best->recovery.headerTrusted &&
        (best->recovery.wholeRecords() < (best->recovery.formFound ? 1u : 2u) ||
         best->recovery.fieldCount < 1))
        best.reset();
    if (!best || best->recovery.records.empty() || best->recovery.fieldCount < 0) {
        result.message = anySignature || best ? "no record could be recovered from it"
                                              : "nothing in it looks like a First Choice database";
        return result;
    }
    Recovery &r = best->recovery;

    // Records the module delivered whole from the input, and that salvage
    // gives back intact, must read exactly as they did.
    const BlockMap &map = best->map;
    std::vector<Expected> same;
    size_t kept = 0;
    // (An open that read past the end took the field count or the structure
    // from bytes the file does not hold: its records prove nothing.)
    // (Nor where salvage reads them by another field count: they cannot.)
    const int moduleFields = run ? header.fields : before.fields;
    if (before.taken && !(header.version != kVersionRunLayout && before.openPastEnd) &&
        r.fieldCount == moduleFields) {
        std::map<int64_t, uint64_t> delivered;
        for (size_t i = 0; i < deliveredWhole(before); ++i)
            delivered.emplace(
                recordStart(input, header.version == kVersionRunLayout, before.records[i].position),
                before.records[i].digest);
        for (size_t i = 0; i < r.records.size(); ++i) {
            const int64_t at = static_cast<int64_t>(
                best->source->inputOffset(map[static_cast<size_t>(r.records[i].start)].offset));
            auto found = delivered.find(at);
            if (found == delivered.end()) continue;
            ++kept;
            // Where salvage reads the record from the blocks in their own
            // places, as the module read them, it must read the same.
            bool inPlace = best->source->undone() == Transfer::None;
            for (int b : r.records[i].blocks)
                inPlace = inPlace &&
                          map[static_cast<size_t>(b)].offset ==
                              static_cast<size_t>(map[static_cast<size_t>(b)].number) * kBlockSize;
            if (r.records[i].intact && inPlace) same.push_back({i, found->second});
        }
    }
    const ModuleReading after =
        readWithModule(module, r.image.data(), r.image.size(), readingBudget(r.image.size()));
    std::string why;
    if (!readsAsIntended(after, r.records.size(), same, &why)) {
        result.message = "the repair did not read as intended (" + why +
                         "); this is a fault of salvage, the file is left as it is";
        return result;
    }

    // Found nothing the module does not read: the file stays as it is.
    if (readToItsEnd && kept == r.records.size() && same.size() == kept) {
        result.recovered = true;
        result.report = unchangedReport(input, header, before, nullptr);
        result.report.notes = notes;
        result.image.assign(data, data + size);
        return result;
    }

    Report &report = result.report;
    report.changed = true;
    report.layout = r.layout;
    report.layoutInferred = !r.headerTrusted;
    const Header h = Header::of(*best->source);
    report.version = r.headerTrusted
                         ? h.version
                         : (r.layout == Layout::Run ? kVersionRunLayout : kVersionLinkedLayout);
    report.fieldCount = r.fieldCount;
    report.fieldCountInferred = r.fieldCountInferred;
    report.namesGenerated = r.namesGenerated;
    report.widthsLost = r.widthsLost;
    report.blocksRead = map.size();
    report.recordsLost = r.recordsLost;
    report.recordsLostKnown = r.recordsLostKnown;
    report.recordsDelivered = before.taken ? before.records.size() : 0;
    report.recordsAdded = before.taken && r.records.size() > kept ? r.records.size() - kept : 0;
    report.duplicatesDropped = r.duplicates;
    report.shiftsFound = map.shifts();
    if (best->source->undone() == Transfer::LineFeedsWidened)
        report.transferUndone = "every line feed had become CR LF (a text-mode transfer)";
    report.notes = notes;
    report.notes.insert(report.notes.end(), r.notes.begin(), r.notes.end());
    for (size_t i = 0; i < r.records.size(); ++i) {
        const FoundRecord &record = r.records[i];
        RecordReport entry;
        entry.position = static_cast<int64_t>(
            best->source->inputOffset(map[static_cast<size_t>(record.start)].offset));
        entry.repairedPosition = static_cast<int64_t>(r.repairedBlocks[i]) * kBlockSize;
        entry.state = record.intact ? RecordState::Intact : RecordState::Partial;
        for (int f = record.fieldsRead; f < r.fieldCount; ++f)
            if (!record.intact) entry.fieldsLost.push_back(f + 1);
        (record.intact ? report.recordsIntact : report.recordsPartial)++;
        report.records.push_back(std::move(entry));
    }
    result.recovered = true;
    result.image = std::move(r.image);
    return result;
}

}  // namespace salvage
