// Pointer and key input handed to the script host reaches the movie's display objects as
// events; the movie traces what it gets.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/InputDispatch.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/MovieSandbox.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/SpriteBoxes.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"

using namespace kestrel_api_test;
using kestrel_api::KeyInput;
using kestrel_api::PointerInput;

namespace {

// The document class's helpers: box() (kBoxMethod) makes a named sprite with a filled
// rectangle under a parent; log() traces "type target@currentTarget", logFull() adds the
// pointer fields and logKey() the key fields.
const std::string kHelpers = kBoxMethod + R"(    method nm(o:*) : String {
        getlocal0
        pushscope
        getlocal1
        getlocal0
        getproperty stage
        strictequals
        iffalse notStage
        pushstring "stage"
        returnvalue
    notStage:
        getlocal1
        getlocal0
        strictequals
        iffalse notMain
        pushstring "main"
        returnvalue
    notMain:
        getlocal1
        getproperty name
        returnvalue
    }
    method names(e:*) : String {
        getlocal0
        pushscope
        getlocal1
        getproperty type
        pushstring " "
        add
        getlocal0
        getlocal1
        getproperty target
        callproperty nm, 1
        add
        pushstring "@"
        add
        getlocal0
        getlocal1
        getproperty currentTarget
        callproperty nm, 1
        add
        returnvalue
    }
    method boom(e:*) : void {
        pushstring "boom"
        throw
    }
    method log(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal0
        getlocal1
        callproperty names, 1
        callpropvoid trace, 1
        returnvoid
    }
    method logFull(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal0
        getlocal1
        callproperty names, 1
        pushstring " local="
        add
        getlocal1
        getproperty localX
        add
        pushstring ","
        add
        getlocal1
        getproperty localY
        add
        pushstring " stage="
        add
        getlocal1
        getproperty stageX
        add
        pushstring ","
        add
        getlocal1
        getproperty stageY
        add
        pushstring " down="
        add
        getlocal1
        getproperty buttonDown
        add
        pushstring " ctrl="
        add
        getlocal1
        getproperty ctrlKey
        add
        pushstring " alt="
        add
        getlocal1
        getproperty altKey
        add
        pushstring " shift="
        add
        getlocal1
        getproperty shiftKey
        add
        pushstring " delta="
        add
        getlocal1
        getproperty delta
        add
        pushstring " related="
        add
        getlocal1
        getproperty relatedObject
        iffalse none
        getlocal0
        getlocal1
        getproperty relatedObject
        callproperty nm, 1
        jump named
    none:
        pushstring "-"
    named:
        add
        callpropvoid trace, 1
        returnvoid
    }
    method logKey(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal0
        getlocal1
        callproperty names, 1
        pushstring " char="
        add
        getlocal1
        getproperty charCode
        add
        pushstring " code="
        add
        getlocal1
        getproperty keyCode
        add
        pushstring " location="
        add
        getlocal1
        getproperty keyLocation
        add
        pushstring " ctrl="
        add
        getlocal1
        getproperty ctrlKey
        add
        pushstring " shift="
        add
        getlocal1
        getproperty shiftKey
        add
        callpropvoid trace, 1
        returnvoid
    }
)";

// The object in register `reg` (0: the document; -1: the stage) logs these types with `logger`.
std::string ListenFor(int reg, const std::vector<std::string>& types, const char* logger = "log")
{
    // Builds one addEventListener call for each type. The listener is read as a property of the
    // document object, so it is a method closure bound to the document whichever object the event
    // is sent to.
    std::string s;
    for (const std::string& t : types) {
        // The stage has no register of its own, so it is fetched through the document; that works
        // only once the document is on the stage.
        s += reg < 0 ? "        getlocal0\n        getproperty stage\n" : "        getlocal " + std::to_string(reg) + "\n";
        s += "        pushstring \"" + t + "\"\n        getlocal0\n        getproperty " + logger +
             "\n        callpropvoid addEventListener, 2\n";
    }
    return s;
}

// The register has to be filled by earlier code of the same constructor, such as the scene's boxes
// in 1 to 4.
std::string SetFlag(int reg, const char* property, bool value)
{
    return "        getlocal " + std::to_string(reg) + "\n        " + (value ? "pushtrue" : "pushfalse") +
           "\n        setproperty " + property + "\n";
}

// C (at 100, 0) holds A (its 0..50) and B (its 60..110); D (0, 100, 50 x 50) sits on the document.
std::string Scene()
{
    // C is 0 x 0 and has no area of its own, so it is reached only through its children. On the
    // stage A covers 100..150 x 0..50, B 160..210 x 0..50 and D 0..50 x 100..150. A and B are
    // added under register 1, so C has to come first.
    return Box(1, "C", 100, 0, 0, 0) + Box(2, "A", 0, 0, 50, 50, 1) + Box(3, "B", 60, 0, 50, 50, 1) +
           Box(4, "D", 0, 100, 50, 50);
}

// An empty text field "T" at (200, 200) (100 x 100 by default) under the object in register
// `parent`, kept in register 5.
std::string Field(int parent = 0)
{
    // Nothing is drawn, so a hit on the field comes from its box alone. On the document it covers
    // 200..300 both ways; under C, which stands at x 100, it covers 300..400 x 200..300. Register
    // 5 is also used by the button and the boxes named E, so one setup can hold only one of them.
    return "        findpropstrict \"kestrel.text\"::TextField\n        constructprop \"kestrel.text\"::TextField, 0\n"
           "        coerce_a\n        setlocal 5\n        getlocal 5\n        pushstring \"T\"\n        setproperty name\n"
           "        getlocal 5\n        pushshort 200\n        setproperty x\n        getlocal 5\n        pushshort 200\n"
           "        setproperty y\n        getlocal " + std::to_string(parent) + "\n        getlocal 5\n"
           "        callpropvoid addChild, 1\n";
}

// The object in register `reg` shows only its (0, 0, w, h) through a scroll rectangle.
std::string ScrollRect(int reg, int w, int h)
{
    // The sizes are pushed as shorts, so they must not exceed 32767. The rectangle is in the
    // object's own space: 50 x 50 on C leaves stage x 100..150 visible, which cuts off B at 160.
    return "        getlocal " + std::to_string(reg) + "\n        findpropstrict \"kestrel.geom\"::Rectangle\n"
           "        pushbyte 0\n        pushbyte 0\n        pushshort " + std::to_string(w) + "\n        pushshort " +
           std::to_string(h) + "\n        constructprop \"kestrel.geom\"::Rectangle, 4\n        setproperty scrollRect\n";
}

// A button "S" at (200, 0) on the document whose states are one 50 x 50 box, in register 5.
std::string Button()
{
    // The box H is made under a sprite in register 7 that never joins the display list, then given
    // to the button as its up, over, down and hit state. With the button at x 200 it takes the
    // pointer at 200..250 x 0..50. Registers 5, 6 and 7 are overwritten.
    return "        findpropstrict \"kestrel.display\"::Sprite\n        constructprop \"kestrel.display\"::Sprite, 0\n"
           "        setlocal 7\n" + Box(6, "H", 0, 0, 50, 50, 7) +
           "        findpropstrict \"kestrel.display\"::SimpleButton\n        getlocal 6\n        getlocal 6\n"
           "        getlocal 6\n        getlocal 6\n        constructprop \"kestrel.display\"::SimpleButton, 4\n"
           "        coerce_a\n        setlocal 5\n        getlocal 5\n        pushstring \"S\"\n        setproperty name\n"
           "        getlocal 5\n        pushshort 200\n        setproperty x\n"
           "        getlocal0\n        getlocal 5\n        callpropvoid addChild, 1\n";
}

// One step of a test's input. If several choices were set, a frame would win over a reset, a reset
// over a pause, and a pause over input; the builders below set one at a time.
struct InputStep {
    // Chooses between `keyInput` and `pointer`; the one not chosen is ignored.
    bool key = false;
    bool frame = false; // a frame goes by instead of an input
    bool reset = false; // the player resets instead
    // Three states in one number: -1 leaves the pause alone, so an ordinary step does not resume a
    // paused player.
    int8_t pause = -1;  // 1: the player pauses instead, 0: it resumes
    PointerInput pointer;
    KeyInput keyInput;
};

// Coordinates are on the stage and `t` is in milliseconds. The time defaults to 0, so steps that
// test double clicks have to give their own.
InputStep P(PointerInput::Kind kind, double x, double y, uint64_t t = 0, uint32_t modifiers = 0, int delta = 0)
{
    InputStep s;
    s.pointer = Pointer(kind, x, y, t, modifiers, delta);
    return s;
}

InputStep ResetStep()
{
    InputStep s;
    s.reset = true;
    return s;
}

InputStep PauseStep(bool paused)
{
    // Both values are 0 or above, which is also what makes the runner create its player.
    InputStep s;
    s.pause = paused ? 1 : 0;
    return s;
}

InputStep FrameStep()
{
    InputStep s;
    s.frame = true;
    return s;
}

InputStep KeyStep(bool down, uint32_t charCode, uint32_t keyCode, uint32_t modifiers = 0, uint32_t location = 0)
{
    // The character code and the key code are independent: the letter "a" is 97 and 65, and a
    // control key has no character and gives 0.
    InputStep s;
    s.key = true;
    s.keyInput.down = down;
    s.keyInput.charCode = charCode;
    s.keyInput.keyCode = keyCode;
    s.keyInput.modifiers = modifiers;
    s.keyInput.keyLocation = location;
    return s;
}

// Plays the movie's first frame, feeds the steps and answers the trace output.
std::vector<std::string> RunInput(const std::string& ctor, const std::vector<InputStep>& steps, uint8_t version = 10,
                             bool* renderAsked = nullptr, const std::string& members = "", int32_t doubleClickMs = 480)
{
    // Builds a fresh movie for each run, so no pointer state, focus or listener is carried from
    // one case to the next.
    MovieSpec spec;
    spec.version = version;
    spec.source = DocumentSource(ctor, kHelpers + members);
    // The document's constructor has run when this returns, so anything it traced stands before
    // the lines caused by the steps.
    Movie m(BuildMovie(spec));
    // Set after loading but before the first step, as the steps are what it applies to.
    m.host.doubleClickMs = doubleClickMs;
    // A player to pause, for the cases that pause one.
    PlatformGlobals globals;
    // Stays empty unless a step pauses or resumes, so the other cases run without a player. It is
    // declared after the movie because it uses the movie's heap and has to be destroyed first.
    std::optional<CorePlayer> player;
    // Gathers the answers of all inputs: one that asks for a render is enough, and later ones that
    // don't cannot take it back.
    bool asked = false;
    for (const InputStep& s : steps) {
        // Created at the first pause step and then kept, so that the resume acts on the same
        // player that was paused.
        if (s.pause >= 0 && !player) {
            player.emplace(&globals, &m.gc, nullptr);
            // The host learns of the pause through this player, so it has to be connected before
            // `paused` is set.
            m.host.SetStreamHost(&*player);
        }
        if (s.frame)
            m.Frame();
        else if (s.reset)
            m.host.ClearPointerState();
        else if (s.pause >= 0)
            player->paused = s.pause == 1;
        else
            asked |= s.key ? m.host.DeliverKey(s.keyInput) : m.host.DeliverPointer(s.pointer);
    }
    // The player is destroyed before the movie at the end of this function, so the host must let
    // go of it first.
    if (player)
        m.host.SetStreamHost(nullptr);
    // Optional: a caller that only compares the trace passes null.
    if (renderAsked)
        *renderAsked = asked;
    return m.lines;
}

using K_ = PointerInput;

// A row of a table of inputs: the steps played over the scene with `setup` added.
struct InputCase {
    // Printed when the row fails, as the rows share one assertion.
    const char* what;
    // Runs in the document's constructor after the scene is built, so it can use registers 1 to 4.
    std::string setup;
    std::vector<InputStep> steps;
    // The whole trace in order; an event too many fails the row as well as a missing one.
    std::vector<std::string> expected;
};

// Plays the rows as version 10 content. Tables that need other versions run their own loop.
void ExpectEach(const std::vector<InputCase>& cases, const std::string& members = "")
{
    for (const InputCase& c : cases) {
        // The members are added to the class for every row, whether or not its setup uses them.
        std::vector<std::string> lines = RunInput(Scene() + c.setup, c.steps, 10, nullptr, members);
        EXPECT_EQ(lines, c.expected) << c.what << "\n" << Joined(lines);
    }
}

