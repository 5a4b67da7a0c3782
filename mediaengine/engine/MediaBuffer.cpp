#include "mediaengine/engine/MediaBuffer.h"

#include <cstdlib>

#include "mediaengine/kernel/Atomic.h"

int32_t MediaBuffer::AddRef() { return AtomicIncrement(&refCount); }

int32_t MediaBuffer::Release() {
    int32_t n = AtomicDecrement(&refCount);
    if (n == 0) Recycle();
    return n;
}

MediaBuffer::~MediaBuffer() {
    if (capacity != 0) free(data);
}

void MediaBuffer::Recycle() {
    if (owner) {
        owner->Release();
        owner = nullptr;
        data = nullptr;
    }
    if (pool) pool->Return(this);
    else delete this;
}

MediaBufferPool::MediaBufferPool() { mutex.Init(); }

MediaBufferPool::~MediaBufferPool() { mutex.Destroy(); }

void MediaBufferPool::Close() {
    mutex.Lock();
    closed_ = true;
    for (uint32_t i = 0; i < freeList.count; ++i) delete freeList.data[i];
    freeList.Clear();
    mutex.Unlock();
    DropReference();
}

void MediaBufferPool::DropReference() {
    mutex.Lock();
    bool last = --refs_ == 0;
    mutex.Unlock();
    if (last) delete this;
}

MediaBuffer* MediaBufferPool::Allocate(int32_t length) {
    mutex.Lock();
    MediaBuffer* found = nullptr;
    while (freeList.count && !found) {
        MediaBuffer* b = freeList.data[freeList.count - 1];
        freeList.RemoveAt(freeList.count - 1);
        if (!b) continue;
        // A buffer that lent its data pointer away cannot be handed out again.
        if (b->capacity == kPooledBufferSize && b->data) {
            found = b;
            found->AddRef();
        } else {
            delete b;
        }
    }
    if (!found) {
        found = new MediaBuffer;
        found->data = static_cast<uint8_t*>(malloc(kPooledBufferSize));
        found->capacity = kPooledBufferSize;
        found->pool = this;
    }
    found->length = length;
    ++refs_;
    mutex.Unlock();
    return found;
}

void MediaBufferPool::Return(MediaBuffer* buffer) {
    mutex.Lock();
    // A full list (or a closed pool) frees the buffer instead of losing it.
    if (closed_ || !freeList.Append(buffer)) delete buffer;
    mutex.Unlock();
    DropReference();
}

uint32_t MediaBufferPool::FreeCount() {
    MutexLocker l(&mutex);
    return freeList.count;
}

MediaBuffer* AllocateMediaBuffer(MediaBufferPool* pool, int32_t length) {
    if (length == kPooledBufferSize && pool) return pool->Allocate(length);
    if (length < 0) return nullptr;
    auto* b = new MediaBuffer;
    b->data = length ? static_cast<uint8_t*>(malloc(static_cast<size_t>(length))) : nullptr;
    b->capacity = length;
    b->length = length;
    return b;
}

int32_t BufferHold::AddRef() { return AtomicIncrement(&refs_); }

int32_t BufferHold::Release() {
    int32_t n = AtomicDecrement(&refs_);
    if (n == 0) {
        held_->Release();
        delete this;
    }
    return n;
}

MediaBuffer* MakeBufferView(MediaBuffer* backing, uint8_t* data, int32_t length) {
    MediaBuffer* view = AllocateMediaBuffer(nullptr, 0);
    view->data = data;
    view->length = length;
    view->owner = new BufferHold(backing);
    return view;
}

MediaBuffer* ViewBacking(const MediaBuffer* view) {
    auto* hold = dynamic_cast<BufferHold*>(view->owner);
    return hold ? hold->Held() : nullptr;
}
