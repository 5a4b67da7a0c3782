#pragma once
// The checks every AGAL program passes before a back end translates it: the header, each
// token against the rules and the limits of the context's profile, and the fit of a vertex
// program with its fragment program. The first violation goes to the sink, which raises it
// or keeps it for the caller. Nothing is allocated.
#include <cstddef>
#include <cstdint>

#include "kestrel/stage3d/agal/AgalErrorSink.h"
#include "kestrel/stage3d/agal/AgalProgram.h"
#include "kestrel/stage3d/agal/ProgramUsage.h"

namespace kestrel_stage3d {

// programName is "vertex" or "fragment" (the messages' name for the program).
bool ValidateAgalProgram(const uint8_t* code, size_t length, uint32_t profileLevel, AgalErrorSink* sink,
                         const char* programName);
// One source operand of one token; tempWritten holds the written components of the 26
// temporaries as the token sees them.
bool ValidateAgalSource(uint64_t source, uint8_t operandFlags, uint32_t programType, const uint8_t tempWritten[26],
                        const AgalLimits& limits, AgalErrorSink* sink);
bool CheckAgalRegisterIndex(uint32_t registerType, uint32_t index, uint32_t programType, const AgalLimits& limits,
                            AgalErrorSink* sink);
bool CheckAgalLinkage(const ProgramUsage& fragmentUsage, const ProgramUsage& vertexUsage, AgalErrorSink* sink);

}  // namespace kestrel_stage3d
