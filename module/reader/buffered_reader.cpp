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
    in->bufferLength = 0;
    if (io == nullptr || io->read == nullptr) return -1;
    // Always seek first: never rely on the host's own position.
    if (io->seek != nullptr) io->seek(io, 0, position);
    return readIntoBuffer(in, io);
}

int32_t seekOutside(FcdInstance *in, int32_t offset) {
    dropBufferAt(in, offset);
    return hostSeek(in, offset) == 0 ? 0 : -1;
}
