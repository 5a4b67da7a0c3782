// The Camera class over test-pattern cameras: the default camera and its remembered name, the
// lookups by index, the settings and read-only properties, a Video object that shows the
// camera, activity events, and a movie refused the camera.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestrel/avm1/natives/CameraNatives.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/avm1/tests/TestSecurityContexts.h"
#include "kestrel/platform/host/CameraDeviceList.h"
#include "kestrel/player/CameraInstance.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1test;
using swftest::SwfBuilder;

constexpr uint16_t kTagDefineVideoStream = 60;

// Video 30 placed as "vid" at depth 12; `script` runs on the only frame.
std::vector<uint8_t> CameraMovie(const Code& script)
{
    SwfBuilder swf(8);
    swf.Tag(kTagDefineVideoStream, swftest::Writer().U16(30).U16(0).U16(160).U16(120).U8(0).U8(2).bytes);
    const std::string vid = "vid";
    swf.PlaceObject2(12, 30, nullptr, &vid);
    ActionAssembler a;
    script(a);
    a.Op(kActionStop);
    swf.DoAction(a.Bytes()).ShowFrame();
    return swf.Build();
}

struct Cameras {
    explicit Cameras(std::vector<std::string> names)
        : list([names] {
              CameraSourceList l;
              for (const std::string& n : names)
                  l.push_back(MakeTestPatternCamera(n, n));
              return l;
          })
    {
    }
    avm1::CameraServices Services(bool allowed = true)
    {
        avm1::CameraServices s;
        s.directory = &list;
        s.accessDenied = [allowed](bool, const SecurityContext*) { return !allowed; };
        s.loadDefault = [this] { return saved; };
        s.saveDefault = [this](const std::string& name) { saved = name; };
        return s;
    }
    CameraDeviceList list;
    std::string saved;
};

using Player = MoviePlayer<>;

Code Cam() { return Var("cam"); }

}  // namespace

