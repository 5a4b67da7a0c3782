#pragma once
// What the OpenGL tests run on: a GLContextHost over an off-screen Mesa context of the host
// layer, with switches that make it refuse its lock or hide extensions, and a GL table that
// counts calls and can answer chosen strings and limits in place of the driver's (how a test
// stands in for another GPU). Tests of the translator and its programs hold the context
// current for their life and validate, translate, build and draw with the helpers below.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kestrel/platform/host/GLContext.h"
#include "kestrel/stage3d/agal/ProgramUsage.h"
#include "kestrel/stage3d/gl/GLContextHost.h"
#include "kestrel/stage3d/gl/GLFunctions.h"
#include "kestrel/stage3d/gl/GLShaderProgram.h"

namespace gltest {

using namespace kestrel_stage3d;

class GLBackendTestContext : public GLContextHost {
public:
    // Null (with the reason) when the machine has no OpenGL.
    static std::unique_ptr<GLBackendTestContext> Create(std::string* why, int32_t width = 64, int32_t height = 64);
    // The same, current on this thread until it goes, for tests that call GL themselves.
    static std::unique_ptr<GLBackendTestContext> CreateCurrent(int32_t width, int32_t height, std::string* why);
    ~GLBackendTestContext() override;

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

    // ---- programs and drawing with the context current (CreateCurrent)
    struct Built {
        std::unique_ptr<GLShaderProgram> program;
        // The first AGAL error (0: both programs passed) and its message.
        int32_t errorId = 0;
        std::string message;
        bool translated = false;
        ProgramUsage vertexUsage, fragmentUsage;
        std::string vertexSource, fragmentSource;
    };
    // Validates both programs at the profile level (0 baselineConstrained .. 4
    // standardExtended), checks their linkage, translates and builds them as an upload does.
    Built Build(const std::vector<uint8_t>& vertex, const std::vector<uint8_t>& fragment, uint32_t profileLevel = 1);
    void Clear(uint32_t argb);
    // Draws triangles from vertices of floatsPerVertex floats; stream k (in `streams`, each a
    // {first float, count} pair) feeds attribute location k.
    void Draw(const std::vector<float>& vertices, int32_t floatsPerVertex,
              const std::vector<std::pair<int32_t, int32_t>>& streams);
    // The pixel at (x, y) from the bottom-left as 0xAARRGGBB.
    uint32_t Pixel(int32_t x, int32_t y) const;
    uint32_t Texture2D(int32_t width, int32_t height, const std::vector<uint32_t>& argbLevel0, bool mipmaps,
                       const std::vector<uint32_t>& argbLevel1 = {});
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    std::string Renderer() const;

private:
    GLBackendTestContext() = default;
    std::unique_ptr<HostGLContext> context_;
    GLContextUseTracker tracker_;
    int32_t width_ = 0, height_ = 0;
    bool heldCurrent_ = false;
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
    // Every shader compile is reported failed (a driver that refuses the GLSL).
    bool refuseCompiles = false;
    // Arguments of the calls whose values the tests look at.
    std::vector<std::vector<GLint>> scissors;
    std::vector<std::pair<GLenum, GLint>> pixelStores;
    std::vector<std::pair<GLenum, GLfloat>> floatParameters;
    static CountingGL* active;

private:
    GLFunctions table_;
};

}  // namespace gltest
