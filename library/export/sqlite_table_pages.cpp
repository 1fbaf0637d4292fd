#include "export/sqlite_table_pages.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "error.h"
#include "reading/record_view.h"

namespace fcd {

namespace {

// The header of the database file, and where in it what is read or set.
constexpr size_t kHeaderSize = 100;
constexpr size_t kPageSizeAt = 16;
constexpr size_t kReservedAt = 20;
constexpr size_t kChangeCounterAt = 24;
constexpr size_t kPageCountAt = 28;
constexpr size_t kEncodingAt = 56;
constexpr size_t kValidForAt = 92;
constexpr size_t kWriterVersionAt = 96;
constexpr uint32_t kUtf8 = 1;

constexpr uint8_t kTableLeaf = 0x0D;
constexpr uint8_t kTableInner = 0x05;
constexpr uint32_t kLeafHeader = 8;
constexpr uint32_t kInnerHeader = 12;
// The page that holds the byte at 1 GiB, which SQLite locks and never uses.
constexpr int64_t kLockByte = 0x40000000;
// The most bytes of pages gathered for one write: SQLite's own file writes
// take at most 128 KiB at a time.
constexpr size_t kWriteSize = size_t{1} << 16;

uint32_t get16(const char *at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(at[0])) << 8 | static_cast<uint8_t>(at[1]);
}
uint32_t get32(const char *at) { return get16(at) << 16 | get16(at + 2); }
void put16(char *at, uint32_t v) {
    at[0] = static_cast<char>(v >> 8);
    at[1] = static_cast<char>(v);
}
void put32(char *at, uint32_t v) {
    put16(at, v >> 16);
    put16(at + 2, v & 0xFFFF);
}

size_t varintSize(uint64_t v) {
    if (v <= 0x7F) return 1;
    if (v <= 0x3FFF) return 2;
    size_t n = 2;
    while (n < 8 && (v >> (7 * n)) != 0) ++n;
    return (v >> 56) != 0 ? 9 : n;
}

// SQLite's variable-length integer: seven bits a byte, the high bit set on
// all but the last, and all eight bits of a ninth.
char *putVarint(char *at, uint64_t v) {
    if (v <= 0x7F) {
        *at = static_cast<char>(v);
        return at + 1;
    }
    const size_t n = varintSize(v);
    if (n == 9) {
        at[8] = static_cast<char>(v);
        v >>= 8;
        for (int i = 7; i >= 0; --i, v >>= 7) at[i] = static_cast<char>((v & 0x7F) | 0x80);
        return at + 9;
    }
    for (size_t i = n; i-- > 0; v >>= 7)
        at[i] = static_cast<char>((v & 0x7F) | (i + 1 == n ? 0 : 0x80));
    return at + n;
}

// An integer's serial type, the smallest that holds it, and its size.
struct IntegerForm {
    uint32_t type;
    uint32_t size;
};
IntegerForm integerForm(int64_t v) {
    if (v >= -128 && v <= 127) return {1, 1};
    if (v >= -32768 && v <= 32767) return {2, 2};
    if (v >= -8388608 && v <= 8388607) return {3, 3};
    if (v >= INT32_MIN && v <= INT32_MAX) return {4, 4};
    if (v >= -(int64_t{1} << 47) && v < (int64_t{1} << 47)) return {5, 6};
    return {6, 8};
}

// A record's header size: the serial types' bytes and its own varint.
size_t recordHeaderSize(size_t typesSize) {
    size_t size = typesSize + 1;
    while (varintSize(size) != size - typesSize) size = typesSize + varintSize(size);
    return size;
}

}  // namespace

SqliteTablePages::SqliteTablePages(sqlite3_file *file, uint32_t rootPage)
    : file_(file), rootPage_(rootPage) {
    char header[kHeaderSize];
    readAt(header, sizeof header, 0);
    pageSize_ = get16(header + kPageSizeAt);
    if (pageSize_ == 1) pageSize_ = 65536;
    usable_ = pageSize_ - static_cast<uint8_t>(header[kReservedAt]);
    if (get32(header + kEncodingAt) != kUtf8 ||
        get32(header + kChangeCounterAt) != get32(header + kValidForAt))
        throw Error("SQLite: the database's header is not as a new database has it");
    nextPage_ = get32(header + kPageCountAt) + 1;
    maxLocal_ = usable_ - 35;
    minLocal_ = (usable_ - 12) * 32 / 255 - 23;
    leaf_.resize(pageSize_);
    startLeaf();
}

