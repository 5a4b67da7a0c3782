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
};

// The text of the entry; null past the end.
const char* PlayerConstantStringText(uint32_t index);

}  // namespace kestrel_api
