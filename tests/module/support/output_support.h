// Helpers shared by the output suites: short ways to write items and
// databases, and a database opened in a recording host.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "recording_host.h"
#include "writer_names.h"

namespace fcdtest {

// An item of plain bytes.
inline Item text(std::string_view bytes) { return item(plain(bytes)); }

// n letters a..z, repeating, starting `from` letters into the alphabet.
inline std::string letters(size_t n, size_t from = 0) {
    std::string s(n, 'a');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (from + i) % 26);
    return s;
}

inline const char *layoutName(Layout layout) { return layout == Layout::Run ? "Run" : "Linked"; }

// Where the record break after record i points: the block behind the
// record's run, or the next record of the chain (the record itself when it
// is the last one).
inline int32_t positionAfter(const Image &image, Layout layout, size_t i) {
    if (layout == Layout::Run) return (image.recordChains[i].back() + 1) * kBlockSize;
    size_t next = i + 1 < image.recordBlocks.size() ? i + 1 : i;
    return image.recordBlocks[next] * kBlockSize;
}

// A database built with the writer and opened in a recording host.
struct Opened {
    Image image;
    std::unique_ptr<RecordingHost> host;
    RecordingHost *operator->() const { return host.get(); }
};

inline Opened openDatabase(const Database &db, const host::ModuleEntries &entries,
                           const std::vector<int> &routines = kAllRoutines) {
    Opened opened{build(db), std::make_unique<RecordingHost>(entries, routines)};
    EXPECT_EQ(opened->open(opened.image.bytes), kOpenOk);
    return opened;
}

}  // namespace fcdtest
