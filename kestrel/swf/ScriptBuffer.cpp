/*
 * Manages counted byte blocks: Wrap hands its caller the first reference, and the last Release
 * deletes the record, freeing only owned bytes.
 */
#include "kestrel/swf/ScriptBuffer.h"

#include <cstdlib>

ScriptBuffer* ScriptBuffer::Wrap(const uint8_t* data, int32_t length)
{
    auto* b = new ScriptBuffer;
    b->data = const_cast<uint8_t*>(data);
    // A negative length, such as -1, stands for unknown size.
    b->length = length < 0 ? INT32_MAX : length;
    return b;
}

void ScriptBuffer::Release(ScriptBuffer* buffer)
{
    // Null is accepted, so Assign can fill an empty holder.
    if (!buffer || --buffer->refCount > 0)
        return;
    if (buffer->ownsData)
        std::free(buffer->data);
    delete buffer;
}

void ScriptBuffer::Assign(ScriptBuffer*& holder, ScriptBuffer* buffer)
{
    if (holder == buffer)
        return;
    if (buffer)
        buffer->AddRef();
    Release(holder);
    holder = buffer;
}
