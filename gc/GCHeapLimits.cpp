// Limits, memory status and its callbacks, external memory, the collector registry and
// the heap's log. The internal steps run with the heap lock held and release it only
// around each callback.
#include "gc/EnterFrame.h"
#include "gc/GCHeap.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace corvex {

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
    int64_t after = callbacks_.sweep([&](void* entry) {
        unlockHeap();
        static_cast<MemoryStatusCallback*>(entry)->memoryStatusChange(kMemoryFreeRequest, kMemoryFreeRequest);
        decommit();
        lockHeap();
        return !(before - int64_t(getTotalSizeWithExternal()) > int64_t(pages));
    });
    if (after >= 0) callbacks_.setCursorFrom(uint32_t(after));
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
        unlockHeap();
        static_cast<MemoryStatusCallback*>(entry)->memoryStatusChange(oldStatus, newStatus);
        lockHeap();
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
