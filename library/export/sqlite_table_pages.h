// The rows of a new SQLite table written as the pages of its B-tree, in
// SQLite's own file format, instead of one INSERT each: a file that is
// built whole and then renamed into place gains nothing from SQLite
// placing each row itself, and the statement machinery costs several
// times what the rows' bytes do.
//
// The table's CREATE TABLE and its lines in the columns table are
// committed by SQLite first; its pages then go after the last page
// SQLite wrote, and finish() makes them the table's tree: the root page
// SQLite gave the table is rewritten, and the header is told the new page
// count and a new change counter, which makes SQLite read the file afresh.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace fcd {

class SqliteTablePages {
public:
    // The pages of the table whose root page is `rootPage` in the database
    // that `file` holds, committed and with no transaction open.
    SqliteTablePages(sqlite3_file *file, uint32_t rootPage);

    // Adds a row of text values, after an integer when `position` is given.
    void addRow(std::optional<int64_t> position, const std::string_view *values, size_t count);
    // Writes the tree's inner pages, its root and the file's header.
    void finish();

private:
    struct Child {
        uint32_t page;
        int64_t lastRowid;
    };

    void startLeaf();
    // The leaf's counts set and its free bytes cleared, to be written.
    void sealLeaf();
    void flushLeaf();
    // A cell for the row numbered rowid_ with `local` of its payload's
    // bytes, on this leaf or the next; returns where those bytes go.
    char *startCell(size_t payloadSize, size_t local, bool overflows);
    void addLongCell(const char *payload, size_t payloadSize);
    uint32_t newPage();
    void writePage(uint32_t page, const char *bytes);
    void flushWrites();
    void writeAt(const void *bytes, size_t size, int64_t offset);
    void readAt(void *bytes, size_t size, int64_t offset);
    // The pages above `children`, down to the one that fits in the root.
    void writeInnerLevels(std::vector<Child> children);

    sqlite3_file *file_;
    uint32_t rootPage_;
    uint32_t pageSize_ = 0;
    uint32_t usable_ = 0;  // of each page: its size less the bytes kept at its end
    uint32_t nextPage_ = 0;
    uint32_t maxLocal_ = 0, minLocal_ = 0;  // payload bytes a leaf cell holds itself
    int64_t rowid_ = 0;

    std::vector<char> leaf_;  // the leaf being filled
    uint32_t leafCells_ = 0;
    uint32_t leafContent_ = 0;  // where its cells begin, growing down from the end
    int64_t leafLastRowid_ = 0;
    std::vector<Child> leaves_;
    std::vector<char> payload_;  // one row's record
    std::vector<char> overflow_;

    // Consecutive pages not yet written, from firstPending_ on.
    std::vector<char> pending_;
    uint32_t firstPending_ = 0;
};

}  // namespace fcd
