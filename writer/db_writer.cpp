// The database writer. Reading this file top to bottom gives the file
// format: text items first, then the header, then the two block layouts.
#include "db_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fcdwriter {

namespace {

void require(bool ok, const char *what) {
    if (ok) return;
    std::fprintf(stderr, "db_writer: %s\n", what);
    std::abort();
}

// ---- Text items -------------------------------------------------------------

// Length units of one unit. A plain carriage return costs one unit more in
// the run layout; every byte of an attributed character costs one.
int unitCost(const Unit &u, Layout layout) {
    if (!u.attributed) return (u.byte == '\r' && layout == Layout::Run) ? 2 : 1;
    return (u.flags & kAttrExtraByte) ? 3 : 2;
}

// An item: 2-byte big-endian length, then the units (character byte, flags
// byte, extra byte when the flags have 0x40).
void appendItem(std::vector<uint8_t> &out, const Item &it, Layout layout) {
    if (!it.stored.empty()) {
        out.insert(out.end(), it.stored.begin(), it.stored.end());
        return;
    }
    uint16_t length = it.length.value_or(static_cast<uint16_t>(lengthUnits(it.text, layout)));
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length & 0xFF));
    for (const Unit &u : it.text) {
        out.push_back(u.byte);
        if (!u.attributed) continue;
        out.push_back(u.flags);
        if (u.flags & kAttrExtraByte) out.push_back(u.extra);
    }
}

std::vector<uint8_t> encode(const std::vector<Item> &items, Layout layout) {
    std::vector<uint8_t> out;
    for (const Item &it : items) appendItem(out, it, layout);
    return out;
}

// ---- Blocks -----------------------------------------------------------------

// The blocks that `size` bytes fill from a block's offset 0 on.
int blocksHolding(size_t size) { return static_cast<int>((size + kBlockSize - 1) / kBlockSize); }

uint8_t *blockAt(Image &image, int block) {
    size_t end = static_cast<size_t>(block + 1) * kBlockSize;
    if (image.bytes.size() < end) image.bytes.resize(end, 0);
    return image.bytes.data() + static_cast<size_t>(block) * kBlockSize;
}

void putWord(uint8_t *p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value & 0xFF);
    p[1] = static_cast<uint8_t>(value >> 8);
}

// Copies content into one block from `start` to its end; returns where the
// content continues.
size_t fillBlock(Image &image, int block, int start, const std::vector<uint8_t> &content,
                 size_t from) {
    size_t n = std::min(content.size() - from, static_cast<size_t>(kBlockSize - start));
    std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(from), n,
                blockAt(image, block) + start);
    if (image.contentEnds.size() <= static_cast<size_t>(block))
        image.contentEnds.resize(static_cast<size_t>(block) + 1, 0);
    image.contentEnds[static_cast<size_t>(block)] =
        static_cast<size_t>(block) * kBlockSize + static_cast<size_t>(start) + n;
    return from + n;
}

// The content bytes of one object's blocks: its items, then what its
// extent writes behind them.
std::vector<uint8_t> objectContent(const std::vector<Item> &items, const Extent &extent,
                                   Layout layout) {
    std::vector<uint8_t> content = encode(items, layout);
    content.insert(content.end(), extent.after.begin(), extent.after.end());
    return content;
}

// Writes an object's content over its blocks, `firstStart` header bytes in
// the first and two in each further one; the extent's fill pattern covers
// every content byte left after it.
void writeContent(Image &image, const std::vector<int> &blocks, int firstStart,
                  const std::vector<uint8_t> &content, const std::vector<uint8_t> &fill) {
    size_t pos = 0, filled = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        int start = i == 0 ? firstStart : kContentStartCont;
        size_t before = pos;
        pos = fillBlock(image, blocks[i], start, content, pos);
        if (fill.empty()) continue;
        uint8_t *b = blockAt(image, blocks[i]);
        for (int at = start + static_cast<int>(pos - before); at < kBlockSize; ++at)
            b[at] = fill[filled++ % fill.size()];
    }
}

const Extent &recordExtent(const Database &db, size_t record) {
    static const Extent kDefault;
    return record < db.recordExtents.size() ? db.recordExtents[record] : kDefault;
}

// Ends the file behind the last block's content, when the description asks.
void endAtContent(Image &image, const Database &db) {
    if (!db.endAtLastContentByte) return;
    size_t last = static_cast<size_t>(image.lastBlock);
    size_t end = last < image.contentEnds.size() && image.contentEnds[last] != 0
                     ? image.contentEnds[last]
                     : last * kBlockSize + 1;  // a free block: its type byte
    image.bytes.resize(end);
}

