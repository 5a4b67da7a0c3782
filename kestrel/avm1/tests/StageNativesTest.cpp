// The Stage object: scale mode and alignment texts, the size by scale mode, onResize for its
// listeners, the context-menu switch and the display state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/avm1/ScriptLoads.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/avm1/tests/TestSecurityContexts.h"
#include "kestrel/player/HeadlessPlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1test;
using swftest::SwfBuilder;

// A 550 x 400 movie.
std::vector<uint8_t> Movie()
{
    SwfBuilder b(8);
    b.ShowFrame().End();
    return b.Build();
}

Code StageGet(const char* name) { return Get(Var("Stage"), S(name)); }
Code StageSet(const char* name, Code v) { return Put(Var("Stage"), S(name), std::move(v)); }

struct Stagey {
    MoviePlayer<> p{Movie()};
    std::vector<std::string> commands;
    std::vector<bool> fullScreen;
    int layouts = 0;
    Stagey()
    {
        p.runner.fsCommand = [this](const std::string& url, const std::string& arg) { commands.push_back(url + " " + arg); };
        p.runner.fullScreenRequest = [this](bool enter) { fullScreen.push_back(enter); };
        p.runner.onStageLayout = [this] { ++layouts; };
    }
    // What the code traces.
    std::string Run(const Code& code, int version = 8)
    {
        p.out.clear();
        ActionAssembler a;
        code(a);
        EXPECT_TRUE(p.runner.Interp().RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), version, p.movie.get()));
        return p.out;
    }
};

// Code of another domain than the root movie's changes nothing on the stage; the value it
// gives is still read first, as anyone's is.
TEST(StageNatives, AnotherDomainChangesNothing)
{
    Stagey s;
    TestSecurityContexts contexts;
    s.p.runner.Interp().ClipObject(s.p.movie.get())->SetSecurityContext(contexts.Remote("b.example"));
    const Code noScale = Obj({{"toString", Fn({}, Seq({Out(S("read")), Return(S("noScale"))}))}});
    ActionAssembler a;
    Seq({StageSet("scaleMode", noScale), Out(StageGet("scaleMode"))})(a);
    for (const char* current : {"a.example", "b.example"}) {
        s.p.runner.Interp().SetCurrentSecurityContext(contexts.Remote(current, "runner.swf"));
        s.p.out.clear();
        ASSERT_TRUE(s.p.runner.Interp().RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 8, nullptr));
        EXPECT_EQ(s.p.out, std::string(current) == "a.example" ? "read\nshowAll\n" : "read\nnoScale\n") << current;
    }
}

TEST(StageNatives, ScaleModeAndAlign)
{
    struct Case {
        const char* name;
        Code code;
        const char* expect;
    } cases[] = {
        {"defaults", Seq({Out(StageGet("scaleMode")), Out(StageGet("align")), Out(StageGet("showMenu"))}),
         "showAll\n\ntrue\n"},
        {"mode texts ignore case", Seq({StageSet("scaleMode", S("NOSCALE")), Out(StageGet("scaleMode")),
                                        StageSet("scaleMode", S("exactfit")), Out(StageGet("scaleMode")),
                                        StageSet("scaleMode", S("fit")), Out(StageGet("scaleMode"))}),
         "noScale\nexactFit\nshowAll\n"},
        {"alignment letters in a fixed order", Seq({StageSet("align", S("br")), Out(StageGet("align")),
                                                    StageSet("align", S("x")), Out(StageGet("align")),
                                                    StageSet("align", S("BTRL")), Out(StageGet("align"))}),
         "RB\n\nLTRB\n"},
        {"the size is the movie's and read-only", Seq({Out(StageGet("width")), Out(StageGet("height")),
                                                       StageSet("width", I(5)), Out(StageGet("width"))}),
         "550\n400\n550\n"},
        {"no view, no display state", Out(StageGet("displayState")), "undefined\n"},
    };
    for (const Case& c : cases) {
        Stagey s;
        EXPECT_EQ(s.Run(c.code), c.expect) << c.name;
    }
    Stagey s;
    s.Run(Seq({StageSet("scaleMode", S("noScale")), StageSet("scaleMode", S("noScale")), StageSet("align", S("T")),
               StageSet("align", S("t"))}));
    EXPECT_EQ(s.layouts, 2) << "only changes lay the stage out again";
}

