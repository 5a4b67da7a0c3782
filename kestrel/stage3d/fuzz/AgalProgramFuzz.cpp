// Any bytes as a vertex and as a fragment program at every profile level: validation,
// analysis (also of what failed, as the rewriter's output is analysed unchecked) and linkage
// must end in an answer, never in a read past the program or a crash.
#include <cstddef>
#include <cstdint>

#include "kestrel/stage3d/agal/AgalValidator.h"

using namespace kestrel_stage3d;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ProgramUsage usage;
    ProgramUsage other;
    for (uint32_t level = 0; level <= 4; ++level) {
        AgalErrorSink sink(nullptr, true);
        const bool valid = ValidateAgalProgram(data, size, level, &sink, "vertex");
        if (valid == sink.HasError())
            __builtin_trap();
        if (!valid)
            (void)sink.Message();
    }
    AnalyzeAgalProgram(data, size, &usage);
    AnalyzeAgalProgram(data, size, &other);
    other.programType = 1 - (usage.programType & 1);
    AgalErrorSink sink(nullptr, true);
    (void)CheckAgalLinkage(usage, other, &sink);
    (void)CheckAgalLinkage(other, usage, &sink);
    return 0;
}
