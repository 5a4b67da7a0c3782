// Movies that ask a stage's GPU layer for a context and draw through it: the request served
// on the next frame, a triangle drawn and presented, the errors each object raises with the
// player's ids, and malformed uploads (short arrays, bad offsets).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/TestCameras.h"
#include "kestrel/api/tests/support/WorkerMovies.h"
#include "kestrel/api/NetStreamObject.h"
#include "kestrel/api/StageObject.h"
#include "kestrel/debugger/telemetry/PlayerTelemetry.h"
#include "kestrel/debugger/telemetry/TelemetryConfig.h"
#include "kestrel/debugger/telemetry/tests/TelemetryTestSession.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/media/video/VideoCodec.h"
#include "kestrel/media/video/VideoPlane.h"
#include "kestrel/media/video/YUVFrameBuffer.h"
#include "kestrel/player/StreamVideoOutput.h"
#include "kestrel/render/SObject.h"
#include "kestrel/stage3d/Context3DResource.h"
#include "kestrel/stage3d/Stage3DCallRecord.h"
#include "kestrel/stage3d/Stage3DObject.h"
#include "kestrel/stage3d/Stage3DRuntime.h"
#include "kestrel/stage3d/Stage3DView.h"
#include "kestrel/stage3d/TextureVideo3DObject.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/stage3d/tests/AgalAssembler.h"
#include "kestrel/stage3d/tests/AtfWriter.h"
#include "kestrel/stage3d/tests/ContextMovies.h"
#include "kestrel/stage3d/tests/VideoTextureCase.h"
#include "kestrel/stage3d/tests/MemoryContext3DBackend.h"

using namespace kestrel_api_test;
using namespace stage3dscript;

namespace {

// Before the names of the other cases' helpers.
using stage3dscript::Bytes;
using stage3dscript::Trace;

// A GPU view whose back ends keep their work in memory; like the platform's, it makes none for
// the software mode, and none at all when `refuse`.
class MemoryView : public kestrel_stage3d::Stage3DView {
public:
    bool HasDisplayContext() const override { return hasDisplayContext; }
    bool HardwareRendering() const override { return true; }
    int32_t GetDisplayMode() const override { return displayMode; }
    kestrel_stage3d::Context3DBackend* CreateContext3DBackend(int32_t mode, int32_t, bool*, int32_t) override
    {
        modes.push_back(mode);
        if (refuse || mode == 1)
            return nullptr;
        last = new stage3dtest::MemoryContext3DBackend(profile);
        last->readbackColour = readbackColour;
        last->compression = compression;
        last->refuseVideoTextures = refuseVideoTextures;
        ++made;
        return last;
    }
    void GetClientRect(int32_t out[4]) const override
    {
        out[0] = out[1] = 0;
        out[2] = 550;
        out[3] = 400;
    }
    void InvalidateRect(int32_t, int32_t, int32_t, int32_t) override { ++invalidations; }
    bool MatchesDepthStencilDeclaration(bool requested) const override
    {
        return declaredDepthAndStencil < 0 || (declaredDepthAndStencil != 0) == requested;
    }
    bool GetScale(float* c, float* z) const override
    {
        *c = contentScale;
        *z = 1;
        return true;
    }

    bool refuse = false;
    bool refuseVideoTextures = false;
    bool hasDisplayContext = true;
    int32_t displayMode = 2;
    int32_t profile = kestrel_stage3d::kProfileBaseline;
    int32_t invalidations = 0;
    std::vector<int32_t> modes;
    uint32_t readbackColour = 0x80402010;
    uint32_t compression = 0;
    int32_t made = 0;
    float contentScale = 1;
    int8_t declaredDepthAndStencil = -1;  // what the host fixed: -1 nothing
    stage3dtest::MemoryContext3DBackend* last = nullptr;  // owned by its context
};

class Stage3DScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        kestrel_stage3d::RegisterStage3D();
        kestrel_stage3d::SetStage3DViewOverride(&view);
    }
    void TearDown() override { kestrel_stage3d::SetStage3DViewOverride(nullptr); }
    MemoryView view;
};

// The stage's layer of that index.
kestrel_stage3d::Stage3DObject* Layer(Movie& m, uint32_t index)
{
    auto* stage = static_cast<kestrel_api::StageObject*>(m.host.core()->stage());
    corvex::ScriptObject* list = stage ? stage->stage3DList() : nullptr;
    if (!list)
        return nullptr;
    return static_cast<kestrel_stage3d::Stage3DObject*>(corvex::atomPtr(list->getUintProperty(index)));
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    return all;
}

// Configures a 64 x 64 back buffer, uploads a triangle and its program, clears with `clear`
// (code that calls clear on local 1), draws and presents; leaves the back buffer's width.
std::string DrawTriangle(const std::string& clear)
{
    return Ctx() + Line("pushtrue") + Line("setproperty enableErrorChecking") + Ctx() + Int(64) + Int(64) + Int(0) +
        Line("pushfalse") + Line("callpropvoid configureBackBuffer, 4") +
        // local 3: the vertices, local 4: the indices, local 5: the program
        Ctx() + Int(3) + Int(2) + Line("callproperty createVertexBuffer, 2") + Line("coerce_a") + Line("setlocal3") +
        Line("getlocal3") + Vector("Number", {-1, -1, 0, 1, 1, -1}) + Int(0) + Int(3) +
        Line("callpropvoid uploadFromVector, 3") + Ctx() + Int(3) + Line("callproperty createIndexBuffer, 1") +
        Line("coerce_a") + Line("setlocal 4") + Line("getlocal 4") + Vector("uint", {0, 1, 2}) + Int(0) + Int(3) +
        Line("callpropvoid uploadFromVector, 3") + Ctx() + Line("callproperty createProgram, 0") + Line("coerce_a") +
        Line("setlocal 5") + UploadProgram(Line("getlocal 5")) + Ctx() + Int(0) + Line("getlocal3") + Int(0) +
        Str("float2") + Line("callpropvoid setVertexBufferAt, 4") + Ctx() + Line("getlocal 5") +
        Line("callpropvoid setProgram, 1") + clear + Ctx() + Line("getlocal 4") +
        Line("callpropvoid drawTriangles, 1") + Ctx() + Line("callpropvoid present, 0") + Ctx() +
        Line("getproperty backBufferWidth");
}

TEST_F(Stage3DScript, AMovieGetsItsContextOnTheNextFrameAndDrawsATriangle)
{
    const std::string draw = DrawTriangle(Ctx() + Line("callpropvoid clear, 0"));
    // The request is served by the view's service after the frame whose script made it.
    Movie m(ContextMovie({draw}));
    EXPECT_EQ(Joined(m.lines), "requested\ncreated Memory\nrow 0: 64\n");
    ASSERT_NE(view.last, nullptr);
    EXPECT_EQ(view.last->clears, 1);
    EXPECT_EQ(view.last->draws, 1);
    EXPECT_EQ(view.last->refusedDraws, 0);
    EXPECT_EQ(view.last->presents, 1);
    // The back end does not show frames itself: the layer keeps the frame read back.
    kestrel_stage3d::Stage3DObject* layer = Layer(m, 0);
    ASSERT_NE(layer, nullptr);
    EXPECT_FALSE(layer->presentsToView());
    Canvas* frame = layer->readback();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->Width(), 64);
    ASSERT_TRUE(frame->LockBits(nullptr));
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(frame->GetBits())[0], 0x80402010u);
    frame->UnlockBits(true);
    EXPECT_GT(view.invalidations, 0);
}

// The stage of a worker's player, which has no window, has no GPU layers: its list is empty
// (and still a vector of Stage3D), while the main movie's stage has its four.
TEST_F(Stage3DScript, AWorkersStageHasNoLayers)
{
    const std::string list = Line("getlocal0") + Line("getproperty stage") + Line("getproperty stage3Ds");
    const std::string report = kestrel_api_test::Trace(list + Line("getproperty length")) +
                               kestrel_api_test::Trace(list + Line("getlex \"__AS3__.vec\"::Vector") +
                                     Line("getlex \"kestrel.display\"::Stage3D") + Line("applytype 1") +
                                     Line("istypelate"));
    MovieSpec worker;
    worker.source = DocumentSource(
        report + Current() + Line("pushstring \"cond\"") + Line("callproperty getSharedProperty, 1") +
        Line("setlocal1") + Line("getlocal1") + Line("getproperty mutex") + Line("callpropvoid lock, 0") +
        Line("getlocal1") + Line("callpropvoid notify, 0") + Line("getlocal1") + Line("getproperty mutex") +
        Line("callpropvoid unlock, 0"));
    MovieSpec main;
    main.source = DocumentSource(report + StartWorkerAndWait(ByteArrayOf(BuildMovie(worker))) + Line("getlocal2") +
                                 Line("getproperty mutex") + Line("callpropvoid unlock, 0") + Line("getlocal1") +
                                 Line("callproperty terminate, 0") + Line("pop"));
    Movie m(BuildMovie(main));
    EXPECT_EQ(Joined(m.lines), "4\ntrue\n0\ntrue\n");
}

TEST_F(Stage3DScript, NoBackEndEndsTheRequestWithErrorEvent3702)
{
    view.refuse = true;
    Movie m(ContextMovie({}));
    m.Frame();
    m.Frame();
    // Once: the request is no longer pending after the event.
    EXPECT_EQ(Joined(m.lines), "requested\nerror event 3702\n");
}

TEST_F(Stage3DScript, RequestsWaitForTheViewsDisplayContext)
{
    view.hasDisplayContext = false;
    Movie m(ContextMovie({}));
    m.Frame();
    EXPECT_EQ(Joined(m.lines), "requested\n");
    view.hasDisplayContext = true;
    m.Frame();
    EXPECT_EQ(Joined(m.lines), "requested\ncreated Memory\n");
}

TEST_F(Stage3DScript, OutsideTheGpuModesTheRequestIsRefused)
{
    view.displayMode = 0;
    Movie m(ContextMovie({}));
    m.Frame();
    EXPECT_EQ(Joined(m.lines), "requested\nerror event 3702\n");
    // Asked in the software mode, which makes no hardware back end.
    EXPECT_EQ(view.modes, std::vector<int32_t>{1});
}

// A Vector.<String> of these texts, left on the stack.
std::string Strings(const std::vector<std::string>& texts)
{
    std::string s = Line("getlex \"__AS3__.vec\"::Vector") + Line("getlex String") + Line("applytype 1") +
                    Line("construct 0");
    for (size_t i = 0; i < texts.size(); ++i)
        s += Line("dup") + Int(int32_t(i)) + Str(texts[i]) + Line("setproperty MultinameL([PackageNamespace(\"\")])");
    return s;
}

// A profile list is served with the best profile that both it and the back end support;
// without one, and without baseline or baselineConstrained in the list (no software
// fallback), the request ends with 3702.
TEST_F(Stage3DScript, AProfileListGetsTheBestCommonProfile)
{
    struct Row {
        std::vector<std::string> profiles;
        int32_t backendProfile;
        const char* lines;
        int32_t madeProfile;  // -1: none made
    };
    using kestrel_stage3d::kProfileBaseline;
    using kestrel_stage3d::kProfileStandard;
    const Row rows[] = {
        {{"standard"}, kProfileBaseline, "requested\nerror event 3702\n", -1},
        {{"baseline", "standard"}, kProfileStandard, "requested\ncreated Memory (Standard)\n", kProfileStandard},
        {{"baselineConstrained", "baseline"}, kProfileStandard, "requested\ncreated Memory\n", kProfileBaseline},
        {{"standardExtended", "baselineExtended"}, kProfileStandard, "requested\ncreated Memory (Baseline Extended)\n",
         kestrel_stage3d::kProfileBaselineExtended},
    };
    for (const Row& r : rows) {
        view.profile = r.backendProfile;
        view.last = nullptr;
        const std::string request =
            Line("getlocal1") + Strings(r.profiles) + Line("callpropvoid requestContext3DMatchingProfiles, 1");
        Movie m(ContextMovie({}, "auto", "baseline", 43, request));
        m.Frame();
        EXPECT_EQ(Joined(m.lines), r.lines) << r.profiles[0];
        kestrel_stage3d::Stage3DObject* layer = Layer(m, 0);
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->requestedRenderMode(), 0);
        EXPECT_EQ(layer->requestedProfile(), -1);
        EXPECT_FALSE(layer->isPending());
        if (r.madeProfile < 0) {
            EXPECT_EQ(layer->context(), nullptr);
        } else {
            ASSERT_NE(view.last, nullptr);
            EXPECT_EQ(view.last->profile, r.madeProfile);
        }
    }
}

