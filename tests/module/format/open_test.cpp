// VwStreamOpen: header identification, the run layout's block scan, the
// linked layout's chain walk, and what the open leaves in the instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "format_support.h"

namespace {

using namespace fcdtest;
using formattest::openBytes;
using formattest::openImage;
using formattest::repeat;
using formattest::Session;
using host::StreamCall;

// Builds database images in memory, opens them with VwStreamOpen and checks the result code, the
// state of the instance and, where reads matter, the logged host calls. A test starts from the
// well-formed images of runDb or linkedDb and damages words, bytes, block types or links, or it
// writes header bytes by hand. Blocks are 128 bytes long, so an expected position is a block
// number × 128. A Session keeps result, stream and instance together, which lets a test look at
// what the call left behind.
constexpr size_t kSignatureStart = 8;
constexpr size_t kSignatureEnd = 17;  // one past the last signature byte

// Run layout: form, spec run, record 0, a free block, records 1 and 2; every
// object two blocks long, so each run has a continuation block to damage.
// Blocks: form 8-9, spec 10-11, records 12-13, 15-16, 17-18, free 14.
Database runDb() {
    Database db;
    db.form = {item(label("Name:") + plain(" ")), item(label("Town:"))};
    db.spec = std::vector<Item>{item(plain("W12")), item(plain(""))};
    for (const char *name : {"Ann", "Bob", "Cy"})
        db.records.push_back({item(plain(name)), item(plain("Leeds"))});
    db.paddingBlocks = 1;
    // StructureFaults relies on this order: blocks 9, 11, 13 and 16 must be the continuations of
    // form, spec, record 0 and record 1, and block 17 must start record 2.
    db.runOrder = {{RunPiece::Kind::Form},      {RunPiece::Kind::Spec},
                   {RunPiece::Kind::Record, 0}, {RunPiece::Kind::Free, 0, 1, 0x00},
                   {RunPiece::Kind::Record, 1}, {RunPiece::Kind::Record, 2}};
    return db;
}
// Three runs of two blocks come before it, so 8 + 3 × 2 = 14. A fault that needs one start block
// too many writes its type here and leaves the blocks of the runs untouched.
constexpr int kFreeBlock = 14;

// No spec is set, and the records are alike because these tests follow block links, not text. With
// one record the form is block 1 and the record block 2.
Database linkedDb(int records = 3) {
    Database db;
    db.layout = Layout::Linked;
    db.form = {item(label("Name:")), item(label("Town:"))};
    for (int i = 0; i < records; ++i)
        db.records.push_back({item(plain("Ann")), item(plain("Leeds"))});
    return db;
}

// Gives the 18 bytes that the linked layout reads of a header. The words at 0 and 2 stay zero, so
// the caller has to set the form block and the first record block.
std::vector<uint8_t> signedHeader(uint8_t version) {
    std::vector<uint8_t> bytes(18, 0);
    bytes[6] = 1;  // one record
    // The hex escape ends at G, which is no hex digit, so the literal is the byte 0x0C and eight
    // letters. These 9 bytes fill offsets 8 to 16; the terminating zero is not copied, as offset
    // 17 belongs to the version byte.
    const char signature[] = "\x0cGERBILDB";
    std::memcpy(bytes.data() + kSignatureStart, signature, 9);
    bytes[17] = version;
    return bytes;
}

// ---- Identification -------------------------------------------------------

TEST(OpenIdentification, RecordCountZeroAnswersNoDataBeforeTheSignatureIsRead) {
    Image valid = build(runDb());
    Image noCount = valid;
    setWord(noCount, 6, 0);
    // The count of zero is kept and the signature damaged as well. If the signature were checked
    // first, this file would give kOpenBadStructure instead of kOpenNoData.
    Image noCountBadSignature = noCount;
    flipByte(noCountBadSignature, 9);
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"eight zero bytes", std::vector<uint8_t>(8, 0)},
        {"valid file with count 0", noCount.bytes},
        {"bad signature with count 0", noCountBadSignature.bytes},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s = openBytes(c.bytes);
        EXPECT_EQ(s.result, kOpenNoData);
        EXPECT_EQ(s->lastRecordIndex, -1);
        EXPECT_EQ(currentPosition(s.in.get()), 8) << "no signature byte was read";
    }
}

