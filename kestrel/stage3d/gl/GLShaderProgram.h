#pragma once
// A Program3D on the OpenGL back end: the GLSL the translator wrote, the GL shaders and
// program linked from it, the locations of the AGAL constant registers' uniforms and the
// values last sent to them, so that a draw sends only the registers that changed. Every
// operation runs on the GL thread with the context current.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/stage3d/agal/ShaderProgram.h"
#include "kestrel/stage3d/gl/GLFunctions.h"
#include "kestrel/stage3d/gl/GLSLShaderTranslator.h"

namespace kestrel_stage3d {

class GLShaderProgram : public ShaderProgram {
public:
    static constexpr int32_t kFragmentConstants = 200;
    static constexpr int32_t kVertexConstants = 250;
    static constexpr int32_t kLocationCacheSize = 64;
    // The constant location table: entry 0 "vcarrr", 1 the highest fc with a location, 2 + i
    // fc<i>, 202 the highest vertex constant with a location, 203 + i vc<i> (or vcarrr[i]),
    // 453 "yflip".
    enum ConstantTableEntry : int32_t {
        kArrayEntry = 0,
        kHighestFragmentEntry = 1,
        kFragmentEntries = 2,
        kHighestVertexEntry = 202,
        kVertexEntries = 203,
        kYflipEntry = 453,
        kConstantTableSize = 454,
    };
    using Binding = GLSLShaderTranslator::Binding;

    // Every GL call goes through gl, which must outlive the program.
    explicit GLShaderProgram(const GLFunctions& gl = EpoxyGLFunctions()) : gl_(&gl) {}
    ~GLShaderProgram() override;
    GLShaderProgram(const GLShaderProgram&) = delete;
    GLShaderProgram& operator=(const GLShaderProgram&) = delete;

    bool SetFloatArray(const char* name, const float* v, int32_t count) override;
    bool SetVec2Array(const char* name, const float* v, int32_t count) override;
    bool SetVec3Array(const char* name, const float* v, int32_t count) override;
    bool SetVec4Array(const char* name, const float* v, int32_t count) override;
    bool HasUniform(const char* name) override;
    bool SetMatrix3(const char* name, const float* v, int32_t count) override;
    bool SetMatrix4(const char* name, const float* v, int32_t count) override;
    bool SetFloat(const char* name, float x) override;
    bool SetVec2(const char* name, float x, float y) override;
    bool SetVec3(const char* name, float x, float y, float z) override;
    bool Use() override;
    bool Unuse() override;
    bool SetLocationCaching(bool on) override;
    bool SetInt(const char* name, int32_t x);
    // A sampler's texture unit, set once after linking. Not through the location cache: the
    // binding records that hold the names are freed right after.
    bool SetSamplerUnit(const char* name, int32_t unit);

    // Compiles the sources there are and links them with the attributes at their locations.
    // False when no program object could be made, a source did not compile or the link
    // failed.
    bool Link(const std::vector<Binding>& attributes);
    // Looks up every constant register's uniform (translated programs).
    void BuildConstantLocationTable();
    // Cached by the address of name, which must therefore stay put.
    int32_t UniformLocation(const char* name);

    // The draw path's uploads through the location table, with the program current: each
    // register up to the highest used whose value differs from what was last sent goes out
    // and is remembered (vertex registers in runs when they form one array). `registers` holds
    // 4 floats a register (250 vertex, 200 fragment). Answer the glUniform calls made.
    int32_t UploadVertexConstants(const float* registers);
    int32_t UploadFragmentConstants(const float* registers);
    // Sends yflip when the program has it and its last value differs; answers whether it did.
    bool UploadYflip(float value);

    // Drops the GL names without deleting them, for when no context is there to delete them
    // in; the destructor then makes no GL call.
    void ForgetGLObjects() { vertexShader_ = fragmentShader_ = program_ = 0; }

    void SetSource(int32_t kind, std::string source);
    const std::string& Source(int32_t kind) const { return kind == 0 ? vertexSource_ : fragmentSource_; }
    uint32_t VertexShader() const { return vertexShader_; }
    uint32_t FragmentShader() const { return fragmentShader_; }
    uint32_t Program() const { return program_; }
    // The GL's compile and link messages of the last Link, for failure reports.
    const std::string& BuildLog() const { return buildLog_; }
    const int32_t* ConstantLocations() const { return constantLocations_.get(); }
    uint32_t CachedLocationCount() const { return cacheCount_; }
    bool CachingDisabled() const { return cachingDisabled_; }
    const float* VertexShadow(int32_t i) const { return vertexShadow_[i]; }
    const float* FragmentShadow(int32_t i) const { return fragmentShadow_[i]; }
    float YflipShadow() const { return yflipShadow_; }

private:
    struct CachedLocation {
        const char* name;
        int32_t location;
    };
    uint32_t CompileGLShader(uint32_t type, const std::string& source);
    // Looks the name up and, when the program has it, sends the value there.
    template <class Send>
    bool WithLocation(const char* name, Send send);

    const GLFunctions* gl_;
    float fragmentShadow_[kFragmentConstants][4] = {};
    float vertexShadow_[kVertexConstants][4] = {};
    float yflipShadow_ = 0;
    uint32_t vertexShader_ = 0;
    uint32_t fragmentShader_ = 0;
    uint32_t program_ = 0;
    CachedLocation locationCache_[kLocationCacheSize] = {};
    uint32_t cacheCount_ = 0;
    bool cachingDisabled_ = false;
    std::string vertexSource_;
    std::string fragmentSource_;
    std::unique_ptr<int32_t[]> constantLocations_;
    std::string buildLog_;
};

}  // namespace kestrel_stage3d