struct ErrorRow {
    const char* what;
    std::string code;
    std::string traced;
};

// Runs the rows, in order, with the context of one movie; each traces what it expects.
void ExpectErrorRows(const std::vector<ErrorRow>& rows)
{
    std::vector<std::string> code;
    std::string expected = "requested\ncreated Memory\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        code.push_back(rows[i].code);
        expected += "row " + std::to_string(i) + ": " + rows[i].traced + "\n";
    }
    Movie m(ContextMovie(code));
    m.Frame();
    const std::string all = Joined(m.lines);
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string want = "row " + std::to_string(i) + ": " + rows[i].traced + "\n";
        EXPECT_NE(all.find(want), std::string::npos) << rows[i].what << "\n" << all;
    }
    EXPECT_EQ(all, expected);
}

// The checks of a profile list and of a layer's position, in order.
TEST_F(Stage3DScript, ProfileListsAndPositionsAreChecked)
{
    const std::string layer0 = Line("getlocal0") + Line("getproperty stage") + Line("getproperty stage3Ds") + Int(0) +
                               Line("getproperty MultinameL([PackageNamespace(\"\")])");
    const std::string layer1 = Line("getlocal0") + Line("getproperty stage") + Line("getproperty stage3Ds") + Int(1) +
                               Line("getproperty MultinameL([PackageNamespace(\"\")])");
    auto matching = [](const std::string& layer, const std::string& list) {
        return layer + list + Line("callpropvoid requestContext3DMatchingProfiles, 1") + Str("done");
    };
    auto setX = [&](const char* value) {
        return layer0 + Line(std::string("pushdouble ") + value) + Line("setproperty x") + layer0 +
               Line("getproperty x");
    };
    const std::vector<ErrorRow> rows = {
        {"a list without a listener", matching(layer1, Strings({"baseline"})), "error 3688"},
        {"no list", matching(layer0, Line("pushnull")), "error 1508"},
        {"an empty list", matching(layer0, Strings({})), "error 2008"},
        {"an unknown profile", matching(layer0, Strings({"baseline", "best"})), "error 2008"},
        {"x at 8191", setX("8191"), "8191"},
        {"x at -8192", setX("-8192"), "-8192"},
        {"x below -8192", setX("-8192.5"), "error 2006"},
        {"x not a number", setX("NaN"), "error 2006"},
    };
    ExpectErrorRows(rows);
    // requestContext3D leaves a pending request for baseline; the list is refused, and the
    // layer keeps mode auto and profile -1 all the same.
    Movie m(ContextMovie({layer0 + Str("auto") + Line("callpropvoid requestContext3D, 1") +
                          matching(layer0, Strings({"standard"}))}));
    EXPECT_EQ(Joined(m.lines), "requested\ncreated Memory\nrow 0: error 3685\n");
    kestrel_stage3d::Stage3DObject* layer = Layer(m, 0);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->requestedRenderMode(), 0);
    EXPECT_EQ(layer->requestedProfile(), -1);
    EXPECT_EQ(layer->requestedProfileMask(), 0u);
}

TEST_F(Stage3DScript, EachObjectsErrorsCarryThePlayersIds)
{
    const std::string vb34 = Ctx() + Int(3) + Int(4) + Line("callproperty createVertexBuffer, 2");
    const std::string ib3 = Ctx() + Int(3) + Line("callproperty createIndexBuffer, 1");
    const std::string tex = Ctx() + Int(4) + Int(4) + Str("bgra") + Line("pushfalse") +
                            Line("callproperty createTexture, 4");
    const std::string texInLocal3 = tex + Line("coerce_a") + Line("setlocal3");
    const std::vector<ErrorRow> rows = {
        {"a script's own Context3D", Line("findpropstrict \"kestrel.display3D\"::Context3D") +
                                         Line("constructprop \"kestrel.display3D\"::Context3D, 0"),
         "error 2012"},
        {"a script's own index buffer", Line("findpropstrict \"kestrel.display3D\"::IndexBuffer3D") +
                                            Line("constructprop \"kestrel.display3D\"::IndexBuffer3D, 0"),
         "error 2012"},
        {"a script's own texture", Line("findpropstrict \"kestrel.display3D.textures\"::Texture") +
                                       Line("constructprop \"kestrel.display3D.textures\"::Texture, 0"),
         "error 2012"},
        {"vertex count above 65535", Ctx() + Int(65536) + Int(4) + Line("callproperty createVertexBuffer, 2"),
         "error 3670"},
        {"no vertices", Ctx() + Int(0) + Int(4) + Line("callproperty createVertexBuffer, 2"), "error 3671"},
        {"negative indices", Ctx() + Int(-1) + Line("callproperty createIndexBuffer, 1"), "error 2004"},
        {"too many indices", Ctx() + Int(0xF0000) + Line("callproperty createIndexBuffer, 1"), "error 3670"},
        {"unknown usage", Ctx() + Int(3) + Str("often") + Line("callproperty createIndexBuffer, 2"), "error 2008"},
        {"texture not a power of two", Ctx() + Int(3) + Int(4) + Str("bgra") + Line("pushfalse") +
                                           Line("callproperty createTexture, 4"),
         "error 3682"},
        {"texture of no size", Ctx() + Int(0) + Int(4) + Str("bgra") + Line("pushfalse") +
                                   Line("callproperty createTexture, 4"),
         "error 3681"},
        {"cube above 1024", Ctx() + Int(2048) + Str("bgra") + Line("pushfalse") +
                                Line("callproperty createCubeTexture, 3"),
         "error 3705"},
        {"unknown texture format", Ctx() + Int(4) + Int(4) + Str("rgb") + Line("pushfalse") +
                                       Line("callproperty createTexture, 4"),
         "error 2008"},
        {"stream index above 15", Ctx() + Int(16) + vb34 + Int(0) + Str("float2") +
                                      Line("callpropvoid setVertexBufferAt, 4") + Str("done"),
         "error 2006"},
        {"null index buffer", Ctx() + Line("pushnull") + Line("callpropvoid drawTriangles, 1") + Str("done"),
         "error 2007"},
        {"vertex vector one short", vb34 + Vector("Number", std::vector<double>(11, 0.0)) + Int(0) + Int(3) +
                                        Line("callpropvoid uploadFromVector, 3") + Str("done"),
         "error 3669"},
        {"vertices past the end", vb34 + Vector("Number", std::vector<double>(12, 0.0)) + Int(1) + Int(3) +
                                      Line("callpropvoid uploadFromVector, 3") + Str("done"),
         "error 3669"},
        {"vertex bytes too short", vb34 + Bytes(std::vector<uint8_t>(47, 0)) + Int(0) + Int(0) + Int(3) +
                                       Line("callpropvoid uploadFromByteArray, 4") + Str("done"),
         "error 3669"},
        {"index offset at the array's end, count 0", ib3 + Bytes(std::vector<uint8_t>(10, 0)) + Int(10) + Int(0) +
                                                         Int(0) + Line("callpropvoid uploadFromByteArray, 4") +
                                                         Str("done"),
         "error 3669"},
        {"negative byte offset", ib3 + Bytes(std::vector<uint8_t>(6, 0)) + Int(-1) + Int(0) + Int(1) +
                                     Line("callpropvoid uploadFromByteArray, 4") + Str("done"),
         "error 3669"},
        {"index vector past the buffer", ib3 + Vector("uint", {0}) + Int(3) + Int(1) +
                                             Line("callpropvoid uploadFromVector, 3") + Str("done"),
         "error 3669"},
        {"no indices at the buffer's end", ib3 + Vector("uint", {}) + Int(3) + Int(0) +
                                               Line("callpropvoid uploadFromVector, 3") + Str("done"),
         "done"},
        {"count beyond the vector", ib3 + Vector("uint", {1}) + Int(0) + Int(2) +
                                        Line("callpropvoid uploadFromVector, 3") + Str("done"),
         "error 3669"},
        {"empty fragment program", Ctx() + Line("callproperty createProgram, 0") + Bytes({1, 2, 3}) + Bytes({}) +
                                       Line("callpropvoid upload, 2") + Str("done"),
         "error 3615"},
        {"big-endian program", Ctx() + Line("callproperty createProgram, 0") + Bytes({1, 2, 3}, false) +
                                   Bytes({1, 2, 3}) + Line("callpropvoid upload, 2") + Str("done"),
         "error 3612"},
        {"null vertex program", Ctx() + Line("callproperty createProgram, 0") + Line("pushnull") + Bytes({1}) +
                                    Line("callpropvoid upload, 2") + Str("done"),
         "error 2007"},
        {"texture bytes one short", tex + Bytes(std::vector<uint8_t>(63, 0)) + Int(0) + Int(0) +
                                        Line("callpropvoid uploadFromByteArray, 3") + Str("done"),
         "error 3669"},
        {"texture level 1 fits", tex + Bytes(std::vector<uint8_t>(16, 0)) + Int(0) + Int(1) +
                                     Line("callpropvoid uploadFromByteArray, 3") + Str("done"),
         "done"},
        {"texture offset past the end", tex + Bytes(std::vector<uint8_t>(64, 0)) + Int(64) + Int(0) +
                                            Line("callpropvoid uploadFromByteArray, 3") + Str("done"),
         "error 3669"},
        {"texture level above the count", tex + Bytes(std::vector<uint8_t>(64, 0)) + Int(0) + Int(4) +
                                              Line("callpropvoid uploadFromByteArray, 3") + Str("done"),
         "error 3674"},
        {"cube side 6", Ctx() + Int(4) + Str("bgra") + Line("pushfalse") + Line("callproperty createCubeTexture, 3") +
                            Bytes(std::vector<uint8_t>(64, 0)) + Int(0) + Int(6) + Int(0) +
                            Line("callpropvoid uploadFromByteArray, 4") + Str("done"),
         "error 3673"},
        {"unknown blend factor", Ctx() + Str("one") + Str("all") + Line("callpropvoid setBlendFactors, 2") +
                                     Str("done"),
         "error 2008"},
        {"constants beyond the vector", Ctx() + Str("vertex") + Int(0) + Vector("Number", {1, 2, 3, 4}) + Int(2) +
                                            Line("callpropvoid setProgramConstantsFromVector, 4") + Str("done"),
         "error 3669"},
        {"seven constants set one register", Ctx() + Str("vertex") + Int(0) +
                                                 Vector("Number", {1, 2, 3, 4, 5, 6, 7}) + Int(-1) +
                                                 Line("callpropvoid setProgramConstantsFromVector, 4") + Str("done"),
         "done"},
        {"stage3D x out of range", Line("getlocal0") + Line("getproperty stage") + Line("getproperty stage3Ds") +
                                       Int(0) + Line("getproperty MultinameL([PackageNamespace(\"\")])") +
                                       Line("pushdouble 8191.5") + Line("setproperty x") + Str("done"),
         "error 2006"},
        {"a request without a listener", Line("getlocal0") + Line("getproperty stage") +
                                             Line("getproperty stage3Ds") + Int(1) +
                                             Line("getproperty MultinameL([PackageNamespace(\"\")])") +
                                             Line("callpropvoid requestContext3D, 0") + Str("done"),
         "error 3688"},
        {"render to a texture's surface 1", texInLocal3 + Ctx() + Line("getlocal3") + Line("pushfalse") + Int(0) + Int(1) +
                                                Line("callpropvoid setRenderToTexture, 4") + Str("done"),
         "error 3771"},
        {"render to output 4", texInLocal3 + Ctx() + Line("getlocal3") + Line("pushfalse") + Int(0) + Int(0) + Int(4) +
                                   Line("callpropvoid setRenderToTexture, 5") + Str("done"),
         "error 3770"},
        {"a second output under baseline", texInLocal3 + Ctx() + Line("getlocal3") + Line("pushfalse") + Int(0) + Int(0) +
                                               Int(1) + Line("callpropvoid setRenderToTexture, 5") + Str("done"),
         "error 3779"},
        {"negative streaming levels", Ctx() + Int(4) + Int(4) + Str("bgra") + Line("pushfalse") + Int(-1) +
                                          Line("callproperty createTexture, 5"),
         "error 2004"},
        {"streaming every level", Ctx() + Int(4) + Int(4) + Str("bgra") + Line("pushfalse") + Int(3) +
                                      Line("callproperty createTexture, 5"),
         "error 3711"},
        {"a block format below its block", Ctx() + Int(2) + Int(2) + Str("compressed") + Line("pushfalse") +
                                               Line("callproperty createTexture, 4"),
         "error 3745"},
        {"a block format of whole blocks", Ctx() + Int(256) + Int(256) + Str("compressed") + Line("pushfalse") +
                                               Line("callproperty createTexture, 4") + Line("pop") + Str("done"),
         "done"},
        {"above the texture limit", Ctx() + Int(4096) + Int(4) + Str("bgra") + Line("pushfalse") +
                                        Line("callproperty createTexture, 4"),
         "error 3683"},
        {"a format of a later profile", Ctx() + Int(4) + Int(4) + Str("rgbaHalfFloat") + Line("pushfalse") +
                                            Line("callproperty createTexture, 4"),
         "error 3759"},
        {"a program that is no AGAL", Ctx() + Line("callproperty createProgram, 0") +
                                          Bytes(std::vector<uint8_t>(31, 7)) + Bytes(std::vector<uint8_t>(31, 7)) +
                                          Line("callpropvoid upload, 2") + Str("done"),
         "error 3616"},
        {"a draw without its vertex stream", Ctx() + Line("pushtrue") + Line("setproperty enableErrorChecking") +
                                                 Ctx() + Int(64) + Int(64) + Int(0) + Line("pushfalse") +
                                                 Line("callpropvoid configureBackBuffer, 4") + Ctx() +
                                                 Line("callproperty createProgram, 0") + Line("coerce_a") +
                                                 Line("setlocal3") + UploadProgram(Line("getlocal3")) + Ctx() +
                                                 Line("getlocal3") + Line("callpropvoid setProgram, 1") + Ctx() +
                                                 Line("callpropvoid clear, 0") + Ctx() + ib3 + Line("dup") +
                                                 Vector("uint", {0, 1, 2}) + Int(0) + Int(3) +
                                                 Line("callpropvoid uploadFromVector, 3") +
                                                 Line("callpropvoid drawTriangles, 1") + Str("done"),
         "error 3611"},
        {"an index buffer disposed twice, then uploaded to", ib3 + Line("dup") + Line("callpropvoid dispose, 0") +
                                                                Line("dup") + Line("callpropvoid dispose, 0") +
                                                                Vector("uint", {0}) + Int(0) + Int(1) +
                                                                Line("callpropvoid uploadFromVector, 3") + Str("done"),
         "done"},
        {"the profile after dispose", Ctx() + Line("pushfalse") + Line("callpropvoid dispose, 1") + Ctx() +
                                          Line("getproperty profile"),
         "null"},
        {"driver info after dispose", Ctx() + Line("getproperty driverInfo"), "Disposed"},
        {"an upload after the context went", vb34 + Vector("Number", std::vector<double>(12, 0.0)) + Int(0) +
                                                  Int(3) + Line("callpropvoid uploadFromVector, 3") + Str("done"),
         "error 3694"},
        {"a disposed context draws nothing, silently", Ctx() + Line("pushfalse") +
                                                           Line("setproperty enableErrorChecking") + Ctx() +
                                                           Line("pushnull") +
                                                           Line("callpropvoid drawTriangles, 1") + Str("done"),
         "done"},
        {"creating on a disposed context", vb34, "error 3694"},
        {"clear on a disposed context with error checking", Ctx() + Line("pushtrue") +
                                                                Line("setproperty enableErrorChecking") + Ctx() +
                                                                Line("callpropvoid clear, 0") + Str("done"),
         "error 3694"},
    };
    ExpectErrorRows(rows);
}

