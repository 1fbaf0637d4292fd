#include "variety.h"

#include <algorithm>
#include <iterator>
#include <random>

namespace fcdtest {

namespace {

using fcdwriter::Extent;
using fcdwriter::Item;
using fcdwriter::Layout;
using fcdwriter::RunPiece;
using fcdwriter::Text;
using Bytes = std::vector<uint8_t>;

const char *const kWords[] = {
    "north",     "Lee",     "garden",    "42",      "Street",   "road",      "of",   "the",
    "Mill",      "1988",    "call",      "first",   "Ann",      "Quist",     "0171", "box",
    "Z\x81rich", "caf\x82", "M\x94ller", "ni\xA4o", "na\x8Bve", "\xE9t\xE9", "7.50", "x"};
const char *const kLabels[] = {"Name",  "Street", "City", "Phone", "Born",    "Notes",
                               "Shelf", "Price",  "Zip",  "Email", "Country", "Title"};

// One record as the module reads it: the items of its fields as stored,
// and how many zero bytes its reading takes from behind its last item.
struct RecordPlan {
    std::vector<Item> items;
    size_t zerosRead = 0;
    Extent extent;
};

class Maker {
public:
    Maker(Layout layout, uint32_t seed, const VarietyOptions &options)
        : layout_(layout), options_(options) {
        std::seed_seq seq{seed, static_cast<uint32_t>(layout)};
        rng_.seed(seq);
    }

    Variety make();

private:
    unsigned pick(size_t n) { return n == 0 ? 0 : static_cast<unsigned>(rng_() % n); }
    bool oneIn(unsigned n) { return pick(n) == 0; }
    size_t between(size_t lo, size_t hi) { return lo + pick(hi - lo + 1); }
    uint8_t byte() { return static_cast<uint8_t>(rng_()); }
    Bytes junk(size_t n) {
        Bytes out(n);
        for (uint8_t &b : out) b = byte();
        return out;
    }
    void note(const std::string &construct) {
        if (std::find(out_.constructs.begin(), out_.constructs.end(), construct) ==
            out_.constructs.end())
            out_.constructs.push_back(construct);
    }
    bool run() const { return layout_ == Layout::Run; }

    std::string words(size_t n);
    std::string value();
    Text text(const std::string &s);
    Item oddItem(const Text &t);
    Item blankAndControl();
    Item endingInsideLastUnit(Text t);
    size_t itemCount(bool countsFields);
    std::vector<Text> values(size_t index, size_t count, bool countsFields, size_t hugeField);
    void addItems(RecordPlan &plan, const std::vector<Text> &values, bool countsFields,
                  size_t plainField);
    void setExtent(RecordPlan &plan);
    RecordPlan record(size_t index, bool first);
    void ensureZeros(RecordPlan &plan);
    std::vector<Item> form();
    std::vector<Item> spec();
    RunPiece freePiece();
    size_t chooseShape();
    size_t bigRecord(size_t records);
    void formAndLayout();
    size_t undeliveredRecords(size_t records, size_t big);
    void buildImage();
    Bytes staleBytes();
    void placePieces();
    void setUnexamined();

    Layout layout_;
    VarietyOptions options_;
    std::mt19937 rng_;
    Variety out_;

    size_t fields_ = 0;
    size_t idField_ = 0;
    size_t hugeRecord_ = 0;
    bool manyFields_ = false, longValues_ = false, oddItems_ = false, attributedText_ = false;
    bool extraBlocks_ = false, tails_ = false, countsDiffer_ = false;
    std::vector<RecordPlan> plans_;
};

// Words joined by blanks, line ends and lines broken after a hyphen.
std::string Maker::words(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            unsigned join = pick(14);
            s += join == 0 ? "\n" : join == 1 ? "-\n" : " ";
        }
        s += kWords[pick(std::size(kWords))];
    }
    return s;
}

std::string Maker::value() {
    unsigned shape = pick(manyFields_ ? 4 : 20);
    if (shape == 0 || (manyFields_ && shape < 3)) return "";
    if (shape == 3) return std::to_string(rng_() % 100000);
    if (shape == 4 && longValues_) {
        note("long value");
        return words(between(40, 500));
    }
    return words(between(1, 4));
}

