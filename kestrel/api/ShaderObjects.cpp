/*
 * Decodes shader byte code into a program and script-visible parameter and input objects, then
 * copies both into snapshots that stand apart from later script changes. Fills, lines, blends and
 * filters first call ValidateShaderInputs, which throws on unusable bindings, and then
 * SnapshotShader, which writes current parameter values into a copy of the program and copies the
 * bound inputs. The fixedInputs count passed to both is the number of leading inputs taken as
 * supplied elsewhere: 0 for fills and lines, 1 for filters, 2 for blends. Exceptions raised while
 * decoding or filling a snapshot are caught, owned memory is released, and only then are they
 * thrown on.
 */
#include "kestrel/api/ShaderObjects.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "gc/GC.h"
#include "kestrel/api/BitmapDataObject.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/GraphicsObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/filters/ShaderFilter.h"
#include "kestrel/render/shader/ShaderByteCode.h"
#include "kestrel/render/shader/ShaderSnapshot.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/ByteArray.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/ObjectEncodingClasses.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CatchException.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Limit on each side of a ByteArray or Vector input. A BitmapData is not held to it, but is cut to
// 65535 a side in the snapshot.
constexpr int32_t kMaxShaderInputSide = 8192;
// Counts every declared input, the fixed ones included.
constexpr int32_t kMaxShaderInputs = 16;
// The blend mode "shader".
constexpr int32_t kShaderBlendMode = 15;

// Indexed by a parameter's type code. Codes 0 and 12 have no name, so the type property reads as
// null for them.
const char* const kShaderTypeNames[17] = {nullptr, "float",  "float2", "float3", "float4", "matrix2x2",
                                          "matrix3x3", "matrix4x4", "int", "int2", "int3", "int4",
                                          nullptr, "bool", "bool2", "bool3", "bool4"};

bool IsNumberVector(MethodEnv* env, Atom a) {
    return IsInstanceOfClass(a, env->toplevel()->builtinClass(ObjectEncodingClasses::kDoubleVectorClass));
}

bool IsByteArray(MethodEnv* env, Atom a) {
    return IsInstanceOfClass(a, env->toplevel()->builtinClass(Toplevel::kByteArrayClass));
}

String* ShaderText(AvmCore* core, const std::string& s) {
    return core->internStringUTF8(s.c_str(), int32_t(s.size()));
}

