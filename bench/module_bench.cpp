// Benchmarks of the module through the memory host, on databases of about
// 4 MB in each layout: the open, the field descriptions, and streaming
// every record. Host calls are counted by the stream and the routines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "db_writer.h"
#include "large_database.h"
#include "stream/host_stream.h"
#include "xf_fcd.h"

namespace {

constexpr size_t kTargetBytes = 4 * 1024 * 1024;

// Running totals over the life of one Document. Nothing resets them between iterations, so the
// benchmarks divide by the iteration count to get figures per pass.
struct Counts {
    uint64_t records = 0;
    uint64_t pieces = 0;
    uint64_t breaks = 0;
    uint64_t descs = 0;
    uint64_t characters = 0;
};

// user1 is the Counts that Document registers with VwSetUser. A record break is counted both as a
// break and as a record.
int32_t onBreak(int32_t kind, int32_t, void *user1, void *) {
    auto *counts = static_cast<Counts *>(user1);
    ++counts->breaks;
    if (kind == kBreakRecord) ++counts->records;
    return kind == kBreakSectionEnd ? 1 : 0;  // stream everything in one call
}

// Registered for both kSoFieldText and kSoFieldTextMore, so a value delivered in several parts
// counts as several pieces.
int32_t onText(const uint8_t *, int32_t length, int32_t, void *user1, void *) {
    auto *counts = static_cast<Counts *>(user1);
    ++counts->pieces;
    counts->characters += static_cast<uint64_t>(length);
    return 0;
}

int32_t onDesc(const FieldDesc *, void *user1, void *) {
    ++static_cast<Counts *>(user1)->descs;
    return 0;
}

// Builds each layout's database on first use and keeps it for the whole run. The storage is
// static, so the pointer a Document's stream takes from it stays valid.
const std::vector<uint8_t> &image(fcdwriter::Layout layout) {
    static std::vector<uint8_t> images[2];
    std::vector<uint8_t> &bytes = images[layout == fcdwriter::Layout::Run ? 0 : 1];
    if (bytes.empty())
        bytes = fcdwriter::build(fcdwriter::largeDatabase(layout, kTargetBytes)).bytes;
    return bytes;
}

// One document: instance, routines and a stream over the image.
struct Document {
    explicit Document(const std::vector<uint8_t> &bytes)
        : stream(host::Stream::overView(bytes.data(), bytes.size())) {
        instance = VwAllocProc();
        VwLocalUp(nullptr, &local, instance);
        VwSetSoRtn(kSoSignalBreak, reinterpret_cast<SoRoutine>(&onBreak), instance);
        VwSetSoRtn(kSoFieldText, reinterpret_cast<SoRoutine>(&onText), instance);
        VwSetSoRtn(kSoFieldTextMore, reinterpret_cast<SoRoutine>(&onText), instance);
        VwSetSoRtn(kSoFieldDesc, reinterpret_cast<SoRoutine>(&onDesc), instance);
        // The routines cast user1 to Counts without a check, so this must come before any call
        // that can invoke them. The instance holds the address of a member, so the Document must
        // stay where it was built.
        VwSetUser(&counts, nullptr, instance);
    }
    // The stream is a member, so it is destroyed after this body and outlives the instance.
    ~Document() {
        void *hostValue = nullptr;
        VwLocalDown(local, &hostValue);
        VwFreeProc(instance);
    }
    int32_t open() { return VwStreamOpen(stream->handle(), 0, 0, nullptr, instance); }

    std::unique_ptr<host::Stream> stream;
    FcdInstance *instance = nullptr;
    FcdLocal *local = nullptr;
    Counts counts;
};

fcdwriter::Layout layoutOf(const benchmark::State &state) {
    return state.range(0) == 0 ? fcdwriter::Layout::Run : fcdwriter::Layout::Linked;
}

// SkipWithError does not leave the calling benchmark; it only makes its timing loop run zero
// times.
void requireOpen(Document &doc, benchmark::State &state) {
    if (doc.open() != kOpenOk) state.SkipWithError("the benchmark database was not taken");
}

void BM_Open(benchmark::State &state) {
    const auto &bytes = image(layoutOf(state));
    Document doc(bytes);
    uint64_t opens = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(doc.open());
        ++opens;
    }
    // Counts the whole file for every open, however much of it the open reads.
    state.SetBytesProcessed(static_cast<int64_t>(opens * bytes.size()));
    state.counters["blocks"] = static_cast<double>(bytes.size() / 128);
    state.counters["seeks_per_open"] = static_cast<double>(doc.stream->seekCount()) / opens;
    state.counters["reads_per_open"] = static_cast<double>(doc.stream->readCount()) / opens;
    // Seeks and reads together, averaged over opens and 128-byte blocks: 10 opens making 640,000
    // calls on 32,000 blocks give 2.
    state.counters["host_calls_per_block"] =
        static_cast<double>(doc.stream->seekCount() + doc.stream->readCount()) / opens /
        static_cast<double>(bytes.size() / 128);
}

// The open comes before the loop, so only the description calls are timed.
void BM_Describe(benchmark::State &state) {
    Document doc(image(layoutOf(state)));
    requireOpen(doc, state);
    for (auto _ : state) VwStreamSection(doc.stream->handle(), doc.instance);
    state.counters["fields"] = static_cast<double>(doc.counts.descs) / state.iterations();
}

void BM_Stream(benchmark::State &state) {
    const auto &bytes = image(layoutOf(state));
    Document doc(bytes);
    requireOpen(doc, state);
    uint8_t start[kSaveDataSize];
    // Keeps the state just after the open. Restoring it before each read makes every pass start
    // there instead of where the previous one stopped.
    VwGetData(start, doc.instance);
    // Drops the seeks and reads made by the open, so the figures below cover streaming only.
    doc.stream->resetCounts();
    for (auto _ : state) {
        VwSetData(start, doc.instance);
        VwStreamRead(doc.stream->handle(), doc.instance);
    }
    double passes = static_cast<double>(state.iterations());
    double records = static_cast<double>(doc.counts.records);
    // Routine calls plus stream calls, summed over all passes.
    double hostCalls = static_cast<double>(doc.counts.pieces + doc.counts.breaks +
                                           doc.stream->seekCount() + doc.stream->readCount());
    state.SetBytesProcessed(static_cast<int64_t>(passes * static_cast<double>(bytes.size())));
    state.SetItemsProcessed(static_cast<int64_t>(records));
    state.counters["records"] = records / passes;
    // kIsRate divides by elapsed time, so this takes the total of all passes, not records /
    // passes.
    state.counters["records_per_s"] = benchmark::Counter(records, benchmark::Counter::kIsRate);
    state.counters["host_calls_per_record"] = hostCalls / records;
    state.counters["host_calls_per_block"] =
        hostCalls / (passes * static_cast<double>(bytes.size() / 128));
    // Leaves out the routine calls that host_calls_per_record includes.
    state.counters["stream_calls_per_record"] =
        static_cast<double>(doc.stream->seekCount() + doc.stream->readCount()) / records;
}

}  // namespace

// Argument 0: run layout; 1: linked layout.
BENCHMARK(BM_Open)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Describe)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stream)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
