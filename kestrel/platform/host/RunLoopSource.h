#pragma once
// A main-loop source that any thread may signal and whose work runs on the loop's own thread:
// signals that arrive before the loop gets to it are served by one call. Built on a GLib source
// with a ready time, which GLib lets other threads set and which wakes the loop.
#include <functional>

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

class RunLoopSource {
public:
    // Served after input events and timers that are ready at the same time, before redraws.
    static constexpr int kFrameServicePriority = 10;

    // Attaches to `context` (null: the default main context).
    explicit RunLoopSource(std::function<void()> perform, GMainContext* context = nullptr,
                           int priority = kFrameServicePriority);
    ~RunLoopSource();
    RunLoopSource(const RunLoopSource&) = delete;
    RunLoopSource& operator=(const RunLoopSource&) = delete;

    // Any thread; returns at once.
    void Signal();

private:
    static int Dispatch(GSource* source, int (*)(void*), void*);
    std::function<void()> perform_;
    GSource* source_ = nullptr;
};

// Runs `work` once from the default main loop, after the call at hand has returned, at a GLib
// priority (0: the default one; 200: when the loop is idle).
void RunOnceFromLoop(std::function<void()> work, int priority = 0);

// A repeating timer of the main loop: the first call comes after `firstDelayMs`, the next ones
// every `intervalMs` after the previous call ended.
class MainLoopTimer {
public:
    MainLoopTimer(unsigned intervalMs, unsigned firstDelayMs, std::function<void()> fired,
                  GMainContext* context = nullptr);
    ~MainLoopTimer();
    MainLoopTimer(const MainLoopTimer&) = delete;
    MainLoopTimer& operator=(const MainLoopTimer&) = delete;

private:
    static int Dispatch(GSource* source, int (*)(void*), void*);
    unsigned intervalMs_;
    std::function<void()> fired_;
    GSource* source_ = nullptr;
};