// A line "mouseDown A@C" means that A was hit and that a listener on C heard it. Press, release,
// click, over and out bubble and keep their target. The roll events are sent to each object on its
// own, so C reports "rollOver C@C" and never "rollOver A@C".
TEST(InputEvents, PointerEventsGoToTheObjectUnderThePointer)
{
    // The list holds all the left button's events, so a row that uses it also proves which of them
    // are not sent.
    const std::vector<std::string> buttons = {"mouseDown", "mouseUp", "click", "doubleClick", "releaseOutside"};
    // Over and out follow the single object hit, while the roll events follow the chain of its
    // holders. Moving from A to B therefore leaves C without a roll event, since C holds both.
    const std::vector<std::string> overOut = {"mouseOver", "mouseOut", "rollOver", "rollOut"};
    struct Case {
        const char* what;
        std::string setup;
        // The points used are (120, 10) in A, (180, 10) in B, (10, 110) in D, (210, 10) in the
        // button, (210, 210) in a field on the document and (300, 300) outside the scene's boxes.
        // A field that lies in C is reached at (310, 210).
        std::vector<InputStep> steps;
        // Listeners on the target come first, then those of its holders from the inside out,
        // ending with the document and the stage.
        std::vector<std::string> expected;
        // Last, so that most rows can leave it out and play as version 10. It decides several
        // rules: version 9 orders roll events differently, right and middle buttons are heard in
        // 15 but not in 14, and "releaseOutside" is sent in 16 but not in 10.
        uint8_t version = 10;
    } cases[] = {
        {"a press and release on A bubble through C to the document",
         ListenFor(2, buttons) + ListenFor(1, {"click"}) + ListenFor(0, {"click"}),
         {P(K_::kLeftDown, 120, 10), P(K_::kLeftUp, 120, 10)},
         {"mouseDown A@A", "mouseUp A@A", "click A@A", "click A@C", "click A@main"}},
        {"the empty stage gets what hits nothing",
         ListenFor(-1, {"mouseDown"}),
         {P(K_::kLeftDown, 300, 300)},
         {"mouseDown stage@stage"}},
        {"moving from A to B: out and roll out of A, roll over and over B; C gets no roll event",
         ListenFor(2, overOut) + ListenFor(3, overOut) + ListenFor(1, {"rollOver", "rollOut"}),
         {P(K_::kMove, 120, 10), P(K_::kMove, 180, 10), P(K_::kMove, 300, 300)},
         {"rollOver A@A", "rollOver C@C", "mouseOver A@A", "mouseOut A@A", "rollOut A@A", "rollOver B@B",
          "mouseOver B@B", "mouseOut B@B", "rollOut B@B", "rollOut C@C"}},
        {"version 9: a new chain rolls over top first unless the pointer came from nothing; leaving it, out top first",
         ListenFor(2, {"rollOver", "rollOut"}) + ListenFor(1, {"rollOver", "rollOut"}) + ListenFor(4, {"rollOver", "rollOut"}),
         {P(K_::kMove, 120, 10), P(K_::kMove, 10, 110), P(K_::kMove, 120, 10), P(K_::kMove, 300, 300)},
         {"rollOver A@A", "rollOver C@C", "rollOut A@A", "rollOut C@C", "rollOver D@D", "rollOut D@D",
          "rollOver C@C", "rollOver A@A", "rollOut C@C", "rollOut A@A"},
         9},
        {"a move within A sends nothing new",
         ListenFor(2, overOut),
         {P(K_::kMove, 120, 10), P(K_::kMove, 121, 11)},
         {"rollOver A@A", "mouseOver A@A"}},
        {"leaving the stage ends the over state and tells the stage",
         ListenFor(2, overOut) + ListenFor(-1, {"mouseLeave"}),
         {P(K_::kMove, 120, 10), P(K_::kLeave, 0, 0)},
         {"rollOver A@A", "mouseOver A@A", "mouseOut A@A", "rollOut A@A", "mouseLeave stage@stage"}},
        {"mouseChildren off: C takes its children's input",
         SetFlag(1, "mouseChildren", false) + ListenFor(1, {"mouseDown"}),
         {P(K_::kLeftDown, 120, 10)},
         {"mouseDown C@C"}},
        {"mouseEnabled off: the document under D takes it",
         SetFlag(4, "mouseEnabled", false) + ListenFor(4, {"mouseDown"}) + ListenFor(0, {"mouseDown"}),
         {P(K_::kLeftDown, 10, 110)},
         {"mouseDown main@main"}},
        {"an invisible object is passed over",
         SetFlag(2, "visible", false) + ListenFor(2, {"mouseDown"}) + ListenFor(-1, {"mouseDown"}),
         {P(K_::kLeftDown, 120, 10)},
         {"mouseDown stage@stage"}},
        {"the topmost of overlapping objects wins",
         Box(5, "E", 0, 100, 20, 20) + ListenFor(4, {"mouseDown"}) + ListenFor(5, {"mouseDown"}),
         {P(K_::kLeftDown, 10, 110), P(K_::kLeftDown, 40, 110)},
         {"mouseDown E@E", "mouseDown D@D"}},
        {"two quick clicks with double clicks on: click, then doubleClick",
         SetFlag(4, "doubleClickEnabled", true) + ListenFor(4, {"click", "doubleClick"}),
         {P(K_::kLeftDown, 10, 110, 1000), P(K_::kLeftUp, 10, 110, 1000), P(K_::kLeftDown, 10, 110, 1300),
          P(K_::kLeftUp, 10, 110, 1300)},
         {"click D@D", "doubleClick D@D"}},
        {"a move to where the pointer is moves nothing: no mouseMove, and the double click goes on",
         SetFlag(4, "doubleClickEnabled", true) + ListenFor(4, {"click", "doubleClick", "mouseMove"}),
         {P(K_::kMove, 10, 110, 900), P(K_::kLeftDown, 10, 110, 1000), P(K_::kLeftUp, 10, 110, 1000),
          P(K_::kMove, 10, 110, 1100), P(K_::kLeftDown, 10, 110, 1300), P(K_::kLeftUp, 10, 110, 1300)},
         {"mouseMove D@D", "click D@D", "doubleClick D@D"}},
        {"double clicks off: two clicks",
         ListenFor(4, {"click", "doubleClick"}),
         {P(K_::kLeftDown, 10, 110, 1000), P(K_::kLeftUp, 10, 110, 1000), P(K_::kLeftDown, 10, 110, 1300),
          P(K_::kLeftUp, 10, 110, 1300)},
         {"click D@D", "click D@D"}},
        {"clicks too far apart are no double click",
         SetFlag(4, "doubleClickEnabled", true) + ListenFor(4, {"click", "doubleClick"}),
         {P(K_::kLeftDown, 10, 110, 1000), P(K_::kLeftUp, 10, 110, 1000), P(K_::kLeftDown, 10, 110, 1600),
          P(K_::kLeftUp, 10, 110, 1600)},
         {"click D@D", "click D@D"}},
        {"press on A, release on B (version 16): mouseUp on B, releaseOutside on A, no click",
         ListenFor(2, buttons) + ListenFor(3, buttons),
         {P(K_::kLeftDown, 120, 10), P(K_::kLeftUp, 180, 10)},
         {"mouseDown A@A", "mouseUp B@B", "releaseOutside A@A"},
         16},
        {"press on A, release on B (version 10): no releaseOutside",
         ListenFor(2, buttons) + ListenFor(3, buttons),
         {P(K_::kLeftDown, 120, 10), P(K_::kLeftUp, 180, 10)},
         {"mouseDown A@A", "mouseUp B@B"}},
        {"right button in version 15",
         ListenFor(2, {"rightMouseDown", "rightMouseUp", "rightClick"}),
         {P(K_::kRightDown, 120, 10), P(K_::kRightUp, 120, 10)},
         {"rightMouseDown A@A", "rightMouseUp A@A", "rightClick A@A"},
         15},
        {"right button in version 14: nothing",
         ListenFor(2, {"rightMouseDown", "rightMouseUp", "rightClick"}),
         {P(K_::kRightDown, 120, 10), P(K_::kRightUp, 120, 10)},
         {},
         14},
        {"middle button in version 15",
         ListenFor(2, {"middleMouseDown", "middleMouseUp", "middleClick"}),
         {P(K_::kMiddleDown, 120, 10), P(K_::kMiddleUp, 180, 10)},
         {"middleMouseDown A@A"},
         15},
        {"a text field takes the pointer over its box, drawn or not",
         Field() + ListenFor(5, {"mouseOver", "mouseDown", "click"}) + ListenFor(0, {"mouseDown"}),
         {P(K_::kMove, 210, 210), P(K_::kLeftDown, 210, 210), P(K_::kLeftUp, 210, 210)},
         {"mouseOver T@T", "mouseDown T@T", "mouseDown T@main", "click T@T"}},
        {"a field's box counts for a sprite that keeps its children's input",
         Field(1) + SetFlag(1, "mouseChildren", false) + ListenFor(1, {"mouseDown"}) + ListenFor(-1, {"mouseDown"}),
         {P(K_::kLeftDown, 310, 210)},
         {"mouseDown C@C", "mouseDown C@stage"}},
        {"a field that takes no pointer input leaves it to its holder over its box",
         Field(1) + SetFlag(5, "mouseEnabled", false) + ListenFor(1, {"mouseDown"}) + ListenFor(5, {"mouseDown"}),
         {P(K_::kLeftDown, 310, 210)},
         {"mouseDown C@C"}},
        {"a masked field takes the pointer only where its mask lets it show",
         Field() + Box(6, "M", 200, 200, 50, 50) + "        getlocal 5\n        getlocal 6\n        setproperty mask\n" +
             ListenFor(5, {"mouseDown"}) + ListenFor(-1, {"mouseDown"}),
         {P(K_::kLeftDown, 210, 210), P(K_::kLeftDown, 280, 280)},
         {"mouseDown T@T", "mouseDown T@stage", "mouseDown stage@stage"}},
        {"a field in a sprite with a scroll rectangle takes the pointer only inside the rectangle",
         Field(1) + ScrollRect(1, 250, 250) + ListenFor(5, {"mouseDown"}) + ListenFor(-1, {"mouseDown"}),
         {P(K_::kLeftDown, 310, 210), P(K_::kLeftDown, 380, 280)},
         {"mouseDown T@T", "mouseDown T@stage", "mouseDown stage@stage"}},
        {"a sprite's scroll rectangle hides what it holds from the pointer: B lies outside C's",
         ScrollRect(1, 50, 50) + ListenFor(3, {"mouseDown"}) + ListenFor(-1, {"mouseDown"}),
         {P(K_::kLeftDown, 180, 10)},
         {"mouseDown stage@stage"}},
        {"a sprite's mask hides what it holds from the pointer: B lies outside C's",
         Box(6, "M", 100, 0, 50, 50) + "        getlocal 1\n        getlocal 6\n        setproperty mask\n" +
             ListenFor(3, {"mouseDown"}) + ListenFor(-1, {"mouseDown"}),
         {P(K_::kLeftDown, 180, 10)},
         {"mouseDown stage@stage"}},
        {"a release on a button that tracks as a menu is its click; a release elsewhere is none",
         Button() + SetFlag(5, "trackAsMenu", true) + ListenFor(5, buttons) + ListenFor(4, buttons),
         {P(K_::kLeftDown, 10, 110), P(K_::kLeftUp, 210, 10), P(K_::kLeftDown, 210, 10), P(K_::kLeftUp, 10, 110)},
         {"mouseDown D@D", "mouseUp S@S", "releaseOutside D@D", "click S@S", "mouseDown S@S", "mouseUp D@D",
          "releaseOutside S@S"},
         16},
        {"right and middle releases on a button that tracks as a menu are its clicks too",
         Button() + SetFlag(5, "trackAsMenu", true) + ListenFor(5, {"rightMouseUp", "rightClick", "middleMouseUp",
                                                                    "middleClick"}),
         {P(K_::kRightDown, 10, 110), P(K_::kRightUp, 210, 10), P(K_::kMiddleDown, 10, 110),
          P(K_::kMiddleUp, 210, 10)},
         {"rightMouseUp S@S", "rightClick S@S", "middleMouseUp S@S", "middleClick S@S"},
         16},
        {"a listener's error is reported and the input goes on",
         ListenFor(2, {"mouseDown"}, "boom") + ListenFor(1, {"mouseDown"}),
         {P(K_::kLeftDown, 120, 10)},
         {"boom", "\tat Main/boom()", "mouseDown A@C"}},
    };
    for (const Case& c : cases) {
        // The version is passed on from the row, which the shared table runner cannot do.
        std::vector<std::string> lines = RunInput(Scene() + c.setup, c.steps, c.version);
        EXPECT_EQ(lines, c.expected) << c.what << "\n" << Joined(lines);
    }
}

