// Small databases of both layouts for the robustness suites: multi-block
// records, free blocks, a spec run, shuffled chains.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "writer_names.h"

namespace fcdtest {

// Builds four named databases, two for each layout, whose records grow in length so that suites
// can run over differing block shapes. A shared base supplies the form and the records, and a
// fixture then changes only what sets it apart. The list is returned by value, so a suite may
// alter its own copy.
struct NamedDatabase {
    std::string name;
    Database db;
};

// Test names show the fixture's name, not its bytes.
inline void PrintTo(const NamedDatabase &fixture, std::ostream *out) { *out << fixture.name; }

// The outer spaces, the line end inside a value and the byte with its own attribute are there to
// show up a reader that drops one of them.
inline std::vector<Item> sampleRecord(int n, int length) {
    std::string number = std::to_string(n);
    return {item(plain("  Name " + number + "  ")),
            item(plain(std::string(static_cast<size_t>(length), 'x')) + lineEnd() + plain("end")),
            item(attributed("Caf") + unit(0x82, kAttrKeepByte) + plain(" -") + lineEnd() +
                 plain("au-lait"))};
}

inline std::vector<NamedDatabase> robustnessFixtures() {
    std::vector<NamedDatabase> fixtures;
    auto base = [](Layout layout, int records, int length) {
        Database db;
        db.layout = layout;
        db.form = {item(label("Name:")), item(label("Notes") + plain("  ")),
                   item(label("Drink") + unit(0x80, kAttrLabel))};
        // Record r gets length + r * 40 filler letters: from a length of 100, four records get
        // 100, 140, 180 and 220.
        for (int r = 0; r < records; ++r) db.records.push_back(sampleRecord(r, length + r * 40));
        return db;
    };

    Database run = base(Layout::Run, 4, 100);
    run.spec = std::vector<Item>{item(plain("W20")), item(plain("w40")), item(plain(""))};
    // Names records 0 to 3 once each, so it has to follow the record count given to base.
    run.runOrder = {{RunPiece::Kind::Form},       {RunPiece::Kind::Spec},
                    {RunPiece::Kind::Record, 0},  {RunPiece::Kind::Free, 0, 2, 0x01},
                    {RunPiece::Kind::Record, 1},  {RunPiece::Kind::Record, 2},
                    {RunPiece::Kind::Free, 0, 1}, {RunPiece::Kind::Record, 3}};
    fixtures.push_back({"RunWithSpecAndFreeBlocks", run});
    fixtures.push_back({"RunMeasured", base(Layout::Run, 3, 300)});

    Database linked = base(Layout::Linked, 4, 150);
    linked.shuffleLinkedBlocks = true;
    fixtures.push_back({"LinkedShuffled", linked});
    fixtures.push_back({"LinkedLong", base(Layout::Linked, 2, 400)});
    return fixtures;
}

}  // namespace fcdtest
