// The player's constant strings: event types and enumeration values its natives use all the
// time, interned once when the machine is made and named by a fixed index
// (PlayerAvmCore::getConstantString).
#pragma once

#include <cstdint>

namespace kestrel_api {

constexpr uint32_t kPlayerConstantStringCount = 511;

// The indexes the natives use by name.
enum PlayerConstantString : uint32_t {
    kConstActivate = 1,
    kConstDeactivate = 20,
    kConstEnterFrame = 22,
    kConstExitFrame = 23,
    kConstFrameConstructed = 27,
    kConstFrameLabel = 28,
    kConstRender = 66,
    kConstNone = 194,
    kConstLinear = 202,
    kConstRadial = 203,
    kConstEvenOdd = 206,
    kConstNonZero = 207,
    kConstPositive = 208,
    kConstNegative = 209,
    // The first of the sixteen blend-mode names, in the order of their modes.
    kConstBlendModeOpaque = 216,
    kConstClamp = 245,
    kConstColor = 246,
    kConstWrap = 247,
    kConstIgnore = 248,
};

// The text of the entry; null past the end.
const char* PlayerConstantStringText(uint32_t index);

}  // namespace kestrel_api
