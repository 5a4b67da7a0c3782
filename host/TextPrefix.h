// Whether a NUL-terminated text begins with a prefix: the host layer's checks of locale
// names, language ids and other short identifiers.
#pragma once

#include <cstring>

inline bool HasPrefix(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }
