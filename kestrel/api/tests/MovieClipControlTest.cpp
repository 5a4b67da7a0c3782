// MovieClip's timeline control: jumps made inside a frame script wait until it returns,
// the loaded-frame count, the current scene's labels, the button-like flags and the
// argument checks of addFrameScript.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/FrameLabelObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/Toplevel.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/WorkerMovies.h"

using namespace kestrel_api_test;

namespace {

std::vector<std::string> PlayFrames(const MovieSpec& spec, int frames)
{
    TestHeap();
    Movie m(BuildMovie(spec));
    for (int i = 1; i < frames; ++i)
        m.Frame();
    return m.lines;
}

std::string Method(const std::string& name, const std::string& body)
{
    return "    method " + name + "() : void {\n        getlocal0\n        pushscope\n" + body +
           "        returnvoid\n    }\n";
}

std::string AddScript(int frame, const std::string& method)
{
    return "        getlocal0\n        pushbyte " + std::to_string(frame) + "\n        getlocal0\n        getproperty " +
           method + "\n        callpropvoid addFrameScript, 2\n";
}

const std::string kCurrentFrame = Trace("        getlocal0\n        getproperty currentFrame\n");

TEST(MovieClipControl, AJumpInsideAFrameScriptWaitsUntilItReturns)
{
    // Frame 1 jumps to 3 and still sees frame 1; then plays, which the waiting jump undoes:
    // frame 3's script runs next and the clip stays there.
    std::string f1 = "        getlocal0\n        pushbyte 3\n        callpropvoid gotoAndStop, 1\n" + kCurrentFrame +
                     "        getlocal0\n        callpropvoid play, 0\n";
    std::string f3 = Trace("        pushstring \"frame 3\"\n") + kCurrentFrame +
                     Trace("        getlocal0\n        getproperty isPlaying\n");
    MovieSpec spec;
    spec.source = DocumentSource(AddScript(0, "f1") + AddScript(2, "f3"), Method("f1", f1) + Method("f3", f3));
    spec.frames = 4;
    std::vector<std::string> lines = PlayFrames(spec, 3);
    EXPECT_EQ(lines, (std::vector<std::string>{"1", "frame 3", "3", "false"})) << Joined(lines);
}

TEST(MovieClipControl, AJumpOutsideFrameScriptsRunsTheNewFramesScriptFirstFromVersion10)
{
    // The constructor jumps to frame 3: from version 10 on its script runs before the jump
    // returns, before that at the end of the frame.
    struct Case {
        uint8_t version;
        std::vector<std::string> expected;
    } cases[] = {
        {10, {"frame 3", "after the jump"}},
        {9, {"after the jump", "frame 3"}},
    };
    for (const Case& c : cases) {
        MovieSpec spec;
        spec.version = c.version;
        spec.source = DocumentSource(AddScript(2, "f3") + "        getlocal0\n        pushbyte 3\n"
                                                          "        callpropvoid gotoAndStop, 1\n" +
                                         Trace("        pushstring \"after the jump\"\n"),
                                     Method("f3", Trace("        pushstring \"frame 3\"\n")));
        spec.frames = 3;
        std::vector<std::string> lines = PlayFrames(spec, 1);
        EXPECT_EQ(lines, c.expected) << int(c.version) << "\n" << Joined(lines);
    }
}

TEST(MovieClipControl, ALabelNamingNoFrameThrowsFromVersion11AndLeadsToFrameOneBefore)
{
    // Without a scene table: older content lands on the first frame, newer gets 2109.
    struct Case {
        uint8_t version;
        std::vector<std::string> expected;
    } cases[] = {
        {10, {"1"}},
        {11, {"ArgumentError: Error #2109: Frame label nowhere not found in scene nowhere."}},
        {43, {"ArgumentError: Error #2109: Frame label nowhere not found in scene nowhere."}},
    };
    for (const Case& c : cases) {
        MovieSpec spec;
        spec.version = c.version;
        spec.source = DocumentSource("        getlocal0\n        pushbyte 2\n        callpropvoid gotoAndStop, 1\n"
                                     "        getlocal0\n        pushstring \"nowhere\"\n"
                                     "        callpropvoid gotoAndStop, 1\n" +
                                     kCurrentFrame);
        spec.frames = 3;
        spec.labels = {"start", "", "end"};
        std::vector<std::string> lines = PlayFrames(spec, 1);
        lines.erase(std::remove_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("\tat ", 0) == 0; }),
                    lines.end());
        EXPECT_EQ(lines, c.expected) << int(c.version) << "\n" << Joined(lines);
    }
}