// Compressed-texture containers uploaded at once: the header checks, the container checked
// against the texture, and every level handed to the back end.
TEST_F(Stage3DScript, CompressedContainersAreCheckedAndUploaded)
{
    using atftest::AtfWriter;
    using atftest::Fill;
    // The four block variants of one 4 x 4 level: DXT1, PVRTC, ETC1, ETC2.
    const auto Dxt4x4 = [](uint8_t levels = 1, bool extended = true) {
        AtfWriter w(3, 2, 2, levels, extended, extended ? 3 : 0);
        for (uint8_t i = 0; i < levels; ++i)
            w.Sub(Fill(8, 1)).Sub(Fill(32, 2)).Sub(Fill(8, 3)).Sub(Fill(8, 4));
        return w.Finish();
    };
    const std::string upload = Line("callpropvoid uploadCompressedTextureFromByteArray, 3") + Str("done");
    const auto Texture = [](int32_t w, int32_t h, const char* format) {
        return Ctx() + Int(w) + Int(h) + Str(format) + Line("pushfalse") + Line("callproperty createTexture, 4");
    };
    const std::string cube = Ctx() + Int(4) + Str("compressed") + Line("pushfalse") +
                             Line("callproperty createCubeTexture, 3");
    std::vector<uint8_t> badMagic = Dxt4x4();
    badMagic[1] = 'X';
    std::vector<uint8_t> atOffset2 = {9, 9};
    const std::vector<uint8_t> dxt = Dxt4x4();
    atOffset2.insert(atOffset2.end(), dxt.begin(), dxt.end());
    std::vector<uint8_t> cut = Dxt4x4();
    cut.pop_back();
    const std::vector<ErrorRow> rows = {
        {"a DXT container on a compressed texture", Texture(4, 4, "compressed") + Bytes(Dxt4x4()) + Int(0) +
                                                        Line("pushfalse") + upload,
         "done"},
        {"a container with three levels", Texture(4, 4, "compressed") + Bytes(Dxt4x4(3)) + Int(0) + Line("pushfalse") +
                                              upload,
         "done"},
        {"a plain header", Texture(4, 4, "compressed") + Bytes(Dxt4x4(1, false)) + Int(0) + Line("pushfalse") + upload,
         "done"},
        {"a container after two bytes", Texture(4, 4, "compressed") + Bytes(atOffset2) + Int(2) + Line("pushfalse") +
                                            upload,
         "done"},
        {"no container", Texture(4, 4, "compressed") + Line("pushnull") + Int(0) + Line("pushfalse") + upload,
         "error 2007"},
        {"five bytes", Texture(4, 4, "compressed") + Bytes({'A', 'T', 'F', 0, 0}) + Int(0) + Line("pushfalse") + upload,
         "error 3669"},
        {"no magic", Texture(4, 4, "compressed") + Bytes(badMagic) + Int(0) + Line("pushfalse") + upload,
         "error 3677"},
        {"a body cut short", Texture(4, 4, "compressed") + Bytes(cut) + Int(0) + Line("pushfalse") + upload,
         "error 3669"},
        {"a length past 4 GB", Texture(4, 4, "compressed") + Bytes(AtfWriter(3, 2, 2, 1).Finish(0xFFFFFFFF)) + Int(0) +
                                   Line("pushfalse") + upload,
         "error 3677"},
        {"a container of another size", Texture(8, 8, "compressed") + Bytes(Dxt4x4()) + Int(0) + Line("pushfalse") +
                                            upload,
         "error 3679"},
        {"a 2D container on a cube", cube + Bytes(Dxt4x4()) + Int(0) + Line("pushfalse") + upload, "error 3675"},
        {"a format code past the version's", Texture(4, 4, "compressed") +
                                                 Bytes(AtfWriter(14, 2, 2, 1, true, 2).Absent(4).Finish()) + Int(0) +
                                                 Line("pushfalse") + upload,
         "error 3677"},
    };
    ExpectErrorRows(rows);
}

// Program3D.upload marks both arrays busy while it reads them; every way out gives them back,
// so that they can be made shareable afterwards.
TEST_F(Stage3DScript, AProgramUploadGivesItsArraysBackOnEveryWayOut)
{
    const std::string program = Ctx() + Line("callproperty createProgram, 0");
    // Keeps both arrays in globals, then uploads them.
    const auto Upload = [&](const std::string& vertex, const std::string& fragment) {
        return Line("getglobalscope") + vertex + Line("setproperty keptVertex") + Line("getglobalscope") + fragment +
               Line("setproperty keptFragment") + program + Line("getlex keptVertex") + Line("getlex keptFragment") +
               Line("callpropvoid upload, 2") + Str("done");
    };
    const std::string makeShareable = Line("getlex keptVertex") + Line("pushtrue") + Line("setproperty shareable") +
                                      Line("getlex keptFragment") + Line("pushtrue") +
                                      Line("setproperty shareable") + Str("done");
    const std::string shared = Bytes({1, 2, 3}) + Line("dup") + Line("pushtrue") + Line("setproperty shareable");
    agaltest::Program vertex(0);
    vertex.Op(0, agaltest::Dst(agaltest::op, 0), agaltest::Src(agaltest::va, 0));
    const std::vector<ErrorRow> rows = {
        {"an empty fragment program", Upload(Bytes({1, 2, 3}), Bytes({})), "error 3615"},
        {"its arrays afterwards", makeShareable, "done"},
        {"a big-endian vertex program", Upload(Bytes({1, 2, 3}, false), Bytes({1, 2, 3})), "error 3612"},
        {"its arrays afterwards", makeShareable, "done"},
        {"a program that is no AGAL", Upload(Bytes(std::vector<uint8_t>(31, 7)), Bytes(std::vector<uint8_t>(31, 7))),
         "error 3616"},
        {"its arrays afterwards", makeShareable, "done"},
        {"a valid program", Upload(Bytes(vertex.bytes), Bytes(agaltest::ConstantFragment().bytes)), "done"},
        {"its arrays afterwards", makeShareable, "done"},
        {"a shareable fragment program", Upload(Bytes({1, 2, 3}), shared), "error 3735"},
        {"its vertex array afterwards", makeShareable, "done"},
        {"a shareable vertex program", Upload(shared, Bytes({1, 2, 3})), "error 3735"},
    };
    ExpectErrorRows(rows);
}

// Pushes a new BitmapData of that size (transparent, all 0).
std::string NewBitmap(int32_t w, int32_t h)
{
    return Line("findpropstrict \"kestrel.display\"::BitmapData") + Int(w) + Int(h) + Line("pushtrue") + Int(0) +
           Line("constructprop \"kestrel.display\"::BitmapData, 4");
}

