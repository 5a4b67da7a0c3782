#pragma once
// Test support: ActionScript 1 and 2 movies with buttons for the keyboard-navigation tests of
// the view and of the window.
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "tools/swfshot/tests/SceneFixture.h"

namespace shelltest {

constexpr uint16_t kTabSquareShape = 1;
constexpr uint16_t kTabReleaseBit = 1 << 3;

// A 20 by 20 pixel button of its own character that traces "release NAME" when released.
inline void AddTabButton(swftest::SwfBuilder& b, uint16_t id, const char* name) {
    constexpr uint8_t kAllStates = 0xF;
    swftest::ActionAssembler release;
    release.Str(std::string("release ") + name).Trace();
    b.DefineButton2(id, false, {{kAllStates, kTabSquareShape, 1, {}}}, {{kTabReleaseBit, release.Bytes()}});
}

// Places character `id` named `name` at a point in pixels.
inline void PlaceTabObject(swftest::SwfBuilder& b, uint16_t depth, uint16_t id, const char* name, int32_t xPixels,
                           int32_t yPixels) {
    swftest::Matrix m;
    m.tx = xPixels * 20;
    m.ty = yPixels * 20;
    const std::string n = name;
    b.PlaceObject2(depth, id, &m, &n);
}

// A 200 by 200 pixel stage of version 8 with the buttons' square shape.
inline swftest::SwfBuilder TabStage() {
    swftest::SwfBuilder b(8, {0, 4000, 0, 4000});
    b.Tag(stagDefineShape3,
          scene::ShapeTag(kTabSquareShape, {{scene::Solid(0xFF0000FF)}, {scene::Rect(0, 0, 400, 400)}}), true);
    return b;
}

// A Selection listener "l" that traces "focus OLD NEW" (their names) for each move.
inline avm1test::Code TraceSelectionMoves() {
    using namespace avm1test;
    return Seq({Let("l", Obj({})),
                Put(Var("l"), S("onSetFocus"),
                    Fn({"o", "n"}, Out([](swftest::ActionAssembler& x) {
                           x.Str("focus ").GetVar("o").Str("_name").Op(kActionGetMember).Op(kActionAdd2);
                           x.Str(" ").Op(kActionAdd2).GetVar("n").Str("_name").Op(kActionGetMember).Op(kActionAdd2);
                       }))),
                Do(Call(Var("Selection"), "addListener", {Var("l")}))});
}

// A 200 by 200 pixel stage with buttons "a" at (0, 0), "b" at (100, 0) and "c" at (0, 50),
// placed in the order c, b, a; a Selection listener traces "focus OLD NEW" (their names) for
// each move. `script` runs on the first frame, after which the movie stops.
inline std::vector<uint8_t> ThreeButtonMovie(const avm1test::Code& script) {
    using namespace avm1test;
    swftest::SwfBuilder b = TabStage();
    AddTabButton(b, 21, "a");
    AddTabButton(b, 22, "b");
    AddTabButton(b, 23, "c");
    PlaceTabObject(b, 1, 23, "c", 0, 50);
    PlaceTabObject(b, 2, 22, "b", 100, 0);
    PlaceTabObject(b, 3, 21, "a", 0, 0);
    swftest::ActionAssembler a;
    Seq({TraceSelectionMoves(), script})(a);
    a.Op(kActionStop);
    b.DoAction(a.Bytes()).ShowFrame();
    return b.Build();
}

}  // namespace shelltest