// Decodes into a ShaderData: every declaration becomes a property of the data. A report
// that throws stops the decode; its exception is handed back to be thrown once the decoder
// and the copy of the bytes are gone.
class ShaderDataDecoder : public ShaderByteCodeDecoder {
public:
    // The base class receives a bare pointer into `bytes`, so the vector has to outlive the
    // decoder. DecodeShaderData declares the copy before the decoder, which makes it the later of
    // the two to be destroyed.
    ShaderDataDecoder(MethodEnv* env, ShaderDataObject* data, const std::vector<uint8_t>& bytes)
        : ShaderByteCodeDecoder(bytes.data(), bytes.size()), env_(env), data_(data) {}
    // The first exception a report threw, or null. Once it is set, further reports do nothing.
    Exception* pending = nullptr;

protected:
    void OnKernelName(const std::string& name) override {
        Report([&] { SetProperty(data_, "name", ShaderText(Core(env_), name)->toAtom()); });
    }
    // A non-null `text` makes the entry a string and `value` is ignored; otherwise the integer is
    // stored.
    void OnKernelMetadata(const std::string& key, int32_t value, const std::string* text) override {
        Report([&] {
            AvmCore* core = Core(env_);
            data_->setAtomProperty(ShaderText(core, key)->toAtom(),
                                   text ? ShaderText(core, *text)->toAtom() : core->intToAtom(value));
        });
    }
    void OnParameterMetadataString(const std::string& p, const std::string& key, const std::string& value) override {
        Report([&] {
            AvmCore* core = Core(env_);
            ScriptObject* param = FindOrCreate(p, "kestrel.display.ShaderParameter");
            SetProperty(param, "name", ShaderText(core, p)->toAtom());
            param->setAtomProperty(ShaderText(core, key)->toAtom(), ShaderText(core, value)->toAtom());
        });
    }
    // Declaring a name again reuses its object and overwrites index and channels. A name already
    // held by something else fails: once the kernel's name is stored as the string property
    // "name", an input called "name" is refused by FindOrCreate and the decode stops.
    void OnInput(const std::string& name, int32_t index, int32_t channels) override {
        Report([&] {
            auto* input = static_cast<ShaderInputObject*>(FindOrCreate(name, "kestrel.display.ShaderInput"));
            data_->setAtomProperty(ShaderText(Core(env_), name)->toAtom(), input->toAtom());
            SetProperty(input, "name", ShaderText(Core(env_), name)->toAtom());
            input->index = index;
            input->channels = channels;
        });
    }
    // `first` is the position in the program of the parameter's first constant instruction.
    // FillShaderSnapshot later writes value k into instruction first + k, so this number has to
    // refer to the very program decoded along with it.
    void OnParameter(const std::string& name, int32_t mask, int32_t type, int32_t first, int32_t ordinal) override {
        Report([&] {
            auto* param = static_cast<ShaderParameterObject*>(FindOrCreate(name, "kestrel.display.ShaderParameter"));
            SetProperty(param, "name", ShaderText(Core(env_), name)->toAtom());
            param->mask = mask;
            param->firstSlot = first;
            param->index = ordinal;
            param->typeCode = type;
            data_->setAtomProperty(ShaderText(Core(env_), name)->toAtom(), param->toAtom());
        });
    }
    // With a key the array becomes metadata under that key; without one it becomes the parameter's
    // own value, which is what a snapshot reads until script assigns another.
    void OnParameterMetadataValues(const std::string& p, int32_t type, const float* floats, const int32_t* ints,
                                   int32_t count, const std::string* key) override {
        Report([&] {
            AvmCore* core = Core(env_);
            auto* param = static_cast<ShaderParameterObject*>(FindOrCreate(p, "kestrel.display.ShaderParameter"));
            auto* arrays = static_cast<ArrayClass*>(env_->toplevel()->builtinClass(Toplevel::kArrayClass));
            ArrayObject* values = arrays->newArray(0);
            // A type that holds no values gives an empty array, whatever `count` says.
            for (int32_t i = 0; i < count && ShaderTypeValueCount(type) > 0; ++i) {
                // Floats take precedence over ints; with neither pointer given the entries are 0.
                Atom v = floats ? core->doubleToAtom(double(floats[i])) : core->intToAtom(ints ? ints[i] : 0);
                values->push(&v, 1);
            }
            if (key)
                param->setAtomProperty(ShaderText(core, *key)->toAtom(), values->toAtom());
            else
                param->setValue(values);
        });
    }

private:
    // Runs one report under a catch, because creating objects and setting properties can throw.
    // The exception must not pass through the decoder's own frames, so it is kept in `pending` and
    // Stop() ends the decode.
    template <class F> void Report(F f) {
        if (pending) return;
        pending = catchException(Core(env_), f);
        if (pending) Stop();
    }
    void SetProperty(ScriptObject* o, const char* name, Atom value) {
        o->setAtomProperty(Core(env_)->internConstantStringLatin1(name)->toAtom(), value);
    }
    // The data's object of that name, which must be of the class; a new one when it has none.
    ScriptObject* FindOrCreate(const std::string& name, const char* cls) {
        // A newly made object is not linked to the data here; OnInput and OnParameter do that by
        // storing it under its name.
        AvmCore* core = Core(env_);
        Atom key = ShaderText(core, name)->toAtom();
        if (data_->hasAtomProperty(key)) {
            Atom v = data_->getAtomProperty(key);
            if (!IsInstanceOf(env_, v, cls)) env_->toplevel()->throwArgumentError(ErrorId::kInvalidParam);
            return static_cast<ScriptObject*>(atomPtr(v));
        }
        Atom argv[1] = {nullObjectAtom};
        return static_cast<ScriptObject*>(atomPtr(Top(env_)->findClassByName(cls)->construct(0, argv)));
    }