// Double clicks follow the desktop's interval: two clicks 300 ms apart are one double click
// with the usual 480 ms, two clicks with 250 ms; 600 ms apart make a double click with 700 ms.
TEST(InputEvents, DoubleClicksFollowTheDesktopsInterval)
{
    // D must allow double clicks, or both pairs of presses would give plain clicks whatever the
    // interval.
    const std::string setup = Scene() + SetFlag(4, "doubleClickEnabled", true) + ListenFor(4, {"click", "doubleClick"});
    // Both clicks happen at one point, and press and release share a time, so the distance between
    // the clicks is exactly `ms`.
    const auto clicksApart = [](int32_t ms) {
        return std::vector<InputStep>{P(K_::kLeftDown, 10, 110, 1000), P(K_::kLeftUp, 10, 110, 1000),
                                      P(K_::kLeftDown, 10, 110, 1000 + ms), P(K_::kLeftUp, 10, 110, 1000 + ms)};
    };
    const struct {
        // What the host is told about the desktop, in milliseconds.
        int32_t interval;
        int32_t apart;
        // The first click is reported as "click" at once; a second in time becomes "doubleClick"
        // in place of another "click". The interval itself is already too long: 700 ms apart with
        // 700 ms gives two clicks, while 600 gives a double click.
        std::vector<std::string> expected;
    } cases[] = {
        {480, 300, {"click D@D", "doubleClick D@D"}},
        {250, 300, {"click D@D", "click D@D"}},
        {700, 600, {"click D@D", "doubleClick D@D"}},
        {700, 700, {"click D@D", "click D@D"}},
    };
    for (const auto& c : cases) {
        // The interval is the last argument, so the defaults before it have to be written out.
        const std::vector<std::string> lines = RunInput(setup, clicksApart(c.apart), 10, nullptr, "", c.interval);
        EXPECT_EQ(lines, c.expected) << c.interval << " " << c.apart << "\n" << Joined(lines);
    }
}

TEST(InputEvents, PointerEventFields)
{
    // An out event carries the point where the pointer is now, not where it left: for A that is
    // 170 - 100 = 70, outside its 50 pixels. The modifiers belong to the single input, but the
    // button is remembered, so the move after the press still says down=true without shift or
    // control.
    ExpectEach({
        {"local and stage points, the button, modifiers",
         ListenFor(2, {"mouseDown", "mouseMove"}, "logFull"),
         {P(K_::kLeftDown, 120.5, 10, 0, kestrel_api::kInputShift | kestrel_api::kInputControl),
          P(K_::kMove, 130, 20, 0, kestrel_api::kInputAlt)},
         {"mouseDown A@A local=20.5,10 stage=120.5,10 down=true ctrl=true alt=false shift=true delta=0 related=-",
          "mouseMove A@A local=30,20 stage=130,20 down=true ctrl=false alt=true shift=false delta=0 related=-"}},
        {"a wheel turn carries its delta",
         ListenFor(3, {"mouseWheel"}, "logFull"),
         {P(K_::kWheel, 170, 5, 0, 0, -3)},
         {"mouseWheel B@B local=10,5 stage=170,5 down=false ctrl=false alt=false shift=false delta=-3 related=-"}},
        {"over and out name each other as related objects",
         ListenFor(2, {"mouseOut"}, "logFull") + ListenFor(3, {"mouseOver"}, "logFull"),
         {P(K_::kMove, 120, 10), P(K_::kMove, 170, 10)},
         {"mouseOut A@A local=70,10 stage=170,10 down=false ctrl=false alt=false shift=false delta=0 related=B",
          "mouseOver B@B local=10,10 stage=170,10 down=false ctrl=false alt=false shift=false delta=0 related=A"}},
    });
}

// A focused object is the event's target and the stage hears it only by bubbling, as in "keyDown
// A@stage". Without a focus the stage itself is the target, which gives "keyDown stage@stage".
TEST(InputEvents, KeysGoToTheFocusOrTheStage)
{
    const std::string focusA = "        getlocal0\n        getproperty stage\n        getlocal 2\n        setproperty focus\n";
    // Runs after the focus was set, so that A loses its place on the display list while it holds
    // the focus. The listener it keeps must then stay silent.
    const std::string removeA = "        getlocal 1\n        getlocal 2\n        callpropvoid removeChild, 1\n";
    // Modifiers are taken from each key input: the release in the first row carries no shift
    // although the press did. The key location is passed on too, so 1 arrives as 1.
    ExpectEach({
        {"no focus: the stage",
         ListenFor(-1, {"keyDown", "keyUp"}, "logKey"),
         {KeyStep(true, 97, 65, kestrel_api::kInputShift), KeyStep(false, 97, 65)},
         {"keyDown stage@stage char=97 code=65 location=0 ctrl=false shift=true",
          "keyUp stage@stage char=97 code=65 location=0 ctrl=false shift=false"}},
        {"the focus gets it first, then it bubbles",
         focusA + ListenFor(2, {"keyDown"}, "logKey") + ListenFor(-1, {"keyDown"}),
         {KeyStep(true, 0, 17, kestrel_api::kInputControl, 1)},
         {"keyDown A@A char=0 code=17 location=1 ctrl=true shift=false", "keyDown A@stage"}},
        {"a focus taken off the stage leaves the keys to the stage",
         focusA + removeA + ListenFor(2, {"keyDown"}) + ListenFor(-1, {"keyDown"}),
         {KeyStep(true, 32, 32)},
         {"keyDown stage@stage"}},
    });
}

// Keyboard.isAccessible tells code whether it may read the keys of the last key event: yes
// when the event went to an object of its own sandbox (or to none), no when it went to one of
// a sandbox it may not reach.
TEST(InputEvents, KeysOfAnotherSandboxesObjectAreNotAccessible)
{
    // Called for both key and frame events, so the answer can be asked for during a key event and
    // also later, with no key being handled.
    const std::string logAccess = R"(    method logAccess(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlex "kestrel.ui"::Keyboard
        callproperty isAccessible, 0
        callpropvoid trace, 1
        returnvoid
    }
)";
    // The document takes the focus so that keys are sent to it. Its "enterFrame" listener gives
    // the test a way to ask again by letting a frame go by.
    const std::string ctor = "        getlocal0\n        getproperty stage\n        getlocal0\n        setproperty focus\n" +
                             ListenFor(0, {"keyDown", "enterFrame"}, "logAccess");
    MovieSpec spec;
    spec.source = DocumentSource(ctor, kHelpers + logAccess);
    // Empty at first, as the sandbox has to be attached to the movie before its code is loaded.
    Movie m;
    MovieSandbox sandbox{&m.movie};
    m.Load(BuildMovie(spec));
    // Only an address for the second context; no movie is loaded from it.
    UrlResolution where;
    where.Set("http://b.example/other.swf");
    // Its address serves as the identity of the second context's owner, so it has to outlive the
    // context's use here.
    int otherMovie = 0;
    std::shared_ptr<SecurityContext> foreign =
        sandbox.table.CreateContext(where, 10, true, SecurityContextTable::kLoadNormal, &otherMovie);
    // A null context would look like "no key event yet" below and answer true.
    ASSERT_TRUE(foreign);
    // No key event yet.
    m.lines.clear();
    // With no key event recorded there is nothing to protect, so the answer is true.
    m.Frame();
    EXPECT_EQ(m.lines, std::vector<std::string>{"true"});
    // The last key went to the other sandbox's object.
    m.host.core()->keyEventContext = foreign;
    // The foreign context was put in by hand, as if a key had gone to the other movie. The frame
    // that follows delivers no key, so it must leave the record alone.
    m.lines.clear();
    m.Frame();
    EXPECT_EQ(m.lines, std::vector<std::string>{"false"});
    // A key to the document: its own sandbox is recorded.
    m.lines.clear();
    // The listener already gets true although the foreign context was still recorded a moment ago,
    // so the new one has to be stored before the event is sent.
    m.host.DeliverKey(KeyStep(true, 97, 65).keyInput);
    EXPECT_EQ(m.lines, std::vector<std::string>{"true"});
    // The record is still there once the event is over, which later questions depend on.
    EXPECT_EQ(m.host.core()->keyEventContext.get(), m.movie.securityContext.get());
    m.lines.clear();
    m.Frame();
    EXPECT_EQ(m.lines, std::vector<std::string>{"true"});
}

