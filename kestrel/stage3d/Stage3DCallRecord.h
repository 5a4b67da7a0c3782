#pragma once
// The records the traced Stage3D calls hand the telemetry session: one class of record per
// call, all of one shape (a descriptor naming the class and its fields, then the values), made
// on the native method's stack and written at once.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "kestrel/debugger/telemetry/TlmObject.h"
#include "kestrel/debugger/telemetry/TlmTraits.h"

namespace corvex {
class AvmCore;
class ScriptObject;
}
class PlayerTelemetry;

namespace kestrel_stage3d {

// The traced calls, in the order of their descriptor table.
enum class Stage3DCall : uint8_t {
    ConfigureBackBuffer,
    Clear,
    DrawTriangles,
    Present,
    SetVertexBufferAt,
    SetProgram,
    SetProgramConstantsDouble,
    SetProgramConstants,
    CreateIndexBuffer,
    CreateVertexBuffer,
    CreateProgram,
    CreateRectangleTexture,
    CreateTexture,
    CreateCubeTexture,
    SetStencilActions,
    SetStencilReferenceValue,
    SetDepthTest,
    SetScissorRectangle,
    SetTextureAt,
    SetSamplerStateAt,
    SetCulling,
    SetRenderToTexture,
    SetBlendFactors,
    SetColorMask,
    DrawToBitmapData,
    RequestContext3D,
    IndexBufferUpload32,
    IndexBufferUpload16,
    IndexBufferDispose,
    VertexBufferUploadDouble,
    VertexBufferUpload,
    VertexBufferDispose,
    ProgramUpload,
    ProgramDispose,
    TextureUpload,
    CubeTextureUpload,
    TextureDispose,
    CubeTextureDispose,
    TextureBeginFullUpload,
    CubeTextureBeginFullUpload,
    TextureEndFullUpload,
    CubeTextureEndFullUpload,
    RectangleTextureUpload,
    RectangleTextureDispose,
    Count
};

// One argument of a record, with its encoding.
struct Stage3DCallValue {
    enum Kind : uint8_t { kBool, kInt, kUint, kId, kDouble, kBytes };
    Kind kind = kInt;
    bool b = false;
    int32_t i = 0;
    uint32_t u = 0;
    uint64_t id = 0;
    double d = 0;
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;

    static Stage3DCallValue Bool(bool v) { return Made(kBool, [&](Stage3DCallValue& x) { x.b = v; }); }
    static Stage3DCallValue Int(int32_t v) { return Made(kInt, [&](Stage3DCallValue& x) { x.i = v; }); }
    static Stage3DCallValue Uint(uint32_t v) { return Made(kUint, [&](Stage3DCallValue& x) { x.u = v; }); }
    // A script object's identity: its address as a number, 0 for none.
    static Stage3DCallValue Id(const void* object)
    {
        return Made(kId, [&](Stage3DCallValue& x) { x.id = uint64_t(uintptr_t(object)); });
    }
    static Stage3DCallValue Double(double v) { return Made(kDouble, [&](Stage3DCallValue& x) { x.d = v; }); }
    // Sent as a byte array without being copied; the bytes live until the record is written.
    static Stage3DCallValue Bytes(const void* data, uint32_t count)
    {
        return Made(kBytes, [&](Stage3DCallValue& x) {
            x.bytes = static_cast<const uint8_t*>(data);
            x.length = data ? count : 0;
        });
    }

private:
    template <class Fill> static Stage3DCallValue Made(Kind kind, Fill fill)
    {
        Stage3DCallValue x;
        x.kind = kind;
        fill(x);
        return x;
    }
};

// The class of a record: its type name and field names, built once for the process, and the
// metric its records go under.
class Context3DDescriptor final : public TlmStaticTraits {
public:
    Context3DDescriptor(const char* metric, const char* name, const char* const* fields, int32_t count)
        : TlmStaticTraits(name, fields, count), metric_(metric) {}
    const char* GetName() const { return ClassName(); }
    int32_t GetFieldCount() const { return MemberCount(); }
    // Null outside 0..count-1.
    const char* GetFieldName(int32_t index) const { return MemberName(index); }
    const char* Metric() const { return metric_; }

private:
    const char* metric_;
};

class Stage3DCallRecord final : public TlmRecordValue {
public:
    static constexpr int kMaxFields = 10;
    // Values beyond the call's field count are dropped; missing ones are written as 0.
    Stage3DCallRecord(Stage3DCall call, std::initializer_list<Stage3DCallValue> values)
        : Stage3DCallRecord(call, values.begin(), values.size()) {}
    Stage3DCallRecord(Stage3DCall call, const Stage3DCallValue* values, size_t count);

    static const Context3DDescriptor& DescriptorOf(Stage3DCall call);
    TlmTraits* GetDescriptor() const;
    void WriteFields(TlmWriter* writer) const;

    TlmTraits* GetTraits() override { return GetDescriptor(); }
    void WriteSealedMembers(TlmWriter* writer) override { WriteFields(writer); }

private:
    Stage3DCall call_;
    int32_t count_ = 0;
    Stage3DCallValue values_[kMaxFields];
};

// The player's telemetry when the traced calls are written now: a session is open and its 3D
// category runs; null otherwise.
PlayerTelemetry* Stage3DTelemetryOf(corvex::AvmCore* core);

// Writes the call's record when the traced calls are written now.
void TraceStage3DCall(corvex::AvmCore* core, Stage3DCall call, const Stage3DCallValue* values, size_t count);
inline void TraceStage3DCall(corvex::AvmCore* core, Stage3DCall call, std::initializer_list<Stage3DCallValue> values)
{
    TraceStage3DCall(core, call, values.begin(), values.size());
}

// The dispose record (disposedByGC true) of an object the collector finalises while it still
// holds its resource; none while the heap itself is torn down, when the machine may be gone.
void TraceCollectedDispose(const corvex::ScriptObject* object, Stage3DCall call);

}  // namespace kestrel_stage3d
