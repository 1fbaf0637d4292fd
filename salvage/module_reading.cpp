/*
 * Runs the reader module over a database image the way a host would, and records what it delivers.
 * readWithModule starts an instance, registers the output routines and opens the image through an
 * observed stream, then readRecords makes one call per record. The module answers through
 * callbacks, which all write to one Host, passed along as the user pointer. So each step makes its
 * call first and then looks in Host for the result. The routines must be registered before the
 * open.
 */
#include "module_reading.h"

#include <cstring>

#include "format/file_format.h"
#include "stream/host_stream.h"

namespace salvage::detail {

namespace {

constexpr uint64_t kDigestStart = 0xcbf29ce484222325ull;
constexpr uint64_t kDigestPrime = 0x100000001b3ull;

// Each byte is xored in before the multiply, so the order of bytes counts. A size of zero gives
// the digest back as it was, and passing one result into the next call continues the same digest.
uint64_t mix(uint64_t digest, const uint8_t *bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) digest = (digest ^ bytes[i]) * kDigestPrime;
    return digest;
}

// The host side of one reading: the output routines' state.
struct Host {
    uint64_t digest = kDigestStart;
    uint64_t spent = 0;
    int fields = 0;
    bool recordBreak = false;
    int32_t breakPosition = 0;
    int64_t size = 0;
    uint64_t readsPastEnd = 0;
    uint64_t blockStartsPastEnd = 0;
};

Host *hostOf(void *user1) { return static_cast<Host *>(user1); }

int32_t onFieldText(const uint8_t *text, int32_t length, int32_t, void *user1, void *) {
    Host *host = hostOf(user1);
    // A value's pieces are taken in one with a mark between values, so that
    // a value split otherwise digests alike.
    const uint8_t mark = 0xFF;
    // The mark goes in even for null or empty text, so an empty value still changes the digest and
    // values cannot run together.
    host->digest = mix(host->digest, &mark, 1);
    if (text != nullptr && length > 0) host->digest = mix(host->digest, text, length);
    // The extra one makes empty values use up budget too. A value of 5 bytes costs 6 in one piece,
    // but 7 when it comes as 3 and 2, while its digest is the same.
    host->spent += 1 + static_cast<uint64_t>(length > 0 ? length : 0);
    return 0;
}

int32_t onFieldTextMore(const uint8_t *text, int32_t length, int32_t, void *user1, void *) {
    Host *host = hostOf(user1);
    if (text != nullptr && length > 0) host->digest = mix(host->digest, text, length);
    host->spent += 1 + static_cast<uint64_t>(length > 0 ? length : 0);
    return 0;
}

int32_t onSignalBreak(int32_t kind, int32_t position, void *user1, void *) {
    Host *host = hostOf(user1);
    // A break of another kind clears the flag, and readRecords takes that as the end of the
    // section.
    host->recordBreak = kind == kBreakRecord;
    host->breakPosition = position;
    return 1;  // one record per call
}

int32_t onFieldDesc(const FieldDesc *, void *user1, void *) {
    ++hostOf(user1)->fields;
    return 0;
}

int32_t onNothing(void *, void *) { return 0; }

void onRead(void *context, int64_t offset, uint32_t, uint32_t) {
    Host *host = static_cast<Host *>(context);
    // An offset equal to the size is already past the end, as offsets count from zero.
    if (offset < host->size) return;
    ++host->readsPastEnd;
    if (offset % kBlockSize == 0) ++host->blockStartsPastEnd;
}

// Points the module's output routines at the host's.
void setUpOutput(const host::ModuleEntries &e, FcdInstance *instance, Host &host) {
    auto routine = [&](uint16_t id, auto fn) {
        // The cast drops the type check, so a routine's signature must match what the module calls
        // under that id.
        e.setSoRtn(id, reinterpret_cast<SoRoutine>(fn), instance);
    };
    routine(kSoSignalBreak, &onSignalBreak);
    routine(kSoFieldText, &onFieldText);
    routine(kSoFieldTextMore, &onFieldTextMore);
    routine(kSoBeginFieldDescs, &onNothing);
    routine(kSoFieldDesc, &onFieldDesc);
    routine(kSoEndFieldDescs, &onNothing);
    e.setUser(&host, nullptr, instance);
}

// Every record the module delivers after the open, one call each, until
// it ends the section, repeats its last record or has spent the budget.
void readRecords(const host::ModuleEntries &e, host::Stream &stream, FcdInstance *instance,
                 Host &host, uint64_t budget, ModuleReading &reading) {
    uint8_t save[kSaveDataSize] = {};
    e.getData(save, instance);
    int32_t start = 0;
    std::memcpy(&start, save + kSavePositionOffset, sizeof start);
    for (;;) {
        // Checked only between records, so the last record may run over the budget, and spending
        // exactly the budget still allows one more call.
        if (host.spent > budget) {
            reading.budgetSpent = true;
            return;
        }
        // The digest and the break flag belong to one record and start afresh here, while spent
        // and readsPastEnd run on across the whole reading.
        host.digest = kDigestStart;
        host.recordBreak = false;
        const uint64_t pastEndBefore = host.readsPastEnd;
        e.streamRead(stream.handle(), instance);
        if (!host.recordBreak) {
            reading.ended = true;
            return;
        }
        // The last record of a linked list that the header counts longer
        // comes again and again at the same position.
        if (!reading.records.empty() && reading.records.back().position == start &&
            host.breakPosition == start) {
            reading.repeatsLast = true;
            return;
        }
        reading.records.push_back({start, host.digest, host.readsPastEnd != pastEndBefore});
        start = host.breakPosition;
    }
}

}  // namespace

ModuleReading readWithModule(const host::ModuleEntries &e, const uint8_t *data, size_t size,
                             uint64_t budget) {
    ModuleReading reading;
    FcdInstance *instance = e.allocProc();
    if (instance == nullptr) return reading;
    FcdLocal *local = nullptr;
    Host host;
    host.size = static_cast<int64_t>(size);
    e.localUp(&host, &local, instance);
    setUpOutput(e, instance, host);

    std::unique_ptr<host::Stream> stream = host::Stream::overView(data, size);
    stream->setReadObserver(&onRead, &host);
    alignas(8) uint8_t openInfo[64] = {};
    reading.taken = e.streamOpen(stream->handle(), 0, 0, openInfo, instance) == kOpenOk;
    // Taken before any record is read, since the counters go on rising and would then no longer
    // speak of the open alone.
    reading.openPastEnd = host.readsPastEnd > 0;
    reading.openBlockPastEnd = host.blockStartsPastEnd > 0;
    if (reading.taken) {
        e.streamSection(stream->handle(), instance);
        reading.fields = host.fields;
        readRecords(e, *stream, instance, host, budget, reading);
    }
    if (local != nullptr) {
        void *hostValue = nullptr;
        e.localDown(local, &hostValue);
    }
    e.freeProc(instance);
    return reading;
}

}  // namespace salvage::detail
