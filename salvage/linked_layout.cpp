// The linked layout: every object is a chain of blocks, each naming the next
// by its number, and each record's first block names the next record's.
// A chain is followed only while its links stay plausible: inside the file,
// not visited before, to a block whose own link is plausible too. Records
// that the record list no longer reaches are found from the blocks that no
// link names.
#include <algorithm>
#include <map>

#include "recovery.h"

namespace salvage::detail {

namespace {

constexpr int kRecordContent = kObjectStartContent;

class LinkedFile {
public:
    explicit LinkedFile(const FileView &file)
        : file_(file),
          blocks_(file.blocks()),
          stamp_(static_cast<size_t>(blocks_), 0),
          namedBy_(static_cast<size_t>(blocks_), 0),
          owner_(static_cast<size_t>(blocks_), kNobody),
          start_(static_cast<size_t>(blocks_), 0) {
        // Which block's link leads to each block. A block that several links
        // name keeps the one from the block before it, as blocks are handed
        // out in order; with none such it belongs to no chain.
        for (int b = 1; b < blocks_; ++b) {
            if (!hasLink(b)) continue;
            uint16_t l = link(b);
            if (l == kNoBlock || !plausible(l) || l == b) continue;
            ++namedBy_[l];
            if (namedBy_[l] == 1 || b == l - 1)
                owner_[l] = b;
            else if (owner_[l] != l - 1)
                owner_[l] = kNobody;
        }
    }

    int blocks() const { return blocks_; }
    bool plausible(uint16_t link) const {
        return link == kNoBlock || (link >= 1 && link < blocks_);
    }
    // The block's link, and whether its two bytes are in the file.
    bool hasLink(int block) const { return file_.has(file_.blockOffset(block) + 1); }
    uint16_t link(int block) const { return file_.word(file_.blockOffset(block)); }
    bool hasNext(int block) const { return file_.has(file_.blockOffset(block) + 3); }
    bool whole(int block) const { return file_.has(file_.blockOffset(block) + kBlockSize - 1); }
    uint16_t next(int block) const { return file_.word(file_.blockOffset(block) + 2); }
    // Whether any plausible link names the block, and which block's link
    // leads to it.
    bool named(int block) const { return namedBy_[block] != 0; }
    int owner(int block) const { return owner_[block]; }
    // A record's first block, as the record list names it: no chain runs
    // through it.
    void markStart(int block) { start_[block] = 1; }

    // A record's or the form's chain from its first block, over the blocks
    // that can be trusted. `complete` when it ended with the link -1.
    Content chain(int first, int firstFrom, const std::vector<char> &claimed, Budget &budget) {
        Content c;
        if (first < 1 || first >= blocks_ || claimed[first] || !hasLink(first)) return c;
        c.append(file_, first, firstFrom);
        uint16_t l = link(first);
        if (!plausible(l)) return c;
        ++generation_;
        stamp_[first] = generation_;
        int from = first;
        while (l != kNoBlock) {
            // Content goes on past a block only when all of it is there.
            if (!whole(from)) return c;
            if (claimed[l] || stamp_[l] == generation_ || owner_[l] != from || start_[l] ||
                !hasLink(l) || !budget.spend(kBlockSize))
                return c;
            uint16_t after = link(l);
            if (!plausible(after)) return c;  // a block with no plausible link is not trusted
            c.append(file_, l, kContContent);
            stamp_[l] = generation_;
            from = l;
            l = after;
        }
        c.complete = true;
        return c;
    }

private:
    static constexpr int kNobody = -1;

