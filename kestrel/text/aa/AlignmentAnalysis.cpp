/*
 * Turns glyph shapes into stem, height and baseline values in two stages that share one peak
 * finder. AnalyzeFontAlignment runs first: it borrows reference shapes through the callbacks,
 * measures baselines, then heights and stems, and keeps them as font-wide fallbacks.
 * AnalyzeGlyphAlignment then picks a class by the shape's code, measures what that class asks for,
 * takes the profile's values for the rest and stores the result on the shape. Both stages render
 * into the profile's scratch buffer, even though the second takes the profile as const, so calls
 * sharing a profile must not overlap in time.
 */
#include "kestrel/text/aa/AlignmentAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "kestrel/text/aa/DistanceRender.h"

namespace aa {

namespace {

// The finder gets 220 samples along the measured axis and 100 across it, so one step along the
// axis is 1/220 of the normalized square. The scratch buffer is sized from the same two numbers.
constexpr int32_t kShort = 100, kLong = 220;
// Reach of the rendered distances. The short grid side is 100 units long, so 4 covers 0.04 of the
// normalized square on either side of an edge.
constexpr float kBand = 4;
// The span and the pitch are shares of the normalized square, the height share is one of the
// shape's own box, and the start value is compared with the scaled profile.
constexpr float kPeakStart = 0.04f, kPeakSpan = 0.13f, kMinPitch = 0.13f, kMinHeightShare = 0.7f;

enum class Script { kLatin, kArabic, kDevanagari, kHebrew, kThai };

bool In(uint32_t c, uint32_t lo, uint32_t hi)
{
    return c >= lo && c <= hi;
}

bool Arabic(uint32_t c)
{
    return In(c, 0x600, 0x6FF) || In(c, 0x750, 0x77F) || In(c, 0xFB50, 0xFDFF) || In(c, 0xFE70, 0xFEFF);
}

bool Hebrew(uint32_t c)
{
    return In(c, 0x5D0, 0x5F4) || In(c, 0xFB1F, 0xFB4F);
}

// The ranges do not overlap, so the order of the tests is free. Whatever matches none of them
// counts as Latin and gets the Latin baseline.
Script ScriptFor(uint32_t c)
{
    if (Arabic(c))
        return Script::kArabic;
    if (In(c, 0x900, 0x97F))
        return Script::kDevanagari;
    if (Hebrew(c))
        return Script::kHebrew;
    if (In(c, 0xE01, 0xE5B))
        return Script::kThai;
    return Script::kLatin;
}

struct ClassList {
    AlignmentClass cls;
    const char* ascii;
    // For example {0x18F, 0, 0xC6, 0xCF} holds one single code and one range of ten.
    std::vector<uint32_t> codes; // single codes, and ranges as lo, hi pairs after a 0
};

const std::vector<ClassList>& Classes()
{
    // The braces give stems, edges and capital. ClassifyForAlignment searches from the top and the
    // first match wins, so a code added to two lists takes the upper one's class.
    static const std::vector<ClassList> lists = {
        {{1, 0, true}, "!$()*,.145?@CEFGIJKPRTY[]{|}",
         {0xA1, 0xA3, 0xA5, 0xA6, 0xA9, 0xAE, 0xB4, 0xB6, 0xB9, 0xBF, 0xDD, 0x106, 0x108, 0x10A, 0x10C, 0x112, 0x114,
          0x116, 0x118, 0x11A, 0x11C, 0x11E, 0x120, 0x122, 0x128, 0x12A, 0x12C, 0x12E, 0x130, 0x134, 0x136, 0x139, 0x13B,
          0x13D, 0x13F, 0x141, 0x154, 0x156, 0x158, 0x162, 0x164, 0x166, 0x176, 0x178, 0x18F, 0x1CF, 0x1FC, 0, 0xC6,
          0xCF}},
        {{2, 1, true}, "\"", {0xA8}},
        {{0, 2, true}, "#=", {}},
        {{1, 1, true}, "+`", {0xAC, 0xB7, 0xF7}},
        {{0, 1, true}, "-^_~", {0xAD, 0xAF}},
        {{1, 2, true}, ":;", {0xB1}},
        {{1, 0, false}, "abcdefgijkpqrt",
         {0xA2, 0xDE, 0xFD, 0xFE, 0x101, 0x103, 0x105, 0x107, 0x109, 0x10B, 0x10D, 0x10F, 0x111, 0x113, 0x115, 0x117,
          0x119, 0x11B, 0x11D, 0x11F, 0x121, 0x123, 0x129, 0x12B, 0x12D, 0x12F, 0x131, 0x135, 0x137, 0x138, 0x13A, 0x13C,
          0x13E, 0x140, 0x142, 0x155, 0x157, 0x159, 0x163, 0x165, 0x167, 0x17F, 0x192, 0x1CE, 0x1D0, 0x1FB, 0, 0xE0, 0xE5,
          0xE7, 0xF0}},
        {{2, 0, false}, "hnou",
         {0xB5, 0xE6, 0x125, 0x127, 0x133, 0x144, 0x146, 0x148, 0x149, 0x14B, 0x14D, 0x14F, 0x151, 0x153, 0x169, 0x16B,
          0x16D, 0x16F, 0x171, 0x173, 0x1A1, 0x1B0, 0x1D2, 0x1D4, 0x1D6, 0x1D8, 0x1DA, 0x1DC, 0x1FD, 0x1FF, 0, 0xF1,
          0xF6, 0xF8, 0xFC}},
        {{0, 0, false}, "lsvwxyz", {0xFF, 0x15B, 0x15D, 0x15F, 0x161, 0x175, 0x177, 0x17A, 0x17C, 0x17E}},
        {{3, 0, false}, "m", {}},
        {{2, 0, true}, "%0BDHMNOQU",
         {0xA4, 0xA7, 0xDF, 0x10E, 0x110, 0x124, 0x126, 0x132, 0x143, 0x145, 0x147, 0x14A, 0x14C, 0x14E, 0x150, 0x152,
          0x168, 0x16A, 0x16C, 0x16E, 0x170, 0x172, 0x1A0, 0x1AF, 0x1D1, 0x1D3, 0x1D5, 0x1D7, 0x1D9, 0x1DB, 0x1FE, 0,
          0xD0, 0xD6, 0xD8, 0xDC}},
    };
    return lists;
}

bool Listed(const ClassList& l, uint32_t c)
{
    // Zero is kept out because strchr would find the string's terminator and report a match.
    if (c < 128 && c && std::strchr(l.ascii, int(c)))
        return true;
    size_t i = 0;
    for (; i < l.codes.size() && l.codes[i] != 0; ++i)
        if (l.codes[i] == c)
            return true;
    // Here i stands on the separating 0 and is moved past it. In a list without a 0 it is already
    // at the end, and the loop does not run.
    for (++i; i + 1 < l.codes.size(); i += 2)
        if (In(c, l.codes[i], l.codes[i + 1]))
            return true;
    return false;
}

} // namespace

AlignmentClass ClassifyForAlignment(uint32_t c)
{
    if (c >= 33 && c <= 511) {
        for (const ClassList& l : Classes())
            if (Listed(l, c))
                return l.cls;
        // Unlisted codes such as 'A' or 'Z' get no measurement of their own and use the font's
        // upper-case stem and capital height.
        return AlignmentClass{0, 0, true};
    }
    if (Arabic(c))
        return AlignmentClass{1, 0, true};
    // Thai codes left out of these ranges, such as 0xE31 and 0xE34, reach the last return and ask
    // for no stems, while ScriptFor still gives them the Thai baseline and height.
    if (In(c, 0x900, 0x97F) || Hebrew(c) || In(c, 0xE01, 0xE30) || c == 0xE32 || c == 0xE33 || In(c, 0xE40, 0xE46) ||
        In(c, 0xE4F, 0xE5B))
        return AlignmentClass{2, 0, true};
    return AlignmentClass{0, 0, true};
}

// Only one side of the ink counts. Samples are positive inside and negative outside, so axis 1
// finds the edges where ink ends as y grows (tops) and axis 0 those where ink begins as x grows
// (left sides). The caller provides columns * rows floats in samples and room for the requested
// number of positions.
void FindEdgeProfilePeaks(RasterizerHandle* handle, const NormalizedGlyph* glyph, int32_t axis, int32_t columns,
                          int32_t rows, float* samples, int32_t* count, float* positions)
{
    // The request is read before the count is cleared, so every early return reports no peaks.
    const int32_t asked = *count;
    *count = 0;
    // Three samples a side is the least that gives an inner sample a neighbour on both sides.
    if (!IsNormalizedGlyph(glyph) || (axis != 0 && axis != 1) || columns < 3 || rows < 3 || asked <= 0)
        return;
    // 1. Signed distances, a profile entry a row or column.
    RenderDistanceSamples(handle, glyph, samples, columns, rows, kBand);
    const int32_t N = std::max(columns, rows);
    std::vector<float> profile(size_t(N), 0.0f);
    auto sample = [&](int32_t j, int32_t k) { return samples[size_t(k) * size_t(columns) + size_t(j)]; };
    // 2. The spans the glyph's box covers.
    const int32_t k0 = std::max(1, int32_t(std::trunc(glyph->minY * float(rows))) - 1);
    // The limits 1 and rows - 1 keep k - 1 and k + 1 on the grid. A box from 0.25 to 0.75 on 220
    // rows gives rows 54 to 166.
    const int32_t k1 = std::min(rows - 1, int32_t(std::trunc(glyph->maxY * float(rows))) + 2);
    const int32_t j0 = std::max(1, int32_t(std::trunc(glyph->minX * float(columns))) - 1);
    const int32_t j1 = std::min(columns - 1, int32_t(std::trunc(glyph->maxX * float(columns))) + 2);
    if (k1 <= k0 || j1 <= j0)
        return;
    // 3. Edge strength: a sign change across the sample, weighed down by its own distance.
    for (int32_t k = k0; k < k1; ++k) {
        for (int32_t j = j0; j < j1; ++j) {
            const float c = sample(j, k);
            if (axis == 1) {
                // With rows 0.4545 apart, a flat edge exactly on row k gives a = 0.4545, b =
                // -0.4545, c = 0 and v = 0.909. Half a row off, c is 0.227 and v falls to 0.227,
                // so the row nearest the edge wins.
                const float a = sample(j, k - 1), b = sample(j, k + 1), v = a - b - 3 * std::fabs(c);
                if (a * b < 0 && v > 0)
                    profile[size_t(k)] += v;
            } else {
                // The difference is taken the other way round from axis 1, which is what selects
                // left sides instead of right ones.
                const float a = sample(j - 1, k), b = sample(j + 1, k), v = b - a - 3 * std::fabs(c);
                if (a * b < 0 && v > 0)
                    profile[size_t(j)] += v;
            }
        }
    }
    if (axis == 1) {
        // Dividing by the width of the scanned span keeps a wide glyph from scoring higher than a
        // narrow one just for adding up more columns.
        const float d = 2.0f * float(j1 - j0 + 2) / float(N);
        for (int32_t k = k0; k < k1; ++k)
            profile[size_t(k)] /= d;
    } else {
        const float d = 2.0f * float(k1 - k0 + 2) / float(N);
        for (int32_t j = j0; j < j1; ++j)
            profile[size_t(j)] /= d;
    }
    // 4. Runs above the threshold; each run's maximum is a peak.
    std::vector<int32_t> peaks;
    bool inRun = false;
    float best = 0;
    int32_t bestAt = 0;
    // 28.6 samples when N is 220.
    const float span = kPeakSpan * float(N);
    for (int32_t i = 0; i < N; ++i) {
        const float v = profile[size_t(i)];
        if (!inRun) {
            if (v > kPeakStart) {
                inRun = true;
                best = v;
                bestAt = i;
            }
        } else if (v >= best) {
            // An equal value also moves the maximum, so a flat top is placed at its last sample.
            best = v;
            bestAt = i;
        } else if (float(i - bestAt) > span) {
            // Falling below the threshold does not end a run; only distance from its maximum does.
            // A maximum at 50 closes at 79, and the next run starts at 80 at the earliest. A
            // weaker edge in between is absorbed, while a stronger one takes over the run.
            peaks.push_back(bestAt);
            inRun = false;
        }
    }
    // A run whose maximum lies near the end of the grid never gets far enough past it to close in
    // the loop.
    if (inRun)
        peaks.push_back(bestAt);
    // 5. The strongest ones, in order.
    if (int32_t(peaks.size()) > asked) {
        std::vector<int32_t> kept;
        std::vector<bool> used(peaks.size(), false);
        for (int32_t n = 0; n < asked; ++n) {
            int32_t pick = -1;
            for (size_t p = 0; p < peaks.size(); ++p) {
                if (used[p])
                    continue;
                // The strict comparison leaves a tie with the lower index. There are more peaks
                // than picks here, so a pick is always found.
                if (pick < 0 || profile[size_t(peaks[p])] > profile[size_t(peaks[size_t(pick)])])
                    pick = int32_t(p);
            }
            used[size_t(pick)] = true;
            kept.push_back(peaks[size_t(pick)]);
        }
        // The picks came out by strength, but callers read the first position as the leftmost stem
        // and the last as the topmost edge.
        std::sort(kept.begin(), kept.end());
        peaks = kept;
    }
    // 6. Positions.
    *count = int32_t(peaks.size());
    for (size_t p = 0; p < peaks.size(); ++p)
        positions[p] = float(peaks[p]) / float(N);
}

namespace {

struct Measured {
    NormalizedGlyph* glyph = nullptr;
    GlyphShape* shape = nullptr;
};

// Half the pen is taken off a stroke's minY to reach the lower edge of its ink: minY 10 with a pen
// of 20 gives 0. Outlines and missing shapes give 0 too.
float BaselineOf(const GlyphShape* s)
{
    if (!s)
        return 0;
    return s->style == GlyphShape::kStroke ? s->minY - s->strokeWidth / 2 : 0;
}

// The reference glyph's peaks on one axis, asking for `want`; the normalized glyph's offset
// and scale come with them (false when the shape is missing or cannot be normalized).
struct Peaks {
    int32_t count = 0;
    float positions[4] = {};
    float offset = 0, scale = 1;
};

bool MeasurePeaks(RasterizerHandle* h, const GlyphShape* shape, float* scratch, int32_t axis, int32_t want, Peaks* out)
{
    NormalizedGlyph* g = shape ? NormalizeGlyphShape(h, shape) : nullptr;
    if (!g)
        return false;
    out->count = want;
    FindEdgeProfilePeaks(h, g, axis, axis ? kShort : kLong, axis ? kLong : kShort, scratch, &out->count, out->positions);
    // Copied out before the glyph is freed, since callers need both to turn positions back into
    // shape units.
    out->offset = axis ? g->offsetY : g->offsetX;
    out->scale = g->scale;
    FreeNormalizedGlyph(h, g);
    return true;
}

// A height of the reference glyph: the asked peak's position above the baseline, 0 when the
// profile found another number of peaks or the height is short of 0.7 of the glyph's box.
float MeasureHeight(RasterizerHandle* h, const GlyphShape* shape, float* scratch, int32_t want, float baseline)
{
    Peaks p;
    // The count never exceeds the request, so this rejects too few peaks. It also returns for a
    // null shape before the box is read below.
    if (!MeasurePeaks(h, shape, scratch, 1, want, &p) || p.count != want)
        return 0;
    // Undoes the normalization: position 0.75 with offset 0.05 and scale 0.001 is 700 shape units.
    // In a box 700 tall, anything under 490 is then rejected.
    const float height = (p.positions[want - 1] - p.offset) / p.scale - baseline;
    return height < kMinHeightShare * (shape->maxY - shape->minY) ? 0 : height;
}

float MeasureStem(RasterizerHandle* h, const GlyphShape* shape, float* scratch)
{
    Peaks p;
    if (!MeasurePeaks(h, shape, scratch, 0, 1, &p) || p.count < 1)
        return 0;
    return (p.positions[0] - p.offset) / p.scale;
}

} // namespace

FontAlignmentProfile* AnalyzeFontAlignment(RasterizerHandle* h, void* fontRef, GetShapeProc getShape,
                                           ReleaseShapeProc releaseShape)
{
    const size_t scratchFloats = size_t(kShort) * kLong + kLong;
    // The samples follow the profile in the same block. Placement new sets the members' defaults;
    // the samples stay unset, as each render fills them before they are read.
    void* block = AllocateBlock(sizeof(FontAlignmentProfile) + sizeof(float) * scratchFloats);
    if (!block)
        return nullptr;
    auto* p = new (block) FontAlignmentProfile;
    p->scratch = reinterpret_cast<float*>(static_cast<uint8_t*>(block) + sizeof(FontAlignmentProfile));
    void* user = RasterizerHandleUserData(h);
    auto with = [&](uint32_t code, auto&& measure) {
        GlyphShape* s = getShape ? getShape(user, fontRef, code) : nullptr;
        // Runs for a missing shape too, which then yields 0. The shape is released right after, so
        // only numbers may be kept from it.
        measure(s);
        if (s && releaseShape)
            releaseShape(user, fontRef, code, s);
    };
    // Baselines come first because the heights below are measured from them.
    with('Z', [&](GlyphShape* s) { p->baselineLatin = BaselineOf(s); });
    with(0x637, [&](GlyphShape* s) { p->baselineArabic = BaselineOf(s); });
    with(0x5D1, [&](GlyphShape* s) { p->baselineHebrew = BaselineOf(s); });
    with(0xE1A, [&](GlyphShape* s) { p->baselineThai = BaselineOf(s); });
    p->baselineDevanagari = 0;
    // Two tops are expected of 'Z', those of its lower and upper bar, and the second one is the
    // height. 'z' works the same way.
    with('Z', [&](GlyphShape* s) { p->capHeight = MeasureHeight(h, s, p->scratch, 2, p->baselineLatin); });
    with(0x915, [&](GlyphShape* s) { p->headlineDevanagari = MeasureHeight(h, s, p->scratch, 1, 0); });
    with(0x5D3, [&](GlyphShape* s) { p->heightHebrew = MeasureHeight(h, s, p->scratch, 1, p->baselineHebrew); });
    with(0xE1E, [&](GlyphShape* s) { p->heightThai = MeasureHeight(h, s, p->scratch, 1, p->baselineThai); });
    with('z', [&](GlyphShape* s) { p->xHeight = MeasureHeight(h, s, p->scratch, 2, p->baselineLatin); });
    with('L', [&](GlyphShape* s) { p->stemXUpper = MeasureStem(h, s, p->scratch); });
    with('l', [&](GlyphShape* s) { p->stemXLower = MeasureStem(h, s, p->scratch); });
    return p;
}

// The scratch samples go with the profile, and its members are plain numbers and a pointer, so no
// destructor has to run.
void FreeFontAlignmentProfile(RasterizerHandle*, FontAlignmentProfile* profile)
{
    FreeBlock(profile);
}

void AnalyzeGlyphAlignment(RasterizerHandle* h, const FontAlignmentProfile* profile, GlyphShape* shape)
{
    if (!shape)
        return;
    if (!profile) {
        shape->alignment.flags = 0;
        return;
    }
    // 1. What the glyph's class asks for, and its script's baseline.
    const AlignmentClass cls = ClassifyForAlignment(shape->code);
    const Script script = ScriptFor(shape->code);
    const float b = script == Script::kArabic       ? profile->baselineArabic
                    : script == Script::kDevanagari ? profile->baselineDevanagari
                    : script == Script::kHebrew     ? profile->baselineHebrew
                    : script == Script::kThai       ? profile->baselineThai
                                                    : profile->baselineLatin;
    // 2. Normalized for the measurement.
    NormalizedGlyph* g = NormalizeGlyphShape(h, shape);
    if (!g) {
        shape->alignment.flags = 0;
        return;
    }
    // Four entries are enough while no class asks for more than three stems or two edges.
    float positions[4] = {};
    // 3. Its vertical stems.
    float stemX = cls.capital ? profile->stemXUpper : profile->stemXLower, stemPitch = 0;
    if (cls.stems > 0) {
        int32_t n = cls.stems;
        FindEdgeProfilePeaks(h, g, 0, kLong, kShort, profile->scratch, &n, positions);
        if (n >= 1)
            stemX = (positions[0] - g->offsetX) / g->scale;
        // Only the first two stems set the pitch, even for 'm' with its three. With one stem found
        // the pitch stays 0.
        if (n >= 2 && positions[1] - positions[0] >= kMinPitch)
            stemPitch = (positions[1] - positions[0]) / g->scale;
    }
    // 4. Its height above the baseline.
    float height;
    // The class picks the fallback before the script does. Arabic has no height of its own and
    // ends up with the capital height.
    if (!cls.capital)
        height = profile->xHeight;
    else if (script == Script::kDevanagari)
        height = profile->headlineDevanagari;
    else if (script == Script::kHebrew)
        height = profile->heightHebrew;
    else if (script == Script::kThai)
        height = profile->heightThai;
    else
        height = profile->capHeight;
    if (cls.edges > 0) {
        int32_t n = cls.edges;
        FindEdgeProfilePeaks(h, g, 1, kShort, kLong, profile->scratch, &n, positions);
        if (n >= 1) {
            // The topmost edge found is used, even if fewer turned up than asked for. The absolute
            // value makes a mark below the baseline positive as well.
            height = std::fabs((positions[n - 1] - g->offsetY) / g->scale - b);
            // The limit applies in normalized units: 100 shape units at scale 0.001 make 0.1,
            // below 0.13, and become 0. The underscore keeps its small distance.
            if (height * g->scale < kMinPitch && shape->code != '_')
                height = 0;
        }
    }
    // 5. Stored in em units.
    g->stemX = stemX / shape->emSize;
    g->baseline = b / shape->emSize;
    g->stemPitch = stemPitch / shape->emSize;
    g->height = height / shape->emSize;
    g->alignmentFlags = kAlignStem | kAlignHeight;
    StoreGlyphAlignment(*g, shape);
    FreeNormalizedGlyph(h, g);
}

} // namespace aa
