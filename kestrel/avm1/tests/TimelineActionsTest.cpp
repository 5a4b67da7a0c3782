#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "gc/tests/SpanLog.h"
#include "kestrel/avm1/ActionRunner.h"
#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1;
using swftest::ActionAssembler;
using swftest::SwfBuilder;

using Player = MoviePlayer<>;

std::vector<uint8_t> TraceText(const std::string& text, ActionAssembler a = {})
{
    a.Str(text).Trace();
    return a.Bytes();
}

TEST(TimelineActionsTest, FrameScriptsRunOnTheirFramesAndStopHolds)
{
    SwfBuilder swf(6);
    swf.DoAction(TraceText("one")).ShowFrame();
    swf.DoAction(TraceText("two")).ShowFrame();
    ActionAssembler stop;
    stop.Op(kActionStop);
    swf.DoAction(TraceText("three", stop)).ShowFrame();
    swf.DoAction(TraceText("four")).ShowFrame();
    Player p(swf.Build());
    p.Frames(5);
    EXPECT_EQ(p.out, "one\ntwo\nthree\n");
    EXPECT_EQ(p.movie->currentFrame, 2);
}

// A list that notes the profiler's frames and the telemetry spans of the runs of actions.
struct ProfiledList : DisplayList {
    corvex::Telemetry* TelemetrySession() override { return &log; }
    void InPseudoFrame(const char* name, const std::function<void()>& work) override
    {
        if (std::string(name) == "[avm1]") {
            ++framesEntered;
            ++framesOpen;
        }
        work();
        if (std::string(name) == "[avm1]")
            --framesOpen;
    }
    int32_t Spans() const { return int32_t(std::count(log.spans.begin(), log.spans.end(), ".as.doactions")); }
    corvex::SpanLog log;
    int32_t framesEntered = 0;
    int32_t framesOpen = 0;
};

// The blocks queued for a frame (init actions and frame scripts, here two of each) run as one
// run of actions: one profiler frame and one telemetry span for them all, none for a frame
// that queues nothing.
TEST(TimelineActionsTest, AFramesBlocksRunUnderOneSpanAndProfilerFrame)
{
    SwfBuilder inner(6);
    inner.ShowFrame();
    SwfBuilder swf(6);
    swf.DefineSprite(1, inner).DefineSprite(2, inner);
    swf.DoInitAction(1, TraceText("init one")).DoInitAction(2, TraceText("init two"));
    swf.DoAction(TraceText("one")).DoAction(TraceText("two")).ShowFrame();
    swf.DoAction(TraceText("three")).DoAction(TraceText("four")).ShowFrame();
    swf.ShowFrame();
    std::string open;
    MoviePlayer<avm1::ActionRunner, ProfiledList> p(swf.Build(), "", "", [&](auto& m) {
        m.list.log.enabled = 1;
        m.traced = [&m, &open](const std::string&) { open += std::to_string(m.list.framesOpen); };
    });
    EXPECT_EQ(p.out, "init one\ninit two\none\ntwo\n");
    EXPECT_EQ(p.list.Spans(), 1);
    EXPECT_EQ(p.list.framesEntered, 1);
    p.Frames(1);
    EXPECT_EQ(p.list.Spans(), 2);
    EXPECT_EQ(p.list.framesEntered, 2);
    p.Frames(1);
    EXPECT_EQ(p.out, "init one\ninit two\none\ntwo\nthree\nfour\n");
    EXPECT_EQ(p.list.Spans(), 2);
    EXPECT_EQ(p.list.framesEntered, 2);
    // Every block ran inside the one frame.
    EXPECT_EQ(open, "111111");
}

// The GoToLabel action finds its label in any case, also in movies whose names are
// case-sensitive; a label named by a value (GotoFrame2) follows the movie's case rule.
TEST(TimelineActionsTest, GoToLabelMatchesInAnyCase)
{
    for (const bool byValue : {false, true}) {
        SwfBuilder swf(7);
        ActionAssembler first;
        if (byValue)
            first.Str("end").Op(kActionGotoFrame2, {0});
        else
            first.GotoLabel("end");
        first.GetVar("_currentframe").Trace().Op(kActionStop);
        swf.DoAction(first.Bytes()).ShowFrame();
        swf.ShowFrame();
        swf.FrameLabel("End").ShowFrame();
        Player p(swf.Build());
        p.Frames(1);
        EXPECT_EQ(p.out, byValue ? "1\n" : "3\n") << (byValue ? "GotoFrame2" : "GoToLabel");
    }
}

TEST(TimelineActionsTest, GotoAndFrameProperties)
{
    SwfBuilder swf(7);
    // Frame 1: trace(_currentframe + "/" + _totalframes); gotoAndStop("end")
    ActionAssembler first;
    first.GetVar("_currentframe").Str("/").Op(kActionAdd2).GetVar("_totalframes").Op(kActionAdd2).Trace();
    first.GotoLabel("end").Op(kActionStop);
    swf.DoAction(first.Bytes()).ShowFrame();
    swf.DoAction(TraceText("skipped")).ShowFrame();
    ActionAssembler last;
    last.GetVar("_currentframe").Trace();
    swf.FrameLabel("end").DoAction(last.Bytes()).ShowFrame();
    Player p(swf.Build());
    p.Frames(3);
    EXPECT_EQ(p.out, "1/3\n3\n");
}

