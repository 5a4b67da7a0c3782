// Array sorting against std::sort on the same values, in one run: a numeric sort of
// integers (the comparator that compares integer atoms directly) and the default
// string-order sort, which converts both values at every comparison.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "bench/common/BenchArrayWorld.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/ClassManifest.h"

namespace {

using namespace corvex;

// The Array class object too, for the result arrays of the sort.
struct World : BenchArrayWorld {
    // Builds the Array class object by hand, in the order its parts depend on each other: traits,
    // then the vtable over them, then the object, which is registered with the toplevel last.
    World() {
        toplevel->setBuiltinClasses(ClassManifest::create(gc, 57, nullptr));
        Traits* ctraits = Traits::newTraits(core, nullptr, nullptr, uint16_t(sizeof(ArrayClass)), 0, nullptr,
                                            TRAITSTYPE_INSTANCE);
        ctraits->setName(core->internStringLatin1("Array$"), core->getPublicNamespace());
        ctraits->totalSize = uint16_t(sizeof(ArrayClass));
        VTable* cvtable = VTable::create(core, ctraits, nullptr, toplevel);
        cvtable->ivtable = vtable;
        arrayClass = new (gc, ArrayClass::kAllocFlags) ArrayClass(cvtable);
        arrayClass->incrementRef();
        toplevel->builtinClasses()->setClass(Toplevel::kArrayClass, arrayClass);
        kept.objects[3] = arrayClass;
    }
    ArrayClass* arrayClass;
};

// Made on first use, shared by the array benchmarks and never deleted, so no destructor runs for
// it at exit.
World& world() {
    static World* w = new World();
    return *w;
}

// A 32-bit xorshift generator with a fixed seed: the same n gives the same values on each call, so
// the array sorts and their std::sort references order identical input. The seed must not be zero,
// since the shifts and xors would keep it there. Values lie in 0 .. 999999 and may repeat.
std::vector<int32_t> randomInts(size_t n) {
    std::vector<int32_t> v(n);
    uint32_t seed = 2463534242u;
    for (int32_t& x : v) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        x = int32_t(seed % 1000000);
    }
    return v;
}

// Times _sort alone, with the options passed as the single element of an argument array.
void sortArray(benchmark::State& state, int32_t options) {
    World& w = world();
    const std::vector<int32_t> ints = randomInts(size_t(state.range(0)));
    ArrayObject* args = w.arrayClass->newArray(1);
    // The argument array is used in every iteration, so it holds a count until the matching
    // decrement after the loop.
    args->incrementRef();
    Atom o = w.core->intToAtom(options);
    args->push(&o, 1);
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration fills a new array while the clock is paused; sorting the previous one
        // again could meet input already in order.
        ArrayObject* a = w.arrayClass->newArray(uint32_t(ints.size()));
        for (int32_t x : ints) {
            Atom v = w.core->intToAtom(x);
            a->push(&v, 1);
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(w.arrayClass->_sort(a->toAtom(), args));
    }
    // Items are elements, not sorts, so the rates for 1000 and 100000 elements can be compared
    // directly.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    args->decrementRef();
}

void ArraySortNumeric(benchmark::State& state) { sortArray(state, ArrayClass::kNumeric); }
BENCHMARK(ArraySortNumeric)->Arg(1000)->Arg(100000);

void ReferenceSortInts(benchmark::State& state) {
    const std::vector<int32_t> ints = randomInts(size_t(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        // The copy restores the unsorted order for each iteration and is made outside the timed
        // part.
        std::vector<int32_t> v = ints;
        state.ResumeTiming();
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ReferenceSortInts)->Arg(1000)->Arg(100000);

// With no option set, the order is that of the decimal texts: 10 comes before 9, because "1" sorts
// before "9".
void ArraySortAsStrings(benchmark::State& state) { sortArray(state, 0); }
BENCHMARK(ArraySortAsStrings)->Arg(1000)->Arg(100000);

void ReferenceSortStrings(benchmark::State& state) {
    const std::vector<int32_t> ints = randomInts(size_t(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<int32_t> v = ints;
        state.ResumeTiming();
        // Converting inside the comparison, as the default order does.
        std::sort(v.begin(), v.end(), [](int32_t a, int32_t b) { return std::to_string(a) < std::to_string(b); });
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ReferenceSortStrings)->Arg(1000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