TEST_F(Stage3DScript, BitmapsGoInAndComeOut)
{
    // A read-back pixel whose alpha is below its colour gets alpha raised to its largest colour
    // byte (the premultiplied form: 0x10804020 is kept as 0x80804020, which getPixel32 reads
    // unmultiplied); only the back buffer's corner of a larger bitmap changes.
    view.readbackColour = 0x10804020;
    const std::string tex = Ctx() + Int(4) + Int(4) + Str("bgra") + Line("pushfalse") +
                            Line("callproperty createTexture, 4") + Line("coerce_a") + Line("setlocal3");
    const std::vector<std::string> rows = {
        tex + Line("getlocal3") + NewBitmap(4, 4) + Line("callpropvoid uploadFromBitmapData, 1") + Str("done"),
        tex + Line("getlocal3") + Line("pushnull") + Line("callpropvoid uploadFromBitmapData, 1") + Str("done"),
        tex + Line("getlocal3") + NewBitmap(4, 4) + Int(4) + Line("callpropvoid uploadFromBitmapData, 2") +
            Str("done"),
        // Nothing is read back before the back buffer is configured.
        NewBitmap(40, 40) + Line("coerce_a") + Line("setlocal3") + Ctx() + Line("getlocal3") +
            Line("callpropvoid drawToBitmapData, 1") + Line("getlocal3") + Int(1) + Int(1) +
            Line("callproperty getPixel32, 2"),
        Ctx() + Int(32) + Int(32) + Int(0) + Line("pushfalse") + Line("callpropvoid configureBackBuffer, 4") +
            Ctx() + Line("callpropvoid clear, 0") + NewBitmap(40, 40) + Line("coerce_a") + Line("setlocal3") + Ctx() + Line("getlocal3") +
            Line("callpropvoid drawToBitmapData, 1") + Line("getlocal3") + Int(31) + Int(31) +
            Line("callproperty getPixel32, 2") + Str(" ") + Line("add") + Line("getlocal3") + Int(32) + Int(32) +
            Line("callproperty getPixel32, 2") + Line("add"),
        Ctx() + Line("pushnull") + Line("callpropvoid drawToBitmapData, 1") + Str("done"),
        Ctx() + Str("vertex") + Int(0) + Line("findpropstrict \"kestrel.geom\"::Matrix3D") +
            Line("constructprop \"kestrel.geom\"::Matrix3D, 0") + Line("pushtrue") +
            Line("callpropvoid setProgramConstantsFromMatrix, 4") + Str("done"),
        Ctx() + Str("vertex") + Int(0) + Line("pushnull") + Line("callpropvoid setProgramConstantsFromMatrix, 3") +
            Str("done"),
    };
    Movie m(ContextMovie(rows));
    const std::string all = Joined(m.lines);
    EXPECT_EQ(all, "requested\ncreated Memory\nrow 0: done\nrow 1: error 2007\nrow 2: error 3674\nrow 3: 0\n"
                   "row 4: 2164227904 0\nrow 5: error 2007\nrow 6: done\nrow 7: error 2007\n");
}

// A rectangle texture of `w` x `h` in `format`, left on the stack.
std::string Rectangle(int32_t w, int32_t h, const char* format = "bgra", bool optimize = false)
{
    return Ctx() + Int(w) + Int(h) + Str(format) + Line(optimize ? "pushtrue" : "pushfalse") +
           Line("callproperty createRectangleTexture, 4");
}

// Rectangle textures: sizes that are no powers of two, the checks of their making, the data
// their uploads need, and what they do once disposed or once their context went.
TEST_F(Stage3DScript, RectangleTexturesCheckTheirMakingAndTheirUploads)
{
    const std::string in3 = Line("coerce_a") + Line("setlocal3");
    const std::string bytes = Line("callpropvoid uploadFromByteArray, 2") + Str("done");
    const std::vector<ErrorRow> rows = {
        {"a rectangle of 3 x 5", Rectangle(3, 5) + Line("getlex \"kestrel.display3D.textures\"::RectangleTexture") +
                                     Line("istypelate"),
         "true"},
        {"no width", Rectangle(0, 4), "error 3681"},
        {"an unknown format", Rectangle(4, 4, "rgb"), "error 2008"},
        {"a block format", Rectangle(4, 4, "compressed"), "error 3762"},
        {"a format of a later profile", Rectangle(4, 4, "rgbaHalfFloat"), "error 3759"},
        {"wider than the baseline's textures", Rectangle(2049, 4), "error 3766"},
        {"4 x 4 of bgra takes 64 bytes", Rectangle(4, 4) + Bytes(std::vector<uint8_t>(64, 0)) + Int(0) + bytes,
         "done"},
        {"63 are short", Rectangle(4, 4) + Bytes(std::vector<uint8_t>(63, 0)) + Int(0) + bytes, "error 3669"},
        {"64 after an offset of 1", Rectangle(4, 4) + Bytes(std::vector<uint8_t>(65, 0)) + Int(1) + bytes, "done"},
        {"an offset at the array's end", Rectangle(1, 1) + Bytes(std::vector<uint8_t>(4, 0)) + Int(4) + bytes,
         "error 3669"},
        {"an empty array", Rectangle(1, 1) + Bytes({}) + Int(0) + bytes, "error 3669"},
        {"no bytes", Rectangle(4, 4) + Line("pushnull") + Int(0) + bytes, "error 2007"},
        {"a 3 x 5 bitmap", Rectangle(3, 5) + NewBitmap(3, 5) + Line("callpropvoid uploadFromBitmapData, 1") +
                               Str("done"),
         "done"},
        {"no bitmap", Rectangle(3, 5) + Line("pushnull") + Line("callpropvoid uploadFromBitmapData, 1") + Str("done"),
         "error 2007"},
        {"a disposed bitmap has no pixels to give",
         Rectangle(4, 4) + NewBitmap(4, 4) + Line("dup") + Line("callpropvoid dispose, 0") +
             Line("callpropvoid uploadFromBitmapData, 1") + Str("done"),
         "error 2015"},
        {"a disposed rectangle takes nothing, silently",
         Rectangle(4, 4) + in3 + Line("getlocal3") + Line("callpropvoid dispose, 0") + Line("getlocal3") +
             Bytes({}) + Int(0) + Line("callpropvoid uploadFromByteArray, 2") + Line("getlocal3") + NewBitmap(4, 4) +
             Line("callpropvoid uploadFromBitmapData, 1") + Str("done"),
         "done"},
        {"render to a rectangle's surface 1", Rectangle(4, 4) + in3 + Ctx() + Line("getlocal3") + Line("pushfalse") +
                                                  Int(0) + Int(1) + Line("callpropvoid setRenderToTexture, 4") +
                                                  Str("done"),
         "error 3773"},
        // The last rows: the context goes.
        {"an upload after the context went", Rectangle(4, 4) + in3 + Ctx() + Line("pushfalse") +
                                                 Line("callpropvoid dispose, 1") + Line("getlocal3") +
                                                 Bytes(std::vector<uint8_t>(64, 0)) + Int(0) + bytes,
         "error 3694"},
        {"making one on a disposed context", Rectangle(4, 4), "error 3694"},
    };
    ExpectErrorRows(rows);
}

// The constrained baseline profile has no rectangle textures; content of version 30 on hears
// it under the newer id.
TEST_F(Stage3DScript, TheConstrainedProfileMakesNoRectangles)
{
    view.profile = kestrel_stage3d::kProfileBaselineConstrained;
    for (const auto& [version, traced] : {std::pair<uint8_t, const char*>{29, "row 0: error 3765"},
                                          std::pair<uint8_t, const char*>{30, "row 0: error 3782"}}) {
        Movie m(ContextMovie({Rectangle(4, 4)}, "auto", "baselineConstrained", version));
        m.Frame();
        EXPECT_EQ(Joined(m.lines), "requested\ncreated Memory (Baseline Constrained)\n" + std::string(traced) + "\n")
            << int(version);
    }
}

// setRenderToTexture binds output 0 to a 4 x 4 texture with anti-alias 4; the content's
// version decides its API level, and anti-aliased texture targets need level 36 (version 24).
// A null texture then returns the output to the back buffer; an object that is no texture
// changes nothing.
TEST_F(Stage3DScript, RenderToTextureAntiAliasesFromApiLevel36AndANullTextureUnbinds)
{
    const std::string bind = Ctx() + Int(4) + Int(4) + Str("bgra") + Line("pushtrue") +
                             Line("callproperty createTexture, 4") + Line("coerce_a") + Line("setlocal3") + Ctx() +
                             Line("getlocal3") + Line("pushfalse") + Int(4) + Line("callpropvoid setRenderToTexture, 3") +
                             Str("bound");
    struct Row {
        uint8_t version;
        uint8_t antiAlias;
    };
    for (const Row& r : {Row{23, 0}, Row{24, 4}, Row{43, 4}}) {
        Movie m(ContextMovie({bind}, "auto", "baseline", r.version));
        EXPECT_EQ(Joined(m.lines), "requested\ncreated Memory\nrow 0: bound\n") << int(r.version);
        ASSERT_NE(view.last, nullptr);
        const kestrel_stage3d::Context3DColorOutput& out = view.last->building().colorOutputs[0];
        EXPECT_NE(out.texture, nullptr) << int(r.version);
        EXPECT_EQ(out.antiAlias, r.antiAlias) << int(r.version);
        EXPECT_EQ(view.last->building().target.antiAlias, r.antiAlias) << int(r.version);
    }
    const std::string notATexture = Ctx() + Line("getlocal0") + Line("callpropvoid setRenderToTexture, 1") +
                                    Str("ignored");
    const std::string unbind = Ctx() + Line("pushnull") + Line("callpropvoid setRenderToTexture, 1") + Str("unbound");
    Movie m(ContextMovie({bind, notATexture}));
    ASSERT_NE(view.last, nullptr);
    EXPECT_NE(view.last->building().colorOutputs[0].texture, nullptr);
    Movie n(ContextMovie({bind, unbind}));
    EXPECT_EQ(Joined(n.lines), "requested\ncreated Memory\nrow 0: bound\nrow 1: unbound\n");
    ASSERT_NE(view.last, nullptr);
    EXPECT_EQ(view.last->building().colorOutputs[0].texture, nullptr);
    EXPECT_EQ(view.last->building().target.width, 0);  // the back buffer's: not configured
}

// A host that fixed the depth and stencil choice refuses a back buffer of the other choice
// with 3709 and leaves it unconfigured; one that fixed nothing takes either.
TEST_F(Stage3DScript, TheHostsDepthAndStencilDeclarationDecidesTheBackBuffer)
{
    auto configure = [](const char* depthAndStencil) {
        return Ctx() + Int(64) + Int(64) + Int(0) + Line(depthAndStencil) + Line("callpropvoid configureBackBuffer, 4") +
               Ctx() + Line("getproperty backBufferWidth");
    };
    const std::string width = Ctx() + Line("getproperty backBufferWidth");
    struct Row {
        int8_t declared;
        const char* lines;
    };
    for (const Row& r : {Row{-1, "row 0: 64\nrow 1: 64\nrow 2: 64\n"},
                         Row{1, "row 0: error 3709\nrow 1: 0\nrow 2: 64\n"},
                         Row{0, "row 0: 64\nrow 1: 64\nrow 2: error 3709\n"}}) {
        view.declaredDepthAndStencil = r.declared;
        Movie m(ContextMovie({configure("pushfalse"), width, configure("pushtrue")}));
        EXPECT_EQ(Joined(m.lines), "requested\ncreated Memory\n" + std::string(r.lines)) << int(r.declared);
    }
}