// The camera and microphone arguments: numbers that are not finite are 0, and integers round
// half away from zero, past the int32 range to its lowest value.
TEST(CameraNatives, ArgumentsRoundHalfAwayFromZero)
{
    Player p(ScriptMovie(10, Seq({})));
    avm1::Interpreter& in = p.runner.Interp();
    using avm1::ScriptAtom;
    const struct {
        const char* name;
        ScriptAtom value;
        double finite;
        int32_t rounded;
    } cases[] = {
        {"2.5", ScriptAtom::Number(2.5), 2.5, 3},
        {"-2.5", ScriptAtom::Number(-2.5), -2.5, -3},
        {"2.4", ScriptAtom::Number(2.4), 2.4, 2},
        {"-2.4", ScriptAtom::Number(-2.4), -2.4, -2},
        {"int", ScriptAtom::Int(7), 7, 7},
        {"NaN", ScriptAtom::Number(std::nan("")), 0, 0},
        {"infinity", ScriptAtom::Number(INFINITY), 0, 0},
        {"-infinity", ScriptAtom::Number(-INFINITY), 0, 0},
        {"past the range", ScriptAtom::Number(3e9), 3e9, INT32_MIN},
        {"below the range", ScriptAtom::Number(-3e9), -3e9, INT32_MIN},
        {"numeric text", ScriptAtom::Utf8("12.5", 10), 12.5, 13},
        {"other text", ScriptAtom::Utf8("x", 10), 0, 0},
        {"true", ScriptAtom::Boolean(true), 1, 1},
        {"undefined", ScriptAtom::Undefined(), 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(avm1::natives::ScriptAtomToFiniteNumber(in, c.value), c.finite) << c.name;
        EXPECT_EQ(avm1::natives::ScriptAtomToRoundedInt(in, c.value), c.rounded) << c.name;
    }
}

TEST(CameraNatives, WithoutCamerasGetIsNullAndNamesEmpty)
{
    Player p(CameraMovie(Seq({Out(Call(Var("Camera"), "get")), Out(Length(Get(Var("Camera"), S("names")))),
                              Out(TypeOf(Get(Var("Camera"), S("get"))))})));
    EXPECT_EQ(p.out, "null\n0\nfunction\n");
}

TEST(CameraNatives, TheDefaultCameraIsTheFirstPlainOneAndIsRemembered)
{
    Cameras cameras({"VFW Capture", "Webcam", "Other"});
    const Code script = Seq({
        Let("cam", Call(Var("Camera"), "get")),
        Out(Get(Cam(), S("name"))),
        Out(Get(Cam(), S("index"))),
        Out(Op2(Cam(), Call(Var("Camera"), "get"), kActionStrictEquals)),
        Out(Get(Call(Var("Camera"), "get", {S("0")}), S("name"))),
        Out(Call(Var("Camera"), "get", {S("01")})),
        Out(Call(Var("Camera"), "get", {I(7)})),
        Out(Joined(Get(Var("Camera"), S("names")))),
        Out(Op2(Cam(), Call(Var("Camera"), "get", {S("1")}), kActionStrictEquals)),
    });
    Player p(CameraMovie(script), "", "", [&](Player& pl) { avm1::SetCameraServices(pl.runner.Interp(), cameras.Services()); });
    // The camera asked for by index is another object than the default camera's.
    EXPECT_EQ(p.out, "Webcam\n1\ntrue\nVFW Capture\nnull\nnull\nVFW Capture|Webcam|Other\nfalse\n");
    EXPECT_EQ(cameras.saved, "Webcam");

    // A remembered name that no camera has: camera 0, and the name stays.
    Cameras others({"VFW Capture", "Webcam"});
    others.saved = "Gone";
    Player q(CameraMovie(Out(Get(Call(Var("Camera"), "get"), S("name")))), "", "",
             [&](Player& pl) { avm1::SetCameraServices(pl.runner.Interp(), others.Services()); });
    EXPECT_EQ(q.out, "VFW Capture\n");
    EXPECT_EQ(others.saved, "Gone");
}

TEST(CameraNatives, AMovieOfAnotherDomainGetsACameraObjectOfItsOwn)
{
    Cameras cameras({"Webcam"});
    Player p(CameraMovie(Seq({})), "", "", [&](Player& pl) { avm1::SetCameraServices(pl.runner.Interp(), cameras.Services()); });
    TestSecurityContexts contexts;
    // The main timeline's code runs as a movie of the host given.
    auto runAs = [&](const std::string& host, const std::string& file, const Code& script) {
        ActAsRemoteMovie(p, contexts, host, file);
        return RunOnMainTimeline(p, script, 8);
    };
    const Code width = Out(Get(Call(Var("Camera"), "get"), S("width")));
    EXPECT_EQ(runAs("a.example", "movie.swf", Seq({Do(Call(Call(Var("Camera"), "get"), "setMode", {I(320), I(240), I(15)})), width})),
              "320\n");
    // Another movie of the same domain shares the object; one of another domain could not
    // even read it.
    EXPECT_EQ(runAs("a.example", "other.swf", width), "320\n");
    EXPECT_EQ(runAs("b.example", "movie.swf", Seq({width, Out(Get(Call(Var("Camera"), "get"), S("name")))})),
              "320\nWebcam\n");
}

TEST(CameraNatives, SettingsAreClampedAndPropertiesReadOnly)
{
    Cameras cameras({"Webcam"});
    auto prop = [](const char* name) { return Out(Get(Cam(), S(name))); };
    const Code script = Seq({
        Let("cam", Call(Var("Camera"), "get")),
        prop("width"), prop("height"), prop("fps"), prop("bandwidth"), prop("quality"), prop("motionLevel"),
        prop("motionTimeout"), prop("keyFrameInterval"), prop("loopback"), prop("activityLevel"), prop("muted"),
        prop("currentFps"), Out(TypeOf(Get(Cam(), S("nativeModes")))),
        Do(Call(Cam(), "setMode", {I(2000), I(1000), I(30)})), prop("width"), prop("height"), prop("fps"),
        // 2.5 rounds to 3; a rate that is no number is 0.
        Do(Call(Cam(), "setMode", {D(2.5), D(2.5), S("x")})), prop("width"), prop("fps"),
        Do(Call(Cam(), "setMotionLevel", {I(150), I(-7)})), prop("motionLevel"), prop("motionTimeout"),
        Do(Call(Cam(), "setKeyFrameInterval", {I(0)})), prop("keyFrameInterval"),
        Do(Call(Cam(), "setQuality", {I(-5), I(50)})), prop("bandwidth"), prop("quality"),
        Do(Call(Cam(), "setLoopback", {B(true)})), prop("loopback"),
        Do(Call(Cam(), "setMode", {I(5)})),  // too few arguments: nothing
        Put(Cam(), S("width"), I(10)), prop("width"),
    });
    Player p(CameraMovie(script), "", "", [&](Player& pl) { avm1::SetCameraServices(pl.runner.Interp(), cameras.Services()); });
    EXPECT_EQ(p.out,
              "160\n120\n15\n16384\n0\n50\n2000\n15\nfalse\n-1\nfalse\n0\nundefined\n"
              "1920\n960\n30\n"
              "3\n0\n"
              "100\n0\n1\n0\n50\ntrue\n3\n");
}

TEST(CameraNatives, AVideoShowsTheCameraAndActivityIsTold)
{
    Cameras cameras({"Webcam"});
    const Code script = Seq({
        Let("cam", Call(Var("Camera"), "get")),
        Do(Call(Cam(), "setMode", {I(160), I(120), I(30)})),
        Do(Call(Cam(), "setMotionLevel", {I(0)})),
        Put(Cam(), S("onActivity"), Fn({"on"}, Out(Op2(S("activity "), Var("on"), kActionAdd2)))),
        Do(Call(Var("vid"), "attachVideo", {Cam()})),
    });
    Player p(CameraMovie(script), "", "", [&](Player& pl) { avm1::SetCameraServices(pl.runner.Interp(), cameras.Services()); });
    CoreCamera* core = cameras.list.FindCamera("0");
    ASSERT_NE(core, nullptr);
    SObject* vid = p.At(12);
    ASSERT_NE(vid, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(vid->Aux().videoFrame && vid->Aux().videoFrame->Width() == 160 && p.out.find("activity") != std::string::npos)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << p.out;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        p.Frames(1);
    }
    EXPECT_TRUE(core->Capturing());
    EXPECT_EQ(p.out, "activity true\n");
    PixelBuffer* frame = vid->Aux().videoFrame;
    ASSERT_EQ(frame->Height(), 120);
    const uint8_t* px = frame->GetBits();
    ASSERT_NE(px, nullptr);
    // The test pattern's first bar is white, its last black.
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 255);
    EXPECT_EQ(px[2], 255);
    const uint8_t* last = px + 159 * 4;
    EXPECT_EQ(last[0] | last[1] | last[2], 0);

    // Letting go of the camera (what attachVideo(null) does) stops it.
    avm1::DetachCameraFromVideo(p.runner.Interp(), vid);
    p.Frames(1);
    EXPECT_FALSE(core->Capturing());
}