TEST(InputEvents, SettingTheStagesFocusMovesItAndTellsBothObjects)
{
    // `push` is the code that leaves the new focus on the stack: a register's object or null.
    auto focus = [](const char* push) {
        return std::string("        getlocal0\n        getproperty stage\n") + push + "        setproperty focus\n";
    };
    // Reads the focus back between the changes. Its line comes after the events of the change,
    // which shows that they are sent during the assignment.
    const std::string focusName = "        findpropstrict trace\n        getlocal0\n        getproperty stage\n"
                                  "        getproperty focus\n        getproperty name\n        callpropvoid trace, 1\n";
    // Compares with null instead of reading a name, as null has no properties and the read would
    // throw.
    const std::string focusIsNull = "        findpropstrict trace\n        getlocal0\n        getproperty stage\n"
                                    "        getproperty focus\n        pushnull\n        strictequals\n"
                                    "        callpropvoid trace, 1\n";
    // The listeners are added before the first change, or its events would be missed. A is set
    // twice in a row, and the second time must send nothing. The document listens for "focusIn"
    // only, so the "focusOut" events, which bubble as well, show just at their targets.
    const std::string ctor = ListenFor(2, {"focusIn", "focusOut"}) + ListenFor(3, {"focusIn", "focusOut"}) +
                             ListenFor(0, {"focusIn"}) + focus("        getlocal 2\n") + focusName +
                             focus("        getlocal 2\n") + focus("        getlocal 3\n") + focusName +
                             focus("        pushnull\n") + focusIsNull;
    // Both bubble: the document hears the focusIn of each.
    EXPECT_EQ(RunInput(Scene() + ctor, {}),
              (std::vector<std::string>{"focusIn A@A", "focusIn A@main", "A", "focusOut A@A", "focusIn B@B",
                                        "focusIn B@main", "B", "focusOut B@B", "true"}));
}

// The focus leaves an object that can no longer take keys: one taken off the list, hidden, or
// inside a container that is; the stage itself may hold it.
TEST(InputEvents, TheFocusLeavesObjectsTakenAwayAndTheStageMayHoldIt)
{
    // `push` leaves the object that is to get the focus on the stack.
    auto focusOn = [](const char* push) {
        return std::string("        getlocal0\n        getproperty stage\n") + push + "        setproperty focus\n";
    };
    // `push` leaves the expected object on the stack, and the strict comparison is traced as
    // "true" or "false".
    auto focusIs = [](const char* push) {
        return std::string("        findpropstrict trace\n        getlocal0\n        getproperty stage\n"
                           "        getproperty focus\n") +
               push + "        strictequals\n        callpropvoid trace, 1\n";
    };
    // Adds the listeners first, so that each row using it begins with "focusIn A@A".
    const std::string focusA = ListenFor(2, {"focusIn", "focusOut"}) + focusOn("        getlocal 2\n");
    // Placed right after the change in a row, so the focus must have left within the script's own
    // statement and not at the next frame.
    const std::string isNull = focusIs("        pushnull\n");
    struct Case {
        const char* what;
        std::string ctor;
        // "focusOut" stands before "true": A is told about the loss before the script goes on. The
        // row about B has no "focusOut", which shows that only the focused object and its holders
        // count.
        std::vector<std::string> expected;
    };
    // Hiding or removing C has to act like doing so to A, because A can no longer be seen or
    // reached through it.
    const Case cases[] = {
        {"removed", focusA + "        getlocal 1\n        getlocal 2\n        callpropvoid removeChild, 1\n" + isNull,
         {"focusIn A@A", "focusOut A@A", "true"}},
        {"its container removed", focusA + "        getlocal0\n        getlocal 1\n        callpropvoid removeChild, 1\n" +
                                      isNull,
         {"focusIn A@A", "focusOut A@A", "true"}},
        {"hidden", focusA + SetFlag(2, "visible", false) + isNull, {"focusIn A@A", "focusOut A@A", "true"}},
        {"its container hidden", focusA + SetFlag(1, "visible", false) + isNull,
         {"focusIn A@A", "focusOut A@A", "true"}},
        {"another object hidden or removed: the focus stays",
         focusA + SetFlag(3, "visible", false) + "        getlocal 1\n        getlocal 3\n        callpropvoid removeChild, 1\n" +
             focusIs("        getlocal 2\n"),
         {"focusIn A@A", "true"}},
        {"the stage", ListenFor(-1, {"focusIn"}) + focusOn("        getlocal0\n        getproperty stage\n") +
                          focusIs("        getlocal0\n        getproperty stage\n"),
         {"focusIn stage@stage", "true"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunInput(Scene() + c.ctor, {}), c.expected) << c.what;
}

TEST(InputEvents, UpdateAfterEventAsksForARender)
{
    // Calls the method on the event it was given; the request is then found in what the delivery
    // answers.
    const char listener[] = R"(    method redraw(e:*) : void {
        getlocal1
        callpropvoid updateAfterEvent, 0
        returnvoid
    }
)";
    // The first round adds no listener and must answer false, so the true of the second can only
    // come from the script's request.
    for (bool ask : {false, true}) {
        std::string setup = ask ? "        getlocal 2\n        pushstring \"mouseDown\"\n        getlocal0\n"
                                  "        getproperty redraw\n        callpropvoid addEventListener, 2\n"
                                : "";
        MovieSpec spec;
        spec.source = DocumentSource(Scene() + setup, std::string(kHelpers) + listener);
        Movie m(BuildMovie(spec));
        // The answer of a delivery tells the caller whether a render was asked for while its
        // events were handled.
        EXPECT_EQ(m.host.DeliverPointer(Pointer(K_::kLeftDown, 120, 10)), ask);
        // The request is taken once.
        EXPECT_FALSE(m.host.DeliverPointer(Pointer(K_::kMove, 300, 300)));
    }
}

// Input before the document object exists, or to a movie without scripts, does nothing.
TEST(InputEvents, NothingToDeliverTo)
{
    // A movie of one empty frame without any script, so the host has no document object to send
    // input to.
    std::vector<uint8_t> plain;
    {
        swftest::SwfBuilder b(10);
        b.ShowFrame();
        b.End();
        plain = b.Build();
    }
    Movie m(plain);
    // Answers false, as nobody could ask for a render, and has to get by without a root object.
    EXPECT_FALSE(m.host.DeliverPointer(Pointer(K_::kLeftDown, 1, 1)));
    // All fields keep their defaults; which key it is does not matter when nobody is there to hear
    // it.
    EXPECT_FALSE(m.host.DeliverKey(KeyInput{}));
    EXPECT_TRUE(m.lines.empty());
}

