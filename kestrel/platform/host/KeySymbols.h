#pragma once
// Linux key symbols (X11 keysyms, as GDK reports them) in the desktop player's key numbering:
// the number a key has on the reference keyboard of the player's key tables (0 'A' ... 126 up).
#include <cstdint>

// Modifier bits of a key event in the player's numbering.
constexpr uint32_t kModifierShift = 1u << 17;
constexpr uint32_t kModifierControl = 1u << 18;
constexpr uint32_t kModifierOption = 1u << 19;
constexpr uint32_t kModifierCommand = 1u << 20;
constexpr uint32_t kModifierCapsLock = 1u << 16;

// The key number of the key that produces `keysym` without modifiers (letters in either case);
// -1 for a symbol of no such key.
int32_t MacKeyFromKeySymbol(uint32_t keysym);
