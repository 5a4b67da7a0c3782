// Movies that use kestrel.media.Camera over test-pattern cameras: the default camera and its
// remembered name, lookups by index string, the settings and the values read back, a Video
// that shows the camera's pictures, "activity" and the "status" of the user's answer, and a
// movie refused the camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/MovieSandbox.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/TestCameras.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/media/camera/CoreCamera.h"
#include "kestrel/platform/host/CameraDeviceList.h"
#include "kestrel/player/CameraInstance.h"
#include "kestrel/player/CameraInstanceManager.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/PixelBuffer.h"

namespace {

using namespace kestrel_api_test;

const std::string kCam = "        getlocal0\n        getproperty cam\n";
const std::string kVid = "        getlocal0\n        getproperty vid\n";

std::string CamProp(const char* name) { return kCam + "        getproperty " + name + "\n"; }

// cam = Camera.getCamera(name), or of no argument.
std::string CamGetCamera(const char* name = nullptr)
{
    return std::string("        getlocal0\n        getlex \"kestrel.media\"::Camera\n") +
           (name ? Str(name) + "        callproperty getCamera, 1\n" : "        callproperty getCamera, 0\n") +
           "        setproperty cam\n";
}

std::string CamCall(const std::string& args, const char* method, int count)
{
    return kCam + args + "        callpropvoid " + method + ", " + std::to_string(count) + "\n";
}

// The movie, its cameras given by `services`, after its first frame.
struct CameraMovieCase {
    CameraMovieCase(const std::string& ctor, const std::string& members, avm1::CameraServices services)
    {
        m.host.cameraServices = std::move(services);
        MovieSpec spec;
        spec.source = DocumentSource(ctor, "    var cam\n    var vid\n    var other\n" + members);
        m.Load(BuildMovie(spec));
    }
    Movie m;
};

} // namespace

TEST(CameraScript, WithoutCamerasGetCameraIsNullAndNamesEmpty)
{
    MovieSpec spec;
    spec.source = DocumentSource(
        CamGetCamera() + TraceLabelled("none",
                                    "        getlex \"kestrel.media\"::Camera\n        getproperty isSupported\n" + kCam +
                                        "        getlex \"kestrel.media\"::Camera\n        getproperty names\n"
                                        "        getproperty length\n",
                                    3),
        "    var cam\n");
    Movie m(BuildMovie(spec));
    EXPECT_EQ(m.lines, std::vector<std::string>{"none true null 0"}) << Joined(m.lines);
}

TEST(CameraScript, TheDefaultCameraIsTheFirstPlainOneAndIsRemembered)
{
    TestCameras cameras({"VFW Capture", "Webcam", "Other"});
    const std::string ctor =
        CamGetCamera() + TraceLabelled("default", CamProp("name") + CamProp("index"), 2) +
        // Every lookup makes a new object; the default camera's twice over.
        "        getlocal0\n        getlex \"kestrel.media\"::Camera\n        callproperty getCamera, 0\n"
        "        setproperty other\n" +
        TraceLabelled("same", kCam + "        getlocal0\n        getproperty other\n        strictequals\n", 1) +
        CamGetCamera("0") + TraceLabelled("by index", CamProp("name") + CamProp("index"), 2) + CamGetCamera("01") +
        TraceLabelled("leading zero", kCam, 1) + CamGetCamera("7") + TraceLabelled("beyond", kCam, 1) +
        TraceLabelled("names",
                      "        getlex \"kestrel.media\"::Camera\n        getproperty names\n"
                      "        pushstring \"|\"\n        callproperty join, 1\n",
                      1);
    CameraMovieCase f(ctor, "", cameras.Services());
    EXPECT_EQ(f.m.lines, (std::vector<std::string>{"default Webcam 1", "same false", "by index VFW Capture 0",
                                                    "leading zero null", "beyond null", "names VFW Capture|Webcam|Other"}))
        << Joined(f.m.lines);
    EXPECT_EQ(cameras.saved, "Webcam");

    // A remembered name that no camera has: camera 0, and the name stays.
    TestCameras others({"VFW Capture", "Webcam"});
    others.saved = "Gone";
    CameraMovieCase g(CamGetCamera() + TraceLabelled("default", CamProp("name"), 1), "", others.Services());
    EXPECT_EQ(g.m.lines, std::vector<std::string>{"default VFW Capture"}) << Joined(g.m.lines);
    EXPECT_EQ(others.saved, "Gone");
}

