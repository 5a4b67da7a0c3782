// Parses JSON text into script values: objects through the Object class, arrays through
// the Array class, numbers as int atoms where they fit. The text is read in its own
// code units, so string values come out as substrings of it wherever no escape
// intervenes. Malformed text is SyntaxError 1132; nesting deeper than the native stack
// allows is the virtual machine's stack-overflow error.
#pragma once

#include "vm/core/Atom.h"

namespace corvex {

class String;
class Toplevel;

class JSONParser {
public:
    static Atom parse(Toplevel* toplevel, String* text);
};

}  // namespace corvex
