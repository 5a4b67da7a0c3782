#include "mediaengine/engine/DownloadQueue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mediaengine/engine/MediaBuffer.h"

namespace {

// A reader's own buffer starts small and grows as bytes arrive, so a request
// for far more than the resource holds allocates only what comes.
constexpr int32_t kInitialReadBuffer = 65536;

bool Reserve(MediaBuffer* b, int64_t want) {
    if (want <= b->capacity) return true;
    int64_t grown = std::max<int64_t>(want, static_cast<int64_t>(b->capacity) * 2);
    grown = std::min<int64_t>(grown, INT32_MAX);
    auto* data = static_cast<uint8_t*>(realloc(b->data, static_cast<size_t>(grown)));
    if (!data) return false;
    b->data = data;
    b->capacity = static_cast<int32_t>(grown);
    return true;
}

}  // namespace

DownloadQueue::DownloadQueue() {
    lock_.Init();
    dataArrived_.Init(true);
}

DownloadQueue::~DownloadQueue() {
    Clear();
    dataArrived_.Destroy();
    lock_.Destroy();
}

void DownloadQueue::Clear() {
    for (MediaBuffer* b : pending_) b->Release();
    for (MediaBuffer* b : history_) b->Release();
    pending_.clear();
    history_.clear();
}

void DownloadQueue::Reset(int64_t position) {
    MutexLocker lock(&lock_);
    Clear();
    pendingStart_ = historyStart_ = readPos_ = position;
    consumed_ = 0;
    ended_ = closed_ = started_ = false;
    dataArrived_.Reset();
}

void DownloadQueue::SetWaitTimeout(int64_t ns) {
    MutexLocker lock(&lock_);
    waitTimeout_ = ns;
}

int64_t DownloadQueue::WaitNs() const { return started_ ? waitTimeout_ / 1000000 * 1000000 : kFirstDataWaitNs; }

int64_t DownloadQueue::PendingLength() const {
    int64_t total = 0;
    for (const MediaBuffer* b : pending_) total += b->length;
    return total;
}

void DownloadQueue::Append(MediaBuffer* view) {
    MutexLocker lock(&lock_);
    started_ = true;
    if (!pending_.empty()) {
        MediaBuffer* last = pending_.back();
        MediaBuffer* backing = ViewBacking(last);
        if (backing && backing == ViewBacking(view) && last->data + last->length == view->data) {
            last->length += view->length;
            view->Release();
            dataArrived_.Signal();
            return;
        }
    }
    pending_.push_back(view);
    dataArrived_.Signal();
}

// The first pending buffer has been read through and another follows.
void DownloadQueue::ToHistory() {
    MediaBuffer* first = pending_.front();
    pending_.pop_front();
    history_.push_back(first);
    pendingStart_ += first->length;
    consumed_ = 0;
}

MediaBuffer* DownloadQueue::Read(int32_t n, bool* timedOut) {
    *timedOut = false;
    MutexLocker lock(&lock_);
    auto unread = [&]() -> int32_t { return pending_.empty() ? 0 : pending_.front()->length - consumed_; };
    int32_t len = std::min(n, unread());
    if (len == n) {
        MediaBuffer* first = pending_.front();
        MediaBuffer* backing = ViewBacking(first);
        MediaBuffer* view = MakeBufferView(backing ? backing : first, first->data + consumed_, n);
        consumed_ += n;
        readPos_ += n;
        return view;
    }
    MediaBuffer* out = AllocateMediaBuffer(nullptr, std::min(n, kInitialReadBuffer));
    out->length = 0;
    int32_t remaining = n;
    for (;;) {
        if (len == 0 && pending_.size() <= 1) {
            if (ended_ || closed_) break;
            lock_.Unlock();
            const int64_t wait = WaitNs();
            if (!dataArrived_.Wait(&wait)) *timedOut = true;
            lock_.Lock();
            len = std::min(remaining, unread());
            if (len == 0 && (*timedOut || ended_)) break;
            if (closed_) break;
        }
        if (len > 0) {
            if (!Reserve(out, static_cast<int64_t>(out->length) + len)) break;
            memcpy(out->data + out->length, pending_.front()->data + consumed_, static_cast<size_t>(len));
            consumed_ += len;
            readPos_ += len;
            out->length += len;
            remaining -= len;
        }
        if (!pending_.empty() && consumed_ == pending_.front()->length && pending_.size() > 1) ToHistory();
        if (remaining == 0) break;
        len = std::min(remaining, unread());
    }
    if (out->length == 0) {
        out->Release();
        return nullptr;
    }
    return out;
}

bool DownloadQueue::Seek(int64_t position) {
    MutexLocker lock(&lock_);
    while (!closed_) {
        const int64_t end = pendingStart_ + PendingLength();
        if (position == readPos_) return true;
        // The end of a finished transfer is a place too (a reader skipping its last box lands there).
        if (position >= historyStart_ && (position < end || (ended_ && position == end))) {
            while (!pending_.empty() && position >= pendingStart_ + pending_.front()->length) ToHistory();
            while (position < pendingStart_) {
                MediaBuffer* last = history_.back();
                history_.pop_back();
                pending_.push_front(last);
                pendingStart_ -= last->length;
            }
            consumed_ = static_cast<int32_t>(position - pendingStart_);
            readPos_ = position;
            return true;
        }
        // Data that will not come, or too far ahead to wait for.
        // (the end of the data so far waits: the transfer may end right there)
        if (ended_ || position < historyStart_ || position < end || position - end >= kSeekAheadWindow) return false;
        while (!pending_.empty()) ToHistory();
        readPos_ = pendingStart_;
        lock_.Unlock();
        // A stalled transfer must not hold the seek forever: the caller
        // falls back to a range request.
        const int64_t wait = WaitNs();
        bool arrived = dataArrived_.Wait(&wait);
        lock_.Lock();
        if (!arrived) return false;
    }
    return false;
}

void DownloadQueue::TrimHistory() {
    MutexLocker lock(&lock_);
    while (history_.size() > static_cast<size_t>(kMaxHistory)) {
        MediaBuffer* oldest = history_.front();
        history_.pop_front();
        historyStart_ += oldest->length;
        oldest->Release();
    }
}

void DownloadQueue::MarkEnded() {
    MutexLocker lock(&lock_);
    ended_ = true;
    dataArrived_.Signal();
}

void DownloadQueue::SetClosed(bool closed) {
    MutexLocker lock(&lock_);
    closed_ = closed;
    if (closed) dataArrived_.Signal();
    else dataArrived_.Reset();
}

int64_t DownloadQueue::BufferedEnd() {
    MutexLocker lock(&lock_);
    return pendingStart_ + PendingLength();
}

int64_t DownloadQueue::UnreadBytes() {
    MutexLocker lock(&lock_);
    return pendingStart_ + PendingLength() - readPos_;
}

bool DownloadQueue::ReadThrough() {
    MutexLocker lock(&lock_);
    return pending_.empty() || (pending_.size() == 1 && consumed_ == pending_.front()->length);
}

int64_t DownloadQueue::ReadPosition() {
    MutexLocker lock(&lock_);
    return readPos_;
}