// The objects under a point, in display order, and the pointer in an object's own space.
TEST(InputEvents, ObjectsUnderThePointerAndItsPosition)
{
    // The listener finds C by name, because the constructor's registers are gone once the
    // constructor has returned.
    const std::string child = "        getlocal0\n        pushstring \"C\"\n        callproperty getChildByName, 1\n";
    // Traces C's mouseX and mouseY first, then the number of objects under the event's stage point
    // and the first two names. It reads entries 0 and 1 without a check, so at least two objects
    // have to lie there.
    const std::string where =
        "    method where(e:*) : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n" + child +
        "        getproperty mouseX\n" + child + "        getproperty mouseY\n        callpropvoid trace, 2\n"
        "        getlocal0\n        findpropstrict \"kestrel.geom\"::Point\n        getlocal1\n"
        "        getproperty stageX\n        getlocal1\n        getproperty stageY\n"
        "        constructprop \"kestrel.geom\"::Point, 2\n        callproperty getObjectsUnderPoint, 1\n"
        "        setlocal2\n        findpropstrict trace\n        getlocal2\n        getproperty length\n"
        "        getlocal2\n        pushbyte 0\n        getproperty MultinameL([PackageNamespace(\"\")])\n"
        "        getproperty name\n        getlocal2\n        pushbyte 1\n"
        "        getproperty MultinameL([PackageNamespace(\"\")])\n        getproperty name\n"
        "        callpropvoid trace, 3\n        returnvoid\n    }\n";
    // E lies over A; the point (120, 10) is inside both, and 20, 10 inside C.
    std::string ctor = Scene() + Box(5, "E", 100, 0, 30, 30) +
                       "        getlocal0\n        getproperty stage\n        pushstring \"mouseMove\"\n"
                       "        getlocal0\n        getproperty where\n        callpropvoid addEventListener, 2\n";
    std::vector<std::string> lines = RunInput(ctor, {P(K_::kMove, 120, 10)}, 10, nullptr, where);
    // C stands at x 100, so the stage's 120 is its 20. The list runs from the bottom up, A before
    // E. C is not counted: it only holds A and has no shape of its own.
    EXPECT_EQ(lines, (std::vector<std::string>{"20 10", "2 A E"})) << Joined(lines);
}

// A sprite with a hit area takes the pointer where the area's shapes are, hidden or not and
// placed by the area's own parents, instead of over its own; null gives it back its own.
TEST(InputEvents, ASpriteTakesThePointerWhereItsHitAreaIs)
{
    // E lies inside C at (100, 100): stage 200..250 x 100..150, away from D (0..50 x 100..150).
    const std::string scene = Scene() + Box(5, "E", 100, 100, 50, 50, 1);
    // Makes E, which lies in another sprite, the place where D takes the pointer. E's position
    // counts through its own parent: 100 + 100 gives stage x 200.
    const std::string areaE = "        getlocal 4\n        getlocal 5\n        setproperty hitArea\n";
    // Used after the area was set, so that the row tests giving it up and not merely never having
    // one.
    const std::string noArea = "        getlocal 4\n        pushnull\n        setproperty hitArea\n";
    // The document listens as well, so a press that neither D nor E takes still shows who was hit.
    const std::string listen = ListenFor(4, {"mouseDown"}) + ListenFor(5, {"mouseDown"}) + ListenFor(0, {"mouseDown"});
    // The first press lies on E, the second on D's own shape, so each row shows both places in one
    // run.
    const std::vector<InputStep> presses = {P(K_::kLeftDown, 210, 110), P(K_::kLeftDown, 10, 110)};
    struct Case {
        const char* what;
        std::string setup;
        // With the area set, the second press goes through D's own shape to the document,
        // "mouseDown main@main". In the last row E takes no input, so a press on it goes to C,
        // which has no listener and shows as "C@main".
        std::vector<std::string> expected;
    } cases[] = {
        {"over the area D takes it; over D's own shapes the document does",
         areaE + SetFlag(5, "mouseEnabled", false) + listen,
         {"mouseDown D@D", "mouseDown D@main", "mouseDown main@main"}},
        {"a hidden area takes the pointer all the same",
         areaE + SetFlag(5, "mouseEnabled", false) + SetFlag(5, "visible", false) + listen,
         {"mouseDown D@D", "mouseDown D@main", "mouseDown main@main"}},
        {"D lies above C, so over the area D wins even where E would take the pointer itself",
         areaE + listen,
         {"mouseDown D@D", "mouseDown D@main", "mouseDown main@main"}},
        {"null gives D its own shapes back; over E, C takes it",
         areaE + noArea + SetFlag(5, "mouseEnabled", false) + listen,
         {"mouseDown C@main", "mouseDown D@D", "mouseDown D@main"}},
    };
    for (const Case& c : cases) {
        // Uses the scene that includes E, which is why the shared table runner, with its plain
        // scene, does not serve here.
        std::vector<std::string> lines = RunInput(scene + c.setup, presses);
        EXPECT_EQ(lines, c.expected) << c.what << "\n" << Joined(lines);
    }
}

// The drag cases' method that starts dragging the sprite pressed.
const std::string kDragMethod = R"(    method drag(e:*) : void {
        getlocal0
        pushscope
        getlocal1
        getproperty currentTarget
        callpropvoid startDrag, 0
        returnvoid
    }
)";

// A sprite dragged by the pointer follows it from where it was taken (or with its origin under
// the pointer, kept inside the bounds' whole pixels), and names what it was dragged over; once
// dropped it stays, and so does its drop target.
TEST(InputEvents, ASpriteDraggedByThePointerFollowsItUntilDropped)
{
    // dragInside takes the sprite by its origin and keeps it within x 0..50 and y 0..40.7. The
    // drop and move listeners look D up by name, since they belong to the document and hear events
    // of the stage. "moved" names the drop target, so there has to be one by the first move.
    const std::string members = kDragMethod + R"(    method dragInside(e:*) : void {
        getlocal0
        pushscope
        getlocal1
        getproperty currentTarget
        pushtrue
        findpropstrict "kestrel.geom"::Rectangle
        pushbyte 0
        pushbyte 0
        pushbyte 50
        pushdouble 40.7
        constructprop "kestrel.geom"::Rectangle, 4
        callpropvoid startDrag, 2
        returnvoid
    }
    method drop(e:*) : void {
        getlocal0
        pushscope
        getlocal0
        pushstring "D"
        callproperty getChildByName, 1
        callpropvoid stopDrag, 0
        returnvoid
    }
    method moved(e:*) : void {
        getlocal0
        pushscope
        getlocal0
        pushstring "D"
        callproperty getChildByName, 1
        coerce_a
        setlocal2
        findpropstrict trace
        getlocal2
        getproperty x
        getlocal2
        getproperty y
        getlocal0
        getlocal2
        getproperty dropTarget
        callproperty nm, 1
        callpropvoid trace, 3
        returnvoid
    }
)";
    // Like the listener helper above but for a single type; a negative register means the stage.
    auto listen = [](int reg, const char* type, const char* method) {
        return (reg < 0 ? std::string("        getlocal0\n        getproperty stage\n")
                        : "        getlocal " + std::to_string(reg) + "\n") +
               "        pushstring \"" + type + "\"\n        getlocal0\n        getproperty " + method +
               "\n        callpropvoid addEventListener, 2\n";
    };
    // Both are added to the stage, so moves and the release are heard wherever the dragged sprite
    // is at that moment.
    const std::string moves = listen(-1, "mouseMove", "moved") + listen(-1, "mouseUp", "drop");
    // D (0..50 x 100..150) is taken at (10, 110) and let go over A (stage 100..150 x 0..50).
    const std::vector<InputStep> steps = {P(K_::kLeftDown, 10, 110), P(K_::kMove, 130, 30), P(K_::kLeftUp, 130, 30),
                                          P(K_::kMove, 300, 300)};
    struct Case {
        const char* what;
        std::string setup;
        // Taken at (10, 110), D's origin (0, 100) lies 10 to the left of and 10 above the pointer,
        // so the move to (130, 30) puts it at (120, 20). With its origin under the pointer it
        // would be at (130, 30), and the bounds bring x down to 50. The second line, after the
        // release, repeats the first although the pointer went to (300, 300).
        std::vector<std::string> expected;
    } cases[] = {
        {"the pointer keeps its place on the sprite", listen(4, "mouseDown", "drag") + moves,
         {"120 20 A", "120 20 A"}},
        {"its origin under the pointer, inside the bounds", listen(4, "mouseDown", "dragInside") + moves,
         {"50 30 A", "50 30 A"}},
    };
    for (const Case& c : cases) {
        // In the second row D ends well to the left of A, yet A is still its drop target: the
        // pointer's place decides it, not the sprite's.
        std::vector<std::string> lines = RunInput(Scene() + c.setup, steps, 10, nullptr, members);
        EXPECT_EQ(lines, c.expected) << c.what << "\n" << Joined(lines);
    }
}