// Stage starts with plain align, scaleMode, height and width members whose slots the
// accessors take, so for..in names them in that order's reverse after the later accessors.
TEST(StageNatives, ForInNamesThePropertiesInTheirOrder)
{
    const struct {
        int version;
        const char* expect;
    } cases[] = {
        {8, "displayState\nshowMenu\nwidth\nheight\nscaleMode\nalign\n"},
        {10, "wmodeGPU\nfullScreenWidth\nfullScreenHeight\nfullScreenSourceRect\ndisplayState\nshowMenu\nwidth\n"
             "height\nscaleMode\nalign\n"},
    };
    for (const auto& c : cases) {
        Stagey s;
        ActionAssembler a;
        a.GetVar("Stage").Op(kActionEnumerate2);
        a.Label("next").StoreRegister(0).Null().Op(kActionEquals2).If("done").Reg(0).Trace().Jump("next").Label("done");
        s.p.out.clear();
        EXPECT_TRUE(s.p.runner.Interp().RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), c.version, s.p.movie.get()));
        EXPECT_EQ(s.p.out, c.expect) << c.version;
    }
}

TEST(StageNatives, ResizeListeners)
{
    Stagey s;
    s.Run(Seq({Let("l", Obj({})),
               Put(Var("l"), S("onResize"),
                   Fn({}, Out(Op2(Op2(S("resize "), StageGet("width"), avm1::kActionAdd2), StageGet("height"),
                                  avm1::kActionAdd2)))),
               Do(Call(Var("Stage"), "addListener", {Var("l")}))}));
    // Other modes keep the movie's size and tell nobody.
    s.p.out.clear();
    s.p.runner.ResizeView(800, 600, false);
    EXPECT_EQ(s.p.out, "");
    EXPECT_EQ(s.Run(Out(StageGet("width"))), "550\n");
    // noScale: the stage takes the view's size, and a change is told once.
    EXPECT_EQ(s.Run(StageSet("scaleMode", S("noScale"))), "resize 800600\n");
    s.p.out.clear();
    s.p.runner.ResizeView(800, 600, false);
    EXPECT_EQ(s.p.out, "");
    s.p.runner.ResizeView(640, 480, false);
    EXPECT_EQ(s.p.out, "resize 640480\n");
    EXPECT_EQ(s.Run(Seq({Out(Call(Var("Stage"), "removeListener", {Var("l")})),
                         Out(Call(Var("Stage"), "removeListener", {Var("l")})),
                         Out(Call(Var("Stage"), "addListener", {I(5)}))})),
              "true\nfalse\ntrue\n");
    s.p.out.clear();
    s.p.runner.ResizeView(320, 200, false);
    EXPECT_EQ(s.p.out, "");
    EXPECT_EQ(s.Run(Out(StageGet("width"))), "320\n");
}

// The player tells Stage's listeners of a resize through Stage's broadcastMessage: one a script
// put in its place hears the event's name first, and one that passes it on reaches them
// through the built-in.
TEST(StageNatives, AScriptsOwnBroadcastMessageHearsTheResize)
{
    const Code heard = Out(Op2(S("heard "), Var("n"), avm1::kActionAdd2));
    const struct {
        const char* what;
        Code replacement;
        const char* out;
    } cases[] = {
        {"in place of the built-in", Fn({"n"}, heard), "heard onResize\n"},
        {"passing it on", Fn({"n"}, Seq({heard, Do(Call(Var("this"), "kept", {Var("n")}))})),
         "heard onResize\nresized\n"},
    };
    for (const auto& c : cases) {
        Stagey s;
        s.Run(Seq({Let("l", Obj({{"onResize", Fn({}, Out(S("resized")))}})),
                   Do(Call(Var("Stage"), "addListener", {Var("l")})), StageSet("scaleMode", S("noScale")),
                   StageSet("kept", StageGet("broadcastMessage")), StageSet("broadcastMessage", c.replacement)}));
        s.p.out.clear();
        s.p.runner.ResizeView(640, 480, false);
        EXPECT_EQ(s.p.out, c.out) << c.what;
    }
}

TEST(StageNatives, MenuAndDisplayState)
{
    Stagey s;
    s.Run(Seq({StageSet("showMenu", B(true)), StageSet("showMenu", I(0)), StageSet("showMenu", S("x"))}));
    EXPECT_EQ(s.commands, (std::vector<std::string>{"FSCommand:showmenu false", "FSCommand:showmenu true"}));
    s.p.runner.ResizeView(550, 400, false);
    EXPECT_EQ(s.Run(Seq({Out(StageGet("displayState")), StageSet("displayState", S("FULLSCREEN")),
                         StageSet("displayState", S("big")), StageSet("displayState", S("Normal"))})),
              "normal\n");
    EXPECT_EQ(s.fullScreen, (std::vector<bool>{true, false}));
    s.p.runner.ResizeView(1920, 1080, true);
    EXPECT_EQ(s.Run(Out(StageGet("displayState"))), "fullScreen\n");
}

