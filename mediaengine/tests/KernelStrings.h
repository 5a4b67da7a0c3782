/*
 * Copies kernel strings into std::string by their stored length, and writes or reads whole files
 * in binary mode so that bytes pass unchanged.
 */
#pragma once
#include <fstream>
#include <iterator>
#include <string>

#include "mediaengine/kernel/Latin1String.h"
#include "mediaengine/kernel/UTF8String.h"

// The bytes of a kernel string, for comparing with expected text.
inline std::string Text(const Latin1String& s) { return std::string(s.data, s.length); }
inline std::string Text(const UTF8String& s) { return std::string(s.data, s.length); }

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A path that cannot be opened gives an empty string, just like an empty file.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
