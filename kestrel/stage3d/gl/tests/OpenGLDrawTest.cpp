// Programs through the back end: uploads that translate and link, draws that make them
// current and feed their constants, read back through the back buffer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "GLBackendFixture.h"
#include "kestrel/stage3d/agal/AgalErrorSink.h"
#include "kestrel/stage3d/gl/DlsymGLContext.h"
#include "kestrel/stage3d/gl/GLContextBase.h"
#include "kestrel/stage3d/gl/OpenGLProgram.h"
#include "kestrel/stage3d/tests/AgalAssembler.h"

namespace gltest {
namespace {

using namespace agaltest;

constexpr int32_t kSize = 32;

// One program (position from va0, colour from fc0) and one triangle on a back end, given
// back when it goes.
class Scene {
public:
    explicit Scene(OpenGLContext3DBackend* b) : backend(b) {}
    ~Scene()
    {
        backend->SetProgram(nullptr);
        backend->SetVertexBufferAt(0, nullptr, 0, 0, nullptr);
        for (Context3DResource* r : {static_cast<Context3DResource*>(program), static_cast<Context3DResource*>(vb),
                                     static_cast<Context3DResource*>(ib)})
            if (r)
                r->Release();
    }
    bool Upload()
    {
        Program vertex(0), fragment(1);
        vertex.Op(0, Dst(op, 0), Src(va, 0));
        fragment.Op(0, Dst(op, 0), Src(vc, 0));
        program = static_cast<OpenGLProgram*>(backend->CreateProgram());
        program->uploaded = program->Upload(vertex.bytes.data(), vertex.bytes.size(), fragment.bytes.data(),
                                            fragment.bytes.size(), &sink);
        return program->uploaded;
    }
    // The triangle's corners in AGAL clip space; (-1, 0), (3, 0), (-1, 4) covers the upper half.
    bool Geometry(float bottom = 0)
    {
        vb = backend->CreateVertexBuffer(3, 4, 0);
        const float v[] = {-1, bottom, 0.5f, 1, 3, bottom, 0.5f, 1, -1, 4, 0.5f, 1};
        ib = backend->CreateIndexBuffer(3, 0);
        const uint16_t i[] = {0, 1, 2};
        backend->SetProgram(program);
        return vb->UploadFromBytes(reinterpret_cast<const uint8_t*>(v), 16, 0, 3) && ib->UploadFromShorts(i, 0, 3) &&
               backend->SetVertexBufferAt(0, vb, 0, kVertexFloat4, nullptr);
    }
    bool Colour(float r, float g, float b)
    {
        const float fc0[] = {r, g, b, 1};
        return backend->SetProgramConstantsRaw(1, fc0, 0, 1, nullptr);
    }
    // The triangle in one colour over a cleared black frame.
    bool Prepare(float r, float g, float b, float bottom = 0)
    {
        return Geometry(bottom) && Colour(r, g, b) && backend->Clear(0, kClearAll, true, 0, 0, 0, 1, 1);
    }
    bool Draw(int32_t triangles = 1) { return backend->DrawTriangles(ib, triangles, 0, true); }
    std::vector<uint32_t> Frame()
    {
        std::vector<uint32_t> px(kSize * kSize);
        EXPECT_TRUE(backend->DrawToBitmap(px.data(), kSize, kSize, kSize * 4));
        return px;
    }