// ---- Header (block 0) ---------------------------------------------------------
//  0 form block | 2 last block (run) / first record (linked) | 6 record count
//  8 0x0C "GERBILDB" | 17 version | run only: 22 field count, 32 spec block
void writeHeader(Image &image, const Database &db, uint16_t word2) {
    uint8_t *h = blockAt(image, 0);
    bool run = db.layout == Layout::Run;
    const Unexamined &u = db.unexamined;
    putWord(h + kHeaderFormBlock, static_cast<uint16_t>(image.formBlock));
    putWord(h + kHeaderHighestBlock, word2);  // the same word as kHeaderFirstRecordBlock
    std::copy_n(u.header4, sizeof u.header4, h + 4);
    putWord(h + kHeaderRecordCount,
            db.recordCount.value_or(static_cast<uint16_t>(db.records.size())));
    std::copy_n(kSignature, kSignatureLength, h + kHeaderSignature);
    h[kHeaderVersion] = db.versionByte.value_or(run ? kVersionRunLayout : kVersionLinkedLayout);
    std::copy_n(u.header18, sizeof u.header18, h + 18);
    std::copy_n(u.header24, sizeof u.header24, h + 24);
    if (!run) return;
    size_t fields = db.form.size();
    if (db.spec) fields = std::max(fields, db.spec->size());
    for (const auto &r : db.records) fields = std::max(fields, r.size());
    putWord(h + kHeaderFieldCount, db.fieldCount.value_or(static_cast<uint16_t>(fields)));
    putWord(h + kHeaderSpecBlock,
            db.specBlockNamed.value_or(static_cast<uint16_t>(image.specBlock)));
}

// The form's first block: bytes the reader skips between its link or
// block header and its content.
void writeFormStart(Image &image, const Database &db, int offset, int room) {
    const std::vector<uint8_t> &bytes = db.unexamined.formStart;
    require(bytes.size() <= static_cast<size_t>(room), "formStart holds more bytes than fit");
    if (image.formBlock >= 0)
        std::copy(bytes.begin(), bytes.end(), blockAt(image, image.formBlock) + offset);
}

// ---- Run layout ---------------------------------------------------------------
// Start block: type, 0, block count (LE, start block included), content from
// offset 8 (form; bytes 4..7 zero) or 4 (spec, record). Continuation block:
// continuation type, 0, content from offset 2. Unused content is zero
// unless the extent fills it.
std::vector<int> writeRun(Image &image, int first, uint8_t startType, uint8_t contType,
                          int contentStart, const std::vector<uint8_t> &content, int padding,
                          const Extent &extent, const Unexamined &unexamined) {
    int count = blocksFor(content.size(), contentStart) + padding + extent.extraBlocks;
    std::vector<int> blocks;
    for (int i = 0; i < count; ++i) {
        uint8_t *b = blockAt(image, first + i);
        b[0] = i == 0 ? startType : contType;
        if (!unexamined.blockByte1.empty())
            b[1] = unexamined.blockByte1[static_cast<size_t>(first + i - kFirstRunBlock) %
                                         unexamined.blockByte1.size()];
        if (i == 0) putWord(b + 2, extent.storedCount.value_or(static_cast<uint16_t>(count)));
        blocks.push_back(first + i);
    }
    writeContent(image, blocks, contentStart, content, extent.fill);
    return blocks;
}

// Free blocks: each one's type byte, with the piece's bytes or stale record
// under them.
std::vector<int> writeFreeRun(Image &image, int first, const RunPiece &piece) {
    require(piece.bytes.empty() || piece.stale.empty(), "a free piece holds bytes or stale items");
    std::vector<uint8_t> stale = encode(piece.stale, Layout::Run);
    int count = piece.blocks;
    if (!piece.stale.empty()) count = std::max(count, blocksFor(stale.size(), kContentStartRecord));
    count = std::max(count, blocksHolding(piece.bytes.size()));
    std::vector<int> blocks;
    for (int i = 0; i < count; ++i) blocks.push_back(first + i);
    for (int b : blocks) blockAt(image, b);
    std::copy(piece.bytes.begin(), piece.bytes.end(),
              image.bytes.begin() + static_cast<std::ptrdiff_t>(first) * kBlockSize);
    if (!piece.stale.empty()) {
        putWord(blockAt(image, first) + 2, static_cast<uint16_t>(count));
        writeContent(image, blocks, kContentStartRecord, stale, {});
    }
    for (int b : blocks) blockAt(image, b)[0] = piece.freeType;
    return blocks;
}

