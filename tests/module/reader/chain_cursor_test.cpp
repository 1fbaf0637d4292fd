// The chain cursor (content bytes across block headers and links) and the
// record locator, in both layouts.
#include <gtest/gtest.h>

#include <vector>

#include "format_support.h"
#include "reader/chain_cursor.h"

namespace {

using namespace fcdtest;
using formattest::readerOver;
using formattest::repeat;
using formattest::Session;
using host::StreamCall;

constexpr int kRecordStart = 4;
constexpr int kFormStart = 8;
constexpr int kContStart = 2;

// Gives every content byte of the chain its own value, so that a byte
// delivered from the wrong block or offset shows. Block headers stay.
void stampContent(Image &image, const std::vector<int> &chain, int firstStart) {
    for (size_t i = 0; i < chain.size(); ++i)
        for (int off = i == 0 ? firstStart : kContStart; off < kBlockSize; ++off)
            setByte(image, chain[i] * kBlockSize + off, static_cast<uint8_t>(chain[i] * 37 + off));
}

std::vector<int> contentOf(const Image &image, const std::vector<int> &chain, int firstStart) {
    std::vector<int> bytes;
    for (size_t i = 0; i < chain.size(); ++i)
        for (int off = i == 0 ? firstStart : kContStart; off < kBlockSize; ++off)
            bytes.push_back(image.bytes[chain[i] * kBlockSize + off]);
    return bytes;
}

std::vector<int> readContent(FcdInstance *in, size_t count) {
    std::vector<int> bytes;
    for (size_t i = 0; i < count; ++i) bytes.push_back(nextContentByte(in));
    return bytes;
}

Database oneRecord(Layout layout, Text value) {
    Database db;
    db.layout = layout;
    db.form = {item(label("A:"))};
    db.records = {{item(std::move(value))}};
    return db;
}

// Places the cursor on the form the way the field label reader does.
void startForm(FcdInstance *in, int formBlock) {
    in->curBlock = static_cast<int16_t>(formBlock);
    seekTo(in, formBlock * kBlockSize);
    in->chunkSize = 512;
    in->nextLink = static_cast<int16_t>(readWord(in));
    seekTo(in, formBlock * kBlockSize + kFormStart);
    in->blockOffset = kFormStart;
    in->chainCrossingsLeft = INT16_MAX;  // a form chain the open has walked
}

// ---- Block crossings -------------------------------------------------------

TEST(ChainCursor, RunRecordGoesOnThroughThePhysicalBlocksThatFollow) {
    Database db = oneRecord(Layout::Run, plain("x"));
    db.paddingBlocks = 2;
    db.runOrder = {{RunPiece::Kind::Form}, {RunPiece::Kind::Record, 0}, {RunPiece::Kind::Free}};
    Image image = build(db);
    const std::vector<int> record = image.recordChains[0];
    ASSERT_EQ(record, (std::vector<int>{11, 12, 13}));
    const int freeBlock = 14;
    stampContent(image, record, kRecordStart);
    stampContent(image, {freeBlock}, kContStart);

    Session s = readerOver(image.bytes, true);
    s->savePosition = record[0] * kBlockSize;
    ASSERT_EQ(locateRecord(s.in.get()), 0);
    EXPECT_EQ(s->recordLastBlock, 13);

    std::vector<int> expected = contentOf(image, record, kRecordStart);
    ASSERT_EQ(expected.size(), 124u + 126 + 126);
    EXPECT_EQ(readContent(s.in.get(), 124),
              std::vector<int>(expected.begin(), expected.begin() + 124));
    EXPECT_EQ(s->curBlock, 11) << "the boundary is crossed only when the next byte is asked for";
    EXPECT_EQ(s->blockOffset, 128);
    EXPECT_EQ(nextContentByte(s.in.get()), expected[124]);
    EXPECT_EQ(s->curBlock, 12);
    EXPECT_EQ(s->blockOffset, 3);
    EXPECT_EQ(readContent(s.in.get(), 251),
              std::vector<int>(expected.begin() + 125, expected.end()));
    EXPECT_EQ(s->curBlock, 13);

    // No limit: the free block after the run, then bytes past the end as 255.
    EXPECT_EQ(readContent(s.in.get(), 126), contentOf(image, {freeBlock}, kContStart));
    EXPECT_EQ(s->curBlock, freeBlock);
    EXPECT_EQ(readContent(s.in.get(), 127), std::vector<int>(127, 255));
    EXPECT_EQ(s->curBlock, freeBlock + 2);
    EXPECT_EQ(s->blockOffset, 3);
}

TEST(ChainCursor, LinkedRecordFollowsItsLinksThenGoesToBlockMinusOne) {
    Database db = oneRecord(Layout::Linked, repeat('x', 300));
    db.shuffleLinkedBlocks = true;
    Image image = build(db);
    const std::vector<int> chain = image.recordChains[0];
    ASSERT_EQ(chain.size(), 3u);
    ASSERT_LT(chain[2], chain[1]) << "the chain must not follow block order";
    stampContent(image, chain, kRecordStart);

    Session s = readerOver(image.bytes, false);
    s->highestBlock = static_cast<int16_t>(image.lastBlock);
    s->savePosition = chain[0] * kBlockSize;
    ASSERT_EQ(locateRecord(s.in.get()), 0);
    EXPECT_EQ(s->nextLink, chain[1]);

    std::vector<int> expected = contentOf(image, chain, kRecordStart);
    EXPECT_EQ(readContent(s.in.get(), 124),
              std::vector<int>(expected.begin(), expected.begin() + 124));
    EXPECT_EQ(s->curBlock, chain[0]);
    EXPECT_EQ(nextContentByte(s.in.get()), expected[124]);
    EXPECT_EQ(s->curBlock, chain[1]);
    EXPECT_EQ(s->blockOffset, 3);
    EXPECT_EQ(s->nextLink, chain[2]);
    EXPECT_EQ(readContent(s.in.get(), 251),
              std::vector<int>(expected.begin() + 125, expected.end()));
    EXPECT_EQ(s->curBlock, chain[2]);
    EXPECT_EQ(s->nextLink, -1);

    // Asking for more follows the -1 link; the host refuses offset -128.
    EXPECT_EQ(nextContentByte(s.in.get()), 255);
    EXPECT_EQ(s->curBlock, -1);
    EXPECT_EQ(s->nextLink, -1);
    EXPECT_EQ(s->blockOffset, 3);
}

TEST(ChainCursor, LinkedChainThatLoopsEndsAfterAsManyBlocksAsTheFileHas) {
    // The open walked this record as one block; its link now leads back to
    // itself, as after a failed read or a file changed under the reader.
    Database db = oneRecord(Layout::Linked, repeat('x', 100));
    Image image = build(db);
    const int block = image.recordBlocks[0];
    setLink(image, block, static_cast<uint16_t>(block));

    Session s = readerOver(image.bytes, false);
    s->highestBlock = 5;
    s->savePosition = block * kBlockSize;
    ASSERT_EQ(locateRecord(s.in.get()), 0);
    readContent(s.in.get(), 124);
    for (int crossing = 0; crossing < 5; ++crossing) {
        nextContentByte(s.in.get());
        EXPECT_EQ(s->curBlock, block) << "crossing " << crossing;
        readContent(s.in.get(), 125);
    }
    // The sixth crossing would make the chain longer than blocks 0 to 5.
    EXPECT_EQ(nextContentByte(s.in.get()), 255);
    EXPECT_EQ(s->curBlock, -1);
}

TEST(ChainCursor, FormStartsWith120BytesInEitherLayout) {
    for (Layout layout : {Layout::Run, Layout::Linked}) {
        SCOPED_TRACE(layout == Layout::Run ? "run" : "linked");
        Database db = oneRecord(layout, plain("x"));
        db.form = {item(repeat('f', 200))};
        db.shuffleLinkedBlocks = true;
        Image image = build(db);
        ASSERT_EQ(image.formChain.size(), 2u);
        stampContent(image, image.formChain, kFormStart);

        Session s = readerOver(image.bytes, layout == Layout::Run);
        startForm(s.in.get(), image.formBlock);
        std::vector<int> expected = contentOf(image, image.formChain, kFormStart);
        EXPECT_EQ(readContent(s.in.get(), 120),
                  std::vector<int>(expected.begin(), expected.begin() + 120));
        EXPECT_EQ(s->curBlock, image.formBlock);
        EXPECT_EQ(nextContentByte(s.in.get()), expected[120]);
        EXPECT_EQ(s->curBlock, image.formChain[1]);
    }
}

// ---- Record locator, run layout ----------------------------------------------

TEST(RecordLocatorRun, RecordLastBlockFromTheBlockCount) {
    // Counts of 256 to 32767 are taken whole; every other count by its low byte.
    struct Case {
        uint16_t count;
        int result;
        int lastBlockOffset;  // recordLastBlock - curBlock
    } cases[] = {
        {1, 0, 0},      {3, 0, 2},         {255, 0, 254},    {256, 0, 255},
        {300, 0, 299},  {0x1000, 0, 4095}, {0, -1, -1},      {0x8000, -1, -1},
        {0x8103, 0, 2}, {0xFF00, -1, -1},  {0xFFFF, 0, 254},
    };
    constexpr int kBlock = 9;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<uint8_t> bytes(11 * kBlockSize, 0);
        bytes[kBlock * kBlockSize] = kBlockRecordStart;
        bytes[kBlock * kBlockSize + 2] = static_cast<uint8_t>(c.count & 0xFF);
        bytes[kBlock * kBlockSize + 3] = static_cast<uint8_t>(c.count >> 8);
        bytes[kBlock * kBlockSize + 4] = 0x5A;
        Session s = readerOver(bytes, true);
        s->savePosition = kBlock * kBlockSize;
        EXPECT_EQ(locateRecord(s.in.get()), c.result);
        EXPECT_EQ(s->curBlock, kBlock);
        EXPECT_EQ(s->recordLastBlock, kBlock + c.lastBlockOffset);
        EXPECT_EQ(s->blockOffset, 4);
        EXPECT_EQ(s->chunkSize, 512);
        EXPECT_EQ(nextContentByte(s.in.get()), 0x5A);
    }
}

