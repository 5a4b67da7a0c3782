/*
 * Translates a desktop key number, its character and its modifier bits into the player's key
 * record, following the rules of the movie's version. The key number picks a row of kTable, whose
 * flags say whether the row's value is a character, a special key code or a script key code. The
 * character code is settled first, since the keypad test compares against it, and kVirtualKeyCodes
 * supplies the script key code where the row has none. Both tables are constant, so calls share no
 * changing state.
 */
#include "kestrel/platform/mac/KestrelKey.h"

#include <cstring>

#include "host/LatinTables.h"
#include "kestrel/platform/host/KeySymbols.h"

namespace {

// Flags of a key-table row.
constexpr uint8_t kSpecialKey = 1;  // the value is the player's special key code
constexpr uint8_t kNumpadKey = 2;   // the value is the key's character
// Such a row gives its script key code in every version, because its flag is tested before the
// version: key 18 yields 49 even for version 5, while key 0 yields -1 up to version 9 and 65 from
// version 10.
constexpr uint8_t kFixedCode = 4;   // the value is the key's script key code

struct KeyRow {
    int32_t value;
    uint8_t flags;
};

constexpr int kKeyCount = 128;
constexpr int32_t kLastKey = 127;
// Movies before this version get the player's own codes for special keys.
constexpr int32_t kFirstUnicodeVersion = 6;
// Movies before this version get no script key codes.
constexpr int32_t kFirstKeyCodeVersion = 10;

// Keys in none of the three lists keep value 0 and no flags, which makes the typed character pass
// through unchanged.
struct KeyTable {
    KeyRow rows[kKeyCount] = {};
    constexpr KeyTable()
    {
        constexpr int32_t fixed[][2] = {{18, 49},  {19, 50},  {20, 51},  {21, 52},  {22, 54},  {23, 53},  {24, 187},
                                        {25, 57},  {26, 55},  {27, 189}, {28, 56},  {29, 48},  {30, 221}, {33, 219},
                                        {39, 222}, {41, 186}, {42, 220}, {43, 188}, {44, 191}, {47, 190}, {50, 192}};
        constexpr int32_t numpad[][2] = {{65, 46}, {67, 42}, {69, 43}, {75, 47}, {78, 45}, {81, 61},
                                         {82, 48}, {83, 49}, {84, 50}, {85, 51}, {86, 52}, {87, 53},
                                         {88, 54}, {89, 55}, {91, 56}, {92, 57}};
        constexpr int32_t special[][2] = {
            {36, 13},  {48, 18},  {49, 32},  {51, 8},   {53, 19},  {54, 103}, {55, 103}, {56, 101}, {57, 23},
            {58, 104}, {59, 102}, {60, 101}, {61, 104}, {62, 102}, {71, 24},  {76, 13},  {96, 45},  {97, 46},
            {98, 47},  {99, 43},  {100, 48}, {101, 49}, {103, 51}, {105, 53}, {107, 54}, {109, 50}, {111, 52},
            {113, 55}, {114, 5},  {115, 3},  {116, 16}, {117, 6},  {118, 44}, {119, 4},  {120, 42}, {121, 17},
            {122, 41}, {123, 1},  {124, 2},  {125, 15}, {126, 14}};
        for (auto& e : fixed) rows[e[0]] = {e[1], kFixedCode};
        for (auto& e : numpad) rows[e[0]] = {e[1], kNumpadKey};
        for (auto& e : special) rows[e[0]] = {e[1], kSpecialKey};
        // With no flag set, the value 13 replaces the character only before version 6; later
        // versions keep the typed character.
        rows[52] = {13, 0};
    }
};

constexpr KeyTable kTable;

// Several keys can share a code (36, 52 and 76 all give 13), so a search from code to key has to
// choose among them. A 0 means no code, as for key 10.
constexpr uint8_t kVirtualKeyCodes[kKeyCount] = {
    65,  83,  68,  70,  72,  71,  90,  88,  67,  86,  0,   66,  81,  87,  69,  82,   // 0-15
    89,  84,  49,  50,  51,  52,  54,  53,  187, 57,  55,  189, 56,  48,  221, 79,   // 16-31
    85,  219, 73,  80,  13,  76,  74,  222, 75,  186, 220, 188, 191, 78,  77,  190,  // 32-47
    9,   32,  192, 8,   13,  27,  17,  17,  16,  20,  18,  17,  16,  0,   17,  0,    // 48-63
    0,   110, 0,   106, 0,   107, 0,   144, 0,   0,   0,   111, 13,  0,   109, 0,    // 64-79
    0,   0,   96,  97,  98,  99,  100, 101, 102, 103, 0,   104, 105, 0,   0,   0,    // 80-95
    116, 117, 118, 114, 119, 120, 0,   122, 0,   124, 0,   125, 0,   121, 0,   123,  // 96-111
    0,   126, 45,  36,  33,  46,  115, 35,  113, 34,  112, 37,  39,  40,  38,  0,    // 112-127
};

} // namespace

