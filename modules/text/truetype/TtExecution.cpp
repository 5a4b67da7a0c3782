// Starting the three kinds of hinting program and the execution loop with its budgets: every
// run has 10 000 jumps, 10 000 000 instructions and a call depth of 100, so that no program can
// hang the engine; the first error stops the run and is reported to the caller.
#include <cstring>

#include "modules/text/engine/FixedPoint.h"
#include "modules/text/truetype/TtInterpreter.h"
#include "modules/text/truetype/TtMath.h"
#include "modules/text/truetype/TtScaling.h"

namespace fontengine {

namespace ttexec {
namespace {

bool IsPush(uint8_t op) { return op == 0x40 || op == 0x41 || (op >= 0xB0 && op <= 0xBF); }

// The loop shared by whole programs and bodies; stops at the range end or the first error.
// The font program's own check of each opcode is compiled into its loop only, out of the
// glyph programs' (most runs); the range's end stays in a register, since a body run inside
// restores it before its instruction returns.
template <bool kFontProgram>
TT_HOT_FUNCTION int LoopOf(TtExecContext* c) {
    const uint8_t* pc = c->rangeStart;
    const uint8_t* const end = c->rangeEnd;
    while (pc < end && c->error == 0) {
        const uint8_t op = *pc;
        // Counted down before the opcode runs, so the one that brings it to 0 is not executed;
        // bodies run by handlers draw on the same count.
        if (--c->instructionsLeft <= 0) {
            c->error = tterror::kInstructionLimit;
            break;
        }
        if (kFontProgram && op != 0x2C && op != 0x89 && !IsPush(op)) {
            c->error = tterror::kFontProgramTopLevel;
            break;
        }
        // A handler gets the address after its opcode and returns where to go on, so pushes can
        // step over their inline bytes and jumps can move pc. An error it sets is seen by the loop
        // condition before the next opcode.
        pc = kTtHandlers[op](c, pc + 1, op);
    }
    return c->error;
}

int Loop(TtExecContext* c) { return c->global->programKind == 1 ? LoopOf<true>(c) : LoopOf<false>(c); }

// A failing font program reports the same flag as a failing control value program.
int32_t FailureFlag(const TtGlobalState* g) {
    return g->programKind == 2 ? ttflag::kGlyphProgramFailed : ttflag::kPreProgramFailed;
}

}  // namespace
}  // namespace ttexec

void TtSetUpGlobalState(TtGlobalState* s, int32_t* stack, int32_t* storage, int32_t* cvt, TtDefinition* functionDefs,
                        TtDefinition* instructionDefs, const TtMaxp& maxp, uint16_t cvtCount,
                        const uint8_t* fontProgram, uint32_t fontProgramLength, const uint8_t* controlValueProgram,
                        uint32_t controlValueProgramLength) {
    s->stack = stack;
    s->storage = storage;
    s->cvt = cvt;
    s->functionDefs = functionDefs;
    s->instructionDefs = instructionDefs;
    s->maxp = maxp;
    s->cvtCount = cvtCount;
    // An empty program is stored as null, which the run functions take as nothing to execute.
    s->fontProgram = fontProgramLength != 0 ? fontProgram : nullptr;
    s->fontProgramLength = fontProgramLength;
    s->controlValueProgram = controlValueProgramLength != 0 ? controlValueProgram : nullptr;
    s->controlValueProgramLength = controlValueProgramLength;
    // One slot is counted even when maxp declares none, so the stack array must hold at least one
    // element.
    s->stackEnd = stack + (maxp.maxStackElements > 1 ? maxp.maxStackElements : 1);
    s->noHintingRequest = 0;
    s->useSizeScale = 1;
    s->measureScaledOriginals = 0;
    s->jumpLimit = 10000;
    s->callDepthLimit = 100;
    s->instructionLimit = 10000000;
}

// Resets the defaults but not the active state, which takes them over when a control value or
// glyph program starts. Call it after TtRunFontProgram, which zeroes the compensation set here.
void TtResetGraphicsState(TtGlobalState* s, int32_t darkening) {
    TtGraphicsState& d = s->defaults;
    std::memset(&d, 0, sizeof d);
    d.controlValueCutIn = 68;
    d.minimumDistance = 64;
    d.roundState = kRoundGrid;
    d.deltaBase = 9;
    d.deltaShift = 3;
    d.autoFlip = 1;
    // With darkening 0 this is 93194 >> 10 = 91, so entry 1 is 91 and entry 2 is -91. A nonzero
    // entry 1 turns off the axis fast path in TtExecute.
    const int32_t c = (93194 - darkening) >> 10;
    s->engineCompensation[0] = 0;
    s->engineCompensation[1] = c;
    s->engineCompensation[2] = -c;
    s->engineCompensation[3] = 0;
}

int TtRunFontProgram(TtZone* twilight, TtZone* glyph, TtGlobalState* s, TtRunSettings* settings) {
    s->inPreProgram = 1;
    s->programKind = 1;
    s->instructionDefCount = 0;
    std::memset(s->engineCompensation, 0, sizeof s->engineCompensation);
    for (uint32_t i = 0; i < s->maxp.maxFunctionDefs; ++i) s->functionDefs[i].program = 2;
    if (s->fontProgram == nullptr) return 0;
    return TtExecute(twilight, glyph, s->fontProgram, s->fontProgram + s->fontProgramLength, s, settings);
}

int TtRunControlValueProgram(TtZone* twilight, TtZone* glyph, TtGlobalState* s, TtRunSettings* settings) {
    s->inPreProgram = 1;
    s->active = s->defaults;
    s->programKind = 0;
    if (s->maxp.maxStorage != 0) std::memset(s->storage, 0, size_t(s->maxp.maxStorage) * 4);
    int result = 0;
    if (s->controlValueProgram != nullptr)
        result = TtExecute(twilight, glyph, s->controlValueProgram,
                           s->controlValueProgram + s->controlValueProgramLength, s, settings);
    // Unless instructControl has the bit of value 2, the state the program leaves becomes the
    // starting state of glyph programs; with the bit set they start from the defaults as they
    // were. The result code plays no part in this.
    if ((s->active.instructControl & 2) == 0) s->defaults = s->active;
    return result;
}

int TtRunGlyphProgram(TtZone* twilight, TtZone* glyph, const uint8_t* bytes, const uint8_t* end, TtGlobalState* s,
                      uint16_t* scanType, uint16_t* scanControl, bool* scanControlChanged, TtRunSettings* settings) {
    s->inPreProgram = 0;
    s->programKind = 2;
    s->active = s->defaults;
    int result = 0;
    // The bit of value 1 turns glyph programs off: nothing runs, the result is 0 and the scan
    // settings reported are the defaults.
    if ((s->active.instructControl & 1) == 0) {
        if (settings->hintMode == 7 && s->maxp.maxStorage > 8 && s->storage[8] != 0) {
            s->storage[8] = 0;
            s->wrote |= ttwrote::kStorage;
        }
        result = TtExecute(twilight, glyph, bytes, end, s, settings);
    }
    *scanType = s->active.scanType;
    *scanControl = s->active.scanControl;
    *scanControlChanged =
        s->active.scanType != s->defaults.scanType || s->active.scanControl != s->defaults.scanControl;
    return result;
}

int TtExecute(TtZone* twilight, TtZone* glyph, const uint8_t* start, const uint8_t* end, TtGlobalState* s,
              TtRunSettings* settings) {
    using namespace ttexec;
    TtExecContext c{};
    // The zones' descriptions by value (their points stay where they are), without a call each.
    if (twilight != nullptr) c.zones[0] = *twilight;
    if (glyph != nullptr) c.zones[1] = *glyph;
    c.zp0 = c.zp1 = c.zp2 = &c.zones[1];
    // 0x4000 is 1.0 in 2.14, so all three vectors start on the x axis; their y parts are 0 from
    // the context's initialisation.
    c.projection[0] = c.freedom[0] = c.dualProjection[0] = 0x4000;
    c.freedomDotProjection = 0x4000;
    c.stackTop = s->stack;
    c.global = s;
    c.jumpsLeft = s->jumpLimit;
    c.instructionsLeft = s->instructionLimit;
    c.callDepthLeft = s->callDepthLimit;
    c.hintMode = settings->hintMode;
    c.resultFlags = settings->resultFlags;
    c.oversampleX = settings->oversampleX;
    c.oversampleY = settings->oversampleY;
    // After the mode and the oversampling, which the projection's rounding depends on.
    TtInstallAxisFunctions(&c, 0);
    for (int k = 0; k < 2; ++k) {
        const TtZone& z = c.zones[k];
        // Becomes the first index after the outline's points: contour ends 3 and 7 give 8, no
        // contours give 0. Outside glyph programs, or with a contour count out of range, it stays
        // far below any point index.
        c.phantomBase[k] = INT64_MIN / 2;
        if (s->programKind == 2 && z.contourCount >= 0 && z.contourCount <= s->maxp.maxContours)
            c.phantomBase[k] = (z.contourCount > 0 ? z.contourEnd[z.contourCount - 1] : -1) + 1;
    }
    c.plainCvt = s->programKind == 1 || s->squareScale;
    c.axisFastPath = s->engineCompensation[1] == 0 ? 1 : 0;
    if (!c.plainCvt || s->active.singleWidthUnits != 0) c.axisFastPath = 0;
    if (s->programKind != 1) {
        // The single width is held in font units, so its scaled value is worked out again at each
        // start for the current scale.
        if (s->active.singleWidthUnits != 0) {
            s->active.singleWidthValue = TtScaleValue(s->scaleCvt, s->active.singleWidthUnits);
        }
        // Below 2 pixels per em nothing runs and 0 is returned, before the result flags are merged
        // into the settings.
        if (s->ppem < 2) return 0;
    }
    c.rangeStart = start;
    c.rangeEnd = end;
    const int result = Loop(&c);
    if (result != 0) c.resultFlags |= FailureFlag(s);
    settings->resultFlags |= c.resultFlags;
    return result;
}

// Runs a body in a context that is already executing, so it shares the budgets, the stack and the
// error, and a failure inside also ends the outer loop. The range fields are overwritten and not
// put back here; the caller must restore them.
int TtExecuteRange(TtExecContext* c, const uint8_t* start, const uint8_t* end) {
    c->rangeStart = start;
    c->rangeEnd = end;
    const int result = ttexec::Loop(c);
    if (result != 0) c->resultFlags |= ttexec::FailureFlag(c->global);
    return result;
}

int TtHintingEnabled(const TtGlobalState* s) { return (s->active.instructControl & 1) == 0 ? 1 : 0; }

void TtGetScanControl(const TtGlobalState* s, uint16_t* scanType, uint16_t* scanControl) {
    *scanType = s->active.scanType;
    *scanControl = s->active.scanControl;
}

void TtSetNoHinting(TtGlobalState* s, int flag) {
    s->noHintingRequest = uint8_t(flag);
    // Depends on both flags, so each of the two setters recomputes it from its new value and the
    // other's stored one.
    s->measureScaledOriginals = flag != 0 || s->useSizeScale == 0;
}

void TtSetUseSizeScale(TtGlobalState* s, int flag) {
    s->useSizeScale = uint8_t(flag);
    s->measureScaledOriginals = s->noHintingRequest != 0 || flag == 0;
}

void TtNormalizeVector(int32_t dx, int32_t dy, int16_t out[2]) {
    if (dx == 0 && dy == 0) {
        out[0] = 0x4000;
        out[1] = 0;
        return;
    }
    int32_t s;
    if (dx >= -0x7FFE && dx <= 0x7FFE && dy >= -0x7FFE && dy <= 0x7FFE) {
        uint32_t sum = uint32_t(dx * dx + dy * dy);
        int k = 0;
        // Each factor of 4 on the squared length matches a doubling of the vector, counted in k,
        // until the sum is at least 0.5 in 2.30. For (3, 4) the sum 25 takes k = 13, the vector
        // becomes (0.75, 1.0) with length 1.25, and the result is (0.6, 0.8), stored as 9830 and
        // 13107.
        while (sum < 0x20000000u) {
            sum <<= 2;
            ++k;
        }
        dx = int32_t(uint32_t(dx) << (15 + k));
        dy = int32_t(uint32_t(dy) << (15 + k));
        s = int32_t(sum);
    } else {
        // Doubles the vector for precision until one part reaches 0x20000000; this ends because
        // the zero vector has already returned.
        while (dx >= -0x1FFFFFFF && dx <= 0x1FFFFFFF && dy >= -0x1FFFFFFF && dy <= 0x1FFFFFFF) {
            dx *= 2;
            dy *= 2;
        }
        s = WrapAdd(FractMul(dx, dx), FractMul(dy, dy));
    }
    const int32_t r = FractSqrt(s);
    out[0] = int16_t((FractDiv(dx, r) + 0x8000) >> 16);
    out[1] = int16_t((FractDiv(dy, r) + 0x8000) >> 16);
}

int32_t TtCvtProjectionScale(TtExecContext* c) {
    const TtGlobalState* g = c->global;
    const int32_t px = c->projection[0], py = c->projection[1];
    if (py == 0) return g->cvtRatioX;
    if (px == 0) return g->cvtRatioY;
    // Zero means not yet computed, so the cached value must be zeroed whenever the projection
    // changes. For a diagonal projection with ratios 1.0 and 0.5, a is 32768 and b is 8192; the
    // root of 0.625 gives 51811 in 16.16. Sums above 1.0 are capped, which also keeps the shift by
    // 14 within 32 bits.
    if (c->cvtProjectionScale == 0) {
        const int32_t px2 = (px * px + 8192) >> 14, py2 = (py * py + 8192) >> 14;
        const int32_t a = FixedMul16(px2 << 2, FixedMul16(g->cvtRatioX, g->cvtRatioX));
        const int32_t b = FixedMul16(py2 << 2, FixedMul16(g->cvtRatioY, g->cvtRatioY));
        c->cvtProjectionScale = a + b < 65537 ? (FractSqrt((a + b) << 14) + 8192) >> 14 : 0x10000;
    }
    return c->cvtProjectionScale;
}

}  // namespace fontengine
