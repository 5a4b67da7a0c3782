// Limits, memory status and its callbacks, external memory, the collector registry and
// the heap's log. The internal steps run with the heap lock held and release it only
// around each callback.
#include "gc/EnterFrame.h"
#include "gc/GCHeap.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace corvex {

// Lives on the calling thread's stack for the length of one callback call. An out-of-memory
// abort that jumps out of the callback takes it off the list on its way out.
struct GCHeap::StatusCall : AbortUnwindObject {
    StatusCall(GCHeap* h, MemoryStatusCallback* c) : heap(h), callback(c), thread(pthread_self()) {}
    void unwind() override {
        heap->lockHeap();
        heap->unlistStatusCall(this);
        heap->unlockHeap();
    }

    GCHeap* heap;
    MemoryStatusCallback* callback;
    pthread_t thread;
    StatusCall* nextCall = nullptr;
    bool listed = true;
};

void GCHeap::callStatusCallback(MemoryStatusCallback* callback, int32_t oldStatus, int32_t newStatus) {
    StatusCall call(this, callback);
    call.nextCall = statusCalls_;
    statusCalls_ = &call;
    EnterFrame* frame = getEnterFrame();
    if (frame) frame->addAbortUnwindObject(&call);
    unlockHeap();
    callback->memoryStatusChange(oldStatus, newStatus);
    if (frame) frame->removeAbortUnwindObject(&call);
    lockHeap();
    unlistStatusCall(&call);
}

void GCHeap::unlistStatusCall(StatusCall* call) {
    if (!call->listed) return;
    for (StatusCall** link = &statusCalls_; *link; link = &(*link)->nextCall)
        if (*link == call) {
            *link = call->nextCall;
            break;
        }
    call->listed = false;
    statusCallsEnded_.fetch_add(1, std::memory_order_release);
    statusCallsEnded_.notify_all();
}

bool GCHeap::statusCallRunningElsewhere(MemoryStatusCallback* callback) const {
    pthread_t me = pthread_self();
    for (StatusCall* c = statusCalls_; c; c = c->nextCall)
        if (c->callback == callback && !pthread_equal(c->thread, me)) return true;
    return false;
}

bool GCHeap::overSoftLimit() const {
    return settings_.heapSoftLimit != 0 && getTotalSizeWithExternal() > settings_.heapSoftLimit;
}

bool GCHeap::overHardLimit() const { return getTotalSizeWithExternal() > settings_.heapLimit; }

void GCHeap::checkLimits() {
    if (status_ == kMemoryAbort || inStatusNotify_) return;
    uint64_t total = getTotalSizeWithExternal();
    uint64_t want;
    if (overSoftLimit())
        want = total - settings_.heapSoftLimit;
    else if (overHardLimit())
        want = total - settings_.heapLimit + settings_.heapLimit / 10;
    else
        return;
    if (want == 0) return;
    sendFreeMemoryRequest(want);
    if (overHardLimit())
        abortOutOfMemory();
    else if (overSoftLimit() && status_ == kMemoryNormal && !inStatusNotify_)
        statusNotify(kMemorySoftLimit);
}

void GCHeap::sendFreeMemoryRequest(uint64_t pages) {
    if (status_ != kMemoryNormal || inStatusNotify_ || !callbacksAllowed_) return;
    inStatusNotify_ = true;
    int64_t before = int64_t(getTotalSizeWithExternal());
    // The next request starts with the callback after the last one called.
    callbacks_.sweep(
        [&](void* entry) {
            callStatusCallback(static_cast<MemoryStatusCallback*>(entry), kMemoryFreeRequest, kMemoryFreeRequest);
            unlockHeap();
            decommit();
            lockHeap();
            return !(before - int64_t(getTotalSizeWithExternal()) > int64_t(pages));
        },
        true);
    inStatusNotify_ = false;
}

void GCHeap::statusNotify(int32_t newStatus) {
    if (!callbacksAllowed_) return;
    if (inStatusNotify_ && newStatus == status_) return;
    bool wasNotifying = inStatusNotify_;
    inStatusNotify_ = true;
    int32_t oldStatus = status_;
    status_ = newStatus;
    callbacks_.sweep([&](void* entry) {
        callStatusCallback(static_cast<MemoryStatusCallback*>(entry), oldStatus, newStatus);
        return true;
    });
    // A nested change (for instance to out of memory during a soft-limit sweep) leaves the
    // outer notification marked as running.
    inStatusNotify_ = wasNotifying;
    returnToNormalCheck();
}

void GCHeap::returnToNormalCheck() {
    if (inStatusNotify_ || status_ == kMemoryNormal || status_ == kMemoryAbort) return;
    uint64_t total = getTotalSizeWithExternal();
    if (status_ == kMemorySoftLimit && settings_.heapSoftLimit != 0) {
        if (total <= settings_.heapSoftLimit) statusNotify(kMemoryNormal);
    } else if (total * 10 < (externalBytes_ / kPageSize + maxHeapBytes_ / kPageSize) * 9) {
        statusNotify(kMemoryNormal);
    }
}

void GCHeap::addStatusCallback(MemoryStatusCallback* callback) {
    lockHeap();
    bool ok = callbacks_.add(callback);
    if (!ok) abortOutOfMemory();
    unlockHeap();
}

void GCHeap::removeStatusCallback(MemoryStatusCallback* callback) {
    lockHeap();
    callbacks_.remove(callback);
    // Its call on another thread runs with the lock released; the caller is about to free it.
    while (statusCallRunningElsewhere(callback)) {
        uint32_t ended = statusCallsEnded_.load(std::memory_order_acquire);
        unlockHeap();
        statusCallsEnded_.wait(ended, std::memory_order_acquire);
        lockHeap();
    }
    unlockHeap();
}

void GCHeap::addGC(GC* gc) {
    lockHeap();
    bool ok = gcs_.add(gc);
    if (!ok) abortOutOfMemory();
    unlockHeap();
}

void GCHeap::removeGC(GC* gc) {
    lockHeap();
    gcs_.remove(gc);
    unlockHeap();
    EnterFrame* frame = getEnterFrame();
    if (frame && frame->gc == gc) frame->gc = nullptr;
}

void GCHeap::signalStartCollection(GC*) {
    lockHeap();
    gcs_.sweep([](void*) { return true; });
    unlockHeap();
}

void GCHeap::signalEndCollection(GC*) {
    lockHeap();
    gcs_.sweep([](void*) { return true; });
    unlockHeap();
}

void GCHeap::addExternalMemory(uint64_t bytes) {
    lockHeap();
    externalBytes_ += bytes;
    checkLimits();
    unlockHeap();
}

void GCHeap::removeExternalMemory(uint64_t bytes) {
    lockHeap();
    externalBytes_ -= bytes <= externalBytes_ ? bytes : externalBytes_;
    returnToNormalCheck();
    unlockHeap();
}

void GCHeap::addExternalPages(uint64_t pages, bool isCode) {
    lockHeap();
    if (isCode) codePages_ += pages;
    checkLimits();
    unlockHeap();
}

void GCHeap::log(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    corvex::writeLogMessage(buffer);
}

void* GCHeap::systemAlloc(size_t bytes, bool mayFail) {
    void* p = corvex::platformAlloc(bytes);
    if (!p && !mayFail) {
        if (GCHeap* heap = instance()) heap->abortOutOfMemory();
        std::abort();
    }
    return p;
}

void GCHeap::systemFree(void* p) { corvex::platformFree(p); }

}  // namespace corvex