// A camera plugged in is found by its index once the hardware is scanned again, and named
// from then on.
TEST(CameraScript, AScanFindsACameraPluggedInSince)
{
    TestCameras cameras({"Webcam"});
    const std::string names = "        getlex \"kestrel.media\"::Camera\n        getproperty names\n"
                              "        pushstring \"|\"\n        callproperty join, 1\n";
    const std::string second = "        getlex \"kestrel.media\"::Camera\n" + Str("1") + "        callproperty getCamera, 1\n";
    const std::string members =
        "    method onFrame(e:*) : void {\n        getlocal0\n        pushscope\n" +
        TraceLabelled("before", second + names, 2) +
        "        getlex \"kestrel.media\"::Camera\n        callpropvoid _scanHardware, 0\n" +
        TraceLabelled("after", second + "        getproperty name\n" + names, 2) + "        returnvoid\n    }\n";
    const std::string ctor = "        getlocal0\n        pushstring \"enterFrame\"\n        getlocal0\n"
                             "        getproperty onFrame\n        callpropvoid addEventListener, 2\n";
    CameraMovieCase f(TraceLabelled("first", names, 1) + ctor, members, cameras.Services());
    cameras.names.push_back("Plugged");
    f.m.Frame();
    EXPECT_EQ(f.m.lines, (std::vector<std::string>{"first Webcam", "before null Webcam", "after Plugged Webcam|Plugged"}))
        << Joined(f.m.lines);
}

// Two lookups of one name give two objects over the one camera: a mode set through the first
// is the second's too.
TEST(CameraScript, TwoLookupsOfANameShareTheCamera)
{
    TestCameras cameras({"VFW Capture", "Webcam"});
    const std::string other = "        getlocal0\n        getproperty other\n";
    const std::string ctor =
        CamGetCamera("1") + "        getlocal0\n        getlex \"kestrel.media\"::Camera\n" + Str("1") +
        "        callproperty getCamera, 1\n        setproperty other\n" +
        CamCall("        pushshort 320\n        pushshort 240\n        pushbyte 30\n", "setMode", 3) +
        TraceLabelled("two", kCam + other + "        strictequals\n" + other + "        getproperty name\n" + other +
                                 "        getproperty width\n" + other + "        getproperty height\n",
                      4);
    CameraMovieCase f(ctor, "", cameras.Services());
    EXPECT_EQ(f.m.lines, std::vector<std::string>{"two false Webcam 320 240"}) << Joined(f.m.lines);
}

// A camera looked up asks for the privacy answer of the code that looked it up.
TEST(CameraScript, ALookupAsksForTheCallersAnswer)
{
    TestCameras cameras({"Webcam"});
    RecordedAskers asked;
    Movie m;
    MovieSandbox sandbox(&m.movie);
    m.host.cameraServices = cameras.Services();
    m.host.cameraServices.accessDenied = asked.Wrap(m.host.cameraServices.accessDenied);
    MovieSpec spec;
    spec.source = DocumentSource(CamGetCamera() + Trace(CamProp("name")), "    var cam\n");
    m.Load(BuildMovie(spec));
    EXPECT_EQ(m.lines, std::vector<std::string>{"Webcam"}) << Joined(m.lines);
    asked.ExpectOnly(m.movie.securityContext.get());
}

