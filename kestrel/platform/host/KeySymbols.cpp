/*
 * Turns a key symbol from the windowing layer into a key number by a linear search of a constant
 * table. The symbols one key gives with and without Shift are separate rows with the same number,
 * so GDK_KEY_1 and GDK_KEY_exclam both give 18; the keypad's digit and navigation symbols are
 * paired in the same way. Capital letters have no rows, as the lookup folds them to lower case
 * before it searches. There is no mutable state, so calls may come in any order and from any
 * thread.
 */
#include "kestrel/platform/host/KeySymbols.h"

#include <gdk/gdkkeysyms.h>

#include <iterator>

namespace {

// One row of the table. Several rows may share a key, but a keysym belongs in one row only: the
// search takes the first hit, so a second row for the same symbol would never be reached.
struct KeyName {
    uint32_t keysym;
    int32_t key;
};

// The reference keyboard: one entry per key symbol; letters are looked up in lower case.
constexpr KeyName kKeys[] = {
    {GDK_KEY_a, 0}, {GDK_KEY_s, 1}, {GDK_KEY_d, 2}, {GDK_KEY_f, 3}, {GDK_KEY_h, 4}, {GDK_KEY_g, 5},
    {GDK_KEY_z, 6}, {GDK_KEY_x, 7}, {GDK_KEY_c, 8}, {GDK_KEY_v, 9}, {GDK_KEY_section, 10}, {GDK_KEY_b, 11},
    {GDK_KEY_q, 12}, {GDK_KEY_w, 13}, {GDK_KEY_e, 14}, {GDK_KEY_r, 15}, {GDK_KEY_y, 16}, {GDK_KEY_t, 17},
    {GDK_KEY_1, 18}, {GDK_KEY_exclam, 18}, {GDK_KEY_2, 19}, {GDK_KEY_at, 19}, {GDK_KEY_3, 20},
    {GDK_KEY_numbersign, 20}, {GDK_KEY_4, 21}, {GDK_KEY_dollar, 21}, {GDK_KEY_6, 22},
    {GDK_KEY_asciicircum, 22}, {GDK_KEY_5, 23}, {GDK_KEY_percent, 23}, {GDK_KEY_equal, 24}, {GDK_KEY_plus, 24},
    {GDK_KEY_9, 25}, {GDK_KEY_parenleft, 25}, {GDK_KEY_7, 26}, {GDK_KEY_ampersand, 26}, {GDK_KEY_minus, 27},
    {GDK_KEY_underscore, 27}, {GDK_KEY_8, 28}, {GDK_KEY_asterisk, 28}, {GDK_KEY_0, 29},
    {GDK_KEY_parenright, 29}, {GDK_KEY_bracketright, 30}, {GDK_KEY_braceright, 30}, {GDK_KEY_o, 31},
    {GDK_KEY_u, 32}, {GDK_KEY_bracketleft, 33}, {GDK_KEY_braceleft, 33}, {GDK_KEY_i, 34}, {GDK_KEY_p, 35},
    {GDK_KEY_Return, 36}, {GDK_KEY_l, 37}, {GDK_KEY_j, 38}, {GDK_KEY_apostrophe, 39}, {GDK_KEY_quotedbl, 39},
    {GDK_KEY_k, 40}, {GDK_KEY_semicolon, 41}, {GDK_KEY_colon, 41}, {GDK_KEY_backslash, 42}, {GDK_KEY_bar, 42},
    {GDK_KEY_comma, 43}, {GDK_KEY_less, 43}, {GDK_KEY_slash, 44}, {GDK_KEY_question, 44}, {GDK_KEY_n, 45},
    {GDK_KEY_m, 46}, {GDK_KEY_period, 47}, {GDK_KEY_greater, 47}, {GDK_KEY_Tab, 48},
    {GDK_KEY_ISO_Left_Tab, 48}, {GDK_KEY_space, 49}, {GDK_KEY_grave, 50}, {GDK_KEY_asciitilde, 50},
    {GDK_KEY_BackSpace, 51}, {GDK_KEY_Escape, 53}, {GDK_KEY_Super_R, 54}, {GDK_KEY_Meta_R, 54},
    {GDK_KEY_Super_L, 55}, {GDK_KEY_Meta_L, 55}, {GDK_KEY_Shift_L, 56}, {GDK_KEY_Caps_Lock, 57},
    {GDK_KEY_Alt_L, 58}, {GDK_KEY_Control_L, 59}, {GDK_KEY_Shift_R, 60}, {GDK_KEY_Alt_R, 61},
    {GDK_KEY_ISO_Level3_Shift, 61}, {GDK_KEY_Control_R, 62}, {GDK_KEY_F17, 64}, {GDK_KEY_KP_Decimal, 65},
    {GDK_KEY_KP_Delete, 65}, {GDK_KEY_KP_Multiply, 67}, {GDK_KEY_KP_Add, 69}, {GDK_KEY_Num_Lock, 71},
    {GDK_KEY_Clear, 71}, {GDK_KEY_KP_Divide, 75}, {GDK_KEY_KP_Enter, 76}, {GDK_KEY_KP_Subtract, 78},
    {GDK_KEY_F18, 79}, {GDK_KEY_F19, 80}, {GDK_KEY_KP_Equal, 81}, {GDK_KEY_KP_0, 82}, {GDK_KEY_KP_Insert, 82},
    {GDK_KEY_KP_1, 83}, {GDK_KEY_KP_End, 83}, {GDK_KEY_KP_2, 84}, {GDK_KEY_KP_Down, 84}, {GDK_KEY_KP_3, 85},
    {GDK_KEY_KP_Page_Down, 85}, {GDK_KEY_KP_4, 86}, {GDK_KEY_KP_Left, 86}, {GDK_KEY_KP_5, 87},
    {GDK_KEY_KP_Begin, 87}, {GDK_KEY_KP_6, 88}, {GDK_KEY_KP_Right, 88}, {GDK_KEY_KP_7, 89},
    {GDK_KEY_KP_Home, 89}, {GDK_KEY_F20, 90}, {GDK_KEY_KP_8, 91}, {GDK_KEY_KP_Up, 91}, {GDK_KEY_KP_9, 92},
    {GDK_KEY_KP_Page_Up, 92}, {GDK_KEY_F5, 96}, {GDK_KEY_F6, 97}, {GDK_KEY_F7, 98}, {GDK_KEY_F3, 99},
    {GDK_KEY_F8, 100}, {GDK_KEY_F9, 101}, {GDK_KEY_F11, 103}, {GDK_KEY_F13, 105}, {GDK_KEY_F16, 106},
    {GDK_KEY_F14, 107}, {GDK_KEY_F10, 109}, {GDK_KEY_F12, 111}, {GDK_KEY_F15, 113}, {GDK_KEY_Insert, 114},
    {GDK_KEY_Help, 114}, {GDK_KEY_Home, 115}, {GDK_KEY_Page_Up, 116}, {GDK_KEY_Delete, 117}, {GDK_KEY_F4, 118},
    {GDK_KEY_End, 119}, {GDK_KEY_F2, 120}, {GDK_KEY_Page_Down, 121}, {GDK_KEY_F1, 122}, {GDK_KEY_Left, 123},
    {GDK_KEY_Right, 124}, {GDK_KEY_Down, 125}, {GDK_KEY_Up, 126},
};

} // namespace

// A result of 0 is a real key, the one for GDK_KEY_a, so callers must test for a negative value
// and not for zero.
int32_t MacKeyFromKeySymbol(uint32_t keysym)
{
    // GDK_KEY_A to GDK_KEY_Z and their lower-case forms are two runs in the same order, so one
    // fixed offset folds a letter: GDK_KEY_S becomes GDK_KEY_s and finds 1. Symbols outside that
    // range, accented capitals included, are searched as they come.
    if (keysym >= GDK_KEY_A && keysym <= GDK_KEY_Z) keysym += GDK_KEY_a - GDK_KEY_A;
    for (const KeyName& k : kKeys)
        if (k.keysym == keysym) return k.key;
    return -1;
}
