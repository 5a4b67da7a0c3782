// Pixel shaders of scripts: Shader, its ShaderData (the decoded byte code, whose parameters
// and texture inputs are ShaderParameter and ShaderInput objects stored on the data under
// their names), the checks every user of a shader runs, and the ShaderFilter script class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kestrel/api/FilterObjects.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/render/shader/ShaderProgram.h"
#include "vm/core/ScriptObject.h"

struct ShaderSnapshot;

namespace corvex {
class GC;
class String;
}  // namespace corvex

namespace kestrel_api {

class DisplayObjectObject;
class GraphicsObject;

// A ShaderData's decoded byte code. An empty program follows a failed decode.
struct ShaderDataProgram {
    std::vector<ShaderInstruction> code;
    int32_t outputChannels = 0;  // 1 to 4 floats
    int32_t inputsUsed = 0;      // the greatest texture index the kernel samples + 1
};

class ShaderDataObject : public corvex::ScriptObject {
public:
    ShaderDataObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    ~ShaderDataObject() override;
    ShaderDataProgram* program = nullptr;  // owned; null until byte code is set
};

class ShaderParameterObject : public corvex::ScriptObject {
public:
    ShaderParameterObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    ~ShaderParameterObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;
    corvex::ScriptObject* value() const { return m_value; }
    void setValue(corvex::ScriptObject* value);

    int32_t typeCode = 0;
    int32_t mask = 0;
    int32_t firstSlot = -1;  // the program instruction of the first value
    int32_t index = 0;

private:
    corvex::ScriptObject* m_value = nullptr;
};

class ShaderInputObject : public corvex::ScriptObject {
public:
    ShaderInputObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    ~ShaderInputObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;
    corvex::ScriptObject* input() const { return m_input; }
    void setInput(corvex::ScriptObject* input);

    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    int32_t index = 0;

private:
    corvex::ScriptObject* m_input = nullptr;
};

class ShaderObject : public corvex::ScriptObject {
public:
    ShaderObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    ~ShaderObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;
    ShaderDataObject* data() const { return m_data; }
    void setData(ShaderDataObject* data);

    uint8_t precisionHint = 0;  // 0 full, 1 fast

private:
    ShaderDataObject* m_data = nullptr;
};

// A ShaderFilter: the shader it runs (held for as long as the filter object lives) and its
// native filter, whose snapshot of the shader is taken whenever the filter is handed out.
class ShaderFilterObject : public FilterObject {
public:
    ShaderFilterObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~ShaderFilterObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;
    ShaderObject* shader() const { return m_shader; }
    void setShader(ShaderObject* shader);

private:
    ShaderObject* m_shader = nullptr;
};

using ShaderDataClass = NativeClassOf<ShaderDataObject>;
using ShaderParameterClass = NativeClassOf<ShaderParameterObject>;
using ShaderInputClass = NativeClassOf<ShaderInputObject>;
using ShaderClass = NativeClassOf<ShaderObject>;
using ShaderFilterClass = NativeClassOf<ShaderFilterObject>;

struct ShaderNatives {
    using Env = corvex::MethodEnv;
    // Decodes the byte code into the data's program and properties.
    static void setByteCode(Env* env, ShaderDataObject* self, corvex::ScriptObject* byteCode);

    static corvex::String* parameter_get_type(Env* env, ShaderParameterObject* self);
    static int32_t parameter_get_index(Env* env, ShaderParameterObject* self);
    static corvex::ScriptObject* parameter_get_value(Env* env, ShaderParameterObject* self);
    static void parameter_set_value(Env* env, ShaderParameterObject* self, corvex::ScriptObject* value);

    static corvex::Atom input_get_input(Env* env, ShaderInputObject* self);
    // A BitmapData, a ByteArray or a Vector.<Number>; anything else is ArgumentError 2004.
    static void input_set_input(Env* env, ShaderInputObject* self, corvex::Atom value);
    static int32_t input_get_width(Env* env, ShaderInputObject* self);
    static void input_set_width(Env* env, ShaderInputObject* self, int32_t value);
    static int32_t input_get_height(Env* env, ShaderInputObject* self);
    static void input_set_height(Env* env, ShaderInputObject* self, int32_t value);
    static int32_t input_get_channels(Env* env, ShaderInputObject* self);
    static int32_t input_get_index(Env* env, ShaderInputObject* self);

    static ShaderDataObject* shader_get_data(Env* env, ShaderObject* self);
    static void shader_set_data(Env* env, ShaderObject* self, ShaderDataObject* value);
    static corvex::String* shader_get_precisionHint(Env* env, ShaderObject* self);
    // "full" or "fast"; anything else is ArgumentError 2004.
    static void shader_set_precisionHint(Env* env, ShaderObject* self, corvex::String* value);

    static ShaderObject* filter_get_shader(Env* env, ShaderFilterObject* self);
    static void filter_set_shader(Env* env, ShaderFilterObject* self, ShaderObject* value);
    static corvex::ScriptObject* filter_get_extendBy(Env* env, ShaderFilterObject* self);
    // Whole pixels; RangeError 2006 for a negative amount, null for none.
    static void filter_set_extendBy(Env* env, ShaderFilterObject* self, corvex::ScriptObject* value);

    // Fills and lines of the shader (3 or 4 output channels, every input bound), through the
    // Matrix as bitmap fills take it.
    static void beginShaderFill(Env* env, GraphicsObject* self, ShaderObject* shader, corvex::ScriptObject* matrix);
    static void lineShaderStyle(Env* env, GraphicsObject* self, ShaderObject* shader, corvex::ScriptObject* matrix);
    // The shader blends the object (input 1) over what lies below it (input 0), with its
    // parameters and other inputs as they are now; the blend mode becomes "shader".
    static void set_blendShader(Env* env, DisplayObjectObject* self, ShaderObject* shader);
};

// The check a shader's user runs before it renders with it: the output (3 or 4 channels, 4
// when `requireFour`) when `checkOutput`, the inputs below `fixedInputs` (which the renderer
// supplies) and the data bound to the others, and the count of inputs. Throws the script
// error of the first fault. Nothing is checked without a program.
void ValidateShaderInputs(corvex::MethodEnv* env, ShaderDataObject* data, bool checkOutput, int32_t fixedInputs,
                          bool requireFour);

// The shader's program with the parameters' current values and copies of the inputs bound
// from `fixedInputs` on, for painting; ArgumentError 2004 without a program. The first form
// hands over a new object the caller deletes, for callers that may throw before they keep it.
ShaderSnapshot* NewShaderSnapshot(corvex::MethodEnv* env, ShaderObject* shader, int32_t fixedInputs);
std::shared_ptr<const ShaderSnapshot> SnapshotShader(corvex::MethodEnv* env, ShaderObject* shader,
                                                     int32_t fixedInputs);

// Brings a shader filter's native filter up to date with its shader before it is used:
// ArgumentError 2171 without a shader or its data, the filter checks, a new snapshot.
void PrepareShaderFilter(corvex::MethodEnv* env, ShaderFilterObject* self);

}  // namespace kestrel_api
