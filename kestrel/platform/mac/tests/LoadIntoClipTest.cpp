// Movies and images that a playing movie loads: from files in the case's scratch folder and
// from an HTTP server on loopback that the case starts, through the platform's transfers, the
// streams, the player core and the AVM1 getURL actions, with the clip loader's events.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "host/ProxySettings.h"
#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/interp/ClipHost.h"
#include "kestrel/platform/mac/MacURLStreamProvider.h"
#include "kestrel/platform/mac/MovieFile.h"
#include "kestrel/platform/mac/ScriptedDisplayList.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "core/testing/LoopbackServer.h"
#include "kestrel/avm1/tests/BitmapStage.h"
#include "kestrel/player/HeadlessPlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/PngImage.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

using swftest::ActionAssembler;
using swftest::SwfBuilder;

namespace {

using avm1::kActionCallMethod;
using avm1::kActionGetMember;
using avm1::kActionGetURL2;
using avm1::kActionPop;
using avm1::kActionStop;
using avm1::kGetUrlTargetIsClip;
using avm1::kGetUrlVariables;

std::vector<uint8_t> Png(uint32_t width, uint32_t height) { return swftest::SolidPng(width, height); }

class EventLog : public LoaderListener {
public:
    void OnLoaderEvent(const LoaderEvent& e) override
    {
        std::string line = e.method;
        if (e.errorText)
            line += std::string(" ") + e.errorText;
        if (e.argumentCount >= 2 && line != "onLoadProgress")
            line += " " + std::to_string(e.httpStatus);
        if (lines.empty() || lines.back() != line) // progress once, however many blocks
            lines.push_back(line);
    }
    bool Ended() const
    {
        return !lines.empty() && (lines.back().rfind("onLoadComplete", 0) == 0 || lines.back().rfind("onLoadError", 0) == 0);
    }
    std::vector<std::string> lines;
};

class LoadIntoClip : public LoadingPlayer {
protected:
    // The movie that stands in the place of the clip "holder", once it is there.
    ScriptPlayer* Loaded() { return player_.MovieInClip(Named("holder")); }
    // A load of `url` into level 3 registered by a clip loader.
    std::shared_ptr<EventLog> LoadWithEvents(const std::string& url)
    {
        auto log = std::make_shared<EventLog>();
        auto* record = new LoaderRecord;
        record->level = 3;
        record->listener = log;
        player_.LoadURL(url, LoadTarget::Level(3), 0, &file_.movie, record);
        ServeUntil([&] { return log->Ended(); });
        return log;
    }
};

class LoadIntoClipBy : public LoadIntoClip, public ::testing::WithParamInterface<int> {};

// The two ways a script loads into a clip: the getURL2 action and the clip's loadMovie method.
ActionAssembler LoadChildIntoHolder(int way)
{
    if (way == 0)
        return ActionAssembler().Str("child.swf").Str("holder").Op(kActionGetURL2, {kGetUrlTargetIsClip});
    return ActionAssembler().Str("child.swf").Int(1).GetVar("holder").Str("loadMovie").Op(kActionCallMethod).Op(kActionPop);
}

TEST_P(LoadIntoClipBy, ShowsAChildMovieFromAFileInsideTheClip)
{
    Write("child.swf", ChildMovie("child here"));
    Play(Parent(LoadChildIntoHolder(GetParam())));
    ServeUntil([&] { return Loaded() && Loaded()->started; });
    ScriptPlayer* child = Loaded();
    EXPECT_EQ("file://" + folder_ / "child.swf", child->url);
    ServeUntil([&] { return !traces.empty(); });
    EXPECT_EQ(std::vector<std::string>{"child here"}, traces);
    // The child's root clip stands in the holder's place and shows the child's shape.
    ASSERT_NE(nullptr, child->rootObject);
    EXPECT_EQ(Named("holder"), child->rootObject);
    EXPECT_EQ(file_.movie.rootObject, child->rootObject->parent);
    ASSERT_NE(nullptr, child->rootObject->firstChild);
    EXPECT_EQ(1, child->rootObject->firstChild->character->id);
    EXPECT_EQ(child, child->rootObject->firstChild->character->movie);
}

// A movie loaded from a folder of its own names files as the root movie does: its relative
// URLs resolve against the root's URL, not its own.
TEST_F(LoadIntoClip, AChildInASubfolderNamesFilesFromTheRootsFolder)
{
    std::filesystem::create_directories(folder_ / "sub");
    swftest::SwfBuilder child(8, {0, 2000, 0, 2000});
    child.DoAction(ActionAssembler().Str("next.swf").Str("_level5").Op(kActionGetURL2, {0}).Bytes());
    child.ShowFrame().End();
    Write("sub/child.swf", child.Build());
    Write("next.swf", ChildMovie("beside the root"));
    Write("sub/next.swf", ChildMovie("beside the child"));
    Play(Parent(ActionAssembler().Str("sub/child.swf").Str("holder").Op(kActionGetURL2, {kGetUrlTargetIsClip})));
    ServeUntil([&] { return player_.MovieAtLevel(5) && player_.MovieAtLevel(5)->started && !traces.empty(); });
    ASSERT_NE(nullptr, player_.MovieAtLevel(5));
    EXPECT_EQ("file://" + folder_ / "next.swf", player_.MovieAtLevel(5)->url);
    EXPECT_EQ(std::vector<std::string>{"beside the root"}, traces);
}

TEST_F(LoadIntoClip, AClipThatGoesTakesItsLoadedMovieOffTheList)
{
    Write("child.swf", ChildMovie("child here"));
    Play(Parent(LoadChildIntoHolder(0)));
    ServeUntil([&] { return Loaded() && Loaded()->started; });
    ScriptPlayer* child = Loaded();
    const int nodes = scripts_.List().NodeCount();
    scripts_.List().RemoveChildAt(file_.movie.rootObject, child->rootObject->depth);
    // The child's root clip, in the holder's place, and its shape went; the child plays no more.
    EXPECT_EQ(nodes - 2, scripts_.List().NodeCount());
    EXPECT_EQ(nullptr, child->rootObject);
    EXPECT_EQ(nullptr, child->loadParent);
    scripts_.List().AdvanceFrame();
    // A later load into another level drops the orphaned movie.
    Write("pic.png", Png(4, 4));
    player_.LoadURL("pic.png", LoadTarget::Level(2), 0, &file_.movie);
    ServeUntil([&] { return player_.MovieAtLevel(2) && player_.MovieAtLevel(2)->started; });
}

TEST_F(LoadIntoClip, LoadVariablesSetsTheClipsVariables)
{
    Write("vars.txt", {'g', 'r', 'e', 'e', 't', '=', 'h', 'i', '+', 't', 'h', 'e', 'r', 'e', '&', 'n', '=', '4', '2'});
    // Frame 1 loads into the holder and stops; frame 2 shows what the holder got.
    SwfBuilder sprite(8);
    sprite.ShowFrame().End();
    SwfBuilder b(8, {0, 4000, 0, 4000});
    const std::string name = "holder";
    b.DefineSprite(2, sprite).PlaceObject2(1, 2, nullptr, &name);
    b.DoAction(ActionAssembler()
                   .Str("vars.txt")
                   .Str("holder")
                   .Op(kActionGetURL2, {kGetUrlTargetIsClip | kGetUrlVariables})
                   .Op(kActionStop)
                   .Bytes());
    b.ShowFrame();
    b.DoAction(ActionAssembler().GetVar("holder").Str("greet").Op(kActionGetMember).Trace()
                   .GetVar("holder").Str("n").Op(kActionGetMember).Trace().Bytes());
    b.ShowFrame().End();
    Play(b.Build());
    // Frame 2 is played again until the variables have arrived.
    ServeUntil([&] {
        traces.clear();
        file_.movie.GotoFrameAndStop(0);
        file_.movie.GotoFrameAndStop(1);
        scripts_.FirstFrameDone();
        return traces.size() == 2 && traces[0] != "undefined";
    });
    EXPECT_EQ((std::vector<std::string>{"hi there", "42"}), traces);
}

// Variables for a level that holds no movie make the level: an empty movie with a root clip
// at the level's depth, which takes them.
TEST_F(LoadIntoClip, LoadVariablesIntoAnEmptyLevelMakesTheLevel)
{
    Write("vars.txt", {'g', 'r', 'e', 'e', 't', '=', 'h', 'i'});
    SwfBuilder b(8, {0, 4000, 0, 4000});
    b.DoAction(ActionAssembler().Str("vars.txt").Str("_level5").Op(kActionGetURL2, {kGetUrlVariables}).Op(kActionStop).Bytes());
    b.ShowFrame().End();
    Play(b.Build());
    std::vector<std::pair<ScriptThread*, std::string>> received;
    auto deliver = player_.clipVariables;
    player_.clipVariables = [&](ScriptThread* clip, const std::string& name, const std::string& value) {
        received.emplace_back(clip, name + "=" + value);
        if (deliver) deliver(clip, name, value);
    };
    ServeUntil([&] { return !received.empty(); });
    ScriptPlayer* level = player_.MovieAtLevel(5);
    ASSERT_NE(nullptr, level);
    ASSERT_NE(nullptr, level->rootObject);
    EXPECT_EQ(5, level->rootObject->depth);
    EXPECT_EQ(static_cast<ScriptThread*>(level), received[0].first);
    EXPECT_EQ("greet=hi", received[0].second);
}

// A variable's setter may run script that unloads the receiving level: the pairs after it
// are dropped and the data event goes to no one, rather than to the unloaded movie.
TEST_F(LoadIntoClip, VariablesStopWhenTheirLevelGoesWhileStored)
{
    Write("vars.txt", {'a', '=', '1', '&', 'b', '=', '2'});
    SwfBuilder b(8, {0, 4000, 0, 4000});
    b.DoAction(ActionAssembler().Str("vars.txt").Str("_level5").Op(kActionGetURL2, {kGetUrlVariables}).Op(kActionStop).Bytes());
    b.ShowFrame().End();
    Play(b.Build());
    std::vector<std::string> received;
    auto deliver = player_.clipVariables;
    player_.clipVariables = [&](ScriptThread* clip, const std::string& name, const std::string& value) {
        received.push_back(name + "=" + value);
        if (deliver) deliver(clip, name, value);
        player_.UnloadTarget(LoadTarget::Level(5), nullptr);
    };
    ServeUntil([&] { return !received.empty(); });
    EXPECT_EQ(std::vector<std::string>{"a=1"}, received);
    EXPECT_EQ(nullptr, player_.MovieAtLevel(5));
}

INSTANTIATE_TEST_SUITE_P(GetUrlAndMethod, LoadIntoClipBy, ::testing::Values(0, 1));

TEST_F(LoadIntoClip, LoadMovieNumRewritesAPngIntoAMovieOnItsLevel)
{
    Write("pic.png", Png(100, 50));
    Play(Parent(ActionAssembler().Str("pic.png").Str("_level2").Op(kActionGetURL2, {0})));
    ServeUntil([&] { return player_.MovieAtLevel(2) && player_.MovieAtLevel(2)->started; });
    ScriptPlayer* image = player_.MovieAtLevel(2);
    EXPECT_EQ(ScriptPlayer::kLoadPng, image->loadKind);
    EXPECT_EQ(2000, image->frameRect.xmax);
    EXPECT_EQ(1000, image->frameRect.ymax);
    ASSERT_NE(nullptr, image->rootObject);
    ASSERT_NE(nullptr, image->rootObject->firstChild);
    // The shape that shows the bitmap, whose pixels decode from the loaded file.
    EXPECT_EQ(2, image->rootObject->firstChild->character->id);
    CharacterDef* bitmap = image->FindCharacter(1);
    ASSERT_NE(nullptr, bitmap);
    PixelBuffer* pixels = render::SharedCharacterPixels().PixelsOf(bitmap);
    ASSERT_NE(nullptr, pixels);
    EXPECT_EQ(100, pixels->Width());
    EXPECT_EQ(50, pixels->Height());
}

TEST_F(LoadIntoClip, AScriptLoadersImageIsDecodedOnTheBackgroundThread)
{
    const std::string url = Write("pic.png", Png(100, 50));
    Play(Parent(ActionAssembler()));
    ASSERT_NE(nullptr, player_.LoadURL(url, LoadTarget::Level(5), 0, &file_.movie, nullptr, true));
    ServeUntil([&] { return scripts_.ImagesDecoded() == 1; });
    ScriptPlayer* image = player_.MovieAtLevel(5);
    ASSERT_NE(nullptr, image);
    EXPECT_TRUE(image->fileAttributes & ScriptPlayer::kAttrActionScript3);
    ASSERT_NE(nullptr, image->rootObject);
    SObject* shown = image->rootObject->firstChild;
    ASSERT_NE(nullptr, shown);
    ASSERT_EQ(kCharImageSprite, shown->character->type);
    // Built by the job before anything on the main thread asked for them.
    PixelBuffer* pixels = render::SharedCharacterPixels().SourceOf(shown->character->imageSource);
    ASSERT_NE(nullptr, pixels);
    EXPECT_NE(nullptr, pixels->Bits());
    EXPECT_EQ(100, pixels->Width());
    EXPECT_EQ(50, pixels->Height());
    // A movie load starts no decode.
    Write("child.swf", ChildMovie("x"));
    ASSERT_NE(nullptr, player_.LoadURL("child.swf", LoadTarget::Level(6), 0, &file_.movie, nullptr, true));
    ServeUntil([&] { return player_.MovieAtLevel(6) && player_.MovieAtLevel(6)->loadComplete; });
    EXPECT_EQ(1, scripts_.ImagesDecoded());
}

namespace {

// Pixel (x, y) of the loaded image is rgb(60x, 80y, 7).
uint32_t Ramp(uint32_t x, uint32_t y) { return (x * 60) << 16 | (y * 80) << 8 | 7; }

// The uses of a clip as a bitmap: copied from by clip and by path, compared, attached, filled
// with and taken as a displacement map.
avm1test::Code UsesOfHolderAsBitmap()
{
    using namespace avm1test;
    auto bitmap = [](int32_t w, int32_t h) {
        return Seq({Let("BDC", BitmapDataClass()), New("BDC", {I(w), I(h), B(false), I(0)})});
    };
    return Seq({
        Let("b", bitmap(4, 3)),
        Out(Call(Var("b"), "copyPixels", {Var("holder"), Rect(0, 0, 4, 3), Pt(0, 0)})),
        Out(Call(Var("b"), "getPixel", {I(3), I(2)})),
        Out(Call(Var("b"), "copyPixels", {S("holder"), Rect(1, 1, 1, 1), Pt(0, 0)})),
        Out(Call(Var("b"), "getPixel", {I(0), I(0)})),
        Out(TypeOf(Call(Var("b"), "compare", {Var("holder")}))),
        Do(Call(Var("_root"), "createEmptyMovieClip", {S("shown"), I(7)})),
        Do(Call(Var("shown"), "attachBitmap", {Var("holder"), I(1)})),
        Out(Get(Var("shown"), S("_width"))),
        Do(Call(Var("_root"), "createEmptyMovieClip", {S("filled"), I(8)})),
        Do(Call(Var("filled"), "beginBitmapFill", {Var("holder")})),
        Do(Call(Var("filled"), "moveTo", {I(0), I(0)})),
        Do(Call(Var("filled"), "lineTo", {I(4), I(0)})),
        Do(Call(Var("filled"), "lineTo", {I(4), I(3)})),
        Do(Call(Var("filled"), "lineTo", {I(0), I(3)})),
        Do(Call(Var("filled"), "endFill")),
        Let("c", bitmap(4, 3)),
        Do(Call(Var("c"), "draw", {Var("filled")})),
        Out(Call(Var("c"), "getPixel", {I(3), I(2)})),
        Let("f", NewFilter("DisplacementMapFilter", {})),
        Put(Var("f"), S("mapBitmap"), Var("holder")),
        Out(Get(Get(Var("f"), S("mapBitmap")), S("width"))),
    });
}

std::string RunOn(avm1::ActionRunner& actions, ScriptPlayer* movie, const avm1test::Code& code,
                  std::vector<std::string>* traces)
{
    ActionAssembler a;
    code(a);
    traces->clear();
    actions.Interp().RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 8, movie);
    std::string out;
    for (const std::string& line : *traces)
        out += line + "\n";
    return out;
}

} // namespace

