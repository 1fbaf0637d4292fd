// Fails the k-th host Read, and separately the k-th Seek, for every k up to
// the number of calls a clean run makes, and drives the open, the field
// descriptions and the streaming. Nothing may crash or hang, and what is
// delivered must stay within what a failing read can change.
#include <gtest/gtest.h>

#include "hardening_fixtures.h"
#include "linked_entries.h"
#include "recording_host.h"

namespace fcdtest {
namespace {

struct Outcome {
    int32_t openResult = -1;
    uint64_t openReads = 0, openSeeks = 0;
    uint64_t reads = 0, seeks = 0;
    std::vector<DescribedField> fields;
    std::vector<std::vector<std::string>> records;
};

Outcome convert(const Image &image, const host::StreamOptions &options) {
    RecordingHost host(linkedEntries());
    Outcome run;
    run.openResult = host.open(image.bytes, options);
    run.openReads = host.stream().readCount();
    run.openSeeks = host.stream().seekCount();
    if (run.openResult == kOpenOk) {
        host.describe();
        host.readAll();
    }
    run.reads = host.stream().readCount();
    run.seeks = host.stream().seekCount();
    run.fields = host.fields;
    for (const Record &record : host.records) run.records.push_back(record.texts());
    return run;
}

// The first record that differs from the clean run's, or the count.
size_t firstDifference(const Outcome &faulty, const Outcome &clean) {
    size_t i = 0;
    while (i < faulty.records.size() && faulty.records[i] == clean.records[i]) ++i;
    return i;
}

void checkAgainstClean(const Outcome &faulty, const Outcome &clean, Layout layout,
                       bool faultAfterOpen) {
    ASSERT_TRUE(faulty.openResult == kOpenOk || faulty.openResult == kOpenBadStructure ||
                faulty.openResult == kOpenNoData);
    // A fault costs a bounded number of further host calls.
    EXPECT_LE(faulty.reads + faulty.seeks, 4 * (clean.reads + clean.seeks) + 200000);
    if (!faultAfterOpen) return;

    // The open was clean, so the geometry is: as many descriptions, same widths.
    ASSERT_EQ(faulty.openResult, kOpenOk);
    ASSERT_EQ(faulty.fields.size(), clean.fields.size());
    for (size_t i = 0; i < clean.fields.size(); ++i)
        EXPECT_EQ(faulty.fields[i].width, clean.fields[i].width) << "field " << i;

    // Never more records than there are; those before the fault are intact.
    ASSERT_LE(faulty.records.size(), clean.records.size());
    size_t first = firstDifference(faulty, clean);
    if (layout == Layout::Run) {
        // Each record is found from the block count of the one before it, so a
        // fault damages at most the record being read, or ends the section.
        for (size_t i = first + 1; i < faulty.records.size(); ++i)
            EXPECT_EQ(faulty.records[i], clean.records[i]) << "record " << i;
    }
}

class HostFaults : public testing::TestWithParam<NamedDatabase> {};

TEST_P(HostFaults, EveryFailedReadOrSeekLeavesTheModuleWorking) {
    const Layout layout = GetParam().db.layout;
    const Image image = build(GetParam().db);
    const Outcome clean = convert(image, {});
    ASSERT_EQ(clean.openResult, kOpenOk);
    ASSERT_EQ(clean.records.size(), GetParam().db.records.size());

    for (uint64_t k = 1; k <= clean.reads; ++k) {
        SCOPED_TRACE("failing read " + std::to_string(k));
        host::StreamOptions options;
        options.failReadNumber = k;
        checkAgainstClean(convert(image, options), clean, layout, k > clean.openReads);
    }
    for (uint64_t k = 1; k <= clean.seeks; ++k) {
        SCOPED_TRACE("failing seek " + std::to_string(k));
        host::StreamOptions options;
        options.failSeekNumber = k;
        checkAgainstClean(convert(image, options), clean, layout, k > clean.openSeeks);
    }
}

TEST_P(HostFaults, AFailedReadDuringTheHeaderRejectsTheFile) {
    host::StreamOptions options;
    options.failReadNumber = 1;  // the header's one Read
    EXPECT_EQ(convert(build(GetParam().db), options).openResult, kOpenBadStructure);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostFaults, testing::ValuesIn(robustnessFixtures()),
                         [](const auto &info) { return info.param.name; });

}  // namespace
}  // namespace fcdtest
