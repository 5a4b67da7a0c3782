#pragma once
// "%XX" escapes of URLs: a '%' followed by two hex digits stands for one byte.
#include <cstddef>
#include <string>

inline int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// True when `s` holds an escape at `i` that ends before `end`; its byte goes to `byte`.
inline bool PercentEscapeAt(const std::string& s, size_t i, size_t end, char* byte)
{
    if (s[i] != '%' || i + 2 >= end || HexDigitValue(s[i + 1]) < 0 || HexDigitValue(s[i + 2]) < 0)
        return false;
    *byte = char(HexDigitValue(s[i + 1]) << 4 | HexDigitValue(s[i + 2]));
    return true;
}
