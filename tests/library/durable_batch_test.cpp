// Outputs of a batch made durable in groups: none is in place before its
// group is committed, a group is committed when it holds enough files or
// bytes, and what is left is committed at the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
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
    size_t groups;  // committed in all
    size_t tail;    // the last outputs, in no full group
};

class DurableGroups : public testing::TestWithParam<GroupCase> {};

TEST_P(DurableGroups, CommitsEachFullGroupAndTheRestAtTheEnd) {
    const GroupCase c = GetParam();
    Folder folder;
    DurableBatch batch(c.limits);
    size_t settled = 0;
    auto name = [&](size_t i) { return folder / ("out" + std::to_string(i) + ".csv"); };
    for (size_t i = 0; i < c.files; ++i)
        batch.add(written(name(i), c.bytesEach), [&](std::exception_ptr failure) {
            EXPECT_FALSE(failure);
            ++settled;
        });
    // Outputs in no full group wait for the end, as temporaries.
    for (size_t i = c.files - c.tail; i < c.files; ++i) EXPECT_FALSE(fs::exists(name(i))) << i;
    batch.commitRest();
    EXPECT_EQ(batch.groupsCommitted(), c.groups);
    EXPECT_EQ(settled, c.files);
    EXPECT_EQ(folder.count(), c.files);  // no temporary left
    for (size_t i = 0; i < c.files; ++i)
        EXPECT_EQ(contents(name(i)), std::string(c.bytesEach, 'x'));
}

INSTANTIATE_TEST_SUITE_P(
    Batch, DurableGroups,
    testing::Values(GroupCase{"files", {}, 130, 10, 3, 2},          // 64 + 64 + 2
                    GroupCase{"exactlyFull", {}, 128, 10, 2, 0},    // nothing left at the end
                    GroupCase{"bytes", {64, 3000}, 7, 1000, 3, 1},  // 3 + 3 + 1
                    GroupCase{"fewerThanAGroup", {}, 5, 10, 1, 5}),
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
    batch.commitRest();
    EXPECT_EQ(batch.groupsCommitted(), 4u);
    EXPECT_EQ(settled.load(), kThreads * kEach);
    EXPECT_EQ(folder.count(), static_cast<size_t>(kThreads * kEach));
}

// Groups that fill while another is being committed wait for it, and are
// then committed together, still each output once and in the order given.
TEST(DurableBatch, GroupsThatFillDuringACommitFollowItInOrder) {
    Folder folder;
    DurableBatch batch(DurableBatch::Limits{2, uint64_t{1} << 30});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> committing{false};
    std::mutex lock;
    std::vector<int> order;
    auto add = [&](int i) {
        batch.add(written(folder / (std::to_string(i) + ".csv"), 10),
                  [&, i](std::exception_ptr failure) {
                      EXPECT_FALSE(failure);
                      {
                          std::lock_guard<std::mutex> guard(lock);
                          order.push_back(i);
                      }
                      // The first group's commit holds until the others are full.
                      if (i == 0) {
                          committing = true;
                          released.wait();
                      }
                  });
    };
    add(0);
    add(1);
    while (!committing) std::this_thread::yield();
    for (int i = 2; i < 9; ++i) add(i);  // three full groups and one output
    release.set_value();
    batch.commitRest();
    EXPECT_EQ(batch.groupsCommitted(), 5u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(folder.count(), 9u);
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

// Outputs with nothing under their names, while the budget lasts, are
// written to files with no name: nothing shows in the folder until their
// group is linked into place, with the mode the umask gives. Those past the
// budget get named temporaries.
class UnnamedOutputs : public testing::Test {
protected:
    void SetUp() override {
        const int fd = open(folder.operator/("").c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) GTEST_SKIP() << "no unnamed files in " << (folder / "");
        close(fd);
    }
    void TearDown() override { AtomicFile::allowUnnamed(0); }
    Folder folder;
};

TEST_F(UnnamedOutputs, TakeNoNameUntilPlacedWithinTheBudget) {
    struct Case {
        size_t budget, files, named;  // named: the temporaries seen before the commit
    };
    const mode_t mask = umask(0);
    umask(mask);
    for (const Case c : {Case{0, 4, 4}, Case{2, 5, 3}, Case{8, 5, 0}}) {
        SCOPED_TRACE("budget " + std::to_string(c.budget));
        AtomicFile::allowUnnamed(c.budget);
        Folder out;
        DurableBatch batch;
        size_t placed = 0;
        for (size_t i = 0; i < c.files; ++i)
            batch.add(written(out / (std::to_string(i) + ".csv"), 50),
                      [&](std::exception_ptr failure) {
                          EXPECT_FALSE(failure);
                          ++placed;
                      });
        EXPECT_EQ(out.count(), c.named);
        batch.commitRest();
        EXPECT_EQ(placed, c.files);
        EXPECT_EQ(out.count(), c.files);
        for (size_t i = 0; i < c.files; ++i) {
            const std::string name = out / (std::to_string(i) + ".csv");
            EXPECT_EQ(contents(name), std::string(50, 'x'));
            EXPECT_EQ(fs::status(name).permissions(), fs::perms(0666 & ~mask)) << name;
        }
    }
}

// A link never replaces: a file that took an output's name after the
// output was begun is left as it is, and the output is reported, not placed.
TEST_F(UnnamedOutputs, AFileThatTookTheNameMeanwhileIsKept) {
    AtomicFile::allowUnnamed(4);
    DurableBatch batch;
    auto file = written(folder / "a.csv", 50);
    std::ofstream(folder / "a.csv") << "theirs";
    std::string failure;
    batch.add(std::move(file), [&](std::exception_ptr settled) {
        try {
            if (settled) std::rethrow_exception(settled);
        } catch (const std::exception &e) {
            failure = e.what();
        }
    });
    batch.commitRest();
    EXPECT_NE(failure.find("a file of that name appeared while it was written"), std::string::npos)
        << failure;
    EXPECT_EQ(contents(folder / "a.csv"), "theirs");
    EXPECT_EQ(folder.count(), 1u);
}

}  // namespace
}  // namespace fcd