// Text as a database program stores it: plain bytes, a line end for '\n',
// accented letters (0x80 and above) as attributed characters that keep
// their byte; with attributed text on, some words as attributed characters
// and some blanks as attributed blanks.
Text Maker::text(const std::string &s) {
    static const uint8_t kFlags[] = {0x00, 0x01, 0x10, 0x20, 0x40, 0x44};
    Text t;
    t.reserve(s.size());
    bool attributedWord = false, lineEnds = false, joins = false, accented = false;
    bool attributedBlanks = false, attributedLetters = false;
    for (size_t i = 0; i < s.size(); ++i) {
        auto b = static_cast<uint8_t>(s[i]);
        if (i == 0 || s[i - 1] == ' ') attributedWord = attributedText_ && oneIn(3);
        if (b == '\n') {
            t.push_back({'\r'});
            (i > 0 && s[i - 1] == '-' ? joins : lineEnds) = true;
        } else if (b >= 0x80) {
            t.push_back({b, true, kAttrKeepByte});
            accented = true;
        } else if (b == ' ' && attributedText_ && oneIn(4)) {
            t.push_back({0xA0, true, 0});
            attributedBlanks = true;
        } else if (attributedWord) {
            uint8_t flags = kFlags[pick(std::size(kFlags))];
            t.push_back({static_cast<uint8_t>(b | 0x80), true, flags, byte()});
            attributedLetters = true;
        } else {
            t.push_back({b});
        }
    }
    if (lineEnds) note("line ends");
    if (joins) note("hyphen joins");
    if (accented) note("accented letters");
    if (attributedBlanks) note("attributed blanks");
    if (attributedLetters) note("attributed characters");
    return t;
}

// A value of blanks and control characters only: it reads as empty.
Item Maker::blankAndControl() {
    Text t;
    for (size_t n = between(1, 6); n > 0; --n) {
        switch (pick(6)) {
        case 0: t = t + fcdwriter::plain(" "); break;
        case 1: t = t + fcdwriter::plain("\t"); break;
        case 2: t = t + fcdwriter::plain("\x01"); break;
        case 3: t = t + fcdwriter::lineEnd(); break;
        case 4: t = t + fcdwriter::unit(0x80, 0); break;   // reads as 0x00
        default: t = t + fcdwriter::unit(0x8D, 0); break;  // 0x0D, no line end
        }
    }
    note("blank and control item");
    return fcdwriter::item(t);
}

// The declared length stops inside the last unit: the unit is read whole
// all the same, and the next item starts behind it.
Item Maker::endingInsideLastUnit(Text t) {
    int short_ = 1;
    if (run() && oneIn(3)) {
        t = t + fcdwriter::lineEnd();  // 2 units in the run layout
    } else if (oneIn(2)) {
        auto letter = static_cast<uint8_t>(0xC1 + pick(26));
        t = t + fcdwriter::unit(letter, kAttrExtraByte, byte());
        short_ = 1 + static_cast<int>(pick(2));
    } else {
        t = t + fcdwriter::attributed("z");
    }
    note("length ends inside the last unit");
    int units = fcdwriter::lengthUnits(t, layout_);
    return fcdwriter::itemWithLength(t, static_cast<uint16_t>(units - short_));
}

// A field item of another kind than a plain value. `t` is the value it
// would have held.
Item Maker::oddItem(const Text &t) {
    switch (pick(4)) {
    case 0: note("zero-length item"); return fcdwriter::item({});
    case 1:
        note("negative-length item");
        return fcdwriter::itemWithLength({}, static_cast<uint16_t>(0x8000 | pick(0x8000)));
    case 2: return blankAndControl();
    default: return endingInsideLastUnit(t);
    }
}

