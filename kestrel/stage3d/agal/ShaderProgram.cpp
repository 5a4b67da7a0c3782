/*
 * Widens typed uniform values to four-float vectors and hands them to SetVec4Array, whose answer
 * goes straight back to the caller. Of the setters a back end therefore has to supply just that
 * one, and it overrides the others where it keeps typed uniforms. Constant names are formatted
 * into one record that the whole process shares.
 */
#include "kestrel/stage3d/agal/ShaderProgram.h"

#include <cstdio>

namespace kestrel_stage3d {

namespace {

// The record ConstantName writes into.
struct ConstantNameRecord {
    // Two letters, up to five digits and the terminator fit, so indices to 99999 print whole;
    // snprintf cuts longer ones.
    char name[8];
    int32_t kind;
    int32_t index;
};
ConstantNameRecord constantName;

// The single-precision float nearest to 1/255.
constexpr float kByteScale = 1.0f / 255.0f;

}  // namespace

bool ShaderProgram::SetFloatArray(const char* name, const float* v, int32_t) { return SetFloat(name, v[0]); }
bool ShaderProgram::SetVec2Array(const char* name, const float* v, int32_t) { return SetVec2(name, v[0], v[1]); }
bool ShaderProgram::SetVec3Array(const char* name, const float* v, int32_t) { return SetVec3(name, v[0], v[1], v[2]); }

bool ShaderProgram::SetColor(const char* name, const uint8_t rgba[4]) {
    const float v[4] = {rgba[0] * kByteScale, rgba[1] * kByteScale, rgba[2] * kByteScale, rgba[3] * kByteScale};
    return SetVec4Array(name, v, 1);
}

// Passed on as three vectors of four, so v must hold 12 floats, each row already padded.
bool ShaderProgram::SetMatrix3(const char* name, const float* v, int32_t) { return SetVec4Array(name, v, 3); }
bool ShaderProgram::SetMatrix4(const char* name, const float* v, int32_t count) {
    // A matrix takes four consecutive vectors: count 2 sends 8.
    return SetVec4Array(name, v, 4 * count);
}

bool ShaderProgram::SetFloat(const char* name, float x) {
    const float v[4] = {x, 0, 0, 0};
    return SetVec4Array(name, v, 1);
}
bool ShaderProgram::SetVec2(const char* name, float x, float y) {
    const float v[4] = {x, y, 0, 0};
    return SetVec4Array(name, v, 1);
}
bool ShaderProgram::SetVec3(const char* name, float x, float y, float z) {
    const float v[4] = {x, y, z, 0};
    return SetVec4Array(name, v, 1);
}

const char* ShaderProgram::ConstantName(int32_t kind, int32_t index) {
    std::snprintf(constantName.name, sizeof constantName.name, "%s%d", kind == 0 ? "vc" : "fc", index);
    constantName.kind = kind;
    constantName.index = index;
    return constantName.name;
}

bool ShaderProgram::SetLocationCaching(bool) { return false; }

}  // namespace kestrel_stage3d