void SqliteTablePages::startLeaf() {
    // The rest is cleared when the leaf is sealed: the bytes between its
    // cell pointers and its cells, the only ones its last rows left there.
    std::memset(leaf_.data(), 0, kLeafHeader);
    leaf_[0] = static_cast<char>(kTableLeaf);
    leafCells_ = 0;
    leafContent_ = usable_;
}

void SqliteTablePages::sealLeaf() {
    put16(leaf_.data() + 3, leafCells_);
    put16(leaf_.data() + 5, leafContent_ == 65536 ? 0 : leafContent_);
    const uint32_t pointersEnd = kLeafHeader + 2 * leafCells_;
    std::memset(leaf_.data() + pointersEnd, 0, leafContent_ - pointersEnd);
}

void SqliteTablePages::flushLeaf() {
    sealLeaf();
    const uint32_t page = newPage();
    writePage(page, leaf_.data());
    leaves_.push_back({page, leafLastRowid_});
    startLeaf();
}

void SqliteTablePages::addRow(std::optional<int64_t> position, const std::string_view *values,
                              size_t count) {
    // The record: its header of serial types, then the values.
    IntegerForm positionForm{};
    size_t typesSize = 0, bodySize = 0;
    if (position) {
        positionForm = integerForm(*position);
        typesSize += 1;
        bodySize += positionForm.size;
    }
    for (size_t i = 0; i < count; ++i) {
        typesSize += varintSize(2 * uint64_t{values[i].size()} + 13);
        bodySize += values[i].size();
    }
    const size_t headerSize = recordHeaderSize(typesSize);
    const size_t payloadSize = headerSize + bodySize;
    ++rowid_;
    // A record that the leaf holds whole is written in its cell; a longer
    // one is put together first, to be cut between the cell and the
    // overflow pages.
    const bool whole = payloadSize <= maxLocal_;
    if (!whole) payload_.resize(payloadSize);
    char *out = whole ? startCell(payloadSize, payloadSize, false) : payload_.data();
    out = putVarint(out, headerSize);
    if (position) *out++ = static_cast<char>(positionForm.type);
    for (size_t i = 0; i < count; ++i) out = putVarint(out, 2 * uint64_t{values[i].size()} + 13);
    if (position) {
        auto v = static_cast<uint64_t>(*position);
        for (uint32_t b = positionForm.size; b-- > 0; v >>= 8) out[b] = static_cast<char>(v);
        out += positionForm.size;
    }
    for (size_t i = 0; i < count; ++i) {
        copyValueBytes(out, values[i].data(), values[i].size());
        out += values[i].size();
    }
    if (!whole) addLongCell(payload_.data(), payloadSize);
}

char *SqliteTablePages::startCell(size_t payloadSize, size_t local, bool overflows) {
    const size_t cellSize = varintSize(payloadSize) + varintSize(static_cast<uint64_t>(rowid_)) +
                            local + (overflows ? 4 : 0);
    if (kLeafHeader + 2 * (leafCells_ + 1) + cellSize > leafContent_) flushLeaf();
    leafContent_ -= static_cast<uint32_t>(cellSize);
    char *cell = leaf_.data() + leafContent_;
    put16(leaf_.data() + kLeafHeader + 2 * leafCells_, leafContent_);
    ++leafCells_;
    leafLastRowid_ = rowid_;
    cell = putVarint(cell, payloadSize);
    return putVarint(cell, static_cast<uint64_t>(rowid_));
}

void SqliteTablePages::addLongCell(const char *payload, size_t payloadSize) {
    // What the cell holds itself; the rest goes to a chain of overflow pages.
    const size_t most = minLocal_ + (payloadSize - minLocal_) % (usable_ - 4);
    const size_t local = most <= maxLocal_ ? most : minLocal_;
    char *cell = startCell(payloadSize, local, true);
    std::memcpy(cell, payload, local);
    overflow_.resize(pageSize_);
    uint32_t page = newPage();
    put32(cell + local, page);
    for (size_t at = local; at < payloadSize;) {
        const size_t piece = std::min<size_t>(usable_ - 4, payloadSize - at);
        std::memset(overflow_.data() + 4 + piece, 0, pageSize_ - 4 - piece);
        const uint32_t next = at + piece < payloadSize ? newPage() : 0;
        put32(overflow_.data(), next);
        std::memcpy(overflow_.data() + 4, payload + at, piece);
        writePage(page, overflow_.data());
        page = next;
        at += piece;
    }
}

