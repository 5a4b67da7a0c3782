/*
 * Builds an OpenGL program from GLSL text, then feeds it uniforms while sending as few GL calls as
 * it can. The translator's factory functions hand over the sources, link them, set the sampler
 * units and, for translated programs, record where each constant register lives. After that,
 * uniforms arrive either by name, through a small location cache, or as whole register files
 * compared with shadow copies so that only changed registers are sent. Uniform calls act on the
 * program in use, so Use() has to come before any setter or upload, and the register uploads do
 * nothing until the location table exists.
 */
#include "kestrel/stage3d/gl/GLShaderProgram.h"

#include <algorithm>
#include <cstring>

namespace kestrel_stage3d {

namespace {

// GL's reported length counts the terminator, so the buffer is filled in full and then cut at the
// first NUL. A shader without messages reports 0, which skips the fetch and gives an empty string.
std::string ShaderLog(const GLFunctions* gl, GLuint shader) {
    GLint size = 0;
    gl->GetShaderiv(shader, GL_INFO_LOG_LENGTH, &size);
    std::string log(size_t(std::max(size, 0)), '\0');
    if (size > 0) gl->GetShaderInfoLog(shader, size, nullptr, log.data());
    log.resize(std::strlen(log.c_str()));
    return log;
}

std::string ProgramLog(const GLFunctions* gl, GLuint program) {
    GLint size = 0;
    gl->GetProgramiv(program, GL_INFO_LOG_LENGTH, &size);
    std::string log(size_t(std::max(size, 0)), '\0');
    if (size > 0) gl->GetProgramInfoLog(program, size, nullptr, log.data());
    log.resize(std::strlen(log.c_str()));
    return log;
}

// Compares bits, not numbers: 0.0 and -0.0 count as different and are sent again, while a NaN with
// unchanged bits counts as equal and does not force an upload on each call.
bool SameRegister(const float* a, const float* b) { return std::memcmp(a, b, 4 * sizeof(float)) == 0; }

}  // namespace

GLShaderProgram::~GLShaderProgram() {
    for (GLuint shader : {vertexShader_, fragmentShader_}) {
        if (!shader) continue;
        // Detached first, because GL only marks a shader for deletion while it is still attached
        // to a program.
        if (program_) gl_->DetachShader(program_, shader);
        gl_->DeleteShader(shader);
    }
    if (program_) gl_->DeleteProgram(program_);
}

void GLShaderProgram::SetSource(int32_t kind, std::string source) {
    // Kept with its terminator, as the text handed to GL.
    source.push_back('\0');
    (kind == 0 ? vertexSource_ : fragmentSource_) = std::move(source);
}

// The cache is keyed by the address of the name, not its text, and kept sorted by address for the
// binary search. A hit never looks at the characters, so a caller must not reuse one buffer for
// different names while caching is on; string literals are fine.
int32_t GLShaderProgram::UniformLocation(const char* name) {
    const auto key = [](const char* p) { return reinterpret_cast<uintptr_t>(p); };
    CachedLocation* end = locationCache_ + cacheCount_;
    CachedLocation* at = std::lower_bound(locationCache_, end, key(name),
                                          [&](const CachedLocation& c, uintptr_t k) { return key(c.name) < k; });
    if (at != end && at->name == name) return at->location;
    // Without a linked program each name gives -1, which the setters turn into false.
    const int32_t location = program_ ? gl_->GetUniformLocation(program_, name) : -1;
    // Missing names are not stored, so they are asked of GL each time. A full cache keeps its
    // entries and further names are simply looked up anew. This check also guarantees the free
    // slot that the shift below writes into.
    if (location < 0 || cachingDisabled_ || cacheCount_ >= uint32_t(kLocationCacheSize)) return location;
    // Opens a gap that keeps the order: with entries at 0x10 and 0x30, a name at 0x20 moves the
    // second one up and takes index 1.
    std::move_backward(at, end, end + 1);
    *at = {name, location};
    ++cacheCount_;
    return location;
}

// Shared path of the named setters: send runs only when the uniform exists, and the result tells
// whether a value was sent.
template <class Send>
bool GLShaderProgram::WithLocation(const char* name, Send send) {
    const int32_t l = UniformLocation(name);
    if (l < 0) return false;
    send(l);
    return true;
}

bool GLShaderProgram::SetFloatArray(const char* name, const float* v, int32_t count) {
    return WithLocation(name, [&](GLint l) { gl_->Uniform1fv(l, count, v); });
}
bool GLShaderProgram::SetVec2Array(const char* name, const float* v, int32_t count) {
    return WithLocation(name, [&](GLint l) { gl_->Uniform2fv(l, count, v); });
}
bool GLShaderProgram::SetVec3Array(const char* name, const float* v, int32_t count) {
    return WithLocation(name, [&](GLint l) { gl_->Uniform3fv(l, count, v); });
}
bool GLShaderProgram::SetVec4Array(const char* name, const float* v, int32_t count) {
    return WithLocation(name, [&](GLint l) { gl_->Uniform4fv(l, count, v); });
}
// count is the number of matrices, nine floats each; GL_FALSE means they are read column by
// column.
bool GLShaderProgram::SetMatrix3(const char* name, const float* v, int32_t count) {
    return WithLocation(name, [&](GLint l) { gl_->UniformMatrix3fv(l, count, GL_FALSE, v); });
}
bool GLShaderProgram::SetMatrix4(const char* name, const float* v, int32_t count) {
    return WithLocation(name, [&](GLint l) { gl_->UniformMatrix4fv(l, count, GL_FALSE, v); });
}
bool GLShaderProgram::SetFloat(const char* name, float x) {
    return WithLocation(name, [&](GLint l) { gl_->Uniform1f(l, x); });
}
bool GLShaderProgram::SetVec2(const char* name, float x, float y) {
    return WithLocation(name, [&](GLint l) { gl_->Uniform2f(l, x, y); });
}
bool GLShaderProgram::SetVec3(const char* name, float x, float y, float z) {
    return WithLocation(name, [&](GLint l) { gl_->Uniform3f(l, x, y, z); });
}
bool GLShaderProgram::SetInt(const char* name, int32_t x) {
    return WithLocation(name, [&](GLint l) { gl_->Uniform1i(l, x); });
}

bool GLShaderProgram::HasUniform(const char* name) { return program_ && gl_->GetUniformLocation(program_, name) >= 0; }

// Asks GL directly instead of going through the cache. CreateGLProgram passes names stored inside
// samplers_ and clears that list afterwards, so their addresses must not be remembered.
bool GLShaderProgram::SetSamplerUnit(const char* name, int32_t unit) {
    const int32_t l = program_ ? gl_->GetUniformLocation(program_, name) : -1;
    if (l < 0) return false;
    gl_->Uniform1i(l, unit);
    return true;
}

bool GLShaderProgram::Use() {
    gl_->UseProgram(program_);
    return true;
}

bool GLShaderProgram::Unuse() {
    gl_->UseProgram(0);
    return true;
}

bool GLShaderProgram::SetLocationCaching(bool on) {
    cachingDisabled_ = !on;
    // Emptying the cache is what turns it off for reads, since UniformLocation searches the
    // entries without testing the flag.
    if (cachingDisabled_) cacheCount_ = 0;
    return cachingDisabled_;
}

// Returns 0 on failure, after adding the compiler's messages to buildLog_ and deleting the shader,
// so the caller never holds a shader that did not compile.
uint32_t GLShaderProgram::CompileGLShader(uint32_t type, const std::string& source) {
    const GLuint shader = gl_->CreateShader(type);
    if (!shader) return 0;
    // The stored source ends in a NUL that must not reach the compiler as text, so the explicit
    // length leaves it out: 101 stored bytes are passed as 100.
    GLint length = GLint(source.size());
    while (length > 0 && source[size_t(length) - 1] == '\0') --length;
    const char* text = source.data();
    gl_->ShaderSource(shader, 1, &text, &length);
    gl_->CompileShader(shader);
    GLint status = 0;
    gl_->GetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status) return shader;
    buildLog_ += ShaderLog(gl_, shader);
    gl_->DeleteShader(shader);
    return 0;
}

