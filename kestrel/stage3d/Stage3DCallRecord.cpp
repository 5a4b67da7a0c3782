/*
 * Writes traced Stage3D calls to the telemetry session, driven by one table of metric, record name
 * and field names. TraceStage3DCall first asks Stage3DTelemetryOf whether tracing is on, then
 * builds a record on the stack and hands it to the session under the metric of its descriptor. The
 * record supplies that descriptor as its traits and writes its values in field order. Rows,
 * descriptors and the Stage3DCall values share one numbering, so a new call needs its enumerator
 * and its row at the same position.
 */
#include "kestrel/stage3d/Stage3DCallRecord.h"

#include <vector>

#include "gc/GC.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/debugger/telemetry/PlayerTelemetry.h"
#include "kestrel/debugger/telemetry/Telemetry.h"
#include "kestrel/debugger/telemetry/TlmByteArray.h"
#include "kestrel/debugger/telemetry/TlmWriter.h"
#include "vm/core/ScriptObject.h"

namespace kestrel_stage3d {

namespace {

// A row lists fewer names than the array holds by leaving the rest out; aggregate initialisation
// makes those null, and the first null ends the list.
struct CallRow {
    const char* metric;
    const char* name;
    const char* fields[Stage3DCallRecord::kMaxFields];
};

// Shared by the texture and cube texture uploads, which name the elements one by one because an
// array member cannot be initialised from another array. The cube row adds "side" as its tenth
// field, which fills kMaxFields exactly.
constexpr const char* kTextureUploadFields[] = {"textureId", "srcdata", "srcbytesperline", "srcformat",
                                                "srccompressedformat", "srcw", "srch", "inverted", "miplevel"};

// In the order of Stage3DCall.
const CallRow kRows[] = {
    {".3d.as.Context3D.configureBackBuffer", "Context3D_configureBackBuffer",
     {"width", "height", "antialias", "depthstencil"}},
    {".3d.as.Context3D.clear", "Context3D_clear", {"red", "green", "blue", "alpha", "depth", "stencil", "mask"}},
    {".3d.as.Context3D.drawTriangles", "Context3D_drawTriangles", {"indexBufferId", "firstIndex", "numTriangles"}},
    {".3d.as.Context3D.present", "Context3D_present", {}},
    {".3d.as.Context3D.setVertexBufferAt", "Context3D_setVertexBufferAt",
     {"index", "vertexBufferId", "bufferOffset", "format"}},
    {".3d.as.Context3D.setProgram", "Context3D_setProgram", {"programId"}},
    {".3d.as.Context3D.setProgramConstantsDouble", "Context3D_setProgramConstantsDouble",
     {"programType", "firstRegister", "data", "numRegisters"}},
    {".3d.as.Context3D.setProgramConstants", "Context3D_setProgramConstants",
     {"programType", "firstRegister", "data", "numRegisters"}},
    {".3d.as.Context3D.createIndexBuffer", "Context3D_createIndexBuffer", {"count", "resultId"}},
    {".3d.as.Context3D.createVertexBuffer", "Context3D_createVertexBuffer", {"count", "dwordsPerVertex", "resultId"}},
    {".3d.as.Context3D.createProgram", "Context3D_createProgram", {"resultId"}},
    {".3d.as.Context3D.createRectangleTexture", "Context3D_createRectangleTexture",
     {"width", "height", "format", "optimizeForRenderToTexture", "resultId"}},
    {".3d.as.Context3D.createTexture", "Context3D_createTexture",
     {"width", "height", "format", "optimizeForRenderToTexture", "streamingLevels", "resultId"}},
    {".3d.as.Context3D.createCubeTexture", "Context3D_createCubeTexture",
     {"size", "format", "optimizeForRenderToTexture", "streamingLevels", "resultId"}},
    {".3d.as.Context3D.setStencilActions", "Context3D_setStencilActions",
     {"triangleFace", "compareMode", "actionOnBothPass", "actionOnDepthFail", "actionOnDepthPassStencilFail"}},
    {".3d.as.Context3D.setStencilReferenceValue", "Context3D_setStencilReferenceValue",
     {"referenceValue", "readMask", "writeMask"}},
    {".3d.as.Context3D.setDepthTest", "Context3D_setDepthTest", {"depthMask", "passCompareMode"}},
    {".3d.as.Context3D.setScissorRectangle", "Context3D_setScissorRectangle", {"x", "y", "w", "h"}},
    {".3d.as.Context3D.setTextureAt", "Context3D_setTextureAt", {"sampler", "textureId"}},
    {".3d.as.Context3D.setSamplerStateAt", "Context3D_setSamplerStateAt", {"sampler", "wrapi", "filteri", "mipfilteri"}},
    {".3d.as.Context3D.setCulling", "Context3D_setCulling", {"triangleFaceToCull"}},
    {".3d.as.Context3D.setRenderToTexture", "Context3D_setRenderToTexture",
     {"textureId", "enableDepthAndStencil", "surfaceSelector", "antiAlias", "coloroutputindex"}},
    {".3d.as.Context3D.setBlendFactors", "Context3D_setBlendFactors", {"sourceFactor", "destFactor"}},
    {".3d.as.Context3D.setColorMask", "Context3D_setColorMask", {"red", "green", "blue", "alpha"}},
    {".3d.as.Context3D.drawToBitmapData", "Context3D_drawToBitmapData", {}},
    {".3d.as.Stage3D.requestContext3D", "Stage3D_requestContext3D", {"mode", "profile"}},
    {".3d.as.IndexBuffer.upload32", "IndexBuffer3D_upload32", {"indexBufferId", "source", "offset", "count"}},
    {".3d.as.IndexBuffer.upload16", "IndexBuffer3D_upload16", {"indexBufferId", "source", "offset", "count"}},
    {".3d.as.IndexBuffer.dispose", "IndexBuffer3D_dispose", {"indexBufferId", "disposedByGC"}},
    {".3d.as.VertexBuffer.uploadDouble", "VertexBuffer3D_uploadDouble",
     {"vertexBufferId", "source", "startVertex", "countVertices"}},
    {".3d.as.VertexBuffer.upload", "VertexBuffer3D_upload",
     {"vertexBufferId", "src", "bytesPerVertex", "startVertex", "numVertices"}},
    {".3d.as.VertexBuffer.dispose", "VertexBuffer3D_dispose", {"vertexBufferId", "disposedByGC"}},
    {".3d.as.Program3D.upload", "Program3D_upload", {"programId", "vertexProgram", "fragmentProgram"}},
    // Named after its class and operation like the rest of the family.
    {".3d.as.Program3D.dispose", "Program3D_dispose", {"programId", "disposedByGC"}},
    {".3d.as.Texture.Upload", "Texture3D_upload",
     {kTextureUploadFields[0], kTextureUploadFields[1], kTextureUploadFields[2], kTextureUploadFields[3],
      kTextureUploadFields[4], kTextureUploadFields[5], kTextureUploadFields[6], kTextureUploadFields[7],
      kTextureUploadFields[8]}},
    {".3d.as.CubeTexture.Upload", "CubeTexture3D_upload",
     {kTextureUploadFields[0], kTextureUploadFields[1], kTextureUploadFields[2], kTextureUploadFields[3],
      kTextureUploadFields[4], kTextureUploadFields[5], kTextureUploadFields[6], kTextureUploadFields[7],
      kTextureUploadFields[8], "side"}},
    {".3d.as.Texture.dispose", "Texture3D_dispose", {"textureId", "disposedByGC"}},
    {".3d.as.CubeTexture.dispose", "CubeTexture3D_dispose", {"textureId", "disposedByGC"}},
    {".3d.as.Texture.beginFullUpload", "Texture3D_beginFullUpload", {"textureId"}},
    {".3d.as.CubeTexture.beginFullUpload", "CubeTexture3D_beginFullUpload", {"textureId"}},
    {".3d.as.Texture.endFullUpload", "Texture3D_endFullUpload", {"textureId"}},
    {".3d.as.CubeTexture.endFullUpload", "CubeTexture3D_endFullUpload", {"textureId"}},
    // One level and no compression: fewer fields than the other textures' uploads.
    {".3d.as.RectangleTexture.Upload", "RectangleTexture3D_upload",
     {"textureId", "srcdata", "srcbytesperline", "srcformat", "srcw", "srch", "inverted"}},
    {".3d.as.RectangleTexture.dispose", "RectangleTexture3D_dispose", {"textureId", "disposedByGC"}},
};
// Checks the number of rows, not their order: two swapped rows still compile, and each call would
// then be written under the other's name and fields.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == size_t(Stage3DCall::Count), "one row per traced call");

// Gives 0 for Present, whose list is empty. The bound is tested first because a row with all ten
// names has no null to stop at.
int32_t FieldCount(const CallRow& row)
{
    int32_t n = 0;
    while (n < Stage3DCallRecord::kMaxFields && row.fields[n])
        ++n;
    return n;
}

}  // namespace

// The call is used as an index without a check, so it must be a real call and not Count.
const Context3DDescriptor& Stage3DCallRecord::DescriptorOf(Stage3DCall call)
{
    // Built once under the guard of a function-local static, and kept for the process so
    // that records written while statics are torn down still find theirs.
    static const std::vector<Context3DDescriptor>* all = [] {
        auto* made = new std::vector<Context3DDescriptor>();
        // The vector is not changed once this lambda returns, which keeps the references handed
        // out by DescriptorOf valid.
        made->reserve(size_t(Stage3DCall::Count));
        for (const CallRow& row : kRows)
            made->emplace_back(row.metric, row.name, row.fields, FieldCount(row));
        return made;
    }();
    return (*all)[size_t(call)];
}

// count_ runs through both loops and ends at the call's field count, so the values line up with
// the names. DrawTriangles has three fields: two values leave count_ at 2 and the second loop adds
// Int(0) at index 2, while five values stop after the third. FieldCount never exceeds kMaxFields,
// which keeps both loops inside values_.
Stage3DCallRecord::Stage3DCallRecord(Stage3DCall call, const Stage3DCallValue* values, size_t count) : call_(call)
{
    const int32_t fields = DescriptorOf(call).GetFieldCount();
    for (size_t i = 0; i < count && count_ < fields; ++i)
        values_[count_++] = values[i];
    for (; count_ < fields; ++count_)
        values_[count_] = Stage3DCallValue::Int(0);
}

// The traits interface wants a non-const pointer. The descriptor is shared by all records of the
// same call, so nothing may be changed through it.
TlmTraits* Stage3DCallRecord::GetDescriptor() const { return const_cast<Context3DDescriptor*>(&DescriptorOf(call_)); }

// No names go out here: a value belongs to the field at the same position in the table, so callers
// must pass their arguments in the row's order. The kind selects the one member that was filled
// in; the others hold their defaults.
void Stage3DCallRecord::WriteFields(TlmWriter* writer) const
{
    for (int32_t i = 0; i < count_; ++i) {
        const Stage3DCallValue& v = values_[i];
        switch (v.kind) {
        case Stage3DCallValue::kBool:
            writer->WriteBool(v.b);
            break;
        case Stage3DCallValue::kInt:
            writer->WriteInt(v.i);
            break;
        case Stage3DCallValue::kUint:
            writer->WriteUint(v.u);
            break;
        case Stage3DCallValue::kId:
            writer->WriteSize(v.id);
            break;
        case Stage3DCallValue::kDouble:
            writer->WriteDouble(v.d);
            break;
        case Stage3DCallValue::kBytes:
            // Null data is written as a null array, which differs from a non-null pointer with
            // length 0, written as an empty one. The wrapper lives only for this one write.
            if (v.bytes) {
                TlmByteArray bytes(v.bytes, v.length);
                writer->WriteByteArray(&bytes);
            } else {
                writer->WriteByteArray(nullptr);
            }
            break;
        }
    }
}

// The core must be a PlayerAvmCore, as the cast is not checked. Each test guards the next: no
// telemetry, then no session, then a closed session, then an inactive 3D category all give null.
PlayerTelemetry* Stage3DTelemetryOf(corvex::AvmCore* core)
{
    PlayerTelemetry* telemetry = core ? static_cast<PlayerAvmCore*>(core)->telemetryOwner() : nullptr;
    if (!telemetry || !telemetry->Session() || !telemetry->Session()->IsSessionOpen() || !telemetry->stage3DActive())
        return nullptr;
    return telemetry;
}

void TraceStage3DCall(corvex::AvmCore* core, Stage3DCall call, const Stage3DCallValue* values, size_t count)
{
    PlayerTelemetry* telemetry = Stage3DTelemetryOf(core);
    if (!telemetry)
        return;
    // Built only once tracing is known to be on, so an untraced call stops at the test above. The
    // record and any bytes it points to are borrowed, and need to last only until WriteValue
    // returns.
    Stage3DCallRecord record(call, values, count);
    telemetry->Session()->WriteValue(Stage3DCallRecord::DescriptorOf(call).Metric(), &record, false);
}

// Meant for the dispose calls, whose rows hold an id and disposedByGC, matching the two values
// passed. The heap is tested before object->core() is used, since that machine may already be gone
// during teardown. The object itself is identified by its address alone.
void TraceCollectedDispose(const corvex::ScriptObject* object, Stage3DCall call)
{
    corvex::GC* gc = corvex::GC::getGC(object);
    if (!gc || gc->isDestroying())
        return;
    TraceStage3DCall(object->core(), call, {Stage3DCallValue::Id(object), Stage3DCallValue::Bool(true)});
}

}  // namespace kestrel_stage3d