// The user's choice of another camera moves the objects made for the default camera to it,
// with their mode; one asked for by its index stays.
TEST(CameraScript, TheDefaultCameraObjectMovesToTheCameraTheUserChose)
{
    TestCameras cameras({"Webcam", "Other"});
    const std::string ctor = CamGetCamera() + CamCall("        pushint 320\n        pushint 240\n        pushint 10\n", "setMode", 3) +
                             "        getlocal0\n        getlex \"kestrel.media\"::Camera\n        pushstring \"0\"\n"
                             "        callproperty getCamera, 1\n        setproperty other\n"
                             "        getlocal0\n        pushstring \"probe\"\n        getlocal0\n"
                             "        getproperty probe\n        callpropvoid addEventListener, 2\n";
    const std::string members = "    method probe(e:*) : void {\n" +
                                TraceLabelled("probe", CamProp("name") + CamProp("index") + CamProp("width") +
                                                           "        getlocal0\n        getproperty other\n"
                                                           "        getproperty name\n",
                                              4) +
                                "        returnvoid\n    }\n";
    CameraMovieCase f(ctor, members, cameras.Services());
    const auto probe = [&f] {
        f.m.lines.clear();
        f.m.host.Enter([&] { f.m.host.RootClip()->DispatchSimpleEvent("probe"); });
        return f.m.lines;
    };
    EXPECT_EQ(probe(), std::vector<std::string>{"probe Webcam 0 320 Webcam"});
    cameras.saved = "Other";
    f.m.host.CameraManager()->DefaultCameraChanged();
    EXPECT_EQ(probe(), std::vector<std::string>{"probe Other 1 320 Webcam"});
    // Another player's choice moves nothing of this one's.
    CameraInstanceManager other;
    other.SetServices(cameras.Services());
    ASSERT_NE(other.Get(nullptr, nullptr), nullptr);
    cameras.saved = "Webcam";
    other.DefaultCameraChanged();
    EXPECT_EQ(probe(), std::vector<std::string>{"probe Other 1 320 Webcam"});
}

TEST(CameraScript, SettingsAreClampedAndReadBack)
{
    TestCameras cameras({"Webcam"});
    const std::string all = CamProp("width") + CamProp("height") + CamProp("fps") + CamProp("bandwidth") + CamProp("quality") +
                            CamProp("motionLevel") + CamProp("motionTimeout") + CamProp("keyFrameInterval") + CamProp("loopback") +
                            CamProp("activityLevel") + CamProp("muted") + CamProp("currentFPS");
    const std::string ctor =
        CamGetCamera() + TraceLabelled("start", all, 12) +
        CamCall("        pushshort 2000\n        pushshort 1000\n        pushbyte 30\n", "setMode", 3) +
        TraceLabelled("big", CamProp("width") + CamProp("height") + CamProp("fps"), 3) +
        // A rate that is no number asks for none.
        CamCall("        pushbyte 3\n        pushbyte 3\n        pushnan\n", "setMode", 3) +
        TraceLabelled("nan", CamProp("width") + CamProp("fps"), 2) +
        CamCall("        pushshort 150\n        pushbyte -7\n", "setMotionLevel", 2) +
        CamCall("        pushbyte 0\n", "setKeyFrameInterval", 1) +
        CamCall("        pushbyte -5\n        pushbyte 50\n", "setQuality", 2) +
        CamCall("        pushtrue\n", "setLoopback", 1) +
        TraceLabelled("set", CamProp("motionLevel") + CamProp("motionTimeout") + CamProp("keyFrameInterval") + CamProp("bandwidth") +
                                 CamProp("quality") + CamProp("loopback"),
                      6) +
        // The default timeout.
        CamCall("        pushbyte 20\n", "setMotionLevel", 1) + TraceLabelled("timeout", CamProp("motionTimeout"), 1) +
        // A Camera that script makes has no camera behind it.
        "        getlocal0\n        findpropstrict \"kestrel.media\"::Camera\n"
        "        constructprop \"kestrel.media\"::Camera, 0\n        setproperty cam\n" +
        CamCall("        pushbyte 10\n        pushbyte 10\n        pushbyte 5\n", "setMode", 3) +
        TraceLabelled("made", CamProp("width") + CamProp("name") + CamProp("index"), 3);
    CameraMovieCase f(ctor, "", cameras.Services());
    EXPECT_EQ(f.m.lines, (std::vector<std::string>{"start 160 120 15 16384 0 50 2000 15 false -1 true 0", "big 1920 960 30",
                                                    "nan 3 0", "set 100 0 1 0 50 true", "timeout 2000",
                                                    "made 0 null -1"}))
        << Joined(f.m.lines);
}