TEST(OpenIdentification, ShortOrEmptyStreamsAreBadStructure) {
    // Seven zero bytes: the missing byte 7 reads as 0xFF, so the count is
    // 0xFF00 and not zero, and the missing signature decides.
    for (size_t size : {size_t{0}, size_t{7}}) {
        SCOPED_TRACE(size);
        // In the empty stream both count bytes are missing, so the count reads as 0xFFFF and again
        // the signature decides.
        EXPECT_EQ(openBytes(std::vector<uint8_t>(size, 0)).result, kOpenBadStructure);
    }
}

TEST(OpenIdentification, NothingIsReadAfterTheFirstWrongSignatureByte) {
    Image valid = build(runDb());
    for (size_t k = kSignatureStart; k < kSignatureEnd; ++k) {
        SCOPED_TRACE(k);
        Image damaged = valid;
        // In ASCII the bit 0x20 is the difference between an upper-case and a lower-case letter,
        // so the eight letters have to match in case too.
        flipByte(damaged, k, 0x20);
        Session s = openBytes(damaged.bytes, {.logCalls = true});
        EXPECT_EQ(s.result, kOpenBadStructure);
        // The wrong byte itself has been consumed and nothing behind it: damage at offset 8 leaves
        // the position at 9.
        EXPECT_EQ(currentPosition(s.in.get()), static_cast<int32_t>(k + 1));
        // The whole header came in one Read of 64 bytes, and nothing after it.
        ASSERT_EQ(s.stream->log().size(), 2u);
        EXPECT_EQ(s.stream->log()[1].kind, StreamCall::Kind::Read);
        EXPECT_EQ(s.stream->log()[1].argument, 64);

        // A file that ends before byte k: one more attempt at k, then nothing.
        Image cut = valid;
        truncate(cut, k);
        Session t = openBytes(cut.bytes, {.logCalls = true});
        EXPECT_EQ(t.result, kOpenBadStructure);
        // The first two calls are the seek to 0 and the Read of 64 bytes, which gets only k of
        // them. The reader then tries once more at k and gets nothing; a further call would mean
        // that it went on after the missing byte.
        ASSERT_EQ(t.stream->log().size(), 4u);
        EXPECT_EQ(t.stream->log()[2].kind, StreamCall::Kind::Seek);
        EXPECT_EQ(t.stream->log()[2].argument, static_cast<int32_t>(k));
        EXPECT_EQ(t.stream->log()[3].got, 0u);
    }
}

TEST(OpenIdentification, HeaderCostsOneReadOf64Bytes) {
    Image image = build(runDb());
    Session s = openImage(image, {.logCalls = true});
    ASSERT_EQ(s.result, kOpenOk);
    const auto &log = s.stream->log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0].kind, StreamCall::Kind::Seek);
    EXPECT_EQ(log[0].argument, 0);
    EXPECT_EQ(log[1].kind, StreamCall::Kind::Read);
    EXPECT_EQ(log[1].argument, 64);
    // The seeks to offsets 22 and 32 stay in the buffer: next comes the scan's
    // end-of-block seek for the form.
    EXPECT_EQ(log[2].kind, StreamCall::Kind::Seek);
    // The scan touches the last byte of block 8, at 1024 + 127 = 1151. That is outside the 64
    // buffered bytes, so this is the first seek that has to reach the host.
    EXPECT_EQ(log[2].argument, 8 * 128 + 127);
}

