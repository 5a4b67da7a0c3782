/*
 * Gives the tests a GL host whose refusals and extension answers they set, helpers that build and
 * draw programs, and a call table that counts before it forwards to epoxy. The host keeps the lock
 * of its context apart from a per-thread depth of currency: the context is switched in when that
 * depth leaves 0 and released when it returns there. The table's functions carry no object, so
 * they reach their counters and substitute answers through CountingGL::active, and a CountingGL
 * must be alive while they are called.
 */
#include "GLBackendTestContext.h"

#include <cstring>

#include "kestrel/stage3d/agal/AgalValidator.h"
#include "kestrel/stage3d/gl/GLContextScope.h"
#include "kestrel/stage3d/gl/GLSLShaderTranslator.h"
#include "kestrel/stage3d/gl/OpenGLRenderTarget.h"

namespace gltest {

namespace {
// Nesting of current calls on this thread, shared by the hosts used on it. Nested calls are taken
// to mean the same context: at depth 1 or more MakeCurrent counts and does not switch.
thread_local int32_t currentDepth = 0;
constexpr int32_t kHostReadBack = 13;
}  // namespace

std::unique_ptr<GLBackendTestContext> GLBackendTestContext::Create(std::string* why, int32_t width, int32_t height)
{
    std::unique_ptr<HostGLContext> c = HostGLContext::CreateOffscreen(width, height, why);
    if (!c)
        return nullptr;
    // A new host starts out not current, in step with a depth of 0; the first MakeCurrent does the
    // real switch.
    c->ReleaseCurrent();
    std::unique_ptr<GLBackendTestContext> host(new GLBackendTestContext);
    host->context_ = std::move(c);
    host->width_ = width;
    host->height_ = height;
    return host;
}

std::unique_ptr<GLBackendTestContext> GLBackendTestContext::CreateCurrent(int32_t width, int32_t height,
                                                                          std::string* why)
{
    std::unique_ptr<GLBackendTestContext> host = Create(why, width, height);
    if (!host)
        return nullptr;
    if (!host->MakeCurrent(false)) {
        *why = "the context cannot be made current";
        // heldCurrent_ is still false here, so destroying the host does not undo a MakeCurrent
        // that failed.
        return nullptr;
    }
    host->heldCurrent_ = true;
    glViewport(0, 0, width, height);
    return host;
}

// The body runs before the members are destroyed, so context_ still exists for the release. The
// depth is per thread, so a host that holds itself current has to go on the thread that created
// it.
GLBackendTestContext::~GLBackendTestContext()
{
    if (heldCurrent_)
        DoneCurrent();
}

bool GLBackendTestContext::Lock()
{
    if (refuseLock)
        return false;
    context_->Lock();
    ++locks;
    return true;
}

void GLBackendTestContext::Unlock() { context_->Unlock(); }

// The flag is recorded before any refusal, so changedFlags lists attempts and not successes. A
// failure leaves the depth as it was and must not be paired with DoneCurrent.
bool GLBackendTestContext::MakeCurrent(bool contextChanged)
{
    changedFlags.push_back(contextChanged);
    if (refuseCurrent)
        return false;
    if (currentDepth == 0 && !context_->MakeCurrent())
        return false;
    ++currentDepth;
    return true;
}

void GLBackendTestContext::DoneCurrent()
{
    if (currentDepth > 0 && --currentDepth == 0)
        context_->ReleaseCurrent();
}

// hiddenExtensions wins over addedExtensions, and both over the driver's list. For names in
// neither set GL itself is asked, so the context has to be current.
bool GLBackendTestContext::HasExtension(const char* name)
{
    if (!name || hiddenExtensions.count(name))
        return false;
    if (addedExtensions.count(name))
        return true;
    return HasGLExtensionIn(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)), name);
}

bool GLBackendTestContext::DeviceModel(std::string* out)
{
    if (deviceModel.empty())
        return false;
    *out = deviceModel;
    return true;
}

bool GLBackendTestContext::ReadRenderTarget(OpenGLRenderTarget* target, uint32_t* pixels, int32_t width,
                                            int32_t height, int32_t strideBytes)
{
    GLContextScope scope(this, kHostReadBack, this, kGLUseNoPartner, nullptr, false);
    // The scope is tested first, so target is not touched when the context could not be had; a
    // null target and a failed bind give false as well.
    if (scope.failed() || !target || !target->Bind())
        return false;
    target->ReadPixels(reinterpret_cast<uint8_t*>(pixels), width, height, strideBytes, false);
    return true;
}

