// Level 0 going: unloadMovieNum(0), an empty URL loaded into level 0 and _level0's own
// unloadMovie empty the whole stage; a movie loaded into level 0 takes the root's place, with
// the levels above, the root's variables and the intervals gone and the global object kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "kestrel/player/IntervalMgr.h"

namespace {

using avm1test::Code;
using avm1test::Fn;
using avm1test::Get;
using avm1test::Let;
using avm1test::New;
using avm1test::Out;
using avm1test::Put;
using avm1test::Seq;
using avm1test::Var;

Code T(std::string s) {
    return [s](swftest::ActionAssembler& a) { a.Str(s); };
}
Code Cat(Code a, Code b) { return avm1test::Op2(std::move(a), std::move(b), avm1::kActionAdd2); }
// loadMovieNum(url, level): an empty URL unloads the level.
Code LoadNum(const std::string& url, int level) {
    return [url, level](swftest::ActionAssembler& a) {
        a.Str(url).Str("_level" + std::to_string(level)).Op(avm1::kActionGetURL2, {0});
    };
}
Code Interval() {
    return avm1test::Do([](swftest::ActionAssembler& a) {
        a.Int(100000);
        Fn({}, Out(T("tick")))(a);
        a.Int(2).Str("setInterval").Op(avm1::kActionCallFunction);
    });
}
// Loads child.swf into level 4 and, once it is there, runs `then`.
Code AfterLevelFour(Code then) {
    return Seq({Let("mcl", New("MovieClipLoader", {})), Let("l", avm1test::Obj({})),
                Put(Var("l"), T("onLoadInit"), Fn({"t"}, Seq({then, Out(T("asked"))}))),
                avm1test::Do(avm1test::Call(Var("mcl"), "addListener", {Var("l")})),
                avm1test::Do(avm1test::Call(Var("mcl"), "loadClip", {T("child.swf"), [](swftest::ActionAssembler& a) {
                                                                         a.Int(4);
                                                                     }}))});
}

class LevelZero : public LoadingPlayer {
protected:
    void Run(Code script) {
        swftest::ActionAssembler a;
        script(a);
        Play(Parent(a));
        ServeUntil([&] { return std::find(traces.begin(), traces.end(), "asked") != traces.end(); });
        // The frame's end serves what the handler asked for.
        player_.ProcessURLQueue(false);
    }
    size_t Intervals() { return player_.Intervals() ? player_.Intervals()->Count() : 0; }
};

// unloadMovieNum(0), _level0.unloadMovie() and _root.unloadMovie() asked by the root's own
// code, each in a player of its own.
class LevelZeroGoing : public LevelZero, public ::testing::WithParamInterface<int> {};

TEST_P(LevelZeroGoing, EmptiesTheWholeStage) {
    Write("child.swf", ChildMovie("child here"));
    const Code unloads[] = {
        LoadNum("", 0),
        avm1test::Do(avm1test::Call(Var("_level0"), "unloadMovie")),
        avm1test::Do(avm1test::Call(Var("_root"), "unloadMovie")),
    };
    Run(Seq({Interval(), AfterLevelFour(unloads[GetParam()])}));
    EXPECT_EQ(nullptr, player_.MovieAtLevel(4));
    EXPECT_EQ(nullptr, scripts_.List().Root()->firstChild);
    EXPECT_FALSE(file_.movie.started);
    EXPECT_EQ(0u, Intervals());
}

INSTANTIATE_TEST_SUITE_P(Ways, LevelZeroGoing, ::testing::Values(0, 1, 2));

// Asked while the stage plays, the unload of level 3 (which holds nothing) leaves level 0 and
// its level 4 alone.
TEST_F(LevelZero, AnotherLevelsUnloadLeavesTheRoot) {
    Write("child.swf", ChildMovie("child here"));
    Run(Seq({Interval(), AfterLevelFour(LoadNum("", 3))}));
    EXPECT_NE(nullptr, player_.MovieAtLevel(4));
    EXPECT_TRUE(file_.movie.started);
    EXPECT_EQ(1u, Intervals());
}

TEST_F(LevelZero, AMovieLoadedThereReplacesTheRoot) {
    Write("child.swf", ChildMovie("child here"));
    swftest::SwfBuilder next(8, {0, 3000, 0, 1000});
    next.DefineShape(1, {0, 400, 0, 400}).PlaceObject2(1, 1);
    swftest::ActionAssembler code;
    Out(Cat(Cat(T("next "), avm1test::TypeOf(Get(Var("_root"), T("kept")))),
            Cat(T(" "), Get(Var("_global"), T("g")))))(code);
    Out(Cat(T("level4 "), avm1test::TypeOf(Var("_level4"))))(code);
    next.DoAction(code.Bytes());
    next.ShowFrame().End();
    Write("next.swf", next.Build());
    swftest::ActionAssembler parent;
    Seq({Put(Var("_root"), T("kept"), T("yes")), Put(Var("_global"), T("g"), T("global kept")), Interval(),
         AfterLevelFour(LoadNum("next.swf", 0))})(parent);
    Play(Parent(parent));
    ServeUntil([&] { return std::find(traces.begin(), traces.end(), "level4 undefined") != traces.end(); });
    // The root's variables went with it; the global object stayed.
    EXPECT_NE(std::find(traces.begin(), traces.end(), "next undefined global kept"), traces.end());
    EXPECT_EQ(nullptr, player_.MovieAtLevel(4));
    EXPECT_EQ(0u, Intervals());
    EXPECT_TRUE(file_.movie.started);
    EXPECT_NE(std::string::npos, file_.movie.url.find("next.swf"));
    int32_t w = 0, h = 0;
    file_.movie.GetStageSize(&w, &h);
    EXPECT_EQ(150, w);
    EXPECT_EQ(50, h);
}

} // namespace