TEST_F(LoadIntoClip, AnImageLoadedIntoAClipIsABitmapSource)
{
    Write("pic.png", swftest::RgbPng(4, 3, Ramp));
    Play(Parent(ActionAssembler().Str("pic.png").Str("holder").Op(kActionGetURL2, {kGetUrlTargetIsClip})));
    ServeUntil([&] { return Loaded() && Loaded()->started; });
    const std::string expected = "0\n" + std::to_string(Ramp(3, 2)) + "\n0\n" + std::to_string(Ramp(1, 1)) +
                                 "\nobject\n4\n" + std::to_string(Ramp(3, 2)) + "\n4\n";
    EXPECT_EQ(expected, RunOn(scripts_.Actions(), &file_.movie, UsesOfHolderAsBitmap(), &traces));
}

// The pixels of an image from another domain are not the movie's to read, nor to show again.
TEST_F(LoadIntoClip, AnImageOfAnotherDomainIsNoBitmapSource)
{
    LoopbackServer server({{"/pic.png", Ok(swftest::RgbPng(4, 3, Ramp))}});
    ASSERT_NE(0, server.port());
    const std::string image = "http://localhost:" + std::to_string(server.port()) + "/pic.png";
    Play(Parent(ActionAssembler().Str(image).Str("holder").Op(kActionGetURL2, {kGetUrlTargetIsClip})),
         "http://127.0.0.1:" + std::to_string(server.port()) + "/parent.swf");
    ServeUntil([&] { return Loaded() && Loaded()->started; });
    EXPECT_EQ("-2\n0\n-2\n0\nnumber\n0\n0\nundefined\n",
              RunOn(scripts_.Actions(), &file_.movie, UsesOfHolderAsBitmap(), &traces));
}