    MethodEnv* env_;
    ShaderDataObject* data_;
};

// Everything that owns memory lives here, so that it is gone before the caller throws.
ShaderDecodeError DecodeShaderData(MethodEnv* env, ShaderDataObject* data, ByteArray& array, Exception** pending) {
    // Decoding works on a private copy, so nothing a report does to the array can move or change
    // the bytes being read. A null pointer from the array gives an empty copy.
    const uint8_t* bytes = array.readableBytes();
    const std::vector<uint8_t> copy(bytes, bytes + (bytes ? array.getLength() : 0));
    ShaderDataDecoder decoder(env, data, copy);
    const bool ok = decoder.Decode();
    // The bytes were read as from the array itself: its position follows the decoder's.
    array.position = uint32_t(decoder.Offset());
    *pending = decoder.pending;
    // On failure the data keeps the fresh program that setByteCode gave it, without the decoded
    // code, while properties reported before the error stay in place.
    if (!ok) return decoder.Error();
    // Instruction 0 acts as a header: `src` holds the number of output channels and `extra` the
    // number of inputs used. Reading it relies on a successful decode giving at least one
    // instruction.
    data->program->code = std::move(decoder.Program());
    data->program->outputChannels = data->program->code[0].src;
    data->program->inputsUsed = data->program->code[0].extra;
    return ShaderDecodeError::kNone;
}

