// The linked layout: every object is a chain of blocks, each naming the
// next by its number; a record's first block also names the next record's.
// The repaired database keeps every block of a recovered object under its
// own number, so that the links inside each record still hold, and writes
// the record list, the header and whatever the damage took anew.
#include <algorithm>
#include <cstring>
#include <map>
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

}  // namespace

Recovery recoverLinkedLayout(const BlockMap &map, const Header &header, Budget &budget) {
    Recovery r;
    r.layout = Layout::Linked;
    r.headerTrusted = header.signature && header.version != kVersionRunLayout;
    LinkedFile file(map);
    const int blocks = static_cast<int>(map.size());
    std::vector<uint8_t> claimed(static_cast<size_t>(blocks), 0);
    const std::vector<uint8_t> none(static_cast<size_t>(blocks), 0);

    // ---- The record list from the header, as far as its numbers lead to
    // blocks of the file.
    std::vector<int> listed;
    if (r.headerTrusted) {
        std::vector<uint8_t> seen(static_cast<size_t>(blocks), 0);
        int b = file.blockNamed(header.word2);
        while (b > 0 && !seen[static_cast<size_t>(b)] && map.holds(static_cast<size_t>(b), 4) &&
               !map[static_cast<size_t>(b)].copy) {
            seen[static_cast<size_t>(b)] = 1;
            listed.push_back(b);
            b = file.blockNamed(map.word(static_cast<size_t>(b), 2));
        }
    }

    // Blocks that a link of another block names: no chain starts there.
    // A listed record starts a chain, unless the block numbered right before
    // it links to it: then a damaged number names a chain's continuation,
    // and the list is not followed further. A listed block that another
    // block's link names is a record only if it reads as one (below).
    std::vector<uint8_t> linkedTo(static_cast<size_t>(blocks), 0);
    for (int b = 1; b < blocks; ++b) linkedTo[static_cast<size_t>(b)] = file.named(b) ? 1 : 0;
    std::vector<uint8_t> inDoubt(listed.size(), 0);
    for (size_t i = 0; i < listed.size(); ++i) {
        if (file.continues(listed[i])) {
            listed.resize(i);
            inDoubt.resize(i);
            break;
        }
        if (i > 0 && file.named(listed[i]))
            inDoubt[i] = 1;
        else
            file.markStart(listed[i]);
    }

    // ---- The form: the header's, or a chain that no link names whose
    // items hold labels, as a form's do.
    auto formBytes = [&](const Chain &chain) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < chain.blocks.size(); ++i)
            for (int at = i == 0 ? kContentStartForm : kContentStartCont; at < kBlockSize; ++at)
                bytes.push_back(map.byte(static_cast<size_t>(chain.blocks[i]), at));
        return bytes;
    };
    Chain form;
    std::vector<uint8_t> formContentBytes;
    FormItems formFound;
    auto tryForm = [&](int b) {
        if (b <= 0) return false;
        Chain chain = file.walk(b, none);
        if (chain.blocks.empty()) return false;
        std::vector<uint8_t> bytes = formBytes(chain);
        FormItems items = formItems(bytes, false);
        if (!items.labels) return false;
        form = std::move(chain);
        formContentBytes = std::move(bytes);
        formFound = items;
        return true;
    };
    if (!(r.headerTrusted && tryForm(file.blockNamed(header.formBlock))))
        for (int b = 1; b < blocks; ++b)
            if (!linkedTo[static_cast<size_t>(b)] &&
                std::find(listed.begin(), listed.end(), b) == listed.end() && tryForm(b))
                break;
    r.formFound = !form.blocks.empty();

    // With no list from the header, the list is the longest run of record
    // starts along their next-record numbers, from one that no other names:
    // a block no link leads to, whose two numbers end or name blocks.
    auto plausible = [&](uint16_t number) {
        return number == kNoBlockWord || file.blockNamed(number) > 0;
    };
    std::vector<uint8_t> startLike(static_cast<size_t>(blocks), 0);
    for (int b = 1; b < blocks; ++b) {
        const size_t i = static_cast<size_t>(b);
        startLike[i] = !linkedTo[i] && map[i].number > 0 && !map[i].copy && map.holds(i, 4) &&
                       plausible(map.word(i, 0)) && plausible(map.word(i, 2)) &&
                       (form.blocks.empty() || b != form.blocks[0]);
    }
    auto nextStart = [&](int b) {
        const int n = file.blockNamed(map.word(static_cast<size_t>(b), 2));
        return n > 0 && startLike[static_cast<size_t>(n)] ? n : -1;
    };
    if (listed.empty()) {
        std::vector<uint8_t> namedByNext(static_cast<size_t>(blocks), 0);
        for (int b = 1; b < blocks; ++b)
            if (startLike[static_cast<size_t>(b)] && nextStart(b) > 0)
                namedByNext[static_cast<size_t>(nextStart(b))] = 1;
        // Of runs as long, the one whose first record holds the most fields:
        // old records left in free space hold a few.
        std::vector<uint8_t> seen(static_cast<size_t>(blocks), 0);
        std::vector<int> longest;
        int longestFields = -1;
        for (int head = 1; head < blocks; ++head) {
            if (!startLike[static_cast<size_t>(head)] || namedByNext[static_cast<size_t>(head)])
                continue;
            std::vector<int> run;
            for (int b = head; b > 0 && !seen[static_cast<size_t>(b)]; b = nextStart(b)) {
                seen[static_cast<size_t>(b)] = 1;
                run.push_back(b);
            }
            if (run.size() < longest.size()) continue;
            ContentReader reader = file.reader(head, kContentStartRecord, none);
            const int headFields = countFieldsAsTheModule(reader, budget);
            if (run.size() > longest.size() || headFields > longestFields) {
                longest = std::move(run);
                longestFields = headFields;
            }
        }
        listed = std::move(longest);
        for (int b : listed) file.markStart(b);
    }

    // ---- The field count: the module's count over the first record, while
    // the bytes it reads can be trusted; otherwise the most items a whole
    // chain holds before its zeros.
    int fields = -1;
    if (!listed.empty()) {
        ContentReader reader = file.reader(listed[0], kContentStartRecord, none);
        fields = countFieldsAsTheModule(reader, budget);
    }
    if (fields < 0) {
        r.fieldCountInferred = true;
        fields = 0;
        std::vector<int> candidates = listed;
        for (int b = 1; b < blocks; ++b)
            if (!linkedTo[static_cast<size_t>(b)] && map.holds(static_cast<size_t>(b), 4))
                candidates.push_back(b);
        for (int b : candidates) {
            if (budget.spent()) break;
            if (!form.blocks.empty() && b == form.blocks[0]) continue;
            Chain chain = file.walk(b, none);
            if (!chain.complete) continue;
            fields = std::max(fields, itemsBeforeZeros(map, Layout::Linked, chain.blocks,
                                                       kContentStartRecord, budget));
        }
        if (fields == 0) fields = formFound.fields;
    }
    r.fieldCount = fields;

    // The list ends before a block of the form, or a block in doubt that
    // does not read as a record whole: a damaged number named them.
    for (size_t i = 0; i < listed.size(); ++i) {
        const bool ofTheForm =
            std::find(form.blocks.begin(), form.blocks.end(), listed[i]) != form.blocks.end();
        const bool doubt = i < inDoubt.size() && inDoubt[i];
        bool reads = !ofTheForm;
        if (reads && doubt) {
            ContentReader reader = file.reader(listed[i], kContentStartRecord, none);
            reads = readValueItems(reader, fields, false, budget).complete;
        }
        if (!reads) {
            listed.resize(i);
            break;
        }
        if (doubt) file.markStart(listed[i]);
    }
    if (!form.blocks.empty())
        for (int b : form.blocks) claimed[static_cast<size_t>(b)] = 1;

    // ---- The records the list names, in its order.
    uint64_t unreadable = 0;
    auto take = [&](int first, bool apart) {
        ContentReader reader = file.reader(first, kContentStartRecord, claimed);
        ItemsRead read = readValueItems(reader, fields, false, budget);
        if (!read.complete && read.whole == 0 && fields > 0) return false;
        FoundRecord record;
        record.start = first;
        record.intact = read.complete;
        record.fieldsRead = read.whole;
        record.prefixEnd = read.end;
        record.blocks.assign(reader.blocks().begin(), reader.blocks().begin() + read.blocks);
        if (record.blocks.empty()) record.blocks.push_back(first);
        record.apart = apart;
        // The rest of its chain is its own too, as far as it holds.
        Chain chain = file.walk(first, claimed);
        for (int b : chain.blocks) claimed[static_cast<size_t>(b)] = 1;
        for (int b : record.blocks) claimed[static_cast<size_t>(b)] = 1;
        record.whole = chain.complete;
        record.chain = std::move(chain.blocks);
        r.records.push_back(std::move(record));
        return true;
    };
    for (int b : listed) {
        if (claimed[static_cast<size_t>(b)] || !take(b, false)) ++unreadable;
    }

    // ---- Records the list no longer reaches: chains that no link names,
    // whole, holding the fields, ending as the listed records do. They stand
    // in runs along their next-record numbers; a run goes where its last
    // record's next one stands in the list (a damaged number there skipped
    // it), or after the list. Free space may hold old records that look the
    // same, so runs are taken only for records the list is known to miss:
    // as many as the header counts beyond it, or, with no count to go by,
    // where the list ends on a number that leads nowhere.
    size_t zeroEnded = 0, sampled = 0;
    for (const FoundRecord &record : r.records) {
        if (!record.intact) continue;
        ++sampled;
        if (zerosAfter(map, record.chain, record.prefixEnd)) ++zeroEnded;
    }
    const bool mustEndInZeros = sampled >= 3 && 10 * zeroEnded >= 9 * sampled;
    std::map<int, FoundRecord> apart;
    if (fields > 0) {
        for (int b = 1; b < blocks && !budget.spent(); ++b) {
            if (claimed[static_cast<size_t>(b)] || !startLike[static_cast<size_t>(b)]) continue;
            Chain chain = file.walk(b, claimed);
            if (!chain.complete) continue;
            ContentReader reader = file.reader(b, kContentStartRecord, claimed);
            ItemsRead read = readValueItems(reader, fields, false, budget);
            if (!read.complete) continue;
            if (mustEndInZeros && !zerosAfter(map, chain.blocks, read.end)) continue;
            // Its items must lie in its own chain.
            bool inChain = true;
            for (size_t i = 0; i < read.blocks && inChain; ++i)
                inChain = std::find(chain.blocks.begin(), chain.blocks.end(), reader.blocks()[i]) !=
                          chain.blocks.end();
            if (!inChain) continue;
            FoundRecord record;
            record.start = b;
            record.intact = true;
            record.fieldsRead = fields;
            record.prefixEnd = read.end;
            record.blocks.assign(reader.blocks().begin(), reader.blocks().begin() + read.blocks);
            record.apart = true;
            record.whole = true;
            record.chain = chain.blocks;
            apart.emplace(b, std::move(record));
        }
    }
    {
        std::vector<uint8_t> namedByApart(static_cast<size_t>(blocks), 0);
        for (const auto &[b, record] : apart) {
            const int next = file.blockNamed(map.word(static_cast<size_t>(b), 2));
            if (next > 0 && apart.count(next)) namedByApart[static_cast<size_t>(next)] = 1;
        }
        struct Run {
            std::vector<int> starts;
            int before = -1;    // the listed record its last one names
            bool ends = false;  // its last one names no next record
        };
        std::vector<Run> runs;
        std::vector<uint8_t> inRun(static_cast<size_t>(blocks), 0);
        auto collect = [&](int b) {
            Run run;
            while (b > 0 && apart.count(b) && !inRun[static_cast<size_t>(b)]) {
                inRun[static_cast<size_t>(b)] = 1;
                run.starts.push_back(b);
                const uint16_t next = map.word(static_cast<size_t>(b), 2);
                run.ends = next == kNoBlockWord;
                b = file.blockNamed(next);
            }
            if (b > 0 && !apart.count(b))
                for (const FoundRecord &f : r.records)
                    if (f.start == b) run.before = b;
            if (!run.starts.empty()) runs.push_back(std::move(run));
        };
        for (const auto &[b, record] : apart)
            if (!namedByApart[static_cast<size_t>(b)]) collect(b);
        for (const auto &[b, record] : apart)
            if (!inRun[static_cast<size_t>(b)]) collect(b);

        // The list breaks inside the file where one of its records is
        // unreadable, or its last one names a block the file holds that is no
        // record. A list that runs off the end of a file cut short may come
        // back into it: runs whose own last record names a further record are
        // the list's, while one that ends the list may be an old record in
        // free space, and is taken only when it is more than one record long.
        const int lastListed = listed.empty() ? -1 : listed.back();
        const uint16_t lastNext =
            lastListed > 0 ? map.word(static_cast<size_t>(lastListed), 2) : kNoBlockWord;
        const int fileBlocks = static_cast<int>(blocksCovering(map.source().size()));
        const bool pastTheCut = lastNext >= fileBlocks && lastNext < fileBlocks + 64;
        const bool breaksInside = unreadable > 0 || !pastTheCut;
        size_t missing = 0;
        if (r.headerTrusted && header.records > listed.size())
            missing = header.records - listed.size();
        else if (!r.headerTrusted && (unreadable > 0 || lastNext != kNoBlockWord))
            missing = SIZE_MAX;
        // Runs that join the list are taken first: a damaged number skipped
        // them. Where the list breaks off, the rest of it follows in runs
        // that break off again themselves, and one that ends the list: the
        // longest, and among as long the one that starts soonest after the
        // list's end. Runs that end on no next record other than that one
        // are old records.
        const int lastNumber = lastListed > 0 ? map[static_cast<size_t>(lastListed)].number : 0;
        auto rank = [&](const Run &run) {
            const int head = map[static_cast<size_t>(run.starts[0])].number;
            return std::make_tuple(
                run.before<0, -static_cast<int64_t>(run.starts.size()), head> lastNumber
                    ? head - lastNumber
                    : kBlockNumbers + head);
        };
        std::stable_sort(runs.begin(), runs.end(),
                         [&](const Run &a, const Run &b) { return rank(a) < rank(b); });
        bool endTaken = false;
        std::vector<std::vector<FoundRecord>> continuing;
        for (const Run &run : runs) {
            if (run.starts.size() > missing) continue;
            if (run.before < 0) {
                if (run.ends && (endTaken || (!breaksInside && run.starts.size() < 2))) continue;
                endTaken = endTaken || run.ends;
            }
            missing -= run.starts.size();
            std::vector<FoundRecord> taken;
            for (int b : run.starts) {
                for (int k : apart[b].chain) claimed[static_cast<size_t>(k)] = 1;
                taken.push_back(std::move(apart[b]));
            }
            if (run.before < 0) {
                continuing.push_back(std::move(taken));
                continue;
            }
            auto at = std::find_if(r.records.begin(), r.records.end(),
                                   [&](const FoundRecord &f) { return f.start == run.before; });
            r.records.insert(at, std::make_move_iterator(taken.begin()),
                             std::make_move_iterator(taken.end()));
        }
        // The rest of the list: the run that ends it last, the others in the
        // order their blocks were handed out.
        auto endsTheList = [&](const std::vector<FoundRecord> &run) {
            return map.word(static_cast<size_t>(run.back().start), 2) == kNoBlockWord;
        };
        std::stable_sort(continuing.begin(), continuing.end(), [&](const auto &a, const auto &b) {
            if (endsTheList(a) != endsTheList(b)) return endsTheList(b);
            return map[static_cast<size_t>(a[0].start)].number <
                   map[static_cast<size_t>(b[0].start)].number;
        });
        for (auto &run : continuing)
            r.records.insert(r.records.end(), std::make_move_iterator(run.begin()),
                             std::make_move_iterator(run.end()));
    }

    r.strayBlocks = strayBlocks(map, claimed, 1, blocks);

    // ---- Lost records.
    // The blocks the damage may have taken: those no recovered object holds,
    // up to the highest number the file holds or its objects name (a file
    // cut short names blocks it no longer has).
    int highest = 0;
    for (int b = 1; b < blocks; ++b)
        highest = std::max(highest, map[static_cast<size_t>(b)].number);
    for (const FoundRecord &record : r.records) {
        const size_t b = static_cast<size_t>(record.start);
        for (uint16_t named : {map.word(b, 0), map.word(b, 2)})
            if (named != kNoBlockWord && named < kBlockNumbers)
                highest = std::max<int>(highest, named);
    }
    uint64_t freeBlocks = 0;
    for (int n = 1; n <= highest; ++n) {
        const int b = map.indexOf(n);
        freeBlocks += b < 0 || !claimed[static_cast<size_t>(b)] ? 1 : 0;
    }
    // An unreadable record's own blocks could have held one lost record.
    countLostRecords(r, header, unreadable, freeBlocks + unreadable);

    // ---- The repaired image: every block of a recovered object under its
    // own number, nothing else.
    int top = 0;
    for (int b = 0; b < blocks; ++b)
        if (claimed[static_cast<size_t>(b)])
            top = std::max(top, map[static_cast<size_t>(b)].number);
    LinkedImage image(top + 1);
    image.copy(map, 0, 0);
    for (int b = 1; b < blocks; ++b)
        if (claimed[static_cast<size_t>(b)]) image.copy(map, b, map[static_cast<size_t>(b)].number);
    auto numberOf = [&](int index) { return map[static_cast<size_t>(index)].number; };

    // Partial records end after their last whole field, the fields after it
    // empty: zero bytes, over the blocks of their chain that come after, and
    // new blocks where those run out.
    for (FoundRecord &record : r.records) {
        if (record.intact) {
            // The chain ends where its trusted blocks do: the items lie there.
            continue;
        }
        size_t zeros = zerosForLostFields(record, fields);
        const Place end = record.prefixEnd;
        int current = end.block >= 0 ? numberOf(end.block) : numberOf(record.blocks.back());
        int at = end.block >= 0 ? end.at : kBlockSize;
        // Blocks of its chain after the prefix's last one are its own to use.
        std::vector<int> spare;
        bool after = false;
        for (int b : record.chain) {
            if (after) spare.push_back(numberOf(b));
            if (numberOf(b) == current) after = true;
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
    // The chain of an intact record keeps its links; blocks after its items
    // that damage took are cut off it.
    for (FoundRecord &record : r.records) {
        if (!record.intact) continue;
        const int lastOwn = record.chain.empty() ? -1 : record.chain.back();
        if (lastOwn >= 0 && map.word(static_cast<size_t>(lastOwn), 0) == kNoBlockWord) continue;
        image.setLink(numberOf(record.blocks.back()), kNoBlockWord);
    }

    // The record list, in stored order.
    r.repairedBlocks.assign(r.records.size(), -1);
    for (size_t i = 0; i < r.records.size(); ++i) {
        r.repairedBlocks[i] = numberOf(r.records[i].start);
        const uint16_t next = i + 1 < r.records.size()
                                  ? static_cast<uint16_t>(numberOf(r.records[i + 1].start))
                                  : kNoBlockWord;
        image.setNext(r.repairedBlocks[i], next);
    }

    // The form: as it is when it survived whole; else its complete items
    // and field_N labels for the fields they do not reach.
    int formBlock = -1;
    if (!form.blocks.empty() && form.complete) {
        formBlock = numberOf(form.blocks[0]);
    } else {
        std::vector<uint8_t> content =
            mendedForm(formContentBytes, formFound, fields, &r.namesGenerated);
        for (int b : form.blocks) std::memset(image.block(numberOf(b)), 0, kBlockSize);
        formBlock = image.chain(kContentStartForm, content);
    }

    // The module counts the fields over the first record: its items before
    // the first one of length 0 or below. Where the repaired first record
    // does not give the count so, it is written anew with each empty item
    // as one control character (which reads as empty too) and an ending
    // item after the last field.
    if (!r.records.empty()) {
        const int first = r.repairedBlocks[0];
        std::vector<uint8_t> &raw = image.raw();
        Source source(raw.data(), raw.size());
        BlockMap plain = BlockMap::plain(source);
        Budget check(raw.size());
        ContentReader counter(plain, Layout::Linked, first, kContentStartRecord);
        if (countFieldsAsTheModule(counter, check) != fields) {
            ContentReader reader(plain, Layout::Linked, first, kContentStartRecord);
            ItemsRead read = readValueItems(reader, fields, false, check);
            std::vector<uint8_t> content =
                contentBytes(plain, Layout::Linked, first, kContentStartRecord, read.end);
            std::vector<uint8_t> items;
            for (size_t pos = 0; pos < content.size();) {
                const size_t end = itemEnd(content, pos);
                if (static_cast<int16_t>(content[pos] << 8 |
                                         (pos + 1 < content.size() ? content[pos + 1] : 0)) <= 0)
                    items.insert(items.end(), {0x00, 0x01, 0x01});
                else
                    items.insert(items.end(), content.begin() + static_cast<std::ptrdiff_t>(pos),
                                 content.begin() + static_cast<std::ptrdiff_t>(end));
                pos = std::max(end, pos + 2);
            }
            items.insert(items.end(), {0x00, 0x00});
            const uint16_t next = plain.word(static_cast<size_t>(first), 2);
            for (int b : reader.blocks()) std::memset(image.block(b), 0, kBlockSize);
            const int moved = image.chain(kContentStartRecord, items);
            image.setNext(moved, next);
            r.repairedBlocks[0] = moved;
            r.notes.push_back("the first record written anew, so that it gives the field count");
        }
    }

    std::vector<uint8_t> bytes = image.take();
    putWord(bytes, kHeaderFormBlock, static_cast<uint16_t>(formBlock));
    putWord(bytes, kHeaderFirstRecordBlock,
            r.repairedBlocks.empty() ? kNoBlockWord : static_cast<uint16_t>(r.repairedBlocks[0]));
    putWord(bytes, kHeaderRecordCount, static_cast<uint16_t>(r.records.size()));
    putSignature(bytes);
    bytes[kHeaderVersion] = r.headerTrusted ? header.version : kVersionLinkedLayout;
    r.image = std::move(bytes);
    return r;
}

}  // namespace salvage::detail
