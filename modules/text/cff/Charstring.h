#pragma once
// The Type 2 charstring interpreter: runs one glyph's charstring with its subroutines, collects
// its stem hints and hint masks and drives the hinted glyph path into an outline sink.
#include "modules/text/cff/CffFont.h"
#include "modules/text/cff/CffHinting.h"

namespace fontengine {

// What one run needs beside the charstring: the font for subroutines and widths, the render
// values of the request and the blue zones of its size.
struct CharstringRun {
    CffFont* font;
    const CffRenderParams* params;
    const BlueZones* blues;
    FontEngineAllocator* allocator;
    EngineStatus* status;
};

// Draws the glyph into the sink and writes its width (16.16 character units); failures go to
// run.status, and what was drawn before stays in the sink.
void RunCharstring(const CharstringRun& run, CharstringBuffer* charstring, OutlineSink* sink, int32_t* width);

namespace charstringstatus {
constexpr int32_t kModule = 44;
constexpr EngineStatus kNoStack = MakeStatus(0x241, kModule, kKindNoMemory);
constexpr EngineStatus kStepBudget = MakeStatus(0x26A, kModule, kKindCharstring);
constexpr EngineStatus kCallDepth = MakeStatus(0x31F, kModule, kKindCharstring);
constexpr EngineStatus kGlobalSubr = MakeStatus(0x332, kModule, kKindCharstring);
constexpr EngineStatus kLocalSubr = MakeStatus(0x338, kModule, kKindCharstring);
constexpr EngineStatus kReturnAtTop = MakeStatus(0x341, kModule, kKindCharstring);
constexpr EngineStatus kSeac = MakeStatus(0x54B, kModule, kKindCharstring);
}  // namespace charstringstatus

}  // namespace fontengine