namespace {

// A Video of the camera's size under the document, the camera in it; activity and status
// traced.
const std::string kShowCamera = R"(        getlocal0
        findpropstrict "kestrel.media"::Video
        pushshort 160
        pushbyte 120
        constructprop "kestrel.media"::Video, 2
        setproperty vid
        getlocal0
        getlocal0
        getproperty vid
        callpropvoid addChild, 1
)" + CamGetCamera() + CamCall("        pushshort 160\n        pushbyte 120\n        pushbyte 30\n", "setMode", 3) +
                                CamCall("        pushbyte 0\n", "setMotionLevel", 1) +
                                CamCall("        pushstring \"activity\"\n        getlocal0\n        getproperty onActivity\n",
                                     "addEventListener", 2) +
                                CamCall("        pushstring \"status\"\n        getlocal0\n        getproperty onStatus\n",
                                     "addEventListener", 2) +
                                CamCall("        pushstring \"videoFrame\"\n        getlocal0\n        getproperty onFrame\n",
                                     "addEventListener", 2) +
                                TraceLabelled("muted", CamProp("muted"), 1) + kVid + kCam +
                                "        callpropvoid attachCamera, 1\n";

const std::string kCamListeners =
    "    var seenFrame:Boolean = false\n"
    "    method onFrame(e:*) : void {\n        getlocal0\n        pushscope\n        getlocal0\n"
    "        getproperty seenFrame\n        iftrue SEEN\n        getlocal0\n        pushtrue\n"
    "        setproperty seenFrame\n" +
    Trace(Str("frame")) + "SEEN:\n        returnvoid\n    }\n" +
    TracingListener("onActivity", "activity", "        getlocal1\n        getproperty activating\n", 1) +
    TracingListener("onStatus", "status",
                    "        getlocal1\n        getproperty code\n        getlocal1\n        getproperty level\n", 2) +
    // Attaching what is no camera leaves the camera shown; null takes it away.
    "    method other(e:*) : void {\n        getlocal0\n        pushscope\n" + kVid +
    "        getlocal0\n        callpropvoid attachCamera, 1\n        returnvoid\n    }\n"
    "    method none(e:*) : void {\n        getlocal0\n        pushscope\n" +
    kVid + "        pushnull\n        callpropvoid attachCamera, 1\n        returnvoid\n    }\n" +
    // The newest picture read back into a bitmap and as words.
    R"(    method probe(e:*) : void {
        getlocal0
        pushscope
        findpropstrict "kestrel.display"::BitmapData
        pushshort 160
        pushbyte 120
        pushfalse
        pushbyte 0
        constructprop "kestrel.display"::BitmapData, 4
        coerce_a
        setlocal2
        findpropstrict "kestrel.utils"::ByteArray
        constructprop "kestrel.utils"::ByteArray, 0
        coerce_a
        setlocal3
)" + kCam + "        getlocal2\n        callpropvoid drawToBitmapData, 1\n" + kCam +
    "        findpropstrict \"kestrel.geom\"::Rectangle\n        pushshort 158\n        pushbyte 0\n"
    "        pushbyte 5\n        pushbyte 1\n        constructprop \"kestrel.geom\"::Rectangle, 4\n"
    "        getlocal3\n        callpropvoid copyToByteArray, 2\n"
    "        getlocal3\n        pushbyte 0\n        setproperty position\n" +
    TraceLabelled("pixels",
                  "        getlocal2\n        pushbyte 0\n        pushbyte 0\n        callproperty getPixel, 2\n"
                  "        getlocal2\n        pushshort 159\n        pushbyte 0\n        callproperty getPixel, 2\n"
                  "        getlocal3\n        getproperty length\n"
                  "        getlocal3\n        callproperty readUnsignedInt, 0\n",
                  4) +
    TryErrorText(1, kCam + "        pushnull\n        callpropvoid drawToBitmapData, 1\n") +
    // And as a vector of one entry, which grows to the three pixels asked for.
    kCam + "        findpropstrict \"kestrel.geom\"::Rectangle\n        pushbyte 0\n        pushbyte 0\n"
    "        pushbyte 3\n        pushbyte 1\n        constructprop \"kestrel.geom\"::Rectangle, 4\n"
    "        getlocal2\n        findpropstrict \"kestrel.geom\"::Rectangle\n        pushbyte 0\n        pushbyte 0\n"
    "        pushbyte 1\n        pushbyte 1\n        constructprop \"kestrel.geom\"::Rectangle, 4\n"
    "        callproperty getVector, 1\n        dup\n        setlocal3\n        callpropvoid copyToVector, 2\n" +
    TraceLabelled("vector",
                  "        getlocal3\n        getproperty length\n"
                  "        getlocal3\n        pushbyte 0\n        getproperty MultinameL([PackageNamespace(\"\")])\n"
                  "        getlocal3\n        pushbyte 2\n        getproperty MultinameL([PackageNamespace(\"\")])\n",
                  3) +
    TryErrorText(2, kCam + "        findpropstrict \"kestrel.geom\"::Rectangle\n        pushbyte 0\n        pushbyte 0\n"
                 "        pushbyte 1\n        pushbyte 1\n        constructprop \"kestrel.geom\"::Rectangle, 4\n"
                 "        pushnull\n        callpropvoid copyToVector, 2\n") +
    "        returnvoid\n    }\n";

SObject* CamVideoNode(Movie& m)
{
    SObject* document = m.host.Root()->firstChild;
    return document ? document->firstChild : nullptr;
}

bool CamTraced(const Movie& m, const std::string& line)
{
    return std::find(m.lines.begin(), m.lines.end(), line) != m.lines.end();
}


} // namespace

TEST(CameraScript, AVideoShowsTheCameraAndActivityAndTheAnswerAreTold)
{
    TestCameras cameras({"Webcam"});
    CameraMovieCase f(kShowCamera + "        getlocal0\n        pushstring \"probe\"\n        getlocal0\n"
                                    "        getproperty probe\n        callpropvoid addEventListener, 2\n",
                      kCamListeners, cameras.Services());
    // The user was asked when the Video first wanted the pictures, and allowed.
    EXPECT_EQ(f.m.lines, (std::vector<std::string>{"muted true", "status Camera.Unmuted status"})) << Joined(f.m.lines);
    CoreCamera* core = cameras.list.FindCamera("0");
    ASSERT_NE(core, nullptr);
    SObject* vid = CamVideoNode(f.m);
    ASSERT_NE(vid, nullptr);
    ASSERT_TRUE(FramesUntil(f.m, [&] {
        return vid->Aux().videoFrame && vid->Aux().videoFrame->Width() == 160 && CamTraced(f.m, "activity true");
    })) << Joined(f.m.lines);
    EXPECT_TRUE(core->Capturing());
    EXPECT_EQ(f.m.lines,
              (std::vector<std::string>{"muted true", "status Camera.Unmuted status", "frame", "activity true"}))
        << Joined(f.m.lines);
    PixelBuffer* frame = vid->Aux().videoFrame;
    ASSERT_EQ(frame->Height(), 120);
    const uint8_t* px = frame->GetBits();
    ASSERT_NE(px, nullptr);
    // The test pattern's first bar is white, its last black.
    EXPECT_EQ(px[0] & px[1] & px[2], 255);
    const uint8_t* last = px + 159 * 4;
    EXPECT_EQ(last[0] | last[1] | last[2], 0);

    // The script reads the picture: the white corner and the black last column, and of the
    // five columns asked from 158 the two the picture has.
    f.m.lines.clear();
    f.m.host.Enter([&] { f.m.host.RootClip()->DispatchSimpleEvent("probe"); });
    EXPECT_EQ(f.m.lines, (std::vector<std::string>{"pixels 16777215 0 8 4278190080",
                                                    "TypeError: Error #2007: Parameter destination must be non-null.",
                                                    "vector 3 4294967295 4294967295",
                                                    "TypeError: Error #2007: Parameter destination must be non-null."}))
        << Joined(f.m.lines);

    // A later answer of the user is told at the next frame, also one that changes nothing.
    f.m.lines.clear();
    ++cameras.answers;
    f.m.Frame();
    EXPECT_TRUE(CamTraced(f.m, "status Camera.Unmuted status")) << Joined(f.m.lines);
}

