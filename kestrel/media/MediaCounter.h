#pragma once
// Profiler counters of the media layer. The profiler lives in a layer above this one, which
// installs its counter calls at start-up; without them a counted scope costs one load.
#include <atomic>
#include <cstdint>

struct MediaCounterHooks {
    // A fresh counter id, once per counted function.
    int32_t (*newId)();
    void (*enter)(int32_t id, const char* name);
    void (*leave)(int32_t id);
};

// `hooks` must outlive its use; null removes them.
void InstallMediaCounters(const MediaCounterHooks* hooks);

// Times its scope under `name` with the counter kept in `id` (0 until the first counted call
// takes one from the profiler), one per function: a function-local static.
class MediaCountedScope {
public:
    MediaCountedScope(std::atomic<int32_t>* id, const char* name);
    ~MediaCountedScope();
    MediaCountedScope(const MediaCountedScope&) = delete;
    MediaCountedScope& operator=(const MediaCountedScope&) = delete;

private:
    const MediaCounterHooks* hooks_ = nullptr;
    int32_t id_ = 0;
};
