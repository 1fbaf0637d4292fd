// Outputs of a batch made durable in groups: none is in place before its
// group is committed, a group is committed when it holds enough files or
// bytes, and what is left is committed at the end.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "output/atomic_output.h"

namespace fcd {
namespace {

namespace fs = std::filesystem;

class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "fcd-batch-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(path_); }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    // Names in the folder, hidden ones included.
    size_t count() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(path_), {}));
    }

private:
    std::string path_;
};

std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::unique_ptr<AtomicFile> written(const std::string &path, size_t bytes) {
    auto file = std::make_unique<AtomicFile>(path);
    const std::string text(bytes, 'x');
    std::fwrite(text.data(), 1, text.size(), file->stream());
    return file;
}

struct GroupCase {
    const char *what;
    DurableBatch::Limits limits;
    size_t files, bytesEach;
    size_t groupsAfterAdding;  // groups committed before the end
};

class DurableGroups : public testing::TestWithParam<GroupCase> {};

TEST_P(DurableGroups, CommitsEachFullGroupAndTheRestAtTheEnd) {
    const GroupCase c = GetParam();
    Folder folder;
    DurableBatch batch(c.limits);
    size_t settled = 0, placedBeforeTheEnd = 0;
    for (size_t i = 0; i < c.files; ++i) {
        const std::string path = folder / ("out" + std::to_string(i) + ".csv");
        batch.add(written(path, c.bytesEach), [&](std::exception_ptr failure) {
            EXPECT_FALSE(failure);
            ++settled;
        });
        // Until its group is committed an output is only a temporary.
        if (batch.groupsCommitted() == 0) {
            EXPECT_FALSE(fs::exists(path)) << i;
        }
    }
    placedBeforeTheEnd = settled;
    EXPECT_EQ(batch.groupsCommitted(), c.groupsAfterAdding);
    batch.commitRest();
    EXPECT_EQ(batch.groupsCommitted(), c.groupsAfterAdding + (c.files > placedBeforeTheEnd));
    EXPECT_EQ(settled, c.files);
    EXPECT_EQ(folder.count(), c.files);  // no temporary left
    for (size_t i = 0; i < c.files; ++i)
        EXPECT_EQ(contents(folder / ("out" + std::to_string(i) + ".csv")),
                  std::string(c.bytesEach, 'x'));
}

INSTANTIATE_TEST_SUITE_P(
    Batch, DurableGroups,
    testing::Values(GroupCase{"files", {}, 130, 10, 2},           // 64 + 64, then 2
                    GroupCase{"exactlyFull", {}, 128, 10, 2},     // nothing left at the end
                    GroupCase{"bytes", {64, 3000}, 7, 1000, 2},   // 3 + 3, then 1
                    GroupCase{"fewerThanAGroup", {}, 5, 10, 0}),  // all at the end
    [](const testing::TestParamInfo<GroupCase> &info) { return info.param.what; });

// Workers hand their outputs to one batch at once: each is settled once,
// and the groups are counted as they fill, whichever thread fills them.
TEST(DurableBatch, TakesOutputsFromSeveralThreads) {
    Folder folder;
    DurableBatch batch;
    constexpr int kThreads = 6, kEach = 35;  // 210 outputs: 3 full groups and 18
    std::atomic<int> settled{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                batch.add(written(folder / (std::to_string(t) + "-" + std::to_string(i)), 100),
                          [&](std::exception_ptr failure) {
                              EXPECT_FALSE(failure);
                              ++settled;
                          });
        });
    for (std::thread &worker : workers) worker.join();
    EXPECT_EQ(batch.groupsCommitted(), 3u);
    batch.commitRest();
    EXPECT_EQ(batch.groupsCommitted(), 4u);
    EXPECT_EQ(settled.load(), kThreads * kEach);
    EXPECT_EQ(folder.count(), static_cast<size_t>(kThreads * kEach));
}

TEST(DurableBatch, DiscardsWhatWasNeverCommitted) {
    Folder folder;
    {
        DurableBatch batch;
        batch.add(written(folder / "a.csv", 10), [](std::exception_ptr) { ADD_FAILURE(); });
        EXPECT_EQ(folder.count(), 1u);  // its temporary
    }
    EXPECT_EQ(folder.count(), 0u);
}

}  // namespace
}  // namespace fcd