// Old bytes left behind: the items of a value that was once there.
Bytes Maker::staleBytes() {
    Bytes out;
    for (size_t n = between(1, 3); n > 0; --n) {
        Bytes b = fcdwriter::itemBytes(fcdwriter::item(text(words(between(1, 5)))), layout_);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Makes room for the zero bytes a record's reading takes from behind its
// last item: the reading stays inside the record's own blocks.
void Maker::ensureZeros(RecordPlan &plan) {
    if (plan.zerosRead == 0) return;
    size_t size = 0;
    for (const Item &it : plan.items) size += fcdwriter::itemBytes(it, layout_).size();
    int blocks = fcdwriter::blocksFor(size, kContentStartRecord);
    while (fcdwriter::contentCapacity(blocks + plan.extent.extraBlocks, kContentStartRecord) <
           size + plan.zerosRead)
        ++plan.extent.extraBlocks;
}

// How many items a record holds: the fields, or now and then fewer or more.
size_t Maker::itemCount(bool countsFields) {
    size_t count = fields_;
    if (countsDiffer_ && !countsFields && !manyFields_) {
        unsigned shape = pick(5);
        if (shape == 0 && fields_ > idField_ + 1) {
            count = between(idField_ + 1, fields_ - 1);
            note("records with fewer items than fields");
        } else if (shape == 1) {
            count = fields_ + between(1, 3);
            note("records with more items than fields");
        }
    }
    return count;
}

// The values of a record's items; the one of about 32000 characters stands
// at `hugeField`, behind the record's own words when it has no other field.
std::vector<Text> Maker::values(size_t index, size_t count, bool countsFields, size_t hugeField) {
    std::vector<Text> values;
    for (size_t f = 0; f < count; ++f) {
        std::string v = f == idField_ ? std::string(kWords[pick(std::size(kWords))]) + " " +
                                            std::to_string(index + 1)
                                      : value();
        if (countsFields && v.empty()) v = kWords[pick(std::size(kWords))];
        values.push_back(text(v));
    }
    if (index == hugeRecord_) {
        std::string huge;
        const size_t target = between(30000, 31900);
        while (huge.size() < target) huge += " lorem ipsum";
        huge.resize(target);
        Text t = fcdwriter::plain(huge);
        values[hugeField] = hugeField == idField_ ? values[hugeField] + t : t;
        note("32000-character value");
    }
    return values;
}

// The items of a record's values, some of them of another kind now and
// then; the item of `plainField` (values.size(): none) stays a plain one.
void Maker::addItems(RecordPlan &plan, const std::vector<Text> &values, bool countsFields,
                     size_t plainField) {
    const size_t count = values.size();
    for (size_t f = 0; f < count; ++f) {
        const bool odd = oddItems_ && f != idField_ && f != plainField && oneIn(6);
        if (odd && !countsFields && f + 1 < count && oneIn(3)) {
            // An empty or negative length whose bytes after it are the next
            // field's item.
            bool negative = oneIn(2);
            note(negative ? "negative-length item with bytes after"
                          : "zero-length item with bytes after");
            uint16_t length = negative ? static_cast<uint16_t>(0x8000 | pick(0x8000)) : 0;
            Bytes stored = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
            Bytes next = fcdwriter::itemBytes(fcdwriter::item(values[f + 1]), layout_);
            stored.insert(stored.end(), next.begin(), next.end());
            plan.items.push_back(fcdwriter::storedItem(stored));
            ++f;
        } else if (odd && countsFields) {
            plan.items.push_back(oneIn(2) || values[f].empty() ? blankAndControl()
                                                               : endingInsideLastUnit(values[f]));
        } else if (odd) {
            plan.items.push_back(oddItem(values[f]));
        } else {
            plan.items.push_back(fcdwriter::item(values[f]));
        }
    }
}

// What lies behind a record's items: extra blocks, stale text or junk,
// unless its reading takes zeros from there.
void Maker::setExtent(RecordPlan &plan) {
    if (extraBlocks_ && oneIn(4)) {
        plan.extent.extraBlocks = static_cast<int>(between(1, 3));
        note("record extra blocks");
    }
    if (plan.zerosRead == 0 && tails_ && oneIn(3)) {
        unsigned shape = pick(3);
        if (shape != 1) {
            plan.extent.after = staleBytes();
            note("stale text after the last item");
        }
        if (shape != 0) {
            plan.extent.fill = junk(between(1, 24));
            note("junk after the last item");
        }
    }
    ensureZeros(plan);
}

RecordPlan Maker::record(size_t index, bool first) {
    // The linked layout counts its fields over the first record: every one
    // of its items has a positive length, and something of length 0 or
    // below follows them.
    const bool countsFields = first && !run();
    const size_t count = itemCount(countsFields);
    const size_t hugeField = std::min(idField_ + 1, count - 1);
    const std::vector<Text> fieldValues = values(index, count, countsFields, hugeField);
    RecordPlan plan;
    addItems(plan, fieldValues, countsFields, index == hugeRecord_ ? hugeField : count);
    if (count < fields_) plan.zerosRead = 2 * (fields_ - count);
    if (countsFields) {
        if (oneIn(2)) {
            note("first record ending item");
            uint16_t length = oneIn(2) ? 0 : static_cast<uint16_t>(0x8000 | pick(0x8000));
            Text after = oneIn(2) ? Text{} : text(words(2));  // bytes after it are never read
            plan.items.push_back(fcdwriter::itemWithLength(after, length));
        } else {
            note("first record ends in zeros");
            plan.zerosRead = 2;
        }
    }
    setExtent(plan);
    return plan;
}

std::vector<Item> Maker::form() {
    size_t labels = fields_;
    const bool odd = oneIn(4);
    if (odd && !manyFields_) {
        if (oneIn(2)) {
            labels = pick(fields_);
            note("fewer labels than fields");
        } else {
            labels = fields_ + between(1, 3);
            note("more labels than fields");
        }
    }
    std::vector<Item> items;
    for (size_t f = 0; f < labels; ++f) {
        std::string name = kLabels[f % std::size(kLabels)];
        if (f >= std::size(kLabels)) name += std::to_string(f);
        Text t;
        switch (odd ? pick(6) : 5) {
        case 0:
            t = fcdwriter::plain(name);  // no label unit: its last letter names the field
            note("label without label unit");
            break;
        case 1:
            t = fcdwriter::unit(0xAA, kAttrLabel | kAttrExtraByte, kExtraNoLabel) +
                fcdwriter::label(name) + fcdwriter::unit(0xBA, kAttrExtraByte, kExtraNoLabel);
            note("excluded units");
            break;
        case 2:
            t = fcdwriter::label("Old") +
                (oneIn(2) ? fcdwriter::plain(" ") : fcdwriter::unit(0x80, kAttrLabel)) +
                fcdwriter::label(name) + fcdwriter::plain("   ");
            note("label blanks");
            break;
        case 3:
            t = fcdwriter::label(name) + fcdwriter::plain(":x") + fcdwriter::label(" :");
            note("label colons");
            note("label blanks");
            break;
        case 4: break;  // an empty item: an empty name
        default:
            t = fcdwriter::label(name + ":") + fcdwriter::plain("  ");
            note("label colons");
            break;
        }
        items.push_back(fcdwriter::item(t));
    }
    return items;
}

std::vector<Item> Maker::spec() {
    size_t count = fields_;
    if (oneIn(3)) {
        if (oneIn(2) && fields_ > 1) {
            count = pick(fields_);
            note("spec short");
        } else {
            count = fields_ + between(1, 3);
            note("spec long");
        }
    }
    std::vector<Item> items;
    for (size_t f = 0; f < count; ++f) {
        std::string width = std::to_string(between(1, 60));
        switch (pick(6)) {
        case 0: items.push_back(fcdwriter::item({})); break;
        case 1:
            items.push_back(fcdwriter::item(fcdwriter::plain("x")));
            note("spec items without width");
            break;
        case 2:
            items.push_back(fcdwriter::item(fcdwriter::plain("Width " + width)));
            note("width specs");
            break;
        case 3:
            items.push_back(fcdwriter::item(fcdwriter::plain("w" + width)));
            note("width specs");
            break;
        default:
            items.push_back(fcdwriter::item(fcdwriter::plain("W" + width)));
            note("width specs");
            break;
        }
    }
    return items;
}

// Blocks that belong to no object: zeros, junk, or a stale record.
RunPiece Maker::freePiece() {
    RunPiece piece{RunPiece::Kind::Free};
    piece.blocks = static_cast<int>(between(1, 3));
    note("free blocks");
    if (run()) {
        if (oneIn(2)) {
            piece.freeType = static_cast<uint8_t>(pick(4));
            note(piece.freeType == 0 ? "free type 0x00" : "free type 0x01-0x03");
        } else {
            do piece.freeType = byte();
            while (piece.freeType <= 0x03 ||
                   (piece.freeType >= kBlockRecordStart && piece.freeType <= kBlockSpecStart));
            note("free type outside the table");
        }
    }
    switch (pick(3)) {
    case 0:
        piece.bytes = junk(between(1, static_cast<size_t>(piece.blocks) * kBlockSize));
        note("free junk");
        break;
    case 1:
        for (size_t n = between(1, 4); n > 0; --n)
            piece.stale.push_back(fcdwriter::item(text(words(between(1, 6)))));
        note("stale record in free blocks");
        break;
    default: break;
    }
    return piece;
}

// The order of the pieces in the file: objects moved about, free blocks between them.
void Maker::placePieces() {
    fcdwriter::Database &db = out_.db;
    std::vector<RunPiece> order;
    for (size_t i = 0; i < db.records.size(); ++i)
        order.push_back({RunPiece::Kind::Record, static_cast<int>(i)});
    if (oneIn(6)) {
        for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[pick(i)]);
        note("objects out of order");
    }
    const bool moved = oneIn(3);
    auto insert = [&](RunPiece piece) {
        size_t at = moved ? pick(order.size() + 1) : 0;
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), piece);
        return at;
    };
    if (db.spec) insert({RunPiece::Kind::Spec});
    if (insert({RunPiece::Kind::Form}) > 0) {
        note("objects out of order");
        note("form after records");
    }
    if (oneIn(3))
        for (size_t n = between(1, 4); n > 0; --n) {
            RunPiece free = freePiece();
            size_t at = pick(order.size() + 1);
            order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), free);
        }
    (run() ? db.runOrder : db.linkedOrder) = order;
}

