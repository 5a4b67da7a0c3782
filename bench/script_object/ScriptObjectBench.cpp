// Property access on plain script objects: an own hit, a hit two delegates up, and an
// index read on a sealed object. Each reports the bytes it allocated per operation,
// which must stay 0: these paths only probe tables.
#include <benchmark/benchmark.h>

#include <new>
#include <string>
#include <vector>

#include "bench/common/BenchVM.h"
#include "vm/builtins/String.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/core/VTable.h"

using namespace corvex;

namespace {

BenchVM& vm() {
    // Built on the first call and never deleted, so no destructor runs at exit while the static
    // objects below still point into its heap.
    static BenchVM* v = new BenchVM();
    return *v;
}

// Builds the traits of an instance type with no declared members: `dynamic` alone decides whether
// its objects take new properties. The bindings are built and laid out before kResolved marks the
// traits as finished.
Traits* laidOut(bool dynamic) {
    AvmCore* core = vm().core;
    Traits* t = Traits::newTraits(core, nullptr, nullptr, Traits::kPlainObjectSize, 0, nullptr, TRAITSTYPE_INSTANCE);
    if (dynamic) t->flags |= Traits::kDynamic;
    t->layoutInstance(TraitsBindings::build(t, nullptr, TraitsBindings::kFull));
    t->flags |= Traits::kResolved;
    return t;
}

// Objects stay reachable from here for the whole run; their counts keep the reaper off.
struct Objects {
    // Builds two delegate chains that share their end: own -> middle -> top, and sealed -> top.
    // The prototype is passed to the constructor, so each object must be made after the one it
    // delegates to.
    Objects() {
        GC* gc = vm().gc;
        VTable* dynamicVT = VTable::create(vm().core, laidOut(true), nullptr, nullptr);
        VTable* sealedVT = VTable::create(vm().core, laidOut(false), nullptr, nullptr);
        auto make = [&](VTable* vt, ScriptObject* proto) {
            // The collector supplies the block, sized by the traits, and placement new runs the
            // constructor in it; nothing here deletes the objects.
            void* mem = gc->alloc(vt->traits->totalSize, ScriptObject::kAllocFlags);
            ScriptObject* o = ::new (mem) ScriptObject(vt, proto);
            o->incrementRef();
            return o;
        };
        top = make(dynamicVT, nullptr);
        middle = make(dynamicVT, top);
        own = make(dynamicVT, middle);
        sealed = make(sealedVT, top);
        for (int i = 0; i < 8; i++) {
            // Both ends of the chain get the same eight names with opposite values (name3 is 3 on
            // own and -3 on top), so a lookup that starts at own is answered there and never has
            // to reach top.
            const std::string n = "name" + std::to_string(i);
            Atom key = vm().core->internStringLatin1(n.c_str())->toAtom();
            keys.push_back(key);
            own->setAtomProperty(key, vm().core->intToAtom(i));
            top->setAtomProperty(key, vm().core->intToAtom(-i));
        }
        // Stored on top alone, so a lookup from own misses in own and in middle before it hits.
        inherited = vm().core->internStringLatin1("onlyOnTop")->toAtom();
        top->setAtomProperty(inherited, oneIntAtom);
    }
    ScriptObject *top, *middle, *own, *sealed;
    std::vector<Atom> keys;
    Atom inherited;
};

Objects& objects() {
    static Objects* o = new Objects();
    return *o;
}

// `before` must be read after objects() has run, or the set-up would count as bytes of the
// measured operation. kAvgIterations divides the difference by the number of iterations.
void reportBytes(benchmark::State& state, uint64_t before) {
    state.counters["bytes_per_op"] =
        benchmark::Counter(double(vm().gc->getAllocatedBytes() - before), benchmark::Counter::kAvgIterations);
}

void BM_OwnProperty(benchmark::State& state) {
    Objects& o = objects();
    const uint64_t before = vm().gc->getAllocatedBytes();
    size_t i = 0;
    // The mask walks the eight keys in turn: i = 9 reads keys[1].
    for (auto _ : state) benchmark::DoNotOptimize(o.own->getAtomProperty(o.keys[i++ & 7]));
    reportBytes(state, before);
}
BENCHMARK(BM_OwnProperty);

void BM_TwoDelegatesUp(benchmark::State& state) {
    Objects& o = objects();
    const uint64_t before = vm().gc->getAllocatedBytes();
    for (auto _ : state) benchmark::DoNotOptimize(o.own->getAtomProperty(o.inherited));
    reportBytes(state, before);
}
BENCHMARK(BM_TwoDelegatesUp);

void BM_SealedIndexNeverInterned(benchmark::State& state) {
    Objects& o = objects();
    const uint64_t before = vm().gc->getAllocatedBytes();
    uint32_t i = 0;
    // Cycles through 1024 indexes from 200000000 to 200001023. None was ever stored on sealed or
    // on top, so each read is a miss.
    for (auto _ : state) benchmark::DoNotOptimize(o.sealed->getUintProperty(200000000u + (i++ & 1023)));
    reportBytes(state, before);
}
BENCHMARK(BM_SealedIndexNeverInterned);

void BM_StoreExisting(benchmark::State& state) {
    Objects& o = objects();
    const uint64_t before = vm().gc->getAllocatedBytes();
    size_t i = 0;
    // The eight keys exist on own already, so each store overwrites a value and adds no entry. The
    // objects are shared: own keeps these zeros for whatever runs later.
    for (auto _ : state) o.own->setAtomProperty(o.keys[i++ & 7], zeroIntAtom);
    reportBytes(state, before);
}
BENCHMARK(BM_StoreExisting);

}  // namespace

BENCHMARK_MAIN();
