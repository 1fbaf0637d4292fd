// The database writer. Reading this file top to bottom gives the file
// format: text items first, then the header, then the two block layouts.
#include "db_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fcdwriter {

namespace {

constexpr uint16_t kNone = 0xFFFF;  // "no block"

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
    return (u.flags & kFlagExtraByte) ? 3 : 2;
}

// An item: 2-byte big-endian length, then the units (character byte, flags
// byte, extra byte when the flags have 0x40).
void appendItem(std::vector<uint8_t> &out, const Item &it, Layout layout) {
    if (!it.stored.empty()) {
        out.insert(out.end(), it.stored.begin(), it.stored.end());
        return;
    }
    int units = 0;
    for (const Unit &u : it.text) units += unitCost(u, layout);
    uint16_t length = it.length.value_or(static_cast<uint16_t>(units));
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length & 0xFF));
    for (const Unit &u : it.text) {
        out.push_back(u.byte);
        if (!u.attributed) continue;
        out.push_back(u.flags);
        if (u.flags & kFlagExtraByte) out.push_back(u.extra);
    }
}

std::vector<uint8_t> encode(const std::vector<Item> &items, Layout layout) {
    std::vector<uint8_t> out;
    for (const Item &it : items) appendItem(out, it, layout);
    return out;
}

// ---- Blocks -----------------------------------------------------------------

uint8_t *blockAt(Image &image, int block) {
    size_t end = static_cast<size_t>(block + 1) * kBlockSize;
    if (image.bytes.size() < end) image.bytes.resize(end, 0);
    return image.bytes.data() + static_cast<size_t>(block) * kBlockSize;
}

void putWord(uint8_t *p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value & 0xFF);
    p[1] = static_cast<uint8_t>(value >> 8);
}

// Blocks needed for `size` content bytes when the first block's content
// starts at `firstStart`: never fewer than one.
int blocksFor(size_t size, int firstStart) {
    size_t first = kBlockSize - firstStart, cont = kBlockSize - kContContent;
    if (size <= first) return 1;
    return 1 + static_cast<int>((size - first + cont - 1) / cont);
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
    putWord(h + 0, static_cast<uint16_t>(image.formBlock));
    putWord(h + 2, word2);
    putWord(h + 6, db.recordCount.value_or(static_cast<uint16_t>(db.records.size())));
    std::copy_n(kSignature, sizeof kSignature, h + 8);
    h[17] = db.versionByte.value_or(run ? '3' : '2');
    if (!run) return;
    size_t fields = db.form.size();
    if (db.spec) fields = std::max(fields, db.spec->size());
    for (const auto &r : db.records) fields = std::max(fields, r.size());
    putWord(h + 22, db.fieldCount.value_or(static_cast<uint16_t>(fields)));
    putWord(h + 32, static_cast<uint16_t>(image.specBlock));
}

// ---- Run layout ---------------------------------------------------------------
// Start block: type, 0, block count (LE, start block included), content from
// offset 8 (form; bytes 4..7 zero) or 4 (spec, record). Continuation block:
// continuation type, 0, content from offset 2. Unused content is zero.
std::vector<int> writeRun(Image &image, int first, uint8_t startType, uint8_t contType,
                          int contentStart, const std::vector<uint8_t> &content, int padding) {
    int count = blocksFor(content.size(), contentStart) + padding;
    std::vector<int> blocks;
    size_t pos = 0;
    for (int i = 0; i < count; ++i) {
        uint8_t *b = blockAt(image, first + i);
        b[0] = i == 0 ? startType : contType;
        if (i == 0) putWord(b + 2, static_cast<uint16_t>(count));
        pos = fillBlock(image, first + i, i == 0 ? contentStart : kContContent, content, pos);
        blocks.push_back(first + i);
    }
    return blocks;
}