TEST(MovieClipControl, LoadedFramesLabelsAndFlags)
{
    std::string ctor = Trace("        getlocal0\n        getproperty framesLoaded\n") +
                       Trace("        getlocal0\n        getproperty isPlaying\n") +
                       Trace("        getlocal0\n        getproperty currentLabels\n        getproperty length\n") +
                       Trace("        getlocal0\n        getproperty currentLabels\n        pushbyte 1\n"
                             "        getproperty MultinameL([PackageNamespace(\"\")])\n        getproperty name\n") +
                       Trace("        getlocal0\n        getproperty enabled\n") +
                       "        getlocal0\n        pushfalse\n        setproperty enabled\n" +
                       Trace("        getlocal0\n        getproperty enabled\n") +
                       Trace("        getlocal0\n        getproperty trackAsMenu\n") +
                       "        getlocal0\n        pushtrue\n        setproperty trackAsMenu\n" +
                       Trace("        getlocal0\n        getproperty trackAsMenu\n");
    MovieSpec spec;
    spec.source = DocumentSource(ctor);
    spec.frames = 3;
    spec.labels = {"start", "", "end"};
    std::vector<std::string> lines = PlayFrames(spec, 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"3", "true", "2", "end", "true", "false", "false", "true"}))
        << Joined(lines);
}

// A frame may carry several labels: the scene lists them all, and the last is the frame's.
TEST(MovieClipControl, AFrameOfTwoLabelsListsBoth)
{
    auto label = [](int i, const char* member) {
        return Trace("        getlocal0\n        getproperty currentLabels\n        pushbyte " + std::to_string(i) +
                     "\n        getproperty MultinameL([PackageNamespace(\"\")])\n        getproperty " + member + "\n");
    };
    const std::string ctor =
        Trace("        getlocal0\n        getproperty currentLabels\n        getproperty length\n") +
        label(0, "name") + label(1, "name") + label(1, "frame") + label(2, "frame") +
        Trace("        getlocal0\n        getproperty currentLabel\n");
    MovieSpec spec;
    spec.source = DocumentSource(ctor);
    spec.frames = 3;
    spec.labels = {"start", "", "end"};
    spec.firstFrame = [](swftest::SwfBuilder& b) { b.FrameLabel("first"); };
    EXPECT_EQ(PlayFrames(spec, 1), (std::vector<std::string>{"3", "first", "start", "1", "3", "start"}));
}

TEST(MovieClipControl, AClipThatScriptMadeIsOneLoadedFrameAndEnabled)
{
    // Before it is shown, as after.
    std::string ctor = "        findpropstrict \"kestrel.display\"::MovieClip\n"
                       "        constructprop \"kestrel.display\"::MovieClip, 0\n        setlocal1\n";
    for (const char* name : {"currentFrame", "totalFrames", "framesLoaded", "enabled", "trackAsMenu"})
        ctor += Trace(std::string("        getlocal1\n        getproperty ") + name + "\n");
    MovieSpec spec;
    spec.source = DocumentSource(ctor);
    EXPECT_EQ(PlayFrames(spec, 1), (std::vector<std::string>{"1", "1", "1", "true", "false"}));
}

TEST(MovieClipControl, AClipOfOneFrameIsNotPlaying)
{
    MovieSpec spec;
    spec.source = DocumentSource("        getlocal0\n        callpropvoid play, 0\n" +
                                 Trace("        getlocal0\n        getproperty isPlaying\n"));
    EXPECT_EQ(PlayFrames(spec, 1), (std::vector<std::string>{"false"}));
}

// Plays the three frames of a movie labelled "start" and "end" whose document class has the
// slots and a listener `onLabel` that traces the target label's name and the frame.
std::vector<std::string> PlayLabelledFrames(const std::string& ctor, const std::string& slots)
{
    const std::string members = slots +
                                "    method onLabel(e:*) : void {\n        getlocal0\n        pushscope\n"
                                "        findpropstrict trace\n        getlocal1\n        getproperty target\n"
                                "        getproperty name\n        getlocal0\n        getproperty currentFrame\n"
                                "        callpropvoid trace, 2\n        returnvoid\n    }\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    spec.frames = 3;
    spec.labels = {"start", "", "end"};
    return PlayFrames(spec, 3);
}

