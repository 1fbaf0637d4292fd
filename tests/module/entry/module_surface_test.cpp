// The built module as a host meets it: loaded with dlopen from the build
// tree and driven through its entry table, and the library file itself as
// the dynamic linker reads it (exports, soname, run path, needed libraries).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "entry/instance.h"
#include "host_control.h"
#include "loader/module_loader.h"
#include "stream/host_stream.h"

namespace {

// The same library file is examined from two sides here. LoadedModuleTest loads it anew for each
// test through host::Module and takes a second handle on it, so that what the entry table and the
// loader report can be compared with what dlsym finds by name. LibraryFileTest never loads it:
// readElf runs readelf, turns the printed lines into an ElfFacts, and the suite shares that one
// result through a static pointer. Its SetUp has to stop on a failed read, because several tests
// check that something is absent and empty facts would satisfy them.
constexpr const char *kModulePath = FCD_MODULE_PATH;

// The lifecycle test uses this routine for its address, registering it and then comparing the
// stored pointer.
int32_t breakRoutine(int32_t, int32_t, void *, void *) { return 1; }

class LoadedModuleTest : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running, so the tests may use module_ and
    // library_ without checking them again.
    void SetUp() override {
        std::string error;
        module_ = host::Module::load(kModulePath, &error);
        ASSERT_NE(module_, nullptr) << error;
        // A second reference to the same loaded library, for dlsym.
        library_ = dlopen(kModulePath, RTLD_NOW | RTLD_NOLOAD);
        // RTLD_NOLOAD yields null unless the library is already in the process, so this also
        // proves that module_ holds kModulePath loaded.
        ASSERT_NE(library_, nullptr) << dlerror();
    }
    // This runs even after SetUp has failed, which is why library_ may still be null. module_ goes
    // later, with the fixture object.
    void TearDown() override {
        if (library_ != nullptr) dlclose(library_);
    }

    // Gives null for an unknown name, so callers assert on the result before they use it. For a
    // function it is the entry address, for a data object the address of the object itself.
    void *symbol(const char *name) { return dlsym(library_, name); }
    const host::ModuleEntries &e() const { return module_->entries(); }

    std::unique_ptr<host::Module> module_;
    void *library_ = nullptr;
};

TEST_F(LoadedModuleTest, EntryTableHoldsTheLibrarysOwnEntryPoints) {
    // Slots 15 and 16 are left out on purpose, as is any slot above 18. The loop below expects
    // each slot missing from this map to be null.
    const std::map<int, const char *> named = {
        {0, "VwStreamOpen"},        {1, "VwStreamSection"}, {2, "VwStreamRead"},
        {3, "VwStreamTell"},        {4, "VwStreamSeek"},    {5, "VwGetInfo"},
        {6, "VwGetData"},           {7, "VwSetData"},       {8, "VwLocalUp"},
        {9, "VwLocalDown"},         {10, "VwAllocProc"},    {11, "VwFreeProc"},
        {12, "VwSetUser"},          {13, "VwSetSoRtn"},     {14, "VwStreamClose"},
        {17, "VwStreamReadRecord"}, {18, "VwDoSpecial"}};
    void *const *table = module_->table();
    for (int slot = 0; slot < kEntryTableSlots; ++slot) {
        auto it = named.find(slot);
        if (it == named.end()) {
            EXPECT_EQ(table[slot], nullptr) << "slot " << slot;
        } else {
            void *address = symbol(it->second);
            // Without this check a missing export and an empty slot would both be null and compare
            // equal.
            ASSERT_NE(address, nullptr) << it->second;
            EXPECT_EQ(table[slot], address) << "slot " << slot << " " << it->second;
        }
    }
}

