#include "mediaengine/kernel/DispatchTimer.h"

#include "mediaengine/host/DispatchQueue.h"

namespace {
constexpr int64_t kLeewayNs = 20000000;
}

DispatchTimer::DispatchTimer() { lock_.Init(); }

DispatchTimer::~DispatchTimer() {
    Cancel();
    lock_.Destroy();
}

DispatchTimer* DispatchTimer::Create(const int64_t* interval, Callback cb, bool repeat, void* ctx) {
    auto* t = new DispatchTimer;
    t->Arm(interval, cb, repeat, ctx);
    return t;
}

bool DispatchTimer::Arm(const int64_t* interval, Callback cb, bool repeat, void* ctx) {
    MutexLocker l(&lock_);
    if (!source) {
        callback = cb;
        context = ctx;
        repeating = repeat;
        if (!queue) queue = DispatchQueue::AcquireGlobal();
        source = DispatchTimerSource::Create(queue);
        source->SetContext(this);
        source->SetEventHandler(Handle);
    }
    source->SetTimer(*interval, repeating ? *interval : 0, kLeewayNs);
    source->Resume();
    return true;
}

void DispatchTimer::Cancel() {
    lock_.Lock();
    DispatchTimerSource* s = source;
    source = nullptr;
    DispatchQueue* q = queue;
    queue = nullptr;
    lock_.Unlock();
    if (s) {
        s->Cancel();
        s->Release();
    }
    if (q) q->Release();
}

void DispatchTimer::Handle(DispatchTimerSource* s) {
    auto* t = static_cast<DispatchTimer*>(s->GetContext());
    if (!t || s->IsCancelled()) return;
    bool repeat = t->repeating;
    t->callback(t->context);
    // The callback may have cancelled or even deleted its timer; a cancelled
    // source means the timer must not be touched any more.
    if (repeat || s->IsCancelled()) return;
    t->lock_.Lock();
    bool mine = t->source == s;
    if (mine) t->source = nullptr;
    t->lock_.Unlock();
    if (mine) {
        s->Cancel();
        s->Release();
    }
}
