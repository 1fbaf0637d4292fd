/*
 * Builds a pseudo-random database from a layout, a record count and a seed. One generator is
 * threaded through every choice, so the order of the draws is part of the result: adding, dropping
 * or moving one changes what follows for the same seed. Values are drawn as plain strings first
 * and then turned into stored text.
 */
#include "varied_database.h"

#include <random>
#include <string>

namespace fcdtest {

namespace {

using fcdwriter::Text;

// Must hold at least as many names as the largest field count drawn below, which is 8.
const char *const kFieldNames[] = {"Name", "Street", "City",  "Phone",
                                   "Born", "Notes",  "Shelf", "Price"};
const char *const kWords[] = {"north", "Lee", "garden", "42",        "Street", "road",
                              "of",    "the", "Mill",   "1988",      "call",   "first",
                              "-",     "Ann", "Quist",  "Z\x81rich", "caf\x82"};

// Text as a database program stores it: plain bytes, accented letters
// (0x80 and above) as attributed characters that keep their byte.
Text stored(const std::string &s) {
    Text t;
    for (char c : s) {
        // Where char is signed, a byte such as 0x82 would be negative and miss the accented test
        // without this cast.
        auto b = static_cast<uint8_t>(c);
        if (b == '\n')
            t = t + fcdwriter::lineEnd();
        else if (b >= 0x80)
            t = t + fcdwriter::attributed(std::string(1, c));
        else
            t = t + fcdwriter::plain(std::string(1, c));
    }
    return t;
}

std::string value(std::mt19937 &rng, int field) {
    auto pick = [&](unsigned n) { return rng() % n; };
    unsigned shape = pick(20);
    if (shape == 0) return "";
    // One value in 20 is long, 60 to 359 words; the others have 1 to 4, or up to 12 in field 5
    // (Notes).
    size_t words = shape == 1 ? 60 + pick(300) : 1 + pick(field == 5 ? 12 : 4);
    std::string s;
    for (size_t i = 0; i < words; ++i) {
        if (i > 0) s += pick(9) == 0 ? "\n" : " ";
        s += kWords[pick(sizeof kWords / sizeof *kWords)];
    }
    return s;
}

}  // namespace

fcdwriter::Database variedDatabase(fcdwriter::Layout layout, size_t records, uint32_t seed) {
    std::mt19937 rng(seed);
    fcdwriter::Database db;
    db.layout = layout;
    int fields = 3 + static_cast<int>(rng() % 6);
    for (int f = 0; f < fields; ++f)
        db.form.push_back(fcdwriter::item(fcdwriter::label(std::string(kFieldNames[f]) + ":") +
                                          fcdwriter::plain("  ")));
    // The linked layout stops before the draw, so from here on one seed gives the two layouts
    // different values, though the same field count.
    if (layout == fcdwriter::Layout::Run && rng() % 2 == 0) {
        std::vector<fcdwriter::Item> spec;
        for (int f = 0; f < fields; ++f)
            spec.push_back(fcdwriter::item(
                fcdwriter::plain(std::string("W").append(std::to_string(8 + rng() % 30)))));
        db.spec = spec;
    }
    for (size_t r = 0; r < records; ++r) {
        std::vector<fcdwriter::Item> items;
        // The first field is never empty: in the linked layout it counts the fields.
        items.push_back(fcdwriter::item(stored("Record " + std::to_string(r))));
        for (int f = 1; f < fields; ++f) items.push_back(fcdwriter::item(stored(value(rng, f))));
        db.records.push_back(std::move(items));
    }
    // The linked layout counts its fields over the first record: no empty value there.
    if (layout == fcdwriter::Layout::Linked)
        for (fcdwriter::Item &item : db.records[0])
            if (item.text.empty()) item = fcdwriter::item(stored("x"));
    // Drawn last and in both layouts, so it does not disturb the values.
    db.shuffleLinkedBlocks = rng() % 4 == 0;
    return db;
}

}  // namespace fcdtest
