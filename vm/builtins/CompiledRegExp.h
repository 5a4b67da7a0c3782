// A compiled pattern shared by the RegExp objects made from the same text and by the
// core's cache: a counted, finalized holder of one PCRE2 adapter.
#pragma once

#include <cstdint>

#include "gc/RCObject.h"
#include "vm/builtins/PcreRegex.h"

namespace corvex {

class CompiledRegExp : public RCObject {
public:
    static constexpr uint32_t kAllocFlags = GCAllocFlags::Zero | GCAllocFlags::Finalized | GCAllocFlags::RefCounted;

    CompiledRegExp() = default;
    ~CompiledRegExp() override { regex.release(); }
    // Null code when PCRE2 rejected the pattern: such a holder never matches.
    PcreRegex regex;
};

}  // namespace corvex