void Maker::setUnexamined() {
    fcdwriter::Unexamined &u = out_.db.unexamined;
    if (oneIn(2)) {
        for (uint8_t &b : u.header4) b = byte();
        for (uint8_t &b : u.header18) b = byte();
        for (uint8_t &b : u.header24) b = byte();
        note("unexamined header bytes");
    }
    if (oneIn(2)) {
        u.formStart = junk(run() ? 4 : 6);
        note("form start bytes set");
    }
    if (!run()) return;
    if (oneIn(2)) {
        u.blocks1to7 = junk(between(1, 7 * kBlockSize));
        note("blocks 1-7 set");
    }
    if (oneIn(2)) {
        u.blockByte1 = junk(between(1, 8));
        note("block byte 1 set");
    }
}

// The database's shape: how many records and fields, and which kinds of
// construct it mixes in. Returns the number of records.
size_t Maker::chooseShape() {
    size_t lo = std::max<size_t>(options_.minRecords, 1);
    size_t hi = std::max(options_.maxRecords, lo);
    size_t records = oneIn(2) ? between(lo, std::min(hi, lo + 9)) : between(lo, hi);
    manyFields_ = oneIn(30);
    if (manyFields_) {
        fields_ = between(256, 400);
        records = std::max(lo, std::min<size_t>(records, 12));
        note("more than 255 fields");
    } else {
        fields_ = oneIn(4) ? between(1, 3) : between(3, 12);
    }
    idField_ = oneIn(4) ? pick(std::min<size_t>(fields_, 4)) : 0;
    longValues_ = oneIn(4);
    oddItems_ = oneIn(2);
    attributedText_ = oneIn(3);
    extraBlocks_ = oneIn(3);
    tails_ = oneIn(3);
    countsDiffer_ = oneIn(4);
    return records;
}