// A texture of each block format counts its bytes as compressed when it is made and gives
// them back when it is disposed, the sRGB block formats as much as the others.
TEST_F(Stage3DScript, CompressedTexturesReturnTheirCompressedBytesWhenDisposed)
{
    view.profile = kestrel_stage3d::kProfileStandard;
    for (const char* format : {"compressed", "compressedAlpha", "compressedSRGB", "compressedAlphaSRGB"}) {
        const std::string make = Ctx() + Int(8) + Int(8) + Str(format) + Line("pushfalse") +
                                 Line("callproperty createTexture, 4") + Line("coerce_a") + Line("setlocal3") +
                                 Str("made");
        const std::string dispose = Line("getlocal3") + Line("callpropvoid dispose, 0") + Str("disposed");
        Movie n(ContextMovie({make + Line("pop") + dispose}, "auto", "standard"));
        EXPECT_EQ(Joined(n.lines), "requested\ncreated Memory (Standard)\nrow 0: disposed\n") << format;
        ASSERT_NE(view.last, nullptr) << format;
        EXPECT_EQ(view.last->compressedCounts[0], 0) << format;
        EXPECT_EQ(view.last->compressedBytes[0], 0u) << format;
        EXPECT_EQ(view.last->bytesInUse[kestrel_stage3d::kKindTexture], 0u) << format;
    }
}

TEST_F(Stage3DScript, BestResolutionScalesTheBackBufferByTheViewsFactor)
{
    view.contentScale = 2;
    auto configure = [](const char* best) {
        return Ctx() + Int(64) + Int(48) + Int(0) + Line("pushfalse") + Line(best) +
               Line("callpropvoid configureBackBuffer, 5") + Ctx() + Line("getproperty backBufferWidth") + Str("x") +
               Line("add") + Ctx() + Line("getproperty backBufferHeight") + Line("add");
    };
    // Either way the layer covers the 64 x 48 stage units it asked for.
    const std::string bounds = Line("getlocal0") + Line("getproperty stage") + Line("getproperty stage3Ds") + Int(0) +
                               Line("getproperty MultinameL([PackageNamespace(\"\")])") + Int(10) +
                               Line("setproperty x") + Str("moved");
    Movie m(ContextMovie({configure("pushtrue"), bounds, configure("pushfalse")}));
    EXPECT_EQ(Joined(m.lines), "requested\ncreated Memory\nrow 0: 128x96\nrow 1: moved\nrow 2: 64x48\n");
    const double* b = Layer(m, 0)->currentBounds();
    EXPECT_EQ(std::vector<double>(b, b + 4), (std::vector<double>{10, 0, 74, 48}));
    Movie n(ContextMovie({configure("pushtrue")}));
    const double* best = Layer(n, 0)->currentBounds();
    EXPECT_EQ(std::vector<double>(best, best + 4), (std::vector<double>{0, 0, 64, 48}));
}

TEST_F(Stage3DScript, AConstrainedLayerOutsideTheViewIsClampedOrRefusedByContentVersion)
{
    // 64 x 64 at x 540 passes the 550-pixel view's right edge.
    view.profile = kestrel_stage3d::kProfileBaselineConstrained;
    const std::string row = Ctx() + Int(64) + Int(64) + Int(0) + Line("pushfalse") +
                            Line("callpropvoid configureBackBuffer, 4") + Line("getlocal0") +
                            Line("getproperty stage") + Line("getproperty stage3Ds") + Int(0) +
                            Line("getproperty MultinameL([PackageNamespace(\"\")])") + Int(540) +
                            Line("setproperty x") + Str("done");
    {
        Movie m(ContextMovie({row}, "auto", "baselineConstrained", 20));
        EXPECT_EQ(Joined(m.lines), "requested\ncreated Memory (Baseline Constrained)\nrow 0: done\n");
        const double* b = Layer(m, 0)->currentBounds();
        EXPECT_EQ(std::vector<double>(b, b + 4), (std::vector<double>{540, 0, 550, 64}));
    }
    Movie m(ContextMovie({row}, "auto", "baselineConstrained", 19));
    EXPECT_EQ(Joined(m.lines), "requested\ncreated Memory (Baseline Constrained)\nrow 0: error 3723\n");
}

TEST_F(Stage3DScript, DisposingWithRecreateAsksAgain)
{
    // The first context is disposed in its listener; the request is served anew on the next
    // frame, with a new back end.
    const std::string ctor = Line("getlocal0") + Line("getproperty stage") + Line("getproperty stage3Ds") + Int(0) +
                             Line("getproperty MultinameL([PackageNamespace(\"\")])") + Line("coerce_a") +
                             Line("setlocal1") + Line("getlocal1") + Str("context3DCreate") + Line("getlocal0") +
                             Line("getproperty onCreate") + Line("callpropvoid addEventListener, 2") +
                             Line("getlocal1") + Line("callpropvoid requestContext3D, 0");
    const std::string members =
        "    var n:int\n    method onCreate(e:*) : void {\n" + Line("getlocal0") + Line("pushscope") +
        Line("getlocal0") + Line("getlocal0") + Line("getproperty n") + Line("increment_i") + Line("setproperty n") +
        Line("findpropstrict trace") + Str("created ") + Line("getlocal0") + Line("getproperty n") + Line("add") +
        Line("callpropvoid trace, 1") + Line("getlocal0") + Line("getproperty n") + Int(1) + Line("ifne out") +
        Line("getlocal1") + Line("getproperty target") + Line("getproperty context3D") +
        Line("callpropvoid dispose, 0") + Line("getlocal1") + Line("getproperty target") +
        Line("getproperty context3D") + Str("context ") + Line("swap") + Line("add") + Trace("disposed") +
        Line("findpropstrict trace") + Line("swap") + Line("callpropvoid trace, 1") + "    out:\n" +
        Line("returnvoid") + "    }\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    spec.frames = 3;
    Movie m(BuildMovie(spec));
    m.Frame();
    m.Frame();
    EXPECT_EQ(Joined(m.lines), "created 1\ndisposed\ncontext null\ncreated 2\n");
    EXPECT_EQ(view.made, 2);
}

TEST_F(Stage3DScript, ARepeatedRequestMustMatchThePendingOne)
{
    // Layer 0 asks again at once with other arguments: the pending request stands.
    std::string ctor = Line("getlocal0") + Line("getproperty stage") + Line("getproperty stage3Ds") + Int(0) +
                       Line("getproperty MultinameL([PackageNamespace(\"\")])") + Line("coerce_a") +
                       Line("setlocal1") + Line("getlocal1") + Str("context3DCreate") + Line("getlocal0") +
                       Line("getproperty onCreate") + Line("callpropvoid addEventListener, 2") + Line("getlocal1") +
                       Line("callpropvoid requestContext3D, 0") + Line("getlocal1") +
                       Line("callpropvoid requestContext3D, 0") + Trace("same again") + "    from:\n" +
                       Line("getlocal1") + Str("software") + Line("callpropvoid requestContext3D, 1") +
                       Trace("not reached") + "    to:\n" + Line("jump done") + "    caught:\n" +
                       Line("getlocal0") + Line("pushscope") + Line("setlocal2") + Line("findpropstrict trace") +
                       Line("getlocal2") + Line("getproperty errorID") + Line("callpropvoid trace, 1") +
                       "    done:\n";
    std::string members = "    method onCreate(e:*) : void {\n" + Line("getlocal0") + Line("pushscope") +
                          Trace("created") + Line("returnvoid") + "    }\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor + "        .try from from to to target caught\n", members);
    spec.frames = 2;
    Movie m(BuildMovie(spec));
    m.Frame();
    EXPECT_EQ(Joined(m.lines), "same again\n3685\ncreated\n");
}

}  // namespace

// ---- telemetry of the traced calls

