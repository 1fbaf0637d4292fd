// The linked layout: every object is a chain of blocks, each naming the
// next by its number; a record's first block also names the next record's.
// The repaired database keeps every block of a recovered object under its
// own number, so that the links inside each record still hold, and writes
// the record list, the header and whatever the damage took anew.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>

#include "items.h"
#include "recovery.h"

namespace salvage::detail {

namespace {

// A chain walked from its first block: its map blocks in order while they
// can be trusted, and whether it ended on the link -1.
struct Chain {
    std::vector<int> blocks;
    bool complete = false;
};

class LinkedFile {
public:
    explicit LinkedFile(const BlockMap &map)
        : map_(map), visits_(map.size(), 0), leadsFrom_(map.size(), -1) {
        // The block each link names. A block whose link no chain can have
        // led to (no link leads to it, and it is no record's first block by
        // its numbers, nor the form's, whose next number is zero) is junk:
        // its link is passed over.
        std::vector<int32_t> to(map.size(), -1);
        std::vector<uint16_t> namers(map.size(), 0);
        for (size_t b = 1; b < map.size(); ++b) {
            if (map[b].number <= 0) continue;
            const int t = blockNamed(map.word(b, 0));
            if (t <= 0 || t == static_cast<int>(b)) continue;
            to[b] = t;
            ++namers[static_cast<size_t>(t)];
        }
        for (size_t b = 1; b < map.size(); ++b) {
            if (to[b] < 0 || namers[b] > 0) continue;
            const uint16_t next = map.word(b, 2);
            if (next != kNoBlockWord && next != 0 && blockNamed(next) <= 0) to[b] = -1;
        }
        // Which block's link leads to each block. A block that several links
        // name keeps the one from the block numbered right before it, as
        // blocks are handed out in order; with none such no link leads there.
        std::fill(namers.begin(), namers.end(), 0);
        for (size_t b = 1; b < map.size(); ++b) {
            if (to[b] < 0) continue;
            const size_t t = static_cast<size_t>(to[b]);
            const bool before = map[b].number + 1 == map[t].number;
            if (namers[t]++ == 0 || before)
                leadsFrom_[t] = static_cast<int32_t>(b);
            else if (leadsFrom_[t] >= 0 &&
                     map[static_cast<size_t>(leadsFrom_[t])].number + 1 != map[t].number)
                leadsFrom_[t] = -1;
        }
    }
    // No link leads into a record's first block: its chain starts there.
    void markStart(int index) { leadsFrom_[static_cast<size_t>(index)] = -2; }
    bool named(int index) const { return leadsFrom_[static_cast<size_t>(index)] != -1; }
    // The block numbered right before it links to it.
    bool continues(int index) const {
        const int from = leadsFrom_[static_cast<size_t>(index)];
        return from >= 0 && map_[static_cast<size_t>(from)].number + 1 ==
                                map_[static_cast<size_t>(index)].number;
    }