    OpenGLContext3DBackend* backend;
    AgalErrorSink sink{nullptr, true};
    OpenGLProgram* program = nullptr;
    Context3DVertexBuffer* vb = nullptr;
    Context3DIndexBuffer* ib = nullptr;
};

class OpenGLDrawTest : public StartedGLBackendTest {
protected:
    void SetUp() override
    {
        StartedGLBackendTest::SetUp();
        if (!backend || HasFatalFailure())
            return;
        ASSERT_TRUE(backend->ConfigureBackBuffer(kSize, kSize, 0, false, 1, 1));
        scene = std::make_unique<Scene>(backend.get());
    }
    void TearDown() override
    {
        scene.reset();
        StartedGLBackendTest::TearDown();
    }
    std::unique_ptr<Scene> scene;
};

TEST_F(OpenGLDrawTest, ATranslatedProgramDrawsUprightIntoTheBackBuffer)
{
    ASSERT_TRUE(scene->Upload()) << scene->sink.Message();
    ASSERT_TRUE(scene->Prepare(1, 0, 0));
    ASSERT_TRUE(scene->Draw());
    const std::vector<uint32_t> px = scene->Frame();
    // The frame is drawn upside down in GL and read back top row first: the triangle's half
    // is the image's upper half.
    EXPECT_EQ(px[3 * kSize + 5], 0xFFFF0000u);
    EXPECT_EQ(px[14 * kSize + 28], 0xFFFF0000u);
    EXPECT_EQ(px[17 * kSize + 5], 0xFF000000u);
    EXPECT_EQ(px[30 * kSize + 28], 0xFF000000u);
    EXPECT_EQ(scene->program->program->YflipShadow(), -1.0f);
}

TEST_F(OpenGLDrawTest, TheSameDrawTwiceSendsNoStateAndNoConstantsTheSecondTime)
{
    ASSERT_TRUE(scene->Upload());
    ASSERT_TRUE(scene->Prepare(0, 1, 0, -1));
    gl.Reset();
    ASSERT_TRUE(scene->Draw());
    EXPECT_EQ(gl.Count("UseProgram"), 1);
    EXPECT_EQ(gl.Count("Uniform4fv"), 1);
    EXPECT_EQ(gl.Count("Uniform1f"), 1);  // yflip
    gl.Reset();
    ASSERT_TRUE(scene->Draw());
    EXPECT_EQ(gl.Count("DrawElements"), 1);
    EXPECT_EQ(gl.StateCalls(), 1);
    // A changed constant goes out alone.
    ASSERT_TRUE(scene->Colour(0, 0, 1));
    gl.Reset();
    ASSERT_TRUE(scene->Draw());
    EXPECT_EQ(gl.Count("Uniform4fv"), 1);
    EXPECT_EQ(gl.StateCalls(), 2);
    EXPECT_EQ(scene->Frame()[0], 0xFF0000FFu);
}

TEST_F(OpenGLDrawTest, AfterAnotherUserOfTheContextTheProgramIsMadeCurrentAgain)
{
    ASSERT_TRUE(scene->Upload());
    ASSERT_TRUE(scene->Prepare(0, 1, 0, -1));
    ASSERT_TRUE(scene->Draw());
    // The presenter drew in between and left its own program current.
    host->WithContext([&] { glUseProgram(0); });
    host->UseTracker()->kind = 30;
    host->UseTracker()->owner = host.get();
    gl.Reset();
    ASSERT_TRUE(scene->Draw());
    EXPECT_EQ(gl.Count("UseProgram"), 1);
    // Uniforms are the program's own: what it last received is still there.
    EXPECT_EQ(gl.Count("Uniform4fv"), 0);
    EXPECT_EQ(scene->Frame()[0], 0xFF00FF00u);
}

TEST_F(OpenGLDrawTest, ANewUploadReplacesTheGLProgramAndDrawsWithTheNewOne)
{
    ASSERT_TRUE(scene->Upload());
    ASSERT_TRUE(scene->Prepare(1, 0, 0, -1));
    ASSERT_TRUE(scene->Draw());
    const uint32_t first = scene->program->program->Program();
    // Now the colour comes from fc1.
    Program vertex(0), fragment(1);
    vertex.Op(0, Dst(op, 0), Src(va, 0));
    fragment.Op(0, Dst(op, 0), Src(vc, 1));
    ASSERT_TRUE(scene->program->Upload(vertex.bytes.data(), vertex.bytes.size(), fragment.bytes.data(),
                                       fragment.bytes.size(), &scene->sink));
    GLboolean stillThere = GL_TRUE;
    host->WithContext([&] { stillThere = glIsProgram(first); });
    EXPECT_FALSE(stillThere);
    const float fc1[] = {0, 0, 1, 1};
    ASSERT_TRUE(backend->SetProgramConstantsRaw(1, fc1, 1, 1, nullptr));
    ASSERT_TRUE(scene->Draw());
    EXPECT_EQ(scene->Frame()[0], 0xFF0000FFu);
}

TEST_F(OpenGLDrawTest, AZeroTriangleDrawMakesNoGLCall)
{
    ASSERT_TRUE(scene->Upload());
    ASSERT_TRUE(scene->Prepare(1, 1, 1));
    const size_t scopes = host->changedFlags.size();
    gl.Reset();
    scene->Draw(0);
    EXPECT_EQ(gl.StateCalls(), 0);
    EXPECT_EQ(host->changedFlags.size(), scopes);
}

TEST_F(OpenGLDrawTest, AProgramThatDoesNotBuildGives3614AndDrawsNothing)
{
    gl.refuseCompiles = true;
    EXPECT_FALSE(scene->Upload());
    EXPECT_EQ(scene->sink.ErrorId(), 3614);
    EXPECT_FALSE(scene->program->IsValid());
    gl.refuseCompiles = false;
    ASSERT_TRUE(scene->Prepare(1, 1, 1, -1));
    gl.Reset();
    EXPECT_FALSE(scene->Draw());
    EXPECT_EQ(gl.Count("DrawElements"), 0);
    EXPECT_EQ(scene->Frame()[0], 0xFF000000u);
}

// A context that knows the GL entry points by name, as a platform's lookup does.
class NamedGLContext : public GLContextBase {
public:
    explicit NamedGLContext(const char* missing = nullptr) : GLContextBase(nullptr, 0, false)
    {
        const GLFunctions& gl = EpoxyGLFunctions();
#define KESTREL_GL_NAME(name, result, params, args) names["gl" #name] = reinterpret_cast<void*>(gl.name);
        KESTREL_GL_FUNCTIONS(KESTREL_GL_NAME)
#undef KESTREL_GL_NAME
        if (missing)
            names.erase(missing);
    }
    void* GetProcAddress(const char* name) override
    {
        auto it = names.find(name);
        return it == names.end() ? nullptr : it->second;
    }
    std::map<std::string, void*> names;
};

TEST_F(GLBackendTest, ATableFromAContextsLookupServesTheBackEndAndItsPrograms)
{
    GLFunctions table = {};
    NamedGLContext partial("glUniform4fv");
    EXPECT_FALSE(LoadGLFunctions(&partial, &table));
    EXPECT_EQ(table.UseProgram, nullptr);
    NamedGLContext context;
    ASSERT_TRUE(LoadGLFunctions(&context, &table));
    EXPECT_EQ(reinterpret_cast<void*>(table.Uniform4fv), context.names["glUniform4fv"]);

    // The back end, and the translated program it makes, work through that table.
    OpenGLContext3DBackend looked(host.get(), -1, &table);
    ASSERT_TRUE(looked.Init());
    ASSERT_TRUE(looked.ConfigureBackBuffer(kSize, kSize, 0, false, 1, 1));
    Scene scene(&looked);
    ASSERT_TRUE(scene.Upload());
    ASSERT_TRUE(scene.Prepare(1, 1, 0, -1));
    ASSERT_TRUE(scene.Draw());
    EXPECT_EQ(scene.Frame()[20 * kSize + 7], 0xFFFFFF00u);
}

// The process's own lookup finds every entry point of a Mesa context (through EGL where the
// GL library is not in the process's namespace), and the back end draws through them.
TEST_F(GLBackendTest, TheProcessLookupFindsEveryEntryPointAndTheBackEndDrawsThroughThem)
{
    DlsymGLContext context(nullptr, 0, false);
    GLFunctions table = {};
    ASSERT_TRUE(LoadGLFunctions(&context, &table));
    ASSERT_TRUE(host->MakeCurrent(true));
    const GLubyte* version = table.GetString(GL_VERSION);
    host->DoneCurrent();
    ASSERT_NE(version, nullptr);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(version)), "");

    OpenGLContext3DBackend looked(host.get(), -1, &table);
    ASSERT_TRUE(looked.Init());
    ASSERT_TRUE(looked.ConfigureBackBuffer(kSize, kSize, 0, false, 1, 1));
    Scene scene(&looked);
    ASSERT_TRUE(scene.Upload());
    ASSERT_TRUE(scene.Prepare(1, 1, 0, -1));
    ASSERT_TRUE(scene.Draw());
    EXPECT_EQ(scene.Frame()[20 * kSize + 7], 0xFFFFFF00u);
}

}  // namespace
}  // namespace gltest