// Copies of the bound inputs and the parameters' values into the snapshot; may run script
// (the values' conversions), so nothing here owns memory of its own.
void FillShaderSnapshot(MethodEnv* env, ShaderDataObject* data, int32_t fixedInputs, ShaderSnapshot* s) {
    // This is the snapshot's own copy, so writing constants into it leaves the program in the
    // ShaderData as it was decoded.
    std::vector<ShaderInstruction>& program = s->program;
    for (int32_t i = data->nextNameIndex(0); i > 0; i = data->nextNameIndex(i)) {
        const Atom v = data->nextValue(i);
        if (IsInstanceOf(env, v, "kestrel.display.ShaderParameter")) {
            auto* p = static_cast<ShaderParameterObject*>(atomPtr(v));
            ScriptObject* values = p->value();
            // Without a value the constants stay as they were decoded.
            if (!values || p->firstSlot < 0) continue;
            const uint32_t length = values->getLengthProperty();
            const int32_t count = ShaderTypeValueCount(p->typeCode);
            // The shorter of the type's count and the list's length wins. For a type of three
            // values and a list of two, two constants are written and the third keeps its decoded
            // number.
            for (int32_t k = 0; k < count && uint32_t(k) < length; ++k) {
                const size_t at = size_t(p->firstSlot) + size_t(k);
                // Stops at the program's end or at the first instruction that is not a constant,
                // so a slot number that does not fit cannot overwrite an operation.
                if (at >= program.size() || program[at].op != kShaderConstant) break;
                const Atom e = values->getUintProperty(uint32_t(k));
                // A constant is 32 bits in `extra`. Floats are stored by bit pattern, so 1.0
                // becomes 0x3F800000 and not the integer 1; booleans become 0 or 1. Floats must be
                // tested first, as the next test is only a lower bound on the type code.
                if (ShaderTypeIsFloat(p->typeCode))
                    program[at].extra = std::bit_cast<int32_t>(float(AvmCore::number(e)));
                else if (p->typeCode >= kShaderTypeBool)
                    program[at].extra = AvmCore::boolean(e) ? 1 : 0;
                else
                    program[at].extra = AvmCore::integer(e);
            }
            continue;
        }
        if (!IsInstanceOf(env, v, "kestrel.display.ShaderInput")) continue;
        auto* in = static_cast<ShaderInputObject*>(atomPtr(v));
        // Fixed inputs are skipped, and the upper limit bounds the `index + 1` used below. With
        // fixedInputs at 2, inputs 0 and 1 are passed over and input 2 fills entry 3. A skipped or
        // unbound input leaves its entry untouched.
        if (in->index < fixedInputs || in->index >= kShaderSlots - 1 || !in->input()) continue;
        ShaderInputEntry& entry = s->inputs[in->index + 1];
        const Atom bound = in->input()->toAtom();
        if (IsInstanceOf(env, bound, "kestrel.display.BitmapData")) {
            BitmapDataCore* bitmap = static_cast<BitmapDataObject*>(in->input())->core();
            if (!bitmap) continue;
            bitmap->EnsureCanvas();
            Canvas* c = bitmap->GetCanvas();
            // Once the lock succeeds, each path below must reach UnlockBits, including the one
            // where no memory could be had for the copy.
            if (!c || !c->LockBits(nullptr)) continue;
            // The entry stores its size in 16 bits, so a larger bitmap loses its right and bottom
            // edges; without the limit a width of 65536 would be stored as 0.
            const int32_t w = std::min(c->Width(), 0xFFFF), h = std::min(c->Height(), 0xFFFF);
            // Keep's memory is the snapshot's and goes with it, so nothing is freed here.
            uint8_t* copy = c->GetBits() ? s->Keep(size_t(w) * size_t(h) * 4) : nullptr;
            if (copy) {
                const bool opaque = c->Format() == 0;
                // Rows are copied one at a time because the canvas may have a row stride other
                // than w * 4, while the copy is tightly packed.
                for (int32_t y = 0; y < h; ++y) {
                    auto* row = reinterpret_cast<uint32_t*>(copy + size_t(y) * size_t(w) * 4);
                    std::memcpy(row, c->GetBits() + int64_t(y) * c->GetRowBytes(), size_t(w) * 4);
                    // An opaque bitmap's alpha byte is not relied on: 0x00123456 becomes
                    // 0xFF123456.
                    if (opaque)
                        for (int32_t x = 0; x < w; ++x) row[x] |= 0xFF000000u;
                }
                entry = ShaderInputEntry{uint16_t(w), uint16_t(h), ShaderInputEntry::Format(kShaderPixels8, 4, w * 4),
                                         copy};
            }
            c->UnlockBits(true);
            continue;
        }
        const int32_t w = in->width, h = in->height, ch = in->channels;
        // Repeats the limits of ValidateShaderInputs, skipping where that one throws, since the
        // conversions above may have run script that changed these fields. At most 8192 * 8192 * 4
        // = 268435456 floats, or 1 GiB, can be asked for below.
        if (w < 1 || h < 1 || w > kMaxShaderInputSide || h > kMaxShaderInputSide || ch < 1 || ch > 4) continue;
        const size_t floats = size_t(w) * size_t(h) * size_t(ch);
        if (IsByteArray(env, bound)) {
            ByteArray& a = static_cast<ByteArrayObject*>(in->input())->byteArray();
            // The length is tested again right before the copy. An input of 2 by 2 with 3 channels
            // takes 12 floats, so at least 48 bytes. They are copied as they stand, with no change
            // of byte order.
            if (a.getLength() < floats * 4 || !a.readableBytes()) continue;
            uint8_t* copy = s->Keep(floats * 4);
            if (!copy) continue;
            std::memcpy(copy, a.readableBytes(), floats * 4);
            entry = ShaderInputEntry{uint16_t(w), uint16_t(h), ShaderInputEntry::Format(kShaderPixelsFloat, ch, w * ch * 4),
                                     copy};
        } else if (IsNumberVector(env, bound)) {
            auto* vec = static_cast<DoubleVectorObject*>(in->input());
            if (vec->getLength() < floats) continue;
            uint8_t* copy = s->Keep(floats * 4);
            if (!copy) continue;
            auto* out = reinterpret_cast<float*>(copy);
            // Doubles are narrowed to floats, so the entry has the same layout as one made from a
            // ByteArray.
            for (size_t k = 0; k < floats; ++k) out[k] = float(vec->entry(uint32_t(k)));
            entry = ShaderInputEntry{uint16_t(w), uint16_t(h), ShaderInputEntry::Format(kShaderPixelsFloat, ch, w * ch * 4),
                                     copy};
        }
    }
}

}  // namespace