// Works on context_ directly, so refuseLock and refuseCurrent have no effect and locks and
// changedFlags stay unchanged. Raising the depth keeps a MakeCurrent and DoneCurrent pair inside
// work from releasing the context early.
void GLBackendTestContext::WithContext(const std::function<void()>& work)
{
    context_->Lock();
    const bool outer = currentDepth == 0;
    if (outer)
        context_->MakeCurrent();
    ++currentDepth;
    work();
    if (--currentDepth == 0 && outer)
        context_->ReleaseCurrent();
    context_->Unlock();
}

// ---- programs and drawing

std::string GLBackendTestContext::Renderer() const {
    const char* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return r ? r : "";
}

GLBackendTestContext::Built GLBackendTestContext::Build(const std::vector<uint8_t>& vertex, const std::vector<uint8_t>& fragment,
                                              uint32_t profileLevel) {
    Built b;
    AgalErrorSink sink(nullptr, true);
    // The order of an upload: fragment, then vertex, then the linkage.
    bool valid = ValidateAgalProgram(fragment.data(), fragment.size(), profileLevel, &sink, "fragment") &&
                 ValidateAgalProgram(vertex.data(), vertex.size(), profileLevel, &sink, "vertex");
    if (valid) {
        AnalyzeAgalProgram(fragment.data(), fragment.size(), &b.fragmentUsage);
        AnalyzeAgalProgram(vertex.data(), vertex.size(), &b.vertexUsage);
        valid = CheckAgalLinkage(b.fragmentUsage, b.vertexUsage, &sink);
    }
    if (!valid) {
        b.errorId = sink.ErrorId();
        b.message = sink.Message();
        return b;
    }
    const char* vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // Copies taken before the build, because translation rewrites the summary it is given to that
    // of the lowered program. The second translation below has to start from the unlowered ones.
    ProgramUsage vu = b.vertexUsage, fu = b.fragmentUsage;
    b.program = GLSLShaderTranslator::BuildProgram(vertex.data(), vertex.size(), &b.vertexUsage, fragment.data(),
                                                   fragment.size(), &b.fragmentUsage, vendor, renderer, false);
    b.translated = true;
    if (b.program) {
        b.vertexSource = b.program->Source(0);
        b.fragmentSource = b.program->Source(1);
    } else {
        // The texts, to show what did not build.
        GLSLShaderTranslator t;
        b.translated = t.TranslateForDevice(0, vertex.data(), vertex.size(), &vu, vendor, renderer, false) &&
                       t.TranslateForDevice(1, fragment.data(), fragment.size(), &fu, vendor, renderer, false);
        b.vertexSource = t.Declarations(0) + "void main() {\n" + t.Body(0) + "}";
        b.fragmentSource = t.Declarations(1) + "void main() {\n" + t.Body(1) + "}";
    }
    return b;
}

void GLBackendTestContext::Clear(uint32_t argb) {
    glClearColor(float(argb >> 16 & 0xFF) / 255.0f, float(argb >> 8 & 0xFF) / 255.0f, float(argb & 0xFF) / 255.0f,
                 float(argb >> 24) / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void GLBackendTestContext::Draw(const std::vector<float>& vertices, int32_t floatsPerVertex,
                           const std::vector<std::pair<int32_t, int32_t>>& streams) {
    // With no buffer bound, the attribute pointers are addresses in the caller's vector. For 18
    // floats at 6 per vertex the stride is 24 bytes and 3 vertices are drawn; a stream {4, 2}
    // starts at the fifth float of a vertex.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    for (size_t k = 0; k < streams.size(); ++k) {
        glEnableVertexAttribArray(GLuint(k));
        glVertexAttribPointer(GLuint(k), streams[k].second, GL_FLOAT, GL_FALSE, floatsPerVertex * 4,
                              vertices.data() + streams[k].first);
    }
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size() / size_t(floatsPerVertex)));
    for (size_t k = 0; k < streams.size(); ++k) glDisableVertexAttribArray(GLuint(k));
    glFinish();
}

uint32_t GLBackendTestContext::Pixel(int32_t x, int32_t y) const {
    uint8_t rgba[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return uint32_t(rgba[3]) << 24 | uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
}

uint32_t GLBackendTestContext::Texture2D(int32_t width, int32_t height, const std::vector<uint32_t>& argbLevel0,
                                    bool mipmaps, const std::vector<uint32_t>& argbLevel1) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, argbLevel0.data());
    if (mipmaps) {
        // Every further level has the colour of level 1's first pixel.
        for (int32_t level = 1, w = width / 2, h = height / 2; w >= 1 || h >= 1; ++level, w /= 2, h /= 2) {
            // The shorter side is held at 1 once it has run out: 8 x 2 gives 4 x 1, 2 x 1 and 1 x
            // 1.
            const int32_t lw = w < 1 ? 1 : w, lh = h < 1 ? 1 : h;
            std::vector<uint32_t> pixels(size_t(lw * lh), argbLevel1.empty() ? 0 : argbLevel1[0]);
            glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA, lw, lh, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
            if (lw == 1 && lh == 1) break;
        }
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
    } else {
        // GL's default minifying filter reads mipmaps, and with it a texture that has level 0
        // alone would be incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return name;
}

