#pragma once
// AGAL to GLSL for the OpenGL back end: each program is lowered by the AGAL rewriter, then
// written as declarations from its usage summary, one statement per token and a fixed
// epilogue, in the GLSL 1.10 form (attributes, varyings, gl_FragColor, texture2D) with no
// version line. Three device variants follow the GL vendor and renderer strings.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/stage3d/agal/ShaderTranslator.h"
#include "kestrel/stage3d/gl/GLFunctions.h"

namespace kestrel_stage3d {

class GLShaderProgram;

class GLSLShaderTranslator : public ShaderTranslator {
public:
    enum KindState : int32_t { kEmpty = 0, kText = 1, kTranslated = 2 };
    // One binding: a uniform's register, an attribute's location or a sampler's unit.
    struct Binding {
        int32_t value;
        char name[64];
    };

    // The programs it creates make their GL calls through gl, which must outlive them.
    explicit GLSLShaderTranslator(const GLFunctions& gl = EpoxyGLFunctions()) : gl_(&gl) {}

    void Begin(void* device) override;
    bool Translate(int32_t kind, const uint8_t* code, size_t length, ProgramUsage* usage) override;
    void AddUniformName(int32_t kind, int32_t index, const char* name) override;
    void AddAttributeBinding(int32_t location, const char* name) override;
    void AddSamplerBinding(int32_t unit, const char* name) override;
    bool AppendDeclaration(int32_t kind, const char* text) override;
    bool AppendStatement(int32_t kind, const char* text) override;
    std::unique_ptr<ShaderProgram> CreateProgram() override;
    // The same program as its own class; null when it has sources that do not build (their
    // GL messages then go to buildLog when given).
    std::unique_ptr<GLShaderProgram> CreateGLProgram(std::string* buildLog = nullptr);

    // What a Program3D upload does once both programs passed validation and analysis: a new
    // translator, the vertex program then (only if that succeeded) the fragment program for
    // the device, then their GL program. Null when either does not translate or build; the
    // summaries are then those of the programs as translated so far, and buildLog (when given)
    // holds the GL's compile and link messages.
    static std::unique_ptr<GLShaderProgram> BuildProgram(const uint8_t* vertex, size_t vertexLength,
                                                         ProgramUsage* vertexUsage, const uint8_t* fragment,
                                                         size_t fragmentLength, ProgramUsage* fragmentUsage,
                                                         const char* vendor, const char* renderer, bool deviceFlag,
                                                         const GLFunctions& gl = EpoxyGLFunctions(),
                                                         std::string* buildLog = nullptr);

    // Empties both kinds' texts; bindings and flags stay.
    void Reset();
    // vendor and renderer are GL_VENDOR and GL_RENDERER (either may be null); deviceFlag asks
    // the fragment rewrite for compressed textures with alpha. False when the program cannot
    // be lowered or holds a token without a GLSL form; nothing is then written.
    bool TranslateForDevice(int32_t kind, const uint8_t* code, size_t length, ProgramUsage* usage, const char* vendor,
                            const char* renderer, bool deviceFlag);

    // What the OpenGL back end reports with a failed upload (the translator leaves it empty).
    const std::string& Message() const { return message_; }
    KindState State(int32_t kind) const { return state_[Slot(kind)]; }
    const std::string& Declarations(int32_t kind) const { return declarations_[Slot(kind)]; }
    const std::string& Body(int32_t kind) const { return body_[Slot(kind)]; }
    const std::vector<Binding>& UniformNames(int32_t kind) const { return uniformNames_[Slot(kind)]; }
    const std::vector<Binding>& AttributeBindings() const { return attributes_; }
    const std::vector<Binding>& SamplerBindings() const { return samplers_; }
    bool UsesConstantArray() const { return useConstantArray_; }
    bool MultipleOutputs() const { return multipleOutputs_; }
    bool AdrenoNormalize() const { return adrenoNormalize_; }

private:
    struct Token;
    static size_t Slot(int32_t kind) { return kind == kVertexShaderKind ? 0 : 1; }
    bool Append(std::array<std::string, 2>* texts, int32_t kind, const char* text);
    void Declare(int32_t kind, const ProgramUsage& usage, bool tegraKill);
    void Statements(int32_t kind, const uint8_t* code, size_t length, uint32_t version, bool tegraKill);
    void Epilogue(int32_t kind, const ProgramUsage& usage, uint32_t version, bool tegraKill);
    std::string DestinationName(int32_t kind, uint32_t destination, bool tegraKill, std::string* type) const;
    std::string SourceName(int32_t kind, uint64_t source, uint32_t mask, bool scalar, uint32_t destMask) const;

    const GLFunctions* gl_;
    std::string message_;
    std::array<std::string, 2> declarations_;
    std::array<std::string, 2> body_;
    std::array<KindState, 2> state_{kEmpty, kEmpty};
    std::array<std::vector<Binding>, 2> uniformNames_;
    std::vector<Binding> attributes_;
    std::vector<Binding> samplers_;
    bool useConstantArray_ = false;
    bool multipleOutputs_ = false;
    bool adrenoNormalize_ = false;
};

}  // namespace kestrel_stage3d
