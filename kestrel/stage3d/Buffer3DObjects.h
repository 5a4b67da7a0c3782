/*
 * Declares the script objects for index buffers, vertex buffers and shader programs, which share
 * one life cycle: Init stores the resource, the static methods work on it through an explicit
 * self, and dispose or the destructor releases it.
 */
#pragma once
// kestrel.display3D.IndexBuffer3D, VertexBuffer3D and Program3D: thin handles on back-end
// resources. Content never constructs them; Context3D's create methods do and initialise
// them here. Each holds one reference on its resource, null before Init and after dispose.
#include <cstdint>

#include "kestrel/stage3d/PlayerMadeClass.h"
#include "vm/core/ScriptObject.h"

namespace corvex {
class MethodEnv;
}

namespace kestrel_stage3d {

class Context3DBackend;
class Context3DIndexBuffer;
class Context3DProgram;
class Context3DVertexBuffer;

// Accepts indices from a vector of uint or as 16-bit values from a byte array.
class IndexBuffer3DObject : public corvex::ScriptObject {
public:
    using ScriptObject::ScriptObject;
    ~IndexBuffer3DObject() override;
    // ArgumentError 3672 when the back end could not make the buffer.
    void Init(corvex::MethodEnv* env, Context3DBackend* backend, uint32_t numIndices, int32_t bufferUsage);
    // A borrowed pointer: no reference is added, so a caller that keeps it past dispose needs one
    // of its own.
    Context3DIndexBuffer* resource() const { return resource_; }

    static void uploadFromVector(corvex::MethodEnv* env, IndexBuffer3DObject* self, corvex::Atom data,
                                 int32_t startOffset, int32_t count);
    // byteArrayOffset is in bytes, while startOffset and count are in indices.
    static void uploadFromByteArray(corvex::MethodEnv* env, IndexBuffer3DObject* self, corvex::ScriptObject* data,
                                    int32_t byteArrayOffset, int32_t startOffset, int32_t count);
    static void dispose(corvex::MethodEnv* env, IndexBuffer3DObject* self);

private:
    Context3DIndexBuffer* resource_ = nullptr;
};

class VertexBuffer3DObject : public corvex::ScriptObject {
public:
    using ScriptObject::ScriptObject;
    ~VertexBuffer3DObject() override;
    // data32PerVertex counts 32-bit words, so 5 means 20 bytes per vertex. Fails with the same
    // error as the index buffer's Init.
    void Init(corvex::MethodEnv* env, Context3DBackend* backend, uint32_t numVertices, uint32_t data32PerVertex,
              int32_t bufferUsage);
    Context3DVertexBuffer* resource() const { return resource_; }

    // The vector holds data32PerVertex entries for each vertex; startVertex and numVertices count
    // whole vertices.
    static void uploadFromVector(corvex::MethodEnv* env, VertexBuffer3DObject* self, corvex::Atom data,
                                 int32_t startVertex, int32_t numVertices);
    // Only byteArrayOffset is in bytes; the other two numbers count vertices.
    static void uploadFromByteArray(corvex::MethodEnv* env, VertexBuffer3DObject* self, corvex::ScriptObject* data,
                                    int32_t byteArrayOffset, int32_t startVertex, int32_t numVertices);
    static void dispose(corvex::MethodEnv* env, VertexBuffer3DObject* self);

private:
    Context3DVertexBuffer* resource_ = nullptr;
};

// Unlike the buffers it has no partial upload: a vertex and a fragment program are always replaced
// together.
class Program3DObject : public corvex::ScriptObject {
public:
    using ScriptObject::ScriptObject;
    ~Program3DObject() override;
    // Takes no env because it raises no error; a null result shows as a null resource().
    void Init(Context3DBackend* backend);
    Context3DProgram* resource() const { return resource_; }

    // Both arrays must be non-empty, little-endian and not shareable, or an ArgumentError is
    // raised.
    static void upload(corvex::MethodEnv* env, Program3DObject* self, corvex::ScriptObject* vertexProgram,
                       corvex::ScriptObject* fragmentProgram);
    static void dispose(corvex::MethodEnv* env, Program3DObject* self);

private:
    Context3DProgram* resource_ = nullptr;
};

using IndexBuffer3DClass = PlayerMadeClass<IndexBuffer3DObject>;
using VertexBuffer3DClass = PlayerMadeClass<VertexBuffer3DObject>;
using Program3DClass = PlayerMadeClass<Program3DObject>;

}  // namespace kestrel_stage3d