TEST(OpenIdentification, VersionByteChoosesTheLayout) {
    Session run = openImage(build(runDb()));
    ASSERT_EQ(run.result, kOpenOk);
    EXPECT_EQ(run->isRunLayout, 1);

    // Any other version byte is the linked layout, which ignores the field
    // count and the spec block that the run layout would take from 22 and 32.
    for (uint8_t version : {uint8_t{'2'}, uint8_t{0x00}, uint8_t{'4'}, uint8_t{0xB3}}) {
        SCOPED_TRACE(int{version});
        Database db = linkedDb();
        db.versionByte = version;
        Image image = build(db);
        // If these words were used, a field count of 7 would show as lastFieldIndex 6 and the spec
        // block as 1. The values 1 and -1 expected below show that both were ignored.
        setWord(image, 22, 7);
        setWord(image, 32, 1);
        Session s = openImage(image);
        ASSERT_EQ(s.result, kOpenOk);
        EXPECT_EQ(s->isRunLayout, 0);
        EXPECT_EQ(s->specBlock, -1);
        EXPECT_EQ(s->lastFieldIndex, 1) << "field count comes from the first record";
    }
}

TEST(OpenIdentification, LinkedHeaderReadsNothingAfterByte17) {
    // An 18-byte linked file: form block 1, no record. The run layout would
    // have to read on at offset 22; the linked walk goes straight to block 1.
    std::vector<uint8_t> bytes = signedHeader('2');
    // Block 1 would begin at offset 128, past the end of these 18 bytes. Missing bytes read as
    // 0xFF and a link of 0xFFFF ends a chain, so the form chain is this one block and the open
    // succeeds.
    bytes[0] = 1;
    // 0xFFFF as the first record block means that there is none, so the walk ends after the form.
    bytes[2] = bytes[3] = 0xFF;
    Session s = openBytes(bytes, {.logCalls = true});
    EXPECT_EQ(s.result, kOpenOk);
    const auto &log = s.stream->log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[1].got, 18u);
    EXPECT_EQ(log[2].kind, StreamCall::Kind::Seek);
    EXPECT_EQ(log[2].argument, 128);
}

TEST(OpenIdentification, OpenInfoIsWrittenWhateverTheResult) {
    std::vector<uint8_t> empty;
    std::vector<uint8_t> noCount(8, 0);
    struct Case {
        const char *name;
        const std::vector<uint8_t> bytes;
        int32_t result;
    } cases[] = {
        {"empty stream", empty, kOpenBadStructure},
        {"record count 0", noCount, kOpenNoData},
        {"valid file", build(runDb()).bytes, kOpenOk},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::array<uint8_t, 64> info;
        // The fill value makes bytes that the open leaves alone distinguishable from bytes it
        // writes, zeros included.
        info.fill(0xAA);
        Session s = openBytes(c.bytes, {}, info.data());
        EXPECT_EQ(s.result, c.result);
        uint32_t flags;
        std::memcpy(&flags, info.data() + 4, 4);
        EXPECT_EQ(flags, 0x00010100u);
        // The name has 23 characters, so comparing 24 bytes also checks its terminating zero.
        EXPECT_EQ(std::memcmp(info.data() + 24, "First Choice (Database)", 24), 0);
        // The flags take bytes 4 to 7 and the name bytes 24 to 47. The sampled offsets lie at the
        // edges of the gaps around them, where a write that is too long would show first.
        for (size_t i : {0, 1, 2, 3, 8, 23, 48, 63}) EXPECT_EQ(info[i], 0xAA) << "byte " << i;
    }
    // And no record at all is fine.
    EXPECT_EQ(openBytes(build(runDb()).bytes, {}, nullptr).result, kOpenOk);
}

TEST(OpenIdentification, FailedOpenKeepsSavePositionAndResetsRecordsRead) {
    // The instance has to hold known values before the call, so the test prepares it without
    // opening and calls VwStreamOpen itself. The empty stream then makes the open fail.
    Session s = formattest::streamOver({});
    s->savePosition = 4242;
    s->recordsRead = 17;
    EXPECT_EQ(VwStreamOpen(s.stream->handle(), 0, 0, nullptr, s.in.get()), kOpenBadStructure);
    EXPECT_EQ(s->savePosition, 4242);
    EXPECT_EQ(s->recordsRead, 0);
}

// ---- Run layout block scan -------------------------------------------------

