// The plug-in boundary seen from a host: the entry table, the information
// queries, the instance's lifetime, the save data, routine registration and
// the module-local record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "entry/instance.h"
#include "host_control.h"
#include "instance_support.h"

namespace {

using moduletest::Instance;
using moduletest::makeInstance;
using moduletest::routineOf;

// Calls the module's Vw functions as a host would and checks the memory they write: table slots,
// answer buffers, save data, the instance block and the local record. The usual way is to fill
// memory with a known pattern or copy it with instanceBytes, make the call, and compare what
// should change as well as what should not. Tests of the handle look at differences between two
// host::memoryCounters() readings, not at absolute counts. Where the local record is needed, the
// instance is made first, VwLocalUp then resets its routine table, and VwLocalDown runs while the
// instance still exists.
std::vector<uint8_t> instanceBytes(const FcdInstance *in) {
    auto bytes = reinterpret_cast<const uint8_t *>(in);
    return std::vector<uint8_t>(bytes, bytes + sizeof(FcdInstance));
}

int calledA = 0;
int calledB = 0;
// The two bodies differ, so a linker that folds identical functions cannot give both one address.
// The registration tests tell the routines apart by address alone.
void routineA() { ++calledA; }
void routineB() { ++calledB; }

// ---------------------------------------------------------------------------
// VwGetRtns

template <typename Fn>
void *entry(Fn fn) {
    // The table holds plain void pointers, so entry points of different signatures are brought to
    // that one type before they are compared.
    return reinterpret_cast<void *>(fn);
}

// Each slot gets a value of its own, 0x5EED0003 for slot 3, so a value moved from one slot to
// another shows as well as one overwritten. These are only compared, never followed.
void *sentinel(int slot) { return reinterpret_cast<void *>(uintptr_t{0x5EED0000} + slot); }

// What the host finds in each of the 36 slots after VwGetRtns, one
// character a slot: 'E' the module's entry point for that slot (kEntries),
// '0' null, '-' the host's own value, left as it was.
struct TableCase {
    uint16_t version;
    const char *slots;
};
// gtest finds this function by the argument's type and uses it to name the case in messages;
// without it the struct would be printed as raw bytes.
void PrintTo(const TableCase &c, std::ostream *os) { *os << "version " << c.version; }

// The entry point the host finds in each slot marked 'E'.
const std::array<void *, 19> kEntries = {entry(&VwStreamOpen),
                                         entry(&VwStreamSection),
                                         entry(&VwStreamRead),
                                         entry(&VwStreamTell),
                                         entry(&VwStreamSeek),
                                         entry(&VwGetInfo),
                                         entry(&VwGetData),
                                         entry(&VwSetData),
                                         entry(&VwLocalUp),
                                         entry(&VwLocalDown),
                                         entry(&VwAllocProc),
                                         entry(&VwFreeProc),
                                         entry(&VwSetUser),
                                         entry(&VwSetSoRtn),
                                         entry(&VwStreamClose),
                                         nullptr,
                                         nullptr,
                                         entry(&VwStreamReadRecord),
                                         entry(&VwDoSpecial)};

class EntryTableTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(EntryTableTest, WritesExactlyTheSlotsTheVersionReaches) {
    const TableCase c = GetParam();
    // The loop below indexes the string by slot, so a pattern of another length must end the test
    // here.
    ASSERT_EQ(std::strlen(c.slots), size_t{kEntryTableSlots});
    void *table[kEntryTableSlots];
    for (int slot = 0; slot < kEntryTableSlots; ++slot) table[slot] = sentinel(slot);

    VwGetRtns(table, c.version);

