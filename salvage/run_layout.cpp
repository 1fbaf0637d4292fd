// The run layout: every object is a run of consecutive blocks, whose first
// byte gives each block's type. A record is found by its start block and
// read over the continuation blocks that follow it; the block count in its
// start block says where the run should end.
#include <algorithm>

#include "db_writer.h"
#include "recovery.h"

namespace salvage::detail {

namespace {

constexpr uint8_t kRecordStart = fcdwriter::kTypeRecordStart;
constexpr uint8_t kFormStart = fcdwriter::kTypeFormStart;
constexpr uint8_t kSpecStart = fcdwriter::kTypeSpecStart;
constexpr uint8_t kRecordCont = fcdwriter::kTypeRecordCont;
constexpr uint8_t kFormCont = fcdwriter::kTypeFormCont;
constexpr uint8_t kSpecCont = fcdwriter::kTypeSpecCont;

struct Extent {
    int start = 0;
    int typeEnd = 0;     // the first block after the start that does not continue it
    int nominalEnd = 0;  // start + its block count; 0 when the count cannot be right
    bool whole() const { return nominalEnd != 0 && nominalEnd <= typeEnd; }
};

class RunFile {
public:
    // With `zeroSecondByte`, a block whose second byte is not zero continues
    // no run: in a file whose runs all have it zero, such a block is junk.
    RunFile(const FileView &file, bool zeroSecondByte)
        : file_(file), blocks_(file.blocks()), zeroSecondByte_(zeroSecondByte) {
        // For each continuation type, where the run of blocks of that type
        // that covers block b ends: one pass from the end.
        for (int t = 0; t < 3; ++t) {
            contEnd_[t].assign(static_cast<size_t>(blocks_) + 1, blocks_);
            for (int b = blocks_ - 1; b >= 0; --b)
                contEnd_[t][b] = type(b) == t + 1 && sound(b) ? contEnd_[t][b + 1] : b;
        }
    }

    int blocks() const { return blocks_; }
    uint8_t type(int block) const { return file_.byte(file_.blockOffset(block)); }
    uint8_t secondByte(int block) const { return file_.byte(file_.blockOffset(block) + 1); }
    bool sound(int block) const { return !zeroSecondByte_ || secondByte(block) == 0; }
    uint16_t count(int block) const { return file_.word(file_.blockOffset(block) + 2); }

    Extent extent(int start, uint8_t contType) const {
        Extent e{start, contEnd_[contType - 1][start + 1], 0};
        int count = this->count(start);
        if (count >= 1 && start + count <= kMaxBlocks) e.nominalEnd = start + count;
        return e;
    }