TEST(OpenRunLayout, WellFormedFileSetsTheGeometry) {
    Image image = build(runDb());
    // Five runs of two blocks and one free block make 11 blocks from block 8 on, which puts the
    // last one at 18. The block numbers below depend on this.
    ASSERT_EQ(image.lastBlock, 18);
    Session s = openImage(image);
    ASSERT_EQ(s.result, kOpenOk);
    EXPECT_EQ(s->isRunLayout, 1);
    EXPECT_EQ(s->formBlock, 8);
    EXPECT_EQ(s->formLastBlock, 9);
    EXPECT_EQ(s->specBlock, 10);
    EXPECT_EQ(s->specLastBlock, 11);
    EXPECT_EQ(s->firstRecordBlock, 12);
    EXPECT_EQ(s->highestBlock, 18) << "the last run ends exactly at the header's last block";
    EXPECT_EQ(s->lastRecordIndex, 2);
    EXPECT_EQ(s->lastFieldIndex, 1);
    // After a successful open the saved position and the stream position agree: both stand at the
    // first record start, 12 × 128 = 1536.
    EXPECT_EQ(s->savePosition, 12 * 128);
    EXPECT_EQ(s->recordsRead, 0);
    EXPECT_EQ(s->chunkSize, 512);
    EXPECT_EQ(currentPosition(s.in.get()), 12 * 128);
}

TEST(OpenRunLayout, RunsInAnyOrderWithFreeBlocksBetween) {
    Database db = runDb();
    using K = RunPiece::Kind;
    // Record 2 comes first, so block order and record numbers disagree. The free pieces carry
    // different type bytes, and the scan has to step over each of them without taking it for a
    // start or a continuation.
    db.runOrder = {{K::Record, 2},
                   {K::Free, 0, 1, 0x01},
                   {K::Record, 0},
                   {K::Free, 0, 1, 0x02},
                   {K::Form},
                   {K::Free, 0, 1, 0x03},
                   {K::Free, 0, 1, 0x00},
                   {K::Spec},
                   {K::Free, 0, 1, 0x84},
                   {K::Free, 0, 1, 0xFF},
                   {K::Record, 1}};
    Image image = build(db);
    Session s = openImage(image);
    ASSERT_EQ(s.result, kOpenOk);
    EXPECT_EQ(s->firstRecordBlock, 8) << "the lowest record start block, whichever record it is";
    EXPECT_EQ(s->formBlock, image.formBlock);
    EXPECT_EQ(s->formLastBlock, image.formBlock + 1);
    EXPECT_EQ(s->specLastBlock, image.specBlock + 1);
}

TEST(OpenRunLayout, NamedSpecBlockWithoutSpecStartIsAccepted) {
    Database db = runDb();
    // The item list and its piece in runOrder must both go. With the two spec blocks gone, record
    // 0 moves from block 12 to block 10, the block that word 32 then names as the spec.
    db.spec.reset();
    db.runOrder.erase(db.runOrder.begin() + 1);
    Image image = build(db);
    setWord(image, 32, 10);  // a record start block
    Session s = openImage(image);
    ASSERT_EQ(s.result, kOpenOk);
    EXPECT_EQ(s->specBlock, 10);
    // The scan met no spec start, so the last spec block keeps its reset value of 0 although
    // specBlock is set.
    EXPECT_EQ(s->specLastBlock, 0);
}

TEST(OpenRunLayout, BlocksAfterTheHeadersLastBlockAreNotScanned) {
    Image image = build(runDb());
    // A second form start inside the scanned range is refused, as StructureFaults shows for block
    // 14. Here it is at block 19, one past the header's last block, and must not count.
    setBlockType(image, image.lastBlock + 1, kBlockFormStart);
    EXPECT_EQ(openImage(image).result, kOpenOk);
}