TEST(MovieClipControl, FrameLabelsHearTheirFrame)
{
    // Both labels of the scene listen; each hears "frameLabel" in the frame it names. A label
    // that scripts made for no clip hears nothing.
    auto listen = [](const std::string& push) {
        return push + "        pushstring \"frameLabel\"\n        getlocal0\n        getproperty onLabel\n"
                      "        callpropvoid addEventListener, 2\n";
    };
    auto label = [](int i) {
        return "        getlocal0\n        getproperty currentLabels\n        pushbyte " + std::to_string(i) +
               "\n        getproperty MultinameL([PackageNamespace(\"\")])\n";
    };
    std::string ctor = "        getlocal0\n" + label(0) + "        setproperty a\n        getlocal0\n" + label(1) +
                       "        setproperty b\n        getlocal0\n        findpropstrict \"kestrel.display\"::FrameLabel\n"
                       "        pushstring \"loose\"\n        pushbyte 2\n"
                       "        constructprop \"kestrel.display\"::FrameLabel, 2\n        setproperty c\n" +
                       listen("        getlocal0\n        getproperty a\n") +
                       listen("        getlocal0\n        getproperty b\n") +
                       listen("        getlocal0\n        getproperty c\n");
    std::vector<std::string> lines = PlayLabelledFrames(ctor, "    var a\n    var b\n    var c\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"start 1", "end 3"})) << Joined(lines);
}

TEST(MovieClipControl, ADispatcherMadeForAFrameLabelHearsItsFrame)
{
    // It may listen for "frameLabel" as the label does, and hears the label's frame with the
    // label as target.
    std::string ctor = "        getlocal0\n        findpropstrict \"kestrel.events\"::EventDispatcher\n"
                       "        getlocal0\n        getproperty currentLabels\n        pushbyte 1\n"
                       "        getproperty MultinameL([PackageNamespace(\"\")])\n"
                       "        constructprop \"kestrel.events\"::EventDispatcher, 1\n        setproperty a\n"
                       "        getlocal0\n        getproperty a\n        pushstring \"frameLabel\"\n        getlocal0\n"
                       "        getproperty onLabel\n        callpropvoid addEventListener, 2\n";
    std::vector<std::string> lines = PlayLabelledFrames(ctor, "    var a\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"end 3"})) << Joined(lines);
}

// Labels bound to clips that script made and dropped at once; the clips' addresses are kept
// hidden from the stack scan, so that only the labels could keep them.
[[gnu::noinline]] void BindLabelsToClipsThatGo(PlayerAvmCore* core, corvex::ArrayObject* labels,
                                               std::vector<uintptr_t>& hiddenClips)
{
    corvex::ClassClosure* labelClass = core->findClassByName("kestrel.display.FrameLabel");
    corvex::ClassClosure* clipClass = core->findClassByName("kestrel.display.MovieClip");
    for (int i = 0; i < 64; ++i) {
        corvex::Atom args[3] = {corvex::nullObjectAtom, core->newStringUTF8("l")->toAtom(), core->intToAtom(1)};
        corvex::Atom label = labelClass->construct(2, args);
        corvex::Atom clip = clipClass->construct(0, args);
        auto* c = static_cast<kestrel_api::DisplayObjectObject*>(corvex::atomPtr(clip));
        static_cast<kestrel_api::FrameLabelObject*>(corvex::atomPtr(label))->bind(c, 1, 0);
        hiddenClips.push_back(~reinterpret_cast<uintptr_t>(c));
        labels->push(&label, 1);
    }
}

TEST(MovieClipControl, ALabelOutlivesItsClip)
{
    // The label's reference to its clip is a collected object of its own. Once the clip is
    // gone, the label must still hold a reference that answers null, not memory that other
    // references have been given since.
    MovieSpec spec;
    spec.source = DocumentSource("");
    TestHeap();
    Movie m(BuildMovie(spec));
    corvex::GCEnterScope entered(&m.gc);
    PlayerAvmCore* core = m.host.core();
    auto* arrays = static_cast<corvex::ArrayClass*>(
        core->playerToplevel()->builtinClass(corvex::Toplevel::kArrayClass));
    corvex::ArrayObject* labels = arrays->newArray(0);
    std::vector<uintptr_t> hiddenClips;
    ASSERT_TRUE(core->callIntoScript([&] { BindLabelsToClipsThatGo(core, labels, hiddenClips); }));
    // The stack scan keeps the labels' array: script objects with no counted reference
    // outlive a collection only when pinned there.
    m.gc.collect();
    m.gc.collect();
    // New references take the places that freed ones left.
    for (int i = 0; i < 20000; ++i)
        m.gc.getWeakReference(core->newStringUTF8("t"));
    int gone = 0;
    for (uint32_t i = 0; i < labels->getLength(); ++i) {
        auto* label = static_cast<kestrel_api::FrameLabelObject*>(corvex::atomPtr(labels->getUintProperty(i)));
        kestrel_api::DisplayObjectObject* clip = label->clip();
        if (!clip)
            ++gone;
        else
            EXPECT_EQ(~reinterpret_cast<uintptr_t>(clip), hiddenClips[i]) << "label " << i;
        EXPECT_FALSE(label->reached());
    }
    EXPECT_GE(gone, 32);
}

TEST(MovieClipControl, AFrameScriptThatThrowsStopsItsClip)
{
    MovieSpec spec;
    spec.source = DocumentSource(AddScript(0, "f1") + AddScript(1, "f2"),
                                 Method("f1", "        pushstring \"thrown\"\n        throw\n") +
                                     Method("f2", Trace("        pushstring \"frame 2\"\n")));
    spec.frames = 3;
    std::vector<std::string> lines = PlayFrames(spec, 3);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("thrown"), std::string::npos) << Joined(lines);
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "frame 2"), lines.end()) << Joined(lines);
}