    for (int slot = 0; slot < kEntryTableSlots; ++slot) {
        // at() throws for an 'E' past slot 18, where kEntries ends, instead of reading outside the
        // array. Slots 15 and 16 are null in kEntries and are marked '0' in the patterns.
        void *expected = c.slots[slot] == 'E'   ? kEntries.at(slot)
                         : c.slots[slot] == '0' ? nullptr
                                                : sentinel(slot);
        EXPECT_EQ(table[slot], expected) << "slot " << slot;
    }
}

// The versions stand on both sides of each step: 1 fills slots 0 to 17, 19 adds slot 18, 23 adds
// the nulls in 19 to 22, and 30 those in 23 to 33. Slots 34 and 35 become null even for version 0.
// 32768 and 65535 would be negative in a signed 16-bit comparison and so fall below every step.
INSTANTIATE_TEST_SUITE_P(
    Versions, EntryTableTest,
    ::testing::Values(TableCase{0, "----------------------------------00"},
                      TableCase{1, "EEEEEEEEEEEEEEE00E----------------00"},
                      TableCase{18, "EEEEEEEEEEEEEEE00E----------------00"},
                      TableCase{19, "EEEEEEEEEEEEEEE00EE---------------00"},
                      TableCase{22, "EEEEEEEEEEEEEEE00EE---------------00"},
                      TableCase{23, "EEEEEEEEEEEEEEE00EE0000-----------00"},
                      TableCase{29, "EEEEEEEEEEEEEEE00EE0000-----------00"},
                      TableCase{30, "EEEEEEEEEEEEEEE00EE00000000000000000"},
                      TableCase{32768, "EEEEEEEEEEEEEEE00EE00000000000000000"},
                      TableCase{65535, "EEEEEEEEEEEEEEE00EE00000000000000000"}),
    [](const auto &info) { return std::string("v").append(std::to_string(info.param.version)); });

// ---------------------------------------------------------------------------
// VwGetInfo

std::vector<uint8_t> word16(uint16_t value) {
    // The copy keeps the machine's own byte order, the same in which a host would read the answer
    // back as a number.
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

std::vector<uint8_t> word32(uint32_t value) {
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

std::vector<uint8_t> text(const char *s) {
    return std::vector<uint8_t>(s, s + std::strlen(s) + 1);  // with its NUL
}

struct InfoCase {
    uint16_t id;
    int32_t result;
    // The exact bytes expected at the start of the buffer; empty for an id that gets no answer.
    std::vector<uint8_t> written;
};
void PrintTo(const InfoCase &c, std::ostream *os) { *os << "id " << c.id; }

class InfoTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoTest, WritesTheAnswerAndNothingBeyondIt) {
    const InfoCase &c = GetParam();
    constexpr uint8_t kUntouched = 0xA5;
    std::array<uint8_t, 32> buffer;
    buffer.fill(kUntouched);

    EXPECT_EQ(VwGetInfo(buffer.data(), c.id), c.result);

    // All 32 bytes are checked. For id 1 the first two must hold the number 8 and the other thirty
    // still 0xA5, so an answer written too wide shows even if its value is right.
    for (size_t i = 0; i < buffer.size(); ++i) {
        uint8_t want = i < c.written.size() ? c.written[i] : kUntouched;
        EXPECT_EQ(buffer[i], want) << "byte " << i;
    }
}

// Ids 0 and 14 lie just outside the answered range of 1 to 13. 257 is 256 + 1: cut to 8 bits it
// would be answered as id 1. The texts of ids 8 and 9 are compared with their final NUL, so id 8
// takes 12 bytes.
INSTANTIATE_TEST_SUITE_P(
    Ids, InfoTest,
    ::testing::Values(InfoCase{0, 0, {}}, InfoCase{1, 1, word16(8)}, InfoCase{2, 1, word16(1872)},
                      InfoCase{3, 1, word16(0)}, InfoCase{4, 1, word16(400)},
                      InfoCase{5, 1, word16(440)}, InfoCase{6, 1, word16(1)},
                      InfoCase{7, 1, word16(1214)}, InfoCase{8, 1, text("Jan  2 2019")},
                      InfoCase{9, 1, text("10:18:41")}, InfoCase{10, 1, word16(0)},
                      InfoCase{11, 1, word16(0)}, InfoCase{12, 1, word32(0x12345678)},
                      InfoCase{13, 1, word32(0)}, InfoCase{14, 0, {}}, InfoCase{15, 0, {}},
                      InfoCase{257, 0, {}}, InfoCase{65535, 0, {}}),
    [](const auto &info) { return std::string("id").append(std::to_string(info.param.id)); });

// ---------------------------------------------------------------------------
// Instance lifetime

TEST(InstanceTest, AllocProcGivesAZeroFilledBlockThatOwnsItsHandle) {
    // Dirty a block and give it back first, so that a reused block shows
    // whether the new instance was really cleared.
    {
        Instance used = makeInstance();
        ASSERT_NE(used, nullptr);
        // The fill stops short of allocHandle, because giving the block back needs the handle
        // intact.
        std::memset(used.get(), 0xCC, offsetof(FcdInstance, allocHandle));
    }
    // Read after the dirty instance has gone out of scope, so that its release does not count in
    // the differences below.
    const host::MemoryCounters before = host::memoryCounters();
    Instance in = makeInstance();
    ASSERT_NE(in, nullptr);
    const host::MemoryCounters after = host::memoryCounters();

    EXPECT_EQ(after.allocations, before.allocations + 1);
    EXPECT_EQ(after.locks, before.locks + 1);
    EXPECT_EQ(after.liveHandles, before.liveHandles + 1);
    EXPECT_NE(in->allocHandle, nullptr);
    const std::vector<uint8_t> bytes = instanceBytes(in.get());
    // The handle itself is not zero, so the check covers only the bytes in front of it.
    for (size_t i = 0; i < offsetof(FcdInstance, allocHandle); ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(InstanceTest, AllocProcWithoutAHandleGivesNull) {
    const host::MemoryCounters before = host::memoryCounters();
    host::failNextAllocations(1);
    EXPECT_EQ(VwAllocProc(), nullptr);
    const host::MemoryCounters after = host::memoryCounters();
    // An allocation that failed must not be followed by a lock, and no handle may be left behind.
    EXPECT_EQ(after.locks, before.locks);
    EXPECT_EQ(after.liveHandles, before.liveHandles);
}

TEST(InstanceTest, FreeProcUnlocksTheHandleBeforeFreeingIt) {
    // Held as a raw pointer because the test frees it itself; an Instance would free it a second
    // time at the end of the scope.
    FcdInstance *in = VwAllocProc();
    ASSERT_NE(in, nullptr);
    const host::MemoryCounters before = host::memoryCounters();
    VwFreeProc(in);
    const host::MemoryCounters after = host::memoryCounters();
    EXPECT_EQ(after.unlocks, before.unlocks + 1);
    EXPECT_EQ(after.frees, before.frees + 1);
    // The two counts above would also be right if the order were reversed; only this counter shows
    // that the unlock came first.
    EXPECT_EQ(after.freedWhileLocked, before.freedWhileLocked);
    EXPECT_EQ(after.liveHandles, before.liveHandles - 1);
}

TEST(InstanceTest, FreeProcWithoutAHandleDoesNothing) {
    // The braces set every member to zero, so allocHandle is null and the block, which lives on
    // the stack, must not reach the host's free.
    FcdInstance notFromTheHost{};
    const host::MemoryCounters before = host::memoryCounters();
    VwFreeProc(&notFromTheHost);
    const host::MemoryCounters after = host::memoryCounters();
    EXPECT_EQ(after.unlocks, before.unlocks);
    EXPECT_EQ(after.frees, before.frees);
}

// ---------------------------------------------------------------------------
// Save data

TEST(SaveDataTest, NewInstanceSavesEightZeroBytes) {
    Instance in = makeInstance();
    ASSERT_NE(in, nullptr);
    std::array<uint8_t, 16> save;
    save.fill(0xA5);
    VwGetData(save.data(), in.get());
    // Bytes 8 to 15 still hold the fill, which shows that no more than eight were written.
    for (size_t i = 0; i < save.size(); ++i) EXPECT_EQ(save[i], i < 8 ? 0 : 0xA5) << "byte " << i;
}

TEST(SaveDataTest, SetThenGetGivesBackAllEightBytesAndTouchesNothingElse) {
    Instance in = makeInstance();
    ASSERT_NE(in, nullptr);
    in->bufferPosition = 4096;  // reader state that the copy must leave alone
    in->remaining = 17;
    const std::vector<uint8_t> before = instanceBytes(in.get());

    // In little-endian order the first four bytes make 0x12345678 and the next two, FE FF, make -2
    // as a signed 16-bit number. The last two show in neither field checked here, yet they must
    // come back as well.
    const std::array<uint8_t, 8> saved = {0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xA1, 0xB2};
    VwSetData(saved.data(), in.get());
    EXPECT_EQ(in->savePosition, 0x12345678);
    EXPECT_EQ(in->recordsRead, -2);

    std::array<uint8_t, 8> out{};
    VwGetData(out.data(), in.get());
    EXPECT_EQ(out, saved);

    // The save data lies at the head of the instance, so everything from kSaveDataSize on,
    // including the two reader fields set above, must equal the earlier copy.
    const std::vector<uint8_t> after = instanceBytes(in.get());
    EXPECT_TRUE(
        std::equal(before.begin() + kSaveDataSize, before.end(), after.begin() + kSaveDataSize));
}

// ---------------------------------------------------------------------------
// Routine registration

class RoutineTableTest : public ::testing::Test {
protected:
    // The instance has to exist before VwLocalUp, which writes the routine table inside it. Tests
    // on this fixture therefore start from a table already reset.
    void SetUp() override {
        in_ = makeInstance();
        ASSERT_NE(in_, nullptr);
        VwLocalUp(nullptr, &local_, in_.get());
        ASSERT_NE(local_, nullptr);
    }
    // gtest runs this even after a failed assertion in SetUp, when local_ may still be null. It
    // also runs before the members are destroyed, so the local record goes before the instance.
    void TearDown() override {
        void *hostValue = nullptr;
        if (local_ != nullptr) VwLocalDown(local_, &hostValue);
    }

    Instance in_;
    FcdLocal *local_ = nullptr;
};

TEST(LocalUpTest, ResetsEveryAcceptedIdToDummyUndoingEarlierRegistrations) {
    Instance in = makeInstance();
    ASSERT_NE(in, nullptr);
    VwSetSoRtn(kSoSignalBreak, &routineA, in.get());  // made too early: LocalUp undoes it
    VwSetSoRtn(148, &routineB, in.get());
    // A value outside the routine table that is not zero, so that clearing the whole instance
    // would be noticed.
    in->savePosition = 77;
    const std::vector<uint8_t> before = instanceBytes(in.get());

    FcdLocal *local = nullptr;
    VwLocalUp(nullptr, &local, in.get());
    ASSERT_NE(local, nullptr);

    ASSERT_EQ(std::size(in->routines), size_t{moduletest::kLastRoutineSlotId});
    // Ids start at 1. The expected routine is asked for id by id instead of being SODummy
    // throughout.
    for (unsigned id = 1; id <= moduletest::kLastRoutineSlotId; ++id)
        EXPECT_EQ(routineOf(in.get(), id), moduletest::slotAfterLocalUp(id)) << "id " << id;

    // Nothing outside the routine table changed.
    const std::vector<uint8_t> after = instanceBytes(in.get());
    // The instance is compared in two pieces, up to the table and from its end on, leaving out the
    // part that VwLocalUp is meant to rewrite.
    const size_t tableStart = offsetof(FcdInstance, routines);
    const size_t tableEnd = tableStart + sizeof in->routines;
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + tableStart, after.begin()));
    EXPECT_TRUE(std::equal(before.begin() + tableEnd, before.end(), after.begin() + tableEnd));

    void *hostValue = nullptr;
    VwLocalDown(local, &hostValue);
}

// RoutineTableTest is already a testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class AcceptedIdTest : public RoutineTableTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(AcceptedIdTest, StoresReplacesAndNullMeansDummy) {
    const uint16_t id = GetParam();
    // Taken after SetUp, when the slot holds SODummy. The last comparison depends on that, since
    // registering null puts SODummy back and not whatever was there before.
    const std::vector<uint8_t> before = instanceBytes(in_.get());

    VwSetSoRtn(id, &routineA, in_.get());
    EXPECT_EQ(routineOf(in_.get(), id), &routineA);
    VwSetSoRtn(id, &routineB, in_.get());
    EXPECT_EQ(routineOf(in_.get(), id), &routineB);
    VwSetSoRtn(id, nullptr, in_.get());
    EXPECT_EQ(routineOf(in_.get(), id), moduletest::dummy());

    // Back at SODummy, the instance is as it was: no other slot was touched.
    EXPECT_EQ(instanceBytes(in_.get()), before);
}

// 118 and 121 are the neighbours of 119 and 120, which RejectedIdTest takes; 1 and 148 likewise
// border on 0 and 149.
INSTANTIATE_TEST_SUITE_P(Ids, AcceptedIdTest, ::testing::Values(1, 5, 99, 118, 121, 148));

class RejectedIdTest : public RoutineTableTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(RejectedIdTest, ChangesNothing) {
    const uint16_t id = GetParam();
    const std::vector<uint8_t> before = instanceBytes(in_.get());
    VwSetSoRtn(id, &routineA, in_.get());
    VwSetSoRtn(id, nullptr, in_.get());
    EXPECT_EQ(instanceBytes(in_.get()), before);
}

// 261 is 5 + 256: an id cut to 8 bits would land on SoSignalBreak.
INSTANTIATE_TEST_SUITE_P(Ids, RejectedIdTest,
                         ::testing::Values(0, 119, 120, 149, 150, 261, 32768, 65535));

TEST_F(RoutineTableTest, SetUserStoresBothValuesAndTheLatestCallCounts) {
    int a = 0, b = 0;
    VwSetUser(&a, &b, in_.get());
    EXPECT_EQ(in_->user1, &a);
    EXPECT_EQ(in_->user2, &b);
    // A null is stored like any other value and does not mean that the earlier one is kept.
    VwSetUser(&b, nullptr, in_.get());
    EXPECT_EQ(in_->user1, &b);
    EXPECT_EQ(in_->user2, nullptr);
}

// ---------------------------------------------------------------------------
// The module-local record

struct OptionCase {
    const char *name;
    int32_t option;  // 0: no option set
    uint32_t value;
    uint32_t bufferSize;
};
void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.name; }

class LocalBufferTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(LocalBufferTest, OptionSizesTheBufferAndLocalDownHandsBackTheHostValue) {
    const OptionCase &c = GetParam();
    // An option left set earlier in the process would change the size in the Unset and
    // OtherOptionOnly cases.
    host::clearGlobalOption(kLocalBufferOption);
    // Declared out here so that a set option stays in force through VwLocalUp and until the test
    // ends.
    std::unique_ptr<moduletest::ScopedGlobalOption> option;
    if (c.option != 0) option = std::make_unique<moduletest::ScopedGlobalOption>(c.option, c.value);

    Instance in = makeInstance();
    ASSERT_NE(in, nullptr);
    int hostObject = 0;
    // Starts as a pointer that is neither null nor valid, so the two checks after the call show
    // that VwLocalUp really stored a new one.
    auto *place = reinterpret_cast<FcdLocal *>(uintptr_t{0xBAD});
    VwLocalUp(&hostObject, &place, in.get());
    ASSERT_NE(place, nullptr);
    ASSERT_NE(place, reinterpret_cast<FcdLocal *>(uintptr_t{0xBAD}));

    EXPECT_EQ(place->leadingWord1, 0u);
    EXPECT_EQ(place->leadingWord2, 0u);
    EXPECT_EQ(place->leadingPointer, nullptr);
    EXPECT_EQ(place->hostValue, &hostObject);
    EXPECT_EQ(place->localBufferSize, c.bufferSize);
    ASSERT_NE(place->localBuffer, nullptr);
    std::memset(place->localBuffer, 0x5A, place->localBufferSize);  // all of it is ours

    void *handedBack = nullptr;
    // The record is not touched after this call; the host's pointer comes back through the second
    // argument.
    VwLocalDown(place, &handedBack);
    EXPECT_EQ(handedBack, &hostObject);
}

// The option counts units of 1,024 bytes, so 4 gives 4,096, and without it the size is 2,048. 64
// gives 65,536, one more than 16 bits can hold, so a size cut to 16 bits would come out as 0.
// Setting option 113 leaves the size alone.
INSTANTIATE_TEST_SUITE_P(Options, LocalBufferTest,
                         ::testing::Values(OptionCase{"Unset", 0, 0, 2048},
                                           OptionCase{"Four", kLocalBufferOption, 4, 4096},
                                           OptionCase{"One", kLocalBufferOption, 1, 1024},
                                           OptionCase{"SixtyFour", kLocalBufferOption, 64, 65536},
                                           OptionCase{"OtherOptionOnly", 113, 4, 2048}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
