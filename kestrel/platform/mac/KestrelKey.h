#pragma once
// The player's key-event record and the translation of a desktop key (its key number, its
// character and the modifier bits) into it, for movies of a given version.
#include <cstdint>

struct KestrelKey {
    int32_t charCode = 0;  // the character, or the player's special key code
    int32_t keyCode = -1;  // the script key code; -1 when none
    bool special = false;  // one of the special keys
    bool shift = false, control = false, option = false, command = false;
    bool numpad = false;
    bool translated = false;
    bool down = true;
    int32_t keyLocation = 0;  // kKeyLocationNumpad on the numeric keypad, else 0
};

constexpr int32_t kKeyLocationNumpad = 3;

// Player special key codes.
enum PlayerKeyCode : int32_t {
    kKeyLeft = 1, kKeyRight = 2, kKeyHome = 3, kKeyEnd = 4, kKeyInsert = 5, kKeyDeleteForward = 6,
    kKeyBackspace = 8, kKeyEnter = 13, kKeyUp = 14, kKeyDown = 15, kKeyPageUp = 16, kKeyPageDown = 17,
    kKeyTab = 18, kKeyEscape = 19, kKeyCapsLock = 23, kKeyClear = 24, kKeySpace = 32, kKeyF1 = 41,
    kKeyShift = 101, kKeyControl = 102, kKeyCommand = 103, kKeyOption = 104,
};

// The Edit menu's commands as the special keys the view is given.
enum PlayerEditKey : int32_t { kEditClear = 7, kEditCut = 9, kEditCopy = 10, kEditPaste = 11, kEditSelectAll = 12 };

// Characters of keys without a number of their own are sent with a number past the key table,
// which gives them no script key code.
constexpr int32_t kNoKeyNumber = 127;

// The input method's conversion mode in which old movies read typed Mac Roman bytes as
// Windows Latin ones.
constexpr const char kHalfWidthAlphanumeric[] = "ALPHANUMERIC_HALF";

// Fills `key` from a character, a desktop key number (0-127; larger numbers read as 127) and
// modifier bits (KeySymbols.h); answers the key location. `conversionMode` is the input method's
// mode for a character given as a Mac Roman byte (the system code page of old movies); null for
// a character given as Unicode, which is never rewritten.
int32_t KestrelKeyFromValues(KestrelKey* key, int32_t character, int32_t macKey, uint32_t modifierFlags,
                             int32_t movieVersion, const char* conversionMode = nullptr);

// The script key code of a desktop key number (0 when it has none).
int32_t VirtualKeyCodeOf(int32_t macKey);
