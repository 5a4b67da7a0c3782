// Typed entries of a few final builtin methods that compiled code calls directly, with
// raw ints and doubles instead of a method environment and an argument array. Each gives
// exactly what the method's native gives for the same arguments.
#pragma once

#include "vm/jit/lir/LirIns.h"

namespace corvex::jit {

struct BuiltinHelperTable {
    CallDescriptor Math_abs, Math_acos, Math_asin, Math_atan, Math_ceil, Math_cos, Math_exp, Math_floor, Math_log,
        Math_round, Math_sin, Math_sqrt, Math_tan, Math_atan2, Math_pow;
    // (string, index): the char code as a Number, or the one-character string as an atom.
    CallDescriptor String_charCodeAtDU, String_charCodeAtDI, String_charCodeAtDD, String_charAtU, String_charAtI,
        String_charAtD;
    // The char code as an int, 0 out of range: the twin of a call above whose value is only
    // compared with (or converted to) an int that out of range gives the same answer.
    CallDescriptor String_charCodeAtII, String_charCodeAtIU, String_charCodeAtID;
};
// The int twin of a call of a char-code or char-at helper above, or null.
const CallDescriptor* intTwinOf(const CallDescriptor* d);
const BuiltinHelperTable& builtinHelpers();

}  // namespace corvex::jit