// A setter whose argument's conversion takes the calling code's timeline away changes
// nothing on the stage.
TEST(StageNatives, SettersWhoseCallerGoesChangeNothing)
{
    const struct {
        const char* property;
        const char* text;
        int version;
        const char* expect;
    } cases[] = {
        {"scaleMode", "noScale", 8, "showAll\n"},
        {"align", "TL", 8, "\n"},
        {"fullScreenSourceRect", "", 9, "null\n"},
        {"displayState", "fullScreen", 9, "normal\n"},
    };
    for (const auto& c : cases) {
        Stagey s;
        s.p.runner.ResizeView(550, 400, false);
        const Code removes = Fn({}, Seq({Do(Call(Get(Var("_root"), S("e")), "removeMovieClip")), Return(S(c.text))}));
        const bool rect = std::string(c.property) == "fullScreenSourceRect";
        const Code gone = Fn({}, Seq({Do(Call(Get(Var("_root"), S("e")), "removeMovieClip")), Return(I(400))}));
        const Code value = rect ? Obj({{"x", I(0)}, {"y", I(0)}, {"width", Obj({{"valueOf", gone}})}, {"height", I(300)}})
                                : Obj({{"toString", removes}});
        s.Run(Seq({Do(Call(Var("_root"), "createEmptyMovieClip", {S("e"), I(3)})), Let("v", value)}), c.version);
        // The clip's own code sets the property.
        ScriptThread* e = s.p.Clip("e");
        ASSERT_NE(e, nullptr);
        ActionAssembler a;
        StageSet(c.property, Get(Var("_root"), S("v")))(a);
        s.p.out.clear();
        EXPECT_TRUE(s.p.runner.Interp().RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), c.version, e));
        EXPECT_EQ(s.Run(Seq({Out(TypeOf(Get(Var("_root"), S("e")))), Out(StageGet(c.property))}), c.version),
                  std::string("undefined\n") + c.expect)
            << c.property;
        EXPECT_TRUE(s.fullScreen.empty()) << c.property;
    }
}

// The administrator's FullScreenDisable, and the player's settings dialog while it is up, keep
// movies from asking for full screen; leaving it is still asked for.
TEST(StageNatives, TheAdministratorsSwitchAndTheSettingsDialogRefuseFullScreen)
{
    const struct {
        bool disabled, settingsDialog;
    } cases[] = {{false, false}, {true, false}, {false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.disabled) + " " + std::to_string(c.settingsDialog));
        Stagey s;
        PlatformGlobals globals;
        globals.fullScreenDisable = c.disabled;
        HeadlessPlayer player(&globals, s.p.runner.Interp().Heap());
        s.p.runner.Loads()->streamPlayer = &player;
        s.p.runner.settingsDialogVisible = [&c] { return c.settingsDialog; };
        s.p.runner.ResizeView(550, 400, false);
        s.Run(Seq({StageSet("displayState", S("fullScreen")), StageSet("displayState", S("normal"))}));
        const bool refused = c.disabled || c.settingsDialog;
        const std::vector<bool> asked = refused ? std::vector<bool>{false} : std::vector<bool>{true, false};
        EXPECT_EQ(s.fullScreen, asked);
        s.p.runner.Loads()->streamPlayer = nullptr;
    }
}

TEST(StageNatives, FullScreenSizeAndSourceRect)
{
    Stagey s;
    const Code rect = Seq({Let("r", StageGet("fullScreenSourceRect")), Out(TypeOf(Var("r"))),
                           Out(Op2(Op2(Get(Var("r"), S("xMax")), S(","), kActionAdd2), Get(Var("r"), S("yMax")), kActionAdd2))});
    EXPECT_EQ(s.Run(Seq({Out(StageGet("fullScreenWidth")), Out(StageGet("fullScreenSourceRect"))}), 9), "0\nnull\n");
    s.p.runner.screenSize = [](int32_t* w, int32_t* h) {
        *w = 1920;
        *h = 1080;
    };
    s.p.runner.ResizeView(550, 400, false);
    EXPECT_EQ(s.Run(Seq({Out(StageGet("fullScreenWidth")), Out(StageGet("fullScreenHeight"))}), 9), "1920\n1080\n");
    // A view of scale factor 2 counts two screen pixels as one of its own.
    s.p.runner.viewScale = [] { return 2.0; };
    EXPECT_EQ(s.Run(Seq({Out(StageGet("fullScreenWidth")), Out(StageGet("fullScreenHeight"))}), 9), "960\n540\n");
    s.p.runner.viewScale = nullptr;
    // Small rectangles grow to the least full screen shows; a rectangle without its height is none.
    EXPECT_EQ(s.Run(Seq({StageSet("fullScreenSourceRect", Obj({{"x", I(10)}, {"y", I(20)}, {"width", I(100)}, {"height", I(50)}})),
                         rect}), 9),
              "object\n312,94\n");
    EXPECT_EQ(s.Run(Seq({StageSet("fullScreenSourceRect", Obj({{"x", I(10)}, {"y", I(20)}, {"width", I(100)}})),
                         Out(StageGet("fullScreenSourceRect"))}), 9),
              "null\n");
    // In full screen the rectangle stays as it is; version 8 code does not see the members.
    s.Run(StageSet("fullScreenSourceRect", Obj({{"x", I(0)}, {"y", I(0)}, {"width", I(400)}, {"height", I(300)}})), 9);
    s.p.runner.ResizeView(1920, 1080, true);
    EXPECT_EQ(s.Run(Seq({StageSet("fullScreenSourceRect", N), rect}), 9), "object\n400,300\n");
    EXPECT_EQ(s.Run(Out(TypeOf(StageGet("fullScreenWidth")))), "undefined\n");
}