TEST(OpenRunLayout, StructureFaults) {
    struct Case {
        const char *name;
        std::function<void(Image &)> damage;
        int32_t result;
        host::StreamOptions options = {};
    };
    // The host's seek policy changes the answer for the same damage. With form block 200, a
    // refused seek gives kOpenNoData, while an allowed one lets the open go on and fail with
    // kOpenBadStructure.
    const host::StreamOptions refuse{.refuseSeeksOutsideData = true};
    // Header block numbers are signed 16-bit values, so 0x8000, 0x8008 and 0xFFFF are negative and
    // give kOpenNoData. The spec word is the exception: 0xFFFF there means no spec run, and the
    // open fails only when the scan meets the spec start at block 10. With 17 as the last block,
    // record 2 starts in range but its two blocks end at 18, one too far.
    Case cases[] = {
        {"record type inside the form run", [](Image &i) { setBlockType(i, 9, kBlockRecordCont); },
         kOpenBadStructure},
        {"form type inside the spec run", [](Image &i) { setBlockType(i, 11, kBlockFormCont); },
         kOpenBadStructure},
        {"spec type inside a record run", [](Image &i) { setBlockType(i, 13, kBlockSpecCont); },
         kOpenBadStructure},
        {"free type inside a record run", [](Image &i) { setBlockType(i, 16, 0x00); },
         kOpenBadStructure},
        {"second form start", [](Image &i) { setBlockType(i, kFreeBlock, kBlockFormStart); },
         kOpenBadStructure},
        {"header form block elsewhere", [](Image &i) { setWord(i, 0, 9); }, kOpenBadStructure},
        {"spec start elsewhere", [](Image &i) { setBlockType(i, kFreeBlock, kBlockSpecStart); },
         kOpenBadStructure},
        {"spec start while the header names none", [](Image &i) { setWord(i, 32, 0xFFFF); },
         kOpenBadStructure},
        {"no form start", [](Image &i) { setBlockType(i, 8, 0x00); }, kOpenBadStructure},
        {"last run one block past the last block", [](Image &i) { setWord(i, 2, 17); },
         kOpenBadStructure},
        {"last block below 8", [](Image &i) { setWord(i, 2, 7); }, kOpenBadStructure},
        {"count 3, 2 record starts", [](Image &i) { setBlockType(i, 17, 0x00); },
         kOpenBadStructure},
        {"count 3, 4 record starts",
         [](Image &i) { setBlockType(i, kFreeBlock, kBlockRecordStart); }, kOpenBadStructure},
        {"count 2, 3 record starts", [](Image &i) { setWord(i, 6, 2); }, kOpenBadStructure},
        {"form block 0xFFFF", [](Image &i) { setWord(i, 0, 0xFFFF); }, kOpenNoData},
        {"form block with top bit", [](Image &i) { setWord(i, 0, 0x8008); }, kOpenNoData},
        {"last block 0xFFFF", [](Image &i) { setWord(i, 2, 0xFFFF); }, kOpenNoData},
        {"spec block 0x8000", [](Image &i) { setWord(i, 32, 0x8000); }, kOpenNoData},
        {"form block past the end, refused", [](Image &i) { setWord(i, 0, 200); }, kOpenNoData,
         refuse},
        {"form block past the end, allowed", [](Image &i) { setWord(i, 0, 200); },
         kOpenBadStructure},
        {"last block past the end, refused", [](Image &i) { setWord(i, 2, 200); }, kOpenNoData,
         refuse},
        {"spec block past the end, refused", [](Image &i) { setWord(i, 32, 200); }, kOpenNoData,
         refuse},
    };
    const Image valid = build(runDb());
    // The undamaged image must open, or the failures below would prove nothing about the damage.
    ASSERT_EQ(openImage(valid).result, kOpenOk);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image image = valid;
        c.damage(image);
        Session s = openImage(image, c.options);
        EXPECT_EQ(s.result, c.result);
        EXPECT_EQ(s->savePosition, 0) << "only a successful open sets it";
    }
}

