#pragma once
// What the OpenGL back end's tests run on: a GLContextHost over an off-screen Mesa context
// of the host layer, with switches that make it refuse its lock or hide extensions, and a
// GL table that counts calls and can answer chosen strings and limits in place of the
// driver's (how a test stands in for another GPU).
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kestrel/platform/host/GLContext.h"
#include "kestrel/stage3d/gl/GLContextHost.h"
#include "kestrel/stage3d/gl/GLFunctions.h"

namespace gltest {

using namespace kestrel_stage3d;

class GLBackendTestContext : public GLContextHost {
public:
    // Null (with the reason) when the machine has no OpenGL.
    static std::unique_ptr<GLBackendTestContext> Create(std::string* why);

    bool Lock() override;
    void Unlock() override;
    bool MakeCurrent(bool contextChanged) override;
    void DoneCurrent() override;
    bool HasExtension(const char* name) override;
    GLContextUseTracker* UseTracker() override { return &tracker_; }
    uint32_t TextureTarget() override { return GL_TEXTURE_2D; }
    bool DeviceModel(std::string* out) override;
    bool PresentRenderTarget(OpenGLRenderTarget*, void*, bool, OpenGLContext3DBackend*) override { return false; }
    bool ReadRenderTarget(OpenGLRenderTarget* target, uint32_t* pixels, int32_t width, int32_t height,
                          int32_t strideBytes) override;
    void BeforeDelete() override { ++deletes; }

    // Runs `work` with the context locked and current on this thread.
    void WithContext(const std::function<void()>& work);

    bool refuseLock = false;
    bool refuseCurrent = false;
    std::set<std::string> hiddenExtensions;
    std::set<std::string> addedExtensions;
    std::string deviceModel;
    int32_t locks = 0;
    int32_t deletes = 0;
    std::vector<bool> changedFlags;

private:
    GLBackendTestContext() = default;
    std::unique_ptr<HostGLContext> context_;
    GLContextUseTracker tracker_;
};

// The epoxy table with every call counted; strings and integer limits listed here are
// answered instead of the driver's. One is active at a time.
class CountingGL {
public:
    CountingGL();
    ~CountingGL();
    const GLFunctions* table() const { return &table_; }
    int32_t Count(const std::string& name) const;
    // Calls of every entry but the queries.
    int32_t StateCalls() const;
    void Reset() { counts.clear(); }

    std::map<std::string, int32_t> counts;
    std::map<GLenum, std::string> strings;
    std::map<GLenum, std::vector<GLint>> integers;
    std::map<GLenum, GLfloat> floats;
    // Arguments of the calls whose values the tests look at.
    std::vector<std::vector<GLint>> scissors;
    std::vector<std::pair<GLenum, GLint>> pixelStores;
    std::vector<std::pair<GLenum, GLfloat>> floatParameters;
    static CountingGL* active;

private:
    GLFunctions table_;
};

}  // namespace gltest