// The data owns its program, which setByteCode replaces by deleting the old one.
ShaderDataObject::~ShaderDataObject() {
    delete program;
    program = nullptr;
}

ShaderParameterObject::~ShaderParameterObject() { m_value = nullptr; }
// The field is marked on the first step only; the base class gets the same cursor and its answer
// is returned. A new collected field needs a mark here and a barrier in its setter.
bool ShaderParameterObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) gc->markItem(m_value);
    return ScriptObject::gcTrace(gc, cursor);
}
// Stores go through the barrier so that the collector learns of the new reference; a plain
// assignment could let the value be freed while still in use.
void ShaderParameterObject::setValue(ScriptObject* value) { GC::writeBarrierRC(&m_value, value); }

ShaderInputObject::~ShaderInputObject() { m_input = nullptr; }
bool ShaderInputObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) gc->markItem(m_input);
    return ScriptObject::gcTrace(gc, cursor);
}
void ShaderInputObject::setInput(ScriptObject* input) { GC::writeBarrierRC(&m_input, input); }

ShaderObject::~ShaderObject() { m_data = nullptr; }
bool ShaderObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) gc->markItem(m_data);
    return ScriptObject::gcTrace(gc, cursor);
}
void ShaderObject::setData(ShaderDataObject* data) { GC::writeBarrierRC(&m_data, data); }

// The native filter is created here, and each cast of filter() to NativeShaderFilter in the code
// below depends on it being of that type.
ShaderFilterObject::ShaderFilterObject(VTable* vtable, ScriptObject* delegate)
    : FilterObject(vtable, delegate, new NativeShaderFilter) {}
ShaderFilterObject::~ShaderFilterObject() { m_shader = nullptr; }
bool ShaderFilterObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) gc->markItem(m_shader);
    return FilterObject::gcTrace(gc, cursor);
}
void ShaderFilterObject::setShader(ShaderObject* shader) {
    GC::writeBarrierRC(&m_shader, shader);
    // A new shader makes the snapshot stale: the next use takes a new one.
    static_cast<NativeShaderFilter*>(filter())->SetShader(shader, nullptr);
}

// The null and shared-array checks come first, so a refused argument changes nothing. After them
// the array's endian is set to little and its position rewound, both of which script can observe.
void ShaderNatives::setByteCode(Env* env, ShaderDataObject* self, ScriptObject* byteCode) {
    Top(env)->checkNull(byteCode, "byteCode");
    auto* bytes = static_cast<ByteArrayObject*>(byteCode);
    if (bytes->byteArray().isShareable()) CallerTop(env)->throwArgumentError(ErrorId::kSharedByteArrayRefused);
    ByteArrayObject::set_endian(env, bytes, env->core()->internConstantStringLatin1("littleEndian"));
    bytes->byteArray().position = 0;
    // The old program goes before decoding starts, so a failed decode does not leave the previous
    // shader in use.
    delete self->program;
    self->program = new ShaderDataProgram;
    Exception* pending = nullptr;
    const ShaderDecodeError error = DecodeShaderData(env, self, bytes->byteArray(), &pending);
    // A report's exception comes before the decoder's own error, because that error may merely
    // reflect the stop the exception caused.
    if (pending) env->core()->throwException(pending);
    if (error == ShaderDecodeError::kEndOfData) CallerTop(env)->throwEOFError(ErrorId::kEndOfFileEncountered);
    if (error != ShaderDecodeError::kNone) CallerTop(env)->throwArgumentError(ErrorId::kInvalidParam);
}

String* ShaderNatives::parameter_get_type(Env* env, ShaderParameterObject* self) {
    const int32_t t = self->typeCode;
    // The range test guards the 17-entry table against codes outside 0 to 16.
    const char* name = t >= 0 && t <= 16 ? kShaderTypeNames[t] : nullptr;
    return name ? env->core()->internConstantStringLatin1(name) : nullptr;
}
int32_t ShaderNatives::parameter_get_index(Env*, ShaderParameterObject* self) { return self->index; }
ScriptObject* ShaderNatives::parameter_get_value(Env*, ShaderParameterObject* self) { return self->value(); }
void ShaderNatives::parameter_set_value(Env*, ShaderParameterObject* self, ScriptObject* value) {
    self->setValue(value);
}

