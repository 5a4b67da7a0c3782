// The subtype test on a hierarchy deeper than the primary arrays, with interfaces:
// the answers that one compare settles (primary entries, the hit cache, the miss
// cache) against the scans of the secondary list that a change of the asked type costs.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/common/BenchVM.h"
#include "vm/core/Traits.h"

namespace {

using namespace corvex;

// Gives the type being made its interfaces; the interfaces themselves declare none.
class Declared : public Traits::InterfaceSource {
public:
    void declaredInterfaces(Traits*, Traits::List& out) override {
        if (!next) return;
        for (Traits* i : *next) out.append(i);
        next = nullptr;
    }
    const std::vector<Traits*>* next = nullptr;
};

// One collector and core for the whole run. Nothing is allocated while the benchmarks
// run, so no collection can take the types.
struct World : BenchVM {
    World() {
        Traits* base = nullptr;
        for (int depth = 0; depth < 14; depth++) {
            base = Traits::newTraits(core, nullptr, base, 32, 0, nullptr, TRAITSTYPE_INSTANCE);
            chain.push_back(base);
        }
        for (int i = 0; i < 16; i++)
            interfaces.push_back(Traits::newTraits(core, nullptr, nullptr, 32, 0, nullptr, TRAITSTYPE_INTERFACE));
        stranger = Traits::newTraits(core, nullptr, nullptr, 32, 0, nullptr, TRAITSTYPE_INTERFACE);
        Declared source;
        source.next = &interfaces;
        leaf = Traits::newTraits(core, nullptr, chain.back(), 32, 0, nullptr, TRAITSTYPE_INSTANCE, &source);
    }
    std::vector<Traits*> chain;
    std::vector<Traits*> interfaces;
    Traits* stranger;
    Traits* leaf;
};

World& world() {
    static World* w = new World();
    return *w;
}

void BM_PrimaryAncestor(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) benchmark::DoNotOptimize(w.leaf->isSubtypeOf(w.chain[5]));
}
BENCHMARK(BM_PrimaryAncestor);

void BM_RepeatedDeepAncestor(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) benchmark::DoNotOptimize(w.leaf->isSubtypeOf(w.chain[11]));
}
BENCHMARK(BM_RepeatedDeepAncestor);

void BM_RepeatedInterface(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) benchmark::DoNotOptimize(w.leaf->isSubtypeOf(w.interfaces[15]));
}
BENCHMARK(BM_RepeatedInterface);

void BM_RepeatedMiss(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) benchmark::DoNotOptimize(w.leaf->isSubtypeOf(w.stranger));
}
BENCHMARK(BM_RepeatedMiss);

// Two interfaces in turn: every query replaces the hit cache and scans the list.
void BM_AlternatingInterfaces(benchmark::State& state) {
    World& w = world();
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        benchmark::DoNotOptimize(w.leaf->isSubtypeOf(w.interfaces[flip ? 15 : 14]));
    }
}
BENCHMARK(BM_AlternatingInterfaces);

}  // namespace

BENCHMARK_MAIN();