int32_t VirtualKeyCodeOf(int32_t macKey)
{
    return macKey >= 0 && macKey < kKeyCount ? kVirtualKeyCodes[macKey] : 0;
}

// The record is reset first, so nothing of its former content survives. `ch` is rewritten along
// the way and ends as the character the keypad test uses.
int32_t KestrelKeyFromValues(KestrelKey* key, int32_t ch, int32_t macKey, uint32_t modifierFlags, int32_t version,
                             const char* conversionMode)
{
    *key = KestrelKey{};
    key->shift = (modifierFlags & kModifierShift) != 0;
    key->control = (modifierFlags & kModifierControl) != 0;
    key->option = (modifierFlags & kModifierOption) != 0;
    key->command = (modifierFlags & kModifierCommand) != 0;
    // Key numbers are unsigned: a negative one is past the table like a large one, not the 'A' key.
    const bool pastTable = macKey < 0 || macKey > kLastKey;
    // Row 127 is empty, so an outside number still passes its character on but gets -1 as script
    // key code.
    const int32_t k = pastTable ? kLastKey : macKey;
    const KeyRow& row = kTable.rows[k];

    // The character code.
    if (version < kFirstUnicodeVersion) {
        key->charCode = row.value;
        // A fixed row's value is a script key code and must not end up as the character: key 18
        // with character 33 gives charCode 33, not 49.
        if (row.value == 0 || (row.flags & kFixedCode)) {
            // Half-width typing gives old movies the Windows Latin byte of the character.
            if (conversionMode && std::strcmp(conversionMode, kHalfWidthAlphanumeric) == 0 && ch >= 0x80 && ch <= 0xFF)
                ch = MacRomanToWindowsLatin(uint8_t(ch));
            key->charCode = ch;
        } else
            ch = row.value;
    } else {
        key->charCode = ch;
        if (row.flags & kSpecialKey) {
            // From version 6 on, the command key reports the control key's code: key 55 has 103 in
            // its row and yields 102. Older movies get 103.
            ch = row.value == kKeyCommand ? int32_t(kKeyControl) : row.value;
            key->charCode = ch;
        }
    }
    // The script key code.
    if (row.flags & kFixedCode)
        key->keyCode = row.value;
    else if (version < kFirstKeyCodeVersion || pastTable || macKey == kLastKey)
        key->keyCode = -1;
    else
        key->keyCode = kVirtualKeyCodes[k];
    key->special = (row.flags & kSpecialKey) != 0;
    // From version 6 on, a keypad key counts as one only while it types its own character: key 82
    // with character 48 does, with another character it does not.
    key->numpad = (row.flags & kNumpadKey) != 0 && (version < kFirstUnicodeVersion || ch == row.value);
    key->translated = false;
    // Set for presses and releases alike; a caller translating a release clears it afterwards, as
    // KestrelKeyOfScriptKey does by copying the input's state.
    key->down = true;
    key->keyLocation = key->numpad ? kKeyLocationNumpad : 0;
    return key->keyLocation;
}