Atom ShaderNatives::input_get_input(Env*, ShaderInputObject* self) {
    return self->input() ? self->input()->toAtom() : nullObjectAtom;
}
// Only the kind of object is checked here. Size and length are left to ValidateShaderInputs at the
// time of use, so script may set input, width and height in any order.
void ShaderNatives::input_set_input(Env* env, ShaderInputObject* self, Atom value) {
    if (!IsInstanceOf(env, value, "kestrel.display.BitmapData") && !IsByteArray(env, value) &&
        !IsNumberVector(env, value))
        CallerTop(env)->throwArgumentError(ErrorId::kInvalidParam);
    self->setInput(static_cast<ScriptObject*>(atomPtr(value)));
}
int32_t ShaderNatives::input_get_width(Env*, ShaderInputObject* self) { return self->width; }
void ShaderNatives::input_set_width(Env*, ShaderInputObject* self, int32_t value) { self->width = value; }
int32_t ShaderNatives::input_get_height(Env*, ShaderInputObject* self) { return self->height; }
void ShaderNatives::input_set_height(Env*, ShaderInputObject* self, int32_t value) { self->height = value; }
int32_t ShaderNatives::input_get_channels(Env*, ShaderInputObject* self) { return self->channels; }
int32_t ShaderNatives::input_get_index(Env*, ShaderInputObject* self) { return self->index; }

ShaderDataObject* ShaderNatives::shader_get_data(Env*, ShaderObject* self) { return self->data(); }
void ShaderNatives::shader_set_data(Env*, ShaderObject* self, ShaderDataObject* value) { self->setData(value); }
String* ShaderNatives::shader_get_precisionHint(Env* env, ShaderObject* self) {
    return env->core()->internConstantStringLatin1(self->precisionHint == 1 ? "fast" : "full");
}
void ShaderNatives::shader_set_precisionHint(Env* env, ShaderObject* self, String* value) {
    AvmCore* core = env->core();
    // Interning makes equal strings the same pointer, which the comparisons below depend on. Null
    // matches neither name and is refused.
    String* v = value ? core->internString(value) : nullptr;
    if (v == core->internConstantStringLatin1("full"))
        self->precisionHint = 0;
    else if (v == core->internConstantStringLatin1("fast"))
        self->precisionHint = 1;
    else
        CallerTop(env)->throwArgumentError(ErrorId::kInvalidParam);
}

ShaderObject* ShaderNatives::filter_get_shader(Env*, ShaderFilterObject* self) { return self->shader(); }
void ShaderNatives::filter_set_shader(Env* env, ShaderFilterObject* self, ShaderObject* value) {
    Top(env)->checkNull(value, "shader");
    // Only the presence of a ShaderData is checked; its inputs and outputs are validated in
    // PrepareShaderFilter.
    if (!value->data()) CallerTop(env)->throwArgumentError(PlayerErrorId::kShaderNoByteCode);
    self->setShader(value);
}

ScriptObject* ShaderNatives::filter_get_extendBy(Env* env, ShaderFilterObject* self) {
    const auto* f = static_cast<const NativeShaderFilter*>(self->filter());
    // The filter holds four edges and the rectangle a position and size: left 2, top 3, right 6,
    // bottom 8 read back as (2, 3, 4, 5). Converting to double first keeps the subtraction out of
    // integer range limits.
    return NewRectangle(env, f->left, f->top, double(f->right) - f->left, double(f->bottom) - f->top);
}