TEST(OpenRunLayout, LastBlock32767EndsTheScan) {
    Database db = runDb();
    db.paddingBlocks = 0;
    db.runOrder.clear();
    Image image = build(db);
    // Blocks 0 to 32767 need 32768 × 128 bytes, which is 4 MiB. The added zeros give the new
    // blocks type 0x00, which the scan skips as free.
    image.bytes.resize(32768 * 128, 0);  // free blocks up to the largest block number
    // 32767 is the largest signed 16-bit value. A 16-bit block counter would wrap from there to
    // -32768 and never get past the last block, so the scan has to end on reaching it.
    setWord(image, 2, 32767);
    Session s = openImage(image, {.logCalls = true});
    EXPECT_EQ(s.result, kOpenOk);
    EXPECT_EQ(s->highestBlock, 32767);
    int32_t highestSeek = 0;
    bool visitedLast = false;
    for (const StreamCall &call : s.stream->log()) {
        if (call.kind != StreamCall::Kind::Seek) continue;
        highestSeek = std::max(highestSeek, call.argument);
        visitedLast = visitedLast || call.argument == 32767 * 128;
    }
    EXPECT_TRUE(visitedLast);
    // The highest seek allowed is to the last byte of the file, 4194176 + 127 = 4194303.
    EXPECT_EQ(highestSeek, 32767 * 128 + 127) << "no block past 32767 was visited";
}

// ---- Linked layout chain walk ----------------------------------------------

TEST(OpenLinkedLayout, WellFormedFileSetsTheGeometry) {
    Database db = linkedDb();
    // The last record takes 3 blocks, its highest block in the middle of its chain.
    db.records[2] = {item(repeat('x', 300)), item(plain("Leeds"))};
    // With blocks in ascending order, the end of the last chain would also be the highest block,
    // and a walk that looked only there would pass. The ASSERT_NE below makes sure that the
    // shuffle really separates the two.
    db.shuffleLinkedBlocks = true;
    Image image = build(db);
    ASSERT_NE(image.recordChains[2].back(), image.lastBlock);
    Session s = openImage(image);
    ASSERT_EQ(s.result, kOpenOk);
    EXPECT_EQ(s->isRunLayout, 0);
    EXPECT_EQ(s->formBlock, image.formBlock);
    EXPECT_EQ(s->firstRecordBlock, image.recordBlocks[0]);
    EXPECT_EQ(s->highestBlock, image.lastBlock);
    EXPECT_EQ(s->specBlock, -1);
    EXPECT_EQ(s->specLastBlock, 0);
    EXPECT_EQ(s->lastRecordIndex, 2);
    EXPECT_EQ(s->lastFieldIndex, 1);
    EXPECT_EQ(s->savePosition, image.recordBlocks[0] * 128);
    EXPECT_EQ(s->chunkSize, 512);
}

TEST(OpenLinkedLayout, FormLastBlockIsTheHighestBlockOfTheFormChain) {
    Image image = build(linkedDb(1));  // form 1, record 2
    // The form chain becomes 12, 9, 10, so its highest block is the first and not the last. The
    // record stays in block 2, which means that highestBlock can get 12 only from the form chain.
    setWord(image, 0, 12);
    setLink(image, 12, 9);
    setLink(image, 9, 10);
    setLink(image, 10, 0xFFFF);
    Session s = openImage(image);
    ASSERT_EQ(s.result, kOpenOk);
    EXPECT_EQ(s->formLastBlock, 12);
    EXPECT_EQ(s->highestBlock, 12) << "the form chain counts for the highest block";
}

TEST(OpenLinkedLayout, NoFirstRecordOpensWithNoFieldAndNoRecord) {
    Image image = build(linkedDb(1));
    // 0xFFFF reads as block -1, and the position is still computed from it: -1 × 128 = -128. With
    // no first record there is nothing to count fields from, so lastFieldIndex is -1 too.
    setWord(image, 2, 0xFFFF);
    Session s = openImage(image);
    ASSERT_EQ(s.result, kOpenOk);
    EXPECT_EQ(s->firstRecordBlock, -1);
    EXPECT_EQ(s->lastFieldIndex, -1);
    EXPECT_EQ(s->lastRecordIndex, -1) << "no record was walked";
    EXPECT_EQ(s->savePosition, -128);
    for (int i = 0; i <= kWidthEntries; ++i) ASSERT_EQ(formattest::width(s, i), 10) << i;
}