TEST(RecordLocatorRun, LongRecordsOfAnOpenedFile) {
    for (int blocks : {255, 256, 300, 511}) {
        SCOPED_TRACE(blocks);
        Database db = oneRecord(Layout::Run, plain("x"));
        db.paddingBlocks = blocks - 1;
        Image image = build(db);
        Session s = formattest::openImage(image);
        ASSERT_EQ(s.result, kOpenOk);
        const int start = image.recordBlocks[0];
        ASSERT_EQ(s->savePosition, start * kBlockSize);
        EXPECT_EQ(locateRecord(s.in.get()), 0);
        EXPECT_EQ(s->curBlock, start);
        EXPECT_EQ(s->recordLastBlock, start + blocks - 1);
    }
}

// Form 8-9, free blocks 10 and 11, the record 12-13.
Image formFreeRecord() {
    Database db = oneRecord(Layout::Run, plain("hello"));
    db.paddingBlocks = 1;
    db.runOrder = {
        {RunPiece::Kind::Form}, {RunPiece::Kind::Free, 0, 2}, {RunPiece::Kind::Record, 0}};
    Image image = build(db);
    EXPECT_EQ(image.recordBlocks[0], 12);
    return image;
}

TEST(RecordLocatorRun, SearchesBlockByBlockForARecordStart) {
    Image image = formFreeRecord();
    Session s = readerOver(image.bytes, true, {.logCalls = true});
    s->savePosition = 9 * kBlockSize;  // the form's continuation block
    ASSERT_EQ(locateRecord(s.in.get()), 0);
    EXPECT_EQ(s->curBlock, 12);
    EXPECT_EQ(s->recordLastBlock, 13);
    EXPECT_EQ(s->blockOffset, 4);
    EXPECT_EQ(nextContentByte(s.in.get()), image.bytes[12 * kBlockSize + 4]);

    // One 2-byte Read per block visited (9 to 12), then content in 512s.
    std::vector<int32_t> reads;
    for (const StreamCall &call : s.stream->log())
        if (call.kind == StreamCall::Kind::Read) reads.push_back(call.argument);
    EXPECT_EQ(reads, (std::vector<int32_t>{2, 2, 2, 2, 512}));
}

