#include "reader/buffered_reader.h"

namespace {

// Host Seek to an absolute offset through the instance's stream: 0 or -1.
int32_t hostSeek(FcdInstance *in, int32_t offset) {
    HostStream stream = in->hostStream;
    if (stream == nullptr || stream->io == nullptr || stream->io->seek == nullptr) return -1;
    return stream->io->seek(stream->io, 0, offset);
}

}  // namespace

int fill(FcdInstance *in) {
    int32_t position = static_cast<int32_t>(static_cast<uint32_t>(in->bufferPosition) +
                                            static_cast<uint32_t>(int32_t{in->bufferLength}));
    in->bufferPosition = position;
    HostStream stream = in->hostStream;
    HostIo *io = stream != nullptr ? stream->io : nullptr;
    if (io == nullptr || io->read == nullptr) {
        in->bufferLength = 0;
        return -1;
    }
    // Always seek first: never rely on the host's own position.
    if (io->seek != nullptr) io->seek(io, 0, position);

    // chunkSize is set by every kind of reading; a fresh instance has 0.
    uint32_t count = in->chunkSize;
    if (count - 1 >= kBufferCapacity) count = kBufferCapacity;
    uint32_t got = 0;
    int32_t result = io->read(io, in->buffer, count, &got);
    if (got > count) got = count;  // never trust a host to stay inside the buffer
    if (result != 0 || got == 0) {
        in->bufferLength = 0;
        return -1;
    }
    in->bufferLength = static_cast<int16_t>(got);
    in->remaining = static_cast<int16_t>(got - 1);
    in->cursor = 1;
    return in->buffer[0];
}

int32_t seekOutside(FcdInstance *in, int32_t offset) {
    in->bufferPosition = offset;
    in->bufferLength = 0;
    in->remaining = 0;
    return hostSeek(in, offset) == 0 ? 0 : -1;
}
