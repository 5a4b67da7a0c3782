#pragma once
// A back end's compiled Program3D: made current around draws, given uniform values by name,
// owner of its shaders. Setters answer false when the program has no such uniform; most of
// them end, by default, in SetVec4Array, which is all a back end without typed uniforms keeps.
#include <cstdint>

namespace kestrel_stage3d {

class ShaderProgram {
public:
    virtual ~ShaderProgram() = default;

    virtual bool SetFloatArray(const char* name, const float* v, int32_t count);
    virtual bool SetVec2Array(const char* name, const float* v, int32_t count);
    virtual bool SetVec3Array(const char* name, const float* v, int32_t count);
    virtual bool SetVec4Array(const char* name, const float* v, int32_t count) = 0;
    virtual bool HasUniform(const char* name) = 0;
    // Bytes scaled to 0..1.
    virtual bool SetColor(const char* name, const uint8_t rgba[4]);
    virtual bool SetMatrix3(const char* name, const float* v, int32_t count);
    virtual bool SetMatrix4(const char* name, const float* v, int32_t count);
    virtual bool SetFloat(const char* name, float x);
    virtual bool SetVec2(const char* name, float x, float y);
    virtual bool SetVec3(const char* name, float x, float y, float z);
    virtual bool Use() = 0;
    virtual bool Unuse() = 0;
    // "vc<index>" for kind 0, "fc<index>" otherwise. The text lives in one record shared by
    // the process, which the next call overwrites: callers use it at once, on the GL thread.
    virtual const char* ConstantName(int32_t kind, int32_t index);
    // Whether uniform locations may be remembered by the address of their names; answers
    // whether caching is now off.
    virtual bool SetLocationCaching(bool on);
};

}  // namespace kestrel_stage3d
