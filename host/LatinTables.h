#pragma once
// The two Latin code pages old movies are written in: the characters of Windows Latin bytes
// 0x80-0x9F, and the byte permutation between Mac Roman and Windows Latin. Bytes below 0x80
// are the same in both, and Windows Latin 0xA0-0xFF are U+00A0-U+00FF.
#include <cstdint>

// A Windows Latin byte 0x80-0x9F in UTF-8: its length (2 or 3) and its bytes. The five bytes
// the code page leaves unassigned stand for the C1 control characters of the same value.
struct WindowsLatinEntry {
    uint8_t length;
    uint8_t bytes[3];
};
constexpr int kWindowsLatinHighCount = 32;
// The entry of byte 0x80 + index (index 0-31).
const WindowsLatinEntry& WindowsLatinHigh(int index);

// The Windows Latin byte of a Mac Roman byte, and back; other bytes unchanged.
uint8_t MacRomanToWindowsLatin(uint8_t macRoman);
uint8_t WindowsLatinToMacRoman(uint8_t windowsLatin);
