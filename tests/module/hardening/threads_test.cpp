// Converts different documents on several threads at once, one instance
// each, and expects exactly what a single-threaded conversion gives: the
// module keeps no shared state.
#include <gtest/gtest.h>

#include <thread>

#include "hardening_fixtures.h"
#include "large_database.h"
#include "linked_entries.h"
#include "recording_host.h"

namespace fcdtest {
namespace {

// Converts every file on the main thread first and keeps the results as the reference, then
// converts each again in three rounds with one thread per file and round. Each conversion has its
// own RecordingHost, so the threads share only the file bytes, which they just read. Results are
// compared after all threads have been joined.
struct Conversion {
    std::vector<std::string> names;
    std::vector<uint32_t> widths;
    std::vector<std::vector<std::string>> records;
    std::vector<Break> breaks;
    bool operator==(const Conversion &) const = default;
};

Conversion convert(const std::vector<uint8_t> &bytes, bool paced) {
    RecordingHost host(linkedEntries());
    host.policy = paced ? BreakPolicy::paced() : BreakPolicy::streamAll();
    Conversion out;
    if (host.open(bytes) != kOpenOk) return out;
    host.describe();
    host.readAll();
    out.names = host.names();
    for (const DescribedField &field : host.fields) out.widths.push_back(field.width);
    for (const Record &record : host.records) out.records.push_back(record.texts());
    out.breaks = host.breaks;
    return out;
}

TEST(Threads, ConcurrentConversionsMatchSingleThreadedOnes) {
    std::vector<std::vector<uint8_t>> files;
    for (const NamedDatabase &fixture : robustnessFixtures())
        files.push_back(build(fixture.db).bytes);
    files.push_back(build(largeDatabase(Layout::Run, 256 * 1024)).bytes);
    files.push_back(build(largeDatabase(Layout::Linked, 256 * 1024)).bytes);

    std::vector<Conversion> expected;
    for (size_t i = 0; i < files.size(); ++i) expected.push_back(convert(files[i], i % 2 == 1));
    // A failed open returns an empty Conversion, and two empty ones would compare equal, so each
    // reference must have records.
    for (const Conversion &conversion : expected) ASSERT_FALSE(conversion.records.empty());

    constexpr int kRounds = 3;
    // The vector gets its full size before the threads start. Each thread assigns only its own
    // element and nothing reallocates, so no lock is needed.
    std::vector<Conversion> got(files.size() * kRounds);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] {
            size_t file = t % files.size();
            got[t] = convert(files[file], file % 2 == 1);
        });
    for (std::thread &thread : threads) thread.join();

    for (size_t t = 0; t < got.size(); ++t)
        EXPECT_TRUE(got[t] == expected[t % files.size()]) << "thread " << t;
}

}  // namespace
}  // namespace fcdtest
