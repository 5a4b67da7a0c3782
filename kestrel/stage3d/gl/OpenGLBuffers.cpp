#include "kestrel/stage3d/gl/OpenGLBuffers.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "kestrel/stage3d/gl/GLContextHost.h"
#include "kestrel/stage3d/gl/GLContextScope.h"
#include "kestrel/stage3d/gl/OpenGLContext3DBackend.h"

namespace kestrel_stage3d {

namespace {

constexpr int32_t kUsageDynamic = 1;  // "dynamicDraw"

OpenGLContext3DBackend* BufferOwner(const Context3DResource* r)
{
    return static_cast<OpenGLContext3DBackend*>(r->backend());
}

GLenum GLUsage(int32_t usage) { return usage == kUsageDynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW; }

// A GL buffer of `bytes` (uninitialised); 0 on failure.
uint32_t MakeBufferObject(OpenGLContext3DBackend* b, GLenum target, uint64_t bytes, int32_t usage)
{
    const GLFunctions& gl = b->gl();
    uint32_t name = 0;
    gl.GenBuffers(1, &name);
    if (!name)
        return 0;
    if (target == GL_ARRAY_BUFFER)
        b->cache.boundArrayBuffer = 0;
    else
        b->cache.boundElementBuffer = 0;
    gl.BindBuffer(target, name);
    gl.BufferData(target, GLsizeiptr(bytes), nullptr, GLUsage(usage));
    gl.BindBuffer(target, 0);
    if (gl.GetError() != GL_NO_ERROR) {
        gl.DeleteBuffers(1, &name);
        return 0;
    }
    return name;
}

template <class T> std::unique_ptr<T[]> ZeroedArray(size_t n)
{
    std::unique_ptr<T[]> p(new (std::nothrow) T[n]);
    if (p)
        std::memset(p.get(), 0, n * sizeof(T));
    return p;
}

}  // namespace

// ---- vertex buffers

OpenGLVertexBuffer::OpenGLVertexBuffer(OpenGLContext3DBackend* backend, int32_t numVertices, int32_t words,
                                       int32_t usage)
    : Context3DVertexBuffer(backend, numVertices, words, usage)
{
}

OpenGLVertexBuffer::~OpenGLVertexBuffer() { ReleaseStorage(); }

void OpenGLVertexBuffer::Detach()
{
    ReleaseStorage();
    vertexCount = data32PerVertex = 0;
    Context3DVertexBuffer::Detach();
}

bool OpenGLVertexBuffer::IsValid() const { return backend() && vertexCount > 0 && Allocated(); }

void OpenGLVertexBuffer::ReleaseStorage()
{
    OpenGLContext3DBackend* b = BufferOwner(this);
    if (bufferName && b) {
        GLResourceScope scope(b);
        if (!scope.failed()) {
            b->host()->BeforeDelete();
            b->gl().DeleteBuffers(1, &bufferName);
            if (b->cache.boundArrayBuffer == id())
                b->cache.boundArrayBuffer = 0;
        }
    }
    bufferName = 0;
    memory.reset();
    if (reservedBytes && b)
        b->ReleaseResourceBudget(kKindVertexBuffer, reservedBytes);
    reservedBytes = 0;
    pendingBytes = 0;
}

bool OpenGLVertexBuffer::Allocate(int32_t numVertices, int32_t words)
{
    if (numVertices == vertexCount && words == data32PerVertex && IsValid())
        return true;
    ReleaseStorage();
    OpenGLContext3DBackend* b = BufferOwner(this);
    if (!b || numVertices <= 0 || words <= 0)
        return false;
    const uint64_t size = uint64_t(numVertices) * uint64_t(words) * 4;
    if (b->useBufferObjects) {
        usesBufferObject = 1;
        GLResourceScope scope(b);
        if (scope.failed())
            return false;
        if (b->shadowCopies && size < kShadowVertexBytesBelow)
            memory = ZeroedArray<uint8_t>(size_t(size));
        bufferName = MakeBufferObject(b, GL_ARRAY_BUFFER, size, bufferUsage);
        if (!bufferName) {
            memory.reset();
            return false;
        }
    } else {
        usesBufferObject = 0;
        memory = ZeroedArray<uint8_t>(size_t(size));
        if (!memory)
            return false;
    }
    vertexCount = numVertices;
    data32PerVertex = words;
    return true;
}

bool OpenGLVertexBuffer::Store(const uint8_t* src, int32_t startVertex, int32_t count)
{
    const size_t vertexSize = size_t(data32PerVertex) * 4;
    const size_t offset = size_t(startVertex) * vertexSize;
    const size_t bytes = size_t(count) * vertexSize;
    if (!usesBufferObject) {
        std::memcpy(memory.get() + offset, src, bytes);
        return true;
    }
    OpenGLContext3DBackend* b = BufferOwner(this);
    GLResourceScope scope(b);
    if (scope.failed())
        return false;
    const GLFunctions& gl = b->gl();
    if ((b->rebindEveryDraw && b->adreno) || b->cache.boundArrayBuffer != id()) {
        b->cache.boundArrayBuffer = id();
        gl.BindBuffer(GL_ARRAY_BUFFER, bufferName);
    }
    if (memory) {
        std::memcpy(memory.get() + offset, src, bytes);
        pendingBytes = std::max<int64_t>(pendingBytes, int64_t(offset + bytes));
    } else if (startVertex == 0 && count == vertexCount) {
        gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), src, GLUsage(bufferUsage));
    } else {
        gl.BufferSubData(GL_ARRAY_BUFFER, GLintptr(offset), GLsizeiptr(bytes), src);
    }
    return true;
}

