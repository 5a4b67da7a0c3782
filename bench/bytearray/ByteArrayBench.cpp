// Byte array streams: appending one byte or one int at a time (doubling growth keeps
// the cost per byte flat as arrays grow), reading ints back, and the three codecs.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/common/BenchVM.h"
#include "vm/builtins/ByteArray.h"
#include "vm/builtins/ByteArrayCompressor.h"
#include "vm/core/Toplevel.h"

namespace {

using namespace corvex;

// Keeps the toplevel alive across collections.
class ToplevelRoot : public GCRoot {
public:
    explicit ToplevelRoot(GC* gc) : GCRoot(gc, GCRoot::ExactTag()) {}
    bool gcTrace(GC* gc, size_t) override {
        gc->markItem(toplevel);
        // The single item is marked in one call, so there is nothing to continue from a cursor.
        return false;
    }
    Toplevel* toplevel = nullptr;
};

// vm is declared before root because root's constructor takes the collector that vm creates.
struct World {
    World() : root(vm.gc) { root.toplevel = new (vm.gc, Toplevel::kAllocFlags) BenchToplevel(vm.core); }
    BenchVM vm;
    ToplevelRoot root;
};

// The first caller builds the world; the benchmarks share it until the process ends.
Toplevel* toplevel() {
    static World* w = new World();
    return w->root.toplevel;
}

// Each iteration starts with an empty array, so all the growth steps are part of the measured
// time.
void AppendBytes(benchmark::State& state) {
    Toplevel* t = toplevel();
    const uint32_t n = uint32_t(state.range(0));
    for (auto _ : state) {
        ByteArray a(t);
        for (uint32_t i = 0; i < n; i++) a.writeU8(int32_t(i));
        benchmark::DoNotOptimize(a.readableBytes());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
// Similar byte rates at 4 KB, 1 MB and 16 MB show that the cost per byte stays flat.
BENCHMARK(AppendBytes)->Arg(4096)->Arg(1 << 20)->Arg(16 << 20);

void AppendAndReadInts(benchmark::State& state) {
    Toplevel* t = toplevel();
    const uint32_t n = uint32_t(state.range(0));
    for (auto _ : state) {
        ByteArray a(t);
        for (uint32_t i = 0; i < n; i++) a.writeU32(i);
        // Reads and writes share one position, so it goes back to the start before reading.
        a.position = 0;
        uint32_t sum = 0;
        for (uint32_t i = 0; i < n; i++) sum += a.readU32();
        benchmark::DoNotOptimize(sum);
    }
    // Four bytes written and four read per int: 2 MB per iteration for 1 << 18 ints.
    state.SetBytesProcessed(int64_t(state.iterations()) * n * 8);
}
BENCHMARK(AppendAndReadInts)->Arg(1 << 18);

// A megabyte of text-like bytes through compress, then uncompress.
void Codec(benchmark::State& state) {
    // Called only for its effect, so the virtual machine exists even when Codec is the only
    // benchmark selected.
    toplevel();
    auto algorithm = ByteArrayCompressor::Algorithm(state.range(0));
    std::vector<uint8_t> input(1 << 20);
    // The fixed seed gives both codecs the same input. Its sixteen letters, a to p, need at most
    // four bits each, which leaves something to compress.
    uint32_t x = 1;
    for (uint8_t& b : input) {
        x = x * 1103515245 + 12345;
        b = uint8_t('a' + (x >> 16) % 16);
    }
    for (auto _ : state) {
        ByteArrayCompressor::Output packed, unpacked;
        ByteArrayCompressor::compress(algorithm, input.data(), uint32_t(input.size()), uint32_t(input.size()), &packed);
        ByteArrayCompressor::uncompress(algorithm, packed.block, packed.length, packed.capacity, &unpacked);
        // The caller releases both blocks; without this each iteration would add to the memory in
        // use.
        ByteArray::releaseBlock(packed.block);
        ByteArray::releaseBlock(unpacked.block);
    }
    // Input bytes count once, so the rate is that of the whole round trip.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}
BENCHMARK(Codec)->Arg(int(ByteArrayCompressor::Algorithm::kZlib))->Arg(int(ByteArrayCompressor::Algorithm::kLzma))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
