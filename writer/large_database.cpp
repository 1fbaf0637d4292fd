/*
 * Builds deterministic sample databases, with contents that depend only on the record number, so
 * equal arguments give equal records. Each public function sets the layout, form labels and field
 * count, then passes the database and a record generator to a shared filler. The filler builds a
 * small probe image, scales its block count to the requested size and generates the final records
 * from zero.
 */
#include "large_database.h"

#include <string>

namespace fcdwriter {

namespace {

constexpr const char *kFieldNames[] = {"Name",  "Street", "City",  "Zip",
                                       "Phone", "Since",  "Notes", "Tag"};
// Must match the number of names above and of items each record returns.
constexpr int kFields = 8;
constexpr const char *kCities[] = {"Springfield", "Riverside", "Franklin", "Greenville",
                                   "Bristol",     "Clinton",   "Fairview", "Salem"};

// Items follow the order of kFieldNames. Record 100 gets Bristol (100 % 8 = 4), 555-1100, 2000,
// order 100-3 and an empty tag.
std::vector<Item> recordItems(int n) {
    std::string number = std::to_string(n);
    return {
        item(plain("Customer " + number)),
        item(plain(number + " Main Street")),
        item(plain(kCities[n % 8])),
        item(plain(std::to_string(10000 + n % 90000))),
        item(plain("555-" + std::to_string(1000 + n % 9000))),
        item(plain(std::to_string(1980 + n % 40))),
        // A two-line note with an attributed (highlighted) word.
        item(plain("Called on ") + attributed("Monday") + lineEnd() +
             plain("about order " + number + "-" + std::to_string(n % 97))),
        item(plain(n % 3 == 0 ? "vip" : "")),
    };
}

std::vector<Item> noteItems(int n) {
    std::vector<Item> items;
    for (int f = 0; f < 4; ++f) {
        std::string note;
        // Whole phrases are appended, so a note can overshoot its threshold: for n = 0, f = 0 it
        // is 500, reached at 533 characters.
        while (note.size() < static_cast<size_t>(500 + (n * 37 + f * 101) % 400))
            note += "the order of " + std::to_string(n + f) + " was sent on time and paid ";
        items.push_back(item(plain(note)));
    }
    return items;
}

// Records of `make` added until the image would pass `targetBytes` (and the
// run layout's limit of 32768 blocks): the blocks of a hundred first.
template <typename Make>
Database filled(Database db, size_t targetBytes, Make make) {
    constexpr int kProbeRecords = 100;
    for (int n = 0; n < kProbeRecords; ++n) db.records.push_back(make(n));
    size_t probeBlocks = build(db).bytes.size() / kBlockSize;
    size_t blocks = targetBytes / kBlockSize;
    if (blocks > 32700) blocks = 32700;
    // If 100 records take 50 blocks, a 1000-block target gives 2000 records. Multiplying first
    // limits the rounding loss.
    size_t records = blocks * kProbeRecords / probeBlocks;
    // A target smaller than one block still yields one record.
    if (records < 1) records = 1;
    db.records.clear();
    for (size_t n = 0; n < records; ++n) db.records.push_back(make(static_cast<int>(n)));
    return db;
}

}  // namespace

Database longValueDatabase(Layout layout, size_t targetBytes) {
    Database db;
    db.layout = layout;
    for (const char *name : {"Note1", "Note2", "Note3", "Note4"})
        db.form.push_back(item(label(std::string(name) + ":")));
    db.fieldCount = 4;
    return filled(db, targetBytes, noteItems);
}

Database largeDatabase(Layout layout, size_t targetBytes) {
    Database db;
    db.layout = layout;
    for (const char *name : kFieldNames) db.form.push_back(item(label(std::string(name) + ":")));
    db.fieldCount = kFields;
    return filled(db, targetBytes, recordItems);
}

}  // namespace fcdwriter