// The members of the cases that drag D: drag, and a pointer move traces D's position.
const std::string kDragAndTraceMembers = kDragMethod + R"(    method moved(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal0
        pushstring "D"
        callproperty getChildByName, 1
        getproperty x
        getlocal0
        pushstring "D"
        callproperty getChildByName, 1
        getproperty y
        callpropvoid trace, 2
        returnvoid
    }
)";
// D is dragged when pressed; every move of the pointer on the stage traces where D is.
const std::string kDragDAndTraceMoves = "        getlocal 4\n        pushstring \"mouseDown\"\n        getlocal0\n"
                                        "        getproperty drag\n        callpropvoid addEventListener, 2\n"
                                        "        getlocal0\n        getproperty stage\n        pushstring \"mouseMove\"\n"
                                        "        getlocal0\n        getproperty moved\n        callpropvoid addEventListener, 2\n";

// The player's reset forgets what the pointer pressed and drags: a release after it makes no
// click, and the sprite taken before it stays where it was.
TEST(InputEvents, AResetForgetsWhatThePointerPressedAndDragged)
{
    // D (0..50 x 100..150) is pressed at (10, 110).
    ExpectEach({{"a release after the reset is no click", ListenFor(4, {"mouseUp", "click"}),
                 {P(K_::kLeftDown, 10, 110), ResetStep(), P(K_::kLeftUp, 10, 110)},
                 {"mouseUp D@D"}},
                {"the sprite dragged before the reset stays", kDragDAndTraceMoves,
                 {P(K_::kLeftDown, 10, 110), P(K_::kMove, 20, 110), ResetStep(), P(K_::kMove, 130, 30)},
                 {"10 100", "10 100"}}},
               kDragAndTraceMembers);
}

// While the player is paused a dragged sprite stays where it is; the pointer's first move after
// the pause brings it along.
TEST(InputEvents, ADraggedSpriteStandsStillWhileThePlayerIsPaused)
{
    // D (0..50 x 100..150) is pressed at (10, 110).
    ExpectEach({{"paused, then resumed", kDragDAndTraceMoves,
                 {P(K_::kLeftDown, 10, 110), P(K_::kMove, 20, 110), PauseStep(true), P(K_::kMove, 130, 30),
                  PauseStep(false), P(K_::kMove, 140, 40)},
                 {"10 100", "10 100", "130 30"}}},
               kDragAndTraceMembers);
}

TEST(InputEvents, SpriteHitAreaAndButtonModeRead)
{
    // Traces whether D's hit area is the very object in register 5, then D's button mode. It is
    // used before and after the change, so the first line shows the defaults.
    const std::string traceD = "        findpropstrict trace\n        getlocal 4\n        getproperty hitArea\n"
                               "        getlocal 5\n        strictequals\n        getlocal 4\n"
                               "        getproperty buttonMode\n        callpropvoid trace, 2\n";
    // E is made before the first trace, or the comparison with register 5 would have nothing to
    // compare. Setting null afterwards has to read back as null and not as D itself.
    const std::string ctor = Scene() + Box(5, "E", 200, 100, 50, 50) + traceD +
                             "        getlocal 4\n        getlocal 5\n        setproperty hitArea\n" +
                             SetFlag(4, "buttonMode", true) + traceD +
                             "        getlocal 4\n        pushnull\n        setproperty hitArea\n" +
                             "        findpropstrict trace\n        getlocal 4\n        getproperty hitArea\n"
                             "        callpropvoid trace, 1\n";
    std::vector<std::string> lines = RunInput(ctor, {});
    EXPECT_EQ(lines, (std::vector<std::string>{"false false", "true true", "null"})) << Joined(lines);
}

// The window shows the pointing hand over a sprite in button mode and over what it holds,
// unless the nearest such sprite on the way up declines it (or is a disabled clip).
TEST(InputEvents, SpritesInButtonModeShowTheHandThatTheyAskFor) {
    // C (button mode) holds A and B; B is in button mode without the hand; D is a clip in
    // button mode, disabled.
    const std::string clipD =
        "        getlocal0\n        findpropstrict \"kestrel.display\"::MovieClip\n"
        "        constructprop \"kestrel.display\"::MovieClip, 0\n        coerce_a\n"
        "        setlocal 4\n        getlocal 4\n        getproperty graphics\n"
        "        pushbyte 0\n        callpropvoid beginFill, 1\n        getlocal 4\n"
        "        getproperty graphics\n        pushbyte 0\n        pushshort 100\n"
        "        pushbyte 50\n        pushbyte 50\n        callpropvoid drawRect, 4\n"
        "        getlocal 4\n        callpropvoid addChild, 1\n";
    // The scene is written out because D has to be a movie clip here, the kind of object that can
    // be disabled. C is added before D, which makes D the document's child 1. The final trace
    // shows that the hand is on by default for C and off for B.
    const std::string ctor = Box(1, "C", 100, 0, 0, 0) + Box(2, "A", 0, 0, 50, 50, 1) + Box(3, "B", 60, 0, 50, 50, 1) +
                             clipD + SetFlag(1, "buttonMode", true) + SetFlag(3, "buttonMode", true) +
                             SetFlag(3, "useHandCursor", false) + SetFlag(4, "buttonMode", true) +
                             SetFlag(4, "enabled", false) +
                             "        findpropstrict trace\n        getlocal1\n        getproperty useHandCursor\n"
                             "        getlocal3\n        getproperty useHandCursor\n        callpropvoid trace, 2\n";
    MovieSpec spec;
    // The helpers are needed even without listeners, as the boxes are made by one of their
    // methods.
    spec.source = DocumentSource(ctor, kHelpers);
    Movie m(BuildMovie(spec));
    EXPECT_EQ(m.lines, std::vector<std::string>{"true false"});
    // Counts the notices to the window, which are due only when the hand appears or goes.
    int told = 0;
    // Set after loading, so nothing that happened while the movie was built is counted.
    m.host.scriptPointer.changed = [&] { ++told; };
    const struct {
        const char* what;
        double x, y;
        bool hand;
        // A running total, so a row where nothing changes repeats the number before it. Going from
        // B, which declines the hand, to the disabled clip stays at 2, since both show none.
        int told;  // times the window was told so far
    } steps[] = {
        {"over A, inside C", 120, 10, true, 1},
        {"within A", 125, 12, true, 1},
        {"over B, which declines", 170, 10, false, 2},
        {"over the disabled clip D", 10, 110, false, 2},
        {"back over A", 110, 40, true, 3},
        {"over nothing", 300, 300, false, 4},
    };
    for (const auto& s : steps) {
        // The rows share one movie, so each starts from where the pointer was left by the row
        // before.
        m.host.DeliverPointer(Pointer(K_::kMove, s.x, s.y));
        // A has no button mode of its own and gets the hand from C, the nearest sprite above it
        // that has. B has one and declines, so C is not asked for it.
        EXPECT_EQ(m.host.scriptPointer.overHandButton, s.hand) << s.what;
        EXPECT_EQ(told, s.told) << s.what;
    }
    // Held still over D, which a script enables again: the hand shows from the next frame.
    m.host.DeliverPointer(Pointer(K_::kMove, 10, 110));
    // The clip was added second, after C. The check below guards the direct call that follows.
    kestrel_api::DisplayObjectObject* d = m.host.RootClip()->childAt(1);
    ASSERT_NE(d, nullptr);
    // Changes the property without any input, as a script would between two moves of the pointer.
    kestrel_api::DisplayObjectClass::set_enabled(nullptr, d, true);
    // The change alone does not update the hand; the frame that follows looks again at what lies
    // under the pointer.
    EXPECT_FALSE(m.host.scriptPointer.overHandButton);
    m.Frame();
    EXPECT_TRUE(m.host.scriptPointer.overHandButton) << "D enabled under a still pointer";
    // Brings the hand up over A first, so the leave that follows has something to take away.
    m.host.DeliverPointer(Pointer(K_::kMove, 120, 10));
    m.host.DeliverPointer(Pointer(K_::kLeave, 0, 0));
    EXPECT_FALSE(m.host.scriptPointer.overHandButton) << "a pointer that left is over nothing";
    // The callback refers to the local counter, which is destroyed before the movie, so the host
    // must not be able to call it any more.
    m.host.scriptPointer.changed = nullptr;
}

