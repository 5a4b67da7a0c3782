/*
 * Splits a rectangle of output into columns that fill groups of four and a remainder of one to
 * three, and runs the interpreter over each part with freshly placed lanes.
 */
#include "kestrel/render/shader/ShaderPasses.h"

#include "kestrel/render/shader/ShaderInterpreter.h"

namespace {

void StartShaderLanes(ShaderInputSlot& s, float x, float y) {
    for (int32_t k = 0; k < 4; ++k) {
        s.laneX[k] = s.rowStartX[k] = x + float(k);
        s.laneY[k] = s.rowStartY[k] = y;
    }
}

}  // namespace

void RunShaderRect(ShaderInterpreter* it, uint8_t* first, int32_t pixelBytes, float x, float y, int32_t width,
                   int32_t rows) {
    if (!it || !first || width <= 0 || rows <= 0) return;
    ShaderInputSlot& out = it->slots[0];
    out.laneStepX = 1;
    out.laneStepY = 0;
    out.rowStepX = 0;
    out.rowStepY = 1;
    out.sampleOffsetX = out.sampleOffsetY = -0.5f;
    // Width 10 gives whole 8 and rest 2: two passes of four lanes per row, then a second run with
    // one two-lane pass per row.
    const int32_t whole = width & ~3, rest = width & 3;
    if (whole > 0) {
        StartShaderLanes(out, x, y);
        it->table[0].data = first;
        it->Run(whole, rows, 4);
    }
    if (rest > 0) {
        StartShaderLanes(out, x + float(whole), y);
        it->table[0].data = first + int64_t(whole) * pixelBytes;
        it->Run(rest, rows, rest);
    }
}
