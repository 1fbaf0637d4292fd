// The run layout: every object is a run of consecutive blocks whose first
// byte gives each block's type; a start block holds the run's block count.
// The repaired database keeps the map's blocks in their order, each in its
// own place: objects whose runs survived are carried over byte for byte,
// and only the structure around them is mended.
#include <algorithm>
#include <cstring>

#include "items.h"
#include "recovery.h"

namespace salvage::detail {

namespace {

// A run found in the map: a start block, the block count it claims (as the
// module takes it: a count below 1 brings no continuation block), and how
// many of those blocks are there, on the grid and of the continuation type.
struct Run {
    int start = 0;
    uint8_t type = 0;
    int stored = 1;  // the count as stored, signed
    int count = 1;
    int good = 1;
    // Every block its count names is there; a count below 1 names no run.
    bool whole() const { return stored >= 1 && good == count; }
    int end() const { return start + good; }  // after the blocks that can be trusted
};

// The module's open (module/format/open.cpp) scans the same type bytes and
// counts but refuses the file at the first run cut short; this scan reads
// over a map whose grid may shift and keeps a cut run as far as its blocks
// follow, so that the runs after it are found. A tolerant look-alike, not
// the module's rule: what the module takes of the input, salvage asks of
// the module itself (TakenByTheModule).
std::vector<Run> findRuns(const BlockMap &map) {
    std::vector<Run> runs;
    const int n = static_cast<int>(std::min<size_t>(map.size(), kBlockNumbers));
    int b = kFirstRunBlock;
    while (b < n) {
        const uint8_t t = map.byte(static_cast<size_t>(b), 0);
        if (!isRunStartType(t)) {
            ++b;
            continue;
        }
        Run run;
        run.start = b;
        run.type = t;
        run.stored = static_cast<int16_t>(map.word(static_cast<size_t>(b), 2));
        run.count = std::max(1, run.stored);
        const uint8_t cont = continuationTypeOf(t);
        while (run.good < run.count && b + run.good < n &&
               map[static_cast<size_t>(b + run.good)].follows &&
               map.byte(static_cast<size_t>(b + run.good), 0) == cont)
            ++run.good;
        runs.push_back(run);
        b += run.good;
    }
    return runs;
}

// Blocks needed for `size` content bytes from `firstFrom` in the first block.
int blocksFor(size_t size, int firstFrom) {
    const size_t first = static_cast<size_t>(kBlockSize - firstFrom);
    if (size <= first) return 1;
    const size_t cont = kBlockSize - kContentStartCont;
    return 1 + static_cast<int>((size - first + cont - 1) / cont);
}

// The repaired image as it is written: the map's blocks in order, then the
// objects that had to move.
class RunImage {
public:
    RunImage(const BlockMap &map, int blocks) {
        image_.assign(static_cast<size_t>(blocks) * kBlockSize, 0);
        for (int b = 0; b < blocks && b < static_cast<int>(map.size()); ++b)
            map.copyBlock(static_cast<size_t>(b), block(b));
    }
    uint8_t *block(int b) { return image_.data() + static_cast<size_t>(b) * kBlockSize; }
    int blocks() const { return static_cast<int>(image_.size() / kBlockSize); }
    void clear(int b) { std::memset(block(b), 0, kBlockSize); }
    void setStart(int b, uint8_t type, int count) {
        block(b)[0] = type;
        putWordAt(block(b) + 2, static_cast<uint16_t>(count));
    }
    // A new run at the end: its start type, then continuation blocks.
    int append(uint8_t type, int from, const std::vector<uint8_t> &content) {
        const int first = blocks();
        const int count = blocksFor(content.size(), from);
        image_.resize(image_.size() + static_cast<size_t>(count) * kBlockSize, 0);
        size_t pos = 0;
        for (int i = 0; i < count; ++i) {
            uint8_t *b = block(first + i);
            b[0] = i == 0 ? type : continuationTypeOf(type);
            const int at = i == 0 ? from : kContentStartCont;
            const size_t n = std::min(content.size() - pos, static_cast<size_t>(kBlockSize - at));
            if (n > 0) std::memcpy(b + at, content.data() + pos, n);
            pos += n;
        }
        setStart(first, type, count);
        return first;
    }
    // Zero bytes from `at` of block `b` on, `zeros` of them, over blocks that
    // follow as a run; the blocks they need, from b.
    int zeroFrom(int b, int at, size_t zeros) {
        int used = 1;
        for (;;) {
            const size_t n = std::min(zeros, static_cast<size_t>(kBlockSize - at));
            std::memset(block(b) + at, 0, static_cast<size_t>(kBlockSize - at));
            zeros -= n;
            if (zeros == 0) return used;
            ++b;
            ++used;
            at = kContentStartCont;
        }
    }
    std::vector<uint8_t> take() { return std::move(image_); }

private:
    std::vector<uint8_t> image_;
};

// Where the low-byte item (a spec run's) at `pos` ends; 0 when the content
// ends inside it. Unlike a form's item, one whose units are spent on the
// first byte of an attributed unit at the content's end ends there.
size_t lowByteItemEnd(const std::vector<uint8_t> &c, size_t pos) {
    if (pos + 2 > c.size()) return 0;
    const FlatItem item = flatItem(c, pos, ItemLength::LowByte, true);
    return item.read.firstByteMissing || item.end > c.size() ? 0 : item.end;
}

// Where the complete low-byte items at the start of the content end.
size_t completeLowByteItems(const std::vector<uint8_t> &c) {
    size_t pos = 0;
    for (size_t end; (end = lowByteItemEnd(c, pos)) != 0;) pos = end;
    return pos;
}

// How many low-byte items the content holds before the rest is zeros; -1
// when it is not items to its end.
int lowByteItemsBeforeZeros(const std::vector<uint8_t> &c) {
    size_t used = c.size();
    while (used > 0 && c[used - 1] == 0) --used;
    int items = 0;
    for (size_t pos = 0; pos < used; ++items)
        if ((pos = lowByteItemEnd(c, pos)) == 0) return -1;
    return items;
}

// Zeros inserted into a block push its end into a new block of its own:
// the block ends in zeros from some offset on, and a free block after it
// (past any free blocks of zeros) is zeros up to about that offset and
// holds bytes after it. The offset where the split block's zeros begin; 0
// when it is no such block.
int splitByInsertedZeros(const BlockMap &map, const std::vector<uint8_t> &outsideRuns, int block) {
    constexpr int kShortestSplit = 8;
    int zeroFrom = kBlockSize;
    while (zeroFrom > kContentStartCont && map.byte(static_cast<size_t>(block), zeroFrom - 1) == 0)
        --zeroFrom;
    if (kBlockSize - zeroFrom < kShortestSplit || zeroFrom <= kShortestSplit) return 0;
    for (size_t b = static_cast<size_t>(block) + 1; b < outsideRuns.size(); ++b) {
        if (!outsideRuns[b] || !map[b].follows) return 0;
        int firstData = 0;
        while (firstData < kBlockSize && map.byte(b, firstData) == 0) ++firstData;
        if (firstData == kBlockSize) continue;  // a free block of zeros
        return firstData >= zeroFrom - kShortestSplit ? zeroFrom : 0;
    }
    return 0;
}

// ---- The phases of a recovery ---------------------------------------------

// What the phases of a run-layout recovery read and find, in the order they
// run: each phase works from what the ones before it found.
struct RunRecovery {
    RunRecovery(const BlockMap &map, const Header &header, const TakenByTheModule &taken,
                Budget &budget)
        : map(map),
          header(header),
          taken(taken),
          budget(budget),
          runs(findRuns(map)),
          mapBlocks(static_cast<int>(std::min<size_t>(map.size(), kBlockNumbers))),
          claimed(static_cast<size_t>(mapBlocks), 0) {
        r.layout = Layout::Run;
        r.headerTrusted = header.signature && header.version == kVersionRunLayout;
        for (const Run &run : runs)
            if (run.type == kBlockRecordStart) records.push_back(&run);
    }
    void claim(int from, int to) {
        for (int b = from; b < to && b < mapBlocks; ++b) claimed[static_cast<size_t>(b)] = 1;
    }