TEST(OpenLinkedLayout, ChainFaults) {
    struct Case {
        const char *name;
        // The second argument is the undamaged image, from which a case takes the block numbers it
        // needs while it changes the first.
        std::function<void(Image &, const Image &)> damage;
        int32_t result;
    };
    // 0xFFFF ends a chain, but another negative link such as 0x8001 is an error. Unlike a bad
    // block number in a run layout header, a first record past the end gives kOpenBadStructure
    // here even when the host refuses the seek.
    Case cases[] = {
        {"form block 0xFFFF", [](Image &i, const Image &) { setWord(i, 0, 0xFFFF); }, kOpenNoData},
        {"form link past the end", [](Image &i, const Image &g) { setLink(i, g.formBlock, 500); },
         kOpenBadStructure},
        {"form link negative", [](Image &i, const Image &g) { setLink(i, g.formBlock, 0x8001); },
         kOpenBadStructure},
        {"record link past the end",
         [](Image &i, const Image &g) { setLink(i, g.recordBlocks[1], 500); }, kOpenBadStructure},
        {"next record past the end",
         [](Image &i, const Image &g) { setNextRecord(i, g.recordBlocks[1], 500); },
         kOpenBadStructure},
        {"first record past the end", [](Image &i, const Image &) { setWord(i, 2, 500); },
         kOpenBadStructure},
    };
    const Image valid = build(linkedDb());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image image = valid;
        c.damage(image, valid);
        EXPECT_EQ(openImage(image, {.refuseSeeksOutsideData = true}).result, c.result);
    }
}

TEST(OpenLinkedLayout, CyclesAreRejectedAfterABoundedWalk) {
    struct Case {
        const char *name;
        std::function<void(Image &, const Image &)> damage;
    };
    Case cases[] = {
        {"form chain back to its first block",
         [](Image &i, const Image &g) { setLink(i, g.formChain.back(), g.formBlock); }},
        {"form block linking to itself",
         [](Image &i, const Image &g) { setLink(i, g.formBlock, g.formBlock); }},
        {"record list back to the first record",
         [](Image &i, const Image &g) { setNextRecord(i, g.recordBlocks[2], g.recordBlocks[0]); }},
        {"record chain back to its start",
         [](Image &i, const Image &g) { setLink(i, g.recordChains[1].back(), g.recordBlocks[1]); }},
    };
    Database db = linkedDb();
    db.form.push_back(item(repeat('f', 200)));  // a form chain of 2 blocks
    db.records[1] = {item(repeat('x', 300))};   // a record chain of 3 blocks
    const Image valid = build(db);
    // The form needs two blocks, or the first two cases would damage the same link in the same
    // way.
    ASSERT_EQ(valid.formChain.size(), 2u);
    ASSERT_EQ(openImage(valid).result, kOpenOk);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image image = valid;
        c.damage(image, valid);
        Session s = openImage(image);
        EXPECT_EQ(s.result, kOpenBadStructure);
        // The walk gives up after 65536 block visits, so this limit leaves about six host calls
        // for each visit. It catches a walk that ends, but far too late.
        EXPECT_LT(s.stream->readCount() + s.stream->seekCount(), 400000u);
    }
}

// A record list that names a block a second time is refused when it does,
// not after the bounded walk: a failed Read can garble a link of such a list
// and end it, and the same block would count as many records.
TEST(OpenLinkedLayout, ARecordListThatComesBackIsRefusedAtOnce) {
    const Image valid = build(linkedDb());
    // The last record is linked back to each record in turn; in the final round it names itself.
    for (size_t back = 0; back < valid.recordBlocks.size(); ++back) {
        SCOPED_TRACE(back);
        Image image = valid;
        setNextRecord(image, valid.recordBlocks.back(), valid.recordBlocks[back]);
        Session s = openImage(image);
        EXPECT_EQ(s.result, kOpenBadStructure);
        // A walk that ran on to its visit limit would need far more calls than this, so the small
        // bound shows that the repeated block itself stopped it.
        EXPECT_LT(s.stream->readCount() + s.stream->seekCount(), 200u);
    }
}

