#pragma once
// A key press as the platform shell reports it, and the key code scripts see
// for it.
#include <cstdint>

struct KeyEvent {
    int32_t code = 0;      // a character, or a platform key identifier when special
    int32_t keyCode = -1;  // computed on first request
    bool special = false;
    bool state1 = false, state2 = false, state3 = false, state4 = false;
    bool numericKeypad = false;
    bool state5 = false, state6 = false, state7 = false;

    // Stores the code and the nine flags (in the order of the fields) and
    // forgets any key code.
    void Init(int32_t code, bool special, bool s1, bool s2, bool s3, bool s4, bool numericKeypad, bool s5, bool s6,
              bool s7);
    // The script key code, computed once; an unknown special key answers -1
    // and is looked up again next time.
    int32_t GetKeyCode();
};
