// VwLocalUp and VwLocalDown against a heap that can refuse. This program
// replaces malloc and its companions with versions that forward to the C
// library but, while armed, can refuse the Nth allocation and keep track of
// every block handed out, so that a block left behind shows up.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "entry/instance.h"
#include "instance_support.h"

extern "C" {
void *__libc_malloc(size_t size);
void __libc_free(void *block);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
}

namespace {

// Everything here is plain data, set up before main and touched by one thread.
struct HeapWatch {
    bool armed;
    int failAt;       // 1-based number of the allocation to refuse; 0: none
    int allocations;  // allocations asked for while armed
    size_t sizes[8];  // the sizes of the first of them
    void *live[64];   // blocks handed out while armed and not yet freed
    int liveCount;
};
HeapWatch watch;

void *track(void *block) {
    if (block != nullptr && watch.liveCount < 64) watch.live[watch.liveCount++] = block;
    return block;
}

bool untrack(void *block) {
    for (int i = 0; i < watch.liveCount; ++i)
        if (watch.live[i] == block) {
            watch.live[i] = watch.live[--watch.liveCount];
            return true;
        }
    return false;
}

// True when this allocation is to be refused.
bool countAllocation(size_t size) {
    if (watch.allocations < 8) watch.sizes[watch.allocations] = size;
    return ++watch.allocations == watch.failAt;
}

// Arms the watch for the life of the object, refusing allocation `failAt`.
class Armed {
public:
    explicit Armed(int failAt) {
        watch.allocations = 0;
        watch.failAt = failAt;
        watch.armed = true;
    }
    ~Armed() { watch.armed = false; }
};

}  // namespace

extern "C" void *malloc(size_t size) noexcept {
    if (!watch.armed) return __libc_malloc(size);
    if (countAllocation(size)) return nullptr;
    return track(__libc_malloc(size));
}

extern "C" void *calloc(size_t count, size_t size) noexcept {
    if (!watch.armed) return __libc_calloc(count, size);
    if (countAllocation(count * size)) return nullptr;
    return track(__libc_calloc(count, size));
}

extern "C" void *realloc(void *block, size_t size) noexcept {
    if (watch.armed && countAllocation(size)) return nullptr;
    void *moved = __libc_realloc(block, size);
    // A tracked block stays tracked where it moved to.
    if (moved != nullptr && (untrack(block) || watch.armed)) track(moved);
    return moved;
}

extern "C" void free(void *block) noexcept {
    if (block != nullptr && watch.liveCount > 0) untrack(block);
    __libc_free(block);
}

namespace {

constexpr uint32_t kDefaultBufferSize = 2048;

void earlyRoutine() {}

class LocalHeapTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::clearGlobalOption(kLocalBufferOption);
        watch.liveCount = 0;
        in_ = moduletest::makeInstance();
        ASSERT_NE(in_, nullptr);
        // Registered too early: VwLocalUp resets it whatever becomes of the record.
        VwSetSoRtn(kSoSignalBreak, &earlyRoutine, in_.get());
    }

    void expectEveryAcceptedIdIsDummy() {
        for (unsigned id = 1; id <= moduletest::kLastRoutineSlotId; ++id)
            EXPECT_EQ(moduletest::routineOf(in_.get(), id), moduletest::slotAfterLocalUp(id))
                << "id " << id;
    }

    moduletest::Instance in_;
};

struct RefusalCase {
    const char *name;
    int refuse;       // which allocation of VwLocalUp the heap refuses
    int allocations;  // allocations VwLocalUp asks for in all
};
void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class LocalUpRefusedTest : public LocalHeapTest,
                           public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LocalUpRefusedTest, PlaceIsNullNoBlockIsLeftAndRoutinesAreResetAllTheSame) {
    const RefusalCase &c = GetParam();
    auto *place = reinterpret_cast<FcdLocal *>(uintptr_t{0xBAD});
    {
        Armed armed(c.refuse);
        VwLocalUp(&watch, &place, in_.get());
    }
    EXPECT_EQ(place, nullptr);
    EXPECT_EQ(watch.liveCount, 0);
    EXPECT_EQ(watch.allocations, c.allocations);
    expectEveryAcceptedIdIsDummy();
}

// The record comes first; without it the buffer is not asked for.
INSTANTIATE_TEST_SUITE_P(Refusals, LocalUpRefusedTest,
                         ::testing::Values(RefusalCase{"Record", 1, 1},
                                           RefusalCase{"Buffer", 2, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LocalHeapTest, LocalDownReleasesTheRecordAndItsBuffer) {
    FcdLocal *place = nullptr;
    {
        Armed armed(0);
        VwLocalUp(&watch, &place, in_.get());
    }
    ASSERT_NE(place, nullptr);
    EXPECT_EQ(watch.allocations, 2);
    EXPECT_EQ(watch.liveCount, 2);
    EXPECT_GE(watch.sizes[0], sizeof(FcdLocal));
    EXPECT_EQ(watch.sizes[1], kDefaultBufferSize);
    EXPECT_EQ(place->localBufferSize, kDefaultBufferSize);
    expectEveryAcceptedIdIsDummy();

    void *hostValue = nullptr;
    {
        Armed armed(0);
        VwLocalDown(place, &hostValue);
    }
    EXPECT_EQ(hostValue, &watch);
    EXPECT_EQ(watch.liveCount, 0);
    EXPECT_EQ(watch.allocations, 0);
}

TEST_F(LocalHeapTest, BufferIsAllocatedAtTheOptionSize) {
    moduletest::ScopedGlobalOption option(kLocalBufferOption, 4);
    FcdLocal *place = nullptr;
    {
        Armed armed(0);
        VwLocalUp(nullptr, &place, in_.get());
    }
    ASSERT_NE(place, nullptr);
    EXPECT_EQ(watch.sizes[1], 4096u);
    EXPECT_EQ(place->localBufferSize, 4096u);
    void *hostValue = &watch;
    VwLocalDown(place, &hostValue);
    EXPECT_EQ(hostValue, nullptr);
}

}  // namespace