TEST(OpenLinkedLayout, WalkTakesAtMost65536BlockVisits) {
    // 255 records that share one tail of 256 blocks, and a form of one
    // block: 1 + 255 × 257 = 65536 visits without any cycle. A second form
    // block makes it one visit too many.
    Database db = linkedDb(255);
    const Image base = build(db);
    Image image = base;
    std::vector<int> tail;
    for (int i = 1; i <= 256; ++i) tail.push_back(base.lastBlock + i);
    for (size_t i = 0; i < tail.size(); ++i)
        setLink(image, tail[i], i + 1 < tail.size() ? tail[i + 1] : 0xFFFF);
    // Only the chain links change. The record list still names 255 different start blocks, and
    // each chain is its start plus the 256 shared blocks, which makes 257 visits. Sharing a tail
    // is accepted because no chain comes back to itself.
    for (int start : base.recordBlocks) setLink(image, start, static_cast<uint16_t>(tail[0]));

    Session s = openImage(image);
    EXPECT_EQ(s.result, kOpenOk);
    EXPECT_EQ(s->lastRecordIndex, 254);
    EXPECT_EQ(s->highestBlock, tail.back());

    const int extraFormBlock = tail.back() + 1;
    setLink(image, base.formBlock, static_cast<uint16_t>(extraFormBlock));
    setLink(image, extraFormBlock, 0xFFFF);
    EXPECT_EQ(openImage(image).result, kOpenBadStructure);
}

TEST(OpenLinkedLayout, RecordCountIsTheSmallerOfHeaderAndChain) {
    struct Case {
        uint16_t headerCount;
        int lastRecordIndex;
    } cases[] = {{3, 2}, {5, 2}, {2, 1}, {1, 0}, {40000, 2}, {0xFFFF, 2}};
    // The header count has to be compared as unsigned. As a signed 16-bit value 40000 would be
    // -25536, smaller than the 3 records of the chain, and the result would not be 2.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.headerCount);
        Image image = build(linkedDb(3));
        setWord(image, 6, c.headerCount);
        Session s = openImage(image);
        EXPECT_EQ(s.result, kOpenOk);
        EXPECT_EQ(s->lastRecordIndex, c.lastRecordIndex);
    }
}

TEST(OpenLinkedLayout, ReopeningAUsedInstanceSetsEverythingAfresh) {
    Session s = openImage(build(runDb()));
    ASSERT_EQ(s.result, kOpenOk);
    ASSERT_EQ(s->specLastBlock, 11);
    // The first file must leave values that differ from the defaults, here width 12 and
    // specLastBlock 11, or the checks after the second open could not tell a reset from a
    // leftover.
    ASSERT_EQ(formattest::width(s, 0), 12);

    Image linked = build(linkedDb(1));
    auto stream = host::Stream::overBytes(linked.bytes);
    // Only the instance of the first session is used again; the stream is a new one, so hostStream
    // has to change with the rest.
    ASSERT_EQ(VwStreamOpen(stream->handle(), 0, 0, nullptr, s.in.get()), kOpenOk);
    EXPECT_EQ(s->hostStream, stream->handle());
    EXPECT_EQ(s->isRunLayout, 0);
    EXPECT_EQ(s->specBlock, -1);
    EXPECT_EQ(s->specLastBlock, 0);
    EXPECT_EQ(s->formLastBlock, linked.formBlock);
    EXPECT_EQ(s->highestBlock, linked.lastBlock);
    EXPECT_EQ(s->lastRecordIndex, 0);
    EXPECT_EQ(s->lastFieldIndex, 1);
    EXPECT_EQ(formattest::width(s, 0), 10) << "the spec width of the first file is gone";
    EXPECT_EQ(formattest::width(s, 1), 10);
}

}  // namespace