// call() runs another frame's blocks there and then, for their timeline, and the calling
// block goes on after it; the timeline itself stays where it is.
TEST(TimelineActionsTest, CallRunsAFramesBlocksAsASubroutine)
{
    struct Case {
        const char* name;
        std::function<void(ActionAssembler&)> frame;
        const char* out;
    };
    const Case cases[] = {
        {"a label", [](ActionAssembler& a) { a.Str("sub"); }, "in sub 1\nsecond block\n"},
        {"a frame number", [](ActionAssembler& a) { a.Int(3); }, "frame 3\n"},
        {"a number as text", [](ActionAssembler& a) { a.Str("3"); }, "frame 3\n"},
        {"a clip's frame by path", [](ActionAssembler& a) { a.Str("kid:inner"); }, "kid runs for kid\n"},
        {"a label nobody gave", [](ActionAssembler& a) { a.Str("nowhere"); }, ""},
        {"a frame past the end", [](ActionAssembler& a) { a.Int(40); }, ""},
        {"an empty frame", [](ActionAssembler& a) { a.Int(4); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwfBuilder innerSwf(5);
        ActionAssembler halt;
        halt.Op(kActionStop);
        innerSwf.DoAction(halt.Bytes()).ShowFrame();
        ActionAssembler innerCode;
        innerCode.Str("kid runs for ").GetVar("_name").Op(kActionAdd2).Trace();
        innerSwf.FrameLabel("inner").DoAction(innerCode.Bytes()).ShowFrame();
        SwfBuilder swf(5);
        swf.DefineSprite(7, innerSwf);
        std::string name = "kid";
        swf.PlaceObject2(1, 7, nullptr, &name);
        ActionAssembler first;
        first.Str("before").Trace();
        c.frame(first);
        first.Op(kActionCall, {}).Str("after").Trace().Op(kActionStop);
        swf.DoAction(first.Bytes()).ShowFrame();
        ActionAssembler sub;
        sub.Str("in sub ").GetVar("_currentframe").Op(kActionAdd2).Trace();
        swf.FrameLabel("sub").DoAction(sub.Bytes()).DoAction(TraceText("second block")).ShowFrame();
        swf.DoAction(TraceText("frame 3")).ShowFrame();
        swf.ShowFrame();
        Player p(swf.Build());
        p.Frames(3);
        EXPECT_EQ(p.out, std::string("before\n") + c.out + "after\n");
        EXPECT_EQ(p.movie->currentFrame, 0);
    }
}

// A function called by a frame's actions that a function runs with call() has that frame's
// code for caller, which is no function: arguments.caller is null there.
TEST(TimelineActionsTest, TheCallerOfAFunctionIsTheCodeThatCalledIt)
{
    ActionAssembler traceCaller;
    traceCaller.GetVar("arguments").Str("caller").Op(kActionGetMember).Op(kActionTypeOf).Trace();
    ActionAssembler viaFrame;
    viaFrame.Str("sub").Op(kActionCall, {});
    ActionAssembler direct;
    direct.Int(0).Str("f").Op(kActionCallFunction).Op(kActionPop);
    ActionAssembler first;
    first.DefineFunction("f", {}, traceCaller).DefineFunction("g", {}, viaFrame).DefineFunction("h", {}, direct);
    for (const char* fn : {"g", "h"})
        first.Int(0).Str(fn).Op(kActionCallFunction).Op(kActionPop);
    first.Op(kActionStop);
    ActionAssembler sub;
    sub.Int(0).Str("f").Op(kActionCallFunction).Op(kActionPop);
    SwfBuilder swf(6);
    swf.DoAction(first.Bytes()).ShowFrame();
    swf.FrameLabel("sub").DoAction(sub.Bytes()).ShowFrame();
    Player p(swf.Build());
    EXPECT_EQ(p.out, "null\nfunction\n");
}

// A frame that calls itself stops at the recursion limit instead of taking the stack.
TEST(TimelineActionsTest, AFrameCallingItselfStopsAtTheLimit)
{
    SwfBuilder swf(5);
    ActionAssembler self;
    self.Str("n").GetVar("n").Int(1).Op(kActionAdd2).Op(kActionSetVariable).Str("loop").Op(kActionCall, {});
    ActionAssembler first;
    first.Str("loop").Op(kActionCall, {}).Str("not reached").Trace();
    swf.DoAction(first.Bytes()).ShowFrame();
    ActionAssembler second;
    second.GetVar("n").Trace().Op(kActionStop);
    swf.DoAction(second.Bytes()).ShowFrame();
    swf.FrameLabel("loop").DoAction(self.Bytes()).ShowFrame();
    Player p(swf.Build());
    p.Frames(2);
    // Each level ran its block once before the limit stopped them; the next frame runs.
    EXPECT_EQ(p.out, "Error: 256 levels of recursion were exceeded in one action list; all running actions were "
                     "stopped.\n255\n");
}

// toggleHighQuality goes from high (best too) to low and from anything else to high.
TEST(TimelineActionsTest, ToggleQualitySwitchesHighAndLow)
{
    SwfBuilder swf(4);
    ActionAssembler a;
    for (int i = 0; i < 2; ++i)
        a.Op(kActionToggleQuality).Str("").Int(kPropQuality).Op(kActionGetProperty).Trace();
    for (const char* from : {"BEST", "MEDIUM"}) {
        a.Str("").Int(kPropQuality).Str(from).Op(kActionSetProperty).Op(kActionToggleQuality);
        a.Str("").Int(kPropQuality).Op(kActionGetProperty).Trace();
    }
    // Only the level changes: a best quality is best again when it comes back to high, and
    // 16x16 (a best one) goes to best.
    a.Str("").Int(kPropQuality).Str("BEST").Op(kActionSetProperty);
    for (int i = 0; i < 2; ++i)
        a.Op(kActionToggleQuality).Str("").Int(kPropQuality).Op(kActionGetProperty).Trace();
    a.Str("").Int(kPropQuality).Str("16X16").Op(kActionSetProperty).Op(kActionToggleQuality);
    a.Str("").Int(kPropQuality).Op(kActionGetProperty).Trace();
    swf.DoAction(a.Bytes()).ShowFrame();
    Player p(swf.Build());
    EXPECT_EQ(p.out, "LOW\nHIGH\nLOW\nHIGH\nLOW\nBEST\nBEST\n");
}

// _quality takes every name of the quality table in any case and reads back the level's name;
// _highquality reads 1 for high and 2 for best, and 2 sets best.
TEST(TimelineActionsTest, QualityNamesAndHighQuality)
{
    struct Row {
        const char* set;
        bool high;  // set through _highquality
        const char* reads;
    } rows[] = {
        {"best", false, "BEST 2"},  {"AUTOHIGH", false, "HIGH 1"}, {"8X8LINEAR", false, "8X8 0"},
        {"16x16", false, "16X16 0"}, {"autolow", false, "LOW 0"},  {"medium", false, "MEDIUM 0"},
        {"bright", false, "MEDIUM 0"}, {"2", true, "BEST 2"},      {"1", true, "HIGH 1"},
        {"0", true, "LOW 0"},        {"0.5", true, "HIGH 1"},
    };
    SwfBuilder swf(6);
    ActionAssembler a;
    std::string expect;
    for (const Row& r : rows) {
        a.Str("");
        if (r.high)
            a.Int(kPropHighQuality).Str(r.set).Op(kActionToNumber);
        else
            a.Int(kPropQuality).Str(r.set);
        a.Op(kActionSetProperty);
        a.Str("").Int(kPropQuality).Op(kActionGetProperty).Str(" ").Op(kActionAdd2);
        a.Str("").Int(kPropHighQuality).Op(kActionGetProperty).Op(kActionAdd2).Trace();
        expect += std::string(r.reads) + "\n";
    }
    swf.DoAction(a.Bytes()).ShowFrame();
    Player p(swf.Build());
    EXPECT_EQ(p.out, expect);
}

// A version 6 movie that places a one-frame clip named "clip" at depth 1.
SwfBuilder ClipNamedClip()
{
    SwfBuilder inner(6);
    inner.ShowFrame();
    SwfBuilder swf(6);
    swf.DefineSprite(5, inner);
    const std::string clip = "clip";
    swf.PlaceObject2(1, 5, nullptr, &clip);
    return swf;
}

// The numbers of the clip properties as they are stored and read back.
TEST(TimelineActionsTest, PropertyNumbersStoreAndReadBack)
{
    struct Row {
        int32_t property;
        double value;
        const char* reads;
    } rows[] = {
        {kPropX, 10.05, "10.05"},   {kPropRotation, 190, "-170"}, {kPropRotation, -190, "170"},
        {kPropAlpha, 50, "50"},     {kPropAlpha, 33, "32.8125"},  {kPropXScale, 150, "150"},
        {kPropY, -3.333, "-3.3"},   {kPropVisible, 0, "false"},   {kPropVisible, 2, "true"},
    };
    SwfBuilder swf = ClipNamedClip();
    ActionAssembler a;
    std::string expect;
    for (const Row& r : rows) {
        a.Str("clip").Int(r.property).Double(r.value).Op(kActionSetProperty);
        a.Str("clip").Int(r.property).Op(kActionGetProperty).Trace();
        expect += std::string(r.reads) + "\n";
    }
    swf.DoAction(a.Bytes()).ShowFrame();
    Player p(swf.Build());
    EXPECT_EQ(p.out, expect);
}

// _alpha keeps the colour transform's kind to its terms: multiplying while below 100 %, the
// identity again at 100 % with nothing else set, adding as long as an offset is set.
TEST(TimelineActionsTest, AlphaKeepsTheColourTransformsKind)
{
    struct AlphaCase {
        const char* name;
        std::vector<double> alphas;
        int16_t offset; // the red offset placed with the clip
        int16_t multiplier;
        uint32_t kind;
    };
    const std::vector<AlphaCase> cases = {
        {"half", {50}, 0, 128, ColorTransform::kHasMultiply},
        {"back to whole", {50, 100}, 0, 256, 0},
        {"a third, truncated", {33}, 0, 84, ColorTransform::kHasMultiply},
        {"whole with an offset", {50, 100}, 10, 256, ColorTransform::kHasAdd},
        {"half with an offset", {50}, 10, 128, ColorTransform::kHasMultiply | ColorTransform::kHasAdd},
    };
    for (const AlphaCase& c : cases) {
        SwfBuilder swf = ClipNamedClip();
        swf.ShowFrame();
        ActionAssembler a;
        for (double alpha : c.alphas)
            a.Str("clip").Int(kPropAlpha).Double(alpha).Op(kActionSetProperty);
        swf.DoAction(a.Bytes()).ShowFrame();
        Player p(swf.Build());
        SObject* node = p.movie->rootObject->ChildAtDepth(1);
        ASSERT_NE(node, nullptr) << c.name;
        // As a placement with an offset leaves it, before the script runs.
        node->cxform.add[ColorTransform::kRed] = c.offset;
        node->cxform.flags = c.offset ? ColorTransform::kHasAdd : 0;
        p.Frames(1);
        EXPECT_EQ(node->cxform.multiply[ColorTransform::kAlpha], c.multiplier) << c.name;
        EXPECT_EQ(node->cxform.flags, c.kind) << c.name;
    }
}

TEST(TimelineActionsTest, InitActionsRunBeforeFrameActionsOnce)
{
    SwfBuilder inner(6);
    inner.ShowFrame();
    SwfBuilder swf(6);
    swf.DefineSprite(5, inner);
    swf.DoAction(TraceText("frame"));
    swf.DoInitAction(5, TraceText("init"));
    swf.ShowFrame();
    swf.DoAction(TraceText("frame 2")).ShowFrame();
    Player p(swf.Build());
    p.Frames(1);
    EXPECT_EQ(p.out, "init\nframe\nframe 2\n");
}

// Frame 1 of `swf`: a clip "kid" of the sprite `inner` at depth 1.
void PlaceKid(SwfBuilder& swf, SwfBuilder& inner)
{
    swf.DefineSprite(7, inner);
    std::string name = "kid";
    swf.PlaceObject2(1, 7, nullptr, &name);
    swf.ShowFrame();
}

TEST(TimelineActionsTest, ClipsByNameVariablesAndPaths)
{
    SwfBuilder innerSwf(6);
    ActionAssembler own;
    own.Str("inner sees ").GetVar("_name").Op(kActionAdd2).Trace().Str("v").Int(3).Op(kActionSetVariable);
    innerSwf.DoAction(own.Bytes()).ShowFrame().ShowFrame();
    SwfBuilder swf(6);
    PlaceKid(swf, innerSwf);
    ActionAssembler second;
    second.GetVar("kid").Str("v").Op(kActionGetMember).Trace();
    second.GetVar("kid:v").Trace();
    second.GetVar("kid").Op(kActionTargetPath).Trace();
    second.GetVar("kid").Op(kActionTypeOf).Trace();
    second.GetVar("kid").Str("_parent").Op(kActionGetMember).Op(kActionTargetPath).Trace();
    // setProperty(kid, _x, 12); trace(getProperty(kid, _x));
    second.Str("kid").Int(kPropX).Int(12).Op(kActionSetProperty).Str("kid").Int(kPropX).Op(kActionGetProperty).Trace();
    // tellTarget("kid") { stop(); }  then the kid stays on its frame.
    second.SetTarget("kid").Op(kActionStop).SetTarget("");
    second.Str("for:").Trace().Str("kid").Op(kActionEnumerate).Label("n").StoreRegister(0).Null().Op(kActionEquals2);
    second.If("e").Reg(0).Trace().Jump("n").Label("e");
    swf.DoAction(second.Bytes()).ShowFrame();
    Player p(swf.Build());
    p.Frames(1);
    EXPECT_EQ(p.out, "inner sees kid\n3\n3\n_level0.kid\nmovieclip\n_level0\n12\nfor:\nv\n");
}

// A new variable stored under SetTarget goes to the target, even where a property of the
// timeline's prototypes would take it on the timeline itself.
TEST(TimelineActionsTest, AStoreUnderSetTargetGoesToTheTargetsProperty)
{
    using namespace avm1test;
    const Code script = Seq({
        Do(Call(Get(Var("MovieClip"), S("prototype")), "addProperty",
                {S("w"), Fn({}, Return(Get(Var("this"), S("kept")))),
                 Fn({"v"}, Put(Var("this"), S("kept"), Op2(S("set "), Var("v"), kActionAdd2)))})),
        [](ActionAssembler& a) { a.SetTarget("mc"); },
        Let("w", I(5)),
        [](ActionAssembler& a) { a.SetTarget(""); },
        Out(Get(Var("mc"), S("kept"))),
        Out(Get(Var("this"), S("kept"))),
    });
    Player p(ClipMovie(8, script));
    EXPECT_EQ(p.out, "set 5\nundefined\n");
}

// A path segment that names no clip is read as a variable: one holding a clip goes on at that
// clip, one holding another object goes on through its members, a primitive names nothing.
TEST(TimelineActionsTest, PathsStepThroughVariablesThatHoldClips)
{
    SwfBuilder innerSwf(6);
    innerSwf.DoAction(ActionAssembler().Str("v").Str("in kid").Op(kActionSetVariable).Op(kActionStop).Bytes());
    innerSwf.ShowFrame();
    SwfBuilder swf(6);
    PlaceKid(swf, innerSwf);
    ActionAssembler a;
    a.Str("ref").GetVar("kid").Op(kActionSetVariable);
    a.Str("holder").Str("c").GetVar("kid").Int(1).Op(kActionInitObject).Op(kActionSetVariable);
    a.Str("num").Int(5).Op(kActionSetVariable);
    a.GetVar("ref:v").Trace();
    a.GetVar("holder.c:v").Trace();
    a.GetVar("/ref:v").Trace();
    // setProperty("ref", _x, 7) moves the kid.
    a.Str("ref").Int(kPropX).Int(7).Op(kActionSetProperty).Str("kid").Int(kPropX).Op(kActionGetProperty).Trace();
    a.SetTarget("holder.c").GetVar("_name").Trace().SetTarget("");
    a.GetVar("holder:v").Trace();
    a.GetVar("nothing:v").Trace();
    a.GetVar("num:v").Trace();
    a.GetVar("_global").Str("g").GetVar("kid").Op(kActionSetMember);
    a.GetVar("_global.g:v").Trace();
    a.Op(kActionStop);
    swf.DoAction(a.Bytes()).ShowFrame();
    Player p(swf.Build());
    p.Frames(1);
    EXPECT_EQ(p.out, "in kid\nin kid\nin kid\n7\nkid\nundefined\nundefined\n"
                     "Parameters of primitive types are no longer coerced into the required type - Object.\nundefined\nin kid\n");
}

// The text of a clip's path past the deepest a path names, and with an unnamed clip in it.
TEST(TimelineActionsTest, TargetPathsOfDeepAndUnnamedClips)
{
    constexpr uint8_t kCallMethod = 0x52, kSetMember = 0x4F;
    struct Case {
        const char* name;
        int32_t depth;
        bool unnameSecond;
        const char* out;
    };
    auto names = [](int32_t from, int32_t to, const char* sep) {
        std::string s;
        for (int32_t i = from; i <= to; ++i) s += sep + std::string("c") + std::to_string(i);
        return s;
    };
    const std::string deepDots = "_root" + names(44, 299, ".") + "\n" + names(44, 299, "/") + "\n";
    const std::string whole = "_level0" + names(0, 255, ".") + "\n" + names(0, 255, "/") + "\n";
    const Case cases[] = {
        {"300 deep keeps the lowest 256 names", 300, false, deepDots.c_str()},
        {"256 deep is named whole", 256, false, whole.c_str()},
        {"an unnamed clip", 3, true, "_level0.c0.?.c2\n/c0/?/c2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // r0: the clip made last; r1: the count; r2: the second clip.
        ActionAssembler a;
        a.GetVar("this").StoreRegister(0).Op(kActionPop).Int(0).StoreRegister(1).Op(kActionPop);
        a.Label("more").Reg(1).Int(c.depth).Op(kActionLess2).Op(kActionNot).If("done");
        a.Int(1).Str("c").Reg(1).Op(kActionAdd2).Int(2).Reg(0).Str("createEmptyMovieClip").Op(kCallMethod);
        a.StoreRegister(0).Op(kActionPop);
        a.Reg(1).Int(1).Op(kActionEquals2).Op(kActionNot).If("named").Reg(0).StoreRegister(2).Op(kActionPop);
        a.Label("named").Reg(1).Op(kActionIncrement).StoreRegister(1).Op(kActionPop).Jump("more").Label("done");
        if (c.unnameSecond) a.Reg(2).Str("_name").Str("").Op(kSetMember);
        a.Reg(0).Op(kActionTargetPath).Trace().Reg(0).Str("_target").Op(0x4E).Trace().Op(kActionStop);
        SwfBuilder swf(6);
        swf.DoAction(a.Bytes()).ShowFrame();
        Player p(swf.Build());
        p.Frames(1);
        EXPECT_EQ(p.out, c.out);
    }
}

// How a clip's code names its parent in a path, by the code's version: ".." always, "_parent"
// from version 5 on; version 4 code takes a dot as part of a name.
TEST(TimelineActionsTest, ParentSegmentsOfPathsByVersion)
{
    // The kid's code reads v by the path: its own is "kid", its parent's "top".
    const std::tuple<uint8_t, const char*, const char*> cases[] = {
        {6, "../:v", "top\n"},     {4, "../:v", "top\n"},           {6, "_parent:v", "top\n"},
        {4, "_parent:v", "undefined\n"}, {6, "_parent.kid:v", "kid\n"},
    };
    for (const auto& [version, path, out] : cases) {
        SCOPED_TRACE(std::string(path) + " in version " + std::to_string(version));
        SwfBuilder inner(version);
        inner.DoAction(ActionAssembler().Str("v").Str("kid").Op(kActionSetVariable).Op(kActionStop).Bytes()).ShowFrame();
        SwfBuilder swf(version);
        swf.DefineSprite(7, inner);
        std::string name = "kid";
        swf.PlaceObject2(1, 7, nullptr, &name);
        swf.DoAction(ActionAssembler().Str("v").Str("top").Op(kActionSetVariable).Bytes()).ShowFrame();
        swf.DoAction(ActionAssembler().SetTarget("kid").GetVar(path).Trace().SetTarget("").Op(kActionStop).Bytes());
        swf.ShowFrame();
        Player p(swf.Build());
        p.Frames(2);
        EXPECT_EQ(p.out, out);
    }
}

// What the movie traces in two frames with the other movie playing on level 2.
std::string TracedWithLevel2(SwfBuilder& swf, SwfBuilder& levelSwf)
{
    Player p(swf.Build());
    ScriptPlayer level(&p.list);
    level.isRootMovie = false;
    level.depth = 2;
    p.list.RegisterTimeline(&level);
    const std::vector<uint8_t> bytes = levelSwf.Build();
    level.PushStreamData(bytes.data(), int32_t(bytes.size()));
    level.FinishStreamData();
    level.StreamComplete(true);
    p.Frames(2);
    return p.out;
}

// Delete of a value that is no object deletes the variable of that name when the target's
// movie is older than version 7, whatever the version of the code that runs.
TEST(TimelineActionsTest, DeleteOfAPrimitiveGoesByTheTargetsMovie)
{
    const struct {
        int rootVersion;
        int levelVersion;
        const char* out;
    } cases[] = {
        {7, 6, "true\nundefined\n"},
        {6, 7, "false\ntwo\n"},
        {6, 6, "true\nundefined\n"},
        {7, 7, "false\ntwo\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rootVersion) + " on " + std::to_string(c.levelVersion));
        SwfBuilder levelSwf(c.levelVersion);
        levelSwf.DoAction(ActionAssembler().Str("v").Str("two").Op(kActionSetVariable).Op(kActionStop).Bytes()).ShowFrame();
        SwfBuilder swf(c.rootVersion);
        swf.ShowFrame();
        ActionAssembler code;
        code.SetTarget("_level2").Int(3).Str("v").Op(kActionDelete).Trace().GetVar("v").Trace().SetTarget("");
        code.Op(kActionStop);
        swf.DoAction(code.Bytes()).ShowFrame();
        EXPECT_EQ(TracedWithLevel2(swf, levelSwf), c.out);
    }
}

// Code of level 0 names the movie of level 2 by "_level2" in every place a path is read:
// a variable, a member, a slash or dot path, a target.
TEST(TimelineActionsTest, LevelNamesAboveZeroReachTheirMovies)
{
    struct Case {
        const char* name;
        int version;
        std::function<void(ActionAssembler&)> code;
        const char* out;
    };
    const Case cases[] = {
        {"a member of the level", 6, [](ActionAssembler& a) { a.GetVar("_level2").Str("v").Op(kActionGetMember).Trace(); }, "two\n"},
        {"a variable after a colon", 6, [](ActionAssembler& a) { a.GetVar("_level2:v").Trace(); }, "two\n"},
        {"a clip below the level", 6, [](ActionAssembler& a) { a.GetVar("_level2/kid:w").Trace(); }, "5\n"},
        {"a dot path's text", 6, [](ActionAssembler& a) { a.GetVar("_level2.kid").Op(kActionTargetPath).Trace(); }, "_level2.kid\n"},
        {"a target", 6, [](ActionAssembler& a) { a.SetTarget("_level2").GetVar("v").Trace().SetTarget(""); }, "two\n"},
        {"the level's own path", 6, [](ActionAssembler& a) { a.GetVar("_level2").Op(kActionTargetPath).Trace(); }, "_level2\n"},
        {"the older prefix", 6, [](ActionAssembler& a) { a.GetVar("_kestrel2:v").Trace(); }, "two\n"},
        {"an empty level", 6, [](ActionAssembler& a) { a.GetVar("_level3").Op(kActionTypeOf).Trace(); }, "undefined\n"},
        {"no digits is level 0", 6, [](ActionAssembler& a) { a.GetVar("_levelfoo:z").Trace(); }, "zero\n"},
        {"letter case below version 7", 6, [](ActionAssembler& a) { a.GetVar("_Level2:v").Trace(); }, "two\n"},
        {"letter case from version 7", 7, [](ActionAssembler& a) { a.GetVar("_Level2").Op(kActionTypeOf).Trace(); }, "undefined\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwfBuilder innerSwf(c.version);
        innerSwf.DoAction(ActionAssembler().Str("w").Int(5).Op(kActionSetVariable).Bytes()).ShowFrame();
        SwfBuilder levelSwf(c.version);
        levelSwf.DefineSprite(7, innerSwf);
        std::string name = "kid";
        levelSwf.PlaceObject2(1, 7, nullptr, &name);
        levelSwf.DoAction(ActionAssembler().Str("v").Str("two").Op(kActionSetVariable).Op(kActionStop).Bytes()).ShowFrame();
        SwfBuilder swf(c.version);
        swf.DoAction(ActionAssembler().Str("z").Str("zero").Op(kActionSetVariable).Bytes()).ShowFrame();
        ActionAssembler code;
        c.code(code);
        code.Op(kActionStop);
        swf.DoAction(code.Bytes()).ShowFrame();
        EXPECT_EQ(TracedWithLevel2(swf, levelSwf), c.out);
    }
}

// Code of the movie on level 2 starts slash paths at its own main timeline, not level 0's;
// `_root` is that timeline too. A clip that locks its root stops slash paths of variables
// from version 7, but not those of targets.
TEST(TimelineActionsTest, SlashPathsStartAtTheTopOfTheirLevel)
{
    constexpr uint8_t kSetMember = 0x4F, kGetMember = 0x4E;
    struct Case {
        const char* name;
        std::function<void(ActionAssembler&)> code;
        const char* out;
    };
    const Case cases[] = {
        {"a target", [](ActionAssembler& a) { a.SetTarget("/kid").GetVar("w").Trace().SetTarget(""); }, "5\n"},
        {"a computed target",
         [](ActionAssembler& a) { a.Str("/kid").Op(kActionSetTarget2).GetVar("w").Trace().Str("").Op(kActionSetTarget2); },
         "5\n"},
        {"a variable", [](ActionAssembler& a) { a.GetVar("/:v").Trace().GetVar("/kid:w").Trace(); }, "two\n5\n"},
        {"_root", [](ActionAssembler& a) { a.GetVar("_root").Str("v").Op(kGetMember).Trace(); }, "two\n"},
        {"a locked root",
         [](ActionAssembler& a) {
             a.GetVar("kid").Str("_lockroot").Bool(true).Op(kSetMember);
             a.SetTarget("kid").GetVar("/:w").Trace().SetTarget("");
             a.SetTarget("kid").SetTarget("/").GetVar("v").Trace().SetTarget("");
         },
         "5\ntwo\n"},
        // A target's _root passes over a locked root, as its leading slash does; a read of
        // _root stops there.
        {"a locked root and a target's _root",
         [](ActionAssembler& a) {
             a.GetVar("kid").Str("_lockroot").Bool(true).Op(kSetMember);
             a.SetTarget("kid._root").GetVar("w").Trace().SetTarget("");
             a.SetTarget("kid").GetVar("_root").Str("w").Op(kGetMember).Trace().SetTarget("");
         },
         "undefined\n5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto kid = [](const char* w) {
            SwfBuilder inner(7);
            inner.DoAction(ActionAssembler().Str("w").Str(w).Op(kActionSetVariable).Op(kActionStop).Bytes()).ShowFrame();
            return inner;
        };
        SwfBuilder levelSwf(7);
        levelSwf.DefineSprite(7, kid("5"));
        std::string name = "kid";
        levelSwf.PlaceObject2(1, 7, nullptr, &name);
        levelSwf.DoAction(ActionAssembler().Str("v").Str("two").Op(kActionSetVariable).Bytes()).ShowFrame();
        ActionAssembler code;
        c.code(code);
        code.Op(kActionStop);
        levelSwf.DoAction(code.Bytes()).ShowFrame();
        // Level 0 has a kid of its own, and a v.
        SwfBuilder swf(7);
        swf.DefineSprite(7, kid("zero kid"));
        swf.PlaceObject2(1, 7, nullptr, &name);
        swf.DoAction(ActionAssembler().Str("v").Str("zero").Op(kActionSetVariable).Op(kActionStop).Bytes()).ShowFrame();
        EXPECT_EQ(TracedWithLevel2(swf, levelSwf), c.out);
    }
}

// A named sprite "kid" holding a 40 by 20 pixel shape, with `script` on the second frame.
std::vector<uint8_t> KidMovie(const ActionAssembler& script, uint8_t version = 6)
{
    SwfBuilder inner(version);
    inner.PlaceObject2(1, 3).ShowFrame().ShowFrame();
    SwfBuilder swf(version);
    swf.DefineShape(3, {0, 800, 0, 400});
    swf.DefineSprite(7, inner);
    std::string name = "kid";
    swf.PlaceObject2(1, 7, nullptr, &name).ShowFrame();
    swf.DoAction(script.Bytes()).ShowFrame();
    return swf.Build();
}

TEST(TimelineActionsTest, ClipPropertiesReadBackWhatScriptSet)
{
    struct Case {
        int32_t index;
        const char* set; // null: read only
        const char* expected;
    };
    const Case cases[] = {
        {kPropXScale, nullptr, "100"},     {kPropWidth, nullptr, "40"},     {kPropHeight, nullptr, "20"},
        {kPropXScale, "50", "50"},         {kPropWidth, nullptr, "20"},     {kPropYScale, "300", "300"},
        {kPropHeight, nullptr, "60"},      {kPropRotation, "90", "90"},     {kPropXScale, nullptr, "50"},
        {kPropRotation, "270", "-90"},     {kPropRotation, "0", "0"},       {kPropWidth, "80", "80"},
        {kPropXScale, nullptr, "200"},     {kPropHeight, "10", "10"},       {kPropYScale, nullptr, "50"},
        {kPropAlpha, nullptr, "100"},      {kPropAlpha, "50", "50"},        {kPropVisible, nullptr, "true"},
        {kPropVisible, "0", "false"},      {kPropVisible, "1", "true"},     {kPropCurrentFrame, nullptr, "2"},
        {kPropTotalFrames, nullptr, "2"},  {kPropFramesLoaded, nullptr, "2"}, {kPropTarget, nullptr, "/kid"},
        {kPropDropTarget, nullptr, ""},    {kPropQuality, nullptr, "HIGH"}, {kPropQuality, "low", "LOW"},
        {kPropHighQuality, "2", "2"},      {kPropQuality, nullptr, "BEST"}, {kPropFocusRect, "0", "false"},
        {kPropSoundBufTime, "9", "9"},     {kPropTotalFrames, "7", "2"},    {kPropX, "1.5", "1.5"},
    };
    ActionAssembler a;
    std::string expected;
    for (const Case& c : cases) {
        if (c.set)
            a.Str("kid").Int(c.index).Str(c.set).Op(kActionSetProperty);
        a.Str("kid").Int(c.index).Op(kActionGetProperty).Trace();
        expected += std::string(c.expected) + "\n";
    }
    Player p(KidMovie(a));
    p.Frames(1);
    EXPECT_EQ(p.out, expected);
}

// What values that are no number do to the properties that take a number, what text names a
// clip, and how older movies read the focus rectangle setting.
TEST(TimelineActionsTest, ClipPropertyValuesByVersion)
{
    struct Case {
        const char* name;
        uint8_t version;
        const char* member;
        std::function<void(ActionAssembler&)> value; // null: read only
        const char* expected;
    };
    const auto nan = [](ActionAssembler& a) { a.Double(NAN); };
    const auto undefined = [](ActionAssembler& a) { a.Undefined(); };
    const Case cases[] = {
        {"NaN leaves a clip shown", 6, "_visible", nan, "true"},
        {"undefined is NaN from version 7", 7, "_visible", undefined, "true"},
        {"undefined is 0 before version 7", 6, "_visible", undefined, "false"},
        {"the focus rectangle of a version 5 movie is a number", 5, "_focusrect", nullptr, "1"},
        {"and is set by a number", 5, "_focusrect", [](ActionAssembler& a) { a.Int(0); }, "0"},
        {"NaN leaves it on", 5, "_focusrect", nan, "1"},
        {"a name from a string", 6, "_name", [](ActionAssembler& a) { a.Str("other"); }, "other"},
        {"a name from a number", 6, "_name", [](ActionAssembler& a) { a.Int(5); }, "5"},
        {"a name from a boolean", 6, "_name", [](ActionAssembler& a) { a.Bool(true); }, "true"},
        {"a name from undefined from version 7", 7, "_name", undefined, "undefined"},
        {"a name from undefined before version 7", 6, "_name", undefined, ""},
        {"a name from an object's toString", 6, "_name",
         [](ActionAssembler& a) {
             ActionAssembler text;
             text.Str("made").Op(kActionReturn);
             a.Str("toString").DefineFunction("", {}, text).Int(1).Op(kActionInitObject);
         },
         "made"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read through a reference: a new name no longer finds the clip by its old one.
        constexpr uint8_t kGetMember = 0x4E;
        ActionAssembler a;
        a.Str("k").GetVar("kid").Op(kActionSetVariable);
        if (c.value) {
            a.Str("kid").Int(ClipPropertyIndex(c.member, true));
            c.value(a);
            a.Op(kActionSetProperty);
        }
        a.GetVar("k").Str(c.member).Op(kGetMember).Trace();
        Player p(KidMovie(a, c.version));
        p.Frames(1);
        EXPECT_EQ(p.out, std::string(c.expected) + "\n");
    }
}

TEST(TimelineActionsTest, ClipPropertiesReachTheDisplayNode)
{
    ActionAssembler a;
    a.Str("kid").Int(kPropAlpha).Int(25).Op(kActionSetProperty);
    a.Str("kid").Int(kPropVisible).Bool(false).Op(kActionSetProperty);
    a.Str("kid").Int(kPropXScale).Int(200).Op(kActionSetProperty);
    a.Str("kid").Int(kPropRotation).Int(90).Op(kActionSetProperty);
    Player p(KidMovie(a));
    p.Frames(1);
    ScriptThread* kid = p.runner.Child(p.movie.get(), "kid", true);
    ASSERT_NE(kid, nullptr);
    SObject* node = kid->rootObject;
    EXPECT_EQ(node->cxform.multiply[ColorTransform::kAlpha], 64);
    EXPECT_TRUE(node->cxform.flags & ColorTransform::kHasMultiply);
    EXPECT_FALSE(node->flags & SObject::kVisible);
    // Quarter turn of a doubled width: x maps to y twice over, y to -x.
    EXPECT_DOUBLE_EQ(node->matrix.GetA(), 0);
    EXPECT_DOUBLE_EQ(node->matrix.GetB(), 2);
    EXPECT_DOUBLE_EQ(node->matrix.GetC(), -1);
    EXPECT_DOUBLE_EQ(node->matrix.GetD(), 0);
}

// Setting _alpha, _width or _height takes a placed clip from its timeline in any version: a
// later move of its depth no longer places it. Other properties leave it to the timeline.
TEST(TimelineActionsTest, AlphaAndSizeTakeTheClipFromItsTimeline)
{
    struct Case {
        int32_t index; // -1: no property set
        int32_t value;
        bool timelineMoves;
    };
    const Case cases[] = {
        {-1, 0, true},
        {kPropX, 0, true},
        {kPropAlpha, 50, false},
        {kPropAlpha, 100, false}, // the value it had: still the script's
        {kPropWidth, 10, false},
        {kPropHeight, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        ActionAssembler a;
        if (c.index >= 0)
            a.Str("kid").Int(c.index).Int(c.value).Op(kActionSetProperty);
        SwfBuilder inner(6);
        inner.PlaceObject2(1, 3).ShowFrame();
        SwfBuilder swf(6);
        swf.DefineShape(3, {0, 800, 0, 400});
        swf.DefineSprite(7, inner);
        std::string name = "kid";
        swf.PlaceObject2(1, 7, nullptr, &name).ShowFrame();
        swf.DoAction(a.Bytes()).ShowFrame();
        swftest::Matrix moved;
        moved.tx = 2000;
        swf.PlaceObject2(1, -1, &moved, nullptr, true).ShowFrame();
        Player p(swf.Build());
        p.Frames(2);
        ScriptThread* kid = p.runner.Child(p.movie.get(), "kid", true);
        ASSERT_NE(kid, nullptr);
        EXPECT_EQ(kid->rootObject->matrix.tx, c.timelineMoves ? 2000 : 0);
    }
}

// blendMode and cacheAsBitmap are members of a clip (from version 8) that reach its display
// node; what does not convert to a mode leaves the mode as it was.
TEST(TimelineActionsTest, BlendModeAndCacheAsBitmapMembers)
{
    struct Step {
        void (*push)(ActionAssembler&); // the value stored, or null to only read
        const char* member;
        const char* traced;
    };
    const Step steps[] = {
        {nullptr, "blendMode", "normal"},
        {[](ActionAssembler& a) { a.Str("multiply"); }, "blendMode", "multiply"},
        {[](ActionAssembler& a) { a.Int(14); }, "blendMode", "hardlight"},
        {[](ActionAssembler& a) { a.Str("shiny"); }, "blendMode", "hardlight"},
        {[](ActionAssembler& a) { a.Int(99); }, "blendMode", "hardlight"},
        {[](ActionAssembler& a) { a.Null(); }, "blendMode", "normal"},
        {[](ActionAssembler& a) { a.Str("opaque"); }, "blendMode", "undefined"},
        {nullptr, "cacheAsBitmap", "false"},
        {[](ActionAssembler& a) { a.Bool(true); }, "cacheAsBitmap", "true"},
        {[](ActionAssembler& a) { a.Int(0); }, "cacheAsBitmap", "false"},
    };
    ActionAssembler a;
    std::string expected;
    for (const Step& s : steps) {
        if (s.push) {
            a.GetVar("kid").Str(s.member);
            s.push(a);
            a.Op(kActionSetMember);
        }
        a.GetVar("kid").Str(s.member).Op(kActionGetMember).Trace();
        expected += std::string(s.traced) + "\n";
    }
    // Script properties answer the player core's questions; null is false.
    a.GetVar("kid").Str("trackAsMenu").Bool(true).Op(kActionSetMember);
    a.GetVar("kid").Str("nothing").Null().Op(kActionSetMember);
    Player p(KidMovie(a, 8));
    p.Frames(1);
    EXPECT_EQ(p.out, expected);
    ScriptThread* kid = p.runner.Child(p.movie.get(), "kid", true);
    ASSERT_NE(kid, nullptr);
    SObject* node = kid->rootObject;
    EXPECT_EQ(node->blendMode, 0);
    // Clips before version 9 are not recorded as touched by script.
    EXPECT_FALSE(node->flags & SObject::kScriptModified);
    ASSERT_NE(node->Aux().ownRenderTarget, nullptr);
    EXPECT_TRUE(node->GetTrackAsMenu());
    EXPECT_FALSE(node->GetBooleanProperty("noSuchProperty", false));
    EXPECT_TRUE(node->GetBooleanProperty("noSuchProperty", true));
    EXPECT_FALSE(node->GetBooleanProperty("nothing", true));
}

// A three-frame movie with a clip "kid" of the sprite, whose first frame runs `actions`; with
// `whole` false its last ShowFrame and End are held back, so the third frame has not arrived.
// What it traces over its first frame, and with `advance` over the next as well.
std::string StreamedMovieOut(const ActionAssembler& actions, SwfBuilder& inner, bool whole, bool advance)
{
    SwfBuilder swf(6);
    swf.DefineSprite(7, inner);
    std::string name = "kid";
    swf.PlaceObject2(1, 7, nullptr, &name);
    swf.DoAction(actions.Bytes()).ShowFrame();
    swf.ShowFrame().ShowFrame();
    const std::vector<uint8_t> bytes = swf.Build();
    DisplayList list;
    std::string out;
    ActionRunner runner{list, nullptr, [&out](const std::string& line) { out += line + "\n"; }};
    ScriptPlayer movie(&list);
    list.RegisterTimeline(&movie);
    const int32_t part = whole ? int32_t(bytes.size()) : int32_t(bytes.size()) - 4;
    movie.PushStreamData(bytes.data(), part);
    if (whole) {
        movie.FinishStreamData();
        movie.StreamComplete(true);
    }
    runner.SetRoot(&movie);
    runner.RunQueued();
    if (advance) {
        list.AdvanceFrame();
        runner.RunQueued();
    }
    return out;
}

TEST(TimelineActionsTest, WaitForFrameSkipsUntilTheFrameArrives)
{
    // Frame 1 waits for the third frame (by index and by number), skipping the push and trace after each.
    ActionAssembler a;
    a.Op(kActionWaitForFrame, {2, 0, 2}).Str("wait 1").Trace();
    a.Int(3).Op(kActionWaitForFrame2, {2}).Str("wait 2").Trace();
    a.Str("kid:1").Op(kActionWaitForFrame2, {2}).Str("sprite").Trace();
    a.GetVar("_framesloaded").Trace().Op(kActionStop);
    SwfBuilder inner(6);
    inner.ShowFrame();
    for (bool whole : {false, true})
        EXPECT_EQ(StreamedMovieOut(a, inner, whole, true), whole ? "wait 1\nwait 2\nsprite\n3\n" : "sprite\n1\n")
            << whole;
}

// WaitForFrame2 names its frame as GotoFrame2 does, labels too, and waits on what the movie of
// the code's target has loaded, whichever clip the frame names.
TEST(TimelineActionsTest, WaitForFrame2CountsTheTargetsMovieAndResolvesLabels)
{
    ActionAssembler a;
    a.Str("kid:3").Op(kActionWaitForFrame2, {2}).Str("kid 3").Trace();
    a.Str("kid:third").Op(kActionWaitForFrame2, {2}).Str("label").Trace();
    a.Str("nowhere").Op(kActionWaitForFrame2, {2}).Str("no label").Trace();
    a.Op(kActionStop);
    // The sprite, whole once defined, has three frames; the movie has two of its three.
    SwfBuilder inner(6);
    inner.ShowFrame().ShowFrame().FrameLabel("third").ShowFrame();
    for (bool whole : {false, true})
        EXPECT_EQ(StreamedMovieOut(a, inner, whole, false), whole ? "kid 3\nlabel\nno label\n" : "no label\n")
            << whole;
}

// WaitForFrame too waits on what the target's movie has loaded, not on the frames of the clip
// it targets: a sprite is whole once defined while the movie around it is still arriving.
TEST(TimelineActionsTest, WaitForFrameCountsTheTargetsMovie)
{
    ActionAssembler a;
    a.SetTarget("kid").Op(kActionWaitForFrame, {2, 0, 2}).Str("kid waits").Trace();
    a.SetTarget("").Op(kActionStop);
    SwfBuilder inner(6);
    inner.ShowFrame().ShowFrame().ShowFrame();
    for (bool whole : {false, true})
        EXPECT_EQ(StreamedMovieOut(a, inner, whole, false), whole ? "kid waits\n" : "") << whole;
}

TEST(TimelineActionsTest, RemoveSpriteTakesOnlyScriptDepthClips)
{
    SwfBuilder inner(6);
    inner.ShowFrame();
    SwfBuilder swf(6);
    swf.DefineSprite(7, inner);
    std::string low = "low", high = "high";
    swf.PlaceObject2(1, 7, nullptr, &low).PlaceObject2(0x4000, 7, nullptr, &high).ShowFrame();
    ActionAssembler a;
    a.Str("low").Op(kActionRemoveSprite).Str("high").Op(kActionRemoveSprite);
    a.GetVar("low").Op(kActionTypeOf).Trace().GetVar("high").Op(kActionTypeOf).Trace();
    swf.DoAction(a.Bytes()).ShowFrame();
    Player p(swf.Build());
    p.Frames(1);
    EXPECT_EQ(p.out, "movieclip\nundefined\n");
    int32_t depths = 0;
    for (SObject* c = p.movie->rootObject->firstChild; c; c = c->nextSibling)
        depths += c->destroyed ? 0 : c->depth + 1;
    EXPECT_EQ(depths, 2); // only the clip at depth 1 is left
}

TEST(TimelineActionsTest, ABrokenBlockStopsItsQueueButNotThePlayer)
{
    SwfBuilder swf(6);
    std::vector<uint8_t> broken = {0x96, 0x40, 0x00, 0x07};
    swf.DoAction(broken).DoAction(TraceText("same frame")).ShowFrame();
    swf.DoAction(TraceText("next frame")).ShowFrame();
    Player p(swf.Build());
    p.Frames(1);
    EXPECT_NE(p.out.find("reaches past the end"), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("same frame"), std::string::npos);
    EXPECT_NE(p.out.find("next frame"), std::string::npos);
    EXPECT_EQ(p.runner.Aborts(), 1);
}

// A label or target name without its end inside its action is damaged data, not the empty
// name: the running actions stop, and the next frame's run again.
TEST(TimelineActionsTest, ALabelOrTargetCutShortStopsTheRunningActions)
{
    const struct {
        const char* name;
        uint8_t code;
        const char* message;
    } cases[] = {
        {"GoToLabel", kActionGoToLabel, "A GoToLabel action is cut short"},
        {"SetTarget", kActionSetTarget, "A SetTarget action is cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SwfBuilder swf(6);
        ActionAssembler a;
        a.Op(c.code, {'k', 'i', 'd'});
        swf.DoAction(TraceText("same frame", a)).ShowFrame();
        swf.DoAction(TraceText("next frame")).ShowFrame();
        Player p(swf.Build());
        p.Frames(1);
        EXPECT_NE(p.out.find(c.message), std::string::npos) << p.out;
        EXPECT_EQ(p.out.find("same frame"), std::string::npos);
        EXPECT_NE(p.out.find("next frame"), std::string::npos);
        EXPECT_EQ(p.runner.Aborts(), 1);
    }
}

// A function whose clip went runs all the same, and acts on the timeline that calls it: the
// root movie's _name (empty) stands where the removed clip's was.
TEST(TimelineActionsTest, FunctionsOfARemovedClipStayCallable)
{
    SwfBuilder innerSwf(6);
    ActionAssembler body;
    body.Str("still here").Trace().GetVar("_name").Trace();
    ActionAssembler define;
    define.GetVar("_global").Str("f").DefineFunction("", {}, body).Op(kActionSetMember);
    innerSwf.DoAction(define.Bytes()).ShowFrame();
    SwfBuilder swf(6);
    swf.DefineSprite(7, innerSwf);
    std::string name = "kid";
    swf.PlaceObject2(1, 7, nullptr, &name).ShowFrame();
    swf.RemoveObject2(1);
    ActionAssembler call;
    call.Int(0).Str("f").Op(kActionCallFunction).Op(kActionPop).GetVar("kid").Op(kActionTypeOf).Trace();
    swf.DoAction(call.Bytes()).ShowFrame();
    Player p(swf.Build());
    p.Frames(1);
    EXPECT_EQ(p.out, "still here\n\nundefined\n");
}

} // namespace

namespace {

// PlaceObject2 placing sprite 7 at depth 1 as "kid", with one clip-action record for each
// event that traces `text`.
std::vector<uint8_t> PlaceKidTracing(const std::vector<std::pair<uint32_t, const char*>>& records)
{
    uint32_t all = 0;
    for (const auto& r : records)
        all |= r.first;
    swftest::Writer place;
    place.U8(0x80 | 0x20 | 0x02).U16(1).U16(7).Str("kid");
    place.U16(0).U32(all);
    for (const auto& [event, text] : records) {
        const std::vector<uint8_t> code = TraceText(text);
        place.U32(event).U32(uint32_t(code.size())).Raw(code);
    }
    place.U32(0);
    return place.bytes;
}

TEST(TimelineActionsTest, ClipActionsRunOnTheEventsTheyAnswer)
{
    const std::vector<uint8_t> place = PlaceKidTracing({{kClipEnterFrame, "enter frame"}, {kClipUnload, "unload"}});
    SwfBuilder inner(6);
    inner.ShowFrame();
    SwfBuilder swf(6);
    swf.DefineSprite(7, inner).Tag(26, place).DoAction(TraceText("frame 1")).ShowFrame();
    swf.DoAction(TraceText("frame 2")).ShowFrame();
    swf.RemoveObject2(1).DoAction(TraceText("frame 3")).ShowFrame();
    ActionAssembler stop;
    stop.Op(kActionStop);
    swf.DoAction(stop.Bytes()).ShowFrame();
    Player p(swf.Build());
    p.Frames(3);
    // The clip's frames follow its parent's; once removed it plays none.
    EXPECT_EQ(p.out, "frame 1\nframe 2\nenter frame\nunload\nframe 3\n");
    EXPECT_EQ(p.movie->rootObject->firstChild, nullptr); // gone once its unload actions ran
}

} // namespace

namespace {

TEST(TimelineActionsTest, TheQueryOfTheMoviesUrlSetsRootVariables)
{
    struct Case {
        uint8_t version;
        const char* url;
        const char* traced;
    } cases[] = {
        // Undefined reads as "" before version 7; an escape cut short is dropped.
        {6, "http://a.example/m.swf?name=Kes+trel&n=%34%32&empty=&bare&bad=%4&#a=b", "Kes trel|42|||||\n"},
        {6, "http://a.example/m.swf#x?name=no", "||||||\n"},
        {5, "http://a.example/m.swf?name=%E9", "\xC3\xA9||||||\n"},
        {8, "http://a.example/m.swf?n=8", "undefined|8|undefined|undefined|undefined|undefined|undefined\n"},
    };
    for (const Case& c : cases) {
        ActionAssembler a;
        bool first = true;
        for (const char* name : {"name", "n", "empty", "bare", "missing", "bad", "a"}) {
            a.GetVar(name);
            if (!first)
                a.Op(kActionAdd2);
            if (std::string(name) != "a")
                a.Str("|").Op(kActionAdd2);
            first = false;
        }
        a.Trace();
        SwfBuilder swf(c.version);
        swf.DoAction(a.Bytes()).ShowFrame();
        Player p(swf.Build(), c.url);
        EXPECT_EQ(p.out, c.traced) << c.url;
    }
}

TEST(TimelineActionsTest, ThePlayersVariablesSetRootVariablesAfterTheQuery)
{
    ActionAssembler a;
    a.GetVar("a").Str("|").Op(kActionAdd2).GetVar("b").Op(kActionAdd2).Str("|").Op(kActionAdd2);
    a.GetVar("c").Op(kActionAdd2).Trace();
    SwfBuilder swf(7);
    swf.DoAction(a.Bytes()).ShowFrame();
    Player p(swf.Build(), "http://a.example/m.swf?a=query&b=q", "b=page&c=%C3%A9");
    EXPECT_EQ(p.out, "query|page|\xC3\xA9\n");
}

} // namespace

namespace {

TEST(TimelineActionsTest, ClipEventHandlersAreCalledOnTheirClips)
{
    // kid.onEnterFrame traces; kid.onunload (any case) traces once the clip goes.
    ActionAssembler enter;
    enter.Str("enter ").GetVar("this").Str("_name").Op(kActionGetMember).Op(kActionAdd2).Trace();
    ActionAssembler unload;
    unload.Str("unload ").GetVar("this").Str("_name").Op(kActionGetMember).Op(kActionAdd2).Trace();
    ActionAssembler set;
    set.GetVar("kid").Str("onEnterFrame").DefineFunction("", {}, enter).Op(kActionSetMember);
    set.GetVar("kid").Str("onunload").DefineFunction("", {}, unload).Op(kActionSetMember);
    SwfBuilder inner(6);
    inner.ShowFrame();
    SwfBuilder swf(6);
    std::string name = "kid";
    swf.DefineSprite(7, inner).PlaceObject2(1, 7, nullptr, &name).DoAction(set.Bytes()).ShowFrame();
    swf.ShowFrame();
    swf.RemoveObject2(1).ShowFrame();
    ActionAssembler stop;
    stop.Op(kActionStop);
    swf.DoAction(stop.Bytes()).ShowFrame();
    Player p(swf.Build());
    p.Frames(3);
    EXPECT_EQ(p.out, "enter kid\nunload kid\n");
    EXPECT_EQ(p.movie->rootObject->firstChild, nullptr);
    EXPECT_EQ(p.runner.Interp().ClipHandlerMask(p.movie.get()), 0u);
}

// A placed clip hears its initialize event before the frame's scripts, and its load event
// queued at the placement; a clip of version 6 whose definition holds no tags hears no load.
TEST(TimelineActionsTest, PlacedClipsHearInitializeAndLoad)
{
    for (bool tags : {true, false}) {
        const std::vector<uint8_t> place = PlaceKidTracing({{kClipInitialize, "initialize"}, {kClipLoad, "load"}});
        SwfBuilder inner(6);
        if (tags)
            inner.ShowFrame();
        SwfBuilder swf(6);
        ActionAssembler stop;
        stop.Op(kActionStop);
        swf.DefineSprite(7, inner).Tag(26, place).DoAction(TraceText("frame 1")).DoAction(stop.Bytes()).ShowFrame();
        Player p(swf.Build());
        p.Frames(1);
        EXPECT_EQ(p.out, tags ? "initialize\nload\nframe 1\n" : "initialize\nframe 1\n") << tags;
    }
}

TEST(TimelineActionsTest, AClipsConstructActionsRunAtOnceWhenItIsPlaced)
{
    // The frame's code comes first in the tags and its initialize actions are queued ahead of
    // it, its load actions after it: the construct actions ran before all of them.
    const std::vector<uint8_t> place =
        PlaceKidTracing({{kClipLoad, "load"}, {kClipConstruct, "construct"}, {kClipInitialize, "initialize"}});
    SwfBuilder inner(7);
    inner.ShowFrame();
    SwfBuilder swf(7);
    ActionAssembler stop;
    stop.Op(kActionStop);
    swf.DefineSprite(7, inner).DoAction(TraceText("frame 1")).Tag(26, place).DoAction(stop.Bytes()).ShowFrame();
    Player p(swf.Build());
    p.Frames(1);
    EXPECT_EQ(p.out, "construct\ninitialize\nframe 1\nload\n");
}

} // namespace