// The pieces in the order their blocks are handed out: as the description
// gives them, else the form, the spec run (run layout) and the records.
std::vector<RunPiece> piecesInOrder(const Database &db) {
    const bool run = db.layout == Layout::Run;
    std::vector<RunPiece> order = run ? db.runOrder : db.linkedOrder;
    if (!order.empty()) return order;
    order.push_back({RunPiece::Kind::Form});
    if (run && db.spec) order.push_back({RunPiece::Kind::Spec});
    for (size_t i = 0; i < db.records.size(); ++i)
        order.push_back({RunPiece::Kind::Record, static_cast<int>(i)});
    return order;
}

// Writes one piece's run from block `first` on; returns its blocks.
std::vector<int> writeRunPiece(Image &image, const Database &db, const RunPiece &piece, int first) {
    std::vector<int> blocks;
    switch (piece.kind) {
    case RunPiece::Kind::Form:
        blocks = writeRun(image, first, kBlockFormStart, kBlockFormCont, kContentStartForm,
                          objectContent(db.form, db.formExtent, db.layout), db.paddingBlocks,
                          db.formExtent, db.unexamined);
        image.formBlock = first;
        image.formChain = blocks;
        break;
    case RunPiece::Kind::Spec:  // listed without a spec: an empty spec run
        blocks =
            writeRun(image, first, kBlockSpecStart, kBlockSpecCont, kContentStartRecord,
                     objectContent(db.spec.value_or(std::vector<Item>{}), db.specExtent, db.layout),
                     db.paddingBlocks, db.specExtent, db.unexamined);
        image.specBlock = first;
        image.specChain = blocks;
        break;
    case RunPiece::Kind::Record: {
        require(piece.index >= 0 && static_cast<size_t>(piece.index) < db.records.size(),
                "run order names a record that does not exist");
        const Extent &extent = recordExtent(db, static_cast<size_t>(piece.index));
        blocks = writeRun(image, first, kBlockRecordStart, kBlockRecordCont, kContentStartRecord,
                          objectContent(db.records[piece.index], extent, db.layout),
                          db.paddingBlocks, extent, db.unexamined);
        image.recordBlocks[piece.index] = first;
        image.recordChains[piece.index] = blocks;
        break;
    }
    case RunPiece::Kind::Free:
        blocks = writeFreeRun(image, first, piece);
        image.freeAreas.push_back(blocks);
        break;
    }
    return blocks;
}

Image buildRun(const Database &db) {
    Image image;
    image.recordBlocks.assign(db.records.size(), -1);
    image.recordChains.assign(db.records.size(), {});
    int next = kFirstRunBlock;
    for (const RunPiece &piece : piecesInOrder(db))
        next += static_cast<int>(writeRunPiece(image, db, piece, next).size());
    image.lastBlock = next - 1;
    blockAt(image, image.lastBlock);  // blocks 0..7 exist even with nothing after them
    const Unexamined &unexamined = db.unexamined;
    require(unexamined.blocks1to7.size() <= 7u * kBlockSize, "blocks1to7 holds more than 7 blocks");
    std::copy(unexamined.blocks1to7.begin(), unexamined.blocks1to7.end(),
              image.bytes.begin() + kBlockSize);
    writeFormStart(image, db, kContentStartCont + 2, kContentStartForm - kContentStartCont - 2);
    writeHeader(image, db, static_cast<uint16_t>(image.lastBlock));
    endAtContent(image, db);
    return image;
}

// ---- Linked layout ------------------------------------------------------------
// No block types. Form blocks: next form block (LE, 0xFFFF in the last),
// content from offset 8 in the first block (bytes 2..7 zero), from 2 in the
// others. A record's first block: next block of this record, first block of
// the next record (0xFFFF: none), content from 4. Further record blocks: next
// block of this record, content from 2.

// Hands out `count` block numbers; descending chains take them highest
// first; shuffled chains are rotated by half their length, so a chain of 2
// runs against its direction and in one of 3 or more the highest block is
// neither the first nor the last.
std::vector<int> allocate(int &next, int count, const Database &db) {
    std::vector<int> chain;
    for (int i = 0; i < count; ++i) chain.push_back(next++);
    if (db.descendingLinkedBlocks) std::reverse(chain.begin(), chain.end());
    if (db.shuffleLinkedBlocks) std::rotate(chain.begin(), chain.begin() + count / 2, chain.end());
    return chain;
}

