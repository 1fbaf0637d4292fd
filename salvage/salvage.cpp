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
// The module's open walks the same list but delivers no more records than
// the header counts, and says nothing of the rest; this counts them so that
// the header can be mended to the list, which the module then reads back.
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

Report unchangedReport(const Source &s, const Header &header, const ModuleReading &reading) {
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
            const int count = wordAt(image, at + 2);
            if (static_cast<int16_t>(count) < 1) {
                // A count below 1 brings no continuation block, as one of 1
                // does; the record locator steps by the count's low byte.
                putWord(image, at + 2, 1);
            } else if (countEndsTheReading(count)) {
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

// What salvage knows of its input before it looks for records: the header,
// and what the module reads of the input as it is.
struct Input {
    Input(const uint8_t *data, size_t size, const host::ModuleEntries &module)
        : data(data),
          size(size),
          source(data, size),
          header(Header::of(source)),
          before(readWithModule(module, data, size, readingBudget(size))),
          run(header.version == kVersionRunLayout),
          linkedCut(!run && before.openBlockPastEnd),
          readToItsEnd(before.taken && before.ended && !linkedCut &&
                       deliveredWhole(before) == before.records.size()) {}
    // Where a record the module delivered from the input starts.
    int64_t recordAt(int32_t position) const { return recordStart(source, run, position); }

    const uint8_t *data;
    size_t size;
    const Source source;
    const Header header;
    const ModuleReading before;
    const bool run;  // the header names the run layout
    // A linked-layout open read a block the file lacks: the file was cut.
    const bool linkedCut;
    // The module takes the file and reads it to its end.
    const bool readToItsEnd;
    std::vector<std::string> notes;  // on the input as a whole
};

// The input as it is, as the repair: the module reads every record it holds.
Result unchangedResult(const Input &in) {
    Result result;
    result.recovered = true;
    result.report = unchangedReport(in.source, in.header, in.before);
    result.report.notes = in.notes;
    result.image.assign(in.data, in.data + in.size);
    return result;
}

// The input mended by everyRecordDelivered, where the module then delivers
// more records, each one it delivered before reading as it did (wherever
// the records it now reaches come among them: in the run layout they stand
// in block order). `*mendedApart` is false where the records it now
// reaches do not hold blocks of their own: the file is damaged after all.
std::optional<Result> mendedToDeliverAll(const Input &in, const host::ModuleEntries &module,
                                         bool *mendedApart) {
    std::optional<std::vector<uint8_t>> mended = everyRecordDelivered(in.source, in.header);
    if (!mended) return std::nullopt;
    const ModuleReading after =
        readWithModule(module, mended->data(), mended->size(), readingBudget(mended->size()));
    std::vector<Expected> same;
    std::map<int64_t, size_t> at;
    for (size_t i = 0; i < after.records.size(); ++i)
        at.emplace(in.recordAt(after.records[i].position), i);
    for (const DeliveredRecord &record : in.before.records) {
        auto found = at.find(in.recordAt(record.position));
        same.push_back({found == at.end() ? SIZE_MAX : found->second, record.digest});
    }
    const Source mendedSource(mended->data(), mended->size());
    *mendedApart =
        in.run || chainsApart(mendedSource, Header::of(mendedSource), after.records.size());
    std::string why;
    if (!*mendedApart || after.records.size() <= in.before.records.size() ||
        !readsAsIntended(after, after.records.size(), same, &why))
        return std::nullopt;
    Result result;
    result.recovered = true;
    result.report = unchangedReport(mendedSource, in.header, after);
    result.report.changed = true;
    result.report.recordsDelivered = in.before.records.size();
    result.report.recordsAdded = after.records.size() - in.before.records.size();
    result.report.notes.push_back("the structure made the reader stop before its last record");
    result.image = std::move(*mended);
    return result;
}

// ---- The module takes the file and reads it to its end: the file as it
// is, or mended where the module stops before records its structure holds.
// A linked record list that ends before the header's count may have lost
// the records after it, and a run-layout file whose module reading
// delivers fewer records than its header counts, and that no mend brings
// to them, is damaged: salvage looks for the records before it calls
// either sound.
std::optional<Result> soundOrMended(const Input &in, const host::ModuleEntries &module) {
    const size_t delivered = in.before.records.size();
    const bool whole =
        in.readToItsEnd && (in.run || (chainsApart(in.source, in.header, delivered) &&
                                       delivered >= in.header.records));
    if (!whole) return std::nullopt;
    bool mendedApart = true;
    if (std::optional<Result> mended = mendedToDeliverAll(in, module, &mendedApart)) return mended;
    const bool allDelivered = !in.run || delivered >= in.header.records;
    if (!mendedApart || !allDelivered) return std::nullopt;
    return unchangedResult(in);
}

struct Choice {
    Recovery recovery;
    const Source *source = nullptr;
    BlockMap map;
};

// What the module took of the input, where it read the input itself.
TakenByTheModule takenByTheModule(const Input &in, bool readsTheInput) {
    TakenByTheModule taken;
    if (!in.before.taken || !readsTheInput || in.linkedCut) return taken;
    if (in.run) taken.fields = in.header.fields;
    for (size_t i = 0; i < deliveredWhole(in.before); ++i)
        taken.records.push_back(static_cast<size_t>(in.recordAt(in.before.records[i].position)));
    std::sort(taken.records.begin(), taken.records.end());
    return taken;
}

// One source read in the layouts that may fit it, each on the plain grid
// and then on the grids found again where bytes went missing or were
// inserted; the reading that bears out most is kept.
class SourceReading {
public:
    SourceReading(const Source &source, const TakenByTheModule &taken)
        : source_(source), header_(Header::of(source)), taken_(taken), budget_(source.size()) {}

    const Header &header() const { return header_; }

    // The header's layout, unless the blocks bear the other out better: the
    // other is tried where the header does not name this one or the blocks
    // bear it out poorly.
    Choice best() {
        const bool named = header_.signature;
        const Layout first =
            !named || header_.version == kVersionRunLayout ? Layout::Run : Layout::Linked;
        BlockMap map = BlockMap::plain(source_);
        Recovery recovery = bestOnGrids(first, map);
        if (!named || recovery.intactRecords() == 0) {
            BlockMap otherMap = BlockMap::plain(source_);
            Recovery other =
                bestOnGrids(first == Layout::Run ? Layout::Linked : Layout::Run, otherMap);
            if (better(other, recovery)) {
                recovery = std::move(other);
                map = std::move(otherMap);
            }
        }
        return Choice{std::move(recovery), &source_, std::move(map)};
    }

private:
    Recovery recover(Layout layout, const BlockMap &map) {
        return layout == Layout::Run ? recoverRunLayout(map, header_, taken_, budget_)
                                     : recoverLinkedLayout(map, header_, budget_);
    }
    static bool better(const Recovery &a, const Recovery &b) {
        return a.score() > b.score() ||
               (a.score() == b.score() && a.headerTrusted && !b.headerTrusted);
    }
    // A reading that needed strong evidence for its changes of grid is kept
    // unless it finds clearly less: on a grid that bytes went missing from,
    // chains wander into the wrong blocks and can read as records that hold
    // other values. One that changes grids readily is kept only where it
    // finds more. Linked layouts tell block starts by numbers, which text
    // can mimic: a reading that changes grids readily is tried beside one
    // that needs more evidence.
    Recovery bestOnGrids(Layout layout, BlockMap &map) {
        Recovery recovery = recover(layout, map);
        if (recovery.strayBlocks == 0) return recovery;
        for (BlockMap &other : BlockMap::realigned(source_, layout, {5, 2})) {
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
    }

    const Source &source_;
    const Header header_;
    const TakenByTheModule &taken_;
    Budget budget_;
};

// ---- Damaged: the blocks found again, each layout tried, and a text-mode
// transfer undone where the file looks like one. The input as it is,
// unless undoing the transfer finds more. `sources` holds what the choice
// reads from.
std::optional<Choice> bestReading(const Input &in, std::vector<Source> &sources,
                                  bool *anySignature) {
    sources.emplace_back(in.data, in.size);
    if (Source::mayHaveWidenedLineFeeds(in.data, in.size))
        sources.push_back(Source::withLineFeedsNarrowed(in.data, in.size));
    std::optional<Choice> best;
    for (const Source &source : sources) {
        const TakenByTheModule taken = takenByTheModule(in, &source == &sources.front());
        SourceReading reading(source, taken);
        *anySignature = *anySignature || reading.header().signature;
        Choice choice = reading.best();
        if ((!best || choice.recovery.score() > best->recovery.score()) &&
            !choice.recovery.records.empty())
            best.emplace(std::move(choice));
    }
    // With no header to say so, a few blocks that happen to look like records
    // make no database: it takes whole records with fields, two at least, or
    // one beside a form.
    if (best && !best->recovery.headerTrusted &&
        (best->recovery.wholeRecords() < (best->recovery.formFound ? 1u : 2u) ||
         best->recovery.fieldCount < 1))
        best.reset();
    return best;
}

// Records the module delivered whole from the input, and that salvage gives
// back intact, must read exactly as they did; `*kept` counts the records
// salvage gives back that the module delivered.
std::vector<Expected> deliveredAsBefore(const Input &in, const Choice &choice, size_t *kept) {
    const Recovery &r = choice.recovery;
    const BlockMap &map = choice.map;
    std::vector<Expected> same;
    // (An open that read past the end took the field count or the structure
    // from bytes the file does not hold: its records prove nothing.)
    // (Nor where salvage reads them by another field count: they cannot.)
    const int moduleFields = in.run ? in.header.fields : in.before.fields;
    if (!in.before.taken || (!in.run && in.before.openPastEnd) || r.fieldCount != moduleFields)
        return same;
    std::map<int64_t, uint64_t> delivered;
    for (size_t i = 0; i < deliveredWhole(in.before); ++i)
        delivered.emplace(in.recordAt(in.before.records[i].position), in.before.records[i].digest);
    for (size_t i = 0; i < r.records.size(); ++i) {
        const int64_t at = static_cast<int64_t>(
            choice.source->inputOffset(map[static_cast<size_t>(r.records[i].start)].offset));
        auto found = delivered.find(at);
        if (found == delivered.end()) continue;
        ++*kept;
        // Where salvage reads the record from the blocks in their own
        // places, as the module read them, it must read the same.
        bool inPlace = choice.source->undone() == Transfer::None;
        for (int b : r.records[i].blocks)
            inPlace =
                inPlace && map[static_cast<size_t>(b)].offset ==
                               static_cast<size_t>(map[static_cast<size_t>(b)].number) * kBlockSize;
        if (r.records[i].intact && inPlace) same.push_back({i, found->second});
    }
    return same;
}

// What the repair of a damaged input did, record by record.
Report damagedReport(const Input &in, const Choice &choice, size_t kept) {
    const Recovery &r = choice.recovery;
    const BlockMap &map = choice.map;
    Report report;
    report.changed = true;
    report.layout = r.layout;
    report.layoutInferred = !r.headerTrusted;
    report.version = r.headerTrusted
                         ? Header::of(*choice.source).version
                         : (r.layout == Layout::Run ? kVersionRunLayout : kVersionLinkedLayout);
    report.fieldCount = r.fieldCount;
    report.fieldCountInferred = r.fieldCountInferred;
    report.namesGenerated = r.namesGenerated;
    report.widthsLost = r.widthsLost;
    report.blocksRead = map.size();
    report.recordsLost = r.recordsLost;
    report.recordsLostKnown = r.recordsLostKnown;
    report.recordsDelivered = in.before.taken ? in.before.records.size() : 0;
    report.recordsAdded = in.before.taken && r.records.size() > kept ? r.records.size() - kept : 0;
    report.duplicatesDropped = r.duplicates;
    report.shiftsFound = map.shifts();
    if (choice.source->undone() == Transfer::LineFeedsWidened)
        report.transferUndone = "every line feed had become CR LF (a text-mode transfer)";
    report.notes = in.notes;
    report.notes.insert(report.notes.end(), r.notes.begin(), r.notes.end());
    for (size_t i = 0; i < r.records.size(); ++i) {
        const FoundRecord &record = r.records[i];
        RecordReport entry;
        entry.position = static_cast<int64_t>(
            choice.source->inputOffset(map[static_cast<size_t>(record.start)].offset));
        entry.repairedPosition = static_cast<int64_t>(r.repairedBlocks[i]) * kBlockSize;
        entry.state = record.intact ? RecordState::Intact : RecordState::Partial;
        for (int f = record.fieldsRead; f < r.fieldCount; ++f)
            if (!record.intact) entry.fieldsLost.push_back(f + 1);
        (record.intact ? report.recordsIntact : report.recordsPartial)++;
        report.records.push_back(std::move(entry));
    }
    return report;
}

Result nothingRecovered(std::string message) {
    Result result;
    result.message = std::move(message);
    return result;
}

}  // namespace

Result salvage(const uint8_t *data, size_t size, const host::ModuleEntries &module) {
    if (size == 0) return nothingRecovered("the file is empty");
    std::vector<std::string> notes;
    if (size > kLargestInput) {
        notes.push_back("only its first " + std::to_string(kLargestInput) + " bytes were read");
        size = kLargestInput;
    }
    Input in(data, size, module);
    in.notes = std::move(notes);
    if (std::optional<Result> sound = soundOrMended(in, module)) return std::move(*sound);

    std::vector<Source> sources;
    bool anySignature = false;
    std::optional<Choice> best = bestReading(in, sources, &anySignature);
    if (!best || best->recovery.records.empty() || best->recovery.fieldCount < 0)
        return nothingRecovered(anySignature || best
                                    ? "no record could be recovered from it"
                                    : "nothing in it looks like a First Choice database");

    Recovery &r = best->recovery;
    size_t kept = 0;
    const std::vector<Expected> same = deliveredAsBefore(in, *best, &kept);
    const ModuleReading after =
        readWithModule(module, r.image.data(), r.image.size(), readingBudget(r.image.size()));
    std::string why;
    if (!readsAsIntended(after, r.records.size(), same, &why))
        return nothingRecovered("the repair did not read as intended (" + why +
                                "); this is a fault of salvage, the file is left as it is");
    // Found nothing the module does not read: the file stays as it is.
    if (in.readToItsEnd && kept == r.records.size() && same.size() == kept)
        return unchangedResult(in);

    Result result;
    result.recovered = true;
    result.report = damagedReport(in, *best, kept);
    result.image = std::move(r.image);
    return result;
}

}  // namespace salvage
