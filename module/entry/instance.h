// The per-document instance: one zero-filled host memory block that holds
// every piece of state of an open document. Its layout is seen by the host
// (the save data, the private-area size, the routine table offset), so each
// field's offset is pinned below.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "format/file_format.h"
#include "xf_fcd.h"

inline constexpr int kBufferCapacity = 512;
inline constexpr int kWidthEntries = 256;  // one per field 0..255
inline constexpr int kFieldTextCapacity = 1024;
inline constexpr int kPrivateAreaSize = 1872;
inline constexpr int kRoutineSlots = 148;  // routine ids 1..148, slot = id - 1
inline constexpr int kInstanceSize = 3088;

struct FcdInstance {
    // Save data, copied in and out by the host.
    int32_t savePosition;
    int16_t recordsRead;
    uint8_t reserved[2];

    // Buffered reader.
    int16_t remaining;
    int16_t bufferLength;
    int32_t bufferPosition;
    uint8_t buffer[kBufferCapacity];
    uint16_t cursor;  // index into buffer of the next byte to deliver
    uint16_t chunkSize;
    HostStream hostStream;

    // Chain cursor.
    int16_t curBlock;
    int16_t blockOffset;
    int16_t nextLink;
    int16_t recordLastBlock;
    int16_t nextRecordBlock;

    // Counts.
    int16_t lastRecordIndex;
    int16_t lastFieldIndex;
    int16_t isRunLayout;

    // Display widths: fields 0..255, then the entry every later field shares.
    uint8_t widths[kWidthEntries + 1];
    uint8_t widthsPad;

    // Geometry found by the open.
    int16_t formBlock;
    int16_t formLastBlock;
    int16_t specBlock;
    int16_t specLastBlock;
    int16_t highestBlock;
    int16_t firstRecordBlock;

    // One field value as delivered to the host, and its terminator.
    uint8_t fieldText[kFieldTextCapacity + 1];

    // Set once the record that leaves recordsRead at its largest value has
    // been delivered, with the position behind it: the signed 16-bit count
    // cannot go one further to end a section of 32768 records.
    uint8_t finalRecordRead;
    int32_t finalRecordEnd;

    // Linked layout: block crossings left to the chain being read. No chain
    // can hold more blocks than there are up to highestBlock, so a chain that
    // runs longer has come back to a block it visited (the file changed, or
    // a read failed, since the open walked it) and is ended there.
    int16_t chainCrossingsLeft;

    uint8_t privateSpare[kPrivateAreaSize - 1862];

    SoRoutine routines[kRoutineSlots];
    void *user1;
    void *user2;
    void *spare;
    HostHandle allocHandle;
};

#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(offsetof(FcdInstance, savePosition) == kSavePositionOffset);
static_assert(offsetof(FcdInstance, recordsRead) == kSaveRecordsReadOffset);
static_assert(offsetof(FcdInstance, reserved) == kSaveReservedOffset);
static_assert(offsetof(FcdInstance, remaining) == kSaveDataSize);
static_assert(offsetof(FcdInstance, buffer) == 16);
static_assert(offsetof(FcdInstance, cursor) == 528);
static_assert(offsetof(FcdInstance, hostStream) == 536);
static_assert(offsetof(FcdInstance, curBlock) == 544);
static_assert(offsetof(FcdInstance, lastRecordIndex) == 554);
static_assert(offsetof(FcdInstance, widths) == 560);
static_assert(offsetof(FcdInstance, formBlock) == 818);
static_assert(offsetof(FcdInstance, fieldText) == 830);
static_assert(offsetof(FcdInstance, finalRecordEnd) == 1856);
static_assert(offsetof(FcdInstance, chainCrossingsLeft) == 1860);
static_assert(offsetof(FcdInstance, routines) == kPrivateAreaSize);
static_assert(offsetof(FcdInstance, user1) == 3056);
static_assert(offsetof(FcdInstance, user2) == 3064);
static_assert(offsetof(FcdInstance, spare) == 3072);
static_assert(offsetof(FcdInstance, allocHandle) == 3080);
static_assert(sizeof(FcdInstance) == kInstanceSize);
#else
// wasm32 and other targets with 4-byte pointers: the same fields in the same
// order, every pointer 4 bytes, so the routine table starts 8 bytes before
// the private area's end and the instance needs less than kInstanceSize,
// which the open allocates all the same.
static_assert(offsetof(FcdInstance, savePosition) == kSavePositionOffset);
static_assert(offsetof(FcdInstance, recordsRead) == kSaveRecordsReadOffset);
static_assert(offsetof(FcdInstance, reserved) == kSaveReservedOffset);
static_assert(offsetof(FcdInstance, remaining) == kSaveDataSize);
static_assert(offsetof(FcdInstance, buffer) == 16);
static_assert(offsetof(FcdInstance, cursor) == 528);
static_assert(offsetof(FcdInstance, hostStream) == 532);
static_assert(offsetof(FcdInstance, curBlock) == 536);
static_assert(offsetof(FcdInstance, lastRecordIndex) == 546);
static_assert(offsetof(FcdInstance, widths) == 552);
static_assert(offsetof(FcdInstance, formBlock) == 810);
static_assert(offsetof(FcdInstance, fieldText) == 822);
static_assert(offsetof(FcdInstance, finalRecordEnd) == 1848);
static_assert(offsetof(FcdInstance, chainCrossingsLeft) == 1852);
static_assert(offsetof(FcdInstance, routines) == 1864);
static_assert(offsetof(FcdInstance, user1) == 2456);
static_assert(offsetof(FcdInstance, user2) == 2460);
static_assert(offsetof(FcdInstance, spare) == 2464);
static_assert(offsetof(FcdInstance, allocHandle) == 2468);
static_assert(sizeof(FcdInstance) == 2472);
static_assert(sizeof(FcdInstance) <= kInstanceSize);
#endif

// The module-local record that VwLocalUp hands to the host.
struct FcdLocal {
    uint32_t leadingWord1;
    uint32_t leadingWord2;
    void *leadingPointer;
    void *hostValue;
    uint8_t *localBuffer;
    uint32_t localBufferSize;
};

#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(offsetof(FcdLocal, hostValue) == 16);
static_assert(offsetof(FcdLocal, localBuffer) == 24);
static_assert(offsetof(FcdLocal, localBufferSize) == 32);
#else
static_assert(offsetof(FcdLocal, hostValue) == 12);
static_assert(offsetof(FcdLocal, localBuffer) == 16);
static_assert(offsetof(FcdLocal, localBufferSize) == 20);
#endif