    const FileView &file_;
    int blocks_;
    std::vector<uint32_t> stamp_;
    uint32_t generation_ = 0;
    std::vector<uint32_t> namedBy_;
    std::vector<int> owner_;
    std::vector<char> start_;
};

void claim(std::vector<char> &claimed, const Content &c) {
    for (int b : c.blocks) claimed[b] = 1;
}

}  // namespace

Recovery recoverLinkedLayout(const FileView &file) {
    Recovery r = fromHeader(file, Layout::Linked);
    const bool trusted = r.headerLayout;

    LinkedFile linked(file);
    const int blocks = linked.blocks();
    Budget budget(file.size());
    const std::vector<char> none(static_cast<size_t>(blocks), 0);

    auto mayStartRecord = [&](int b) {
        return b >= 1 && b < blocks && linked.hasNext(b) && linked.plausible(linked.link(b)) &&
               linked.plausible(linked.next(b)) && linked.next(b) != b;
    };
    // A record that the header or a record names may also name a next
    // record that a cut took off the file.
    auto mayStartNamedRecord = [&](int b) {
        uint16_t next = linked.next(b);
        return b >= 1 && b < blocks && linked.hasNext(b) && linked.plausible(linked.link(b)) &&
               next != b && next != 0 && (next == kNoBlock || next < kMaxBlocks);
    };

    // The record list from the header, as far as its links are plausible.
    std::vector<int> listed;
    bool listEnded = false;
    if (trusted) {
        std::vector<char> seen(static_cast<size_t>(blocks), 0);
        uint16_t rec = file.word(2);
        while (rec != kNoBlock && linked.plausible(rec) && !seen[rec] && linked.hasNext(rec)) {
            listed.push_back(rec);
            seen[rec] = 1;
            rec = linked.next(rec);
        }
        listEnded = rec == kNoBlock;
        // A listed block that a link names may be a chain's continuation
        // that a damaged number points at: it is no record start of its own
        // until its chain proves it.
        for (int b : listed)
            if (!linked.named(b)) linked.markStart(b);
    }

    // The form's first block: the header's, or a chain whose items hold
    // labels, as a form's do.
    auto holdsAForm = [&](int b) {
        return linked.hasLink(b) &&
               holdsLabels(linked.chain(b, kFormStartContent, none, budget), false);
    };
    int formBlock = -1;
    if (trusted && file.word(0) != kNoBlock && linked.plausible(file.word(0)) &&
        holdsAForm(file.word(0)))
        formBlock = file.word(0);
    for (int b = 1; b < blocks && formBlock < 0; ++b)
        if (!linked.named(b) && holdsAForm(b)) formBlock = b;

    // The field count: the reader's count over the first record when its
    // chain is whole; otherwise the most items a whole chain holds.
    int fields = -1;
    if (!listed.empty() && !linked.named(listed[0])) {
        Content first = linked.chain(listed[0], kRecordContent, none, budget);
        if (first.complete && !first.cut) fields = fieldsCountedByTheReader(first);
    }
    if (fields < 0) {
        r.fieldCountInferred = true;
        fields = 0;
        if (formBlock >= 0) {
            Content form = linked.chain(formBlock, kFormStartContent, none, budget);
            if (form.complete) fields = formPrefix(form, false).fieldsServed;
        }
        std::vector<int> candidates = listed;
        for (int b = 1; b < blocks; ++b)
            if (!linked.named(b)) candidates.push_back(b);
        for (int b : candidates) {
            if (b == formBlock || !mayStartRecord(b)) continue;
            Content c = linked.chain(b, kRecordContent, none, budget);
            if (c.complete) fields = std::max(fields, itemsBeforeZeros(c, false));
        }
        fields = std::min(fields, kMostFields);
    }

    // How this file's records end, from the listed ones; with no list, from
    // every whole chain that no link names.
    Conventions conventions;
    auto learnFrom = [&](int b) {
        Content c = linked.chain(b, kRecordContent, none, budget);
        FieldParse p = parseFields(c, fields, false, false);
        if (c.complete && p.complete) conventions.learn(c, p);
    };
    for (int rec : listed) learnFrom(rec);
    if (conventions.sampled < 3)
        for (int b = 1; b < blocks && !budget.exhausted(); ++b)
            if (!linked.named(b) && b != formBlock && mayStartRecord(b)) learnFrom(b);

    std::vector<char> claimed(static_cast<size_t>(blocks), 0);
    std::map<int, FoundRecord> found;  // by first block
    std::vector<int> evidence;         // record starts named by the header or by a record
    bool everyListedWhole = true;
    auto accept = [&](int b, const Content &c, const FieldParse &p) {
        FoundRecord record;
        record.firstBlock = b;
        record.fields = storedFields(c, p);
        record.intact = p.complete;
        record.nextRecord = linked.next(b);
        claim(claimed, c);
        found[b] = std::move(record);
        if (linked.plausible(linked.next(b)) && linked.next(b) != kNoBlock)
            evidence.push_back(linked.next(b));
    };

    // Listed records whose chain is whole and holds the fields.
    for (int rec : listed) {
        Content c = linked.chain(rec, kRecordContent, claimed, budget);
        FieldParse p = parseFields(c, fields, false, false);
        if (c.complete && p.complete && (!conventions.hold() || conventions.met(c, p)))
            accept(rec, c, p);
        else
            everyListedWhole = false;
    }

    if (formBlock >= 0) {
        Content c = linked.chain(formBlock, kFormStartContent, claimed, budget);
        if (!c.blocks.empty()) {
            r.form = formFrom(c, c.complete, false);
            claim(claimed, c);
        }
    }

    // Records the list no longer reaches: chains that no link names, whole,
    // holding exactly the fields in plausible text, as the file's records do.
    // A block right behind one whose link was damaged is more likely that
    // chain's lost continuation than a record, unless a record names it.
    std::vector<char> namedByNext(static_cast<size_t>(blocks), 0);
    for (int b = 1; b < blocks; ++b)
        if (linked.hasNext(b) && linked.next(b) >= 1 && linked.next(b) < blocks)
            namedByNext[linked.next(b)] = 1;
    auto brokenLinkBefore = [&](int b) {
        int before = b - 1;
        if (before < 1 || !linked.hasNext(before) || linked.link(before) == 0 ||
            linked.plausible(linked.link(before)))
            return false;
        // The block before is part of a chain (a continuation, or a record
        // whose next-record number is still plausible): only its link is bad.
        return linked.named(before) ||
               (namedByNext[before] && linked.plausible(linked.next(before)));
    };
    bool apartFromTheList = false;
    if (conventions.hold() && fields > 0) {
        for (int b = 1; b < blocks && !budget.exhausted(); ++b) {
            if (claimed[b] || linked.named(b) || found.count(b) || !mayStartRecord(b)) continue;
            if (!namedByNext[b] && brokenLinkBefore(b)) continue;
            Content c = linked.chain(b, kRecordContent, claimed, budget);
            if (!c.complete) continue;
            FieldParse p = parseFields(c, fields, false, true);
            if (!p.complete || !conventions.met(c, p)) continue;
            accept(b, c, p);
            apartFromTheList = true;
        }
    }

    // Records hit by damage, where the header or a record names them: the
    // fields of plausible text before the damage.
    std::vector<int> work;
    for (int rec : listed)
        if (!found.count(rec)) work.push_back(rec);
    work.insert(work.end(), evidence.begin(), evidence.end());
    evidence.clear();
    for (size_t i = 0; i < work.size(); ++i) {
        int b = work[i];
        if (found.count(b) || b < 1 || b >= blocks || claimed[b]) continue;
        // A first block whose own numbers are not plausible (zeros, junk) holds
        // no record.
        if (!mayStartNamedRecord(b)) {
            ++r.unreadableStarts;
            continue;
        }
        Content c = linked.chain(b, kRecordContent, claimed, budget);
        FieldParse p = parseFields(c, fields, false, true);
        if (c.blocks.empty() || (p.fields.empty() && fields > 0)) {
            ++r.unreadableStarts;
            if (!c.blocks.empty()) claimed[b] = 1;
            continue;
        }
        accept(b, c, p);
        if (std::find(listed.begin(), listed.end(), b) == listed.end()) apartFromTheList = true;
        work.insert(work.end(), evidence.begin(), evidence.end());
        evidence.clear();
    }

    // Stored order: the header's list first, then the other records along
    // their next-record numbers, each run of them from its first block.
    std::vector<char> placed(static_cast<size_t>(blocks), 0);
    auto place = [&](int b) {
        placed[b] = 1;
        r.records.push_back(found[b]);
    };
    for (int rec : listed)
        if (found.count(rec) && !placed[rec]) place(rec);
    std::vector<char> namedByRecord(static_cast<size_t>(blocks), 0);
    for (const auto &[b, record] : found)
        if (record.nextRecord != kNoBlock && record.nextRecord < blocks &&
            found.count(record.nextRecord))
            namedByRecord[record.nextRecord] = 1;
    auto follow = [&](int b) {
        while (found.count(b) && !placed[b]) {
            place(b);
            uint16_t next = found[b].nextRecord;
            if (next == kNoBlock || next >= blocks) break;
            b = next;
        }
    };
    for (const auto &[b, record] : found)
        if (!placed[b] && !namedByRecord[b]) follow(b);
    for (const auto &[b, record] : found)
        if (!placed[b]) follow(b);

    r.fieldCount = fields;
    r.clean = trusted && !r.fieldCountInferred && listEnded && everyListedWhole &&
              !apartFromTheList && r.form.present && r.form.whole && formBlock == file.word(0) &&
              !listed.empty() && r.headerRecordCount == listed.size();
    return r;
}

}  // namespace salvage::detail
