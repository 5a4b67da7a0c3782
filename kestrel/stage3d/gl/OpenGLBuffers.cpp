/*
 * Allocates, fills and frees the storage behind vertex and index buffers. An upload is checked
 * against the buffer's range, brought into the stored layout and handed to Store, which writes to
 * client memory, to a shadow copy or straight to GL, depending on what AllocateStorage set up.
 * Shadowed bytes wait until FlushShadow sends them. Bindings are recorded as resource ids in the
 * back end's state cache, and code that binds or deletes a buffer has to keep that record in step.
 * Releasing storage also hands back the budget reserved for it.
 */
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

// The cast holds because both constructors take an OpenGLContext3DBackend. A null back end comes
// through as null, which DropStorage, ReturnBudget and Allocate check for.
OpenGLContext3DBackend* BufferOwner(const Context3DResource* r)
{
    return static_cast<OpenGLContext3DBackend*>(r->backend());
}

GLenum GLUsage(int32_t usage) { return usage == kUsageDynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW; }

// The slot holds the id of the resource bound there, not its GL name, and 0 when none is recorded.
// It is a reference so that callers can both compare and update it.
uint32_t& BoundBufferOf(OpenGLContext3DBackend* b, uint32_t target)
{
    return target == GL_ARRAY_BUFFER ? b->cache.boundArrayBuffer : b->cache.boundElementBuffer;
}

// Null when memory runs out, which nothrow reports without an exception. Zeroing gives the parts
// not yet uploaded a defined value.
std::unique_ptr<uint8_t[]> ZeroedBytes(size_t n)
{
    std::unique_ptr<uint8_t[]> p(new (std::nothrow) uint8_t[n]);
    if (p)
        std::memset(p.get(), 0, n);
    return p;
}

// Returns what the script's creator took from the budget of `kind`.
void ReturnBudget(OpenGLContext3DBackend* b, int32_t kind, uint64_t* reservedBytes)
{
    // Clearing the amount makes a second call harmless, as when the destructor releases again
    // after Detach.
    if (*reservedBytes && b)
        b->ReleaseResourceBudget(kind, *reservedBytes);
    *reservedBytes = 0;
}

}  // namespace

// ---- shared

bool GLBufferStorage::AllocateStorage(OpenGLContext3DBackend* b, uint32_t target, uint64_t bytes, int32_t usage,
                                      bool shadow)
{
    // Client memory needs no GL call and so no context; the target, usage and shadow flag play no
    // part here.
    if (!b->useBufferObjects) {
        usesBufferObject = 0;
        memory = ZeroedBytes(size_t(bytes));
        return memory != nullptr;
    }
    usesBufferObject = 1;
    GLResourceScope scope(b);
    if (scope.failed())
        return false;
    // A shadow copy that cannot be allocated is not a failure: memory stays null and Store sends
    // its uploads straight to GL.
    if (shadow)
        memory = ZeroedBytes(size_t(bytes));
    const GLFunctions& gl = b->gl();
    gl.GenBuffers(1, &bufferName);
    if (!bufferName) {
        memory.reset();
        return false;
    }
    // The bind below displaces whatever the cache has on record and ends with nothing bound. A
    // stale id here would make Store skip a bind it needs and write into no buffer.
    BoundBufferOf(b, target) = 0;
    gl.BindBuffer(target, bufferName);
    // Null data reserves the full size without filling it, so that a later partial upload through
    // BufferSubData has storage to land in.
    gl.BufferData(target, GLsizeiptr(bytes), nullptr, GLUsage(usage));
    gl.BindBuffer(target, 0);
    if (gl.GetError() != GL_NO_ERROR) {
        gl.DeleteBuffers(1, &bufferName);
        bufferName = 0;
        memory.reset();
        return false;
    }
    return true;
}

void GLBufferStorage::DropStorage(OpenGLContext3DBackend* b, uint32_t target, uint32_t id)
{
    // The GL delete needs a back end and its context. When either is missing, the name, the memory
    // and the pending count are still cleared, so the object ends up unallocated in every case.
    if (bufferName && b) {
        GLResourceScope scope(b);
        if (!scope.failed()) {
            b->host()->BeforeDelete();
            b->gl().DeleteBuffers(1, &bufferName);
            // Deleting a bound buffer makes GL fall back to binding 0, and the cache has to
            // follow.
            if (BoundBufferOf(b, target) == id)
                BoundBufferOf(b, target) = 0;
        }
    }
    bufferName = 0;
    memory.reset();
    pendingBytes = 0;
}

