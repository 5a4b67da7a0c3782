#pragma once
// Option names, value words and command words are compared without regard to ASCII case.
#include <strings.h>

#include <string>

inline bool SameName(const std::string& word, const char* name) { return ::strcasecmp(word.c_str(), name) == 0; }