// The source rectangle's members are read as numbers before the access check and the view
// are looked at, all four of them, as for any movie that sets it.
TEST(StageNatives, TheSourceRectanglesMembersAreReadFirst)
{
    Stagey s;
    TestSecurityContexts contexts;
    s.p.runner.Interp().ClipObject(s.p.movie.get())->SetSecurityContext(contexts.Remote("b.example"));
    const Code rect = Obj({{"x", TracingObject("x")}, {"y", I(0)}, {"height", I(400)}, {"width", TracingObject("w")}});
    ActionAssembler a;
    Seq({StageSet("fullScreenSourceRect", rect), Out(TypeOf(StageGet("fullScreenSourceRect")))})(a);
    for (const char* current : {"a.example", "b.example"}) {
        s.p.runner.Interp().SetCurrentSecurityContext(contexts.Remote(current, "runner.swf"));
        s.p.out.clear();
        ASSERT_TRUE(s.p.runner.Interp().RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 9, nullptr));
        EXPECT_EQ(s.p.out, std::string(current) == "a.example" ? "x\nw\nnull\n" : "x\nw\nobject\n") << current;
    }
    // A rectangle without its y still has its width read.
    EXPECT_EQ(s.Run(Seq({StageSet("fullScreenSourceRect", Obj({{"x", I(0)}, {"width", TracingObject("w")}, {"height", I(9)}})),
                         Out(StageGet("fullScreenSourceRect"))}), 9),
              "w\nnull\n");
}

// A rectangle whose right or bottom edge passes the largest integer, as given or once it is
// made as large as full screen needs, is none; so is one whose left edge is the mark of none.
TEST(StageNatives, SourceRectanglesPastTheIntegersAreNone)
{
    Stagey s;
    auto set = [&s](double x, double width) {
        return s.Run(Seq({StageSet("fullScreenSourceRect", Obj({{"x", D(x)}, {"y", I(-50)}, {"width", D(width)}, {"height", I(300)}})),
                          Let("r", StageGet("fullScreenSourceRect")),
                          Out(Op2(Op2(Get(Var("r"), S("xMin")), S(","), kActionAdd2), Get(Var("r"), S("xMax")), kActionAdd2))}),
                     9);
    };
    EXPECT_EQ(set(-100, 400), "-100,300\n");
    EXPECT_EQ(set(2147483000.0, 1000), "undefined,undefined\n");
    EXPECT_EQ(set(2147483500.0, 100), "undefined,undefined\n");
    EXPECT_EQ(set(double(0x7FFFFFF), 400), "undefined,undefined\n");
    EXPECT_EQ(set(2147479647.0, 4000), "2147479647,2147482527\n");
}

// wmodeGPU follows the player's drawing path, read-only, for version 10 code.
TEST(StageNatives, WmodeGPUFollowsThePlayersRenderMode)
{
    Stagey s;
    int32_t mode = 0;
    s.p.runner.renderMode = [&mode] { return mode; };
    EXPECT_EQ(s.Run(Out(StageGet("wmodeGPU")), 10), "false\n");
    mode = 2;
    EXPECT_EQ(s.Run(Seq({StageSet("wmodeGPU", B(false)), Out(StageGet("wmodeGPU"))}), 10), "true\n");
    mode = 1;
    EXPECT_EQ(s.Run(Out(StageGet("wmodeGPU")), 10), "false\n");
    EXPECT_EQ(s.Run(Out(TypeOf(StageGet("wmodeGPU"))), 9), "undefined\n");
}

}  // namespace
