// A host for fuzzing: drives one instance over bytes in memory, counts
// every host call (stream Reads and Seeks, output routine calls), traps
// when a run needs more calls than any input of its size may, and cuts an
// open short once it reads more than any database of its size needs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// The Reads that deliver bytes an open of a database of `size` bytes may
// need, four times over. A file of n blocks, and one past its end where
// every link reads as the end, holds no accepted chain that meets a block
// twice, and its records start at distinct blocks: the walk visits at most
// n + 1 form blocks and (n + 1)(n + 2) / 2 record blocks, one Read each.
// The header, the run-layout scan and the first record or the width spec
// add at most three Reads a block. A walk that goes on longer has met a
// loop, which the open only refuses after 65536 visits of its own.
inline uint64_t openReadBudget(size_t size) {
    uint64_t blocks = (size + 127) / 128 + 2;
    return 2 * blocks * blocks + 256;
}

// Host faults a run may ask for, as host::StreamOptions has them.
struct StreamFaults {
    bool refuseSeeksOutsideData = false;  // fail a Seek to any offset >= the size
    uint64_t failReadNumber = 0;          // 1-based number of the Read that fails; 0: none
    uint64_t failSeekNumber = 0;          // likewise for Seek
};

// The fuzz host's stream over the input bytes, with the semantics of
// host::Stream over memory: Seek takes mode 0 only; a negative offset fails
// and leaves the stream unpositioned, where a Read fails; a Seek to or past
// the end succeeds, and a Read there delivers 0 bytes. It counts every Read
// and Seek, and while the open runs, once the Reads that deliver bytes pass
// openReadBudget, it fails every further Read and Seek, which ends a looping
// walk at its next block.
// Its calls are left out of the coverage instrumentation: they are no path
// of the module, and they run twice for every byte a value reads past the
// end of the file.
class Stream {
public:
    Stream(const uint8_t *data, size_t size)
        : data_(data), size_(static_cast<int64_t>(size)), openBudget_(openReadBudget(size)) {
        binding_.io = HostIo{&unusedClose, &readEntry, &unusedWrite, &seekEntry, &unusedTell};
        binding_.owner = this;
        record_.io = &binding_.io;
    }
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    HostStream handle() { return &record_; }
    void setFaults(const StreamFaults &faults) { faults_ = faults; }
    uint64_t readCount() const { return reads_; }
    uint64_t seekCount() const { return seeks_; }

    // The open's budget applies between these two calls.
    void openStarts() {
        opening_ = true;
        openReads_ = 0;
    }
    void openEnded() { opening_ = false; }
    bool openCut() const { return cut_; }

private:
    struct Binding {
        HostIo io;  // first member: the module hands this address back
        Stream *owner;
    };

    [[clang::no_sanitize("coverage")]] static int32_t readEntry(HostIo *io, uint8_t *buffer,
                                                                uint32_t count, uint32_t *got) {
        Stream *self = reinterpret_cast<Binding *>(io)->owner;
        ++self->reads_;
        uint32_t delivered = 0;
        int32_t result = 0;
        if (self->position_ < 0 || self->reads_ == self->faults_.failReadNumber ||
            (self->opening_ && self->cut_)) {
            result = -1;
        } else if (self->position_ < self->size_) {
            int64_t available = self->size_ - self->position_;
            delivered = available < count ? static_cast<uint32_t>(available) : count;
            std::memcpy(buffer, self->data_ + self->position_, delivered);
            self->position_ += delivered;
            if (self->opening_ && ++self->openReads_ > self->openBudget_) self->cut_ = true;
        }
        if (got) *got = delivered;
        return result;
    }

    [[clang::no_sanitize("coverage")]] static int32_t seekEntry(HostIo *io, int32_t mode,
                                                                int32_t offset) {
        Stream *self = reinterpret_cast<Binding *>(io)->owner;
        ++self->seeks_;
        if (mode != 0 || offset < 0 || self->seeks_ == self->faults_.failSeekNumber ||
            (self->faults_.refuseSeeksOutsideData && offset >= self->size_) ||
            (self->opening_ && self->cut_)) {
            self->position_ = -1;
            return -1;
        }
        self->position_ = offset;
        return 0;
    }

    static int32_t unusedClose(HostIo *) { return -1; }
    static int32_t unusedWrite(HostIo *, const uint8_t *, uint32_t, uint32_t *) { return -1; }
    static int32_t unusedTell(HostIo *, uint32_t *) { return -1; }

    const uint8_t *data_;
    int64_t size_;
    int64_t position_ = 0;  // -1: unpositioned
    Binding binding_{};
    HostStreamRecord record_{};
    StreamFaults faults_;
    uint64_t openBudget_;
    uint64_t openReads_ = 0;
    uint64_t reads_ = 0;
    uint64_t seeks_ = 0;
    bool opening_ = false;
    bool cut_ = false;
};

// One document over the input bytes.
struct Document {
    Document(const uint8_t *data, size_t size) : stream(data, size) {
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

    HostStream handle() { return stream.handle(); }

    // VwStreamOpen under the open's read budget.
    int32_t open(void *openInfo) {
        stream.openStarts();
        int32_t result = VwStreamOpen(handle(), 0, 0, openInfo, instance);
        stream.openEnded();
        return result;
    }

    uint64_t hostCalls() const {
        return host.routineCalls + stream.readCount() + stream.seekCount();
    }

    // Counts read from the instance's save data and open result; the field
    // count comes from the descriptions.
    Stream stream;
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
