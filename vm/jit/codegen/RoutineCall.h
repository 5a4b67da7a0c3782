// The call descriptor of a routine that compiled code calls, from its address and its
// argument codes in call order (the descriptor keeps them last first, as the LIR keeps
// arguments). Only noexcept routines are taken: compiled frames have no unwind tables.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "vm/jit/lir/LirIns.h"

namespace corvex::jit {

// The codes by one letter, for tables of call descriptors.
namespace call_codes {
inline constexpr uint32_t Q = kCallQuad, I = kCallInt32, U = kCallUint32, D = kCallDouble, V = kCallNone;
}  // namespace call_codes

template <class R, class... A>
CallDescriptor routineCall(R (*fn)(A...) noexcept, uint32_t result, std::initializer_list<uint32_t> args, bool pure,
                           const char* name, uint32_t convention = CallDescriptor::kOrdinaryConvention) {
    static_assert(sizeof...(A) <= 8, "a call signature has room for eight arguments");
    uint32_t signature = (result & 7) | ((convention & 7) << CallDescriptor::kConventionShift);
    int i = int(args.size());
    for (uint32_t a : args) signature |= (a & 7) << (3 + 3 * --i);
    if (pure) signature |= CallDescriptor::kPureBit;
    // A pure routine changes no memory; any other may change any.
    return CallDescriptor{reinterpret_cast<uint64_t>(fn), signature, pure ? kAccessNone : kAccessAll, name};
}

}  // namespace corvex::jit
