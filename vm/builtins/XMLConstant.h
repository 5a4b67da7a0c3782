// The interned literals the XML classes compare and print (node kinds, names, punctuation).
#pragma once

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"

namespace corvex {

inline String* xmlConstant(AvmCore* core, const char* text) { return core->internConstantStringLatin1(text); }

}  // namespace corvex
