// The profiler sits on hot paths: a section costs one clock read on each side and a few field
// updates; a message that no output takes costs its gate alone.
#include <benchmark/benchmark.h>

#include "kestrel/platform/host/CoreProfiler.h"

namespace {

void BM_Section(benchmark::State& state) {
    const int32_t id = CoreProfiler::NewCounterId();
    for (auto _ : state) {
        CoreProfiler::EnterCounter(id, "void Hot()");
        CoreProfiler::LeaveCounter(id);
    }
}
BENCHMARK(BM_Section);

void BM_NestedSection(benchmark::State& state) {
    const int32_t id = CoreProfiler::NewCounterId();
    CoreProfiler::EnterCounter(id, "void Hot()");
    for (auto _ : state) {
        CoreProfiler::EnterCounter(id, "void Hot()");
        CoreProfiler::LeaveCounter(id);
    }
    CoreProfiler::LeaveCounter(id);
}
BENCHMARK(BM_NestedSection);

void BM_MessageNobodyTakes(benchmark::State& state) {
    CoreProfiler::SetLogCategoryLevel(5, 4);
    for (auto _ : state) CoreProfiler::LogMessage(5, 2, "frame %d", 7);
}
BENCHMARK(BM_MessageNobodyTakes);

}  // namespace

BENCHMARK_MAIN();