// Attaching the camera a video already shows keeps the video's display of it; another
// camera's attachment, and null, replace it.
TEST(CameraNatives, AttachingTheShownCameraAgainKeepsItsDisplay)
{
    Cameras cameras({"Webcam", "Other"});
    const Code script = Seq({Let("cam", Call(Var("Camera"), "get", {S("0")})), Do(Call(Var("vid"), "attachVideo", {Cam()}))});
    Player p(CameraMovie(script), "", "", [&](Player& pl) { avm1::SetCameraServices(pl.runner.Interp(), cameras.Services()); });
    SObject* vid = p.At(12);
    ASSERT_NE(vid, nullptr);
    PixelProducer* const shown = vid->Aux().attachedProducer;
    ASSERT_NE(shown, nullptr) << p.out;
    avm1::Interpreter& in = p.runner.Interp();
    avm1::ScriptObject* root = in.ClipObject(p.movie.get());
    const avm1::ScriptAtom video = in.GetMemberUtf8(root, "vid");
    const avm1::ScriptAtom attach = in.GetMemberUtf8(video.AsObject(), "attachVideo");
    const avm1::ScriptAtom cam = in.GetMemberUtf8(root, "cam");
    in.Call(attach, video, {cam});
    EXPECT_EQ(vid->Aux().attachedProducer, shown);
    EXPECT_TRUE(avm1::FindCameraInstance(in, cam)->Shows(vid));

    avm1::ScriptObject* cls = in.GetMemberUtf8(in.Global(), "Camera").AsObject();
    const avm1::ScriptAtom other =
        in.Call(in.GetMemberUtf8(cls, "get"), avm1::ScriptAtom::Object(cls), {avm1::ScriptAtom::Utf8("1")});
    ASSERT_NE(avm1::FindCameraInstance(in, other), nullptr);
    in.Call(attach, video, {other});
    EXPECT_FALSE(avm1::FindCameraInstance(in, cam)->Shows(vid));
    EXPECT_TRUE(avm1::FindCameraInstance(in, other)->Shows(vid));
    in.Call(attach, video, {avm1::ScriptAtom::Null()});
    EXPECT_FALSE(avm1::FindCameraInstance(in, other)->Shows(vid));
    EXPECT_EQ(vid->Aux().attachedProducer, nullptr);
}

