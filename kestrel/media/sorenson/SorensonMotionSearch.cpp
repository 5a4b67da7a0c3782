// The encoder's motion search and macroblock decisions: a small full-sample search biased to
// the zero vector, a 2 x 2 search per 8 x 8 block, half-sample refinement on the precomputed
// half-sample planes, the intra decision and the periodic intra refresh.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kestrel/media/sorenson/SorensonDecoderCore.h"
#include "kestrel/media/sorenson/SorensonEncoderCore.h"
#include "kestrel/media/sorenson/SorensonMotion.h"

namespace codecs {

namespace {

// A counter runs from 0 to 131, so a macroblock that is not coded intra for other reasons is
// forced to intra on its 132nd picture.
constexpr int32_t kRefreshPeriod = 132;
constexpr int32_t kZeroVectorBias = 100;
constexpr int32_t kFourVectorBias = 100;
constexpr int32_t kIntraBias = 500;
constexpr int32_t kUnbounded = 0x7FFFFFFF;
uint16_t gRefreshGenerator = 13381;

// The limit is tested after each row, not each sample. A sum that stops early is partial but
// already at or above the limit, so a caller must accept a candidate only when the result is
// strictly below the limit it passed.
template <int kSize>
int32_t Sad(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int32_t limit) {
    int32_t sum = 0;
    for (int32_t y = 0; y < kSize; ++y) {
        const uint8_t* p = a + int64_t(y) * aStride;
        const uint8_t* q = b + int64_t(y) * bStride;
        for (int32_t x = 0; x < kSize; ++x) sum += std::abs(int32_t(p[x]) - int32_t(q[x]));
        if (sum >= limit) return sum;
    }
    return sum;
}

using SadFunction = int32_t (*)(const uint8_t*, int32_t, const uint8_t*, int32_t, int32_t);

// Inclusive bounds of the full-sample positions a block's top left corner may take, in picture
// coordinates rather than as offsets from the block.
struct Window {
    int32_t x0, x1, y0, y1;
};

// The best full-sample position (h, l) improved by its eight half-sample neighbours; the vector
// in half samples relative to (bx, by).
void SorensonRefineHalfSample(const SorensonEncoderCore* core, const uint8_t* source, int32_t sourceStride,
                      const SorensonEncoderFrame& ref, int32_t bx, int32_t by, SadFunction sad, const Window& w,
                      int32_t h, int32_t l, int32_t* cost, int32_t vector[2]) {
    const int32_t stride = core->frame.lumaStride;
    // Positions are doubled to count half samples. h and l stay fixed in the loop, so all eight
    // neighbours surround the full-sample winner even after one of them has improved the cost.
    int32_t best2x = 2 * h, best2y = 2 * l;
    static constexpr int32_t kNeighbours[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    for (const auto& n : kNeighbours) {
        const int32_t dx = n[0], dy = n[1];
        // A half position lies between two full ones, and both must be in the window. With l at
        // w.y0 nothing above is tried, so the refined vector cannot leave the range the full
        // search had.
        if (dy < 0 && l - 1 < w.y0) continue;
        if (dy > 0 && l + 1 > w.y1) continue;
        if (dx < 0 && h - 1 < w.x0) continue;
        if (dx > 0 && h + 1 > w.x1) continue;
        // Bit 0 selects averaging across columns and bit 1 across rows, giving 0 to 3 in the order
        // BuildHalfSamplePlanes lays the planes out.
        const int32_t plane = 2 * (dy != 0) + (dx != 0);
        // A half plane's sample at x lies between x and x + 1, so a negative step reads from the
        // position before. With h = 10 and dx = -1, column 9 of the plane holds the average of 9
        // and 10, which is 19 in half samples.
        const int32_t px = dx < 0 ? h - 1 : h, py = dy < 0 ? l - 1 : l;
        const uint8_t* cand = EncoderLuma(core, ref, plane) + int64_t(py) * stride + px;
        const int32_t c = sad(source, sourceStride, cand, stride, *cost);
        if (c < *cost) *cost = c, best2x = 2 * h + dx, best2y = 2 * l + dy;
    }
    // The winner is absolute, so the block's own doubled position is taken off to leave a
    // displacement.
    vector[0] = best2x - 2 * bx;
    vector[1] = best2y - 2 * by;
}

// Full search over the window, skipping (skipX, skipY); updates the best position and cost.
void FullSearch(const SorensonEncoderCore* core, const uint8_t* source, int32_t sourceStride, const uint8_t* refY,
                SadFunction sad, const Window& w, int32_t skipX, int32_t skipY, int32_t* bestX, int32_t* bestY,
                int32_t* cost) {
    const int32_t stride = core->frame.lumaStride;
    for (int32_t y = w.y0; y <= w.y1; ++y)
        for (int32_t x = w.x0; x <= w.x1; ++x) {
            if (x == skipX && y == skipY) continue;
            const int32_t c = sad(source, sourceStride, refY + int64_t(y) * stride + x, stride, *cost);
            // The strict comparison keeps the earlier position on a tie: the starting one first,
            // then the first in raster order. The lowered cost also becomes the limit that cuts
            // later candidates short.
            if (c < *cost) *cost = c, *bestX = x, *bestY = y;
        }
}

}  // namespace

int32_t Sad16x16(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int32_t limit) {
    return Sad<16>(a, aStride, b, bStride, limit);
}

int32_t Sad8x8(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int32_t limit) {
    return Sad<8>(a, aStride, b, bStride, limit);
}

// Sum of absolute differences from the block's rounded mean, a measure of how costly the block is
// without prediction. For 32 samples of 10 and 32 of 20 the sum is 960, the mean (960 + 32) >> 6 =
// 15 and the result 320.
int32_t BlockDeviation8x8(const uint8_t* block, int32_t stride) {
    int32_t sum = 0;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) sum += block[int64_t(y) * stride + x];
    const int32_t m = (sum + 32) >> 6;
    int32_t dev = 0;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) dev += std::abs(int32_t(block[int64_t(y) * stride + x]) - m);
    return dev;
}

