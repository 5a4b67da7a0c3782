#pragma once
// A fragment program of the presenter: its shader in token form, the GLSL generated from the
// tokens on first use, and the OpenGL shader and program objects compiled from that text, with
// the locations of the uniforms s0-s7 and c0-c15.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "kestrel/platform/host/DisplayContext.h"
#include "kestrel/platform/mac/ShaderTokenBuffer.h"

class OpenGLShaderProgram {
public:
    static constexpr int kSamplerUniforms = 8;
    static constexpr int kConstantUniforms = 16;

    OpenGLShaderProgram(std::unique_ptr<ShaderTokenBuffer> tokens, uint32_t target);
    ~OpenGLShaderProgram() { Destroy(); }
    OpenGLShaderProgram(const OpenGLShaderProgram&) = delete;
    OpenGLShaderProgram& operator=(const OpenGLShaderProgram&) = delete;

    // Generates, compiles and links as far as needed; true when the program can be used. Runs
    // with the context current.
    bool Prepare();
    // Deletes the GL objects and the uniform table; the tokens and the text stay.
    void ReleaseGpuObjects();
    void Destroy();

    uint32_t Program() const { return program_; }
    uint32_t Target() const { return target_; }
    // Location of s<i> / c<i>; -1 when the program has none (or is not linked).
    int32_t SamplerLocation(int i) const { return uniforms_ ? (*uniforms_)[size_t(i)] : -1; }
    int32_t ConstantLocation(int i) const { return uniforms_ ? (*uniforms_)[size_t(kSamplerUniforms + i)] : -1; }
    const std::string& Source() const { return source_; }
    int32_t GenerationCount() const { return generations_; }
    int32_t CompileCount() const { return compiles_; }

private:
    std::unique_ptr<ShaderTokenBuffer> tokens_;
    uint32_t target_;
    std::string source_;
    uint32_t program_ = 0;
    uint32_t shader_ = 0;
    std::unique_ptr<std::array<int32_t, kSamplerUniforms + kConstantUniforms>> uniforms_;
    int32_t generations_ = 0, compiles_ = 0;
};

// A program kept in a display context's list of GPU objects, so that a lost context drops its
// GL objects and a new one rebuilds them from the kept text.
class ShaderProgramResource : public GpuResource {
public:
    ShaderProgramResource(GpuResourceList* owner, std::unique_ptr<ShaderTokenBuffer> tokens, uint32_t target)
        : GpuResource(owner), program(std::move(tokens), target) {}
    void ReleaseGpuObjects() override { program.ReleaseGpuObjects(); }
    bool CreateGpuObjects() override { return program.Prepare(); }
    OpenGLShaderProgram program;
};