// Trusts its callers: the range must lie inside the buffer and the storage must be allocated,
// since neither is checked here. False means that the context could not be taken and nothing was
// written.
bool GLBufferStorage::Store(OpenGLContext3DBackend* b, uint32_t target, uint32_t id, const void* src, size_t offset,
                            size_t bytes, bool whole, int32_t usage)
{
    if (!usesBufferObject) {
        std::memcpy(memory.get() + offset, src, bytes);
        return true;
    }
    GLResourceScope scope(b);
    if (scope.failed())
        return false;
    const GLFunctions& gl = b->gl();
    // With this combination the cached id is not relied on for vertex buffers, and the bind is
    // sent again even when it matches.
    const bool forceBind = target == GL_ARRAY_BUFFER && b->rebindEveryDraw && b->adreno;
    if (forceBind || BoundBufferOf(b, target) != id) {
        BoundBufferOf(b, target) = id;
        gl.BindBuffer(target, bufferName);
    }
    if (memory) {
        std::memcpy(memory.get() + offset, src, bytes);
        // A high-water mark, not a sum: 50 bytes at offset 100 make it 150, and a later 40 bytes
        // at offset 0 leave it there. Bytes below the mark that were not touched go out again with
        // the values the shadow already holds.
        pendingBytes = std::max<int64_t>(pendingBytes, int64_t(offset + bytes));
    } else if (whole) {
        // Replacing the whole store lets the driver give out fresh memory instead of waiting for
        // draws that still read the old contents.
        gl.BufferData(target, GLsizeiptr(bytes), src, GLUsage(usage));
    } else {
        gl.BufferSubData(target, GLintptr(offset), GLsizeiptr(bytes), src);
    }
    return true;
}

// Takes no scope and binds nothing, so the caller must have the context current and this buffer
// bound to target. Client memory has nothing pending, because Store returns before it counts, and
// leaves at the first check.
void GLBufferStorage::FlushShadow(OpenGLContext3DBackend* b, uint32_t target, uint64_t sizeBytes, int32_t usage)
{
    if (pendingBytes <= 0 || !memory)
        return;
    const GLFunctions& gl = b->gl();
    if (uint64_t(pendingBytes) == sizeBytes)
        gl.BufferData(target, GLsizeiptr(pendingBytes), memory.get(), GLUsage(usage));
    else
        gl.BufferSubData(target, 0, GLsizeiptr(pendingBytes), memory.get());
    pendingBytes = 0;
}

// ---- vertex buffers

OpenGLVertexBuffer::OpenGLVertexBuffer(OpenGLContext3DBackend* backend, int32_t numVertices, int32_t words,
                                       int32_t usage)
    : Context3DVertexBuffer(backend, numVertices, words, usage)
{
}

OpenGLVertexBuffer::~OpenGLVertexBuffer() { ReleaseStorage(); }

void OpenGLVertexBuffer::Detach()
{
    // Comes before the base class's Detach because releasing needs backend() and id() to delete
    // the buffer and return the budget.
    ReleaseStorage();
    vertexCount = data32PerVertex = 0;
    Context3DVertexBuffer::Detach();
}

bool OpenGLVertexBuffer::IsValid() const { return backend() && vertexCount > 0 && Allocated(); }

void OpenGLVertexBuffer::ReleaseStorage()
{
    DropStorage(BufferOwner(this), GL_ARRAY_BUFFER, id());
    ReturnBudget(BufferOwner(this), kKindVertexBuffer, &reservedBytes);
}

bool OpenGLVertexBuffer::Allocate(int32_t numVertices, int32_t words)
{
    // Same dimensions keep the storage and its contents. IsValid is part of the test because after
    // a failed allocation the old counts remain without storage, and a retry must not be taken for
    // done.
    if (numVertices == vertexCount && words == data32PerVertex && IsValid())
        return true;
    ReleaseStorage();
    OpenGLContext3DBackend* b = BufferOwner(this);
    if (!b || numVertices <= 0 || words <= 0)
        return false;
    // Widened to 64 bits before multiplying, so large counts do not overflow. On GPUs with shadow
    // copies, 1000 vertices of 8 words take 32000 bytes and get one; 1024 take 32768 and do not.
    const uint64_t size = uint64_t(numVertices) * uint64_t(words) * 4;
    if (!AllocateStorage(b, GL_ARRAY_BUFFER, size, bufferUsage, b->shadowCopies && size < kShadowVertexBytesBelow))
        return false;
    vertexCount = numVertices;
    data32PerVertex = words;
    return true;
}

bool OpenGLVertexBuffer::StoreVertices(const uint8_t* src, int32_t startVertex, int32_t count)
{
    const size_t vertexSize = size_t(data32PerVertex) * 4;
    return Store(BufferOwner(this), GL_ARRAY_BUFFER, id(), src, size_t(startVertex) * vertexSize,
                 size_t(count) * vertexSize, startVertex == 0 && count == vertexCount, bufferUsage);
}

