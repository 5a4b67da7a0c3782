#pragma once
// Two drawn frames compared pixel by pixel, with a looser tolerance on outlines: pixels whose
// 3 x 3 neighbourhood in the reference is not flat, where the coverage of anti-aliased edges
// may be mixed in another order.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/swfshot/SwfShot.h"
#include "tools/swfshot/tests/SceneFixture.h"

namespace scene {

// The first pixel of `ours` out of tolerance against `reference`, or "" when they agree.
inline std::string FrameDifference(swfshot::FramePlayer& ours, swfshot::FramePlayer& reference, int interior,
                                   int outline)
{
    std::vector<uint32_t> pa = ours.Pixels(), pb = reference.Pixels();
    const int w = ours.Width(), h = ours.Height();
    if (pa.size() != pb.size() || w != reference.Width())
        return "sizes differ";
    auto at = [&](int x, int y) { return pb[size_t(std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1))]; };
    // A pixel within both tolerances passes whatever its neighbourhood; only the others (few,
    // where frames agree) pay for the flatness test, which costs nine comparisons a pixel.
    const int either = std::min(interior, outline);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t a = pa[size_t(y * w + x)], b = pb[size_t(y * w + x)];
            const int diff = ChannelDiff(a, b);
            if (diff <= either)
                continue;
            bool flat = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    flat = flat && ChannelDiff(at(x + dx, y + dy), b) <= interior;
            if (diff > (flat ? interior : outline)) {
                char text[120];
                std::snprintf(text, sizeof text, "pixel (%d, %d): %08x against %08x", x, y, a, b);
                return text;
            }
        }
    }
    return "";
}

// The tolerances of a frame drawn another way than its reference (cached, copied, scrolled).
inline constexpr int kInteriorTolerance = 2;
inline constexpr int kOutlineTolerance = 32;

inline std::string Difference(swfshot::FramePlayer& ours, swfshot::FramePlayer& reference)
{
    return FrameDifference(ours, reference, kInteriorTolerance, kOutlineTolerance);
}

// The child at `depth` of the movie's first clip on the stage, or null.
inline SObject* TopChild(swfshot::FramePlayer& p, uint16_t depth)
{
    SObject* top = p.List().Root()->firstChild;
    return top ? top->ChildAtDepth(depth) : nullptr;
}

inline SObject* Sprite(swfshot::FramePlayer& p) { return TopChild(p, 1); }

// The node's own cached surface, or null.
inline RenderTarget* OwnSurface(SObject* n) { return n ? n->Aux().ownRenderTarget : nullptr; }

// Twips of the stage to the canvas's sub-pixels at scale 1 (4 sub-pixels per pixel).
inline SPOINT At(int32_t xTwips, int32_t yTwips) { return SPOINT{xTwips / 5, yTwips / 5}; }

} // namespace scene
