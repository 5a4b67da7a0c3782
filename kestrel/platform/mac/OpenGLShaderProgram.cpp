/*
 * Builds a fragment program in stages, tokens to text to shader to linked program, and keeps each
 * stage's result so that a repeated Prepare resumes from what exists. Releasing the GL objects
 * keeps the text, so the next Prepare compiles again without generating; Destroy drops the tokens
 * and text too.
 */
#include "kestrel/platform/mac/OpenGLShaderProgram.h"

#include <epoxy/gl.h>

#include "kestrel/platform/mac/GLSLSourceGenerator.h"

OpenGLShaderProgram::OpenGLShaderProgram(std::unique_ptr<ShaderTokenBuffer> tokens, uint32_t target)
    : tokens_(std::move(tokens)), target_(target)
{
}

bool OpenGLShaderProgram::Prepare()
{
    // The text, once.
    if (source_.empty() && tokens_) {
        GenerateGLSL(*tokens_, &source_, target_);
        ++generations_;
    }
    // The shader object; a failed compile keeps it and answers false.
    if (!shader_) {
        shader_ = glCreateShader(GL_FRAGMENT_SHADER);
        if (!shader_) return false;
        const char* text = source_.c_str();
        glShaderSource(shader_, 1, &text, nullptr);
        glCompileShader(shader_);
        ++compiles_;
    }
    GLint status = 0;
    glGetShaderiv(shader_, GL_COMPILE_STATUS, &status);
    // Since the failed shader's name is kept, later calls skip compiling and stop here until
    // ReleaseGpuObjects clears it.
    if (!status) return false;
    // A program object made before is usable only when it linked.
    if (program_) return uniforms_ != nullptr;
    program_ = glCreateProgram();
    if (!program_) return false;
    glAttachShader(program_, shader_);
    glLinkProgram(program_);
    glGetProgramiv(program_, GL_LINK_STATUS, &status);
    if (!status) return false;
    // The uniform table.
    glUseProgram(program_);
    auto table = std::make_unique<std::array<int32_t, kSamplerUniforms + kConstantUniforms>>();
    for (int i = 0; i < kSamplerUniforms; ++i)
        (*table)[size_t(i)] = glGetUniformLocation(program_, ("s" + std::to_string(i)).c_str());
    // Constants follow the eight samplers in the table, so c3 is stored at index 8 + 3 = 11.
    for (int i = 0; i < kConstantUniforms; ++i)
        (*table)[size_t(kSamplerUniforms + i)] = glGetUniformLocation(program_, ("c" + std::to_string(i)).c_str());
    // Stored only after a successful link, which is why a non-null table marks a linked program.
    uniforms_ = std::move(table);
    glUseProgram(0);
    return glGetError() == GL_NO_ERROR;
}

void OpenGLShaderProgram::ReleaseGpuObjects()
{
    if (shader_) glDeleteShader(shader_);
    if (program_) glDeleteProgram(program_);
    // Zero names make the next Prepare create new objects, and dropping the table turns the
    // location getters back to -1.
    shader_ = program_ = 0;
    uniforms_.reset();
}

void OpenGLShaderProgram::Destroy()
{
    ReleaseGpuObjects();
    tokens_.reset();
    source_.clear();
}