// Now and then a record of 256 blocks and more; returns which (`records`:
// none).
size_t Maker::bigRecord(size_t records) {
    if (!oneIn(40)) return records;
    const size_t big = pick(records);
    RecordPlan &plan = plans_[big];
    size_t size = plan.extent.after.size();
    for (const Item &it : plan.items) size += fcdwriter::itemBytes(it, layout_).size();
    int blocks = fcdwriter::blocksFor(size, kContentStartRecord);
    int target = oneIn(2) ? 256 : static_cast<int>(between(257, 300));
    plan.extent.extraBlocks = std::max(plan.extent.extraBlocks, target - blocks);
    note("record of 256 or more blocks");
    if ((blocks + plan.extent.extraBlocks) % 256 == 0) note("block count a multiple of 256");
    return big;
}

// The form, and the spec run (run layout) or the chains' block order and
// version byte (linked layout).
void Maker::formAndLayout() {
    fcdwriter::Database &db = out_.db;
    db.form = form();
    if (extraBlocks_ && oneIn(2)) {
        db.formExtent.extraBlocks = static_cast<int>(between(1, 2));
        note("form extra blocks");
    }
    if (tails_ && oneIn(2)) db.formExtent.fill = junk(between(1, 16));
    if (run()) {
        db.fieldCount = static_cast<uint16_t>(fields_);
        if (oneIn(3)) {
            note("spec absent");
        } else {
            db.spec = spec();
            if (extraBlocks_ && oneIn(2)) {
                db.specExtent.extraBlocks = static_cast<int>(between(1, 2));
                note("spec extra blocks");
            }
            if (tails_ && oneIn(2)) db.specExtent.after = staleBytes();
        }
        return;
    }
    if (oneIn(4)) {
        db.shuffleLinkedBlocks = true;
        note("rotated chains");
    }
    if (oneIn(4)) {
        db.descendingLinkedBlocks = true;
        note("descending chains");
    }
    if (oneIn(4)) {
        db.firstLinkedBlock = static_cast<int>(between(2, 40));
        note("first linked block elsewhere");
    }
    if (oneIn(3)) {
        do db.versionByte = byte();
        while (*db.versionByte == '3' || *db.versionByte == '2');
        note("version byte other than 2");
    }
}