Image buildRun(const Database &db) {
    Image image;
    image.recordBlocks.assign(db.records.size(), -1);
    image.recordChains.assign(db.records.size(), {});
    std::vector<RunPiece> order = db.runOrder;
    if (order.empty()) {
        order.push_back({RunPiece::Kind::Form});
        if (db.spec) order.push_back({RunPiece::Kind::Spec});
        for (size_t i = 0; i < db.records.size(); ++i)
            order.push_back({RunPiece::Kind::Record, static_cast<int>(i)});
    }
    int next = kFirstRunBlock;
    for (const RunPiece &piece : order) {
        std::vector<int> blocks;
        switch (piece.kind) {
        case RunPiece::Kind::Form:
            blocks = writeRun(image, next, kTypeFormStart, kTypeFormCont, kFormStartContent,
                              encode(db.form, db.layout), db.paddingBlocks);
            image.formBlock = next;
            image.formChain = blocks;
            break;
        case RunPiece::Kind::Spec:  // listed without a spec: an empty spec run
            blocks = writeRun(image, next, kTypeSpecStart, kTypeSpecCont, kObjectStartContent,
                              encode(db.spec.value_or(std::vector<Item>{}), db.layout),
                              db.paddingBlocks);
            image.specBlock = next;
            break;
        case RunPiece::Kind::Record:
            require(piece.index >= 0 && static_cast<size_t>(piece.index) < db.records.size(),
                    "run order names a record that does not exist");
            blocks = writeRun(image, next, kTypeRecordStart, kTypeRecordCont, kObjectStartContent,
                              encode(db.records[piece.index], db.layout), db.paddingBlocks);
            image.recordBlocks[piece.index] = next;
            image.recordChains[piece.index] = blocks;
            break;
        case RunPiece::Kind::Free:  // free blocks: the type byte, then zeros
            for (int i = 0; i < piece.blocks; ++i) blocks.push_back(next + i);
            for (int b : blocks) blockAt(image, b)[0] = piece.freeType;
            break;
        }
        next += static_cast<int>(blocks.size());
    }
    image.lastBlock = next - 1;
    blockAt(image, image.lastBlock);  // blocks 0..7 exist even with nothing after them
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

// Hands out `count` block numbers; shuffled chains rotate them by half their
// length, so a chain of 2 runs downwards and in one of 3 or more the highest
// block is neither the first nor the last.
std::vector<int> allocate(int &next, int count, bool shuffle) {
    std::vector<int> chain;
    for (int i = 0; i < count; ++i) chain.push_back(next++);
    if (shuffle) std::rotate(chain.begin(), chain.begin() + count / 2, chain.end());
    return chain;
}

// Writes a chain: each block's first word links to the next block; the first
// block has `firstStart` header bytes, the others two.
void writeChain(Image &image, const std::vector<int> &chain, int firstStart,
                const std::vector<uint8_t> &content) {
    size_t pos = 0;
    for (size_t i = 0; i < chain.size(); ++i) {
        uint8_t *b = blockAt(image, chain[i]);
        putWord(b, i + 1 < chain.size() ? static_cast<uint16_t>(chain[i + 1]) : kNone);
        pos = fillBlock(image, chain[i], i == 0 ? firstStart : kContContent, content, pos);
    }
}

Image buildLinked(const Database &db) {
    Image image;
    int next = std::max(1, db.firstLinkedBlock);  // block 0 is the header's
    std::vector<uint8_t> form = encode(db.form, db.layout);
    image.formChain =
        allocate(next, blocksFor(form.size(), kFormStartContent), db.shuffleLinkedBlocks);
    image.formBlock = image.formChain[0];
    std::vector<std::vector<uint8_t>> records;
    for (const auto &r : db.records) {
        records.push_back(encode(r, db.layout));
        image.recordChains.push_back(allocate(
            next, blocksFor(records.back().size(), kObjectStartContent), db.shuffleLinkedBlocks));
        image.recordBlocks.push_back(image.recordChains.back()[0]);
    }
    writeChain(image, image.formChain, kFormStartContent, form);
    for (size_t i = 0; i < records.size(); ++i) {
        writeChain(image, image.recordChains[i], kObjectStartContent, records[i]);
        bool last = i + 1 == records.size();
        putWord(blockAt(image, image.recordBlocks[i]) + 2,
                last ? kNone : static_cast<uint16_t>(image.recordBlocks[i + 1]));
    }
    image.lastBlock = next - 1;
    writeHeader(image, db, records.empty() ? kNone : static_cast<uint16_t>(image.recordBlocks[0]));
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
            t.push_back({b, true, static_cast<uint8_t>(flags | kFlagKeepByte)});
    }
    return t;
}

Text label(std::string_view chars) { return attributed(chars, kFlagLabel); }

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
