#include "core/KeyEvent.h"

namespace {

// Key codes of the special keys by platform identifier (0: none).
int32_t SpecialKeyCode(int32_t id) {
    switch (id) {
        case 1: return 37;   // left
        case 2: return 39;   // right
        case 3: return 36;   // home
        case 4: return 35;   // end
        case 5: return 45;   // insert
        case 6: return 46;   // delete
        case 7: return 12;   // clear
        case 8: return 8;    // backspace
        case 13: return 13;  // enter
        case 14: return 38;  // up
        case 15: return 40;  // down
        case 16: return 33;  // page up
        case 17: return 34;  // page down
        case 18: return 9;   // tab
        case 19: return 27;  // escape
        case 22: return 19;  // pause
        case 23: return 20;  // caps lock
        case 24: return 144;  // num lock
        case 25: return 145;  // scroll lock
        case 32: return 32;   // space
        case 56: return 91;
        case 57: return 92;
        case 58: return 93;
        case 101: return 16;  // shift
        case 102: return 17;  // control
        case 103: return 15;
        case 104: return 18;  // alternate
        default: break;
    }
    if (id >= 41 && id <= 55) return id + 71;  // function keys F1-F15
    if (id >= 59 && id <= 90) return 0x1000000 + (id - 59);
    return -1;
}

// Key codes of the printable characters 33 ('!') to 126 ('~'), as a US
// keyboard produces them.
constexpr uint8_t kCharacterKeyCodes[126 - 33 + 1] = {
    49,  222, 51,  52,  53,  55,  222, 57,  48,  56,  187, 188, 189, 190, 191,  // ! " # $ % & ' ( ) * + , - . /
    48,  49,  50,  51,  52,  53,  54,  55,  56,  57,                           // 0-9
    186, 186, 188, 187, 190, 191, 50,                                          // : ; < = > ? @
    65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,            // A-M
    78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,            // N-Z
    219, 220, 221, 54,  189, 192,                                              // [ \ ] ^ _ `
    65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,            // a-m
    78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,            // n-z
    219, 220, 221, 192,                                                        // { | } ~
};

int32_t KeypadKeyCode(int32_t c) {
    if (c >= '0' && c <= '9') return c + 48;
    switch (c) {
        case '*': case '+': case ',': case '-': case '.': case '/': return c + 64;
        default: return 0;
    }
}

}  // namespace

void KeyEvent::Init(int32_t c, bool isSpecial, bool s1, bool s2, bool s3, bool s4, bool keypad, bool s5, bool s6,
                    bool s7) {
    code = c;
    special = isSpecial;
    state1 = s1;
    state2 = s2;
    state3 = s3;
    state4 = s4;
    numericKeypad = keypad;
    state5 = s5;
    state6 = s6;
    state7 = s7;
    keyCode = -1;
}

int32_t KeyEvent::GetKeyCode() {
    if (keyCode != -1) return keyCode;
    if (special) {
        keyCode = SpecialKeyCode(code);
    } else if (numericKeypad) {
        keyCode = KeypadKeyCode(code);
    } else if (code >= 33 && code <= 126) {
        keyCode = kCharacterKeyCodes[code - 33];
    } else {
        keyCode = code;  // 19 among them
    }
    return keyCode;
}
