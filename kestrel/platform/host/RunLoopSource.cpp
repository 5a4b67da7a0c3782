#include "kestrel/platform/host/RunLoopSource.h"

#include <glib.h>

namespace {

// A source that knows the object it serves.
template <class Owner> struct OwnedSource {
    GSource base;
    Owner* owner;
};

template <class Owner> GSource* MakeSource(GSourceFuncs* funcs, Owner* owner, GMainContext* context, int priority)
{
    GSource* source = g_source_new(funcs, sizeof(OwnedSource<Owner>));
    reinterpret_cast<OwnedSource<Owner>*>(source)->owner = owner;
    g_source_set_priority(source, priority);
    g_source_set_can_recurse(source, FALSE);
    g_source_attach(source, context);
    return source;
}

void DestroySource(GSource*& source)
{
    if (!source) return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
}

} // namespace

int RunLoopSource::Dispatch(GSource* source, int (*)(void*), void*)
{
    // Unsignalled before the work runs, so a signal made during it is served again.
    g_source_set_ready_time(source, -1);
    // The work may destroy the owner: it runs from a copy.
    std::function<void()> perform = reinterpret_cast<OwnedSource<RunLoopSource>*>(source)->owner->perform_;
    perform();
    return G_SOURCE_CONTINUE;
}

RunLoopSource::RunLoopSource(std::function<void()> perform, GMainContext* context, int priority)
    : perform_(std::move(perform))
{
    static GSourceFuncs funcs = {nullptr, nullptr, &RunLoopSource::Dispatch, nullptr, nullptr, nullptr};
    source_ = MakeSource(&funcs, this, context, priority);
    g_source_set_name(source_, "frame service");
}

RunLoopSource::~RunLoopSource() { DestroySource(source_); }

void RunLoopSource::Signal()
{
    if (source_) g_source_set_ready_time(source_, 0);
}

int MainLoopTimer::Dispatch(GSource* source, int (*)(void*), void*)
{
    MainLoopTimer* self = reinterpret_cast<OwnedSource<MainLoopTimer>*>(source)->owner;
    const gint64 interval = gint64(self->intervalMs_) * 1000;
    g_source_set_ready_time(source, -1);
    std::function<void()> fired = self->fired_; // the call may destroy the timer
    fired();
    if (!g_source_is_destroyed(source)) g_source_set_ready_time(source, g_source_get_time(source) + interval);
    return G_SOURCE_CONTINUE;
}

void RunOnceFromLoop(std::function<void()> work, int priority) {
    g_idle_add_full(
        priority,
        +[](void* w) -> gboolean {
            (*static_cast<std::function<void()>*>(w))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)), +[](void* w) { delete static_cast<std::function<void()>*>(w); });
}

MainLoopTimer::MainLoopTimer(unsigned intervalMs, unsigned firstDelayMs, std::function<void()> fired,
                             GMainContext* context)
    : intervalMs_(intervalMs), fired_(std::move(fired))
{
    static GSourceFuncs funcs = {nullptr, nullptr, &MainLoopTimer::Dispatch, nullptr, nullptr, nullptr};
    source_ = MakeSource(&funcs, this, context, G_PRIORITY_DEFAULT);
    g_source_set_name(source_, "idle timer");
    g_source_set_ready_time(source_, g_get_monotonic_time() + gint64(firstDelayMs) * 1000);
}

MainLoopTimer::~MainLoopTimer() { DestroySource(source_); }
