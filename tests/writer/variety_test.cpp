// The variety generator's databases are sound: the module takes each one,
// delivers exactly the records the generator says, at their blocks and in
// their order, reads none of them past the end of the file, and reads them
// the same way twice; every block belongs to something. Over the seeds
// every construct turns up, and no database holds them all.
#include "variety.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "reading/session.h"

extern "C" void VwGetRtns(void **table, uint16_t version);

namespace fcdtest {
namespace {

using fcdwriter::Image;
using fcdwriter::Layout;

const host::ModuleEntries &module() {
    static const host::ModuleEntries entries = host::entriesFrom(&VwGetRtns);
    return entries;
}

struct ReadRecord {
    int32_t position = 0;
    std::vector<std::string> values;
};

struct Reading {
    bool taken = false;
    size_t fields = 0;
    std::vector<ReadRecord> records;
    size_t cut = 0;
    bool chainEndedEarly = false;
};

Reading readAll(const std::vector<uint8_t> &bytes) {
    Reading reading;
    fcd::Failure failure;
    auto session = fcd::Session::openBytes(module(), "variety", bytes, &failure);
    if (!session) return reading;
    reading.taken = true;
    reading.fields = session->fields().size();
    fcd::RecordView view;
    while (session->next(&view)) {
        ReadRecord &record = reading.records.emplace_back(ReadRecord{view.position, {}});
        for (size_t f = 0; f < view.count; ++f) record.values.emplace_back(view.value(f));
    }
    reading.cut = session->cutRecords().size();
    reading.chainEndedEarly = session->chainEndedEarly();
    return reading;
}

uint16_t word(const Image &image, size_t offset) {
    return static_cast<uint16_t>(image.bytes[offset] | image.bytes[offset + 1] << 8);
}

// The first block of each record in the order the module meets them.
std::vector<int> deliveryOrder(const Variety &v) {
    std::vector<int> order = v.image.recordBlocks;
    if (v.db.layout == Layout::Run) std::sort(order.begin(), order.end());
    return order;
}

// The last block of the record whose first block is `first`.
int lastBlockOf(const Variety &v, int first) {
    for (const auto &chain : v.image.recordChains)
        if (chain.front() == first) return chain.back();
    return -1;
}

// Blocks that belong to nothing, or to two things; empty when each block
// of the file is the header's, an object's or free space.
std::string blocksAmiss(const Variety &v) {
    const Image &image = v.image;
    std::vector<int> owners(static_cast<size_t>(image.lastBlock) + 1, 0);
    auto own = [&](const std::vector<int> &blocks) {
        for (int b : blocks) ++owners.at(static_cast<size_t>(b));
    };
    // The run layout's header has blocks 0 to 7; in the linked layout the
    // blocks before the first one handed out are never named.
    int header = v.db.layout == Layout::Run ? kFirstRunBlock : std::max(1, v.db.firstLinkedBlock);
    for (int b = 0; b < header; ++b) ++owners[static_cast<size_t>(b)];
    own(image.formChain);
    own(image.specChain);
    for (const auto &chain : image.recordChains) own(chain);
    for (const auto &area : image.freeAreas) own(area);
    for (size_t b = 0; b < owners.size(); ++b)
        if (owners[b] != 1)
            return "block " + std::to_string(b) + " has " + std::to_string(owners[b]) + " owners";
    return {};
}

// The fields the module counts: the header's count in the run layout; in
// the linked layout the first record's items before its first one of
// length 0 or below. Field 0 is described even when there is none.
size_t fieldsOf(const Variety &v) {
    size_t fields = 0;
    if (v.db.layout == Layout::Run) {
        fields = word(v.image, 22);
    } else {
        for (const fcdwriter::Item &item : v.db.records.at(0)) {
            std::vector<uint8_t> bytes = fcdwriter::itemBytes(item, Layout::Linked);
            if (bytes[0] >= 0x80 || (bytes[0] == 0 && bytes[1] == 0)) break;
            ++fields;
        }
    }
    return std::max<size_t>(fields, 1);
}

void expectSound(const Variety &v, const std::string &what) {
    const Image &image = v.image;
    ASSERT_GT(image.bytes.size(), static_cast<size_t>(image.lastBlock) * kBlockSize) << what;
    ASSERT_LE(image.bytes.size(), static_cast<size_t>(image.lastBlock + 1) * kBlockSize) << what;
    EXPECT_EQ(blocksAmiss(v), "") << what;
    EXPECT_LE(v.delivered, v.db.records.size()) << what;
    if (v.db.layout == Layout::Linked) {
        // The record list holds every record, in db.records order; the
        // header counts the records delivered.
        std::vector<int> list;
        for (uint16_t b = word(image, 2); b != 0xFFFF && list.size() <= v.db.records.size();
             b = word(image, static_cast<size_t>(b) * kBlockSize + 2))
            list.push_back(b);
        EXPECT_EQ(list, image.recordBlocks) << what;
        EXPECT_EQ(word(image, 6), v.delivered) << what;
    }

    Reading first = readAll(image.bytes);
    ASSERT_TRUE(first.taken) << what;
    EXPECT_EQ(first.fields, fieldsOf(v)) << what;
    ASSERT_EQ(first.records.size(), v.delivered) << what;
    EXPECT_EQ(first.cut, 0u) << what;
    EXPECT_FALSE(first.chainEndedEarly) << what;
    // Each record's reading starts at its first block in the linked layout;
    // in the run layout at the block behind the record before it, from
    // where the module looks for the record's start block.
    std::vector<int> order = deliveryOrder(v);
    std::set<std::vector<std::string>> distinct;
    for (size_t k = 0; k < first.records.size(); ++k) {
        int start = order[k];
        if (v.db.layout == Layout::Run && k > 0) start = lastBlockOf(v, order[k - 1]) + 1;
        EXPECT_EQ(first.records[k].position, start * kBlockSize) << what << ", record " << k;
        distinct.insert(first.records[k].values);
    }
    EXPECT_EQ(distinct.size(), first.records.size()) << what << ": records alike";

    Reading second = readAll(image.bytes);
    ASSERT_EQ(second.records.size(), first.records.size()) << what;
    for (size_t k = 0; k < first.records.size(); ++k) {
        EXPECT_EQ(second.records[k].position, first.records[k].position) << what;
        EXPECT_EQ(second.records[k].values, first.records[k].values) << what;
    }
}

std::string describe(const Variety &v, Layout layout, uint32_t seed) {
    std::string s = (layout == Layout::Run ? "run seed " : "linked seed ") + std::to_string(seed);
    for (const std::string &c : v.constructs) s += ", " + c;
    return s;
}

struct Batch {
    Layout layout;
    bool undelivered;
    uint32_t seeds;
};

void PrintTo(const Batch &b, std::ostream *out) {
    *out << (b.layout == Layout::Run ? "Run" : "Linked") << (b.undelivered ? "Undelivered" : "");
}

class VarietySoundness : public testing::TestWithParam<Batch> {};

TEST_P(VarietySoundness, EveryDatabaseIsSoundAndTheSameFromItsSeed) {
    const Batch batch = GetParam();
    VarietyOptions options;
    options.undelivered = batch.undelivered;
    size_t fewer = 0;
    for (uint32_t seed = 0; seed < batch.seeds; ++seed) {
        Variety v = makeVariety(batch.layout, seed, options);
        const std::string what = describe(v, batch.layout, seed);
        ASSERT_EQ(makeVariety(batch.layout, seed, options).image.bytes, v.image.bytes) << what;
        expectSound(v, what);
        if (HasFatalFailure()) return;
        fewer += v.delivered < v.db.records.size() ? 1 : 0;
    }
    if (batch.undelivered)
        EXPECT_GT(fewer, batch.seeds / 4);
    else
        EXPECT_EQ(fewer, 0u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, VarietySoundness,
                         testing::Values(Batch{Layout::Run, false, 400},
                                         Batch{Layout::Linked, false, 400},
                                         Batch{Layout::Run, true, 150},
                                         Batch{Layout::Linked, true, 150}));

// Every construct of the format the generator mixes, by the name it gives.
const char *const kEither[] = {
    "record extra blocks",
    "form extra blocks",
    "stale text after the last item",
    "junk after the last item",
    "free blocks",
    "free junk",
    "stale record in free blocks",
    "objects out of order",
    "form after records",
    "unexamined header bytes",
    "form start bytes set",
    "zero-length item",
    "negative-length item",
    "zero-length item with bytes after",
    "negative-length item with bytes after",
    "blank and control item",
    "length ends inside the last unit",
    "attributed characters",
    "attributed blanks",
    "accented letters",
    "line ends",
    "hyphen joins",
    "long value",
    "32000-character value",
    "record of 256 or more blocks",
    "block count a multiple of 256",
    "more than 255 fields",
    "fewer labels than fields",
    "more labels than fields",
    "label without label unit",
    "excluded units",
    "label colons",
    "label blanks",
    "records with fewer items than fields",
    "records with more items than fields",
    "file ends at its last content byte",
};
const char *const kRunOnly[] = {
    "spec absent",
    "spec short",
    "spec long",
    "width specs",
    "spec items without width",
    "spec extra blocks",
    "spec block named without spec run",
    "free type 0x00",
    "free type 0x01-0x03",
    "free type outside the table",
    "blocks 1-7 set",
    "block byte 1 set",
    "block count whose low byte is 0",
};
const char *const kLinkedOnly[] = {
    "first record ending item",    "first record ends in zeros",   "rotated chains",
    "descending chains",           "first linked block elsewhere", "version byte other than 2",
    "header counts fewer records",
};

TEST(VarietyCoverage, EveryConstructOccursAndNoDatabaseHoldsThemAll) {
    for (Layout layout : {Layout::Run, Layout::Linked}) {
        std::set<std::string> expected(std::begin(kEither), std::end(kEither));
        if (layout == Layout::Run)
            expected.insert(std::begin(kRunOnly), std::end(kRunOnly));
        else
            expected.insert(std::begin(kLinkedOnly), std::end(kLinkedOnly));
        std::map<std::string, int> seen;
        size_t most = 0, several = 0;
        const uint32_t seeds = 600;
        for (uint32_t seed = 0; seed < seeds; ++seed) {
            VarietyOptions options;
            options.undelivered = seed % 3 == 0;
            Variety v = makeVariety(layout, seed, options);
            for (const std::string &c : v.constructs) {
                EXPECT_TRUE(expected.count(c)) << "an unlisted construct: " << c;
                ++seen[c];
            }
            most = std::max(most, v.constructs.size());
            several += v.constructs.size() >= 4 ? 1 : 0;
        }
        for (const std::string &c : expected)
            EXPECT_GT(seen[c], 0) << c << " never occurs in the " << testing::PrintToString(layout)
                                  << " layout";
        EXPECT_LT(most, expected.size());
        EXPECT_GT(several, seeds * 3 / 4);
    }
}

}  // namespace
}  // namespace fcdtest
