#pragma once
// The reference-counted byte image of one movie, shared by every reader of it.
// Knows nothing of the player or the virtual machines.
#include <cstdint>
#include <mutex>

struct ScriptBuffer {
    uint8_t* data = nullptr;
    // Bytes a reader may touch; INT32_MAX for a block of unknown size attached from outside.
    int32_t length = 0;
    bool ownsData = false;
    int32_t refCount = 1;
    // Held while the data moves, and by a reader on another thread while it reads (the stream
    // sound's read-ahead on the thread that mixes). Nothing else is taken under it.
    std::mutex moving;

    // Over caller memory (not owned).
    static ScriptBuffer* Wrap(const uint8_t* data, int32_t length);
    void AddRef() { ++refCount; }
    // Drops one reference; frees the owned block and the record with the last one.
    static void Release(ScriptBuffer* buffer);
    // Counted assignment: the same buffer is a no-op.
    static void Assign(ScriptBuffer*& holder, ScriptBuffer* buffer);
};