// A pointer held in place reports how far it moved; other input moves it by nothing.
TEST(InputEvents, MouseEventsCarryTheHeldPointersMovement)
{
    // Traces the event's type too, so a press and a move with the same numbers can be told apart.
    const std::string movement = "    method movement(e:*) : void {\n        getlocal0\n        pushscope\n"
                                 "        findpropstrict trace\n        getlocal1\n        getproperty type\n"
                                 "        getlocal1\n        getproperty movementX\n        getlocal1\n"
                                 "        getproperty movementY\n        callpropvoid trace, 3\n        returnvoid\n    }\n";
    // The position is left at (0, 0), so what this step reports comes from its movement alone.
    InputStep held = P(K_::kMove, 0, 0);
    // A fraction and a negative value, so rounding or a lost sign would be noticed.
    held.pointer.movementX = 7.5;
    held.pointer.movementY = -3;
    std::vector<std::string> lines =
        RunInput(Scene() + ListenFor(-1, {"mouseMove", "mouseDown"}, "movement"),
                 {held, P(K_::kMove, 300, 300), P(K_::kLeftDown, 300, 300)}, 10, nullptr, movement);
    // The second move travels 300 pixels each way and still reports 0 0: movement is what the
    // input carries and is not worked out from two positions. It is not kept for the next event
    // either.
    EXPECT_EQ(lines, (std::vector<std::string>{"mouseMove 7.5 -3", "mouseMove 0 0", "mouseDown 0 0"})) << Joined(lines);
}

// While the pointer is held in place its events have no local point, only movement.
TEST(InputEvents, AHeldPointersEventsHaveNoLocalPoint)
{
    // Traces only the local point; the listener sits on A, whose origin is at (100, 0) on the
    // stage.
    const std::string local = "    method local(e:*) : void {\n        getlocal0\n        pushscope\n"
                              "        findpropstrict trace\n        getlocal1\n        getproperty localX\n"
                              "        getlocal1\n        getproperty localY\n        callpropvoid trace, 2\n"
                              "        returnvoid\n    }\n";
    MovieSpec spec;
    spec.source = DocumentSource(Scene() + ListenFor(2, {"mouseMove"}, "local"), kHelpers + local);
    Movie m(BuildMovie(spec));
    m.host.DeliverPointer(Pointer(K_::kMove, 120, 10));
    // Set between the two moves, so the same listener is heard once free and once held.
    m.host.scriptPointer.locked = true;
    m.host.DeliverPointer(Pointer(K_::kMove, 125, 12));
    // The free move gives 120 - 100 = 20. Held, the second would be 25 12 by its position but
    // reads 0 0. The event still reaches A, so being held changes its fields and not its target.
    EXPECT_EQ(m.lines, (std::vector<std::string>{"20 10", "0 0"})) << Joined(m.lines);
}

TEST(InputEvents, TabChildrenAndMetaData)
{
    // tabChildren is set to false twice, and only the first may send "tabChildrenChange", which
    // bubbles from C to the document. The metadata is an object whose `a` is read back as 1.
    // Setting a number throws and ends the constructor, so it comes last.
    std::string ctor =
        Scene() + ListenFor(0, {"tabChildrenChange"}) + "        findpropstrict trace\n        getlocal1\n"
        "        getproperty tabChildren\n        callpropvoid trace, 1\n" + SetFlag(1, "tabChildren", false) +
        SetFlag(1, "tabChildren", false) + "        findpropstrict trace\n        getlocal1\n"
        "        getproperty tabChildren\n        callpropvoid trace, 1\n"
        "        getlocal0\n        pushstring \"a\"\n        pushbyte 1\n        newobject 1\n"
        "        setproperty metaData\n        findpropstrict trace\n        getlocal0\n        getproperty metaData\n"
        "        getproperty a\n        callpropvoid trace, 1\n"
        "        getlocal0\n        pushbyte 5\n        setproperty metaData\n";
    std::vector<std::string> lines = RunInput(ctor, {});
    ASSERT_GE(lines.size(), 5u) << Joined(lines);
    // Only objects can be metadata.
    EXPECT_EQ(lines[4].rfind("TypeError: Error #2004", 0), 0u) << Joined(lines);
    // The error may be followed by lines of its call stack, so only the four traces are compared
    // as a whole.
    lines.resize(4);
    EXPECT_EQ(lines, (std::vector<std::string>{"true", "tabChildrenChange C@main", "false", "1"})) << Joined(lines);
}

// A listener member that changes its event's current target, kept in register 2.
std::string OnTarget(const char* name, const std::string& change)
{
    // The change is code that works on register 2. It is applied to the object the listener was
    // added to, whichever object was hit.
    return "    method " + std::string(name) +
           "(e:*) : void {\n        getlocal0\n        pushscope\n        getlocal1\n        getproperty currentTarget\n"
           "        coerce_a\n        setlocal2\n" + change + "        returnvoid\n    }\n";
}

// What lies under a pointer held still changes: the next frame moves the over and roll state
// as a move there would, without a "mouseMove"; frames with nothing changed send nothing.
TEST(InputEvents, AStillPointerFollowsWhatTakesItAtTheNextFrame)
{
    // Four ways to make something stop taking the pointer. Each runs inside "mouseOver", that is,
    // while the object's arrival is still being reported. The last one changes the holder and not
    // the object.
    const std::string members =
        OnTarget("noMouse", "        getlocal2\n        pushfalse\n        setproperty mouseEnabled\n") +
        OnTarget("hide", "        getlocal2\n        pushfalse\n        setproperty visible\n") +
        OnTarget("unlink", "        getlocal2\n        getproperty parent\n        getlocal2\n"
                           "        callpropvoid removeChild, 1\n") +
        OnTarget("noChildren", "        getlocal2\n        getproperty parent\n        pushfalse\n"
                               "        setproperty mouseChildren\n");
    const std::vector<std::string> overOut = {"mouseOver", "mouseOut", "rollOver", "rollOut"};
    // D also listens for "mouseMove", so that a move made up for the frame would show in the
    // trace.
    std::vector<std::string> overOutMove = overOut;
    overOutMove.push_back("mouseMove");
    // E (0, 100, 20 x 20) lies on D; as it comes under the pointer, it stops taking it.
    const std::string onD = Box(5, "E", 0, 100, 20, 20) + ListenFor(4, overOutMove) + ListenFor(5, overOut);
    // The first two lines come from the move, the other four from the next frame. E is told that
    // it was left even when it is hidden or already off the list by then, and D takes over in the
    // usual order, roll before over.
    const std::vector<std::string> eThenD = {"rollOver E@E", "mouseOver E@E", "mouseOut E@E",
                                             "rollOut E@E",  "rollOver D@D",  "mouseOver D@D"};
    // One real move and two frames. The first frame finds the change; the second finds none and
    // must add nothing, or the events would repeat with every frame.
    const std::vector<InputStep> still = {P(K_::kMove, 10, 110), FrameStep(), FrameStep()};
    // In the row about C the pointer passes from A to its holder. C was already rolled over as
    // part of A's chain, so it gets "mouseOver C@C" but no second "rollOver". In the last row the
    // frame comes after the pointer left, so D must not be entered again at the old place.
    ExpectEach({
        {"mouseEnabled off: E is left for D", onD + ListenFor(5, {"mouseOver"}, "noMouse"), still, eThenD},
        {"hidden: E is left for D", onD + ListenFor(5, {"mouseOver"}, "hide"), still, eThenD},
        {"taken off the list: E is left for D", onD + ListenFor(5, {"mouseOver"}, "unlink"), still, eThenD},
        {"mouseChildren off on C: A is left for C, which gets no roll event",
         ListenFor(2, overOut) + ListenFor(1, overOut) + ListenFor(2, {"mouseOver"}, "noChildren"),
         {P(K_::kMove, 120, 10), FrameStep()},
         {"rollOver A@A", "rollOver C@C", "mouseOver A@A", "mouseOver A@C", "mouseOut A@A", "mouseOut A@C",
          "rollOut A@A", "mouseOver C@C"}},
        {"a pointer that left the stage is under nothing at the next frame",
         ListenFor(4, overOut),
         {P(K_::kMove, 10, 110), P(K_::kLeave, 10, 110), FrameStep()},
         {"rollOver D@D", "mouseOver D@D", "mouseOut D@D", "rollOut D@D"}},
    }, members);
}

} // namespace

