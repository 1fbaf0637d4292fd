// A host for fuzzing: drives one instance over bytes in memory, counts
// every host call (stream Reads and Seeks, output routine calls), and
// traps when a run needs more calls than any input of its size may.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "stream/host_stream.h"
#include "xf_fcd.h"

namespace fuzzhost {

// Scripted answers to the breaks, taken from the input.
struct BreakScript {
    const uint8_t *answers = nullptr;
    size_t count = 0;
    size_t next = 0;
    // Answer for one break: 1 stops VwStreamRead. A section end is answered
    // 1 after at most three repeats so every call returns.
    int32_t answer(int32_t kind, int sectionEndsInARow) {
        if (count == 0) return kind == kBreakSectionEnd ? 1 : 0;  // everything in one call
        uint8_t byte = answers[next++ % count];
        if (kind == kBreakSectionEnd) return sectionEndsInARow >= 3 || (byte & 1) ? 1 : 0;
        return (byte & 3) == 0 ? 1 : 0;
    }
};

struct Host {
    uint64_t routineCalls = 0;
    int sectionEndsInARow = 0;
    bool sectionEnded = false;
    std::vector<int32_t> positions;  // from kBreakRecord
    BreakScript script;
    uint8_t sink = 0;  // keeps the delivered text observable
    const void *user2Expected = nullptr;
};

inline void check(bool ok, const char *what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz host: %s\n", what);
    std::abort();
}

inline Host *hostOf(void *user1, void *user2) {
    auto *host = static_cast<Host *>(user1);
    check(user2 == host->user2Expected, "user2 not passed back unchanged");
    ++host->routineCalls;
    return host;
}

inline int32_t onBreak(int32_t kind, int32_t position, void *user1, void *user2) {
    Host *host = hostOf(user1, user2);
    check(kind == kBreakRecord || kind == kBreakSectionEnd, "unknown break kind");
    if (kind == kBreakRecord) {
        host->sectionEndsInARow = 0;
        if (host->positions.size() < 64) host->positions.push_back(position);
    } else {
        check(position == 0, "section end with a position");
        host->sectionEnded = true;
        ++host->sectionEndsInARow;
    }
    return host->script.answer(kind, host->sectionEndsInARow);
}

inline int32_t onText(const uint8_t *text, int32_t length, int32_t more, void *user1, void *user2) {
    Host *host = hostOf(user1, user2);
    check(length >= 0 && length <= 128, "piece longer than 128");
    check(more == 0 || more == 1, "more flag");
    check(!more || length == 128, "a piece before the last one is not full");
    for (int32_t i = 0; i < length; ++i) host->sink ^= text[i];
    return 0;
}

inline int32_t onDesc(const FieldDesc *desc, void *user1, void *user2) {
    hostOf(user1, user2);
    check(desc->size == kFieldDescSize && desc->kind == 12 && desc->flag == 1, "field desc");
    check(std::memchr(desc->name, 0, sizeof desc->name) != nullptr, "name not terminated");
    check(desc->width >= 1 && desc->width <= 250, "width out of range");
    return 0;
}

inline int32_t onNoArg(void *user1, void *user2) {
    hostOf(user1, user2);
    return 0;
}

inline int32_t onSectionKind(int32_t, int32_t, int32_t, void *user1, void *user2) {
    hostOf(user1, user2);
    return 0;
}

inline int32_t onDayOrigin(int32_t, int32_t, int32_t, int32_t, void *user1, void *user2) {
    hostOf(user1, user2);
    return 0;
}

// One document over the input bytes.
struct Document {
    Document(const uint8_t *data, size_t size) : stream(host::Stream::overView(data, size)) {
        instance = VwAllocProc();
        check(instance != nullptr, "no instance");
        VwLocalUp(nullptr, &local, instance);
        VwSetSoRtn(kSoSignalBreak, reinterpret_cast<SoRoutine>(&onBreak), instance);
        VwSetSoRtn(kSoFieldText, reinterpret_cast<SoRoutine>(&onText), instance);
        VwSetSoRtn(kSoFieldTextMore, reinterpret_cast<SoRoutine>(&onText), instance);
        VwSetSoRtn(kSoBeginFieldDescs, reinterpret_cast<SoRoutine>(&onNoArg), instance);
        VwSetSoRtn(kSoEndFieldDescs, reinterpret_cast<SoRoutine>(&onNoArg), instance);
        VwSetSoRtn(kSoFieldDesc, reinterpret_cast<SoRoutine>(&onDesc), instance);
        VwSetSoRtn(kSoSectionKind, reinterpret_cast<SoRoutine>(&onSectionKind), instance);
        VwSetSoRtn(kSoDayOrigin, reinterpret_cast<SoRoutine>(&onDayOrigin), instance);
        host.user2Expected = &host.positions;
        VwSetUser(&host, &host.positions, instance);
    }
    ~Document() {
        void *value = nullptr;
        if (local) VwLocalDown(local, &value);
        VwFreeProc(instance);
    }

    uint64_t hostCalls() const {
        return host.routineCalls + stream->readCount() + stream->seekCount();
    }

    // Counts read from the instance's save data and open result; the field
    // count comes from the descriptions.
    std::unique_ptr<host::Stream> stream;
    FcdInstance *instance = nullptr;
    FcdLocal *local = nullptr;
    Host host;
};

// The most host calls an input of `size` bytes with `fields` fields may
// cost: the open visits at most 32768 blocks (three calls each) or 65536
// chain blocks (four each); each record (no more than the file has blocks,
// plus one) reads every field, a value of at most 32767 units in at most 256
// pieces, and the one item per record that runs past the end of the file
// costs two calls per byte, at most 32767 bytes.
inline uint64_t callBound(size_t size, uint64_t fields, uint64_t passes) {
    uint64_t blocks = size / 128 + 2;
    uint64_t open = 65536 * 4 + 32768 * 3;
    uint64_t perRecord = 2 * 3 * 32768 + 256 * (fields + 1) + 2 * size;
    return open + passes * (blocks * perRecord + 8 * (fields + 1) + 4 * size + 64);
}

}  // namespace fuzzhost