// ---- counting

CountingGL* CountingGL::active = nullptr;

namespace {

const GLFunctions& Base() { return EpoxyGLFunctions(); }

// Makes one counting wrapper per entry of the function list. The key is the entry's name without
// the gl prefix, so glScissor is counted as Scissor. C++ lets a void function return a void call,
// so one form serves both kinds.
#define KESTREL_GL_COUNT(name, result, params, args)            \
    result Count##name params                                   \
    {                                                           \
        ++CountingGL::active->counts[#name];                    \
        return Base().name args;                                \
    }
KESTREL_GL_FUNCTIONS(KESTREL_GL_COUNT)
#undef KESTREL_GL_COUNT

const GLubyte* FakeGetString(GLenum name)
{
    // Counted by hand, as this function replaces the generated wrapper. The text returned belongs
    // to the strings map and lasts until that entry is changed or removed.
    ++CountingGL::active->counts["GetString"];
    auto it = CountingGL::active->strings.find(name);
    if (it != CountingGL::active->strings.end())
        return reinterpret_cast<const GLubyte*>(it->second.c_str());
    return Base().GetString(name);
}

void FakeGetIntegerv(GLenum name, GLint* v)
{
    ++CountingGL::active->counts["GetIntegerv"];
    auto it = CountingGL::active->integers.find(name);
    if (it == CountingGL::active->integers.end())
        return Base().GetIntegerv(name, v);
    for (size_t i = 0; i < it->second.size(); ++i)
        v[i] = it->second[i];
}

void FakeGetFloatv(GLenum name, GLfloat* v)
{
    ++CountingGL::active->counts["GetFloatv"];
    auto it = CountingGL::active->floats.find(name);
    if (it == CountingGL::active->floats.end())
        return Base().GetFloatv(name, v);
    *v = it->second;
}

void FakeGetShaderiv(GLuint shader, GLenum name, GLint* v)
{
    // The driver is really asked and the call counted; just the reported compile status is
    // replaced, and other queries pass unchanged.
    CountGetShaderiv(shader, name, v);
    if (name == GL_COMPILE_STATUS && CountingGL::active->refuseCompiles)
        *v = GL_FALSE;
}

void RecordScissor(GLint x, GLint y, GLsizei w, GLsizei h)
{
    CountScissor(x, y, w, h);
    CountingGL::active->scissors.push_back({x, y, w, h});
}

void RecordPixelStore(GLenum name, GLint v)
{
    CountPixelStorei(name, v);
    CountingGL::active->pixelStores.push_back({name, v});
}

void RecordTexParameterf(GLenum target, GLenum name, GLfloat v)
{
    CountTexParameterf(target, name, v);
    CountingGL::active->floatParameters.push_back({name, v});
}

}  // namespace

// The list fills table_ by position, so the members of GLFunctions must stand in the list's order.
// The assignments below then replace seven of the wrappers with functions that also record
// arguments or substitute answers.
CountingGL::CountingGL()
    : table_{
#define KESTREL_GL_COUNT_ENTRY(name, result, params, args) &Count##name,
          KESTREL_GL_FUNCTIONS(KESTREL_GL_COUNT_ENTRY)
#undef KESTREL_GL_COUNT_ENTRY
      }
{
    table_.GetString = &FakeGetString;
    table_.GetIntegerv = &FakeGetIntegerv;
    table_.GetFloatv = &FakeGetFloatv;
    table_.GetShaderiv = &FakeGetShaderiv;
    table_.Scissor = &RecordScissor;
    table_.PixelStorei = &RecordPixelStore;
    table_.TexParameterf = &RecordTexParameterf;
    active = this;
}

CountingGL::~CountingGL()
{
    if (active == this)
        active = nullptr;
}

int32_t CountingGL::Count(const std::string& name) const
{
    auto it = counts.find(name);
    return it == counts.end() ? 0 : it->second;
}

int32_t CountingGL::StateCalls() const
{
    int32_t n = 0;
    // Four names are left out. Other reads, such as GetShaderiv, do add to the sum. A Reset before
    // the calls under test gives a count of those alone.
    for (const auto& [name, count] : counts)
        if (name != "GetString" && name != "GetIntegerv" && name != "GetFloatv" && name != "GetError")
            n += count;
    return n;
}

}  // namespace gltest
