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

}  // namespace

Recovery recoverRunLayout(const BlockMap &map, const Header &header, const TakenByTheModule &taken,
                          Budget &budget) {
    Recovery r;
    r.layout = Layout::Run;
    r.headerTrusted = header.signature && header.version == kVersionRunLayout;
    const std::vector<Run> runs = findRuns(map);

    // ---- The form: at the header's form block, or the first form run
    // whose items hold labels.
    const Run *form = nullptr;
    for (const Run &run : runs)
        if (run.type == kBlockFormStart && r.headerTrusted && run.start == header.formBlock)
            form = &run;
    std::vector<uint8_t> formBytes;
    FormItems formFound;
    auto formOf = [&](const Run &run) {
        Place end{run.end() - 1, kBlockSize};
        return contentBytes(map, Layout::Run, run.start, kContentStartForm, end);
    };
    for (const Run &run : runs) {
        if (form != nullptr) break;
        if (run.type != kBlockFormStart) continue;
        std::vector<uint8_t> bytes = formOf(run);
        if (formItems(bytes, true).labels) form = &run;
    }
    if (form != nullptr) {
        formBytes = formOf(*form);
        formFound = formItems(formBytes, true);
        r.formFound = true;
    }

    // ---- The spec run: at the header's spec block, or the first spec run.
    const Run *spec = nullptr;
    for (const Run &run : runs)
        if (run.type == kBlockSpecStart && r.headerTrusted &&
            run.start == static_cast<int16_t>(header.specBlock))
            spec = &run;
    const bool specNone = r.headerTrusted && header.specBlock == kNoBlockWord;
    for (const Run &run : runs)
        if (run.type == kBlockSpecStart && spec == nullptr && !specNone) spec = &run;
    const bool specNamed = r.headerTrusted && header.specBlock != kNoBlockWord;

    // ---- The field count. Each source offers one: the header (whose
    // signature tells nothing of this word), the most items a record whose
    // run is whole holds before its zeros, the fields a whole form labels,
    // the items of a whole spec run. A count fits a record when that many
    // items end inside its run; the count taken is the one most sources
    // offer among those that fit nearly every whole record, the header's
    // first on a tie.
    std::vector<const Run *> records;
    for (const Run &run : runs)
        if (run.type == kBlockRecordStart) records.push_back(&run);
    std::vector<const Run *> whole;
    int mostItems = 0;
    for (const Run *run : records) {
        if (!run->whole() || map[static_cast<size_t>(run->start)].copy) continue;
        whole.push_back(run);
        std::vector<int> blocks;
        for (int b = run->start; b < run->end(); ++b) blocks.push_back(b);
        mostItems = std::max(
            mostItems, itemsBeforeZeros(map, Layout::Run, blocks, kContentStartRecord, budget));
    }
    int specItems = -1;
    if (spec != nullptr && spec->whole()) {
        std::vector<uint8_t> bytes = contentBytes(
            map, Layout::Run, spec->start, kContentStartRecord, Place{spec->end() - 1, kBlockSize});
        specItems = lowByteItemsBeforeZeros(bytes);
    }
    struct Offer {
        int count;
        int weight;
    };
    std::vector<Offer> offers;
    if (header.fields < kMostFields && (r.headerTrusted || header.fields > 0))
        offers.push_back({header.fields, r.headerTrusted ? 3 : 1});
    // A count past 255 that no record bears out may have lost its high byte.
    if (header.fields > 255 && (header.fields & 0xFF) > 0)
        offers.push_back({header.fields & 0xFF, 1});
    if (mostItems > 0) offers.push_back({mostItems, 1});
    if (form != nullptr && form->whole() && formFound.fields > 0)
        offers.push_back({formFound.fields, 1});
    if (specItems > 0) offers.push_back({specItems, 1});
    auto fits = [&](int count) {
        size_t fitting = 0;
        for (const Run *run : whole) {
            // Reading stops where an item leaves the run.
            Trust inside;
            inside.distrustFrom = run->end();
            inside.distrustTo = static_cast<int>(map.size());
            ContentReader reader(map, Layout::Run, run->start, kContentStartRecord, inside);
            ItemsRead read = readValueItems(reader, count, true, budget);
            if (read.complete && read.end.block < run->end()) ++fitting;
        }
        return 10 * fitting >= 9 * whole.size();
    };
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
    r.fieldCount = chosen >= 0 ? chosen : (mostItems > 0 ? mostItems : formFound.fields);
    // Where the module took the file, its count is the one its records read
    // by, while they fit it.
    if (taken.fields >= 0 && taken.fields < kMostFields && fits(taken.fields))
        r.fieldCount = taken.fields;
    r.fieldCountInferred = r.fieldCount != header.fields;
    const int fields = r.fieldCount;

    // ---- The records, in block order.
    const int mapBlocks = static_cast<int>(std::min<size_t>(map.size(), kBlockNumbers));
    std::vector<uint8_t> claimed(static_cast<size_t>(mapBlocks), 0);
    auto claim = [&](int from, int to) {
        for (int b = from; b < to && b < mapBlocks; ++b) claimed[static_cast<size_t>(b)] = 1;
    };
    if (form) claim(form->start, form->end());
    if (spec) claim(spec->start, spec->end());
    // Blocks outside every run: free space, where the end of a block that
    // inserted bytes pushed out of its run would stand.
    std::vector<uint8_t> outsideRuns(static_cast<size_t>(mapBlocks), 1);
    for (const Run &run : runs)
        for (int b = run.start; b < run.end(); ++b) outsideRuns[static_cast<size_t>(b)] = 0;
    uint64_t unreadable = 0;
    for (const Run *run : records) {
        if (map[static_cast<size_t>(run->start)].copy) {
            ++r.duplicates;
            continue;
        }
        // A record whose items need more than its run holds is read on from
        // the blocks after it; in a damaged file that is no longer what the
        // record held, so its items are vouched for inside its run only.
        Trust trust;
        trust.distrustFrom = run->end();
        trust.distrustTo = mapBlocks;
        if (taken.holds(map[static_cast<size_t>(run->start)].offset))
            trust.distrustFrom = mapBlocks;
        std::vector<int> readFrom;
        auto parse = [&](const Trust &t) {
            ContentReader reader(map, Layout::Run, run->start, kContentStartRecord, t);
            ItemsRead read = readValueItems(reader, fields, true, budget);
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
        const int stored = static_cast<int16_t>(map.word(static_cast<size_t>(run->start), 2));
        if (!read.complete && (stored < 1 || run->start + stored > mapBlocks)) continue;
        if (!read.complete && read.whole == 0 && fields > 0) {
            ++unreadable;
            continue;
        }
        FoundRecord record;
        record.start = run->start;
        record.intact = read.complete;
        record.fieldsRead = read.whole;
        record.prefixEnd = read.end;
        record.blocks = readFrom;
        if (record.blocks.empty()) record.blocks.push_back(run->start);
        record.ownBlocks = run->good;
        record.whole = run->whole();
        claim(run->start, run->end());
        r.records.push_back(std::move(record));
    }

    // A record whose start block lost its type is not looked for apart from
    // the runs: free space holds old records that look just the same, and
    // nothing is to be made of them.

    r.strayBlocks = strayBlocks(map, claimed, kFirstRunBlock, mapBlocks);

    // ---- Lost records: the starts that held no readable field, and as many
    // more as the header counts beyond what came back, while the blocks the
    // damage took could have held them.
    uint64_t freeBlocks = 0;
    for (int b = kFirstRunBlock; b < mapBlocks; ++b)
        freeBlocks += claimed[static_cast<size_t>(b)] ? 0 : 1;
    const int16_t lastBlock = static_cast<int16_t>(header.word2);
    if (r.headerTrusted && lastBlock >= mapBlocks)
        freeBlocks += static_cast<uint64_t>(lastBlock - mapBlocks + 1);
    countLostRecords(r, header, unreadable, freeBlocks);

    // ---- The repaired image. Blocks keep their places; the image ends with
    // the last block an object needs.
    int last = 0;
    for (const FoundRecord &record : r.records)
        last = std::max(last, record.start + record.ownBlocks - 1);
    if (form) last = std::max(last, form->end() - 1);
    if (spec) last = std::max(last, spec->end() - 1);
    RunImage image(map, last + 1);
    std::vector<uint8_t> mine(static_cast<size_t>(last + 1), 0);  // blocks of recovered objects
    for (int b = 0; b <= last; ++b)
        if (b < mapBlocks) mine[static_cast<size_t>(b)] = claimed[static_cast<size_t>(b)];
    for (int b = kFirstRunBlock; b <= last; ++b) {
        if (mine[static_cast<size_t>(b)]) continue;
        const MapBlock &m = map[static_cast<size_t>(b)];
        // Damaged blocks and starts of nothing recovered hold no run.
        if (m.edge || m.copy || m.cut || isRunStartType(map.byte(static_cast<size_t>(b), 0)))
            image.clear(b);
    }

    // Records: whole ones as they are, with the count of the blocks that
    // survived; partial ones end after their last whole field, the fields
    // after it empty (zero bytes read as empty items).
    r.repairedBlocks.assign(r.records.size(), -1);
    for (size_t i = 0; i < r.records.size(); ++i) {
        FoundRecord &record = r.records[i];
        r.repairedBlocks[i] = record.start;
        if (record.intact) {
            if (record.apart || record.ownBlocks != static_cast<int16_t>(map.word(
                                                        static_cast<size_t>(record.start), 2)))
                image.setStart(record.start, kBlockRecordStart, record.ownBlocks);
            continue;
        }
        const size_t zeros = zerosForLostFields(record, fields);
        const Place end = record.prefixEnd;
        const int endBlock = end.block;
        int room = 0;  // blocks from the record's start that it may use
        while (record.start + room <= last &&
               (room < record.ownBlocks || !mine[static_cast<size_t>(record.start + room)]))
            ++room;
        const size_t roomBytes = static_cast<size_t>(record.start + room - endBlock - 1) *
                                     (kBlockSize - kContentStartCont) +
                                 static_cast<size_t>(kBlockSize - end.at);
        if (endBlock >= record.start && endBlock < record.start + room && zeros <= roomBytes) {
            const int used = (endBlock - record.start) + image.zeroFrom(endBlock, end.at, zeros);
            image.setStart(record.start, kBlockRecordStart, used);
            for (int k = record.start + 1; k < record.start + used; ++k) {
                image.block(k)[0] = kBlockRecordCont;
                mine[static_cast<size_t>(k)] = 1;
            }
            for (int k = record.start + used; k < record.start + record.ownBlocks; ++k) {
                image.clear(k);
                mine[static_cast<size_t>(k)] = 0;
            }
            continue;
        }
        // No room where it stands: it moves to the end, while the format has
        // block numbers for it; else it is lost.
        std::vector<uint8_t> content =
            contentBytes(map, Layout::Run, record.start, kContentStartRecord, end);
        content.resize(content.size() + zeros, 0);
        for (int k = record.start; k < record.start + record.ownBlocks; ++k) image.clear(k);
        if (image.blocks() + blocksFor(content.size(), kContentStartRecord) > kBlockNumbers) {
            r.repairedBlocks[i] = -1;
            continue;
        }
        r.repairedBlocks[i] = image.append(kBlockRecordStart, kContentStartRecord, content);
        r.notes.push_back("a partial record moved to the end");
    }

    // The form: as it is when it survived; else its complete items and
    // field_N labels for the fields they do not reach.
    int formBlock = -1;
    if (form && form->whole()) {
        formBlock = form->start;
    } else {
        std::vector<uint8_t> content = mendedForm(formBytes, formFound, fields, &r.namesGenerated);
        if (form)
            for (int k = form->start; k < form->end(); ++k) image.clear(k);
        formBlock = image.append(kBlockFormStart, kContentStartForm, content);
    }

    // The spec run: as it is when it survived; else its complete items.
    int specBlock = -1;
    if (spec && spec->whole()) {
        specBlock = spec->start;
    } else if (spec) {
        r.widthsLost = true;
        std::vector<uint8_t> bytes = contentBytes(
            map, Layout::Run, spec->start, kContentStartRecord, Place{spec->end() - 1, kBlockSize});
        const size_t pos = completeLowByteItems(bytes);
        bytes.resize(pos);
        for (int k = spec->start; k < spec->end(); ++k) image.clear(k);
        specBlock = image.append(kBlockSpecStart, kContentStartRecord, bytes);
    }

    // The module delivers records in block order. Those that found no room
    // are lost.
    std::vector<size_t> order;
    for (size_t i = 0; i < r.records.size(); ++i) {
        if (r.repairedBlocks[i] >= 0)
            order.push_back(i);
        else
            ++r.recordsLost;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return r.repairedBlocks[a] < r.repairedBlocks[b]; });
    {
        std::vector<FoundRecord> records;
        std::vector<int> blocksAt;
        for (size_t i : order) {
            records.push_back(std::move(r.records[i]));
            blocksAt.push_back(r.repairedBlocks[i]);
        }
        r.records = std::move(records);
        r.repairedBlocks = std::move(blocksAt);
    }

    std::vector<uint8_t> bytes = image.take();
    const int imageBlocks = static_cast<int>(bytes.size() / kBlockSize);
    // A record whose block count is a multiple of 256 ends the module's
    // reading there (its record locator takes the count's low byte): its
    // run gives its last block up as a free block, which the module still
    // reads its content from.
    for (int b = kFirstRunBlock; b < imageBlocks; ++b) {
        const size_t start = static_cast<size_t>(b) * kBlockSize;
        const int count = bytes[start + 2] | bytes[start + 3] << 8;
        if (bytes[start] != kBlockRecordStart || count < 256 || count % 256 != 0) continue;
        giveUpLastBlock(bytes, start, count);
    }
    uint16_t starts = 0;
    for (int b = kFirstRunBlock; b < imageBlocks; ++b)
        starts += bytes[static_cast<size_t>(b) * kBlockSize] == kBlockRecordStart ? 1 : 0;
    putWord(bytes, kHeaderFormBlock, static_cast<uint16_t>(formBlock));
    putWord(bytes, kHeaderHighestBlock, static_cast<uint16_t>(imageBlocks - 1));
    putWord(bytes, kHeaderRecordCount, starts);
    putSignature(bytes);
    bytes[kHeaderVersion] = kVersionRunLayout;
    putWord(bytes, kHeaderFieldCount, static_cast<uint16_t>(fields));
    // A spec block the header names where none stands leaves every width at
    // 10; it is named so again, at a block that holds no spec run.
    uint16_t specWord = kNoBlockWord;
    if (specBlock >= 0)
        specWord = static_cast<uint16_t>(specBlock);
    else if (specNamed)
        specWord = static_cast<int16_t>(header.specBlock) >= imageBlocks ? header.specBlock
                                                                         : kLargestBlockNumber;
    putWord(bytes, kHeaderSpecBlock, specWord);
    r.image = std::move(bytes);
    return r;
}

}  // namespace salvage::detail