// Writes a chain: each block's first word links to the next block; the first
// block has `firstStart` header bytes, the others two.
void writeChain(Image &image, const std::vector<int> &chain, int firstStart,
                const std::vector<uint8_t> &content, const std::vector<uint8_t> &fill) {
    for (size_t i = 0; i < chain.size(); ++i)
        putWord(blockAt(image, chain[i]),
                i + 1 < chain.size() ? static_cast<uint16_t>(chain[i + 1]) : kNoBlockWord);
    writeContent(image, chain, firstStart, content, fill);
}

// A linked database's content and the block numbers handed out for it.
struct LinkedPlan {
    std::vector<RunPiece> order;
    std::vector<uint8_t> form;
    std::vector<std::vector<uint8_t>> records;
    std::vector<std::vector<uint8_t>> stale;  // of the free pieces that hold stale items
    int next = 1;                             // the first number not handed out
};

// Hands out the block numbers of one piece.
void allocateLinkedPiece(LinkedPlan &plan, Image &image, const Database &db,
                         const RunPiece &piece) {
    switch (piece.kind) {
    case RunPiece::Kind::Form:
        require(image.formChain.empty(), "linked order names the form twice");
        image.formChain = allocate(
            plan.next, blocksFor(plan.form.size(), kContentStartForm) + db.formExtent.extraBlocks,
            db);
        break;
    case RunPiece::Kind::Record: {
        require(piece.index >= 0 && static_cast<size_t>(piece.index) < db.records.size() &&
                    image.recordChains[piece.index].empty(),
                "linked order names a record that does not exist, or twice");
        size_t i = static_cast<size_t>(piece.index);
        image.recordChains[i] = allocate(plan.next,
                                         blocksFor(plan.records[i].size(), kContentStartRecord) +
                                             recordExtent(db, i).extraBlocks,
                                         db);
        break;
    }
    case RunPiece::Kind::Free: {
        require(piece.bytes.empty() || piece.stale.empty(),
                "a free piece holds bytes or stale items");
        int count = std::max(piece.blocks, blocksHolding(piece.bytes.size()));
        if (!piece.stale.empty()) {
            plan.stale.push_back(encode(piece.stale, db.layout));
            count = std::max(count, blocksFor(plan.stale.back().size(), kContentStartRecord));
            image.freeAreas.push_back(allocate(plan.next, count, db));
        } else {
            std::vector<int> area;
            for (int i = 0; i < count; ++i) area.push_back(plan.next++);
            image.freeAreas.push_back(area);
        }
        break;
    }
    case RunPiece::Kind::Spec: require(false, "the linked layout has no spec run");
    }
}

LinkedPlan allocateLinked(Image &image, const Database &db) {
    LinkedPlan plan;
    plan.next = std::max(1, db.firstLinkedBlock);  // block 0 is the header's
    plan.order = piecesInOrder(db);
    plan.form = objectContent(db.form, db.formExtent, db.layout);
    for (size_t i = 0; i < db.records.size(); ++i)
        plan.records.push_back(objectContent(db.records[i], recordExtent(db, i), db.layout));
    image.recordChains.assign(db.records.size(), {});
    for (const RunPiece &piece : plan.order) allocateLinkedPiece(plan, image, db, piece);
    require(!image.formChain.empty(), "linked order leaves out the form");
    image.formBlock = image.formChain[0];
    for (const auto &chain : image.recordChains) {
        require(!chain.empty(), "linked order leaves out a record");
        image.recordBlocks.push_back(chain[0]);
    }
    return plan;
}

// The record chains, each first block naming the next record's.
void writeLinkedRecords(Image &image, const Database &db, const LinkedPlan &plan) {
    for (size_t i = 0; i < plan.records.size(); ++i) {
        writeChain(image, image.recordChains[i], kContentStartRecord, plan.records[i],
                   recordExtent(db, i).fill);
        bool last = i + 1 == plan.records.size();
        putWord(blockAt(image, image.recordBlocks[i]) + 2,
                last ? kNoBlockWord : static_cast<uint16_t>(image.recordBlocks[i + 1]));
    }
}

// Free pieces: their bytes, or a chain of stale items that no list names.
void writeLinkedFreePieces(Image &image, const LinkedPlan &plan) {
    size_t staleIndex = 0;
    for (size_t p = 0, area = 0; p < plan.order.size(); ++p) {
        const RunPiece &piece = plan.order[p];
        if (piece.kind != RunPiece::Kind::Free) continue;
        const std::vector<int> &blocks = image.freeAreas[area++];
        for (int b : blocks) blockAt(image, b);
        if (!piece.stale.empty()) {
            writeChain(image, blocks, kContentStartRecord, plan.stale[staleIndex++], {});
            putWord(blockAt(image, blocks[0]) + 2, kNoBlockWord);
        } else {
            std::copy(piece.bytes.begin(), piece.bytes.end(),
                      image.bytes.begin() + static_cast<std::ptrdiff_t>(blocks[0]) * kBlockSize);
        }
    }
}

