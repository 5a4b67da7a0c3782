/*
 * Carries script calls on index buffers, vertex buffers and shader programs over to the back-end
 * resources behind them. An upload checks its source, fetches the object's resource, validates
 * sizes and ranges, calls Touch so that no queued command still reads the old content, and hands
 * the data to the back end; it also leaves a trace record. Init has to store a resource first:
 * without one, as after dispose, an upload returns without effect once its source arguments are
 * checked. Raise leaves by a long jump, which is why temporary copies are made after the last
 * check and busy marks are undone by hand.
 */
#include "kestrel/stage3d/Buffer3DObjects.h"

#include <cstring>
#include <vector>

#include "kestrel/stage3d/Context3DBackend.h"
#include "kestrel/stage3d/Context3DResource.h"
#include "kestrel/stage3d/Stage3DCallRecord.h"
#include "kestrel/stage3d/Stage3DScript.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/MethodEnv.h"

namespace kestrel_stage3d {

namespace {

using TV = Stage3DCallValue;

// The dispose record of a buffer or program that a script disposes while it holds its resource.
void TraceDispose(corvex::AvmCore* core, Stage3DCall call, const void* self)
{
    TraceStage3DCall(core, call, {TV::Id(self), TV::Bool(false)});
}

// A changed resource: no queued command may still read it, and it carries a new id.
void Touch(Context3DResource* r)
{
    r->WaitUntilUnused();
    r->RenewId();
}

// Gives up the object's single reference. The pointer comes in by reference so that the object's
// own field becomes null, which is what marks it as disposed; a second dispose finds null and
// returns at once.
template <class R> void Drop(R*& resource)
{
    if (!resource)
        return;
    resource->WaitUntilUnused();
    // The field is cleared before Release, so whatever runs during the release already sees the
    // object as disposed.
    R* r = resource;
    resource = nullptr;
    r->Release();
}

// The resource an upload goes to: null (the call does nothing) after dispose; Error 3694
// once the context went.
template <class R> R* UploadTarget(corvex::MethodEnv* env, R* resource)
{
    if (resource && !resource->backend())
        Raise(env, kClassError, kDisposed);
    return resource;
}

// Unpacks a script value into the vector type V; the result is not null. Null and undefined go to
// CheckNonNull, while a number, a string or an object of another class gives TypeError 1034.
template <class V> V* VectorOf(corvex::MethodEnv* env, corvex::Atom data)
{
    // The address of data merely stands for "not null" here, since the atom itself is a tagged
    // value and not a pointer.
    CheckNonNull(env, corvex::isNullOrUndefined(data) ? nullptr : &data, "data");
    // Only an atom of object kind carries a ScriptObject pointer, so the kind is tested before the
    // cast. dynamic_cast lets null through, so both failures end in the one check below.
    auto* o = dynamic_cast<V*>(corvex::atomKind(data) == corvex::kObjectType
                                   ? static_cast<corvex::ScriptObject*>(corvex::atomPtr(data))
                                   : nullptr);
    // A vector of another element type is no valid source.
    if (!o)
        Raise(env, kClassTypeError, 1034, {});
    return o;
}

}  // namespace

// ---- IndexBuffer3D

IndexBuffer3DObject::~IndexBuffer3DObject()
{
    // dispose leaves the pointer null, so a resource gets its dispose record either there or here,
    // not twice.
    if (resource_) {
        TraceCollectedDispose(this, Stage3DCall::IndexBufferDispose);
        resource_->Release();
    }
    resource_ = nullptr;
}

void IndexBuffer3DObject::Init(corvex::MethodEnv* env, Context3DBackend* backend, uint32_t numIndices,
                               int32_t bufferUsage)
{
    // Stored before the check, so a buffer that was made but is not valid is still released by the
    // destructor after the raise.
    resource_ = backend->CreateIndexBuffer(int32_t(numIndices), bufferUsage);
    if (!resource_ || !resource_->IsValid())
        Raise(env, kClassArgumentError, kBufferCreationFailed);
    // Gives the tracker the buffer's size in indices. Uploads later report their ranges through
    // MarkClean, and a false from it becomes a RangeError.
    resource_->pending.Reset(numIndices);
}

// Takes entries 0 to count - 1 of the vector; startOffset moves only the destination. With
// startOffset 6 and count 3, entries 0 to 2 go to indices 6 to 8.
void IndexBuffer3DObject::uploadFromVector(corvex::MethodEnv* env, IndexBuffer3DObject* self, corvex::Atom data,
                                           int32_t startOffset, int32_t count)
{
    auto* v = VectorOf<corvex::UIntVectorObject>(env, data);
    Context3DIndexBuffer* r = self->resource_;
    if (!r)
        return;
    const uint32_t length = v->getLength();
    // The sign is tested first because the cast would turn -1 into 4294967295. This check also
    // precedes the one for a lost context, so a bad count gives the RangeError in either case.
    if (count < 0 || uint32_t(count) > length)
        Raise(env, kClassRangeError, kBadInputSize);
    if (!r->backend())
        Raise(env, kClassError, kDisposed);
    Touch(r);
    // A negative offset stops the condition before the cast, so MarkClean sees only real offsets.
    if (startOffset < 0 || !r->pending.MarkClean(uint32_t(startOffset), uint32_t(count)))
        Raise(env, kClassRangeError, kBadInputSize);
    // The entries are gathered into one plain array for the back end. It is made after the last
    // Raise of this method, because a long jump would not run its destructor.
    std::vector<uint32_t> values(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        values[size_t(i)] = v->entry(uint32_t(i));
    r->UploadFromInts(values.data(), startOffset, count);
    TraceStage3DCall(env->core(), Stage3DCall::IndexBufferUpload32,
                     {TV::Id(self), TV::Bytes(values.data(), uint32_t(count) * 4), TV::Int(startOffset), TV::Int(count)});
}

// Reads 16-bit indices, two bytes each: count 6 at byteArrayOffset 4 needs the 12 bytes from 4 to
// 15. byteArrayOffset counts bytes, startOffset counts indices.
void IndexBuffer3DObject::uploadFromByteArray(corvex::MethodEnv* env, IndexBuffer3DObject* self,
                                              corvex::ScriptObject* data, int32_t byteArrayOffset,
                                              int32_t startOffset, int32_t count)
{
    CheckNonNull(env, data, "data");
    Context3DIndexBuffer* r = UploadTarget(env, self->resource_);
    if (!r)
        return;
    const ByteView bytes = BytesOf(data);
    // The product is taken in 64 bits, so a large count cannot wrap. MarkClean stands last because
    // it changes the tracker: a call refused for its byte range leaves the tracker as it was.
    if (startOffset < 0 || count < 0 || !ByteRangeFits(bytes, byteArrayOffset, uint64_t(count) * 2) ||
        !r->pending.MarkClean(uint32_t(startOffset), uint32_t(count)))
        Raise(env, kClassRangeError, kBadInputSize);
    Touch(r);
    // Another worker may write a shared array while the indices are read: read a copy.
    const uint8_t* src = bytes.data + byteArrayOffset;
    std::vector<uint16_t> indices(static_cast<size_t>(count));
    // Copying bytes also copes with an odd byteArrayOffset, where the source is not aligned for
    // uint16_t.
    std::memcpy(indices.data(), src, size_t(count) * 2);
    r->UploadFromShorts(indices.data(), startOffset, count);
    TraceStage3DCall(env->core(), Stage3DCall::IndexBufferUpload16,
                     {TV::Id(self), TV::Bytes(indices.data(), uint32_t(count) * 2), TV::Uint(uint32_t(startOffset)),
                      TV::Uint(uint32_t(count))});
}

void IndexBuffer3DObject::dispose(corvex::MethodEnv* env, IndexBuffer3DObject* self)
{
    // Traced while the resource is still held; after Drop nothing would tell a first dispose from
    // a repeated one.
    if (self->resource_)
        TraceDispose(env->core(), Stage3DCall::IndexBufferDispose, self);
    Drop(self->resource_);
}

// ---- VertexBuffer3D

VertexBuffer3DObject::~VertexBuffer3DObject()
{
    if (resource_) {
        TraceCollectedDispose(this, Stage3DCall::VertexBufferDispose);
        resource_->Release();
    }
    resource_ = nullptr;
}

void VertexBuffer3DObject::Init(corvex::MethodEnv* env, Context3DBackend* backend, uint32_t numVertices,
                                uint32_t data32PerVertex, int32_t bufferUsage)
{
    resource_ = backend->CreateVertexBuffer(int32_t(numVertices), int32_t(data32PerVertex), bufferUsage);
    if (!resource_ || !resource_->IsValid())
        Raise(env, kClassArgumentError, kBufferCreationFailed);
    // Counted in whole vertices, not in 32-bit words, to match the ranges that the uploads pass to
    // MarkClean.
    resource_->pending.Reset(numVertices);
}

// Expects one Number for each 32-bit word of a vertex, so 10 vertices of 5 words need at least 50
// entries; extra entries are ignored. Reading starts at entry 0, and startVertex applies to the
// buffer.
void VertexBuffer3DObject::uploadFromVector(corvex::MethodEnv* env, VertexBuffer3DObject* self, corvex::Atom data,
                                            int32_t startVertex, int32_t numVertices)
{
    auto* v = VectorOf<corvex::DoubleVectorObject>(env, data);
    Context3DVertexBuffer* r = UploadTarget(env, self->resource_);
    if (!r)
        return;
    const uint32_t words = uint32_t(numVertices) * uint32_t(r->data32PerVertex);
    if (numVertices < 0 || v->getLength() < words)
        Raise(env, kClassRangeError, kBadInputSize);
    Touch(r);
    if (startVertex < 0 || !r->pending.MarkClean(uint32_t(startVertex), uint32_t(numVertices)))
        Raise(env, kClassRangeError, kBadInputSize);
    // The size is known to fit the vector by now, and no Raise of this method follows that could
    // skip the destructor.
    std::vector<double> values(words);
    for (uint32_t i = 0; i < words; ++i)
        values[i] = v->entry(i);
    r->UploadFromDoubles(values.data(), startVertex, numVertices);
    // The record keeps the values as doubles, 8 bytes each, so 50 words are recorded as 400 bytes.
    TraceStage3DCall(env->core(), Stage3DCall::VertexBufferUploadDouble,
                     {TV::Id(self), TV::Bytes(values.data(), words * uint32_t(sizeof(double))), TV::Int(startVertex),
                      TV::Int(numVertices)});
}

void VertexBuffer3DObject::uploadFromByteArray(corvex::MethodEnv* env, VertexBuffer3DObject* self,
                                               corvex::ScriptObject* data, int32_t byteArrayOffset,
                                               int32_t startVertex, int32_t numVertices)
{
    CheckNonNull(env, data, "data");
    Context3DVertexBuffer* r = UploadTarget(env, self->resource_);
    if (!r)
        return;
    const ByteView bytes = BytesOf(data);
    // Bytes per vertex: 5 words give a stride of 20, and 10 such vertices need 200 bytes from
    // byteArrayOffset on.
    const uint64_t stride = uint64_t(r->data32PerVertex) * 4;
    // As for indices, MarkClean comes last so that a failed size check does not alter the tracker.
    if (startVertex < 0 || numVertices < 0 || !ByteRangeFits(bytes, byteArrayOffset, uint64_t(numVertices) * stride) ||
        !r->pending.MarkClean(uint32_t(startVertex), uint32_t(numVertices)))
        Raise(env, kClassRangeError, kBadInputSize);
    Touch(r);
    r->UploadFromBytes(bytes.data + byteArrayOffset, int32_t(stride), startVertex, numVertices);
    TraceStage3DCall(env->core(), Stage3DCall::VertexBufferUpload,
                     {TV::Id(self), TV::Bytes(bytes.data + byteArrayOffset, uint32_t(uint64_t(numVertices) * stride)),
                      TV::Uint(uint32_t(stride)), TV::Uint(uint32_t(startVertex)), TV::Uint(uint32_t(numVertices))});
}

void VertexBuffer3DObject::dispose(corvex::MethodEnv* env, VertexBuffer3DObject* self)
{
    if (self->resource_)
        TraceDispose(env->core(), Stage3DCall::VertexBufferDispose, self);
    Drop(self->resource_);
}

// ---- Program3D

Program3DObject::~Program3DObject()
{
    if (resource_) {
        TraceCollectedDispose(this, Stage3DCall::ProgramDispose);
        resource_->Release();
    }
    resource_ = nullptr;
}

// Raises nothing: if the back end returns null, the object behaves as if already disposed.
void Program3DObject::Init(Context3DBackend* backend) { resource_ = backend->CreateProgram(); }

namespace {

// The cast is unchecked, so the caller must pass a non-null ByteArrayObject; upload tests for null
// before it gets here.
corvex::ByteArray& ArrayOf(corvex::ScriptObject* byteArray)
{
    return static_cast<corvex::ByteArrayObject*>(byteArray)->byteArray();
}

// What follows the marking of both arrays as busy; it may raise.
void UploadBusyPrograms(corvex::MethodEnv* env, Program3DObject* self, Context3DProgram* r,
                        corvex::ScriptObject* vertexProgram, corvex::ScriptObject* fragmentProgram)
{
    const ByteView vertex = BytesOf(vertexProgram);
    const ByteView fragment = BytesOf(fragmentProgram);
    // Both programs are checked before Touch, so a refused pair leaves the resource's content and
    // id alone.
    if (vertex.length == 0 || fragment.length == 0)
        Raise(env, kClassArgumentError, kProgramTooShort);
    if (!vertex.littleEndian || !fragment.littleEndian)
        Raise(env, kClassArgumentError, kNotLittleEndian);
    // Recorded before the back end reads the programs, so the record exists even if UploadAgal
    // raises.
    TraceStage3DCall(env->core(), Stage3DCall::ProgramUpload,
                     {TV::Id(self), TV::Bytes(vertex.data, vertex.length), TV::Bytes(fragment.data, fragment.length)});
    // Read in place: shared arrays, which another worker could change, were refused.
    Touch(r);
    r->UploadAgal(vertex.data, vertex.length, fragment.data, fragment.length, env->toplevel());
}

}  // namespace

// Replaces both programs in one call. The errors have a fixed order: lost context, null arguments,
// shared arrays, then the content checks. After dispose, null arguments still raise, but valid
// ones do nothing.
void Program3DObject::upload(corvex::MethodEnv* env, Program3DObject* self, corvex::ScriptObject* vertexProgram,
                             corvex::ScriptObject* fragmentProgram)
{
    Context3DProgram* r = self->resource_;
    if (r && !r->backend())
        Raise(env, kClassError, kDisposed);
    CheckNonNull(env, vertexProgram, "source_vertex");
    CheckNonNull(env, fragmentProgram, "source_fragment");
    if (!r)
        return;
    // Busy arrays cannot be made shareable while the programs are read from them.
    corvex::ByteArray& vertex = ArrayOf(vertexProgram);
    corvex::ByteArray& fragment = ArrayOf(fragmentProgram);
    if (vertex.isShareable())
        Raise(env, kClassArgumentError, kSharedByteArray);
    // The former mark is kept and not assumed to be false, as the array may already be in use by
    // an outer call.
    const bool vertexWasBusy = vertex.inNativeUse;
    vertex.inNativeUse = true;
    if (fragment.isShareable()) {
        // No exception frame is active yet, so the mark has to be undone before this raise.
        vertex.inNativeUse = vertexWasBusy;
        Raise(env, kClassArgumentError, kSharedByteArray);
    }
    const bool fragmentWasBusy = fragment.inNativeUse;
    fragment.inNativeUse = true;
    // The errors leave by a long jump: catch them to give the arrays back first.
    corvex::AvmCore* core = env->core();
    corvex::ExceptionFrame ef;
    ef.beginTry(core);
    // fsetjmp returns 0 on the first pass and a non-zero value when an error jumps back. The saved
    // marks are set before it and not changed later, so they still hold after the jump.
    if (fsetjmp(ef.jmpbuf) == 0) {
        UploadBusyPrograms(env, self, r, vertexProgram, fragmentProgram);
        ef.endTry();
        // Undone in reverse order, which matters when one array serves as both programs:
        // fragmentWasBusy was then read as true, and only the vertex restore that follows brings
        // back the first value.
        fragment.inNativeUse = fragmentWasBusy;
        vertex.inNativeUse = vertexWasBusy;
    } else {
        ef.beginCatch();
        fragment.inNativeUse = fragmentWasBusy;
        vertex.inNativeUse = vertexWasBusy;
        // Thrown again once the marks are restored, so the script sees the original error.
        core->throwException(core->exceptionInFlight);
    }
}

void Program3DObject::dispose(corvex::MethodEnv* env, Program3DObject* self)
{
    if (self->resource_)
        TraceDispose(env->core(), Stage3DCall::ProgramDispose, self);
    Drop(self->resource_);
}

}  // namespace kestrel_stage3d
