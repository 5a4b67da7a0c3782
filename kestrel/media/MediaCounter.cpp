/*
 * Keeps one process-wide table of hooks and wraps a scope in its enter and leave calls.
 */
#include "kestrel/media/MediaCounter.h"

namespace {
std::atomic<const MediaCounterHooks*> gHooks{nullptr};
}  // namespace

void InstallMediaCounters(const MediaCounterHooks* hooks) { gHooks.store(hooks); }

MediaCountedScope::MediaCountedScope(std::atomic<int32_t>* id, const char* name) {
    const MediaCounterHooks* hooks = gHooks.load();
    if (!hooks || !hooks->newId || !hooks->enter || !hooks->leave) return;
    int32_t taken = id->load();
    if (taken == 0) {
        // Two threads racing for the first id keep the one stored first.
        const int32_t fresh = hooks->newId();
        if (id->compare_exchange_strong(taken, fresh)) taken = fresh;
    }
    // Kept only after all three hooks were found, so the destructor leaves through the table that
    // was entered, even if another is installed meanwhile.
    hooks_ = hooks;
    id_ = taken;
    hooks->enter(id_, name);
}

MediaCountedScope::~MediaCountedScope() {
    if (hooks_) hooks_->leave(id_);
}