void ShaderNatives::filter_set_extendBy(Env* env, ShaderFilterObject* self, ScriptObject* value) {
    // A null value resets all four edges to 0. The range check precedes the assignments, so a
    // refused rectangle leaves the filter as it was.
    SRECT r = SRECT::Make(0, 0, 0, 0);
    if (value) r = PixelRectOf(env, value);
    if (r.xmin < 0 || r.ymin < 0 || r.xmax < 0 || r.ymax < 0)
        CallerTop(env)->throwRangeError(ErrorId::kIndexOutOfBounds);
    auto* f = static_cast<NativeShaderFilter*>(self->filter());
    f->left = r.xmin;
    f->right = r.xmax;
    f->top = r.ymin;
    f->bottom = r.ymax;
}

namespace {

// The shader of a fill or line: checked, then recorded with its current parameters and inputs.
void ShaderStyle(MethodEnv* env, GraphicsObject* self, ShaderObject* shader, ScriptObject* matrix, bool line) {
    Top(env)->checkNull(shader, "shader");
    if (!shader->data()) CallerTop(env)->throwArgumentError(PlayerErrorId::kShaderNoByteCode);
    // No input is fixed and three output channels are enough here. The checks run before the node
    // is looked up, so a bad shader throws even when there is nothing to draw on.
    ValidateShaderInputs(env, shader->data(), true, 0, false);
    const SMATRIX m = FillMatrixOf(env, matrix);
    DisplayObjectObject* owner = self->owner();
    SObject* node = owner ? owner->ensureNode() : nullptr;
    if (!node) return;
    node->EnsureDrawCommandList()->ShaderFill(SnapshotShader(env, shader, 0), m, line);
}

}  // namespace

void ShaderNatives::beginShaderFill(Env* env, GraphicsObject* self, ShaderObject* shader, ScriptObject* matrix) {
    ShaderStyle(env, self, shader, matrix, false);
}

void ShaderNatives::lineShaderStyle(Env* env, GraphicsObject* self, ShaderObject* shader, ScriptObject* matrix) {
    ShaderStyle(env, self, shader, matrix, true);
}

// The snapshot is taken at assignment, so later changes to the shader's parameters do not reach
// the node until the property is set again. Validation comes first and a throw leaves the blend
// mode unchanged.
void ShaderNatives::set_blendShader(Env* env, DisplayObjectObject* self, ShaderObject* shader) {
    Top(env)->checkNull(shader, "blendShader");
    Top(env)->checkNull(shader->data(), "data");
    ValidateShaderInputs(env, shader->data(), true, 2, true);
    SObject* node = self->ensureNode();
    // The parameters and the inputs from the third on as they are now; the renderer supplies
    // the first two.
    if (node) node->SetBlendShader(SnapshotShader(env, shader, 2));
    self->blendMode = kShaderBlendMode;
    if (node) node->SetBlendModeProperty(self->blendMode);
}