namespace {

// The length of a byte array as the test decoder renders it (b'...', escapes of four).
size_t RenderedBytes(const std::string& record, const std::string& field)
{
    const size_t at = record.find(field + "=b'");
    if (at == std::string::npos)
        return size_t(-1);
    size_t n = 0;
    for (size_t i = at + field.size() + 3; i < record.size() && record[i] != '\''; ++i, ++n)
        if (record[i] == '\\')
            i += 3;
    return n;
}

// The records of the traced calls a movie wrote, each from its metric name on; the collector
// may finalise a dropped buffer whenever it runs, so its records are left out.
std::vector<std::string> CallRecords(const std::vector<std::string>& all)
{
    std::vector<std::string> calls;
    for (const std::string& r : all)
        if (r.rfind(".value{name='.3d.as.", 0) == 0 && r.find("disposedByGC=true") == std::string::npos)
            calls.push_back(r.substr(std::strlen(".value{name='")));
    return calls;
}

// A session open on an in-memory transport, the player's side asking for the 3D category or not.
struct TelemetryRun {
    explicit TelemetryRun(bool stage3D)
    {
        session.SetSessionOpen(true);
        TelemetryConfig config;
        config.stage3DCapture = stage3D;
        player = std::make_unique<PlayerTelemetry>(&session, config, PlayerTelemetry::StartInfo());
        player->StartDetailedMetrics(nullptr);
    }
    std::vector<std::string> Calls()
    {
        session.Flush();
        return CallRecords(transport.Received());
    }
    tlmtest::FakeTransport transport;
    tlmtest::ClockedTelemetry session{&transport};
    std::unique_ptr<PlayerTelemetry> player;
};

// The value an id field carries (an integer or a double), as text; empty when absent.
std::string IdField(const std::string& record, const std::string& field)
{
    std::smatch m;
    if (!std::regex_search(record, m, std::regex(field + "=(d:)?([0-9]+)")))
        return "";
    return m[2];
}

TEST_F(Stage3DScript, ADrawnTriangleWritesTheRecordsOfItsCalls)
{
    // The clear's stencil goes over 255 and its depth below 0: the record holds what was used.
    const std::string clear = Ctx() + Line("pushdouble 0.5") + Int(0) + Int(0) + Int(1) + Int(-1) + Int(300) +
                              Line("callpropvoid clear, 6");
    const std::vector<std::string> rows = {
        DrawTriangle(clear),
        Ctx() + Str("vertex") + Int(0) + Vector("Number", std::vector<double>(12, 1)) + Int(3) +
            Line("callpropvoid setProgramConstantsFromVector, 4") + Ctx() + Str("vertex") + Int(4) +
            Line("findpropstrict \"kestrel.geom\"::Matrix3D") + Line("constructprop \"kestrel.geom\"::Matrix3D, 0") +
            Line("pushfalse") + Line("callpropvoid setProgramConstantsFromMatrix, 4") + Str("done"),
        // A bitmap wider than the texture: only the level's 4 x 4 pixels are sent.
        Ctx() + Int(4) + Int(4) + Str("bgra") + Line("pushfalse") + Line("callproperty createTexture, 4") +
            Line("coerce_a") + Line("setlocal3") + Line("getlocal3") + NewBitmap(8, 8) +
            Line("callpropvoid uploadFromBitmapData, 1") + Line("getlocal3") + Line("callpropvoid dispose, 0") +
            Line("getlocal3") + Line("callpropvoid dispose, 0") + Str("done"),
    };
    TelemetryRun run(true);
    Movie m;
    m.host.AttachTelemetry(run.player.get());
    m.Load(ContextMovie(rows));
    EXPECT_EQ(Joined(m.lines), "requested\ncreated Memory\nrow 0: 64\nrow 1: done\nrow 2: done\n");
    const std::vector<std::string> calls = run.Calls();
    std::vector<std::string> names;
    for (const std::string& c : calls)
        names.push_back(c.substr(0, c.find('\'')));
    EXPECT_EQ(names, (std::vector<std::string>{
                         ".3d.as.Stage3D.requestContext3D", ".3d.as.Context3D.configureBackBuffer",
                         ".3d.as.Context3D.createVertexBuffer", ".3d.as.VertexBuffer.uploadDouble",
                         ".3d.as.Context3D.createIndexBuffer", ".3d.as.IndexBuffer.upload32",
                         ".3d.as.Context3D.createProgram", ".3d.as.Program3D.upload",
                         ".3d.as.Context3D.setVertexBufferAt", ".3d.as.Context3D.setProgram",
                         ".3d.as.Context3D.clear", ".3d.as.Context3D.drawTriangles", ".3d.as.Context3D.present",
                         ".3d.as.Context3D.setProgramConstantsDouble", ".3d.as.Context3D.setProgramConstants",
                         ".3d.as.Context3D.createTexture", ".3d.as.Texture.Upload", ".3d.as.Texture.dispose"}));
    m.host.AttachTelemetry(nullptr);
    ASSERT_EQ(calls.size(), names.size());
    // mode "auto" is 0, profile "baseline" 1.
    EXPECT_EQ(calls[0], ".3d.as.Stage3D.requestContext3D',value=Stage3D_requestContext3D{mode=0,profile=1}}");
    EXPECT_EQ(calls[1], ".3d.as.Context3D.configureBackBuffer',value=Context3D_configureBackBuffer{width=64,"
                        "height=64,antialias=0,depthstencil=false}}");
    EXPECT_NE(calls[10].find("red=d:0.5,green=d:0,blue=d:0,alpha=d:1,depth=d:0,stencil=255,mask="), std::string::npos)
        << calls[10];
    // The ids name the objects: what was made is what is drawn with.
    const std::string vertices = IdField(calls[2], "resultId"), indices = IdField(calls[4], "resultId");
    const std::string program = IdField(calls[6], "resultId");
    EXPECT_FALSE(vertices.empty());
    EXPECT_NE(vertices, indices);
    EXPECT_EQ(IdField(calls[3], "vertexBufferId"), vertices);
    EXPECT_EQ(IdField(calls[5], "indexBufferId"), indices);
    EXPECT_EQ(IdField(calls[7], "programId"), program);
    EXPECT_EQ(IdField(calls[8], "vertexBufferId"), vertices);
    EXPECT_EQ(IdField(calls[9], "programId"), program);
    EXPECT_EQ(IdField(calls[11], "indexBufferId"), indices);
    EXPECT_NE(calls[2].find("{count=3,dwordsPerVertex=2,"), std::string::npos) << calls[2];
    EXPECT_NE(calls[8].find("{index=0,vertexBufferId="), std::string::npos) << calls[8];
    EXPECT_NE(calls[8].find(",bufferOffset=0,format=32}"), std::string::npos) << calls[8];
    EXPECT_NE(calls[11].find(",firstIndex=0,numTriangles=-1}"), std::string::npos) << calls[11];
    EXPECT_EQ(calls[12], ".3d.as.Context3D.present',value=Context3D_present{}}");
    // The uploads carry their data: 3 vertices of 2 doubles, 3 indices of 4 bytes.
    EXPECT_EQ(RenderedBytes(calls[3], "source"), 48u);
    EXPECT_EQ(RenderedBytes(calls[5], "source"), 12u);
    EXPECT_NE(calls[5].find(",offset=0,count=3}"), std::string::npos) << calls[5];
    // Constants: three registers of four doubles, a matrix of sixteen floats.
    EXPECT_EQ(RenderedBytes(calls[13], "data"), 96u);
    EXPECT_NE(calls[13].find("{programType=0,firstRegister=0,"), std::string::npos) << calls[13];
    EXPECT_NE(calls[13].find(",numRegisters=3}"), std::string::npos) << calls[13];
    EXPECT_EQ(RenderedBytes(calls[14], "data"), 64u);
    EXPECT_NE(calls[14].find("{programType=0,firstRegister=4,"), std::string::npos) << calls[14];
    EXPECT_NE(calls[14].find(",numRegisters=4}"), std::string::npos) << calls[14];
    // The texture: made, its level sent (4 rows of 16 bytes), disposed once by the script.
    const std::string texture = IdField(calls[15], "resultId");
    EXPECT_NE(calls[15].find("{width=4,height=4,format=1,optimizeForRenderToTexture=false,streamingLevels=0,"),
              std::string::npos)
        << calls[15];
    EXPECT_EQ(IdField(calls[16], "textureId"), texture);
    EXPECT_EQ(RenderedBytes(calls[16], "srcdata"), 64u);
    EXPECT_NE(calls[16].find(",srcbytesperline=16,srcformat=1,srccompressedformat=0,srcw=4,srch=4,"),
              std::string::npos)
        << calls[16];
    EXPECT_NE(calls[16].find(",miplevel=0}"), std::string::npos) << calls[16];
    EXPECT_EQ(IdField(calls[17], "textureId"), texture);
    EXPECT_NE(calls[17].find(",disposedByGC=false}"), std::string::npos) << calls[17];
}

// Plays the rows under an open telemetry session; answers the Stage3D records and leaves the
// movie's trace in `lines`.
std::vector<std::string> TracedCalls(const std::vector<std::string>& rows, std::string* lines)
{
    TelemetryRun run(true);
    Movie m;
    m.host.AttachTelemetry(run.player.get());
    m.Load(ContextMovie(rows));
    *lines = Joined(m.lines);
    m.host.AttachTelemetry(nullptr);
    return run.Calls();
}

// An asynchronous compressed upload returns at once and reports its end during a later frame:
// "textureReady", or an error event with the id a synchronous upload would have thrown.
TEST_F(Stage3DScript, AnAsynchronousCompressedUploadReportsOnALaterFrame)
{
    using atftest::AtfWriter;
    using atftest::Fill;
    AtfWriter flat(3, 2, 2, 1);
    flat.Sub(Fill(8, 1)).Sub(Fill(32, 2)).Sub(Fill(8, 3)).Sub(Fill(8, 4));
    const std::vector<uint8_t> container = flat.Finish();
    // The texture the code pushes goes to local 3 with both listeners, then takes the container.
    const auto Upload = [&](const std::string& texture, bool async, const std::string& after = "") {
        return texture + Line("coerce_a") + Line("setlocal3") + Line("getlocal3") + Str("textureReady") +
               Line("getlex trace") + Line("callpropvoid addEventListener, 2") + Line("getlocal3") + Str("error") +
               Line("getlocal0") + Line("getproperty onError") + Line("callpropvoid addEventListener, 2") +
               Line("getlocal3") + Bytes(container) + Int(0) + Line(async ? "pushtrue" : "pushfalse") +
               Line("callpropvoid uploadCompressedTextureFromByteArray, 3") + after + Str("done");
    };
    const std::string texture = Ctx() + Int(4) + Int(4) + Str("compressed") + Line("pushfalse") +
                                Line("callproperty createTexture, 4");
    const std::string cube = Ctx() + Int(4) + Str("compressed") + Line("pushfalse") +
                             Line("callproperty createCubeTexture, 3");
    const std::vector<std::string> rows = {
        Upload(texture, true),
        Upload(cube, true),
        Upload(texture, true, Line("getlocal3") + Line("callpropvoid dispose, 0")),
        Upload(texture, false),
    };
    Movie m(ContextMovie(rows));
    m.Frame();
    m.Frame();
    const std::string all = Joined(m.lines);
    for (int row = 0; row < 4; ++row)
        EXPECT_NE(all.find("row " + std::to_string(row) + ": done\n"), std::string::npos) << all;
    // Nothing was reported within the calls: the frame's poll reports after the last.
    const size_t calls = all.find("row 3: done\n");
    EXPECT_GT(all.find("textureReady"), calls) << all;
    EXPECT_GT(all.find("error event"), calls) << all;
    // One texture became ready; the cube refused the 2D container; the disposed one failed.
    size_t ready = 0;
    for (const std::string& line : m.lines)
        ready += line.find("textureReady") != std::string::npos;
    EXPECT_EQ(ready, 1u) << all;
    EXPECT_NE(all.find("error event 3675\n"), std::string::npos) << all;
    EXPECT_NE(all.find("error event 3677\n"), std::string::npos) << all;
}

// A compressed container's records: the full upload brackets one upload per level, each of
// the level's size in the pixels the texture fell back to; a cube's faces go to their sides.
TEST_F(Stage3DScript, ACompressedUploadWritesEveryLevelAndFace)
{
    using atftest::AtfWriter;
    using atftest::Fill;
    AtfWriter flat(3, 2, 2, 3);
    for (int level = 0; level < 3; ++level)
        flat.Sub(Fill(8, 1)).Sub(Fill(32, 2)).Sub(Fill(8, 3)).Sub(Fill(8, 4));
    AtfWriter cube(0x80 | 3, 2, 2, 1);
    for (int face = 0; face < 6; ++face)
        cube.Sub(Fill(8, 1)).Sub(Fill(32, 2)).Sub(Fill(8, 3)).Sub(Fill(8, 4));
    const std::string upload = Int(0) + Line("pushfalse") + Line("callpropvoid uploadCompressedTextureFromByteArray, 3");
    const std::vector<std::string> rows = {
        Ctx() + Int(4) + Int(4) + Str("compressed") + Line("pushfalse") + Line("callproperty createTexture, 4") +
            Bytes(flat.Finish()) + upload + Str("done"),
        Ctx() + Int(4) + Str("compressed") + Line("pushfalse") + Line("callproperty createCubeTexture, 3") +
            Bytes(cube.Finish()) + upload + Str("done"),
    };
    std::string lines;
    const std::vector<std::string> calls = TracedCalls(rows, &lines);
    EXPECT_EQ(lines, "requested\ncreated Memory\nrow 0: done\nrow 1: done\n");
    const auto Field = [](const std::string& record, const std::string& field) {
        std::smatch match;
        return std::regex_search(record, match, std::regex("[{,]" + field + "=([0-9a-z]+)")) ? match[1].str() : "";
    };
    std::vector<std::string> seen;
    for (const std::string& c : calls) {
        std::string line = c.substr(0, c.find('\''));
        if (line.find("Upload") != std::string::npos && line.find("FullUpload") == std::string::npos)
            line += " " + Field(c, "miplevel") + " " + Field(c, "srcw") + "x" + Field(c, "srch") + " format " +
                    Field(c, "srcformat") + " rows " + Field(c, "srcbytesperline") +
                    (Field(c, "side").empty() ? "" : " side " + Field(c, "side"));
        seen.push_back(line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        ".3d.as.Stage3D.requestContext3D", ".3d.as.Context3D.createTexture",
                        ".3d.as.Texture.beginFullUpload", ".3d.as.Texture.Upload 0 4x4 format 1 rows 16",
                        ".3d.as.Texture.Upload 1 2x2 format 1 rows 8", ".3d.as.Texture.Upload 2 1x1 format 1 rows 4",
                        ".3d.as.Texture.endFullUpload", ".3d.as.Context3D.createCubeTexture",
                        ".3d.as.CubeTexture.beginFullUpload", ".3d.as.CubeTexture.Upload 0 4x4 format 1 rows 16 side 1",
                        ".3d.as.CubeTexture.Upload 0 4x4 format 1 rows 16 side 0",
                        ".3d.as.CubeTexture.Upload 0 4x4 format 1 rows 16 side 3",
                        ".3d.as.CubeTexture.Upload 0 4x4 format 1 rows 16 side 2",
                        ".3d.as.CubeTexture.Upload 0 4x4 format 1 rows 16 side 5",
                        ".3d.as.CubeTexture.Upload 0 4x4 format 1 rows 16 side 4",
                        ".3d.as.CubeTexture.endFullUpload"}));
}