bool OpenGLVertexBuffer::UploadFromBytes(const uint8_t* src, int32_t strideBytes, int32_t startVertex, int32_t count)
{
    // The sum is made in 64 bits so that a huge count cannot wrap past the range check. The stride
    // is compared in whole words: for 3-word vertices a stride of 14 passes as 3 words, while 11
    // counts as 2 and is refused.
    if (!src || count <= 0 || strideBytes <= 0 || startVertex < 0 || int64_t(startVertex) + count > vertexCount ||
        strideBytes / 4 < data32PerVertex || !Allocated())
        return false;
    const size_t vertexSize = size_t(data32PerVertex) * 4;
    if (size_t(strideBytes) == vertexSize)
        return StoreVertices(src, startVertex, count);
    // Vertices further apart than a vertex: gathered first.
    std::vector<uint8_t> packed(size_t(count) * vertexSize);
    // Reads only a vertex's own bytes at each step, so the source may end right after the last
    // vertex: 10 vertices of 12 bytes at stride 32 need 9 * 32 + 12 = 300 bytes.
    for (int32_t v = 0; v < count; ++v)
        std::memcpy(&packed[size_t(v) * vertexSize], src + size_t(v) * size_t(strideBytes), vertexSize);
    return StoreVertices(packed.data(), startVertex, count);
}

bool OpenGLVertexBuffer::UploadFromDoubles(const double* src, int32_t startVertex, int32_t count)
{
    if (!src || count <= 0 || startVertex < 0 || int64_t(startVertex) + count > vertexCount || !Allocated())
        return false;
    // The source is tightly packed, one double for each 32-bit word of a vertex, and each is
    // narrowed to float.
    const size_t n = size_t(count) * size_t(data32PerVertex);
    std::vector<float> floats(n);
    for (size_t i = 0; i < n; ++i)
        floats[i] = float(src[i]);
    return StoreVertices(reinterpret_cast<const uint8_t*>(floats.data()), startVertex, count);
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
    DropStorage(BufferOwner(this), GL_ELEMENT_ARRAY_BUFFER, id());
    ReturnBudget(BufferOwner(this), kKindIndexBuffer, &reservedBytes);
}

bool OpenGLIndexBuffer::Allocate(int32_t numIndices, int32_t usage)
{
    // Unlike a vertex buffer, a change of usage alone also reallocates and drops the contents.
    if (numIndices == indexCount && usage == bufferUsage && IsValid())
        return true;
    ReleaseStorage();
    OpenGLContext3DBackend* b = BufferOwner(this);
    if (!b || numIndices <= 0)
        return false;
    bufferUsage = usage;
    if (!AllocateStorage(b, GL_ELEMENT_ARRAY_BUFFER, uint64_t(numIndices) * 2, bufferUsage,
                         b->shadowCopies && numIndices <= kShadowIndexCountMax))
        return false;
    indexCount = numIndices;
    return true;
}

bool OpenGLIndexBuffer::RangeFits(const void* src, int32_t start, int32_t count) const
{
    // A count of 0 fits here, whereas the vertex uploads refuse it.
    return src && start >= 0 && count >= 0 && int64_t(start) + count <= indexCount && Allocated();
}

bool OpenGLIndexBuffer::UploadFromShorts(const uint16_t* src, int32_t start, int32_t count)
{
    // The size is clamped because the vector is made before the range check, and a negative count
    // would turn into an enormous size_t.
    std::vector<uint16_t> indices(static_cast<size_t>(std::max(count, 0)));
    if (!RangeFits(src, start, count) || !CopyIndices16(src, indices.data(), count))
        return false;
    return Store(BufferOwner(this), GL_ELEMENT_ARRAY_BUFFER, id(), indices.data(), size_t(start) * 2,
                 size_t(count) * 2, start == 0 && count == indexCount, bufferUsage);
}

bool OpenGLIndexBuffer::UploadFromInts(const uint32_t* src, int32_t start, int32_t count)
{
    std::vector<uint16_t> indices(static_cast<size_t>(std::max(count, 0)));
    // The range is checked before the source is read. Indices are stored in 16 bits, and when
    // CopyIndices32 answers false the upload ends with the buffer untouched.
    if (!RangeFits(src, start, count) || !CopyIndices32(src, indices.data(), count))
        return false;
    return Store(BufferOwner(this), GL_ELEMENT_ARRAY_BUFFER, id(), indices.data(), size_t(start) * 2,
                 size_t(count) * 2, start == 0 && count == indexCount, bufferUsage);
}

}  // namespace kestrel_stage3d
