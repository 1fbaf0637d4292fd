// The buffered reader: the module's only road to the file. It hands out
// bytes and little-endian words from the instance's 512-byte buffer and
// moves through the host stream by absolute offsets.
#pragma once

#include <stdint.h>

#include "entry/instance.h"
#include "entry/invariants.h"

// What every operation here keeps true of the buffer: it holds at most
// kBufferCapacity bytes, and while bytes remain undelivered the cursor
// stands on the first of them, so cursor + remaining == bufferLength.
inline bool bufferIsSound(const FcdInstance *in) {
    return in->bufferLength >= 0 && in->bufferLength <= kBufferCapacity &&
           (in->remaining <= 0 || in->cursor + in->remaining == in->bufferLength);
}

// Refills the buffer from just behind the bytes it held: the first new
// byte (0..255), or -1 when the host read fails or delivers nothing.
int fill(FcdInstance *in);

// The next byte of the file, or -1 once the buffer is exhausted and a fill
// fails. The common case is one decrement and one test.
inline int readByte(FcdInstance *in) {
    FCD_ASSERT(bufferIsSound(in));
    if (in->remaining > 0) {
        --in->remaining;
        return in->buffer[in->cursor++];
    }
    // Count the read even when it finds no byte, but never wrap around.
    if (in->remaining != INT16_MIN) --in->remaining;
    return fill(in);
}

// Low byte first; a byte past the end of the file counts as 0xFF.
inline uint16_t readWord(FcdInstance *in) {
    unsigned low = static_cast<unsigned>(readByte(in)) & 0xFF;
    unsigned high = static_cast<unsigned>(readByte(in)) & 0xFF;
    return static_cast<uint16_t>(high << 8 | low);
}

// Drops the bytes the buffer held and places the reader at `offset`: the
// next read fills the buffer from there.
inline void dropBufferAt(FcdInstance *in, int32_t offset) {
    in->bufferPosition = offset;
    in->bufferLength = 0;
    in->remaining = 0;
}

// seekTo for an offset the buffer does not hold.
int32_t seekOutside(FcdInstance *in, int32_t offset);

// Places the reader on `offset` when the buffer holds it.
inline bool seekInBuffer(FcdInstance *in, int32_t offset) {
    int64_t start = in->bufferPosition;
    int64_t end = start + in->bufferLength;
    if (start > offset || offset >= end) return false;
    in->remaining = static_cast<int16_t>(end - offset);
    in->cursor = static_cast<uint16_t>(offset - start);
    FCD_ASSERT(bufferIsSound(in));
    return true;
}

// Moves to an absolute offset: served from the buffer when it holds that
// offset, else the buffer is dropped and the host seeks. 0, or -1 when the
// host refused the Seek.
inline int32_t seekTo(FcdInstance *in, int32_t offset) {
    if (seekInBuffer(in, offset)) return 0;
    return seekOutside(in, offset);
}

// The Read of a fill into an empty buffer at bufferPosition: the first
// new byte, or -1 (the buffer left empty) when the host read fails or
// delivers nothing.
inline int readIntoBuffer(FcdInstance *in, HostIo *io) {
    // chunkSize is set by every kind of reading; a fresh instance has 0.
    FCD_ASSERT(in->chunkSize <= kBufferCapacity);
    uint32_t count = in->chunkSize;
    if (count - 1 >= kBufferCapacity) count = kBufferCapacity;
    uint32_t got = 0;
    int32_t result = io->read(io, in->buffer, count, &got);
    if (got > count) got = count;  // never trust a host to stay inside the buffer
    if (result != 0 || got == 0) return -1;
    in->bufferLength = static_cast<int16_t>(got);
    in->remaining = static_cast<int16_t>(got - 1);
    in->cursor = 1;
    FCD_ASSERT(bufferIsSound(in));
    return in->buffer[0];
}

// seekTo(offset) and then readByte(), with the same host calls and the
// same state behind them, for the many one-byte looks of the open.
inline int readByteAt(FcdInstance *in, int32_t offset) {
    if (seekInBuffer(in, offset)) return readByte(in);
    // What seekTo leaves, an empty buffer at the offset after the host's
    // Seek; then readByte counts the byte it does not find, and the fill
    // seeks again and reads, as fill() does.
    dropBufferAt(in, offset);
    in->remaining = -1;
    HostStream stream = in->hostStream;
    HostIo *io = stream != nullptr ? stream->io : nullptr;
    if (io == nullptr) return -1;
    if (io->seek != nullptr) io->seek(io, 0, offset);
    if (io->read == nullptr) return -1;
    if (io->seek != nullptr) io->seek(io, 0, offset);
    return readIntoBuffer(in, io);
}

// ---- Bytes in place -----------------------------------------------------
// A reader that takes many bytes at once looks at them where they lie:
// bufferedCount() tells how many the buffer holds, buffered() shows them,
// and consume() moves past those it took, as that many readByte calls
// would. Outside this file nothing else moves remaining or cursor.

// How many of the next bytes the buffer holds; 0 or less when none (below
// 0 once it has run dry and a fill failed).
inline int bufferedCount(const FcdInstance *in) { return in->remaining; }

// The next n bytes, where n is at most bufferedCount().
inline const uint8_t *buffered(const FcdInstance *in, [[maybe_unused]] int n) {
    FCD_ASSERT(bufferIsSound(in) && n >= 0 && (n == 0 || n <= in->remaining));
    return in->buffer + in->cursor;
}

// Moves past n bytes that buffered() has shown.
inline void consume(FcdInstance *in, int n) {
    FCD_ASSERT(n >= 0 && (n == 0 || n <= in->remaining));
    in->remaining = static_cast<int16_t>(in->remaining - n);
    in->cursor = static_cast<uint16_t>(in->cursor + n);
    FCD_ASSERT(bufferIsSound(in));
}

// File offset of the next byte to deliver; runs one ahead per failed read.
inline int32_t currentPosition(const FcdInstance *in) {
    return static_cast<int32_t>(static_cast<uint32_t>(in->bufferPosition) +
                                static_cast<uint32_t>(int32_t{in->bufferLength}) -
                                static_cast<uint32_t>(int32_t{in->remaining}));
}