// Succeeds without creating a program when no source was set. Messages from both compiles and the
// link gather in buildLog_, fragment shader first.
bool GLShaderProgram::Link(const std::vector<Binding>& attributes) {
    buildLog_.clear();
    // 1. The shaders; one that does not compile is left out.
    bool compiled = true;
    // SetSource always appends a terminator, so an empty string here means that no source was set
    // for this kind.
    if (!fragmentSource_.empty()) {
        fragmentShader_ = CompileGLShader(GL_FRAGMENT_SHADER, fragmentSource_);
        compiled = compiled && fragmentShader_ != 0;
    }
    if (!vertexSource_.empty()) {
        vertexShader_ = CompileGLShader(GL_VERTEX_SHADER, vertexSource_);
        compiled = compiled && vertexShader_ != 0;
    }
    // 2. Nothing to link.
    if (!vertexShader_ && !fragmentShader_) return compiled;
    // 3.-5.
    program_ = gl_->CreateProgram();
    if (!program_) return false;
    if (vertexShader_) gl_->AttachShader(program_, vertexShader_);
    if (fragmentShader_) gl_->AttachShader(program_, fragmentShader_);
    // Attribute locations take effect only at link time, so they have to be bound before
    // LinkProgram.
    for (const Binding& a : attributes) gl_->BindAttribLocation(program_, GLuint(a.value), a.name);
    // 6. A program missing a shader that did not compile may link, yet it does not draw what
    // was asked: that is a failure too.
    gl_->LinkProgram(program_);
    GLint status = 0;
    gl_->GetProgramiv(program_, GL_LINK_STATUS, &status);
    if (!status) buildLog_ += ProgramLog(gl_, program_);
    return status != 0 && compiled;
}