    Content content(int start, int end, int firstFrom) const {
        Content c;
        c.append(file_, start, firstFrom);
        for (int b = start + 1; b < end && b < blocks_; ++b) c.append(file_, b, kContContent);
        return c;
    }

private:
    const FileView &file_;
    int blocks_;
    bool zeroSecondByte_;
    std::vector<int> contEnd_[3];
};

// Whether the blocks of the runs whose types and counts agree all have a
// zero second byte, as the file's writer left them.
bool secondBytesAreZero(const FileView &file) {
    RunFile run(file, false);
    size_t sampled = 0, zero = 0;
    for (int b = kFirstRunBlock; b < run.blocks(); ++b) {
        uint8_t t = run.type(b);
        if (t != kRecordStart && t != kFormStart && t != kSpecStart) continue;
        Extent e = run.extent(b, static_cast<uint8_t>(t & 0x0F));
        if (!e.whole()) continue;
        for (int k = b; k < e.nominalEnd; ++k, ++sampled) zero += run.secondByte(k) == 0 ? 1 : 0;
    }
    return sampled >= 8 && zero * 20 >= sampled * 19;
}

// The module's block scan: true when it takes the file's structure.
bool moduleTakesStructure(const FileView &file) {
    auto s16 = [&](size_t offset) { return static_cast<int16_t>(file.word(offset)); };
    int16_t formBlock = s16(0), lastBlock = s16(2), specBlock = s16(32);
    uint16_t records = file.word(6);
    if (records == 0) return false;
    // The end-of-block seeks: negative offsets are refused.
    if (formBlock < 0 || lastBlock < 0 || (specBlock != -1 && specBlock < 0)) return false;
    int16_t due = 0, formLast = 0, starts = 0;
    uint8_t expected = 0;
    for (int b = kFirstRunBlock; b <= lastBlock; ++b) {
        uint8_t t = file.byte(file.blockOffset(b));
        if (due > 0) {
            if (t != expected) return false;
            --due;
            continue;
        }
        auto runCount = [&] { return static_cast<int16_t>(file.word(file.blockOffset(b) + 2)); };
        if (t == kFormStart) {
            if (b != formBlock) return false;
            int16_t c = runCount();
            due = static_cast<int16_t>(c - 1);
            formLast = static_cast<int16_t>(formBlock + c - 1);
            expected = kFormCont;
        } else if (t == kSpecStart) {
            if (b != specBlock) return false;
            due = static_cast<int16_t>(runCount() - 1);
            expected = kSpecCont;
        } else if (t == kRecordStart) {
            ++starts;
            due = static_cast<int16_t>(runCount() - 1);
            expected = kRecordCont;
        }
    }
    return due <= 0 && static_cast<uint16_t>(starts) == records && formLast != 0;
}

// How many of the content's blocks the fields read reach into.
int blocksHoldingFields(const Content &c, const FieldParse &p) {
    return p.fields.empty() ? 1 : static_cast<int>(c.blockIndexBefore(p.fields.back().end)) + 1;
}

void claim(std::vector<char> &claimed, int from, int to) {
    for (int b = from; b < to && b < static_cast<int>(claimed.size()); ++b) claimed[b] = 1;
}

}  // namespace

Recovery recoverRunLayout(const FileView &file) {
    Recovery r = fromHeader(file, Layout::Run);
    const bool trusted = r.headerLayout;

    RunFile run(file, secondBytesAreZero(file));
    const int blocks = run.blocks();
    Budget budget(file.size());
    // The record start blocks, each with its extent and, when its run is
    // whole, the run's content and the items it holds before its zeros:
    // built once, read by the field count, the conventions and the records.
    struct Start {
        int block = 0;
        Extent extent;
        Content whole;
        int items = -1;
    };
    std::vector<Start> starts;
    for (int b = kFirstRunBlock; b < blocks; ++b) {
        if (run.type(b) != kRecordStart) continue;
        Start start;
        start.block = b;
        start.extent = run.extent(b, kRecordCont);
        if (start.extent.whole()) {
            start.whole = run.content(b, start.extent.nominalEnd, kObjectStartContent);
            start.items = itemsBeforeZeros(start.whole, true);
        }
        starts.push_back(std::move(start));
    }

    // The form: at the header's form block, or the first form start block
    // whose items hold labels.
    int formBlock = -1;
    if (trusted) {
        int named = static_cast<int16_t>(file.word(0));
        if (named >= kFirstRunBlock && named < blocks && run.type(named) == kFormStart)
            formBlock = named;
    }
    for (int b = kFirstRunBlock; b < blocks && formBlock < 0; ++b) {
        if (run.type(b) != kFormStart) continue;
        Extent e = run.extent(b, kFormCont);
        if (holdsLabels(run.content(b, e.typeEnd, kFormStartContent), true)) formBlock = b;
    }
    Extent formExtent = formBlock >= 0 ? run.extent(formBlock, kFormCont) : Extent{};
    Content formContent = formBlock >= 0 ? run.content(formBlock,
                                                       formExtent.whole() ? formExtent.nominalEnd
                                                                          : formExtent.typeEnd,
                                                       kFormStartContent)
                                         : Content{};

    // The field count: the header's, while the records whose runs are whole
    // bear it out (they hold it, and no more items than it); otherwise the
    // most items that a whole record, the form or the spec run holds.
    int mostItems =
        formBlock >= 0 && formExtent.whole() ? formPrefix(formContent, true).fieldsServed : 0;
    for (const Start &start : starts)
        if (start.extent.whole()) mostItems = std::max(mostItems, start.items);
    int fields = -1;
    if (trusted && file.word(22) <= kMostFields) {
        int headerFields = file.word(22), whole = 0, misfit = 0, more = 0;
        for (const Start &start : starts) {
            if (!start.extent.whole()) continue;
            ++whole;
            if (!parseFields(start.whole, headerFields, true, false).complete) ++misfit;
            if (start.items > headerFields) ++more;
        }
        if (misfit * 10 <= whole && more * 10 <= whole &&
            (mostItems == 0 || headerFields <= mostItems))
            fields = headerFields;
    }
    if (fields < 0) {
        r.fieldCountInferred = true;
        fields = mostItems;
    }

    Conventions conventions;
    for (const Start &start : starts) {
        if (!start.extent.whole()) continue;
        FieldParse p = parseFields(start.whole, fields, true, false);
        if (p.complete) conventions.learn(start.whole, p);
    }

    std::vector<char> claimed(static_cast<size_t>(blocks), 0);
    bool everyRecordWhole = true;
    for (const Start &s : starts) {
        const int start = s.block;
        const Extent &e = s.extent;
        FoundRecord record;
        record.firstBlock = start;
        if (e.whole()) {
            FieldParse p = parseFields(s.whole, fields, true, false);
            if (p.complete && (!conventions.hold() || conventions.met(s.whole, p))) {
                record.fields = storedFields(s.whole, p);
                record.intact = true;
                claim(claimed, start, e.nominalEnd);
                r.records.push_back(std::move(record));
                continue;
            }
        }
        // Hit by damage: only the continuation blocks that follow are
        // trusted, and only fields of plausible text are read from them.
        everyRecordWhole = false;
        Content c = run.content(start, e.typeEnd, kObjectStartContent);
        FieldParse p = parseFields(c, fields, true, true);
        if (p.fields.empty() && fields > 0) {
            ++r.unreadableStarts;
            claim(claimed, start, e.typeEnd);
            continue;
        }
        record.fields = storedFields(c, p);
        record.intact = p.complete;
        int used = p.complete ? start + blocksHoldingFields(c, p) : e.typeEnd;
        if (e.whole()) used = std::max(used, e.nominalEnd);
        claim(claimed, start, used);
        r.records.push_back(std::move(record));
    }

    if (formBlock >= 0) {
        r.form = formFrom(formContent, formExtent.whole(), true);
        claim(claimed, formBlock, r.form.whole ? formExtent.nominalEnd : formExtent.typeEnd);
    }

    // The spec run: at the header's spec block, which may name one that is
    // not there (the widths then stay 10), or the first spec start block.
    int specBlock = -1;
    bool specNamed = false;
    if (trusted) {
        int named = static_cast<int16_t>(file.word(32));
        specNamed = named != -1;
        if (named >= kFirstRunBlock && named < blocks && run.type(named) == kSpecStart)
            specBlock = named;
    } else {
        for (int b = kFirstRunBlock; b < blocks && specBlock < 0; ++b)
            if (run.type(b) == kSpecStart && !claimed[b]) specBlock = b;
    }
    if (specBlock >= 0) {
        Extent e = run.extent(specBlock, kSpecCont);
        FoundText spec;
        spec.present = true;
        spec.whole = e.whole();
        Content c =
            run.content(specBlock, spec.whole ? e.nominalEnd : e.typeEnd, kObjectStartContent);
        spec.items = spec.whole ? c.bytes : specPrefix(c, true);
        claim(claimed, specBlock, spec.whole ? e.nominalEnd : e.typeEnd);
        r.spec = std::move(spec);
    } else if (specNamed) {
        r.spec = FoundText{true, true, {}, {}, 0};
    }

    // Records whose start block lost its type: a block whose count and
    // continuation blocks make a run that holds exactly the fields, as the
    // file's other records do.
    bool orphansFound = false;
    if (conventions.hold() && fields > 0) {
        for (int b = kFirstRunBlock; b < blocks && !budget.exhausted(); ++b) {
            uint8_t t = run.type(b);
            if (claimed[b] || !run.sound(b) || t == kRecordStart || t == kFormStart ||
                t == kSpecStart)
                continue;
            Extent e = run.extent(b, kRecordCont);
            if (!e.whole()) continue;
            bool free = true;
            for (int k = b; k < e.nominalEnd && free; ++k) free = !claimed[k];
            if (!free || !budget.spend(static_cast<size_t>(e.nominalEnd - b) * kBlockSize))
                continue;
            Content c = run.content(b, e.nominalEnd, kObjectStartContent);
            FieldParse p = parseFields(c, fields, true, true);
            if (!p.complete || !conventions.met(c, p)) continue;
            FoundRecord record;
            record.firstBlock = b;
            record.fields = storedFields(c, p);
            record.intact = true;
            claim(claimed, b, e.nominalEnd);
            r.records.push_back(std::move(record));
            orphansFound = true;
        }
        std::sort(
            r.records.begin(), r.records.end(),
            [](const FoundRecord &a, const FoundRecord &b) { return a.firstBlock < b.firstBlock; });
    }

    r.fieldCount = fields;
    if (trusted && !r.fieldCountInferred && everyRecordWhole && !orphansFound && r.form.present &&
        r.form.whole && moduleTakesStructure(file)) {
        // Every record start is one the module counts, below the last block.
        int lastBlock = static_cast<int16_t>(file.word(2));
        r.clean = starts.empty() || starts.back().block <= lastBlock;
    }
    return r;
}

}  // namespace salvage::detail
