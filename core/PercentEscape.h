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

// Units begin..end-1 of a URL-encoded text: "+" is a space and "%XX" a byte; a "%" without
// two hex digits stays as it is.
inline std::string DecodeUrlComponent(const std::string& s, size_t begin, size_t end)
{
    std::string out;
    for (size_t i = begin; i < end; ++i) {
        char byte;
        if (s[i] == '+') {
            out += ' ';
        } else if (PercentEscapeAt(s, i, end, &byte)) {
            out += byte;
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}