TEST(MovieClipControl, AFrameScriptThatIsNoFunctionIsKeptAndFailsWhenItsFrameCallsIt)
{
    // addFrameScript does not test the value: an object that is no function is stored, and
    // calling it on its frame fails like a throwing script (reported, the clip stopped).
    MovieSpec spec;
    spec.source = DocumentSource("        getlocal0\n        pushbyte 1\n        newobject 0\n"
                                 "        callpropvoid addFrameScript, 2\n" +
                                     Trace("        pushstring \"added\"\n") + AddScript(2, "f3"),
                                 Method("f3", Trace("        pushstring \"frame 3\"\n")));
    spec.frames = 4;
    std::vector<std::string> lines = PlayFrames(spec, 4);
    ASSERT_GE(lines.size(), 2u) << Joined(lines);
    EXPECT_EQ(lines[0], "added") << Joined(lines);
    EXPECT_NE(lines[1].find("TypeError"), std::string::npos) << Joined(lines);
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "frame 3"), lines.end()) << Joined(lines);
}

TEST(MovieClipControl, AScriptAddedForTheFrameShownRunsAtTheNextPass)
{
    // Frame 1's pass is over (the clip had scripts, none for it) when the enterFrame listener
    // adds one for it.
    const std::string late = "        getlocal0\n        pushstring \"enterFrame\"\n        getlocal0\n"
                             "        getproperty late\n        callpropvoid removeEventListener, 2\n" +
                             AddScript(0, "f1");
    MovieSpec spec;
    spec.source = DocumentSource(AddScript(5, "f1") +
                                     "        getlocal0\n        pushstring \"enterFrame\"\n        getlocal0\n"
                                     "        getproperty late\n        callpropvoid addEventListener, 2\n",
                                 "    method late(e:*) : void {\n        getlocal0\n        pushscope\n" + late +
                                     "        returnvoid\n    }\n" +
                                     Method("f1", Trace("        pushstring \"late script\"\n")));
    EXPECT_EQ(PlayFrames(spec, 3), std::vector<std::string>{"late script"});
}

TEST(MovieClipControl, FrameScriptsReachPastFrame16000)
{
    MovieSpec spec;
    spec.source = DocumentSource("        getlocal0\n        pushshort 16000\n        getlocal0\n"
                                 "        getproperty far\n        callpropvoid addFrameScript, 2\n"
                                 "        getlocal0\n        pushshort 16001\n        callpropvoid gotoAndStop, 1\n",
                                 Method("far", kCurrentFrame));
    spec.frames = 16002;
    EXPECT_EQ(PlayFrames(spec, 1), std::vector<std::string>{"16001"});
}

TEST(MovieClipControl, AddFrameScriptTakesPairs)
{
    struct Case {
        std::string args;
        int count;
        const char* expected;
    } cases[] = {
        {"        pushbyte 0\n", 1, "ArgumentError: Error #2001: Too few arguments were specified; got 1, 2 expected."},
        {"        pushbyte 0\n        pushnull\n        pushbyte 1\n", 3,
         "ArgumentError: Error #2001: Too few arguments were specified; got 3, 4 expected."},
    };
    for (const Case& c : cases) {
        MovieSpec spec;
        spec.source = DocumentSource("        getlocal0\n" + c.args + "        callpropvoid addFrameScript, " +
                                     std::to_string(c.count) + "\n");
        std::vector<std::string> lines = PlayFrames(spec, 1);
        ASSERT_FALSE(lines.empty()) << c.expected;
        EXPECT_EQ(lines[0], c.expected) << Joined(lines);
    }
}

} // namespace
