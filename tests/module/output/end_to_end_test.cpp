// End to end: the built shared module, loaded with dlopen and driven through
// its entry table as a host does, reads databases of both layouts back to
// the names and values they were written with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "output_support.h"

namespace fcdtest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A stored value and the text a host must receive for it.
struct Field {
    Text stored;
    std::string shown;
};

// Gives the five values of record i in the order of the form's labels. The result depends on i
// alone, so the test calls it once to write the records and again to check them.
std::vector<Field> person(size_t i) {
    std::vector<Field> f;
    f.push_back({plain("Person " + std::to_string(i)), "Person " + std::to_string(i)});
    // The keep flag preserves 0xE9; without it an attributed byte loses its top bit and would be
    // read as 0x69, 'i'.
    if (i % 5 == 0)
        f.push_back({attributed("Caf") + unit(0xE9, kAttrKeepByte), "Caf\xE9"});
    else
        f.push_back({plain("City " + std::to_string(i % 17)), "City " + std::to_string(i % 17)});
    if (i % 7 == 3) {
        // The remainder is taken before the addition: i = 3 gives 139 letters, i = 115 gives 1595,
        // so these values reach the host in several pieces of at most 128.
        size_t n = 100 + i * 13 % 1500;
        f.push_back({plain(letters(n, i)), letters(n, i)});
    } else {
        std::string line = "Line " + std::to_string(i);
        f.push_back({plain(line) + lineEnd() + plain("second-") + lineEnd() + plain("half"),
                     line + " second-half"});
    }
    f.push_back({plain(std::to_string(i * 31 % 1000)), std::to_string(i * 31 % 1000)});
    // Record 0 must not take this branch or hold any other empty item, because the linked layout
    // counts its fields in the first record up to the first empty one.
    if (i % 4 == 1)
        f.push_back({{}, ""});
    else
        f.push_back(
            {plain("  padded\t " + std::to_string(i) + "  "), "padded " + std::to_string(i)});
    return f;
}

class EndToEnd : public ::testing::TestWithParam<Layout> {
protected:
    static void SetUpTestSuite() {
        std::string error;
        // release() hands ownership to the static pointer, which TearDownTestSuite deletes.
        module_ = host::Module::load(FCD_MODULE_PATH, &error).release();
        ASSERT_NE(module_, nullptr) << error;
    }
    static void TearDownTestSuite() {
        delete module_;
        module_ = nullptr;
    }
    static host::Module *module_;
};

host::Module *EndToEnd::module_ = nullptr;

TEST_P(EndToEnd, RoundTripsAFewHundredRecords) {
    // A failed ASSERT in SetUpTestSuite only leaves that function, so the pointer is checked again
    // before use.
    ASSERT_NE(module_, nullptr);
    constexpr size_t kRecords = 300;
    Database db;
    db.layout = GetParam();
    db.shuffleLinkedBlocks = true;
    // Plain blanks and colons around the label characters must not show up in the names expected
    // below.
    db.form = {item(label("Name:") + plain("  ")), item(label("City:")), item(label("Notes:")),
               item(label("Number")), item(label("Comment") + plain(":"))};
    if (db.layout == Layout::Run)
        db.spec = std::vector<Item>{text("W20"), text("W15"), text("W60"), text("W6"), text("W30")};
    for (size_t i = 0; i < kRecords; ++i) {
        std::vector<Item> items;
        for (const Field &f : person(i)) items.push_back(item(f.stored));
        db.records.push_back(items);
    }

    Opened opened = openDatabase(db, module_->entries());
    EXPECT_EQ(opened->describe(), 0);
    EXPECT_THAT(opened->names(), ElementsAre("Name", "City", "Notes", "Number", "Comment"));
    if (db.layout == Layout::Run) {
        std::vector<uint32_t> widths;
        for (const DescribedField &f : opened->fields) widths.push_back(f.width);
        EXPECT_THAT(widths, ElementsAre(20, 15, 60, 6, 30));
    }

    // Each read call now stops after one record, so the reader has to resume correctly 300 times.
    opened->policy = BreakPolicy::paced();
    opened->readAll();
    ASSERT_EQ(opened->records.size(), kRecords);
    for (size_t i = 0; i < kRecords; ++i) {
        std::vector<std::string> shown;
        for (const Field &f : person(i)) shown.push_back(f.shown);
        EXPECT_THAT(opened->records[i].texts(), ElementsAreArray(shown)) << "record " << i;
        EXPECT_EQ(opened->records[i].position, positionAfter(opened.image, db.layout, i))
            << "record " << i;
    }
    EXPECT_EQ(opened->breaks.back(), (Break{kBreakSectionEnd, 0}));
    // The section-end break adds nothing to the count.
    EXPECT_EQ(opened->data().recordsRead(), static_cast<int16_t>(kRecords));
}

INSTANTIATE_TEST_SUITE_P(Layouts, EndToEnd, ::testing::Values(Layout::Run, Layout::Linked),
                         [](const auto &info) { return layoutName(info.param); });

}  // namespace
}  // namespace fcdtest