TEST_F(LoadedModuleTest, InstanceLifecycleAsAHostDrivesIt) {
    // The counters are compared as differences from this snapshot, so handles left by earlier
    // tests do not matter.
    const host::MemoryCounters before = host::memoryCounters();
    FcdInstance *in = e().allocProc();
    ASSERT_NE(in, nullptr);

    // The option counts units of 1024 bytes, so 3 gives the 3072 expected below. It is cleared
    // right after localUp, before the first assertion that could leave the test, so that it cannot
    // reach later tests.
    host::setGlobalOption(kLocalBufferOption, 3);
    int hostObject = 0;
    FcdLocal *local = nullptr;
    e().localUp(&hostObject, &local, in);
    host::clearGlobalOption(kLocalBufferOption);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->localBufferSize, 3072u);

    auto routine = reinterpret_cast<SoRoutine>(&breakRoutine);
    // This has to follow localUp, which resets the routine slots and would wipe out an earlier
    // registration.
    e().setSoRtn(kSoSignalBreak, routine, in);
    // Routine ids start at 1 and the array at 0, hence the subtraction. The next line checks that
    // a slot nobody registered holds the library's own SODummy.
    EXPECT_EQ(in->routines[kSoSignalBreak - 1], routine);
    EXPECT_EQ(in->routines[kSoFieldText - 1], reinterpret_cast<SoRoutine>(symbol("SODummy")));

    int user1 = 0, user2 = 0;
    e().setUser(&user1, &user2, in);
    EXPECT_EQ(in->user1, &user1);
    EXPECT_EQ(in->user2, &user2);

    // The first four bytes hold the position 5, low byte first. It comes back below as the
    // argument of the host seek and as savePosition, while the comparison of all eight bytes shows
    // that nothing is lost on the way through the instance.
    const std::array<uint8_t, 8> saved = {5, 0, 0, 0, 9, 0, 0xAB, 0xCD};
    e().setData(saved.data(), in);
    std::array<uint8_t, 8> copied{};
    e().getData(copied.data(), in);
    EXPECT_EQ(copied, saved);

    // The reader inside the artefact moves the host's stream.
    auto stream = host::Stream::overBytes(std::vector<uint8_t>(16, 0x41));
    host::StreamOptions options;
    // Logging must be on before the seek, or the log checked below would stay empty.
    options.logCalls = true;
    stream->setOptions(options);
    EXPECT_EQ(e().streamSeek(stream->handle(), in), 0);
    ASSERT_EQ(stream->log().size(), 1u);
    EXPECT_EQ(stream->log()[0].argument, 5);
    EXPECT_EQ(e().streamTell(stream->handle(), in), 0);
    EXPECT_EQ(in->savePosition, 5);

    uint16_t filterId = 0;
    EXPECT_EQ(e().getInfo(&filterId, kInfoFilterId), 1);
    EXPECT_EQ(filterId, kFcdFilterId);

    void *handedBack = nullptr;
    // The pointer given to localUp as its first argument comes back here. The local record is
    // released by this call and must not be read afterwards.
    e().localDown(local, &handedBack);
    EXPECT_EQ(handedBack, &hostObject);

    e().freeProc(in);
    const host::MemoryCounters after = host::memoryCounters();
    EXPECT_EQ(after.liveHandles, before.liveHandles);
    // Exactly one unlock and one free may fall between the snapshots, and the free must not hit a
    // handle that is still locked, so freeProc has to unlock first.
    EXPECT_EQ(after.unlocks, before.unlocks + 1);
    EXPECT_EQ(after.frees, before.frees + 1);
    EXPECT_EQ(after.freedWhileLocked, before.freedWhileLocked);
}

TEST_F(LoadedModuleTest, IdentityRecordNamesTheFormat) {
    const auto *id = static_cast<const uint8_t *>(symbol("VwFcdOverlayId"));
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(static_cast<const void *>(id), static_cast<const void *>(module_->overlayId()));

    uint16_t filterId;
    // Copying avoids reading a 16-bit value through a byte pointer that promises neither alignment
    // nor type.
    std::memcpy(&filterId, id, sizeof filterId);
    EXPECT_EQ(filterId, 1214);
    EXPECT_EQ(id[2], 122);
    const char name[] = "First Choice (Database)";
    // The name has 23 characters and its NUL, so it fills bytes 3 to 26 of the record, and the
    // loop below covers the padding in bytes 27 to 35.
    static_assert(sizeof name == 24);
    EXPECT_EQ(std::memcmp(id + 3, name, sizeof name), 0);
    for (size_t i = 3 + sizeof name; i < 36; ++i) EXPECT_EQ(id[i], 0) << "byte " << i;
}

