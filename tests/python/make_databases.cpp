// Writes the databases that the Python package's tests read, into DIR:
// writer-made databases of both layouts (the varied ones of the golden
// exports, and a mix of every shape the format allows), one whose columns
// take every inferred type, a damaged one, two cut short (one no longer
// taken, one whose last record reaches past its end), and with --large
// BYTES two address lists of about that size, for the thread tests.
//
//   fcd_python_databases DIR [--large BYTES]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "db_writer.h"
#include "large_database.h"
#include "varied_database.h"
#include "variety.h"

namespace {

using namespace fcdwriter;

bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written;
}

// Plain text, with the code page's accented letters (0x80 and above) as the
// attributed characters that keep their byte; '\n' is a line end.
Item value(std::string_view s) {
    Text out;
    std::string run;
    for (char c : s) {
        if (c != '\n' && static_cast<unsigned char>(c) < 0x80) {
            run += c;
            continue;
        }
        if (!run.empty()) out = out + plain(run);
        run.clear();
        out = out + (c == '\n' ? lineEnd() : attributed(std::string(1, c)));
    }
    if (!run.empty()) out = out + plain(run);
    return item(out);
}

Database table(Layout layout, const std::vector<std::string> &names,
               const std::vector<std::vector<std::string>> &rows) {
    Database db;
    db.layout = layout;
    for (const std::string &name : names) db.form.push_back(item(label(name + ":")));
    for (const auto &row : rows) {
        std::vector<Item> record;
        for (const std::string &v : row) record.push_back(value(v));
        db.records.push_back(record);
    }
    return db;
}

// A column of each type that --types infer gives, empty values among them,
// and one that looks like numbers but is text (postcodes).
Database typed(Layout layout) {
    return table(layout, {"Count", "Price", "Joined", "Paid", "Postcode", "Note"},
                 {
                     {"12", "1,234.50", "08/27/88", "yes", "04109", "caf\x82"},
                     {"-3", "0.25", "12/31/99", "No", "10115", ""},
                     {"", "", "", "", "", "plain"},
                     {"9007199254740993", "$7.00", "1/2/2003", "TRUE", "80331", "two\nlines"},
                 });
}

// Five records, the last one's value running over into a second block.
Database contacts(Layout layout) {
    return table(layout, {"Name", "City", "Phone"},
                 {
                     {"Ann Lee", "Leeds", "555-0101"},
                     {"Bo Ek", "Lund", "555-0102"},
                     {"Cy Roe", "Cork", "555-0103"},
                     {"Di Fox", "Deal", "555-0104"},
                     {"Zo\x89 Quist", "Z" + std::string(180, 'z'), "555-0089"},
                 });
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--large")) {
        std::fprintf(stderr, "usage: fcd_python_databases DIR [--large BYTES]\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    auto put = [&](const std::string &name, const std::vector<uint8_t> &bytes) {
        ok = writeFile(dir + "/" + name, bytes) && ok;
    };
    if (argc == 4) {
        const size_t bytes = std::strtoull(argv[3], nullptr, 10);
        put("large_run.fcd", build(largeDatabase(Layout::Run, bytes)).bytes);
        put("large_linked.fcd", build(largeDatabase(Layout::Linked, bytes)).bytes);
        return ok ? 0 : 1;
    }
    for (Layout layout : {Layout::Run, Layout::Linked}) {
        const std::string name = layout == Layout::Run ? "run" : "linked";
        for (uint32_t seed : {1u, 2u, 3u})
            put("varied_" + name + "_" + std::to_string(seed) + ".fcd",
                build(fcdtest::variedDatabase(layout, 12 + 5 * seed, seed)).bytes);
        for (uint32_t seed : {7u, 8u, 9u})
            put("variety_" + name + "_" + std::to_string(seed) + ".fcd",
                fcdtest::makeVariety(layout, seed).image.bytes);
        put("typed_" + name + ".fcd", build(typed(layout)).bytes);
    }

    // A header giving more fields than the first record's block holds.
    Image damaged = build(contacts(Layout::Run));
    setWord(damaged, 22, 248);
    put("damaged.fcd", damaged.bytes);

    // Cut at the last record's last block: its structure goes on past the
    // end, so the file is not taken; salvage recovers the four before it.
    Image cut = build(contacts(Layout::Run));
    truncate(cut, static_cast<size_t>(cut.recordChains.back().back()) * kBlockSize);
    put("cut_short.fcd", cut.bytes);

    // Cut inside the last value: taken, the last record left out with a warning.
    Image cutRecord = build(contacts(Layout::Linked));
    truncate(cutRecord, cutRecord.contentEnds[cutRecord.recordChains.back().back()] - 3);
    put("cut_record.fcd", cutRecord.bytes);
    return ok ? 0 : 1;
}
