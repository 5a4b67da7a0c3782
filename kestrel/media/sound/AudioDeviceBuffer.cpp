/*
 * Gets the object and then its bytes without throwing; if either allocation fails the caller
 * receives null and nothing stays allocated.
 */
#include "kestrel/media/sound/AudioDeviceBuffer.h"

#include <new>

AudioDeviceBuffer* AudioDeviceBuffer::Create(int32_t capacity)
{
    if (capacity <= 0)
        return nullptr;
    auto* b = new (std::nothrow) AudioDeviceBuffer;
    if (!b)
        return nullptr;
    b->bytes_.reset(new (std::nothrow) uint8_t[size_t(capacity)]);
    if (!b->bytes_) {
        delete b;
        return nullptr;
    }
    b->data = b->bytes_.get();
    b->capacity = capacity;
    return b;
}