    const BlockMap &map() const { return map_; }
    // A block that links name: a number the map holds a block for.
    int blockNamed(uint16_t number) const {
        return number == 0 || number == kNoBlockWord ? -1 : map_.indexOf(number);
    }
    bool usable(int index, const std::vector<uint8_t> &claimed) const {
        const MapBlock &b = map_[static_cast<size_t>(index)];
        return index > 0 && b.number > 0 && !b.edge && !b.copy &&
               !claimed[static_cast<size_t>(index)];
    }
    Chain walk(int first, const std::vector<uint8_t> &claimed) {
        Chain chain;
        const uint32_t visit = ++visit_;
        int b = first;
        while (b >= 0 && usable(b, claimed) && visits_[static_cast<size_t>(b)] != visit &&
               map_.holds(static_cast<size_t>(b), 2)) {
            visits_[static_cast<size_t>(b)] = visit;
            chain.blocks.push_back(b);
            const uint16_t link = map_.word(static_cast<size_t>(b), 0);
            if (link == kNoBlockWord) {
                chain.complete = true;
                break;
            }
            const int to = blockNamed(link);
            if (to >= 0 && leadsFrom_[static_cast<size_t>(to)] != b) break;
            b = to;
        }
        return chain;
    }
    // A reader over a record from its first block, vouching for no block
    // another object holds and for none it comes back to.
    ContentReader reader(int first, int from, const std::vector<uint8_t> &claimed) {
        Trust trust;
        trust.bad = &claimed;
        trust.visits = &visits_;
        trust.visit = ++visit_;
        trust.leadsFrom = &leadsFrom_;
        return ContentReader(map_, Layout::Linked, first, from, trust);
    }

private:
    const BlockMap &map_;
    std::vector<uint32_t> visits_;
    uint32_t visit_ = 0;
    std::vector<int32_t> leadsFrom_;
};

// A value item's bytes, one item at a time, from content laid out flat.
size_t itemEnd(const std::vector<uint8_t> &c, size_t pos) {
    if (pos + 2 > c.size()) return c.size();
    return std::min(flatItem(c, pos, ItemLength::Word, false).end, c.size());
}

// The image of the repaired database: blocks by number.
class LinkedImage {
public:
    explicit LinkedImage(int blocks) : bytes_(static_cast<size_t>(blocks) * kBlockSize, 0) {}
    int blocks() const { return static_cast<int>(bytes_.size() / kBlockSize); }
    uint8_t *block(int number) { return bytes_.data() + static_cast<size_t>(number) * kBlockSize; }
    void copy(const BlockMap &map, int index, int number) {
        map.copyBlock(static_cast<size_t>(index), block(number));
    }
    int add() {
        bytes_.resize(bytes_.size() + kBlockSize, 0);
        return blocks() - 1;
    }
    void setLink(int number, uint16_t link) { putWordAt(block(number), link); }
    void setNext(int number, uint16_t next) { putWordAt(block(number) + 2, next); }
    // A new chain holding `content` from `from` in its first block.
    int chain(int from, const std::vector<uint8_t> &content) {
        size_t pos = 0;
        int first = -1, previous = -1;
        do {
            const int b = add();
            if (first < 0) first = b;
            if (previous >= 0) setLink(previous, static_cast<uint16_t>(b));
            const int at = previous < 0 ? from : kContentStartCont;
            const size_t n = std::min(content.size() - pos, static_cast<size_t>(kBlockSize - at));
            if (n > 0) std::memcpy(block(b) + at, content.data() + pos, n);
            pos += n;
            setLink(b, kNoBlockWord);
            previous = b;
        } while (pos < content.size());
        return first;
    }
    std::vector<uint8_t> &raw() { return bytes_; }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

// ---- The phases of a recovery ---------------------------------------------

// What the phases of a linked-layout recovery read and find, in the order
// they run: each phase works from what the ones before it found.
struct LinkedRecovery {
    LinkedRecovery(const BlockMap &map, const Header &header, Budget &budget)
        : map(map),
          header(header),
          budget(budget),
          file(map),
          blocks(static_cast<int>(map.size())),
          none(static_cast<size_t>(blocks), 0),
          claimed(static_cast<size_t>(blocks), 0) {
        r.layout = Layout::Linked;
        r.headerTrusted = header.signature && header.version != kVersionRunLayout;
    }
    bool isFormStart(int b) const { return !form.blocks.empty() && b == form.blocks[0]; }