void BuildHalfSamplePlanes(SorensonEncoderCore* core, const SorensonEncoderFrame& f) {
    const EncoderFrameGeometry& g = core->frame;
    const int32_t pw = core->picture.paddedWidth, ph = core->picture.paddedHeight;
    // The borders must be filled before the averaging below, which reads them, and before any
    // search, whose windows reach outside the picture.
    ExtendPlaneBorders(EncoderLuma(core, f, 0), pw, ph, g.lumaStride, g.lumaBorder);
    ExtendPlaneBorders(EncoderChroma(core, f.U), pw / 2, ph / 2, g.chromaStride, g.chromaBorder);
    ExtendPlaneBorders(EncoderChroma(core, f.V), pw / 2, ph / 2, g.chromaStride, g.chromaBorder);
    // The half planes over the bordered plane but its last row and column, which no candidate reads.
    const uint8_t* r = f.Y;
    // The buffer at f.Y holds four planes of lumaPlaneBytes each, back to back: full, horizontal,
    // vertical and diagonal.
    uint8_t* hp = f.Y + g.lumaPlaneBytes;
    uint8_t* vp = hp + g.lumaPlaneBytes;
    uint8_t* hvp = vp + g.lumaPlaneBytes;
    for (int32_t y = 0; y + 1 < g.lumaRows; ++y) {
        const uint8_t* a = r + int64_t(y) * g.lumaStride;
        const uint8_t* c = a + g.lumaStride;
        uint8_t* ho = hp + int64_t(y) * g.lumaStride;
        uint8_t* vo = vp + int64_t(y) * g.lumaStride;
        uint8_t* hvo = hvp + int64_t(y) * g.lumaStride;
        for (int32_t x = 0; x + 1 < g.lumaStride; ++x) {
            // The rounding is the same as in PredictRow, so a candidate's cost in the search is
            // measured on the samples the prediction will produce.
            ho[x] = static_cast<uint8_t>((a[x] + a[x + 1] + 1) >> 1);
            vo[x] = static_cast<uint8_t>((a[x] + c[x] + 1) >> 1);
            hvo[x] = static_cast<uint8_t>((a[x] + a[x + 1] + c[x] + c[x + 1] + 2) >> 2);
        }
    }
}

