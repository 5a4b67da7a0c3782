#pragma once
#include <cstdint>

#include "mediaengine/kernel/Array.h"
#include "mediaengine/kernel/Mutex.h"

class MediaBufferPool;

// Something reference counted that a buffer or sample holds and releases
// (a data owner, a key provider, a metadata object).
class MediaRefCounted {
public:
    virtual ~MediaRefCounted() = default;
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
};

constexpr int32_t kPooledBufferSize = 0x100000;

// A reference-counted block of bytes. Buffers of exactly 1 MiB come from and
// go back to the engine's pool; other sizes are allocated per use.
class MediaBuffer {
public:
    virtual int32_t AddRef();
    virtual int32_t Release();
    virtual ~MediaBuffer();
    // The last reference is gone: give back the owner's data, then return to
    // the pool or be destroyed.
    virtual void Recycle();

    uint8_t* data = nullptr;
    int32_t length = 0;
    int32_t refCount = 1;
    int32_t capacity = 0;  // non-zero: the buffer owns the block behind data
    MediaRefCounted* owner = nullptr;
    MediaBufferPool* pool = nullptr;
};

// The engine's free list of 1 MiB buffers. It stays alive while pooled
// buffers are out, so a buffer released after the engine is gone is freed
// rather than appended to a list that no longer exists.
class MediaBufferPool {
public:
    MediaBufferPool();
    // The owner (the engine) is done with the pool.
    void Close();

    MediaBuffer* Allocate(int32_t length);
    void Return(MediaBuffer* buffer);
    uint32_t FreeCount();

    Mutex mutex;
    Array<MediaBuffer*> freeList;

private:
    ~MediaBufferPool();
    void DropReference();
    int32_t refs_ = 1;
    bool closed_ = false;
};

// Keeps a buffer alive for the views that point into it.
class BufferHold : public MediaRefCounted {
public:
    explicit BufferHold(MediaBuffer* held) : held_(held) { held_->AddRef(); }
    int32_t AddRef() override;
    int32_t Release() override;
    MediaBuffer* Held() const { return held_; }

private:
    ~BufferHold() override = default;
    MediaBuffer* held_;
    int32_t refs_ = 1;
};

// A buffer without storage of its own showing length bytes at data, which
// lie inside backing; the view keeps backing alive until it is released.
MediaBuffer* MakeBufferView(MediaBuffer* backing, uint8_t* data, int32_t length);

// The buffer a view made by MakeBufferView points into, else null.
MediaBuffer* ViewBacking(const MediaBuffer* view);

// Length 0x100000 comes from the pool; any other length is a fresh buffer of
// exactly that many bytes. length must not be negative.
MediaBuffer* AllocateMediaBuffer(MediaBufferPool* pool, int32_t length);
