#pragma once
// What the two AGAL translators share: the GLSL one of the OpenGL back end and the Direct3D 9
// token one of the software back end. A translator takes one Program3D upload: Begin, the
// vertex program (kind 0), the fragment program (kind 1), then CreateProgram.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "kestrel/stage3d/agal/ProgramUsage.h"

class ShaderTokenBuffer;

namespace kestrel_stage3d {

class ShaderProgram;

enum ShaderKind : int32_t { kVertexShaderKind = 0, kFragmentShaderKind = 1 };

class ShaderTranslator {
public:
    virtual ~ShaderTranslator() = default;

    // Prepares a new program for the device (which a translator may ignore).
    virtual void Begin(void* device) = 0;
    // Translates one validated program; usage is its summary, replaced by the summary of the
    // program actually translated.
    virtual bool Translate(int32_t kind, const uint8_t* code, size_t length, ProgramUsage* usage) = 0;
    // Takes a kind's translated tokens (the token translator only).
    virtual bool SetTokens(int32_t, ShaderTokenBuffer*) { return false; }
    virtual void AddUniformName(int32_t, int32_t, const char*) {}
    virtual void AddAttributeBinding(int32_t, const char*) {}
    virtual void AddSamplerBinding(int32_t, const char*) {}
    virtual bool AppendDeclaration(int32_t, const char*) { return false; }
    virtual bool AppendStatement(int32_t, const char*) { return false; }
    // The program of what was translated; null when none can be made.
    virtual std::unique_ptr<ShaderProgram> CreateProgram() = 0;
};

}  // namespace kestrel_stage3d
