// The costs of the worker runtime's blocking primitives: the uncontended GC-safe lock
// next to a plain mutex (for a thread with and without a safepoint record), a shared
// mutex state's lock and unlock, and the pause of a safepoint task with other threads
// polling for it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <pthread.h>
#include <thread>
#include <vector>

#include "bench/common/BenchVM.h"
#include "vm/builtins/MutexState.h"
#include "vm/builtins/SafepointManager.h"

namespace {

using namespace corvex;

BenchVM& vm() {
    static BenchVM* v = new BenchVM();
    return *v;
}

void BM_PlainMutexLockUnlock(benchmark::State& state) {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    for (auto _ : state) {
        pthread_mutex_lock(&m);
        pthread_mutex_unlock(&m);
    }
}
BENCHMARK(BM_PlainMutexLockUnlock);

// range(0): 1 when the thread has registered a safepoint record.
void BM_GCSafeLockUnlock(benchmark::State& state) {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    SafepointManager manager;
    SafepointRecord record;
    if (state.range(0)) manager.registerRecord(&record);
    for (auto _ : state) {
        gcSafeLock(&m);
        pthread_mutex_unlock(&m);
    }
    if (state.range(0)) manager.unregisterRecord(&record);
}
BENCHMARK(BM_GCSafeLockUnlock)->Arg(0)->Arg(1);

void BM_MutexStateLockUnlock(benchmark::State& state) {
    vm();
    MutexState* s = MutexState::create();
    s->incRef();
    WaitInterrupt interrupt;
    for (auto _ : state) {
        s->lock(&interrupt);
        s->unlock();
    }
    s->decRef();
}
BENCHMARK(BM_MutexStateLockUnlock);

class EmptyTask : public SafepointTask {
public:
    void run() override {}
};

// range(0) other threads poll their interrupt word as script code does.
void BM_SafepointTaskPause(benchmark::State& state) {
    SafepointManager manager;
    std::atomic<bool> stop{false};
    std::atomic<int> registered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < state.range(0); i++) {
        threads.emplace_back([&, i] {
            std::atomic<int32_t> word{0};
            SafepointRecord r;
            r.interruptWord = &word;
            r.isolateId = i + 2;
            manager.registerRecord(&r);
            registered++;
            while (!stop) {
                if (word.load(std::memory_order_relaxed) == 3) {
                    word.store(0);
                    SafepointManager::stopAtSafepoint();
                }
            }
            manager.unregisterRecord(&r);
        });
    }
    while (registered < state.range(0)) std::this_thread::yield();
    std::atomic<int32_t> myWord{0};
    SafepointRecord mine;
    mine.interruptWord = &myWord;
    mine.isolateId = 1;
    manager.registerRecord(&mine);
    EmptyTask task;
    for (auto _ : state) manager.requestSafepointTask(task);
    manager.unregisterRecord(&mine);
    stop = true;
    for (std::thread& t : threads) t.join();
}
BENCHMARK(BM_SafepointTaskPause)->Arg(0)->Arg(1)->Arg(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