// Needs a linked program, since locations do not exist before that. Constants the linker dropped
// get -1. The two highest entries bound the upload loops: if only fc0 and fc5 are live, the
// highest is 5 and fc1 to fc4 are skipped one by one; if none is live it stays -1 and the loop
// does not run.
void GLShaderProgram::BuildConstantLocationTable() {
    // 1.
    if (!constantLocations_) constantLocations_ = std::make_unique<int32_t[]>(kConstantTableSize);
    int32_t* table = constantLocations_.get();
    const auto location = [&](const std::string& name) {
        return program_ ? gl_->GetUniformLocation(program_, name.c_str()) : -1;
    };
    // 2.
    table[kArrayEntry] = location("vcarrr");
    table[kHighestFragmentEntry] = -1;
    // 3.
    for (int32_t i = 0; i < kFragmentConstants; ++i) {
        table[kFragmentEntries + i] = location("fc" + std::to_string(i));
        if (table[kFragmentEntries + i] != -1) table[kHighestFragmentEntry] = i;
    }
    // 4.
    table[kHighestVertexEntry] = -1;
    const bool array = table[kArrayEntry] != -1;
    for (int32_t i = 0; i < kVertexConstants; ++i) {
        // Element 3 is looked up as vcarrr[3] when the shader declares the array, otherwise as
        // vc3.
        table[kVertexEntries + i] = location(array ? "vcarrr[" + std::to_string(i) + "]" : "vc" + std::to_string(i));
        if (table[kVertexEntries + i] != -1) table[kHighestVertexEntry] = i;
    }
    // 5.
    table[kYflipEntry] = location("yflip");
}

// registers holds four floats per register and must reach the highest live one: a highest of 5
// means at least 24 floats. Returns the number of GL calls made, 0 when nothing changed or no
// table was built.
int32_t GLShaderProgram::UploadVertexConstants(const float* registers) {
    const int32_t* table = constantLocations_.get();
    if (!table) return 0;
    const int32_t highest = table[kHighestVertexEntry];
    int32_t calls = 0;
    if (table[kArrayEntry] == -1) {
        for (int32_t i = 0; i <= highest; ++i) {
            const float* value = registers + 4 * i;
            if (table[kVertexEntries + i] == -1 || SameRegister(value, vertexShadow_[i])) continue;
            std::memcpy(vertexShadow_[i], value, sizeof vertexShadow_[i]);
            gl_->Uniform4fv(table[kVertexEntries + i], 1, value);
            ++calls;
        }
        return calls;
    }
    // One array: each run of consecutive changed registers goes out in one call.
    for (int32_t i = 0; i <= highest;) {
        if (SameRegister(registers + 4 * i, vertexShadow_[i])) {
            ++i;
            continue;
        }
        // Register i is known to differ, so the run holds at least one register and the outer loop
        // always advances. If 2, 3, 4 and 7 changed, the first run ends at 5 and sends three
        // registers from element 2, then a second call sends register 7 alone.
        int32_t end = i;
        while (end <= highest && !SameRegister(registers + 4 * end, vertexShadow_[end])) ++end;
        std::memcpy(vertexShadow_[i], registers + 4 * i, size_t(end - i) * sizeof vertexShadow_[0]);
        gl_->Uniform4fv(table[kVertexEntries + i], end - i, registers + 4 * i);
        ++calls;
        i = end;
    }
    return calls;
}