// Gives each zero counter a pseudo-random phase so that macroblocks coded intra together do not
// all fall due in the same picture. Counters already running are left alone.
void SorensonSpreadRefreshPhases(int32_t count, int32_t* counters) {
    for (int32_t i = 0; i < count; ++i) {
        if (counters[i] != 0) continue;
        // The generator is shared by the process and carries on between calls. From its initial
        // 13381 the first step gives 5854, and 5854 / 65535 x 132 + 0.5 truncates to a phase of
        // 12. The final remainder turns the topmost result, 132, into 0.
        gRefreshGenerator = static_cast<uint16_t>((uint32_t(gRefreshGenerator) * 32837u + 32837u) & 0xFFFF);
        counters[i] = static_cast<int32_t>(double(gRefreshGenerator) / 65535.0 * kRefreshPeriod + 0.5) % kRefreshPeriod;
    }
}

namespace {

// Percentage of similarity, raised towards 100 as the frame rate falls; rates below 10 count as
// 10. With largest at half the scale d is 50, which gives 50 + 7 = 57 at 30 frames a second and 50
// + 21 = 71 at 10.
int32_t EstimateFrom(int32_t largest, double scale, float frameRate) {
    const int32_t d = static_cast<int32_t>((1.0 - largest / scale) * 100);
    const int32_t e = static_cast<int32_t>(d + 0.14 * 30 * (100 - d) / std::max(10.0f, frameRate));
    return std::clamp(e, 0, 100);
}

}  // namespace

void SorensonIntraQualityEstimate(const SorensonEncoderCore* core, const uint8_t* inputY, const uint8_t* replacedY,
                                  int32_t* estimate, float frameRate) {
    const int32_t pw = core->picture.paddedWidth;
    int32_t largest = 0;
    for (int32_t mb = 0; mb < core->picture.macroblockCount; ++mb) {
        // The input is packed at the padded width while the replaced picture has the encoder's
        // luma stride, so the same macroblock has a different offset in each.
        const int32_t x = (mb % core->picture.macroblockColumns) * 16, y = (mb / core->picture.macroblockColumns) * 16;
        largest = std::max(
            largest, Sad16x16(inputY + int64_t(y) * pw + x, pw, replacedY + int64_t(y) * core->frame.lumaStride + x,
                              core->frame.lumaStride, kUnbounded));
    }
    // The scale of a whole macroblock's difference, 255 x 256; the rest as for inter pictures.
    *estimate = EstimateFrom(largest, 65280.0, frameRate);
}