// Throws for the first mismatch found and returns quietly when all fits. Data without a program
// also passes, so callers rely on NewShaderSnapshot to refuse it.
void ValidateShaderInputs(MethodEnv* env, ShaderDataObject* data, bool checkOutput, int32_t fixedInputs,
                          bool requireFour) {
    if (!data || !data->program) return;
    Toplevel* t = env->toplevel();
    const int32_t out = data->program->outputChannels;
    // An output of 3 channels passes for a fill or line but not for a filter or blend, which need
    // exactly 4.
    if (checkOutput && (out < 3 || (requireFour && out != 4)))
        t->throwArgumentError(PlayerErrorId::kShaderOutputIncompatible);
    int32_t n = 0;
    for (int32_t i = data->nextNameIndex(0); i > 0; i = data->nextNameIndex(i)) {
        const Atom v = data->nextValue(i);
        if (v == undefinedAtom) break;
        if (!IsInstanceOf(env, v, "kestrel.display.ShaderInput")) continue;
        ++n;
        auto* in = static_cast<ShaderInputObject*>(atomPtr(v));
        String* name = env->core()->string(data->nextName(i));
        // For a fixed input only the channel count matters; whatever script bound to it, and its
        // width and height, are ignored.
        if (in->index < fixedInputs) {
            if ((in->channels != 3 && in->channels != 4) || (requireFour && in->channels != 4))
                t->throwArgumentError1(PlayerErrorId::kShaderInputIncompatible, name);
            continue;
        }
        const Atom bound = in->input() ? in->input()->toAtom() : nullObjectAtom;
        // A bitmap brings its own size, so the width, height and length checks below do not apply.
        if (IsInstanceOf(env, bound, "kestrel.display.BitmapData")) continue;
        const bool bytes = IsByteArray(env, bound);
        if (!bytes && !IsNumberVector(env, bound)) t->throwArgumentError1(PlayerErrorId::kShaderInputMissing, name);
        if (in->width < 1 || in->height < 1) t->throwArgumentError1(PlayerErrorId::kShaderInputDimensions, name);
        if (in->width > kMaxShaderInputSide || in->height > kMaxShaderInputSide || in->channels > 4)
            t->throwArgumentError1(PlayerErrorId::kShaderInputTooLarge, name);
        // Counted in floats, in 64 bits. For 2 by 2 with 3 channels 12 are needed; a ByteArray of
        // 47 bytes gives 47 / 4 = 11 and is refused, one of 48 passes. A Vector counts one entry
        // per float.
        const uint64_t needed = uint64_t(in->width) * uint64_t(in->height) * uint64_t(std::max(in->channels, 0));
        const uint64_t have = bytes ? uint64_t(static_cast<ByteArrayObject*>(in->input())->byteArray().getLength()) / 4
                                    : uint64_t(static_cast<DoubleVectorObject*>(in->input())->getLength());
        if (have < needed) t->throwArgumentError1(PlayerErrorId::kShaderInputShort, name);
    }
    // `n` includes the fixed inputs, so a blend shader has to declare at least two and a filter
    // shader at least one, even if its code uses fewer.
    if (n < fixedInputs || n < data->program->inputsUsed) t->throwArgumentError(PlayerErrorId::kShaderInputCount);
    if (n > kMaxShaderInputs) t->throwArgumentError(ErrorId::kInvalidParam);
}

std::shared_ptr<const ShaderSnapshot> SnapshotShader(MethodEnv* env, ShaderObject* shader, int32_t fixedInputs) {
    return std::shared_ptr<const ShaderSnapshot>(NewShaderSnapshot(env, shader, fixedInputs));
}

// The caller owns the result; SnapshotShader hands it to a shared_ptr. Unlike
// ValidateShaderInputs, this refuses a missing or empty program, which also ensures that
// instruction 0 exists for the precision hint.
ShaderSnapshot* NewShaderSnapshot(MethodEnv* env, ShaderObject* shader, int32_t fixedInputs) {
    ShaderDataObject* data = shader ? shader->data() : nullptr;
    if (!data || !data->program || data->program->code.empty())
        CallerTop(env)->throwArgumentError(ErrorId::kInvalidParam);
    auto* raw = new ShaderSnapshot;
    raw->program = data->program->code;
    // The hint travels in the header instruction of the copy: 0 for "full", 1 for "fast".
    raw->program[0].aux1 = shader->precisionHint;
    // Filling may run script and throw. The catch lets the raw snapshot be deleted before the
    // exception goes on; otherwise it would leak.
    Exception* e = catchException(env->core(), [&] { FillShaderSnapshot(env, data, fixedInputs, raw); });
    if (e) {
        delete raw;
        env->core()->throwException(e);
    }
    return raw;
}

// Takes a new snapshot on each call while a shader is set, so parameter and input changes made
// since the last call are picked up. Input 0 is the fixed one and, like the output, must have four
// channels.
void PrepareShaderFilter(MethodEnv* env, ShaderFilterObject* self) {
    auto* f = static_cast<NativeShaderFilter*>(self->filter());
    ShaderObject* shader = self->shader();
    // A filter read back without its shader keeps the snapshot it was shown with.
    if (!shader && f->Snapshot()) return;
    if (!shader || !shader->data()) CallerTop(env)->throwArgumentError(PlayerErrorId::kShaderNoByteCode);
    ValidateShaderInputs(env, shader->data(), true, 1, true);
    f->SetShader(shader, SnapshotShader(env, shader, 1));
}

}  // namespace kestrel_api
