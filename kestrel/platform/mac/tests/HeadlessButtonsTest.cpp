// ActionScript 1 and 2 buttons played headless and fed by an input script: the transitions a
// button's own actions name, the handlers a script gives a button, and the mouse and key
// listeners, in the order one input line after another reaches them.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/CommandOutput.h"
#include "core/testing/SanitizerNotices.h"
#include "core/testing/ScratchFolder.h"
#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "tools/swfshot/tests/SceneFixture.h"

namespace {

using namespace avm1test;

// The transition bits of a DefineButton2 condition; a key code sits in bits 9 to 15.
constexpr uint16_t kIdleToOverUp = 1 << 0, kOverUpToIdle = 1 << 1, kOverUpToOverDown = 1 << 2,
                   kOverDownToOverUp = 1 << 3, kOverDownToOutDown = 1 << 4, kOutDownToIdle = 1 << 6;

std::vector<uint8_t> TraceAction(const std::string& text)
{
    swftest::ActionAssembler a;
    a.Str(text).Trace();
    a.Op(0);
    return a.Bytes();
}

// A 200 by 200 pixel stage of version 8 and five frames. Button "a" (top left quarter) traces
// each transition through its own condition actions, and the press of the key "a". Button "b"
// (top right quarter) has no actions; the first frame's script gives it handlers and the
// keyboard focus, listens to the mouse's buttons and to the keys, and gives the main timeline
// an onMouseUp handler.
std::vector<uint8_t> ButtonsMovie()
{
    constexpr uint8_t kAllStates = 0xF;
    constexpr uint16_t kSquare = 1, kButtonA = 21, kButtonB = 22;
    swftest::SwfBuilder b(8, {0, 4000, 0, 4000});
    b.Tag(stagDefineShape3, scene::ShapeTag(kSquare, {{scene::Solid(0xFF0000FF)}, {scene::Rect(0, 0, 2000, 2000)}}),
          true);
    b.DefineButton2(kButtonA, false, {{kAllStates, kSquare, 1, {}}},
                    {{kIdleToOverUp, TraceAction("a rollOver")},
                     {kOverUpToIdle, TraceAction("a rollOut")},
                     {kOverUpToOverDown, TraceAction("a press")},
                     {kOverDownToOverUp, TraceAction("a release")},
                     {kOverDownToOutDown, TraceAction("a dragOut")},
                     {kOutDownToIdle, TraceAction("a releaseOutside")},
                     {uint16_t('a' << 9), TraceAction("a key a")}});
    b.DefineButton2(kButtonB, false, {{kAllStates, kSquare, 1, {}}}, {});
    const std::string nameA = "a", nameB = "b";
    b.PlaceObject2(1, kButtonA, nullptr, &nameA);
    swftest::Matrix right;
    right.tx = 2000;
    b.PlaceObject2(2, kButtonB, &right, &nameB);

    auto add = [](Code x, Code y) { return Op2(std::move(x), std::move(y), avm1::kActionAdd2); };
    // "b EVENT NAME": the handler's event and the name of the button it ran for.
    auto handler = [&](const char* event) {
        const std::string prefix = std::string("b ") + event + " ";
        const Code text = [prefix](swftest::ActionAssembler& x) { x.Str(prefix); };
        return Put(Var("b"), S(event), Fn({}, Out(add(text, Get(Var("this"), S("_name"))))));
    };
    const Code script = Seq({
        handler("onRollOver"),
        handler("onRollOut"),
        handler("onPress"),
        handler("onRelease"),
        handler("onReleaseOutside"),
        Let("m", Obj({})),
        Put(Var("m"), S("onMouseDown"), Fn({}, Out(S("mouse down")))),
        Put(Var("m"), S("onMouseUp"), Fn({}, Out(S("mouse up")))),
        Do(Call(Var("Mouse"), "addListener", {Var("m")})),
        Let("k", Obj({})),
        Put(Var("k"), S("onKeyDown"),
            Fn({}, Out(add(add(S("key down "), Call(Var("Key"), "getCode")), add(S(" "), Call(Var("Key"), "getAscii")))))),
        Put(Var("k"), S("onKeyUp"), Fn({}, Out(add(S("key up "), Call(Var("Key"), "getCode"))))),
        Do(Call(Var("Key"), "addListener", {Var("k")})),
        // The main timeline's own handler, a clip event, runs before the Mouse listeners; the
        // focused button hears of keys before the Key listeners, the key already set.
        Put(Var("_root"), S("onMouseUp"), Fn({}, Out(S("root mouseUp")))),
        Put(Var("b"), S("onKeyDown"), Fn({}, Out(add(S("b keyDown "), Call(Var("Key"), "getCode"))))),
        Do(Call(Var("Selection"), "setFocus", {Var("b")})),
    });
    swftest::ActionAssembler a;
    script(a);
    b.DoAction(a.Bytes()).ShowFrame();
    for (int frame = 2; frame <= 5; ++frame)
        b.ShowFrame();
    b.End();
    return b.Build();
}

class HeadlessButtons : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.made());
        const std::vector<uint8_t> movie = ButtonsMovie();
        std::ofstream(dir_ / "buttons.swf", std::ios::binary)
            .write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
    }

    // The trace of the movie fed `input`; the run must end well and say nothing else.
    std::string Play(const std::string& input)
    {
        std::ofstream(dir_ / "input.txt") << input;
        const std::string out = kestrel::testing::CommandOutput(
            std::string(KESTREL_PLAYER_PROGRAM) + " --headless --input " + (dir_ / "input.txt") + " " +
            (dir_ / "buttons.swf") + " 2>" + (dir_ / "err.txt") + "; echo \"exit $?\"");
        std::ifstream err(dir_ / "err.txt", std::ios::binary);
        EXPECT_EQ(kestrel::testing::WithoutSanitizerNotices(
                      std::string(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>())),
                  "");
        const std::string kExit = "exit 0\n";
        EXPECT_TRUE(out.size() >= kExit.size() && out.compare(out.size() - kExit.size(), kExit.size(), kExit) == 0)
            << out;
        return out.size() >= kExit.size() ? out.substr(0, out.size() - kExit.size()) : out;
    }

    kestrel::testing::ScratchFolder dir_;
};