TEST_F(LoadedModuleTest, VersionPointsAtAnEmptyTextWithTheMarkerBehindIt) {
    // The export is a pointer variable, not an array, so dlsym returns the address of the pointer
    // and the text is one dereference further on.
    const auto *version = static_cast<const char *const *>(symbol("version"));
    ASSERT_NE(version, nullptr);
    ASSERT_NE(*version, nullptr);
    EXPECT_EQ((*version)[0], '\0');
    const char marker[] = "DRX_VER=8.5.4.9.1901010828";
    EXPECT_EQ(std::memcmp(*version + 1, marker, sizeof marker), 0);  // with its NUL
    EXPECT_STREQ(module_->versionMarker(), marker);
}

// ---------------------------------------------------------------------------
// The library file

struct DynamicSymbol {
    std::string type;
    unsigned long size;
};

// The lists are vectors rather than sets so that an entry named twice stays visible to the tests.
struct ElfFacts {
    std::map<std::string, DynamicSymbol> exported;  // defined, global, visible
    std::set<std::string> imported;                 // undefined
    std::vector<std::string> needed, soname, runpath, rpath;
    // Empty when readelf ran and ended with status 0.
    std::string failure;
};

// Returns the text between the first opening and the last closing bracket, so "[libc.so.6]" gives
// "libc.so.6". A line lacking either bracket gives an empty string.
std::string bracketed(const std::string &line) {
    const size_t open = line.find('['), close = line.rfind(']');
    return open == std::string::npos || close == std::string::npos
               ? std::string()
               : line.substr(open + 1, close - open - 1);
}

ElfFacts readElf() {
    ElfFacts facts;
    // With -W readelf does not fold long lines, which the line-by-line parsing below relies on.
    const std::string command =
        std::string(FCD_READELF) + " -W -d --dyn-syms '" + kModulePath + "'";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        facts.failure = "cannot run " + command;
        return facts;
    }
    std::string output;
    std::array<char, 4096> chunk;
    while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), n);
    // The pipe has been read to its end by now, so readelf cannot be stuck on a full pipe while
    // pclose waits for it.
    if (pclose(pipe) != 0) facts.failure = command + " failed:\n" + output;

    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("(NEEDED)") != std::string::npos) facts.needed.push_back(bracketed(line));
        if (line.find("(SONAME)") != std::string::npos) facts.soname.push_back(bracketed(line));
        if (line.find("(RUNPATH)") != std::string::npos) facts.runpath.push_back(bracketed(line));
        if (line.find("(RPATH)") != std::string::npos) facts.rpath.push_back(bracketed(line));

        // Num: Value Size Type Bind Vis Ndx Name
        std::istringstream fields(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        // Dynamic section lines have too few fields and drop out here, as does symbol 0, which has
        // no name.
        if (!(fields >> num >> value >> size >> type >> bind >> vis >> ndx >> name)) continue;
        // Symbol rows start with a number and a colon. The heading "Num:" ends in a colon too, so
        // it is recognised by its "Ndx" column.
        if (num.empty() || num.back() != ':' || ndx == "Ndx") continue;
        name = name.substr(0, name.find('@'));
        if (ndx == "UND") {
            facts.imported.insert(name);
            continue;
        }
        if (bind != "GLOBAL" && bind != "WEAK" && bind != "UNIQUE") continue;
        if (vis != "DEFAULT" && vis != "PROTECTED") continue;
        // Base 0 is needed because readelf prints large sizes in hexadecimal with a 0x prefix and
        // small ones in decimal.
        facts.exported[name] = {type, std::stoul(size, nullptr, 0)};
    }
    return facts;
}

class LibraryFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { facts_ = new ElfFacts(readElf()); }
    static void TearDownTestSuite() {
        delete facts_;
        facts_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(facts_->failure, ""); }
    static ElfFacts *facts_;
};
ElfFacts *LibraryFileTest::facts_ = nullptr;

