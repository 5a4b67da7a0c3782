// The paint procedures of shader fills: every pixel of a run is the fill's
// pixel shader run at the pixel's centre mapped into shader space, four
// pixels per pass.
#include <algorithm>

#include "kestrel/render/raster/RFillStyle.h"
#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/render/shader/ShaderInterpreter.h"

namespace {

// Points the lanes of the output slot at pixel offset `at` of the run.
void StartLanes(ShaderInterpreter* job, int32_t e, int32_t f, int32_t a, int32_t b, int32_t at, RunPixel* out) {
    ShaderInputSlot& s = job->slots[0];
    const double stepX = a / 65536.0, stepY = b / 65536.0;
    // The sample offset, negated, puts the coordinates on pixel centres.
    const double cx = (double(e) + double(at) * a) / 65536.0 - s.sampleOffsetX;
    const double cy = (double(f) + double(at) * b) / 65536.0 - s.sampleOffsetY;
    for (int k = 0; k < 4; ++k) {
        s.laneX[k] = s.rowStartX[k] = float(cx + k * stepX);
        s.laneY[k] = s.rowStartY[k] = float(cy + k * stepY);
    }
    job->table[0].data = reinterpret_cast<uint8_t*>(out + at);
}

}  // namespace

void ShaderBuildRun(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* out) {
    ShaderFillData* d = fill->Shader();
    if (!d || x1 <= x0) return;
    int32_t row = fill->context ? fill->context->pixelRow : 0;
    int32_t e, f;
    TransformFixedPoint(d->device, int32_t(uint32_t(x0) << 16), int32_t(uint32_t(row) << 16), &e, &f);
    e = int32_t(uint32_t(e) + uint32_t(d->uOffset));
    f = int32_t(uint32_t(f) + uint32_t(d->vOffset));
    ShaderInterpreter* job = d->job;
    if (!job) return;  // the output keeps what it held
    ShaderInputSlot& s = job->slots[0];
    s.laneStepX = float(d->device.a / 65536.0);
    s.laneStepY = float(d->device.b / 65536.0);
    s.rowStepX = 0;
    s.rowStepY = 1.0f;
    s.sampleOffsetX = s.sampleOffsetY = -0.5f;
    const int32_t n = x1 - x0, m = n & ~3;
    StartLanes(job, e, f, d->device.a, d->device.b, 0, out);
    if (n >= 4) job->Run(m, 1, 4);
    if (n & 3) {
        StartLanes(job, e, f, d->device.a, d->device.b, m, out);
        job->Run(n & 3, 1, n & 3);
    }
    ApplyColourTransformTable(d->table, out, n);
}

void ShaderBlend(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* run) {
    if (x1 <= x0 || !fill->Shader()) return;
    RunPixel scratch[kRunChunk];
    int32_t n = std::min(kRunChunk, x1 - x0);
    std::fill(scratch, scratch + n, RunPixel{});
    ShaderBuildRun(fill, x0, x0 + n, scratch);
    CompositeScratch(fill, scratch, run, n, false);
}

void ShaderSample(RFillStyle* fill, int32_t x) { ShaderBuildRun(fill, x, x + 1, &fill->colour); }