    const BlockMap &map;
    const Header &header;
    Budget &budget;
    LinkedFile file;
    const int blocks;                 // in the map
    const std::vector<uint8_t> none;  // no block claimed
    Recovery r;
    std::vector<int> listed;        // the record list: its records' first blocks, in order
    std::vector<uint8_t> inDoubt;   // per listed record: another block's link names it
    std::vector<uint8_t> linkedTo;  // per map block: a link of another block names it
    Chain form;
    std::vector<uint8_t> formBytes;  // the form's content
    FormItems formFound;
    // Per map block: no link leads to it and both its numbers end or name
    // blocks, as a record's first block has them.
    std::vector<uint8_t> startLike;
    std::vector<uint8_t> claimed;      // per map block: an object recovered holds it
    uint64_t unreadable = 0;           // listed records with no readable field
    std::map<int, FoundRecord> apart;  // records found apart from the list, by first block
};

// ---- The record list from the header, as far as its numbers lead to
// blocks of the file.
void readHeaderList(LinkedRecovery &c) {
    if (!c.r.headerTrusted) return;
    const BlockMap &map = c.map;
    std::vector<uint8_t> seen(static_cast<size_t>(c.blocks), 0);
    int b = c.file.blockNamed(c.header.word2);
    while (b > 0 && !seen[static_cast<size_t>(b)] && map.holds(static_cast<size_t>(b), 4) &&
           !map[static_cast<size_t>(b)].copy) {
        seen[static_cast<size_t>(b)] = 1;
        c.listed.push_back(b);
        b = c.file.blockNamed(map.word(static_cast<size_t>(b), 2));
    }
}

// Blocks that a link of another block names: no chain starts there. A
// listed record starts a chain, unless the block numbered right before it
// links to it: then a damaged number names a chain's continuation, and the
// list is not followed further. A listed block that another block's link
// names is a record only if it reads as one (endListWhereItDoesNotRead).
void markChainStarts(LinkedRecovery &c) {
    c.linkedTo.assign(static_cast<size_t>(c.blocks), 0);
    for (int b = 1; b < c.blocks; ++b) c.linkedTo[static_cast<size_t>(b)] = c.file.named(b) ? 1 : 0;
    c.inDoubt.assign(c.listed.size(), 0);
    for (size_t i = 0; i < c.listed.size(); ++i) {
        if (c.file.continues(c.listed[i])) {
            c.listed.resize(i);
            c.inDoubt.resize(i);
            break;
        }
        if (i > 0 && c.file.named(c.listed[i]))
            c.inDoubt[i] = 1;
        else
            c.file.markStart(c.listed[i]);
    }
}

// The form at map block `b`, where its chain's items hold labels.
bool takeFormAt(LinkedRecovery &c, int b) {
    if (b <= 0) return false;
    Chain chain = c.file.walk(b, c.none);
    if (chain.blocks.empty()) return false;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < chain.blocks.size(); ++i)
        for (int at = i == 0 ? kContentStartForm : kContentStartCont; at < kBlockSize; ++at)
            bytes.push_back(c.map.byte(static_cast<size_t>(chain.blocks[i]), at));
    FormItems items = formItems(bytes, false);
    if (!items.labels) return false;
    c.form = std::move(chain);
    c.formBytes = std::move(bytes);
    c.formFound = items;
    return true;
}

// ---- The form: the header's, or a chain that no link names whose items
// hold labels, as a form's do.
void findForm(LinkedRecovery &c) {
    if (!(c.r.headerTrusted && takeFormAt(c, c.file.blockNamed(c.header.formBlock))))
        for (int b = 1; b < c.blocks; ++b)
            if (!c.linkedTo[static_cast<size_t>(b)] &&
                std::find(c.listed.begin(), c.listed.end(), b) == c.listed.end() &&
                takeFormAt(c, b))
                break;
    c.r.formFound = !c.form.blocks.empty();
}

void findStartLikeBlocks(LinkedRecovery &c) {
    const BlockMap &map = c.map;
    auto plausible = [&](uint16_t number) {
        return number == kNoBlockWord || c.file.blockNamed(number) > 0;
    };
    c.startLike.assign(static_cast<size_t>(c.blocks), 0);
    for (int b = 1; b < c.blocks; ++b) {
        const size_t i = static_cast<size_t>(b);
        c.startLike[i] = !c.linkedTo[i] && map[i].number > 0 && !map[i].copy && map.holds(i, 4) &&
                         plausible(map.word(i, 0)) && plausible(map.word(i, 2)) &&
                         !c.isFormStart(b);
    }
}

// The start-like block that a start-like block's next-record number names;
// -1 when none.
int nextStart(const LinkedRecovery &c, int b) {
    const int n = c.file.blockNamed(c.map.word(static_cast<size_t>(b), 2));
    return n > 0 && c.startLike[static_cast<size_t>(n)] ? n : -1;
}

// With no list from the header, the list is the longest run of record
// starts along their next-record numbers, from one that no other names. Of
// runs as long, the one whose first record holds the most fields: old
// records left in free space hold a few.
void listWithoutTheHeader(LinkedRecovery &c) {
    if (!c.listed.empty()) return;
    std::vector<uint8_t> namedByNext(static_cast<size_t>(c.blocks), 0);
    for (int b = 1; b < c.blocks; ++b)
        if (c.startLike[static_cast<size_t>(b)] && nextStart(c, b) > 0)
            namedByNext[static_cast<size_t>(nextStart(c, b))] = 1;
    std::vector<uint8_t> seen(static_cast<size_t>(c.blocks), 0);
    std::vector<int> longest;
    int longestFields = -1;
    for (int head = 1; head < c.blocks; ++head) {
        if (!c.startLike[static_cast<size_t>(head)] || namedByNext[static_cast<size_t>(head)])
            continue;
        std::vector<int> run;
        for (int b = head; b > 0 && !seen[static_cast<size_t>(b)]; b = nextStart(c, b)) {
            seen[static_cast<size_t>(b)] = 1;
            run.push_back(b);
        }
        if (run.size() < longest.size()) continue;
        ContentReader reader = c.file.reader(head, kContentStartRecord, c.none);
        const int headFields = countFieldsAsTheModule(reader, c.budget);
        if (run.size() > longest.size() || headFields > longestFields) {
            longest = std::move(run);
            longestFields = headFields;
        }
    }
    c.listed = std::move(longest);
    for (int b : c.listed) c.file.markStart(b);
}

// The most items a whole chain that no link names holds before its zeros;
// the form's labels where no chain tells.
int inferFieldCount(LinkedRecovery &c) {
    int fields = 0;
    std::vector<int> candidates = c.listed;
    for (int b = 1; b < c.blocks; ++b)
        if (!c.linkedTo[static_cast<size_t>(b)] && c.map.holds(static_cast<size_t>(b), 4))
            candidates.push_back(b);
    for (int b : candidates) {
        if (c.budget.spent()) break;
        if (c.isFormStart(b)) continue;
        Chain chain = c.file.walk(b, c.none);
        if (!chain.complete) continue;
        fields = std::max(fields, itemsBeforeZeros(c.map, Layout::Linked, chain.blocks,
                                                   kContentStartRecord, c.budget));
    }
    return fields == 0 ? c.formFound.fields : fields;
}

// ---- The field count: the module's count over the first record, while
// the bytes it reads can be trusted; otherwise the most items a whole chain
// holds before its zeros.
void countFields(LinkedRecovery &c) {
    int fields = -1;
    if (!c.listed.empty()) {
        ContentReader reader = c.file.reader(c.listed[0], kContentStartRecord, c.none);
        fields = countFieldsAsTheModule(reader, c.budget);
    }
    if (fields < 0) {
        c.r.fieldCountInferred = true;
        fields = inferFieldCount(c);
    }
    c.r.fieldCount = fields;
}

// The list ends before a block of the form, or a block in doubt that does
// not read as a record whole: a damaged number named them.
void endListWhereItDoesNotRead(LinkedRecovery &c) {
    const std::vector<int> &formBlocks = c.form.blocks;
    for (size_t i = 0; i < c.listed.size(); ++i) {
        const bool ofTheForm =
            std::find(formBlocks.begin(), formBlocks.end(), c.listed[i]) != formBlocks.end();
        const bool doubt = i < c.inDoubt.size() && c.inDoubt[i];
        bool reads = !ofTheForm;
        if (reads && doubt) {
            ContentReader reader = c.file.reader(c.listed[i], kContentStartRecord, c.none);
            reads = readValueItems(reader, c.r.fieldCount, false, c.budget).complete;
        }
        if (!reads) {
            c.listed.resize(i);
            break;
        }
        if (doubt) c.file.markStart(c.listed[i]);
    }
    for (int b : formBlocks) c.claimed[static_cast<size_t>(b)] = 1;
}

// The record whose chain starts at `first`, taken whole or partial with
// the rest of its chain; false when not one field can be read.
bool takeListedRecord(LinkedRecovery &c, int first) {
    const int fields = c.r.fieldCount;
    ContentReader reader = c.file.reader(first, kContentStartRecord, c.claimed);
    ItemsRead read = readValueItems(reader, fields, false, c.budget);
    if (!read.complete && read.whole == 0 && fields > 0) return false;
    FoundRecord record;
    record.start = first;
    record.intact = read.complete;
    record.fieldsRead = read.whole;
    record.prefixEnd = read.end;
    record.blocks.assign(reader.blocks().begin(), reader.blocks().begin() + read.blocks);
    if (record.blocks.empty()) record.blocks.push_back(first);
    // The rest of its chain is its own too, as far as it holds.
    Chain chain = c.file.walk(first, c.claimed);
    for (int b : chain.blocks) c.claimed[static_cast<size_t>(b)] = 1;
    for (int b : record.blocks) c.claimed[static_cast<size_t>(b)] = 1;
    record.whole = chain.complete;
    record.chain = std::move(chain.blocks);
    c.r.records.push_back(std::move(record));
    return true;
}

// ---- The records the list names, in its order.
void readListedRecords(LinkedRecovery &c) {
    for (int b : c.listed)
        if (c.claimed[static_cast<size_t>(b)] || !takeListedRecord(c, b)) ++c.unreadable;
}

// A record apart from the list at map block `b`: a whole chain that no
// object holds, whose items hold every field inside it, ending in zeros
// where the listed records do.
std::optional<FoundRecord> recordApartAt(LinkedRecovery &c, int b, bool mustEndInZeros) {
    Chain chain = c.file.walk(b, c.claimed);
    if (!chain.complete) return std::nullopt;
    ContentReader reader = c.file.reader(b, kContentStartRecord, c.claimed);
    ItemsRead read = readValueItems(reader, c.r.fieldCount, false, c.budget);
    if (!read.complete) return std::nullopt;
    if (mustEndInZeros && !zerosAfter(c.map, chain.blocks, read.end)) return std::nullopt;
    for (size_t i = 0; i < read.blocks; ++i)
        if (std::find(chain.blocks.begin(), chain.blocks.end(), reader.blocks()[i]) ==
            chain.blocks.end())
            return std::nullopt;
    FoundRecord record;
    record.start = b;
    record.intact = true;
    record.fieldsRead = c.r.fieldCount;
    record.prefixEnd = read.end;
    record.blocks.assign(reader.blocks().begin(), reader.blocks().begin() + read.blocks);
    record.apart = true;
    record.whole = true;
    record.chain = chain.blocks;
    return record;
}

// ---- Records the list no longer reaches: chains that no link names,
// whole, holding the fields, ending as the listed records do (in zeros,
// where nearly all of those do).
void findRecordsApart(LinkedRecovery &c) {
    size_t zeroEnded = 0, sampled = 0;
    for (const FoundRecord &record : c.r.records) {
        if (!record.intact) continue;
        ++sampled;
        if (zerosAfter(c.map, record.chain, record.prefixEnd)) ++zeroEnded;
    }
    const bool mustEndInZeros = sampled >= 3 && 10 * zeroEnded >= 9 * sampled;
    if (c.r.fieldCount <= 0) return;
    for (int b = 1; b < c.blocks && !c.budget.spent(); ++b) {
        if (c.claimed[static_cast<size_t>(b)] || !c.startLike[static_cast<size_t>(b)]) continue;
        if (std::optional<FoundRecord> record = recordApartAt(c, b, mustEndInZeros))
            c.apart.emplace(b, std::move(*record));
    }
}

// Records apart that follow each other along their next-record numbers.
struct ApartRun {
    std::vector<int> starts;
    int before = -1;    // the listed record its last one names
    bool ends = false;  // its last one names no next record
};

// The runs of the records apart: from each that no other names, then from
// those left (runs that loop).
std::vector<ApartRun> runsApart(const LinkedRecovery &c) {
    const BlockMap &map = c.map;
    std::vector<uint8_t> namedByApart(static_cast<size_t>(c.blocks), 0);
    for (const auto &[b, record] : c.apart) {
        const int next = c.file.blockNamed(map.word(static_cast<size_t>(b), 2));
        if (next > 0 && c.apart.count(next)) namedByApart[static_cast<size_t>(next)] = 1;
    }
    std::vector<ApartRun> runs;
    std::vector<uint8_t> inRun(static_cast<size_t>(c.blocks), 0);
    auto collect = [&](int b) {
        ApartRun run;
        while (b > 0 && c.apart.count(b) && !inRun[static_cast<size_t>(b)]) {
            inRun[static_cast<size_t>(b)] = 1;
            run.starts.push_back(b);
            const uint16_t next = map.word(static_cast<size_t>(b), 2);
            run.ends = next == kNoBlockWord;
            b = c.file.blockNamed(next);
        }
        if (b > 0 && !c.apart.count(b))
            for (const FoundRecord &f : c.r.records)
                if (f.start == b) run.before = b;
        if (!run.starts.empty()) runs.push_back(std::move(run));
    };
    for (const auto &[b, record] : c.apart)
        if (!namedByApart[static_cast<size_t>(b)]) collect(b);
    for (const auto &[b, record] : c.apart)
        if (!inRun[static_cast<size_t>(b)]) collect(b);
    return runs;
}

// What the end of the list tells of the records it misses.
struct ListEnd {
    size_t missing = 0;         // records the list is known to miss (SIZE_MAX: no count)
    bool breaksInside = false;  // it breaks inside the file, not past a cut
    int lastNumber = 0;         // the block number of its last record
};

// The list breaks inside the file where one of its records is unreadable,
// or its last one names a block the file holds that is no record. A list
// that runs off the end of a file cut short may come back into it. Free
// space may hold old records that look like records apart, so they are
// taken only for records the list is known to miss: as many as the header
// counts beyond it, or, with no count to go by, where the list ends on a
// number that leads nowhere.
ListEnd listEnd(const LinkedRecovery &c) {
    const BlockMap &map = c.map;
    ListEnd end;
    const int lastListed = c.listed.empty() ? -1 : c.listed.back();
    const uint16_t lastNext =
        lastListed > 0 ? map.word(static_cast<size_t>(lastListed), 2) : kNoBlockWord;
    const int fileBlocks = static_cast<int>(blocksCovering(map.source().size()));
    const bool pastTheCut = lastNext >= fileBlocks && lastNext < fileBlocks + 64;
    end.breaksInside = c.unreadable > 0 || !pastTheCut;
    if (c.r.headerTrusted && c.header.records > c.listed.size())
        end.missing = c.header.records - c.listed.size();
    else if (!c.r.headerTrusted && (c.unreadable > 0 || lastNext != kNoBlockWord))
        end.missing = SIZE_MAX;
    end.lastNumber = lastListed > 0 ? map[static_cast<size_t>(lastListed)].number : 0;
    return end;
}

// Runs that join the list first: a damaged number skipped them. Then the
// longest, and among as long the one that starts soonest after the list's
// end.
void rankRuns(const LinkedRecovery &c, std::vector<ApartRun> &runs, int lastNumber) {
    auto rank = [&](const ApartRun &run) {
        const int head = c.map[static_cast<size_t>(run.starts[0])].number;
        const bool joinsNoRecord = run.before < 0;
        const int64_t longestFirst = -static_cast<int64_t>(run.starts.size());
        const int fromTheEnd = head > lastNumber ? head - lastNumber : kBlockNumbers + head;
        return std::make_tuple(joinsNoRecord, longestFirst, fromTheEnd);
    };
    std::stable_sort(runs.begin(), runs.end(),
                     [&](const ApartRun &a, const ApartRun &b) { return rank(a) < rank(b); });
}

// ---- Where the records apart go: a run where its last record's next one
// stands in the list, or after the list. Where the list breaks off, the
// rest of it follows in runs that break off again themselves, and one that
// ends the list; one that ends the list past a cut may be an old record in
// free space, and is taken only when it is more than one record long. Runs
// that end on no next record other than that one are old records.
void placeRecordsApart(LinkedRecovery &c) {
    std::vector<ApartRun> runs = runsApart(c);
    ListEnd end = listEnd(c);
    rankRuns(c, runs, end.lastNumber);
    bool endTaken = false;
    std::vector<std::vector<FoundRecord>> continuing;
    for (const ApartRun &run : runs) {
        if (run.starts.size() > end.missing) continue;
        if (run.before < 0) {
            if (run.ends && (endTaken || (!end.breaksInside && run.starts.size() < 2))) continue;
            endTaken = endTaken || run.ends;
        }
        end.missing -= run.starts.size();
        std::vector<FoundRecord> taken;
        for (int b : run.starts) {
            for (int k : c.apart[b].chain) c.claimed[static_cast<size_t>(k)] = 1;
            taken.push_back(std::move(c.apart[b]));
        }
        if (run.before < 0) {
            continuing.push_back(std::move(taken));
            continue;
        }
        auto at = std::find_if(c.r.records.begin(), c.r.records.end(),
                               [&](const FoundRecord &f) { return f.start == run.before; });
        c.r.records.insert(at, std::make_move_iterator(taken.begin()),
                           std::make_move_iterator(taken.end()));
    }
    // The rest of the list: the run that ends it last, the others in the
    // order their blocks were handed out.
    const BlockMap &map = c.map;
    auto endsTheList = [&](const std::vector<FoundRecord> &run) {
        return map.word(static_cast<size_t>(run.back().start), 2) == kNoBlockWord;
    };
    std::stable_sort(continuing.begin(), continuing.end(), [&](const auto &a, const auto &b) {
        if (endsTheList(a) != endsTheList(b)) return endsTheList(b);
        return map[static_cast<size_t>(a[0].start)].number <
               map[static_cast<size_t>(b[0].start)].number;
    });
    for (auto &run : continuing)
        c.r.records.insert(c.r.records.end(), std::make_move_iterator(run.begin()),
                           std::make_move_iterator(run.end()));
}

// ---- Lost records. The blocks the damage may have taken: those no
// recovered object holds, up to the highest number the file holds or its
// objects name (a file cut short names blocks it no longer has); an
// unreadable record's own blocks could have held one lost record too.
void countLost(LinkedRecovery &c) {
    const BlockMap &map = c.map;
    c.r.strayBlocks = strayBlocks(map, c.claimed, 1, c.blocks);
    int highest = 0;
    for (int b = 1; b < c.blocks; ++b)
        highest = std::max(highest, map[static_cast<size_t>(b)].number);
    for (const FoundRecord &record : c.r.records) {
        const size_t b = static_cast<size_t>(record.start);
        for (uint16_t named : {map.word(b, 0), map.word(b, 2)})
            if (named != kNoBlockWord && named < kBlockNumbers)
                highest = std::max<int>(highest, named);
    }
    uint64_t freeBlocks = 0;
    for (int n = 1; n <= highest; ++n) {
        const int b = map.indexOf(n);
        freeBlocks += b < 0 || !c.claimed[static_cast<size_t>(b)] ? 1 : 0;
    }
    countLostRecords(c.r, c.header, c.unreadable, freeBlocks + c.unreadable);
}

// ---- The repaired image -------------------------------------------------------

// Every block of a recovered object under its own number, nothing else.
LinkedImage claimedBlocks(const LinkedRecovery &c) {
    const BlockMap &map = c.map;
    int top = 0;
    for (int b = 0; b < c.blocks; ++b)
        if (c.claimed[static_cast<size_t>(b)])
            top = std::max(top, map[static_cast<size_t>(b)].number);
    LinkedImage image(top + 1);
    image.copy(map, 0, 0);
    for (int b = 1; b < c.blocks; ++b)
        if (c.claimed[static_cast<size_t>(b)])
            image.copy(map, b, map[static_cast<size_t>(b)].number);
    return image;
}

// The image as the repair writes it, and what it needs to know.
struct LinkedRepair {
    explicit LinkedRepair(LinkedRecovery &found) : found(found), image(claimedBlocks(found)) {}
    int numberOf(int index) const { return found.map[static_cast<size_t>(index)].number; }

