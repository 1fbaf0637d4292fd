// Helpers shared by the format suites: an owning instance handle, an open
// over a byte image, and a bare reader over bytes for the white-box tests of
// the cursor and the decoder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "entry/instance.h"
#include "reader/buffered_reader.h"
#include "stream/host_stream.h"
#include "writer_names.h"
#include "xf_fcd.h"

namespace formattest {

struct FreeInstance {
    void operator()(FcdInstance *in) const { VwFreeProc(in); }
};
using Instance = std::unique_ptr<FcdInstance, FreeInstance>;

// A stream and an instance that reads it.
struct Session {
    std::unique_ptr<host::Stream> stream;
    Instance in;
    int32_t result = -1;  // what VwStreamOpen answered, when it ran

    FcdInstance *operator->() const { return in.get(); }
};

inline Session streamOver(std::vector<uint8_t> bytes, host::StreamOptions options = {}) {
    Session s{host::Stream::overBytes(std::move(bytes)), Instance(VwAllocProc())};
    s.stream->setOptions(options);
    s.in->hostStream = s.stream->handle();
    return s;
}

// Runs VwStreamOpen over the bytes on a fresh instance.
inline Session openBytes(std::vector<uint8_t> bytes, host::StreamOptions options = {},
                         void *openInfo = nullptr) {
    Session s = streamOver(std::move(bytes), options);
    s.result = VwStreamOpen(s.stream->handle(), 0, 0, openInfo, s.in.get());
    return s;
}

inline Session openImage(const fcdtest::Image &image, host::StreamOptions options = {}) {
    return openBytes(image.bytes, options);
}

// A fresh reader over the bytes, with only the layout flag set: the cursor
// and the decoder can be driven from here without an open.
inline Session readerOver(std::vector<uint8_t> bytes, bool runLayout,
                          host::StreamOptions options = {}) {
    Session s = streamOver(std::move(bytes), options);
    s.in->isRunLayout = runLayout ? 1 : 0;
    return s;
}

inline fcdtest::Text repeat(char c, int n) { return fcdtest::plain(std::string(n, c)); }

inline int width(const Session &s, int field) { return s.in->widths[field]; }

}  // namespace formattest