void SqliteTablePages::finish() {
    if (leaves_.empty()) {
        // One leaf: it is the root. No row at all leaves the empty table be.
        if (leafCells_ == 0) return;
        sealLeaf();
        flushWrites();
        writeAt(leaf_.data(), pageSize_, int64_t{rootPage_ - 1} * pageSize_);
    } else {
        if (leafCells_ > 0) flushLeaf();
        writeInnerLevels(std::move(leaves_));
    }
    flushWrites();
    // The pages counted, and a change SQLite sees before it reads the file again.
    char header[kHeaderSize];
    readAt(header, sizeof header, 0);
    const uint32_t changes = get32(header + kChangeCounterAt) + 1;
    put32(header + kChangeCounterAt, changes);
    put32(header + kValidForAt, changes);
    put32(header + kPageCountAt, nextPage_ - 1);
    put32(header + kWriterVersionAt, static_cast<uint32_t>(sqlite3_libversion_number()));
    writeAt(header, sizeof header, 0);
}

void SqliteTablePages::writeInnerLevels(std::vector<Child> children) {
    std::vector<char> page(pageSize_);
    for (;;) {
        // Each cell: its pointer, a child's page and its last rowid; the
        // last child of a page is its right-most pointer, without a cell.
        const size_t cellMost =
            2 + 4 + varintSize(static_cast<uint64_t>(children.back().lastRowid));
        const size_t perPage = (usable_ - kInnerHeader) / cellMost + 1;
        const size_t pages = (children.size() + perPage - 1) / perPage;
        std::vector<Child> parents;
        size_t from = 0;
        for (size_t p = 0; p < pages; ++p) {
            // The children spread evenly, so that no page has a lone child.
            const size_t to = children.size() * (p + 1) / pages;
            std::fill(page.begin(), page.end(), '\0');
            page[0] = static_cast<char>(kTableInner);
            uint32_t content = usable_;
            uint32_t cells = 0;
            for (size_t c = from; c + 1 < to; ++c) {
                char cell[13];
                put32(cell, children[c].page);
                const char *end = putVarint(cell + 4, static_cast<uint64_t>(children[c].lastRowid));
                const auto size = static_cast<uint32_t>(end - cell);
                content -= size;
                std::memcpy(page.data() + content, cell, size);
                put16(page.data() + kInnerHeader + 2 * cells++, content);
            }
            put16(page.data() + 3, cells);
            put16(page.data() + 5, content == 65536 ? 0 : content);
            put32(page.data() + 8, children[to - 1].page);
            if (pages == 1) {
                flushWrites();
                writeAt(page.data(), pageSize_, int64_t{rootPage_ - 1} * pageSize_);
                return;
            }
            const uint32_t number = newPage();
            writePage(number, page.data());
            parents.push_back({number, children[to - 1].lastRowid});
            from = to;
        }
        children = std::move(parents);
    }
}

uint32_t SqliteTablePages::newPage() {
    if (int64_t{nextPage_} == kLockByte / pageSize_ + 1) ++nextPage_;
    return nextPage_++;
}

void SqliteTablePages::writePage(uint32_t page, const char *bytes) {
    if (!pending_.empty() && (page != firstPending_ + pending_.size() / pageSize_ ||
                              pending_.size() + pageSize_ > kWriteSize))
        flushWrites();
    if (pending_.empty()) firstPending_ = page;
    pending_.insert(pending_.end(), bytes, bytes + pageSize_);
}

void SqliteTablePages::flushWrites() {
    if (pending_.empty()) return;
    writeAt(pending_.data(), pending_.size(), int64_t{firstPending_ - 1} * pageSize_);
    pending_.clear();
}

void SqliteTablePages::writeAt(const void *bytes, size_t size, int64_t offset) {
    if (file_->pMethods->xWrite(file_, bytes, static_cast<int>(size), offset) != SQLITE_OK)
        throw Error("SQLite: cannot write the table's pages");
}

void SqliteTablePages::readAt(void *bytes, size_t size, int64_t offset) {
    if (file_->pMethods->xRead(file_, bytes, static_cast<int>(size), offset) != SQLITE_OK)
        throw Error("SQLite: cannot read the database's header");
}

}  // namespace fcd