// The scissor's edges are rounded to the nearest pixel, ties to even, and clamped as every
// script rectangle's: an edge far out does not overflow the width (written as a double, as
// the record writes values beyond its integer range).
TEST_F(Stage3DScript, TheScissorRectangleIsRoundedAndClampedAsAScriptRectangle)
{
    const auto scissor = [](const std::string& x, const std::string& y, const std::string& w, const std::string& h) {
        return Ctx() + Line("findpropstrict \"kestrel.geom\"::Rectangle") + Line("pushdouble " + x) +
               Line("pushdouble " + y) + Line("pushdouble " + w) + Line("pushdouble " + h) +
               Line("constructprop \"kestrel.geom\"::Rectangle, 4") + Line("callpropvoid setScissorRectangle, 1") +
               Str("done");
    };
    const std::vector<std::string> rows = {scissor("0.5", "2.5", "1", "1"), scissor("-3000000000", "0", "5000000000", "4")};
    std::string lines;
    std::vector<std::string> seen;
    for (const std::string& c : TracedCalls(rows, &lines))
        if (c.find("setScissorRectangle") != std::string::npos) seen.push_back(c.substr(c.find('{')));
    EXPECT_EQ(lines, "requested\ncreated Memory\nrow 0: done\nrow 1: done\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"{x=0,y=2,w=2,h=2}}", "{x=d:-1073741823,y=0,w=d:2147483646,h=4}}"}));
}

// A back end that holds DXT takes the container's DXT blocks as they are, also when only some
// levels have them: the others are skipped. One that holds none takes the decoded pixels.
TEST_F(Stage3DScript, ANativeEncodingTakesTheBlocksOfThePresentLevels)
{
    using atftest::AtfWriter;
    using atftest::Fill;
    AtfWriter sparse(3, 2, 2, 3);
    sparse.Sub(Fill(8, 1)).Sub(Fill(32, 2)).Sub(Fill(8, 3)).Sub(Fill(8, 4)).Absent(8);
    const std::vector<std::string> rows = {
        Ctx() + Int(4) + Int(4) + Str("compressed") + Line("pushfalse") + Line("callproperty createTexture, 4") +
            Bytes(sparse.Finish()) + Int(0) + Line("pushfalse") +
            Line("callpropvoid uploadCompressedTextureFromByteArray, 3") + Str("done"),
    };
    const auto Uploads = [&](uint32_t compression) {
        view.compression = compression;
        std::string lines;
        std::vector<std::string> seen;
        for (const std::string& c : TracedCalls(rows, &lines)) {
            if (c.rfind(".3d.as.Texture.Upload'", 0) != 0)
                continue;
            std::smatch m;
            EXPECT_TRUE(std::regex_search(c, m, std::regex("srcbytesperline=([0-9]+),srcformat=([0-9]+),"
                                                           "srccompressedformat=([0-9]+),srcw=([0-9]+)")))
                << c;
            seen.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str() + " " + m[4].str() + " level " +
                           IdField(c, "miplevel"));
        }
        EXPECT_EQ(lines, "requested\ncreated Memory\nrow 0: done\n");
        return seen;
    };
    // Rows of 8 bytes of DXT1 blocks in format 6, the encoding DXT1 (1); level 0 only.
    EXPECT_EQ(Uploads(0x01), (std::vector<std::string>{"8 6 1 4 level 0"}));
    // Decoded: rows of 16 bytes of BGRA, no native encoding.
    EXPECT_EQ(Uploads(0), (std::vector<std::string>{"16 1 0 4 level 0"}));
}

// A rectangle texture's records: its making, each upload with the bytes the script gave (a
// 4 x 2 texture of 16 bytes a line sends 32) and its one disposal by the script.
TEST_F(Stage3DScript, ARectangleTextureWritesItsMakingUploadsAndDisposal)
{
    const std::vector<std::string> rows = {
        Rectangle(4, 2) + Line("coerce_a") + Line("setlocal3") + Line("getlocal3") +
            Bytes(std::vector<uint8_t>(40, 7)) + Int(8) + Line("callpropvoid uploadFromByteArray, 2") +
            Line("getlocal3") + NewBitmap(4, 2) + Line("callpropvoid uploadFromBitmapData, 1") + Line("getlocal3") +
            Line("callpropvoid dispose, 0") + Line("getlocal3") + Line("callpropvoid dispose, 0") + Str("done"),
    };
    std::string lines;
    std::vector<std::string> calls = TracedCalls(rows, &lines);
    EXPECT_EQ(lines, "requested\ncreated Memory\nrow 0: done\n");
    ASSERT_FALSE(calls.empty());
    calls.erase(calls.begin());  // the context's request
    ASSERT_EQ(calls.size(), 4u) << Joined(calls);
    const std::string texture = IdField(calls[0], "resultId");
    EXPECT_FALSE(texture.empty());
    EXPECT_EQ(calls[0].rfind(".3d.as.Context3D.createRectangleTexture',value=Context3D_createRectangleTexture{width=4,"
                             "height=2,format=1,optimizeForRenderToTexture=false,resultId=",
                             0),
              0u)
        << calls[0];
    // Each upload sends its rows as they lie in the source: the bitmap's are its canvas's.
    for (int i : {1, 2}) {
        const std::string& c = calls[size_t(i)];
        EXPECT_EQ(c.rfind(".3d.as.RectangleTexture.Upload',value=RectangleTexture3D_upload{", 0), 0u) << c;
        EXPECT_EQ(IdField(c, "textureId"), texture);
        std::smatch line;
        ASSERT_TRUE(std::regex_search(c, line, std::regex(",srcbytesperline=([0-9]+),srcformat=1,srcw=4,srch=2,")))
            << c;
        EXPECT_EQ(RenderedBytes(c, "srcdata"), 2 * std::stoul(line[1])) << c;
    }
    EXPECT_NE(calls[1].find(",srcbytesperline=16,srcformat=1,srcw=4,srch=2,inverted=false}"), std::string::npos)
        << calls[1];
    EXPECT_EQ(calls[3].rfind(".3d.as.RectangleTexture.dispose',value=RectangleTexture3D_dispose{", 0), 0u)
        << calls[3];
    EXPECT_EQ(IdField(calls[3], "textureId"), texture);
    EXPECT_NE(calls[3].find(",disposedByGC=false}"), std::string::npos) << calls[3];
}

// A video texture has no records: neither its making nor its disposal (by the script or
// collected) writes one.
TEST_F(Stage3DScript, AVideoTextureWritesNoRecords)
{
    const std::string make = Ctx() + Line("callproperty createVideoTexture, 0");
    std::string lines;
    std::vector<std::string> calls =
        TracedCalls({make + Line("callpropvoid dispose, 0") + make + Line("pop") + Str("done")}, &lines);
    EXPECT_EQ(lines, "requested\ncreated Memory\nrow 0: done\n");
    ASSERT_FALSE(calls.empty());
    calls.erase(calls.begin());  // the context's request
    EXPECT_TRUE(calls.empty()) << Joined(calls);
}

TEST_F(Stage3DScript, NoRecordIsWrittenWithoutThe3DCategoryOrAnOpenSession)
{
    // Run 0: the session is open but the receiver did not ask for the 3D category; run 1: it
    // asked, but the session closed again.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        TelemetryRun telemetry(run == 1);
        if (run == 1)
            telemetry.session.SetSessionOpen(false);
        Movie m;
        m.host.AttachTelemetry(telemetry.player.get());
        m.Load(ContextMovie({DrawTriangle(Ctx() + Line("callpropvoid clear, 0"))}));
        EXPECT_EQ(Joined(m.lines), "requested\ncreated Memory\nrow 0: 64\n");
        m.host.AttachTelemetry(nullptr);
        EXPECT_TRUE(telemetry.Calls().empty());
    }
    // Without any telemetry the movie draws as before.
    Movie m(ContextMovie({DrawTriangle(Ctx() + Line("callpropvoid clear, 0"))}));
    EXPECT_EQ(Joined(m.lines), "requested\ncreated Memory\nrow 0: 64\n");
}

// The encodings of the record fields: integers inside the 29-bit range as integers, beyond it
// as doubles; a dispose record of a buffer.
TEST(Stage3DCallRecord, FieldsAreEncodedByTheirRange)
{
    using kestrel_stage3d::Stage3DCall;
    using V = kestrel_stage3d::Stage3DCallValue;
    tlmtest::FakeTransport transport;
    tlmtest::ClockedTelemetry session(&transport);
    session.SetSessionOpen(true);
    tlmtest::FreshRecords fresh(&session, &transport);
    fresh();
    const int32_t low = -(1 << 28);
    kestrel_stage3d::Stage3DCallRecord draw(Stage3DCall::DrawTriangles, {V::Id(nullptr), V::Int(low), V::Int(low - 1)});
    kestrel_stage3d::Stage3DCallRecord stencil(Stage3DCall::SetStencilReferenceValue,
                                               {V::Uint(0x0FFFFFFF), V::Uint(0x10000000), V::Uint(0)});
    kestrel_stage3d::Stage3DCallRecord dispose(Stage3DCall::IndexBufferDispose, {V::Id(nullptr), V::Bool(true)});
    for (auto* r : {&draw, &stencil, &dispose})
        session.WriteValue(".3d.as.test", r, false);
    EXPECT_EQ(fresh(), (std::vector<std::string>{
                           ".value{name='.3d.as.test',value=Context3D_drawTriangles{indexBufferId=0,"
                           "firstIndex=-268435456,numTriangles=d:-268435457}}",
                           ".value{name='.3d.as.test',value=Context3D_setStencilReferenceValue{referenceValue="
                           "268435455,readMask=d:268435456,writeMask=0}}",
                           ".value{name='.3d.as.test',value=IndexBuffer3D_dispose{indexBufferId=0,disposedByGC=true}}"}));
    // One descriptor a class, the same on every use.
    const auto& a = kestrel_stage3d::Stage3DCallRecord::DescriptorOf(Stage3DCall::Clear);
    EXPECT_EQ(&a, &kestrel_stage3d::Stage3DCallRecord::DescriptorOf(Stage3DCall::Clear));
    EXPECT_STREQ(a.GetName(), "Context3D_clear");
    EXPECT_EQ(a.GetFieldCount(), 7);
    EXPECT_STREQ(a.GetFieldName(5), "stencil");
    EXPECT_EQ(a.GetFieldName(7), nullptr);
    EXPECT_STREQ(a.Metric(), ".3d.as.Context3D.clear");
}

}  // namespace

// ---- video textures


// A stream's pictures reach the texture: the first tells how they come ("software", the colour
// space of the picture), each one "textureReady"; the texture holds the picture and reports the
// stream's size. The same stream attached again is not attached anew, a null stream stops the
// pictures, and once the context is disposed the texture hears "unavailable" and takes no
// stream any more (3694).
TEST_F(Stage3DScript, AVideoTextureShowsTheStreamsPicturesAndTellsHowTheyCome)
{
    Movie m(ContextMovie({VideoTextureRow()}, "auto", "baseline", 43, "", kVideoTextureMembers));
    VideoTextureCase c(m);
    EXPECT_EQ(c.Take(), (std::vector<std::string>{"requested", "created Memory", "row 0: 0"}));
    ASSERT_NE(view.last, nullptr);
    kestrel_stage3d::Context3DVideoTexture* backend = view.last->lastVideoTexture;
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->option, 1);
    EXPECT_EQ(backend->source, 1);
    ASSERT_NE(c.Texture()->node(), nullptr);
    EXPECT_EQ(c.Texture()->node()->character->video.flags & CharacterDef::Video::kTextureTarget,
              CharacterDef::Video::kTextureTarget);

    ASSERT_TRUE(c.ShowConverted(0x102030, 64, 48));
    EXPECT_EQ(c.Take(), (std::vector<std::string>{"renderState software RGB", "textureReady 64x48"}));
    // The player's own content alone is told the decoder.
    EXPECT_EQ(c.Codec(), "null");
    EXPECT_EQ(backend->FrameWidth(), 64);
    EXPECT_EQ(backend->FrameHeight(), 48);
    EXPECT_EQ(FirstTexel(backend), 0xFF102030u);
    // Another picture of the same kind: only ready.
    ASSERT_TRUE(c.ShowConverted(0x405060, 64, 48));
    EXPECT_EQ(c.Take(), std::vector<std::string>{"textureReady 64x48"});
    EXPECT_EQ(FirstTexel(backend), 0xFF405060u);
    // The same stream again keeps its state: the next picture tells nothing new.
    EXPECT_EQ(c.Call("again"), "");
    ASSERT_TRUE(c.ShowConverted(0x405060, 32, 16));
    EXPECT_EQ(c.Take(), std::vector<std::string>{"textureReady 32x16"});
    // A decoded picture of another standard and range tells its colour space.
    ASSERT_TRUE(c.ShowDecoded(1, true, 32, 16));
    EXPECT_EQ(c.Take(), (std::vector<std::string>{"renderState software BT.709 full range", "textureReady 32x16"}));
    // The states and colour spaces as reported, each told as it is.
    const struct {
        int32_t state, colorSpace;
        const char* told;
    } reports[] = {{3, 6, "renderState unavailable RGB"},
                   {2, 17, "renderState accelerated BT.709 full range"},
                   {1, 22, "renderState software Unknown"},
                   {0, -1, "renderState unavailable Unknown"}};
    for (const auto& r : reports) {
        c.Texture()->DispatchRenderState(r.state, r.colorSpace);
        EXPECT_EQ(c.Take(), std::vector<std::string>{r.told});
    }
    // Null: the stream's pictures go nowhere.
    EXPECT_EQ(c.Call("detach"), "");
    EXPECT_EQ(backend->source, 0);
    c.ShowConverted(0x102030, 64, 48);
    EXPECT_TRUE(c.Take().empty());
    EXPECT_EQ(backend->FrameWidth(), 32);

    // The context lets go of its textures.
    EXPECT_EQ(c.Call("again"), "");
    EXPECT_EQ(c.Call("disposeContext"), "");
    EXPECT_EQ(c.Take(), std::vector<std::string>{"renderState unavailable Unknown"});
    EXPECT_EQ(c.Call("again"), "3694");
    EXPECT_EQ(c.Call("detach"), "3694");
}