TEST_F(HeadlessButtons, InputScriptsReachButtonsAndListeners)
{
    const struct Case {
        const char* name;
        const char* input;
        const char* trace;
    } cases[] = {
        {"a click on the button of actions",
         "1 move 50 50\n1 down 50 50\n1 up 50 50\n2 move 50 150\n",
         "a rollOver\nmouse down\na press\nroot mouseUp\nmouse up\na release\na rollOut\n"},
        {"a press dragged off and let go outside",
         "1 move 50 50\n1 down 50 50\n2 move 50 150\n2 up 50 150\n",
         "a rollOver\nmouse down\na press\na dragOut\nroot mouseUp\nmouse up\na releaseOutside\n"},
        {"a click on the button of handlers",
         "1 move 150 50\n1 down 150 50\n1 up 150 50\n2 move 150 150\n",
         "b onRollOver b\nmouse down\nb onPress b\nroot mouseUp\nmouse up\nb onRelease b\nb onRollOut b\n"},
        {"a press on the handlers' button let go outside",
         "1 move 150 50\n1 down 150 50\n2 move 150 150\n2 up 150 150\n",
         "b onRollOver b\nmouse down\nb onPress b\nroot mouseUp\nmouse up\nb onReleaseOutside b\n"},
        {"keys reach the focused button, then the listener, then the button that names the key",
         "1 keydown 97 65\n1 keyup 97 65\n2 keydown 98 66\n3 keydown 13 13\n3 keydown 0 37\n3 keyup 0 37\n",
         "b keyDown 65\nkey down 65 97\na key a\nkey up 65\nb keyDown 66\nkey down 66 98\nb keyDown 13\nkey down 13 13\n"
         "b keyDown 37\nkey down 37 0\nkey up 37\n"},
        {"no button under the pointer",
         "1 move 100 150\n1 down 100 150\n1 up 100 150\n",
         "mouse down\nroot mouseUp\nmouse up\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Play(c.input), c.trace) << c.name;
}

}  // namespace
