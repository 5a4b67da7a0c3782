#pragma once
// The OpenGL back end's vertex and index buffers: GL buffer objects, or client memory on
// GPUs whose buffer objects misbehave. With shadow copies (some mobile GPUs) uploads land
// in memory and reach GL as one upload at the next draw that uses the buffer.
#include <cstdint>
#include <memory>

#include "kestrel/stage3d/Context3DResource.h"

namespace kestrel_stage3d {

class OpenGLContext3DBackend;

// Shadow copies are kept for buffers of at most these sizes.
constexpr uint32_t kShadowVertexBytesBelow = 32767;
constexpr int32_t kShadowIndexCountMax = 16383;

class OpenGLVertexBuffer : public Context3DVertexBuffer {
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

    uint8_t usesBufferObject = 0;
    uint32_t bufferName = 0;
    // Client-memory contents, or the shadow copy of a buffer object.
    std::unique_ptr<uint8_t[]> memory;
    // Bytes of the shadow copy not yet sent to GL, counted from the start.
    int64_t pendingBytes = 0;

private:
    // Shared by both uploads: `bytes` of whole vertices from startVertex on.
    bool Store(const uint8_t* bytes, int32_t startVertex, int32_t count);
    bool Allocated() const { return usesBufferObject ? bufferName != 0 : memory != nullptr; }
};

class OpenGLIndexBuffer : public Context3DIndexBuffer {
public:
    OpenGLIndexBuffer(OpenGLContext3DBackend* backend, int32_t numIndices, int32_t bufferUsage);
    ~OpenGLIndexBuffer() override;
    void Detach() override;
    bool IsValid() const override;
    bool UploadFromShorts(const uint16_t* data, int32_t start, int32_t count) override;
    bool UploadFromInts(const uint32_t* data, int32_t start, int32_t count) override;
    bool Allocate(int32_t numIndices, int32_t bufferUsage) override;
    // Deletes the GL buffer and the memory, and returns the budget (named apart from the
    // reference drop it would otherwise hide).
    void ReleaseStorage();
    uint64_t SizeBytes() const { return uint64_t(indexCount) * 2; }

    uint8_t usesBufferObject = 0;
    uint32_t bufferName = 0;
    std::unique_ptr<uint16_t[]> memory;
    int64_t pendingBytes = 0;

private:
    bool Store(const uint16_t* indices, int32_t start, int32_t count);
    bool Allocated() const { return usesBufferObject ? bufferName != 0 : memory != nullptr; }
};

}  // namespace kestrel_stage3d