TEST_F(LoadIntoClip, LoaderEventsOfFileLoads)
{
    Play(Parent(ActionAssembler()));
    std::vector<uint8_t> truncated = ChildMovie("never");
    truncated.resize(truncated.size() / 2);
    struct Case {
        const char* name;
        std::string url;
        std::vector<std::string> events;
    } cases[] = {
        {"a movie", Write("child.swf", ChildMovie("x")), {"onLoadStart", "onLoadProgress", "onLoadComplete 0"}},
        {"a missing file", "file://" + folder_ / "missing.swf", {"onLoadError URLNotFound 0"}},
        {"a malformed file", Write("bad.swf", {'F', 'W', 'X', 8, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
         {"onLoadStart", "onLoadProgress", "onLoadError LoadNeverCompleted 0"}},
        {"a truncated movie", Write("cut.swf", truncated),
         {"onLoadStart", "onLoadProgress", "onLoadError LoadNeverCompleted 0"}},
        {"a folder", "file://" + folder_.path(), {"onLoadError URLNotFound 0"}},
        {"a device", "file:///dev/zero", {"onLoadError URLNotFound 0"}},
        {"a path above the root", "file:///../../etc/passwd", {"onLoadError URLNotFound 0"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.events, LoadWithEvents(c.url)->lines) << c.name;
    EXPECT_FALSE(player_.IsHalted());
    ASSERT_FALSE(player_.refusedLoads.empty());
    EXPECT_EQ(0, player_.refusedLoads.back().id);
}

TEST_F(LoadIntoClip, LoaderEventsOfHttpLoadsFromALoopbackServer)
{
    const std::vector<uint8_t> child = ChildMovie("over http");
    LoopbackServer server({{"/child.swf", Ok(child)},
                           {"/moved", "HTTP/1.0 302 Found\r\nLocation: /child.swf\r\nContent-Length: 0\r\n\r\n"}});
    ASSERT_NE(0, server.port());
    const std::string elsewhere = "http://localhost:" + std::to_string(server.port()) + "/child.swf";
    LoopbackServer redirecting({{"/away", "HTTP/1.0 302 Found\r\nLocation: " + elsewhere + "\r\n\r\n"}});
    Play(Parent(ActionAssembler()));
    struct Case {
        const char* name;
        std::string url;
        std::vector<std::string> events;
    } cases[] = {
        {"a movie", server.Url("/child.swf"), {"onLoadStart", "onLoadProgress", "onLoadComplete 200"}},
        {"not found", server.Url("/nothing.swf"), {"onLoadError URLNotFound 404"}},
        {"a redirect to another host", redirecting.Url("/away"), {"onLoadError URLNotFound 0"}},
        {"a redirect on the same host", server.Url("/moved"), {"onLoadStart", "onLoadProgress", "onLoadComplete 200"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.events, LoadWithEvents(c.url)->lines) << c.name;
    ScriptPlayer* loaded = player_.MovieAtLevel(3);
    ASSERT_NE(nullptr, loaded);
    EXPECT_TRUE(loaded->ImageComplete());
    EXPECT_EQ(server.Url("/child.swf"), loaded->url);
}

// A host the system's settings send through a proxy is asked of the proxy, by its whole URL.
TEST_F(LoadIntoClip, AnHttpLoadGoesThroughTheSystemsProxy)
{
    const std::vector<uint8_t> child = ChildMovie("through a proxy");
    LoopbackServer proxy({{"http://movies.example/child.swf", Ok(child)}});
    ASSERT_NE(0, proxy.port());
    ProxySettings& settings = ProxySettings::Shared();
    settings.SetDesktopReader([&proxy](ProxySnapshot& out) {
        out.httpEnabled = true;
        out.httpProxy = "127.0.0.1";
        out.httpPort = proxy.port();
    });
    settings.ReadProxySettings();
    Play(Parent(ActionAssembler()));
    const std::vector<std::string> events = LoadWithEvents("http://movies.example/child.swf")->lines;
    settings.SetDesktopReader(nullptr);
    settings.ReadProxySettings();
    EXPECT_EQ((std::vector<std::string>{"onLoadStart", "onLoadProgress", "onLoadComplete 200"}), events);
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].line, "GET http://movies.example/child.swf HTTP/1.1");
}

} // namespace

namespace {

// A movie that says it is of ActionScript 3 runs no ActionScript 3 in a level of an older
// movie, and its sandbox keeps its ActionScript 1 and 2 blocks from running too.
TEST_F(LoadIntoClip, AnActionScript3MovieInALevelRunsNeitherKindOfScript)
{
    SwfBuilder b(10, {0, 2000, 0, 2000});
    b.FileAttributes(ScriptPlayer::kAttrActionScript3);
    b.DoAction(ActionAssembler().Str("not run").Trace().Bytes());
    b.DefineShape(1, {0, 400, 0, 400}).PlaceObject2(1, 1);
    b.ShowFrame().End();
    const std::string url = Write("script3.swf", b.Build());
    Play(Parent(ActionAssembler().Str("parent runs").Trace()));
    ASSERT_NE(nullptr, player_.LoadURL(url, LoadTarget::Level(2), 0, &file_.movie));
    ServeUntil([&] { return player_.MovieAtLevel(2) && player_.MovieAtLevel(2)->started; });
    ScriptPlayer* level = player_.MovieAtLevel(2);
    for (int i = 0; i < 3; ++i) {
        scripts_.List().AdvanceFrame();
        scripts_.FirstFrameDone();
    }
    EXPECT_FALSE(level->isScript3);
    ASSERT_TRUE(level->securityContext);
    EXPECT_TRUE(level->securityContext->isActionScript3);
    // Its shape shows; its actions never ran.
    ASSERT_NE(nullptr, level->rootObject);
    EXPECT_NE(nullptr, level->rootObject->firstChild);
    for (const std::string& line : traces)
        EXPECT_NE("not run", line);
}

}  // namespace

namespace {

// A child of three frames whose first frame sets `cv` and traces what it is, then stops.
std::vector<uint8_t> SelfNamingChild()
{
    using namespace avm1test;
    ActionAssembler code;
    Seq({Let("cv", S("child")), Out(Var("this")), Out(Var("_target")), Out(Var("_name")), Out(Var("_parent"))})(code);
    code.Op(kActionStop);
    SwfBuilder b(8, {0, 2000, 0, 2000});
    b.DefineShape(1, {0, 400, 0, 400}).PlaceObject2(1, 1);
    b.DoAction(code.Bytes());
    b.ShowFrame().ShowFrame().ShowFrame().End();
    return b.Build();
}

// The parent's frame sets a variable and an unload handler of the holder, then loads into it.
ActionAssembler MarkHolderAndLoad(int way)
{
    using namespace avm1test;
    ActionAssembler a;
    Put(Var("holder"), S("v"), S("old"))(a);
    Put(Var("holder"), S("onUnload"), Fn({}, Out(S("holder unloads"))))(a);
    return a.Raw(LoadChildIntoHolder(way).Bytes(false));
}

// What the parent reads of the holder once the child stands there.
avm1test::Code ReadsOfHolder()
{
    using namespace avm1test;
    return Seq({Out(Get(Var("holder"), S("v"))), Out(Get(Var("holder"), S("cv"))),
                Out(Get(Var("holder"), S("_totalframes"))), Out(Get(Var("holder"), S("_url")))});
}

} // namespace

// The loaded movie takes the holder's place: the holder's variables go, the name reaches the
// child's timeline, and the child's code sees itself as the holder.
TEST_P(LoadIntoClipBy, TheLoadedMovieTakesTheClipsPlace)
{
    Write("child.swf", SelfNamingChild());
    Play(Parent(MarkHolderAndLoad(GetParam())));
    ServeUntil([&] { return Loaded() && Loaded()->started && traces.size() >= 5; });
    const std::vector<std::string> heard(traces.begin(), traces.begin() + 5);
    struct Row {
        const char* expression;
        std::string expected;
    };
    const Row rows[] = {
        {"holder.v", "undefined"},
        {"holder.cv", "child"},
        {"holder._totalframes", "3"},
        {"holder._url", "file://" + folder_ / "child.swf"},
        {"holder.onUnload, as the child comes", "holder unloads"},
        {"this (child)", "_level0.holder"},
        {"_target (child)", "/holder"},
        {"_name (child)", "holder"},
        {"_parent (child)", "_level0"},
    };
    std::vector<std::string> got;
    std::string reads = RunOn(scripts_.Actions(), &file_.movie, ReadsOfHolder(), &traces);
    for (size_t at = 0; (at = reads.find('\n')) != std::string::npos; reads.erase(0, at + 1))
        got.push_back(reads.substr(0, at));
    got.insert(got.end(), heard.begin(), heard.end());
    ASSERT_EQ(std::size(rows), got.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(rows[i].expected, got[i]) << rows[i].expression;
}

// After an unload an empty clip keeps the place and the name: the holder's old variables are
// gone with the movie, and a second load stands there again.
TEST_P(LoadIntoClipBy, UnloadLeavesAnEmptyClipThatLoadsAgain)
{
    using namespace avm1test;
    Write("child.swf", SelfNamingChild());
    Play(Parent(MarkHolderAndLoad(GetParam())));
    ServeUntil([&] { return Loaded() && Loaded()->started && traces.size() >= 5; });
    RunOn(scripts_.Actions(), &file_.movie, Do(Call(Var("holder"), "unloadMovie", {})), &traces);
    // Served at the frame's end with the loads.
    player_.ProcessURLQueue(false);
    EXPECT_EQ("movieclip\nundefined\nundefined\n1\n",
              RunOn(scripts_.Actions(), &file_.movie,
                    Seq({Out(TypeOf(Var("holder"))), Out(Get(Var("holder"), S("v"))),
                         Out(Get(Var("holder"), S("cv"))), Out(Get(Var("holder"), S("_totalframes")))}),
                    &traces));
    EXPECT_EQ(nullptr, Loaded());
    ActionAssembler again = LoadChildIntoHolder(GetParam());
    RunOn(scripts_.Actions(), &file_.movie, [&](ActionAssembler& a) { a.Raw(again.Bytes(false)); }, &traces);
    player_.ProcessURLQueue(false);
    ServeUntil([&] { return Loaded() && Loaded()->started && traces.size() >= 4; });
    EXPECT_EQ("_level0.holder", traces[0]);
    EXPECT_EQ("child\n3\n", RunOn(scripts_.Actions(), &file_.movie,
                                  Seq({Out(Get(Var("holder"), S("cv"))), Out(Get(Var("holder"), S("_totalframes")))}),
                                  &traces));
}

// A holder the timeline placed with a matrix: the loaded root stands with the same matrix.
TEST_F(LoadIntoClip, TheLoadedRootKeepsTheHoldersMatrix)
{
    Write("child.swf", SelfNamingChild());
    SwfBuilder sprite(8);
    sprite.ShowFrame().End();
    SwfBuilder b(8, {0, 4000, 0, 4000});
    const std::string name = "holder";
    swftest::Matrix m;
    m.hasScale = true;
    m.scaleX = 0x20000;
    m.scaleY = 0x8000;
    m.tx = 200;
    m.ty = 300;
    b.DefineSprite(2, sprite).PlaceObject2(1, 2, &m, &name);
    b.DoAction(LoadChildIntoHolder(0).Bytes());
    b.ShowFrame().End();
    Play(b.Build());
    ServeUntil([&] { return Loaded() && Loaded()->started && Loaded()->rootObject; });
    const SMATRIX& placed = Loaded()->rootObject->matrix;
    EXPECT_EQ(0x20000, placed.a);
    EXPECT_EQ(0x8000, placed.d);
    EXPECT_EQ(200, placed.tx);
    EXPECT_EQ(300, placed.ty);
    EXPECT_EQ(1, Loaded()->rootObject->depth);
    using namespace avm1test;
    EXPECT_EQ("10\n15\n200\n50\n",
              RunOn(scripts_.Actions(), &file_.movie,
                    Seq({Out(Get(Var("holder"), S("_x"))), Out(Get(Var("holder"), S("_y"))),
                         Out(Get(Var("holder"), S("_xscale"))), Out(Get(Var("holder"), S("_yscale")))}),
                    &traces));
}

// A child from another domain still stands in the holder's place, and the parent's reach into
// its variables keeps to the sandbox: its properties read, its variables do not.
TEST_F(LoadIntoClip, AChildOfAnotherDomainTakesThePlaceBehindItsSandbox)
{
    LoopbackServer server({{"/child.swf", Ok(SelfNamingChild())}});
    ASSERT_NE(0, server.port());
    const std::string child = "http://localhost:" + std::to_string(server.port()) + "/child.swf";
    Play(Parent(ActionAssembler().Str(child).Str("holder").Op(kActionGetURL2, {kGetUrlTargetIsClip})),
         "http://127.0.0.1:" + std::to_string(server.port()) + "/parent.swf");
    ServeUntil([&] { return Loaded() && Loaded()->started && traces.size() >= 4; });
    EXPECT_EQ((std::vector<std::string>{"_level0.holder", "/holder", "holder", "_level0"}),
              std::vector<std::string>(traces.begin(), traces.begin() + 4));
    EXPECT_EQ("undefined\nundefined\n3\n" + child + "\n",
              RunOn(scripts_.Actions(), &file_.movie, ReadsOfHolder(), &traces));
}

namespace {

class LoadIntoLoopingParent : public LoadIntoClip, public ::testing::WithParamInterface<bool> {};

// A parent of three frames that never stops: the holder is placed on frame 1 and stays; with
// `moves`, frame 2 moves it to a new matrix at the same depth.
std::vector<uint8_t> LoopingParent(bool moves, const swftest::Matrix& moved)
{
    SwfBuilder sprite(8);
    sprite.ShowFrame().End();
    SwfBuilder b(8, {0, 4000, 0, 4000});
    const std::string name = "holder";
    b.DefineSprite(2, sprite).PlaceObject2(1, 2, nullptr, &name);
    b.ShowFrame();
    if (moves)
        b.PlaceObject2(1, -1, &moved, nullptr, true);
    b.ShowFrame().ShowFrame().End();
    return b.Build();
}

} // namespace

// The parent's timeline loops past the loaded movie: its rewinds keep the movie in the holder's
// place, and a move at the holder's depth moves the movie.
TEST_P(LoadIntoLoopingParent, TheLoadedMovieOutlivesTheParentsLoops)
{
    using namespace avm1test;
    const bool moves = GetParam();
    swftest::Matrix moved;
    moved.tx = 400;
    moved.ty = 600;
    Write("child.swf", SelfNamingChild());
    Play(LoopingParent(moves, moved));
    ActionAssembler load = LoadChildIntoHolder(0);
    RunOn(scripts_.Actions(), &file_.movie, [&](ActionAssembler& a) { a.Raw(load.Bytes(false)); }, &traces);
    player_.ProcessURLQueue(false);
    ServeUntil([&] { return Loaded() && Loaded()->started && Loaded()->rootObject; });
    ScriptPlayer* child = Loaded();
    // Two full loops from frame 1: frames 2, 3, 1, 2, 3, 1, 2.
    for (int step = 0; step < 7; ++step) {
        scripts_.List().AdvanceFrame();
        scripts_.FirstFrameDone();
        const int frame = (step + 1) % 3 + 1;
        SCOPED_TRACE("parent frame " + std::to_string(frame) + " of loop " + std::to_string(step / 3 + 1));
        ASSERT_EQ(child, Loaded());
        ASSERT_NE(nullptr, child->rootObject);
        EXPECT_EQ(child->rootObject, Named("holder"));
        EXPECT_EQ("child\n3\n", RunOn(scripts_.Actions(), &file_.movie,
                                      Seq({Out(Get(Var("holder"), S("cv"))), Out(Get(Var("holder"), S("_totalframes")))}),
                                      &traces));
        const bool shifted = moves && frame != 1;
        EXPECT_EQ(shifted ? 400 : 0, child->rootObject->matrix.tx);
        EXPECT_EQ(shifted ? 600 : 0, child->rootObject->matrix.ty);
    }
}

INSTANTIATE_TEST_SUITE_P(StaysOrMoves, LoadIntoLoopingParent, ::testing::Values(false, true));