// Fills one mode and one motion record per macroblock. With noSearch only the zero vector and
// intra compete. The reference must already have been through BuildHalfSamplePlanes, since
// refinement reads its half planes.
int32_t SorensonMotionSearch(SorensonEncoderCore* core, const uint8_t* inputY, const SorensonEncoderFrame& ref,
                             bool noSearch, float frameRate, int32_t* qualityEstimate) {
    const int32_t pw = core->picture.paddedWidth, ph = core->picture.paddedHeight;
    const int32_t stride = core->frame.lumaStride;
    const uint8_t* refY = EncoderLuma(core, ref, 0);
    int32_t largest = 0;
    for (int32_t mb = 0; mb < core->picture.macroblockCount; ++mb) {
        const int32_t E = (mb % core->picture.macroblockColumns) * 16, C = (mb / core->picture.macroblockColumns) * 16;
        const uint8_t* source = inputY + int64_t(C) * pw + E;
        SorensonMotionRecord& rec = core->motionRecords[mb];
        int16_t& mode = core->modes[mb];
        // 1. Intra refresh.
        const int32_t v = core->refreshCounters[mb]++;
        // Computed without a limit, and before the refresh test, because the quality estimate
        // needs the full difference of every macroblock, including those about to be forced to
        // intra.
        const int32_t zeroCost = Sad16x16(source, pw, refY + int64_t(C) * stride + E, stride, kUnbounded);
        largest = std::max(largest, zeroCost);
        if (v == kRefreshPeriod - 1) {
            core->refreshCounters[mb] = 0;
            mode = kSorensonMacroblockIntra;
            std::memset(&rec, 0, sizeof rec);
            continue;
        }
        // 2. The zero vector, biased.
        int32_t J = zeroCost - kZeroVectorBias;
        // J is 100 below the true cost, so another vector must be better by more than that. With
        // zeroCost 900, J is 800 and a candidate needs 799 or less. J may be negative, and then no
        // candidate can win.
        int32_t bestX = E, bestY = C;
        int32_t vector[2] = {0, 0};
        // Stays unbounded when there is no search, so four vectors cannot be chosen.
        int32_t D = kUnbounded;
        int32_t blockVectors[4][2] = {};
        if (!noSearch) {
            // 4. The 16 x 16 search and its refinement.
            const Window w{std::max(E - 4, -8), std::min(E + 3, pw - 8), std::max(C - 4, -8), std::min(C + 3, ph - 8)};
            // The window runs from 4 samples before the macroblock to 3 after it, giving vectors
            // of -8 to 6 half samples. The zero position is skipped because J already stands for
            // it.
            FullSearch(core, source, pw, refY, Sad16x16, w, E, C, &bestX, &bestY, &J);
            SorensonRefineHalfSample(core, source, pw, ref, E, C, Sad16x16, w, bestX, bestY, &J, vector);
            // 5. Four vectors.
            D = 0;
            // Each block is searched about its own position, not about the 16 x 16 winner. Bit 0
            // of b selects the right column and bit 1 the lower row, the order of the record's
            // slots.
            for (int32_t b = 0; b < 4; ++b) {
                const int32_t bx = E + (b & 1) * 8, by = C + (b >> 1) * 8;
                const uint8_t* bs = inputY + int64_t(by) * pw + bx;
                const Window bw{std::max(bx - 1, -8), std::min(bx, pw - 8), std::max(by - 1, -8), std::min(by, ph - 8)};
                int32_t cost = kUnbounded, hx = bx, hy = by;
                // No position is skipped and none is favoured here: the skip coordinates match
                // nothing and the cost starts unbounded, so the block's zero vector competes on
                // its plain difference.
                FullSearch(core, bs, pw, refY, Sad8x8, bw, kUnbounded, kUnbounded, &hx, &hy, &cost);
                SorensonRefineHalfSample(core, bs, pw, ref, bx, by, Sad8x8, bw, hx, hy, &cost, blockVectors[b]);
                D = D > kUnbounded - cost ? kUnbounded : D + cost;
            }
        }
        // 6. The decision.
        int32_t cost = J;
        mode = kSorensonMacroblockInter;
        // Four vectors must save more than 100. With J at 1000, D has to be 899 or less; if J is
        // still the biased zero vector, that means more than 200 below its real cost.
        if (D < J - kFourVectorBias) mode = kSorensonMacroblockFourVectors, cost = D;
        int32_t deviation = 0;
        // Each 8 x 8 block is measured against its own mean, and intra must beat the best
        // prediction by more than 500. For a cost of 2000, a deviation of 1499 selects intra and
        // 1500 does not.
        for (int32_t b = 0; b < 4; ++b) deviation += BlockDeviation8x8(source + (b >> 1) * 8 * pw + (b & 1) * 8, pw);
        if (deviation < cost - kIntraBias) {
            mode = kSorensonMacroblockIntra;
            std::memset(&rec, 0, sizeof rec);
            // Coding intra does the work of a refresh, so the period starts again from here.
            core->refreshCounters[mb] = 0;
            continue;
        }
        if (mode == kSorensonMacroblockFourVectors) {
            // Slot 0 belongs to the whole macroblock and has no meaning with four vectors, so it
            // is zeroed; slots 1 to 4 take the blocks in order.
            rec.v[0][0] = rec.v[0][1] = 0;
            for (int32_t b = 0; b < 4; ++b) rec.v[b + 1][0] = blockVectors[b][0], rec.v[b + 1][1] = blockVectors[b][1];
        } else {
            // One vector fills every slot, so code that reads a block's slot gets the right vector
            // in either inter mode.
            for (auto& slot : rec.v) slot[0] = vector[0], slot[1] = vector[1];
        }
    }
    // 7. The quality estimate from the largest zero-vector difference.
    if (qualityEstimate) *qualityEstimate = EstimateFrom(largest, 56064.0, frameRate);
    return 0;
}

}  // namespace codecs
