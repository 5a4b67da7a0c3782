#pragma once
// Test support: a movie of ActionScript 1 with one button, for the tests of the pointer over
// buttons in the view and in the window.
#include <cstdint>
#include <vector>

#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "tools/swfshot/tests/SceneFixture.h"

namespace shelltest {

constexpr uint16_t kButtonDepth = 10;
// What the button shows: blue at rest, green under the pointer, red while pressed.
constexpr uint32_t kButtonUpRgb = 0x0000FF, kButtonOverRgb = 0x00FF00, kButtonDownRgb = 0xFF0000;

// The key whose press the button takes (a SWF key code: Enter).
constexpr int kButtonKey = 13;

// A 200 by 200 pixel stage of two frames with a button over its top-left 100 by 100 pixels
// whose release, and a press of its key, stop the movie. With `movesRight` the second frame
// moves the button to the top-right quarter.
inline std::vector<uint8_t> ButtonMovie(bool movesRight = false)
{
    constexpr uint8_t kUp = 0x1, kOver = 0x2, kDown = 0x4, kHit = 0x8;
    constexpr uint16_t kReleaseBit = 1 << 3;
    constexpr uint8_t kActionStop = 0x07;
    constexpr uint16_t kDefineShape3 = 32;
    swftest::SwfBuilder b(8, {0, 4000, 0, 4000});
    const uint32_t colours[] = {0xFF000000 | kButtonUpRgb, 0xFF000000 | kButtonOverRgb, 0xFF000000 | kButtonDownRgb,
                                0xFF000000};
    for (uint16_t id = 1; id <= 4; ++id)
        b.Tag(kDefineShape3, scene::ShapeTag(id, {{scene::Solid(colours[id - 1])}, {scene::Rect(0, 0, 2000, 2000)}}), true);
    b.DefineButton2(20, false,
                    {{kUp, 1, 1, {}}, {uint8_t(kOver | kDown), 2, 2, {}}, {kDown, 3, 3, {}}, {kHit, 4, 4, {}}},
                    {{kReleaseBit, {kActionStop, 0x00}}, {uint16_t(kButtonKey << 9), {kActionStop, 0x00}}});
    b.PlaceObject2(kButtonDepth, 20).ShowFrame();
    if (movesRight) {
        swftest::Matrix right;
        right.tx = 2000;
        b.PlaceObject2(kButtonDepth, -1, &right, nullptr, true);
    }
    b.ShowFrame().End();
    return b.Build();
}

}  // namespace shelltest
