#pragma once
// The OpenGL back end's vertex and index buffers: GL buffer objects, or client memory on
// GPUs whose buffer objects misbehave. With shadow copies (some mobile GPUs) uploads land
// in memory and reach GL as one upload at the next draw that uses the buffer.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "kestrel/stage3d/Context3DResource.h"

namespace kestrel_stage3d {

class OpenGLContext3DBackend;

// Shadow copies are kept for buffers of at most these sizes.
constexpr uint32_t kShadowVertexBytesBelow = 32767;
constexpr int32_t kShadowIndexCountMax = 16383;

// The GL side both kinds of buffer share.
class GLBufferStorage {
public:
    uint8_t usesBufferObject = 0;
    uint32_t bufferName = 0;
    // Client-memory contents, or the shadow copy of a buffer object.
    std::unique_ptr<uint8_t[]> memory;
    // Bytes of the shadow copy not yet sent to GL, counted from the start.
    int64_t pendingBytes = 0;

    bool Allocated() const { return usesBufferObject ? bufferName != 0 : memory != nullptr; }
    // Sends the pending part of the shadow copy to the bound buffer of `target`.
    void FlushShadow(OpenGLContext3DBackend* backend, uint32_t target, uint64_t sizeBytes, int32_t usage);

protected:
    // Buffer object or client memory of `bytes`; a shadow copy when `shadow`.
    bool AllocateStorage(OpenGLContext3DBackend* backend, uint32_t target, uint64_t bytes, int32_t usage,
                         bool shadow);
    // Deletes the GL buffer and the memory (the buffer of resource `id` bound as `target`).
    void DropStorage(OpenGLContext3DBackend* backend, uint32_t target, uint32_t id);
    // `bytes` at `offset`: into memory (client or shadow) or straight to GL.
    bool Store(OpenGLContext3DBackend* backend, uint32_t target, uint32_t id, const void* src, size_t offset,
               size_t bytes, bool whole, int32_t usage);
};

class OpenGLVertexBuffer : public Context3DVertexBuffer, public GLBufferStorage {
public:
    OpenGLVertexBuffer(OpenGLContext3DBackend* backend, int32_t numVertices, int32_t data32PerVertex,
                       int32_t bufferUsage);
    ~OpenGLVertexBuffer() override;
    void Detach() override;
    bool IsValid() const override;
    bool UploadFromBytes(const uint8_t* data, int32_t strideBytes, int32_t startVertex, int32_t count) override;
    bool UploadFromDoubles(const double* data, int32_t startVertex, int32_t count) override;
    bool Allocate(int32_t numVertices, int32_t data32PerVertex) override;
    // Deletes the GL buffer and the memory, and returns the budget (named apart from the
    // reference drop it would otherwise hide).
    void ReleaseStorage();
    uint64_t SizeBytes() const { return uint64_t(vertexCount) * uint64_t(data32PerVertex) * 4; }

private:
    bool StoreVertices(const uint8_t* bytes, int32_t startVertex, int32_t count);
};

class OpenGLIndexBuffer : public Context3DIndexBuffer, public GLBufferStorage {
public:
    OpenGLIndexBuffer(OpenGLContext3DBackend* backend, int32_t numIndices, int32_t bufferUsage);
    ~OpenGLIndexBuffer() override;
    void Detach() override;
    bool IsValid() const override;
    bool UploadFromShorts(const uint16_t* data, int32_t start, int32_t count) override;
    bool UploadFromInts(const uint32_t* data, int32_t start, int32_t count) override;
    bool Allocate(int32_t numIndices, int32_t bufferUsage) override;
    void ReleaseStorage();
    uint64_t SizeBytes() const { return uint64_t(indexCount) * 2; }
    const uint16_t* indices() const { return reinterpret_cast<const uint16_t*>(memory.get()); }

private:
    bool RangeFits(const void* src, int32_t start, int32_t count) const;
};

}  // namespace kestrel_stage3d
