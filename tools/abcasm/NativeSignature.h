// The C++ side of a native method: the types its generated thunk unboxes the receiver
// and the declared parameters to, the defaults of omitted optional parameters, and the
// type of the result it boxes.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/abcasm/Assembler.h"
#include "tools/abcasm/Lexer.h"

namespace abcasm {

// Throws AsmError at where when a default value cannot be given in its parameter's
// native type.
NativeSignature nativeSignature(const AbcBlock& block, const std::vector<NativeClass>& classes, uint32_t method,
                                const Token& where);

}  // namespace abcasm
