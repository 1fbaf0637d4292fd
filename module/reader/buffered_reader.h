// The buffered reader: the module's only road to the file. It hands out
// bytes and little-endian words from the instance's 512-byte buffer and
// moves through the host stream by absolute offsets.
#pragma once

#include <stdint.h>

#include "entry/instance.h"

// Refills the buffer from just behind the bytes it held: the first new
// byte (0..255), or -1 when the host read fails or delivers nothing.
int fill(FcdInstance *in);

// The next byte of the file, or -1 once the buffer is exhausted and a fill
// fails. The common case is one decrement and one test.
inline int readByte(FcdInstance *in) {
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

// Moves to an absolute offset: served from the buffer when it holds that
// offset, else the buffer is dropped and the host seeks. 0, or -1 when the
// host refused the Seek.
int32_t seekTo(FcdInstance *in, int32_t offset);

// File offset of the next byte to deliver; runs one ahead per failed read.
inline int32_t currentPosition(const FcdInstance *in) {
    return static_cast<int32_t>(static_cast<uint32_t>(in->bufferPosition) +
                                static_cast<uint32_t>(int32_t{in->bufferLength}) -
                                static_cast<uint32_t>(int32_t{in->remaining}));
}