bool OpenGLVertexBuffer::UploadFromBytes(const uint8_t* src, int32_t strideBytes, int32_t startVertex, int32_t count)
{
    if (!src || count <= 0 || strideBytes <= 0 || startVertex < 0 || int64_t(startVertex) + count > vertexCount ||
        strideBytes / 4 < data32PerVertex || !Allocated())
        return false;
    const size_t vertexSize = size_t(data32PerVertex) * 4;
    if (size_t(strideBytes) == vertexSize)
        return Store(src, startVertex, count);
    // Vertices further apart than a vertex: gathered first.
    std::vector<uint8_t> packed(size_t(count) * vertexSize);
    for (int32_t v = 0; v < count; ++v)
        std::memcpy(&packed[size_t(v) * vertexSize], src + size_t(v) * size_t(strideBytes), vertexSize);
    return Store(packed.data(), startVertex, count);
}

bool OpenGLVertexBuffer::UploadFromDoubles(const double* src, int32_t startVertex, int32_t count)
{
    if (!src || count <= 0 || startVertex < 0 || int64_t(startVertex) + count > vertexCount || !Allocated())
        return false;
    const size_t n = size_t(count) * size_t(data32PerVertex);
    std::vector<float> floats(n);
    for (size_t i = 0; i < n; ++i)
        floats[i] = float(src[i]);
    return Store(reinterpret_cast<const uint8_t*>(floats.data()), startVertex, count);
}

// ---- index buffers

OpenGLIndexBuffer::OpenGLIndexBuffer(OpenGLContext3DBackend* backend, int32_t numIndices, int32_t usage)
    : Context3DIndexBuffer(backend, numIndices, usage)
{
}

OpenGLIndexBuffer::~OpenGLIndexBuffer() { ReleaseStorage(); }

void OpenGLIndexBuffer::Detach()
{
    ReleaseStorage();
    indexCount = 0;
    Context3DIndexBuffer::Detach();
}

bool OpenGLIndexBuffer::IsValid() const { return backend() && indexCount > 0 && Allocated(); }

void OpenGLIndexBuffer::ReleaseStorage()
{
    OpenGLContext3DBackend* b = BufferOwner(this);
    if (bufferName && b) {
        GLResourceScope scope(b);
        if (!scope.failed()) {
            b->host()->BeforeDelete();
            b->gl().DeleteBuffers(1, &bufferName);
            if (b->cache.boundElementBuffer == id())
                b->cache.boundElementBuffer = 0;
        }
    }
    bufferName = 0;
    memory.reset();
    if (reservedBytes && b)
        b->ReleaseResourceBudget(kKindIndexBuffer, reservedBytes);
    reservedBytes = 0;
    pendingBytes = 0;
}

bool OpenGLIndexBuffer::Allocate(int32_t numIndices, int32_t usage)
{
    if (numIndices == indexCount && usage == bufferUsage && IsValid())
        return true;
    ReleaseStorage();
    OpenGLContext3DBackend* b = BufferOwner(this);
    if (!b || numIndices <= 0)
        return false;
    bufferUsage = usage;
    const uint64_t size = uint64_t(numIndices) * 2;
    if (b->useBufferObjects) {
        usesBufferObject = 1;
        GLResourceScope scope(b);
        if (scope.failed())
            return false;
        if (b->shadowCopies && numIndices <= kShadowIndexCountMax)
            memory = ZeroedArray<uint16_t>(size_t(numIndices));
        bufferName = MakeBufferObject(b, GL_ELEMENT_ARRAY_BUFFER, size, bufferUsage);
        if (!bufferName) {
            memory.reset();
            return false;
        }
    } else {
        usesBufferObject = 0;
        memory = ZeroedArray<uint16_t>(size_t(numIndices));
        if (!memory)
            return false;
    }
    indexCount = numIndices;
    return true;
}

bool OpenGLIndexBuffer::Store(const uint16_t* indices, int32_t start, int32_t count)
{
    if (!usesBufferObject) {
        std::memcpy(memory.get() + start, indices, size_t(count) * 2);
        return true;
    }
    OpenGLContext3DBackend* b = BufferOwner(this);
    GLResourceScope scope(b);
    if (scope.failed())
        return false;
    const GLFunctions& gl = b->gl();
    if (b->cache.boundElementBuffer != id()) {
        b->cache.boundElementBuffer = id();
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, bufferName);
    }
    if (memory) {
        std::memcpy(memory.get() + start, indices, size_t(count) * 2);
        pendingBytes = std::max<int64_t>(pendingBytes, 2 * (int64_t(start) + count));
    } else if (start == 0 && count == indexCount) {
        gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(count) * 2, indices, GLUsage(bufferUsage));
    } else {
        gl.BufferSubData(GL_ELEMENT_ARRAY_BUFFER, GLintptr(start) * 2, GLsizeiptr(count) * 2, indices);
    }
    return true;
}

bool OpenGLIndexBuffer::UploadFromShorts(const uint16_t* src, int32_t start, int32_t count)
{
    if (!src || start < 0 || count < 0 || int64_t(start) + count > indexCount || !Allocated())
        return false;
    std::vector<uint16_t> indices(static_cast<size_t>(count));
    if (!CopyIndices16(src, indices.data(), count))
        return false;
    return Store(indices.data(), start, count);
}

bool OpenGLIndexBuffer::UploadFromInts(const uint32_t* src, int32_t start, int32_t count)
{
    if (!src || start < 0 || count < 0 || int64_t(start) + count > indexCount || !Allocated())
        return false;
    std::vector<uint16_t> indices(static_cast<size_t>(count));
    if (!CopyIndices32(src, indices.data(), count))
        return false;
    return Store(indices.data(), start, count);
}

}  // namespace kestrel_stage3d
