#include "large_database.h"

#include <string>

namespace fcdwriter {

namespace {

constexpr const char *kFieldNames[] = {"Name",  "Street", "City",  "Zip",
                                       "Phone", "Since",  "Notes", "Tag"};
constexpr int kFields = 8;
constexpr const char *kCities[] = {"Springfield", "Riverside", "Franklin", "Greenville",
                                   "Bristol",     "Clinton",   "Fairview", "Salem"};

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

}  // namespace

Database largeDatabase(Layout layout, size_t targetBytes) {
    Database db;
    db.layout = layout;
    for (const char *name : kFieldNames) db.form.push_back(item(label(std::string(name) + ":")));
    db.fieldCount = kFields;
    // Measure the blocks a hundred records take, then fill up to the target,
    // staying below the run layout's 32768 blocks.
    constexpr int kProbeRecords = 100;
    for (int n = 0; n < kProbeRecords; ++n) db.records.push_back(recordItems(n));
    size_t probeBlocks = build(db).bytes.size() / kBlockSize;
    size_t blocks = targetBytes / kBlockSize;
    if (blocks > 32700) blocks = 32700;
    size_t records = blocks * kProbeRecords / probeBlocks;
    if (records < 1) records = 1;
    db.records.clear();
    for (size_t n = 0; n < records; ++n) db.records.push_back(recordItems(static_cast<int>(n)));
    return db;
}

}  // namespace fcdwriter
