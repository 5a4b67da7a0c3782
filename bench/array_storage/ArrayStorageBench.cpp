// The element storage of arrays: appending and removing at the end of the dense run
// (amortised constant), reads inside it, prepending (one block move per call), and
// stores running downwards below the run, which reach into the list's free room.

#include <benchmark/benchmark.h>

#include <new>

#include "bench/common/BenchArrayWorld.h"
#include "vm/builtins/ArrayObject.h"

namespace {

using namespace corvex;

using World = BenchArrayWorld;

World& world() {
    static World* w = new World();
    return *w;
}

// A new array receiving 0 .. n - 1 one call at a time, at its end or at its front.
ArrayObject* addEach(World& w, int32_t n, bool atFront) {
    ArrayObject* a = w.newArray();
    for (int32_t i = 0; i < n; i++) {
        Atom v = w.core->intToAtom(i);
        if (atFront) a->unshift(&v, 1);
        else a->push(&v, 1);
    }
    return a;
}

void PushThenPop(benchmark::State& state) {
    World& w = world();
    const int32_t n = int32_t(state.range(0));
    for (auto _ : state) {
        ArrayObject* a = addEach(w, n, false);
        for (int32_t i = 0; i < n; i++) benchmark::DoNotOptimize(a->pop());
    }
    state.SetItemsProcessed(state.iterations() * n * 2);
}
BENCHMARK(PushThenPop)->Arg(16)->Arg(1024)->Arg(65536);

void ReadInsideTheRun(benchmark::State& state) {
    World& w = world();
    const uint32_t n = uint32_t(state.range(0));
    ArrayObject* a = w.newArray();
    a->incrementRef();
    for (uint32_t i = 0; i < n; i++) a->setUintProperty(i, w.core->intToAtom(int32_t(i)));
    for (auto _ : state)
        for (uint32_t i = 0; i < n; i++) benchmark::DoNotOptimize(a->getUintProperty(i));
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(ReadInsideTheRun)->Arg(1024);

// Each call moves the whole list by one entry.
void UnshiftOne(benchmark::State& state) {
    World& w = world();
    const int32_t n = int32_t(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(addEach(w, n, true)->getLength());
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(UnshiftOne)->Arg(1024);

void StoresRunningDown(benchmark::State& state) {
    World& w = world();
    const uint32_t n = uint32_t(state.range(0));
    for (auto _ : state) {
        ArrayObject* a = w.newArray();
        for (uint32_t i = n; i-- > 0;) a->setUintProperty(i, w.core->intToAtom(int32_t(i)));
        benchmark::DoNotOptimize(a->isDense());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(StoresRunningDown)->Arg(1024)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
