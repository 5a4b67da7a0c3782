#pragma once
#include <cstdint>

// Display name of an MPEG-4 audio object type number; values above 31 name
// the last reserved entry. The text is static.
const char* Mpeg4AudioObjectTypeName(uint32_t objectType);