TEST(CameraScript, WhatIsNoCameraLeavesTheCameraShownAndNullStopsIt)
{
    TestCameras cameras({"Webcam"});
    const std::string ctor = kShowCamera + "        getlocal0\n        pushstring \"enterFrame\"\n        getlocal0\n"
                                           "        getproperty other\n        callpropvoid addEventListener, 2\n";
    CameraMovieCase f(ctor, kCamListeners, cameras.Services());
    CoreCamera* core = cameras.list.FindCamera("0");
    ASSERT_TRUE(FramesUntil(f.m, [&] { return core->Capturing(); })) << Joined(f.m.lines);
    for (int i = 0; i < 3; ++i)
        f.m.Frame();
    EXPECT_TRUE(core->Capturing());
    EXPECT_NE(CamVideoNode(f.m)->Aux().attachedProducer, nullptr);
}

TEST(CameraScript, AttachingNullStopsTheCamera)
{
    TestCameras cameras({"Webcam"});
    const std::string ctor = kShowCamera + "        getlocal0\n        pushstring \"click\"\n        getlocal0\n"
                                           "        getproperty none\n        callpropvoid addEventListener, 2\n";
    CameraMovieCase f(ctor, kCamListeners, cameras.Services());
    CoreCamera* core = cameras.list.FindCamera("0");
    ASSERT_TRUE(FramesUntil(f.m, [&] { return core->Capturing(); })) << Joined(f.m.lines);
    // The document's "click" listener attaches null.
    f.m.host.Enter([&] { f.m.host.RootClip()->DispatchSimpleEvent("click"); });
    f.m.Frame();
    EXPECT_FALSE(core->Capturing());
    EXPECT_EQ(CamVideoNode(f.m)->Aux().attachedProducer, nullptr);
}

TEST(CameraScript, AMovieRefusedTheCameraNeverStartsIt)
{
    TestCameras cameras({"Webcam"});
    CameraMovieCase f(kShowCamera, kCamListeners, cameras.Services(true));
    for (int i = 0; i < 5; ++i)
        f.m.Frame();
    EXPECT_EQ(f.m.lines, std::vector<std::string>{"muted true"}) << Joined(f.m.lines);
    EXPECT_FALSE(cameras.list.FindCamera("0")->Capturing());
    EXPECT_EQ(CamVideoNode(f.m)->Aux().videoFrame, nullptr);
}

// A reset lets go of the camera: it stops at once, the Video shows it no more, and the object
// the movie still holds answers as one without a camera (its settings go nowhere); getCamera
// then gives a new object of the same camera.
TEST(CameraScript, AResetStopsTheCameraAndTheOldObjectHasNone)
{
    TestCameras cameras({"Webcam"});
    const std::string gone =
        "    method gone(e:*) : void {\n        getlocal0\n        pushscope\n" +
        CamCall("        pushshort 320\n        pushshort 240\n        pushbyte 15\n", "setMode", 3) +
        TraceLabelled("gone",
                      CamProp("name") + CamProp("index") + CamProp("width") + CamProp("muted") +
                          CamProp("activityLevel"),
                      5) +
        "        returnvoid\n    }\n"
        "    method again(e:*) : void {\n        getlocal0\n        pushscope\n" +
        CamGetCamera() + TraceLabelled("again", CamProp("name") + CamProp("width"), 2) + "        returnvoid\n    }\n";
    const std::string ctor = kShowCamera + "        getlocal0\n        pushstring \"gone\"\n        getlocal0\n"
                                           "        getproperty gone\n        callpropvoid addEventListener, 2\n"
                                           "        getlocal0\n        pushstring \"again\"\n        getlocal0\n"
                                           "        getproperty again\n        callpropvoid addEventListener, 2\n";
    CameraMovieCase f(ctor, kCamListeners + gone, cameras.Services());
    CoreCamera* core = cameras.list.FindCamera("0");
    ASSERT_NE(core, nullptr);
    ASSERT_TRUE(FramesUntil(f.m, [&] { return core->Capturing(); })) << Joined(f.m.lines);

    f.m.host.ReleaseCapturesForReset();
    EXPECT_FALSE(core->Capturing());
    EXPECT_EQ(core->UseCount(), 0);
    EXPECT_EQ(CamVideoNode(f.m)->Aux().attachedProducer, nullptr);
    f.m.lines.clear();
    f.m.host.Enter([&] { f.m.host.RootClip()->DispatchSimpleEvent("gone"); });
    EXPECT_EQ(f.m.lines, std::vector<std::string>{"gone null -1 0 true -1"}) << Joined(f.m.lines);
    EXPECT_EQ(core->Width(), 160);
    f.m.lines.clear();
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        f.m.Frame();
    }
    EXPECT_FALSE(core->Capturing());
    EXPECT_EQ(f.m.lines, std::vector<std::string>{}) << Joined(f.m.lines);

    // The next movie's getCamera finds the camera again, with the settings it kept.
    f.m.host.Enter([&] { f.m.host.RootClip()->DispatchSimpleEvent("again"); });
    EXPECT_EQ(f.m.lines, std::vector<std::string>{"again Webcam 160"}) << Joined(f.m.lines);
}

