#include "GLBackendTestContext.h"

#include <cstring>

#include "kestrel/stage3d/gl/GLContextScope.h"
#include "kestrel/stage3d/gl/OpenGLRenderTarget.h"

namespace gltest {

namespace {
thread_local int32_t currentDepth = 0;
constexpr int32_t kHostReadBack = 13;
}  // namespace

std::unique_ptr<GLBackendTestContext> GLBackendTestContext::Create(std::string* why)
{
    std::unique_ptr<HostGLContext> c = HostGLContext::CreateOffscreen(64, 64, why);
    if (!c)
        return nullptr;
    c->ReleaseCurrent();
    std::unique_ptr<GLBackendTestContext> host(new GLBackendTestContext);
    host->context_ = std::move(c);
    return host;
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
    if (scope.failed() || !target || !target->Bind())
        return false;
    target->ReadPixels(reinterpret_cast<uint8_t*>(pixels), width, height, strideBytes, false);
    return true;
}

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

// ---- counting

CountingGL* CountingGL::active = nullptr;

namespace {

const GLFunctions& Base() { return EpoxyGLFunctions(); }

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
    for (const auto& [name, count] : counts)
        if (name != "GetString" && name != "GetIntegerv" && name != "GetFloatv" && name != "GetError")
            n += count;
    return n;
}

}  // namespace gltest