TEST(CameraNatives, AMovieRefusedTheCameraNeverStartsIt)
{
    Cameras cameras({"Webcam"});
    const Code script = Seq({
        Let("cam", Call(Var("Camera"), "get")),
        Out(Get(Cam(), S("muted"))),
        Put(Cam(), S("onActivity"), Fn({"on"}, Out(S("activity")))),
        Do(Call(Var("vid"), "attachVideo", {Cam()})),
    });
    Player p(CameraMovie(script), "", "",
             [&](Player& pl) { avm1::SetCameraServices(pl.runner.Interp(), cameras.Services(false)); });
    p.Frames(5);
    EXPECT_EQ(p.out, "true\n");
    EXPECT_FALSE(cameras.list.FindCamera("0")->Capturing());
}

// Each answer of the user reaches the camera's onStatus at the next frame: the question of
// attachVideo leaves the camera muted until an allow (Unmuted), and a later refusal is told as
// Muted; an answer that leaves the status as it was is told too.
TEST(CameraNatives, TheUsersAnswersReachOnStatus)
{
    Cameras cameras({"Webcam"});
    bool allowed = false;
    uint32_t answers = 0;
    const Code script = Seq({
        Let("cam", Call(Var("Camera"), "get")),
        Put(Cam(), S("onStatus"),
            Fn({"info"}, Out(Op2(Op2(Get(Var("info"), S("code")), S(" "), kActionStringAdd), Get(Var("info"), S("level")),
                                 kActionStringAdd)))),
        Do(Call(Var("vid"), "attachVideo", {Cam()})),
    });
    Player p(CameraMovie(script), "", "", [&](Player& pl) {
        avm1::CameraServices s = cameras.Services();
        s.accessDenied = [&allowed](bool, const SecurityContext*) { return !allowed; };
        s.privacyAnswers = [&answers] { return answers; };
        avm1::SetCameraServices(pl.runner.Interp(), s);
    });
    p.Frames(2);
    EXPECT_EQ(p.out, "");
    allowed = true;
    ++answers;
    p.Frames(2);
    EXPECT_EQ(p.out, "Camera.Unmuted status\n");
    allowed = false;
    ++answers;
    p.Frames(1);
    ++answers;
    p.Frames(1);
    EXPECT_EQ(p.out, "Camera.Unmuted status\nCamera.Muted status\nCamera.Muted status\n");
}