// The player has one camera manager for both script languages: the instance the one language's
// lookup made is the one the other's finds, and the player's reset takes it from both.
TEST(CameraScript, BothScriptLanguagesReachThePlayersOneInstance)
{
    TestCameras cameras({"Webcam"});
    auto manager = std::make_shared<CameraInstanceManager>();
    manager->SetServices(cameras.Services());
    Movie m;
    m.host.cameraManager = manager;
    corvex::GCEnterScope entered(&m.gc);
    avm1::Interpreter in({}, &m.gc);
    avm1::SetCameraManager(in, manager);
    avm1::ScriptObject* cls = in.GetMemberUtf8(in.Global(), "Camera").AsObject();
    ASSERT_NE(cls, nullptr);
    const auto avm1Get = [&](std::initializer_list<avm1::ScriptAtom> args) {
        return in.Call(in.GetMemberUtf8(cls, "get"), avm1::ScriptAtom::Object(cls), args);
    };
    // The older language asks first for the default camera, the newer one for camera 0.
    const avm1::ScriptAtom byDefault = avm1Get({});
    CameraInstance* instance = avm1::FindCameraInstance(in, byDefault);
    ASSERT_NE(instance, nullptr);
    MovieSpec spec;
    spec.source = DocumentSource(CamGetCamera() + CamGetCamera("0") + "        getlocal0\n        getlocal0\n        getproperty cam\n"
                                                                      "        setproperty other\n" +
                                     CamGetCamera() + Trace(CamProp("name")),
                                 "    var cam\n    var other\n");
    m.Load(BuildMovie(spec));
    EXPECT_EQ(m.lines, std::vector<std::string>{"Webcam"}) << Joined(m.lines);
    EXPECT_EQ(manager->InstanceCount(), 2u);
    const avm1::ScriptAtom byIndex = avm1Get({avm1::ScriptAtom::Utf8("0")});
    EXPECT_EQ(manager->InstanceCount(), 2u);
    CameraInstance* indexed = avm1::FindCameraInstance(in, byIndex);
    ASSERT_NE(indexed, nullptr);
    EXPECT_NE(indexed, instance);
    EXPECT_EQ(manager->Get(nullptr, m.movie.securityContext)->instance.get(), instance);
    const std::string zero = "0";
    EXPECT_EQ(manager->Get(&zero, m.movie.securityContext)->instance.get(), indexed);
    EXPECT_EQ(avm1Get({}).AsObject(), byDefault.AsObject());

    m.host.ReleaseCapturesForReset();
    EXPECT_EQ(manager->InstanceCount(), 0u);
    EXPECT_EQ(avm1::FindCameraInstance(in, byDefault), nullptr);
    EXPECT_TRUE(in.GetMemberUtf8(byDefault.AsObject(), "name").IsUndefined());
}