TEST(RecordLocatorRun, SearchStepsFromAnUnalignedSavePosition) {
    // The search reads offset 5 of each block: a start type there counts,
    // and the record start at offset 0 of block 12 is never looked at.
    Image image = formFreeRecord();
    setByte(image, 11 * kBlockSize + 5, kBlockRecordStart);
    setByte(image, 11 * kBlockSize + 7, 3);
    Session s = readerOver(image.bytes, true);
    s->savePosition = 10 * kBlockSize + 5;
    EXPECT_EQ(locateRecord(s.in.get()), 0);
    EXPECT_EQ(s->curBlock, 11);
    EXPECT_EQ(s->recordLastBlock, 13);
}

TEST(RecordLocatorRun, FailuresLeaveTheCursorAsStated) {
    Database db = oneRecord(Layout::Run, plain("x"));
    db.runOrder = {
        {RunPiece::Kind::Form}, {RunPiece::Kind::Record, 0}, {RunPiece::Kind::Free, 0, 2}};
    const Image image = build(db);  // form 8, record 9, free 10-11, file ends at block 12
    ASSERT_EQ(image.bytes.size(), 12u * kBlockSize);
    struct Case {
        const char *name;
        int32_t savePosition;
        uint64_t failSeekNumber;
        int curBlock;
    } cases[] = {
        {"no record start before the end", 10 * kBlockSize, 0, 12},
        {"save position past the end", 20 * kBlockSize, 0, 20},
        {"host refuses the seek to the next block", 10 * kBlockSize, 3, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s = readerOver(image.bytes, true, {.failSeekNumber = c.failSeekNumber});
        s->savePosition = c.savePosition;
        s->blockOffset = 77;
        s->nextLink = 55;
        s->nextRecordBlock = 44;
        EXPECT_EQ(locateRecord(s.in.get()), -1);
        EXPECT_EQ(s->curBlock, c.curBlock);
        EXPECT_EQ(s->recordLastBlock, c.curBlock);
        EXPECT_EQ(s->chunkSize, 2);
        EXPECT_EQ(s->blockOffset, 77);
        EXPECT_EQ(s->nextLink, 55);
        EXPECT_EQ(s->nextRecordBlock, 44);
    }
}

TEST(RecordLocatorRun, CountBytesPastTheEndOfTheFile) {
    Image image = formFreeRecord();
    const size_t start = 12 * kBlockSize;
    setWord(image, start + 2, 300);

    Image noCount = image;
    truncate(noCount, start + 2);
    Session s = readerOver(noCount.bytes, true);
    s->savePosition = static_cast<int32_t>(start);
    EXPECT_EQ(locateRecord(s.in.get()), -1);
    EXPECT_EQ(s->recordLastBlock, 12 - 2);
    EXPECT_EQ(s->blockOffset, 4);
    EXPECT_EQ(s->chunkSize, 512);

    // The low byte alone is there: it is the count (300 & 0xFF = 44).
    Image lowOnly = image;
    truncate(lowOnly, start + 3);
    Session t = readerOver(lowOnly.bytes, true);
    t->savePosition = static_cast<int32_t>(start);
    EXPECT_EQ(locateRecord(t.in.get()), 0);
    EXPECT_EQ(t->recordLastBlock, 12 + 43);
}

// ---- Record locator, linked layout --------------------------------------------

TEST(RecordLocatorLinked, TakesTheLinksAtSavePosition) {
    Database db;
    db.layout = Layout::Linked;
    db.form = {item(label("A:"))};
    db.records = {{item(plain("a"))}, {item(repeat('b', 200))}, {item(plain("c"))}};
    const Image image = build(db);
    const std::vector<int> &second = image.recordChains[1];
    ASSERT_EQ(second.size(), 2u);
    const int past = image.lastBlock + 3;
    struct Case {
        const char *name;
        int block;
        int highestBlock;
        int result;
        int nextLink;
        int nextRecord;
    } cases[] = {
        {"a record start", second[0], image.lastBlock, 0, second[1], image.recordBlocks[2]},
        {"the last record", image.recordBlocks[2], image.lastBlock, 0, -1, -1},
        {"above the highest block", second[0], second[0] - 1, -1, second[1], image.recordBlocks[2]},
        {"past the end of the file", past, image.lastBlock, -1, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s = readerOver(image.bytes, false);
        s->highestBlock = static_cast<int16_t>(c.highestBlock);
        s->savePosition = c.block * kBlockSize;
        EXPECT_EQ(locateRecord(s.in.get()), c.result);
        EXPECT_EQ(s->curBlock, c.block);
        EXPECT_EQ(s->recordLastBlock, c.highestBlock);
        EXPECT_EQ(s->nextLink, c.nextLink);
        EXPECT_EQ(s->nextRecordBlock, c.nextRecord);
        EXPECT_EQ(s->blockOffset, 4);
        EXPECT_EQ(s->chunkSize, 512);
    }
}

}  // namespace