// A reset lets go of the cameras: the camera stops and the Video shows it no more; the object
// the movie still holds has no camera (its properties read undefined and its settings go
// nowhere), and Camera.get makes a new object.
TEST(CameraNatives, AResetStopsTheCameraAndTheOldObjectHasNone)
{
    Cameras cameras({"Webcam"});
    const Code shown = Seq({Let("cam", Call(Var("Camera"), "get")), Do(Call(Cam(), "setMode", {I(160), I(120), I(30)})),
                            Do(Call(Var("vid"), "attachVideo", {Cam()}))});
    Player p(CameraMovie(shown), "", "", [&](Player& pl) { avm1::SetCameraServices(pl.runner.Interp(), cameras.Services()); });
    CoreCamera* core = cameras.list.FindCamera("0");
    SObject* vid = p.At(12);
    ASSERT_TRUE(core && vid);
    // The camera starts on its capture thread.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (; !core->Capturing(); p.Frames(1)) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << p.out;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    avm1::Interpreter& in = p.runner.Interp();
    avm1::ReleaseCameras(in);
    EXPECT_FALSE(core->Capturing());
    EXPECT_EQ(core->UseCount(), 0);
    EXPECT_EQ(vid->Aux().attachedProducer, nullptr);
    avm1::ScriptObject* root = in.ClipObject(p.movie.get());
    const avm1::ScriptAtom old = in.GetMemberUtf8(root, "cam");
    ASSERT_NE(old.AsObject(), nullptr);
    in.Call(in.GetMemberUtf8(old.AsObject(), "setMode"), old,
            {avm1::ScriptAtom::Int(320), avm1::ScriptAtom::Int(240), avm1::ScriptAtom::Int(15)});
    EXPECT_EQ(core->Width(), 160);
    for (const char* name : {"name", "index", "width", "muted", "activityLevel"})
        EXPECT_TRUE(in.GetMemberUtf8(old.AsObject(), name).IsUndefined()) << name;
    EXPECT_EQ(avm1::FindCameraInstance(in, old), nullptr);
    p.Frames(3);
    EXPECT_FALSE(core->Capturing());

    avm1::ScriptObject* cls = in.GetMemberUtf8(in.Global(), "Camera").AsObject();
    const avm1::ScriptAtom fresh =
        in.Call(in.GetMemberUtf8(cls, "get"), avm1::ScriptAtom::Object(cls), std::initializer_list<avm1::ScriptAtom>{});
    ASSERT_NE(fresh.AsObject(), nullptr);
    EXPECT_NE(fresh.AsObject(), old.AsObject());
    EXPECT_EQ(in.ToUtf8(in.GetMemberUtf8(fresh.AsObject(), "name")), "Webcam");
}

// A Camera object made for the default camera moves to the one the user chose, and a camera
// nobody used yet takes the movie's settings along.
TEST(CameraNatives, TheDefaultCamerasObjectFollowsTheUsersChoice)
{
    Cameras cameras({"Webcam", "Other"});
    cameras.saved = "Webcam";
    const Code script = Seq({Let("cam", Call(Var("Camera"), "get")), Let("first", Call(Var("Camera"), "get", {S("0")})),
                             Do(Call(Cam(), "setMode", {I(320), I(240), I(30)})),
                             Do(Call(Cam(), "setQuality", {I(9000), I(70)}))});
    Player p(CameraMovie(script), "", "", [&](Player& pl) { avm1::SetCameraServices(pl.runner.Interp(), cameras.Services()); });
    avm1::Interpreter& in = p.runner.Interp();
    avm1::ScriptObject* root = in.ClipObject(p.movie.get());
    avm1::ScriptObject* cam = in.GetMemberUtf8(root, "cam").AsObject();
    avm1::ScriptObject* first = in.GetMemberUtf8(root, "first").AsObject();
    ASSERT_TRUE(cam && first);
    cameras.saved = "Other";
    avm1::CameraDefaultChanged(in);
    EXPECT_EQ(in.ToUtf8(in.GetMemberUtf8(cam, "name")), "Other");
    EXPECT_EQ(in.ToUtf8(in.GetMemberUtf8(cam, "index")), "1");
    EXPECT_EQ(in.ToUtf8(in.GetMemberUtf8(cam, "width")), "320");
    EXPECT_EQ(in.ToUtf8(in.GetMemberUtf8(cam, "quality")), "70");
    // The object asked for by index stays with its camera.
    EXPECT_EQ(in.ToUtf8(in.GetMemberUtf8(first, "name")), "Webcam");
}

