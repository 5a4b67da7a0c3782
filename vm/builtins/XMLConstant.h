// The interned literals the XML classes compare and print (node kinds, names, punctuation).
#pragma once

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"

namespace corvex {

inline String* xmlConstant(AvmCore* core, const char* text) { return core->internConstantStringLatin1(text); }

// Compatibility flag of the E4X fixes that came with version 2: parsed text ends at its
// first NUL, an end tag that does not repeat its start tag is refused, and values given
// to the child-inserting methods are parsed as XML and leave their old parent.
constexpr uint32_t kXmlVersion2Fixes = 0x1;
inline bool xmlVersion2Fixes(AvmCore* core) { return core->currentBugCompatibility()->isSet(kXmlVersion2Fixes); }

}  // namespace corvex