// The texture's plane, as a stream's decoder uses it: none before it is asked for one, then
// one of the size asked; a picture uploaded into one of its buffers and told reaches the back
// end's texture converted with the standard and range the decoder told, and the script hears
// how it came and that it is there at the stream's size. The back end makes no slice
// accelerator; letting go of the stream frees the plane's buffers, and once the context went
// the texture makes no plane any more.
TEST_F(Stage3DScript, AVideoTexturesPlaneTakesAStreamDecodersPictures)
{
    Movie m(ContextMovie({VideoTextureRow()}, "auto", "baseline", 43, "", kVideoTextureMembers));
    VideoTextureCase c(m);
    c.Take();
    ASSERT_NE(view.last, nullptr);
    kestrel_stage3d::Context3DVideoTexture* backend = view.last->lastVideoTexture;
    ASSERT_NE(backend, nullptr);
    kestrel_stage3d::TextureVideo3DObject* texture = c.Texture();
    EXPECT_EQ(texture->GetPlane(), nullptr);
    EXPECT_EQ(texture->CreateSliceAccelerator(), nullptr);
    EXPECT_FALSE(texture->CreatePlane(0, 16));
    ASSERT_TRUE(texture->CreatePlane(32, 16));
    coreplayer::BufferedVideoPlane* plane = texture->GetPlane();
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(plane->GetWidth(), 32);

    // A picture of luma 180 with neutral chroma uploaded into one of the plane's buffers and
    // told, as a stream's decoder does.
    auto showGrey = [&](int32_t width, int32_t height, uint32_t matrix, bool fullRange) {
        std::vector<uint8_t> y(size_t(width) * size_t(height), 180), uv(size_t(width / 2) * size_t(height / 2), 128);
        const uint8_t* const planes[3] = {y.data(), uv.data(), uv.data()};
        coreplayer::VideoPlaneBuffer* buffer = plane->AcquireBuffer(width, height);
        ASSERT_NE(buffer, nullptr);
        ASSERT_TRUE(buffer->UploadYUV(planes, width, height, int32_t(matrix), fullRange));
        ASSERT_TRUE(plane->FrameReady(buffer));
        KestrelVideo::VideoFrame frame{};
        frame.colourMatrix = matrix;
        frame.fullRange = fullRange;
        ASSERT_TRUE(c.Output()->ShowTexturePlane(frame, 7));
        plane->ReleaseBuffer(buffer);
    };
    // Grey 180 at full range, brighter at video range.
    const struct {
        uint32_t matrix;
        bool fullRange;
        uint8_t grey;
        const char* told;
    } pictures[] = {{1, true, 180, "renderState software BT.709 full range"},
                    {0, false, 191, "renderState software BT.601"}};
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.told);
        showGrey(32, 16, p.matrix, p.fullRange);
        EXPECT_EQ(c.Take(), (std::vector<std::string>{p.told, "textureReady 32x16"}));
        const uint32_t texel = FirstTexel(backend);
        EXPECT_EQ(texel >> 24, 0xFFu);
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(int32_t((texel >> shift) & 0xFF), int32_t(p.grey), 2) << std::hex << texel;
        float matrix[9];
        float offset = -1;
        backend->GetColourConversion(matrix, &offset);
        EXPECT_EQ(offset, p.fullRange ? 0.0f : 16.0f);
    }
    EXPECT_EQ(backend->FrameWidth(), 32);
    // A picture of another size: the plane and the texture follow it.
    showGrey(16, 8, 0, false);
    EXPECT_EQ(c.Take(), std::vector<std::string>{"textureReady 16x8"});
    EXPECT_EQ(backend->FrameWidth(), 16);
    EXPECT_EQ(backend->FrameHeight(), 8);
    // The fed mark is clear while the stream replaces its decoder: a picture the going decoder
    // still tells is not taken; once the new one is configured pictures are taken again.
    for (const bool fed : {false, true}) {
        SCOPED_TRACE(fed);
        texture->SetFed(fed);
        EXPECT_EQ(backend->source, fed ? 1 : 0);
        showGrey(32, 16, 0, false);
        EXPECT_EQ(c.Take(), fed ? std::vector<std::string>{"textureReady 32x16"} : std::vector<std::string>{});
        EXPECT_EQ(backend->FrameWidth(), fed ? 32 : 16);
    }

    // A stream let go may keep a buffer it never gives back: the plane's buffers are all free
    // for the next source.
    ASSERT_NE(plane->AcquireBuffer(32, 16), nullptr);
    EXPECT_EQ(c.Call("detach"), "");
    EXPECT_TRUE(std::none_of(std::begin(plane->inUse), std::end(plane->inUse), [](bool held) { return held; }));
    EXPECT_EQ(c.Call("disposeContext"), "");
    EXPECT_FALSE(texture->CreatePlane(32, 16));
}

// A back end that makes no video texture: createVideoTexture raises 3684; a disposed context
// raises 3694 before it asks.
TEST_F(Stage3DScript, CreateVideoTextureFailsWithoutABackEndTextureOrAContext)
{
    view.refuseVideoTextures = true;
    const std::string make = Ctx() + Line("callproperty createVideoTexture, 0");
    Movie m(ContextMovie({make, Ctx() + Line("pushfalse") + Line("callpropvoid dispose, 1") + make}));
    EXPECT_EQ(m.lines, (std::vector<std::string>{"requested", "created Memory", "row 0: error 3684",
                                                 "row 1: error 3694"}));
}

// The colour-space names by index, "Unknown" outside the table; the render state's status and
// its log line, which reads any state but 0 and 2 as "software".
TEST(VideoTextureNames, ColourSpacesStatusesAndLogLines)
{
    using kestrel_stage3d::TextureVideo3DObject;
    const struct {
        int32_t index;
        const char* name;
    } spaces[] = {{0, "BT.601"}, {1, "BT.709"}, {4, "Custom"}, {5, "Unknown"}, {6, "RGB"}, {7, "Unknown"},
                  {16, "BT.601 full range"}, {17, "BT.709 full range"}, {20, "Custom full range"},
                  {21, "Unknown"}, {22, "Unknown"}, {-1, "Unknown"}, {INT32_MIN, "Unknown"}};
    for (const auto& s : spaces)
        EXPECT_STREQ(TextureVideo3DObject::ColorSpaceName(s.index), s.name) << s.index;
    EXPECT_EQ(TextureVideo3DObject::RenderStateLogLine(3, 6, nullptr),
              "Dispatch VideoTexture event type: renderState, status: software, colorspace: RGB");
    EXPECT_EQ(TextureVideo3DObject::RenderStateLogLine(0, 5, nullptr),
              "Dispatch VideoTexture event type: renderState, status: unavailable, colorspace: Unknown");
    EXPECT_EQ(TextureVideo3DObject::RenderStateLogLine(2, 17, "Software,H264,,,"),
              "Dispatch VideoTexture event type: renderState, status: accelerated, colorspace: BT.709 full range, "
              "codec: Software,H264,,,");
}

namespace {

size_t CountOf(const std::vector<std::string>& lines, const std::string& line)
{
    return size_t(std::count(lines.begin(), lines.end(), line));
}

}  // namespace

// A camera's pictures reach the texture: "software" in RGB first, then each picture ready; the
// texture's size is the picture's. The camera attached again (twice in the row, and once more
// later) is not attached anew, so nothing tells the render state again; null stops the pictures.
TEST_F(Stage3DScript, AVideoTextureShowsACamerasPictures)
{
    TestCameras cameras({"Webcam"});
    Movie m;
    m.host.cameraServices = cameras.Services();
    m.Load(ContextMovie({CameraTextureRow()}, "auto", "baseline", 43, "", kVideoTextureMembers));
    VideoTextureCase c(m);
    EXPECT_EQ(c.Take(), (std::vector<std::string>{"requested", "created Memory", "row 0: 0"}));
    ASSERT_NE(view.last, nullptr);
    kestrel_stage3d::Context3DVideoTexture* backend = view.last->lastVideoTexture;
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->source, 1);
    ASSERT_TRUE(FramesUntil(m, [&] { return CountOf(m.lines, "textureReady 160x120") >= 2; })) << testing::PrintToString(m.lines);
    EXPECT_EQ(m.lines.front(), "renderState software RGB");
    EXPECT_EQ(CountOf(m.lines, "renderState software RGB"), 1u) << testing::PrintToString(m.lines);
    EXPECT_EQ(backend->FrameWidth(), 160);
    EXPECT_EQ(backend->FrameHeight(), 120);

    EXPECT_EQ(c.Call("attachCam"), "");
    c.Take();
    ASSERT_TRUE(FramesUntil(m, [&] { return CountOf(m.lines, "textureReady 160x120") >= 2; })) << testing::PrintToString(m.lines);
    EXPECT_EQ(CountOf(m.lines, "renderState software RGB"), 0u) << testing::PrintToString(m.lines);

    EXPECT_EQ(c.Call("detach"), "");
    EXPECT_EQ(backend->source, 0);
    c.Take();
    for (int i = 0; i < 20; ++i)
        m.Frame();
    const std::vector<std::string> after = c.Take();
    EXPECT_TRUE(after.empty()) << testing::PrintToString(after);
}

// A context that the device lost lets go of its textures: the video texture hears
// "unavailable" and takes no stream any more.
TEST_F(Stage3DScript, ALostContextTellsItsVideoTexturesUnavailable)
{
    Movie m(ContextMovie({VideoTextureRow()}, "auto", "baseline", 43, "", kVideoTextureMembers));
    VideoTextureCase c(m);
    c.Take();
    ASSERT_NE(view.last, nullptr);
    ASSERT_TRUE(c.ShowConverted(0x102030, 16, 16));
    c.Take();
    view.last->lost = true;
    EXPECT_EQ(c.Call("present"), "");
    EXPECT_EQ(CountOf(c.Take(), "renderState unavailable Unknown"), 1u);
    EXPECT_EQ(c.Call("again"), "3694");
}
