// Told of every method the compiler made code for, once the code is in place: a profiler
// or a symbol writer maps machine addresses back to methods and source lines with it.
#pragma once

#include <cstdint>
#include <vector>

namespace corvex {

class MethodInfo;
class String;

class JitListener {
public:
    // Machine code of the method: [start, end).
    struct CodeRange {
        const uint8_t* start;
        const uint8_t* end;
    };
    // A source position the method's body gives (its debugfile and debugline
    // instructions, in bytecode order): the file named last (null before any), the line,
    // and the bytecode offset of the instruction.
    struct SourcePosition {
        String* file;
        int32_t line;
        uint32_t offset;
    };

    virtual ~JitListener() = default;
    virtual void codeGenerated(MethodInfo* method, const std::vector<CodeRange>& code,
                               const std::vector<SourcePosition>& positions) = 0;
    // Machine code of the invoker made for the method (the adapter through which generic
    // callers, with atoms, enter its compiled code).
    virtual void invokerGenerated(MethodInfo* method, const std::vector<CodeRange>& code) {
        (void)method;
        (void)code;
    }
};

}  // namespace corvex