    const BlockMap &map;
    const Header &header;
    const TakenByTheModule &taken;
    Budget &budget;
    const std::vector<Run> runs;
    const int mapBlocks;               // the map blocks that block numbers reach
    std::vector<const Run *> records;  // the record runs, in block order
    Recovery r;
    // The form and the spec run, where they were found.
    const Run *form = nullptr;
    std::vector<uint8_t> formBytes;  // the form's content
    FormItems formFound;
    const Run *spec = nullptr;
    bool specNamed = false;        // the trusted header names a spec block
    std::vector<uint8_t> claimed;  // per map block: an object recovered holds it
    uint64_t unreadable = 0;       // record starts with no readable field
};

// ---- The form: at the header's form block, or the first form run whose
// items hold labels.
void findForm(RunRecovery &c) {
    for (const Run &run : c.runs)
        if (run.type == kBlockFormStart && c.r.headerTrusted && run.start == c.header.formBlock)
            c.form = &run;
    auto formOf = [&](const Run &run) {
        Place end{run.end() - 1, kBlockSize};
        return contentBytes(c.map, Layout::Run, run.start, kContentStartForm, end);
    };
    for (const Run &run : c.runs) {
        if (c.form != nullptr) break;
        if (run.type != kBlockFormStart) continue;
        std::vector<uint8_t> bytes = formOf(run);
        if (formItems(bytes, true).labels) c.form = &run;
    }
    if (c.form != nullptr) {
        c.formBytes = formOf(*c.form);
        c.formFound = formItems(c.formBytes, true);
        c.r.formFound = true;
    }
}

// ---- The spec run: at the header's spec block, or the first spec run.
void findSpec(RunRecovery &c) {
    const Header &header = c.header;
    for (const Run &run : c.runs)
        if (run.type == kBlockSpecStart && c.r.headerTrusted &&
            run.start == static_cast<int16_t>(header.specBlock))
            c.spec = &run;
    const bool specNone = c.r.headerTrusted && header.specBlock == kNoBlockWord;
    for (const Run &run : c.runs)
        if (run.type == kBlockSpecStart && c.spec == nullptr && !specNone) c.spec = &run;
    c.specNamed = c.r.headerTrusted && header.specBlock != kNoBlockWord;
}

// A field count one source offers, and how much that source weighs.
struct Offer {
    int count;
    int weight;
};

// Whether nearly every whole record run holds `count` items that end
// inside it (reading stops where an item leaves the run).
bool fitsTheRecords(RunRecovery &c, const std::vector<const Run *> &whole, int count) {
    size_t fitting = 0;
    for (const Run *run : whole) {
        Trust inside;
        inside.distrustFrom = run->end();
        inside.distrustTo = static_cast<int>(c.map.size());
        ContentReader reader(c.map, Layout::Run, run->start, kContentStartRecord, inside);
        ItemsRead read = readValueItems(reader, count, true, c.budget);
        if (read.complete && read.end.block < run->end()) ++fitting;
    }
    return 10 * fitting >= 9 * whole.size();
}

// The count most sources offer among those that fit, the first on a tie;
// else the largest that fits; -1 when none does.
template <class Fits>
int chooseOffer(const std::vector<Offer> &offers, Fits &&fits) {
    int chosen = -1, chosenWeight = 0;
    for (const Offer &offer : offers) {
        int weight = 0;
        for (const Offer &other : offers) weight += other.count == offer.count ? other.weight : 0;
        if (weight > chosenWeight && fits(offer.count)) {
            chosen = offer.count;
            chosenWeight = weight;
        }
    }
    if (chosen < 0)
        for (const Offer &offer : offers)
            if (offer.count > chosen && fits(offer.count)) chosen = offer.count;
    return chosen;
}

// ---- The field count. Each source offers one: the header (whose
// signature tells nothing of this word), the most items a record whose run
// is whole holds before its zeros, the fields a whole form labels, the
// items of a whole spec run. A count fits a record when that many items end
// inside its run; the count taken is the one most sources offer among those
// that fit nearly every whole record, the header's first on a tie.
void chooseFieldCount(RunRecovery &c) {
    const BlockMap &map = c.map;
    const Header &header = c.header;
    std::vector<const Run *> whole;
    int mostItems = 0;
    for (const Run *run : c.records) {
        if (!run->whole() || map[static_cast<size_t>(run->start)].copy) continue;
        whole.push_back(run);
        std::vector<int> blocks;
        for (int b = run->start; b < run->end(); ++b) blocks.push_back(b);
        mostItems = std::max(
            mostItems, itemsBeforeZeros(map, Layout::Run, blocks, kContentStartRecord, c.budget));
    }
    int specItems = -1;
    if (c.spec != nullptr && c.spec->whole()) {
        std::vector<uint8_t> bytes =
            contentBytes(map, Layout::Run, c.spec->start, kContentStartRecord,
                         Place{c.spec->end() - 1, kBlockSize});
        specItems = lowByteItemsBeforeZeros(bytes);
    }
    std::vector<Offer> offers;
    if (header.fields < kMostFields && (c.r.headerTrusted || header.fields > 0))
        offers.push_back({header.fields, c.r.headerTrusted ? 3 : 1});
    // A count past 255 that no record bears out may have lost its high byte.
    if (header.fields > 255 && (header.fields & 0xFF) > 0)
        offers.push_back({header.fields & 0xFF, 1});
    if (mostItems > 0) offers.push_back({mostItems, 1});
    if (c.form != nullptr && c.form->whole() && c.formFound.fields > 0)
        offers.push_back({c.formFound.fields, 1});
    if (specItems > 0) offers.push_back({specItems, 1});
    auto fits = [&](int count) { return fitsTheRecords(c, whole, count); };
    const int chosen = chooseOffer(offers, fits);
    c.r.fieldCount = chosen >= 0 ? chosen : (mostItems > 0 ? mostItems : c.formFound.fields);
    // Where the module took the file, its count is the one its records read
    // by, while they fit it.
    const int moduleFields = c.taken.fields;
    if (moduleFields >= 0 && moduleFields < kMostFields && fits(moduleFields))
        c.r.fieldCount = moduleFields;
    c.r.fieldCountInferred = c.r.fieldCount != header.fields;
}

// One record run read: taken whole or partial, counted unreadable, or
// passed over.
void readRecordRun(RunRecovery &c, const Run &run, const std::vector<uint8_t> &outsideRuns) {
    const BlockMap &map = c.map;
    const int fields = c.r.fieldCount;
    // A record whose items need more than its run holds is read on from the
    // blocks after it; in a damaged file that is no longer what the record
    // held, so its items are vouched for inside its run only.
    Trust trust;
    trust.distrustFrom = run.end();
    trust.distrustTo = c.mapBlocks;
    if (c.taken.holds(map[static_cast<size_t>(run.start)].offset)) trust.distrustFrom = c.mapBlocks;
    std::vector<int> readFrom;
    auto parse = [&](const Trust &t) {
        ContentReader reader(map, Layout::Run, run.start, kContentStartRecord, t);
        ItemsRead read = readValueItems(reader, fields, true, c.budget);
        readFrom.assign(reader.blocks().begin(), reader.blocks().begin() + read.blocks);
        return read;
    };
    ItemsRead read = parse(trust);
    if (read.complete && !readFrom.empty()) {
        // Its last block ends in the zeros that bytes inserted into it
        // left, and the rest of it stands in the free block after.
        if (int split = splitByInsertedZeros(map, outsideRuns, readFrom.back())) {
            trust.cutBlock = readFrom.back();
            trust.cutAt = split;
            read = parse(trust);
        }
    }
    // A start block whose count no run of this file can have (past the
    // file's blocks, or below 1) is most likely another block whose type
    // the damage turned: taken only when it holds every field.
    const int stored = static_cast<int16_t>(map.word(static_cast<size_t>(run.start), 2));
    if (!read.complete && (stored < 1 || run.start + stored > c.mapBlocks)) return;
    if (!read.complete && read.whole == 0 && fields > 0) {
        ++c.unreadable;
        return;
    }
    FoundRecord record;
    record.start = run.start;
    record.intact = read.complete;
    record.fieldsRead = read.whole;
    record.prefixEnd = read.end;
    record.blocks = readFrom;
    if (record.blocks.empty()) record.blocks.push_back(run.start);
    record.ownBlocks = run.good;
    record.whole = run.whole();
    c.claim(run.start, run.end());
    c.r.records.push_back(std::move(record));
}

// ---- The records, in block order. A record whose start block lost its
// type is not looked for apart from the runs: free space holds old records
// that look just the same, and nothing is to be made of them.
void readRecords(RunRecovery &c) {
    if (c.form) c.claim(c.form->start, c.form->end());
    if (c.spec) c.claim(c.spec->start, c.spec->end());
    // Blocks outside every run: free space, where the end of a block that
    // inserted bytes pushed out of its run would stand.
    std::vector<uint8_t> outsideRuns(static_cast<size_t>(c.mapBlocks), 1);
    for (const Run &run : c.runs)
        for (int b = run.start; b < run.end(); ++b) outsideRuns[static_cast<size_t>(b)] = 0;
    for (const Run *run : c.records) {
        if (c.map[static_cast<size_t>(run->start)].copy) {
            ++c.r.duplicates;
            continue;
        }
        readRecordRun(c, *run, outsideRuns);
    }
}

// ---- Lost records: the starts that held no readable field, and as many
// more as the header counts beyond what came back, while the blocks the
// damage took could have held them.
void countLost(RunRecovery &c) {
    c.r.strayBlocks = strayBlocks(c.map, c.claimed, kFirstRunBlock, c.mapBlocks);
    uint64_t freeBlocks = 0;
    for (int b = kFirstRunBlock; b < c.mapBlocks; ++b)
        freeBlocks += c.claimed[static_cast<size_t>(b)] ? 0 : 1;
    const int16_t lastBlock = static_cast<int16_t>(c.header.word2);
    if (c.r.headerTrusted && lastBlock >= c.mapBlocks)
        freeBlocks += static_cast<uint64_t>(lastBlock - c.mapBlocks + 1);
    countLostRecords(c.r, c.header, c.unreadable, freeBlocks);
}

// ---- The repaired image ------------------------------------------------------

// The last block an object found needs: the repaired image ends there.
int lastBlockNeeded(const RunRecovery &c) {
    int last = 0;
    for (const FoundRecord &record : c.r.records)
        last = std::max(last, record.start + record.ownBlocks - 1);
    if (c.form) last = std::max(last, c.form->end() - 1);
    if (c.spec) last = std::max(last, c.spec->end() - 1);
    return last;
}

// The image as the repair writes it, and what it needs to know.
struct RunRepair {
    explicit RunRepair(RunRecovery &found)
        : found(found),
          last(lastBlockNeeded(found)),
          image(found.map, last + 1),
          mine(static_cast<size_t>(last + 1), 0) {}

