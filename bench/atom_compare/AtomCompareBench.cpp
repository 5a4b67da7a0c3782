// Cost of ==, === and < on the operand pairs scripts meet most: two integers, an
// integer and a double, two interned names, two equal texts in different strings, and
// a long text against a copy that differs in its last unit.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/common/BenchVM.h"
#include "vm/builtins/String.h"

namespace {

using corvex::Atom;
using corvex::AvmCore;

struct World : BenchVM {
    World() {
        // The two long texts share their first 999 units and differ only in the last, so a
        // comparison from the front has to go through the whole text.
        std::string text(1000, 'x');
        longA = core->newStringLatin1(text.c_str())->toAtom();
        text.back() = 'y';
        longB = core->newStringLatin1(text.c_str())->toAtom();
        nameA = core->internStringLatin1("width")->toAtom();
        nameB = core->internStringLatin1("height")->toAtom();
        // Made by two separate calls so that the equal texts sit in different strings; one string
        // used twice would not measure the comparison of contents.
        textA = core->newStringLatin1("label")->toAtom();
        textB = core->newStringLatin1("label")->toAtom();
        half = core->allocDouble(0.5);
    }
    Atom longA, longB, nameA, nameB, textA, textB, half;
};

World& world() {
    static World w;
    return w;
}

// pairs() runs from kInts to kLong, so a new pair belongs between these two and needs its own case
// in operands(), which otherwise leaves both atoms unset.
enum Pair { kInts, kIntDouble, kNames, kTexts, kLong };

void operands(Pair p, Atom* a, Atom* b) {
    World& w = world();
    switch (p) {
        case kInts: *a = w.core->intToAtom(3), *b = w.core->intToAtom(4); break;
        case kIntDouble: *a = w.core->intToAtom(3), *b = w.half; break;
        case kNames: *a = w.nameA, *b = w.nameB; break;
        case kTexts: *a = w.textA, *b = w.textB; break;
        case kLong: *a = w.longA, *b = w.longB; break;
    }
}

void BM_Equals(benchmark::State& state) {
    Atom a, b;
    operands(Pair(state.range(0)), &a, &b);
    AvmCore* core = world().core;
    for (auto _ : state) {
        // Makes the compiler assume that a may have changed, so it cannot compute the comparison
        // once and move it out of the loop.
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(core->equals(a, b));
    }
}

void BM_StrictEquals(benchmark::State& state) {
    Atom a, b;
    operands(Pair(state.range(0)), &a, &b);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(AvmCore::stricteq(a, b));
    }
}

void BM_LessThan(benchmark::State& state) {
    Atom a, b;
    operands(Pair(state.range(0)), &a, &b);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(AvmCore::compare(a, b));
    }
}

// Registers one run for each Pair value, shown by number: BM_Equals/pair:0 compares two integers
// and BM_Equals/pair:4 the long texts.
void pairs(benchmark::internal::Benchmark* b) {
    b->ArgName("pair");
    for (int p = kInts; p <= kLong; p++) b->Arg(p);
}

BENCHMARK(BM_Equals)->Apply(pairs);
BENCHMARK(BM_StrictEquals)->Apply(pairs);
BENCHMARK(BM_LessThan)->Apply(pairs);

}  // namespace

BENCHMARK_MAIN();