// The class's entries of the native table do what the members of their names do: ASnative
// makes a new function each time, of the member's class and index.
TEST(CameraNatives, TheTablesEntriesActOnTheCamera)
{
    Cameras cameras({"Webcam", "Other"});
    auto entry = [](int32_t index, std::vector<Code> args) {
        return Call(Global("ASnative", {I(2102), I(index)}), "call", std::move(args));
    };
    const Code script = Seq({
        Let("cam", Call(Var("Camera"), "get")),
        Do(entry(0, {Cam(), I(2000), I(1000), I(30)})), Out(Get(Cam(), S("width"))), Out(Get(Cam(), S("fps"))),
        Do(entry(1, {Cam(), I(-5), I(50)})), Out(Get(Cam(), S("bandwidth"))), Out(Get(Cam(), S("quality"))),
        Do(entry(2, {Cam(), I(0)})), Out(Get(Cam(), S("keyFrameInterval"))),
        Do(entry(3, {Cam(), I(150), I(-7)})), Out(Get(Cam(), S("motionLevel"))),
        Do(entry(4, {Cam(), B(true)})), Out(Get(Cam(), S("loopback"))),
        // setCursor is there from version 6 on; the camera's settings stay as they were.
        Out(TypeOf(Get(Cam(), S("setCursor")))), Out(TypeOf(Call(Cam(), "setCursor", {B(true)}))),
        Out(TypeOf(entry(5, {Cam(), B(false)}))), Out(Get(Cam(), S("width"))),
        Out(Joined(entry(201, {Var("Camera")}))),
        Out(Op2(entry(200, {Var("Camera")}), Cam(), kActionStrictEquals)),
        Out(Get(entry(200, {Var("Camera"), S("1")}), S("name"))),
        // A receiver without a camera changes nothing.
        Out(TypeOf(entry(0, {Obj({}), I(1), I(1), I(1)}))),
    });
    Player p(CameraMovie(script), "", "", [&](Player& pl) { avm1::SetCameraServices(pl.runner.Interp(), cameras.Services()); });
    EXPECT_EQ(p.out, "1920\n30\n0\n50\n1\n100\ntrue\nfunction\nundefined\nundefined\n1920\nWebcam|Other\ntrue\nOther\n"
                     "undefined\n");
}

// The properties are the class procedure's indexes 100 to 114; and the methods' numbers are
// taken from their object arguments first, whatever the receiver turns out to be.
TEST(CameraNatives, ThePropertiesAreTheTablesIndexesAndNumbersAreTakenFirst)
{
    Cameras cameras({"Webcam"});
    auto entry = [](int32_t index, std::vector<Code> args) {
        return Call(Global("ASnative", {I(2102), I(index)}), "call", std::move(args));
    };
    const Code counted = Obj({{"valueOf", Fn({}, Seq({Out(S("number")), Return(I(5))}))}});
    const Code script = Seq({
        Let("cam", Call(Var("Camera"), "get")),
        Out(Joined(Arr({entry(107, {Cam()}), entry(108, {Cam()}), entry(113, {Cam()}), entry(114, {Cam()}),
                        TypeOf(entry(100, {Cam()})), TypeOf(entry(115, {Cam()})), TypeOf(entry(107, {Obj({})}))}))),
        Do(entry(2, {Obj({}), counted})),
        Do(entry(2, {Cam(), counted})), Out(Get(Cam(), S("keyFrameInterval"))),
    });
    Player p(CameraMovie(script), "", "", [&](Player& pl) { avm1::SetCameraServices(pl.runner.Interp(), cameras.Services()); });
    EXPECT_EQ(p.out, "160|120|Webcam|0|undefined|undefined|undefined\nnumber\nnumber\n5\n");
}

// The read-only properties go on the prototype of the first Camera object made with it: also
// on one a movie put in the class's place.
TEST(CameraNatives, ThePropertiesGoOnThePrototypeOfTheFirstCameraObject)
{
    Cameras cameras({"Webcam"});
    const Code proto = Get(Var("Camera"), S("prototype"));
    const Code script = Seq({
        Out(Call(proto, "hasOwnProperty", {S("width")})),
        Put(Var("Camera"), S("prototype"), Obj({})),
        Let("cam", Call(Var("Camera"), "get")),
        Out(Call(Get(Var("Camera"), S("prototype")), "hasOwnProperty", {S("width")})),
        Out(Get(Cam(), S("width"))), Out(Get(Cam(), S("name"))),
    });
    Player p(CameraMovie(script), "", "", [&](Player& pl) { avm1::SetCameraServices(pl.runner.Interp(), cameras.Services()); });
    EXPECT_EQ(p.out, "false\ntrue\n160\nWebcam\n");
}

TEST(CameraNatives, SetCursorComesWithVersion6)
{
    Cameras cameras({"Webcam"});
    for (const auto& [version, expect] : {std::pair<uint8_t, const char*>{5, "undefined\n"}, {6, "function\n"}}) {
        Player p(CameraMovie(Seq({})), "", "",
                 [&](Player& pl) { avm1::SetCameraServices(pl.runner.Interp(), cameras.Services()); });
        EXPECT_EQ(RunOnMainTimeline(p, Out(TypeOf(Get(Get(Var("Camera"), S("prototype")), S("setCursor")))), version),
                  expect)
            << int(version);
    }
}