int32_t GLShaderProgram::UploadFragmentConstants(const float* registers) {
    const int32_t* table = constantLocations_.get();
    if (!table) return 0;
    int32_t calls = 0;
    for (int32_t i = 0; i <= table[kHighestFragmentEntry]; ++i) {
        const float* value = registers + 4 * i;
        if (table[kFragmentEntries + i] == -1 || SameRegister(value, fragmentShadow_[i])) continue;
        std::memcpy(fragmentShadow_[i], value, sizeof fragmentShadow_[i]);
        gl_->Uniform4fv(table[kFragmentEntries + i], 1, value);
        ++calls;
    }
    return calls;
}

// False also covers a value equal to the last one sent, so it does not by itself mean that the
// uniform is missing.
bool GLShaderProgram::UploadYflip(float value) {
    const int32_t* table = constantLocations_.get();
    if (!table || table[kYflipEntry] == -1 || yflipShadow_ == value) return false;
    yflipShadow_ = value;
    gl_->Uniform1f(table[kYflipEntry], value);
    return true;
}

// With no text for either kind, the result is an unlinked program object rather than null.
// Otherwise the attribute and sampler bindings are used up whether or not the build succeeds,
// while the texts stay.
std::unique_ptr<GLShaderProgram> GLSLShaderTranslator::CreateGLProgram(std::string* buildLog) {
    // 1. and 2.
    auto program = std::make_unique<GLShaderProgram>(*gl_);
    bool anySource = false, translated = false;
    for (int32_t kind : {kVertexShaderKind, kFragmentShaderKind}) {
        const KindState state = State(kind);
        if (state == kEmpty) continue;
        if (state == kTranslated) {
            // Translated programs name their constants through ConstantName's one shared
            // record, whose address says nothing of the name.
            program->SetLocationCaching(false);
            translated = true;
        }
        program->SetSource(kind, Declarations(kind) + "void main() {\n" + Body(kind) + "}");
        anySource = true;
    }
    // 3.
    if (!anySource) return program;
    // 4. A program that does not build is no program: the back end reports the upload failed.
    const bool linked = program->Link(attributes_);
    // 5.-7.
    if (linked) {
        // Sampler units are uniforms, so the program must be current before they are set; it is
        // left in use on return.
        program->Use();
        for (const Binding& s : samplers_) program->SetSamplerUnit(s.name, s.value);
    }
    samplers_.clear();
    attributes_.clear();
    if (!linked) {
        // Copied out now because returning destroys the program and its log with it. On success
        // buildLog is left untouched.
        if (buildLog) *buildLog = program->BuildLog();
        return nullptr;
    }
    // 8.
    if (translated) program->BuildConstantLocationTable();
    return program;
}

std::unique_ptr<GLShaderProgram> GLSLShaderTranslator::BuildProgram(const uint8_t* vertex, size_t vertexLength,
                                                                    ProgramUsage* vertexUsage, const uint8_t* fragment,
                                                                    size_t fragmentLength, ProgramUsage* fragmentUsage,
                                                                    const char* vendor, const char* renderer,
                                                                    bool deviceFlag, const GLFunctions& gl,
                                                                    std::string* buildLog) {
    GLSLShaderTranslator t(gl);
    t.Begin(nullptr);
    // The || stops at the first failure: if the vertex program does not translate, the fragment
    // program is not attempted and its usage summary is not written. buildLog stays as it was in
    // either case, as no GL build has taken place.
    if (!t.TranslateForDevice(kVertexShaderKind, vertex, vertexLength, vertexUsage, vendor, renderer, deviceFlag) ||
        !t.TranslateForDevice(kFragmentShaderKind, fragment, fragmentLength, fragmentUsage, vendor, renderer,
                              deviceFlag))
        return nullptr;
    return t.CreateGLProgram(buildLog);
}

}  // namespace kestrel_stage3d