// Constructs after which the module delivers fewer records; returns how
// many it delivers.
size_t Maker::undeliveredRecords(size_t records, size_t big) {
    fcdwriter::Database &db = out_.db;
    size_t delivered = records;
    std::vector<int> blockOrder;  // records in the order the module meets them
    for (const RunPiece &piece : run() ? db.runOrder : db.linkedOrder)
        if (piece.kind == RunPiece::Kind::Record) blockOrder.push_back(piece.index);
    if (!options_.undelivered || oneIn(3)) return delivered;
    if (run()) {
        size_t at = pick(records);
        if (static_cast<size_t>(blockOrder[at]) != big) {
            db.recordExtents[static_cast<size_t>(blockOrder[at])].storedCount =
                oneIn(2) ? 0 : static_cast<uint16_t>((0x81 + pick(0x7F)) << 8);
            delivered = at;
            note("block count whose low byte is 0");
        }
    } else if (records >= 2) {
        delivered = between(1, records - 1);
        db.recordCount = static_cast<uint16_t>(delivered);
        note("header counts fewer records");
    }
    return delivered;
}

// The image; now and then a run-layout header names a spec block where no
// spec run stands (any block but the header's own).
void Maker::buildImage() {
    fcdwriter::Database &db = out_.db;
    out_.image = fcdwriter::build(db);
    if (run() && !db.spec && oneIn(3)) {
        db.specBlockNamed =
            static_cast<uint16_t>(between(1, static_cast<size_t>(out_.image.lastBlock)));
        out_.image = fcdwriter::build(db);
        note("spec block named without spec run");
    }
}

Variety Maker::make() {
    fcdwriter::Database &db = out_.db;
    db.layout = layout_;
    const size_t records = chooseShape();
    // Now and then a value of about 32000 characters.
    hugeRecord_ = oneIn(40) ? pick(records) : records;
    for (size_t r = 0; r < records; ++r) plans_.push_back(record(r, r == 0));
    const size_t big = bigRecord(records);
    for (RecordPlan &plan : plans_) {
        db.records.push_back(plan.items);
        db.recordExtents.push_back(plan.extent);
    }
    formAndLayout();
    placePieces();
    if (oneIn(3)) setUnexamined();
    const size_t delivered = undeliveredRecords(records, big);

    // The file may end right behind its last content byte unless a
    // record's reading takes zeros from behind it.
    const std::vector<RunPiece> &order = run() ? db.runOrder : db.linkedOrder;
    const RunPiece &last = order.back();
    if (oneIn(8) && (last.kind != RunPiece::Kind::Record ||
                     plans_[static_cast<size_t>(last.index)].zerosRead == 0)) {
        db.endAtLastContentByte = true;
        note("file ends at its last content byte");
    }
    buildImage();
    out_.delivered = delivered;
    return std::move(out_);
}

}  // namespace

Variety makeVariety(Layout layout, uint32_t seed, const VarietyOptions &options) {
    return Maker(layout, seed, options).make();
}

}  // namespace fcdtest