// The sets must match both ways, so an accidental extra export fails just as a missing one does.
// Four of these functions, VwGetRtns, VwGetSectionData, VwSetSectionData and SODummy, have no slot
// in the entry table.
TEST_F(LibraryFileTest, ExportsExactlyTheEntryPointsAndData) {
    const std::set<std::string> functions = {
        "VwGetRtns",    "VwGetInfo",       "VwAllocProc",  "VwFreeProc",         "VwGetData",
        "VwSetData",    "VwSetSoRtn",      "VwSetUser",    "VwLocalUp",          "VwLocalDown",
        "VwStreamOpen", "VwStreamSection", "VwStreamRead", "VwStreamReadRecord", "VwStreamTell",
        "VwStreamSeek", "VwStreamClose",   "VwDoSpecial",  "VwGetSectionData",   "VwSetSectionData",
        "SODummy"};
    std::set<std::string> names;
    for (const auto &[name, symbol] : facts_->exported) names.insert(name);
    std::set<std::string> expected = functions;
    expected.insert({"VwFcdOverlayId", "version"});
    EXPECT_EQ(names, expected);

    for (const std::string &name : functions) {
        // A missing name has already been reported by the set comparison, and at() would throw for
        // it.
        if (facts_->exported.count(name)) {
            EXPECT_EQ(facts_->exported.at(name).type, "FUNC") << name;
        }
    }
    // The address sanitizer pads every global with red zones, which the
    // symbol sizes include; only a plain build shows the objects' own sizes.
#ifdef FCD_SANITIZED
    const bool exactSizes = false;
#else
    const bool exactSizes = true;
#endif
    const std::map<std::string, unsigned long> objects = {{"VwFcdOverlayId", 36},
                                                          {"version", sizeof(void *)}};
    for (const auto &[name, size] : objects) {
        if (!facts_->exported.count(name)) continue;
        EXPECT_EQ(facts_->exported.at(name).type, "OBJECT") << name;
        if (exactSizes) {
            EXPECT_EQ(facts_->exported.at(name).size, size) << name;
        }
    }
}

TEST_F(LibraryFileTest, SonameAndRunPath) {
    EXPECT_EQ(facts_->soname, std::vector<std::string>{"libxf_fcd.so"});
    // The dynamic linker replaces $ORIGIN with the directory of the library, so the host libraries
    // are found beside it wherever it is installed.
    EXPECT_EQ(facts_->runpath, std::vector<std::string>{"$ORIGIN"});
    EXPECT_TRUE(facts_->rpath.empty());
}

// Only builds that check the module's invariants may stop or print; a
// release module has no way to do either.
TEST_F(LibraryFileTest, ReleaseModuleCannotAbortOrPrint) {
#ifdef FCD_ASSERTS
    GTEST_SKIP() << "this build checks the module's invariants and stops at a broken one";
#endif
    // Proves that the import list was filled, since the zero counts below would also hold for an
    // empty one.
    ASSERT_TRUE(facts_->imported.count("malloc")) << "no imports were read";
    for (const char *name :
         {"abort", "__assert_fail", "exit", "_exit", "printf", "__printf_chk", "fprintf",
          "__fprintf_chk", "puts", "fputs", "fwrite", "perror", "write", "syslog"})
        EXPECT_EQ(facts_->imported.count(name), 0u) << name;
}

TEST_F(LibraryFileTest, NeedsOnlyTheHostLibrariesAndTheCLibrary) {
#ifdef FCD_SANITIZED
    GTEST_SKIP() << "a sanitizer build links its runtime into the module";
#endif
    std::set<std::string> needed(facts_->needed.begin(), facts_->needed.end());
    // Building the set drops duplicates, so a smaller set means a repeated entry.
    EXPECT_EQ(needed.size(), facts_->needed.size()) << "a library is named twice";
    EXPECT_EQ(needed, (std::set<std::string>{"libhost_core.so", "libhost_util.so", "libc.so.6"}));
}

}  // namespace