    RunRecovery &found;
    const int last;
    RunImage image;             // the map's blocks in their places
    std::vector<uint8_t> mine;  // per image block: a recovered object holds it
    int formBlock = -1;
    int specBlock = -1;
};

// Blocks keep their places. Damaged blocks and starts of nothing recovered
// hold no run.
void clearWhatWasNotRecovered(RunRepair &repair) {
    const RunRecovery &c = repair.found;
    for (int b = 0; b <= repair.last; ++b)
        if (b < c.mapBlocks)
            repair.mine[static_cast<size_t>(b)] = c.claimed[static_cast<size_t>(b)];
    for (int b = kFirstRunBlock; b <= repair.last; ++b) {
        if (repair.mine[static_cast<size_t>(b)]) continue;
        const MapBlock &m = c.map[static_cast<size_t>(b)];
        if (m.edge || m.copy || m.cut || isRunStartType(c.map.byte(static_cast<size_t>(b), 0)))
            repair.image.clear(b);
    }
}

// A partial record ends after its last whole field, the fields after it
// empty (zero bytes read as empty items): where it stands when the blocks
// it may use hold them, else moved to the end, while the format has block
// numbers for it. Returns its first block in the image; -1: it is lost.
int writePartialRecord(RunRepair &repair, const FoundRecord &record) {
    RunRecovery &c = repair.found;
    RunImage &image = repair.image;
    const size_t zeros = zerosForLostFields(record, c.r.fieldCount);
    const Place end = record.prefixEnd;
    const int endBlock = end.block;
    int room = 0;  // blocks from the record's start that it may use
    while (record.start + room <= repair.last &&
           (room < record.ownBlocks || !repair.mine[static_cast<size_t>(record.start + room)]))
        ++room;
    const size_t roomBytes =
        static_cast<size_t>(record.start + room - endBlock - 1) * (kBlockSize - kContentStartCont) +
        static_cast<size_t>(kBlockSize - end.at);
    if (endBlock >= record.start && endBlock < record.start + room && zeros <= roomBytes) {
        const int used = (endBlock - record.start) + image.zeroFrom(endBlock, end.at, zeros);
        image.setStart(record.start, kBlockRecordStart, used);
        for (int k = record.start + 1; k < record.start + used; ++k) {
            image.block(k)[0] = kBlockRecordCont;
            repair.mine[static_cast<size_t>(k)] = 1;
        }
        for (int k = record.start + used; k < record.start + record.ownBlocks; ++k) {
            image.clear(k);
            repair.mine[static_cast<size_t>(k)] = 0;
        }
        return record.start;
    }
    std::vector<uint8_t> content =
        contentBytes(c.map, Layout::Run, record.start, kContentStartRecord, end);
    content.resize(content.size() + zeros, 0);
    for (int k = record.start; k < record.start + record.ownBlocks; ++k) image.clear(k);
    if (image.blocks() + blocksFor(content.size(), kContentStartRecord) > kBlockNumbers) return -1;
    c.r.notes.push_back("a partial record moved to the end");
    return image.append(kBlockRecordStart, kContentStartRecord, content);
}

// Records: whole ones as they are, with the count of the blocks that
// survived; partial ones as writePartialRecord puts them.
void writeRecords(RunRepair &repair) {
    Recovery &r = repair.found.r;
    const BlockMap &map = repair.found.map;
    r.repairedBlocks.assign(r.records.size(), -1);
    for (size_t i = 0; i < r.records.size(); ++i) {
        const FoundRecord &record = r.records[i];
        if (!record.intact) {
            r.repairedBlocks[i] = writePartialRecord(repair, record);
            continue;
        }
        r.repairedBlocks[i] = record.start;
        const int stored = static_cast<int16_t>(map.word(static_cast<size_t>(record.start), 2));
        if (record.apart || record.ownBlocks != stored)
            repair.image.setStart(record.start, kBlockRecordStart, record.ownBlocks);
    }
}

// The form: as it is when it survived; else its complete items and
// field_N labels for the fields they do not reach.
void writeForm(RunRepair &repair) {
    RunRecovery &c = repair.found;
    if (c.form && c.form->whole()) {
        repair.formBlock = c.form->start;
        return;
    }
    std::vector<uint8_t> content =
        mendedForm(c.formBytes, c.formFound, c.r.fieldCount, &c.r.namesGenerated);
    if (c.form)
        for (int k = c.form->start; k < c.form->end(); ++k) repair.image.clear(k);
    repair.formBlock = repair.image.append(kBlockFormStart, kContentStartForm, content);
}

// The spec run: as it is when it survived; else its complete items.
void writeSpec(RunRepair &repair) {
    RunRecovery &c = repair.found;
    if (!c.spec) return;
    if (c.spec->whole()) {
        repair.specBlock = c.spec->start;
        return;
    }
    c.r.widthsLost = true;
    std::vector<uint8_t> bytes =
        contentBytes(c.map, Layout::Run, c.spec->start, kContentStartRecord,
                     Place{c.spec->end() - 1, kBlockSize});
    const size_t pos = completeLowByteItems(bytes);
    bytes.resize(pos);
    for (int k = c.spec->start; k < c.spec->end(); ++k) repair.image.clear(k);
    repair.specBlock = repair.image.append(kBlockSpecStart, kContentStartRecord, bytes);
}

// The module delivers records in block order. Those that found no room
// are lost.
void putRecordsInBlockOrder(Recovery &r) {
    std::vector<size_t> order;
    for (size_t i = 0; i < r.records.size(); ++i) {
        if (r.repairedBlocks[i] >= 0)
            order.push_back(i);
        else
            ++r.recordsLost;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return r.repairedBlocks[a] < r.repairedBlocks[b]; });
    std::vector<FoundRecord> records;
    std::vector<int> blocksAt;
    for (size_t i : order) {
        records.push_back(std::move(r.records[i]));
        blocksAt.push_back(r.repairedBlocks[i]);
    }
    r.records = std::move(records);
    r.repairedBlocks = std::move(blocksAt);
}

// The image's bytes with the header that describes them.
std::vector<uint8_t> finishImage(RunRepair &repair) {
    const RunRecovery &c = repair.found;
    std::vector<uint8_t> bytes = repair.image.take();
    const int imageBlocks = static_cast<int>(bytes.size() / kBlockSize);
    for (int b = kFirstRunBlock; b < imageBlocks; ++b) {
        const size_t start = static_cast<size_t>(b) * kBlockSize;
        const int count = wordAt(bytes, start + 2);
        if (bytes[start] == kBlockRecordStart && countEndsTheReading(count))
            giveUpLastBlock(bytes, start, count);
    }
    uint16_t starts = 0;
    for (int b = kFirstRunBlock; b < imageBlocks; ++b)
        starts += bytes[static_cast<size_t>(b) * kBlockSize] == kBlockRecordStart ? 1 : 0;
    putWord(bytes, kHeaderFormBlock, static_cast<uint16_t>(repair.formBlock));
    putWord(bytes, kHeaderHighestBlock, static_cast<uint16_t>(imageBlocks - 1));
    putWord(bytes, kHeaderRecordCount, starts);
    putSignature(bytes);
    bytes[kHeaderVersion] = kVersionRunLayout;
    putWord(bytes, kHeaderFieldCount, static_cast<uint16_t>(c.r.fieldCount));
    // A spec block the header names where none stands leaves every width at
    // 10; it is named so again, at a block that holds no spec run.
    uint16_t specWord = kNoBlockWord;
    if (repair.specBlock >= 0)
        specWord = static_cast<uint16_t>(repair.specBlock);
    else if (c.specNamed)
        specWord = static_cast<int16_t>(c.header.specBlock) >= imageBlocks ? c.header.specBlock
                                                                           : kLargestBlockNumber;
    putWord(bytes, kHeaderSpecBlock, specWord);
    return bytes;
}

}  // namespace

Recovery recoverRunLayout(const BlockMap &map, const Header &header, const TakenByTheModule &taken,
                          Budget &budget) {
    RunRecovery found(map, header, taken, budget);
    findForm(found);
    findSpec(found);
    chooseFieldCount(found);
    readRecords(found);
    countLost(found);

    RunRepair repair(found);
    clearWhatWasNotRecovered(repair);
    writeRecords(repair);
    writeForm(repair);
    writeSpec(repair);
    putRecordsInBlockOrder(found.r);
    found.r.image = finishImage(repair);
    return std::move(found.r);
}

}  // namespace salvage::detail