    LinkedRecovery &found;
    LinkedImage image;
    int formBlock = -1;
};

// A partial record ends after its last whole field, the fields after it
// empty: zero bytes, over the blocks of its chain that come after, and new
// blocks where those run out.
void endPartialRecord(LinkedRepair &repair, const FoundRecord &record) {
    LinkedImage &image = repair.image;
    size_t zeros = zerosForLostFields(record, repair.found.r.fieldCount);
    const Place end = record.prefixEnd;
    int current = repair.numberOf(end.block >= 0 ? end.block : record.blocks.back());
    int at = end.block >= 0 ? end.at : kBlockSize;
    // Blocks of its chain after the prefix's last one are its own to use.
    std::vector<int> spare;
    bool after = false;
    for (int b : record.chain) {
        if (after) spare.push_back(repair.numberOf(b));
        if (repair.numberOf(b) == current) after = true;
    }
    size_t nextSpare = 0;
    for (;;) {
        const size_t n = std::min(zeros, static_cast<size_t>(kBlockSize - at));
        std::memset(image.block(current) + at, 0, static_cast<size_t>(kBlockSize - at));
        zeros -= n;
        if (zeros == 0) break;
        const int b = nextSpare < spare.size() ? spare[nextSpare++] : image.add();
        image.setLink(current, static_cast<uint16_t>(b));
        std::memset(image.block(b), 0, kBlockSize);
        current = b;
        at = kContentStartCont;
    }
    image.setLink(current, kNoBlockWord);
    for (; nextSpare < spare.size(); ++nextSpare)
        std::memset(image.block(spare[nextSpare]), 0, kBlockSize);
}

// Partial records end as endPartialRecord has it. The chain of an intact
// record keeps its links, and ends where its trusted blocks do (the items
// lie there): blocks after its items that damage took are cut off it.
void endRecordChains(LinkedRepair &repair) {
    const LinkedRecovery &c = repair.found;
    for (const FoundRecord &record : c.r.records)
        if (!record.intact) endPartialRecord(repair, record);
    for (const FoundRecord &record : c.r.records) {
        if (!record.intact) continue;
        const int lastOwn = record.chain.empty() ? -1 : record.chain.back();
        if (lastOwn >= 0 && c.map.word(static_cast<size_t>(lastOwn), 0) == kNoBlockWord) continue;
        repair.image.setLink(repair.numberOf(record.blocks.back()), kNoBlockWord);
    }
}

// The record list, in stored order.
void writeRecordList(LinkedRepair &repair) {
    Recovery &r = repair.found.r;
    r.repairedBlocks.assign(r.records.size(), -1);
    for (size_t i = 0; i < r.records.size(); ++i) {
        r.repairedBlocks[i] = repair.numberOf(r.records[i].start);
        const uint16_t next = i + 1 < r.records.size()
                                  ? static_cast<uint16_t>(repair.numberOf(r.records[i + 1].start))
                                  : kNoBlockWord;
        repair.image.setNext(r.repairedBlocks[i], next);
    }
}

// The form: as it is when it survived whole; else its complete items and
// field_N labels for the fields they do not reach.
void writeForm(LinkedRepair &repair) {
    LinkedRecovery &c = repair.found;
    if (!c.form.blocks.empty() && c.form.complete) {
        repair.formBlock = repair.numberOf(c.form.blocks[0]);
        return;
    }
    std::vector<uint8_t> content =
        mendedForm(c.formBytes, c.formFound, c.r.fieldCount, &c.r.namesGenerated);
    for (int b : c.form.blocks) std::memset(repair.image.block(repair.numberOf(b)), 0, kBlockSize);
    repair.formBlock = repair.image.chain(kContentStartForm, content);
}

// The items of a first record's content written so that the module counts
// its fields there: each item of length 0 or below as one control character
// (which reads as empty too), and an ending item after the last.
std::vector<uint8_t> itemsThatCountTheFields(const std::vector<uint8_t> &content) {
    std::vector<uint8_t> items;
    for (size_t pos = 0; pos < content.size();) {
        const size_t end = itemEnd(content, pos);
        const uint8_t low = pos + 1 < content.size() ? content[pos + 1] : 0;
        if (static_cast<int16_t>(content[pos] << 8 | low) <= 0)
            items.insert(items.end(), {0x00, 0x01, 0x01});
        else
            items.insert(items.end(), content.begin() + static_cast<std::ptrdiff_t>(pos),
                         content.begin() + static_cast<std::ptrdiff_t>(end));
        pos = std::max(end, pos + 2);
    }
    items.insert(items.end(), {0x00, 0x00});
    return items;
}

// The module counts the fields over the first record: its items before
// the first one of length 0 or below. Where the repaired first record does
// not give the count so, it is written anew with itemsThatCountTheFields.
// The layout's recovery has no module to ask, so it counts as the module
// does; the module's own reading of the finished repair (readsAsIntended in
// salvage.cpp) then checks that the records read as intended.
void keepTheFieldCountInTheFirstRecord(LinkedRepair &repair) {
    Recovery &r = repair.found.r;
    if (r.records.empty()) return;
    LinkedImage &image = repair.image;
    const int first = r.repairedBlocks[0];
    std::vector<uint8_t> &raw = image.raw();
    Source source(raw.data(), raw.size());
    BlockMap plain = BlockMap::plain(source);
    Budget check(raw.size());
    ContentReader counter(plain, Layout::Linked, first, kContentStartRecord);
    if (countFieldsAsTheModule(counter, check) == r.fieldCount) return;
    ContentReader reader(plain, Layout::Linked, first, kContentStartRecord);
    ItemsRead read = readValueItems(reader, r.fieldCount, false, check);
    std::vector<uint8_t> items = itemsThatCountTheFields(
        contentBytes(plain, Layout::Linked, first, kContentStartRecord, read.end));
    const uint16_t next = plain.word(static_cast<size_t>(first), 2);
    for (int b : reader.blocks()) std::memset(image.block(b), 0, kBlockSize);
    const int moved = image.chain(kContentStartRecord, items);
    image.setNext(moved, next);
    r.repairedBlocks[0] = moved;
    r.notes.push_back("the first record written anew, so that it gives the field count");
}

// The image's bytes with the header that describes them.
std::vector<uint8_t> finishImage(LinkedRepair &repair) {
    const LinkedRecovery &c = repair.found;
    const Recovery &r = c.r;
    std::vector<uint8_t> bytes = repair.image.take();
    putWord(bytes, kHeaderFormBlock, static_cast<uint16_t>(repair.formBlock));
    putWord(bytes, kHeaderFirstRecordBlock,
            r.repairedBlocks.empty() ? kNoBlockWord : static_cast<uint16_t>(r.repairedBlocks[0]));
    putWord(bytes, kHeaderRecordCount, static_cast<uint16_t>(r.records.size()));
    putSignature(bytes);
    bytes[kHeaderVersion] = r.headerTrusted ? c.header.version : kVersionLinkedLayout;
    return bytes;
}

}  // namespace

Recovery recoverLinkedLayout(const BlockMap &map, const Header &header, Budget &budget) {
    LinkedRecovery found(map, header, budget);
    readHeaderList(found);
    markChainStarts(found);
    findForm(found);
    findStartLikeBlocks(found);
    listWithoutTheHeader(found);
    countFields(found);
    endListWhereItDoesNotRead(found);
    readListedRecords(found);
    findRecordsApart(found);
    placeRecordsApart(found);
    countLost(found);

    LinkedRepair repair(found);
    endRecordChains(repair);
    writeRecordList(repair);
    writeForm(repair);
    keepTheFieldCountInTheFirstRecord(repair);
    found.r.image = finishImage(repair);
    return std::move(found.r);
}

}  // namespace salvage::detail