Image buildLinked(const Database &db) {
    Image image;
    const LinkedPlan plan = allocateLinked(image, db);
    writeChain(image, image.formChain, kContentStartForm, plan.form, db.formExtent.fill);
    writeFormStart(image, db, kContentStartCont, kContentStartForm - kContentStartCont);
    writeLinkedRecords(image, db, plan);
    writeLinkedFreePieces(image, plan);
    image.lastBlock = plan.next - 1;
    writeHeader(image, db,
                plan.records.empty() ? kNoBlockWord : static_cast<uint16_t>(image.recordBlocks[0]));
    endAtContent(image, db);
    return image;
}

}  // namespace

// ---- Text builders ------------------------------------------------------------

Text plain(std::string_view bytes) {
    Text t;
    for (char c : bytes) {
        uint8_t b = static_cast<uint8_t>(c);
        require(b < 0x80, "plain() takes bytes below 0x80 only");
        t.push_back({b});
    }
    return t;
}

Text lineEnd() { return plain("\r"); }

Text attributed(std::string_view chars, uint8_t flags) {
    Text t;
    for (char c : chars) {
        uint8_t b = static_cast<uint8_t>(c);
        if (b < 0x80)
            t.push_back({static_cast<uint8_t>(b | 0x80), true, flags});
        else
            t.push_back({b, true, static_cast<uint8_t>(flags | kAttrKeepByte)});
    }
    return t;
}

Text label(std::string_view chars) { return attributed(chars, kAttrLabel); }

Text unit(uint8_t byte, uint8_t flags, uint8_t extra) {
    require(byte >= 0x80, "unit() takes an attributed byte (0x80 or more)");
    return {Unit{byte, true, flags, extra}};
}

Text operator+(Text a, const Text &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Item item(Text text) { return {std::move(text), std::nullopt, {}}; }
Item itemWithLength(Text text, uint16_t length) { return {std::move(text), length, {}}; }
Item storedItem(std::vector<uint8_t> bytes) { return {{}, std::nullopt, std::move(bytes)}; }

int lengthUnits(const Text &text, Layout layout) {
    int units = 0;
    for (const Unit &u : text) units += unitCost(u, layout);
    return units;
}

std::vector<uint8_t> itemBytes(const Item &it, Layout layout) {
    std::vector<uint8_t> out;
    appendItem(out, it, layout);
    return out;
}

size_t contentCapacity(int blocks, int contentStart) {
    if (blocks <= 0) return 0;
    return static_cast<size_t>(kBlockSize - contentStart) +
           static_cast<size_t>(blocks - 1) * (kBlockSize - kContentStartCont);
}

int blocksFor(size_t size, int contentStart) {
    size_t first = kBlockSize - contentStart, cont = kBlockSize - kContentStartCont;
    if (size <= first) return 1;
    return 1 + static_cast<int>((size - first + cont - 1) / cont);
}

Image build(const Database &db) {
    return db.layout == Layout::Run ? buildRun(db) : buildLinked(db);
}

// ---- Damage -------------------------------------------------------------------

void setByte(Image &image, size_t offset, uint8_t value) {
    if (image.bytes.size() <= offset) image.bytes.resize(offset + 1, 0);
    image.bytes[offset] = value;
}

void setWord(Image &image, size_t offset, uint16_t value) {
    setByte(image, offset, static_cast<uint8_t>(value & 0xFF));
    setByte(image, offset + 1, static_cast<uint8_t>(value >> 8));
}

void setBlockType(Image &image, int block, uint8_t type) {
    setByte(image, static_cast<size_t>(block) * kBlockSize, type);
}

void setLink(Image &image, int block, uint16_t link) {
    setWord(image, static_cast<size_t>(block) * kBlockSize, link);
}

void setNextRecord(Image &image, int block, uint16_t next) {
    setWord(image, static_cast<size_t>(block) * kBlockSize + 2, next);
}

void truncate(Image &image, size_t size) {
    if (size < image.bytes.size()) image.bytes.resize(size);
}

void flipByte(Image &image, size_t offset, uint8_t mask) {
    if (image.bytes.size() <= offset) image.bytes.resize(offset + 1, 0);
    image.bytes[offset] ^= mask;
}

}  // namespace fcdwriter
