/*
 * Fits glyph outlines to the pixel grid in y, and can thicken them, while they stream to an
 * OutlineSink. BlueZones::Init prepares alignment zones; HintMap::Build turns the stems selected
 * by a HintMask into sorted edges tying a character-space y to a device y, and Map interpolates
 * between them. GlyphPath holds one element back so its end can be joined to the next, then sends
 * its points through the map. The maps of a path share its hintMoves list, and stems remember
 * their device positions so later maps agree. Call Init first, close the last contour with
 * ClosePath, and end with Finish.
 */
#include "modules/text/cff/CffHinting.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "modules/text/cff/CffFont.h"
#include "modules/text/engine/FixedPoint.h"
#include "modules/text/engine/FontFace.h"

namespace fontengine {

namespace cffhinting {
namespace {

// Coordinates are 16.16 fixed point: kOne is 1.0, kHalf is 0.5 and kEpsilon is the smallest step,
// 1/65536.
constexpr int32_t kOne = 0x10000;
constexpr int32_t kHalf = 0x8000;
constexpr int32_t kEpsilon = 1;

// Ties go up: 1.5 gives 2 and -1.5 gives -1. The sum is taken in 64 bits because adding kHalf near
// the top of the range would overflow 32 bits.
int32_t Round(int32_t v) { return int32_t((int64_t(v) + kHalf) & ~int64_t(0xFFFF)); }
int32_t Floor(int32_t v) { return int32_t(int64_t(v) & ~int64_t(0xFFFF)); }
int32_t Ceil(int32_t v) { return int32_t((int64_t(v) + 0xFFFF) & ~int64_t(0xFFFF)); }
int32_t Abs(int32_t v) { return v < 0 ? WrapSub(0, v) : v; }

// The two edges of stem i for a map of the given scale.
void EdgesOfStem(const StemHint& stem, uint32_t index, int32_t origin, int32_t scale, int32_t darkenY, HintEdge* bottom,
                 HintEdge* top) {
    // Two negative widths are markers for a ghost hint, a stem with a single edge. With min 100
    // and max 79 the width is -21, so there is one bottom edge at 79 and the top keeps flags 0,
    // meaning absent. A width of -20 gives one top edge at min.
    const int32_t width = WrapSub(stem.max, stem.min);
    *bottom = HintEdge{};
    *top = HintEdge{};
    if (width != -20 * kOne) {
        bottom->flags = width == -21 * kOne ? kEdgeGhostBottom : kEdgePairBottom;
        // A stem given upside down with some other negative width is still a pair, so the lower
        // value is taken as its bottom.
        bottom->csCoord = width == -21 * kOne ? stem.max : (stem.min < stem.max ? stem.min : stem.max);
    }
    if (width != -21 * kOne) {
        top->flags = width == -20 * kOne ? kEdgeGhostTop : kEdgePairTop;
        // Darkening leaves the bottom of a shape in place and lifts its top by twice darkenY (see
        // ComputeOffset), so top edges are raised by the same amount to stay on the outline.
        top->csCoord = WrapAdd(width == -20 * kOne ? stem.min : (stem.min > stem.max ? stem.min : stem.max),
                               WrapAdd(darkenY, darkenY));
    }
    HintEdge* edges[2] = {bottom, top};
    for (HintEdge* e : edges) {
        if (e->flags == 0) continue;
        e->stemIndex = index;
        e->csCoord = WrapAdd(e->csCoord, origin);
        e->scale = scale;
        // A stem that an earlier map has placed keeps that position and is locked. Otherwise the
        // same stem could land on different pixels after the mask changes within a glyph.
        if (stem.used) {
            e->dsCoord = e == bottom ? stem.minDS : stem.maxDS;
            e->flags |= kEdgeLocked;
        } else {
            e->dsCoord = FixedMul16(e->csCoord, scale);
        }
    }
}

// Moves a zone's flat edge to a family edge closer than one device pixel, the closest first.
void SnapToFamily(int32_t* flat, int32_t candidate, int32_t* best) {
    const int32_t diff = Abs(WrapSub(*flat, candidate));
    if (diff < *best) {
        *best = diff;
        *flat = candidate;
    }
}

}  // namespace
}  // namespace cffhinting

bool HintMask::SetAll(uint32_t n, EngineStatus* status) {
    // Checked before anything is written, so a count that is too large leaves the mask as it was.
    if (n > kMaxHints) {
        SetEngineStatus(status, hintingstatus::kTooManyStems);
        return false;
    }
    std::memset(bytes, 0xFF, sizeof bytes);
    bitCount = n;
    const uint32_t used = (n + 7) / 8;
    for (uint32_t i = used; i < sizeof bytes; ++i) bytes[i] = 0;
    // Bits run from the high end of each byte, and those past n must be clear. For n = 11, two
    // bytes are used and the second becomes 0xFF << 5, that is 0xE0.
    if (n % 8 != 0) bytes[used - 1] = uint8_t(0xFF << (8 - n % 8));
    isValid = true;
    isNew = true;
    return true;
}

// Returns the offset for one side of a stem, in font units. The amount follows a piecewise linear
// curve over the stem width scaled by ppem: flat, falling, flat, falling, then zero. Very small em
// ratios return 0 early, which also keeps the later division by emRatio away from zero.
int32_t ComputeDarkening(int32_t emRatio, int32_t ppem, int32_t stemWidth, int32_t boldening, bool darkenOn) {
    if (emRatio <= 654 || (!darkenOn && boldening == 0)) return 0;
    int32_t amount = 0;
    if (darkenOn) {
        // The width is brought to a 1000-unit em so that one curve serves fonts of different em
        // sizes. The pieces join up: at a scaled stem of 500 the falling piece gives (525 - 0.25 *
        // 500) / ppem = 400 / ppem, and at 1000 it gives 275 / ppem, matching its neighbours.
        const int32_t perThousand = FixedMul16(stemWidth + boldening, emRatio);
        const int32_t scaledStem = FixedMul16(perThousand, ppem);
        if (scaledStem <= 32767999)
            amount = FixedDiv16(400 << 16, ppem);
        else if (scaledStem <= 65535999)
            amount = FixedDiv16(525 << 16, ppem) - FixedMul16(0x4000, perThousand);
        else if (scaledStem <= 0x682FFFF)
            amount = FixedDiv16(275 << 16, ppem);
        else if (scaledStem <= 0x91CFFFF)
            amount = FixedDiv16(963 << 16, ppem) - FixedMul16(27066, perThousand);
        // Dividing by emRatio returns to the font's own units, and the factor 2 splits the amount
        // between the two sides of the stem. Boldening is halved below for the same reason.
        amount = FixedDiv16(amount, 2 * emRatio);
    }
    return amount + boldening / 2;
}

// Zones are first collected in character space, then their flat edges may be aligned with the
// family's, and last they are placed on device pixels. The order matters because the device
// position is computed from the final csFlat and boost.
void BlueZones::Init(BlueZones* blues, const CffFont* font, FontFace* face, const CffRenderParams& params) {
    using namespace cffhinting;
    *blues = BlueZones{};
    blues->scale = params.scaleY;
    font->GetBlueParams(&blues->blueScale, &blues->blueShift, &blues->blueFuzz);
    const int32_t *blueValues, *otherBlues, *familyBlues, *familyOtherBlues;
    const uint32_t blueCount = font->GetBlueValues(&blueValues);
    const uint32_t otherCount = font->GetOtherBlues(&otherBlues);
    const uint32_t familyCount = font->GetFamilyBlues(&familyBlues);
    const uint32_t familyOtherCount = font->GetFamilyOtherBlues(&familyOtherBlues);
    const int32_t darkenY2 = WrapAdd(params.darkenY, params.darkenY);

    if (font->languageGroup == 1) {
        EngineStatus ignored = 0;
        const LineMetrics lm = GetLineMetrics(&ignored, face);
        uint32_t upem = GetUnitsPerEm(&ignored, face);
        if (upem == 0) upem = 1000;
        int32_t top = 880 << 16, bottom = -120 << 16;
        // The font's own ascender and descender replace the default em box when they span exactly
        // one em; otherwise 880 and -120 stay.
        if (ignored == 0 && int64_t(lm.ascender) - lm.descender == int64_t(upem)) {
            top = lm.ascender << 16;
            bottom = lm.descender << 16;
        }
        // Two zones that both lie wholly outside the em box are treated like having no zones, and
        // the em box edges are used instead.
        const bool outside = blueCount == 4 && blueValues[0] < bottom && blueValues[1] < bottom &&
                             blueValues[2] > top && blueValues[3] > top;
        if (blueCount == 0 || outside) {
            HintEdge& low = blues->emBoxBottomEdge;
            low.flags = kEdgeGhostBottom | kEdgeLocked | kEdgeSynthetic;
            // The edge sits one step outside the em box. A stem exactly on the box line then has a
            // different csCoord, and InsertHint does not drop it as a duplicate.
            low.csCoord = bottom - kEpsilon;
            // Half a pixel beyond the rounded line leaves the minimum gap that HintMap::Build
            // keeps between neighbours, so a stem can still be rounded onto the line itself.
            low.dsCoord = Round(FixedMul16(low.csCoord, blues->scale)) - kHalf;
            low.scale = blues->scale;
            HintEdge& high = blues->emBoxTopEdge;
            high.flags = kEdgeGhostTop | kEdgeLocked | kEdgeSynthetic;
            high.csCoord = (top | kEpsilon) + darkenY2;
            high.dsCoord = Round(FixedMul16(high.csCoord, blues->scale)) + kHalf;
            high.scale = blues->scale;
            blues->doEmBoxHints = true;
            // No zones are stored on this route, so Capture finds nothing and the two locked em
            // box edges do the aligning.
            return;
        }
    }

    int32_t maxHeight = 0;
    // Stores one zone, skipping inverted pairs and those beyond kMaxZones. Top zones are raised
    // like the top edges of stems, or darkened stems would miss them. The flat edge is the side
    // nearest the glyph body: the top of a bottom zone, the bottom of a top zone.
    auto add = [&](int32_t bottom, int32_t top, bool isBottom, bool raise) {
        if (top < bottom || blues->count >= kMaxZones) return;
        BlueZone& z = blues->zones[blues->count++];
        z.isBottomZone = isBottom;
        z.csBottom = WrapAdd(bottom, raise ? darkenY2 : 0);
        z.csTop = WrapAdd(top, raise ? darkenY2 : 0);
        z.csFlat = isBottom ? z.csTop : z.csBottom;
        if (int64_t(top) - bottom > maxHeight) maxHeight = WrapSub(top, bottom);
    };
    // The first pair is the baseline zone and counts as a bottom zone; later pairs are top zones.
    // The pairs of otherBlues are bottom zones too.
    for (uint32_t i = 0; i + 1 < blueCount; i += 2) add(blueValues[i], blueValues[i + 1], i == 0, i != 0);
    for (uint32_t i = 0; i + 1 < otherCount; i += 2) add(otherBlues[i], otherBlues[i + 1], true, false);

    // One device pixel expressed in character space. A scale of zero or less gives 0, which skips
    // the family comparison.
    const int32_t pixel = blues->scale > 0 ? FixedDiv16(kOne, blues->scale) : 0;
    for (uint32_t z = 0; z < blues->count; ++z) {
        BlueZone& zone = blues->zones[z];
        int32_t best = pixel;
        if (zone.isBottomZone) {
            for (uint32_t i = 0; i + 1 < familyOtherCount && best != 0; i += 2)
                SnapToFamily(&zone.csFlat, familyOtherBlues[i + 1], &best);
            if (familyCount >= 2 && best != 0) SnapToFamily(&zone.csFlat, familyBlues[1], &best);
        } else {
            for (uint32_t i = 2; i + 1 < familyCount && best != 0; i += 2)
                SnapToFamily(&zone.csFlat, WrapAdd(familyBlues[i], darkenY2), &best);
        }
    }

    // Limits blueScale to 1 / maxHeight, so that overshoot is suppressed only while the tallest
    // zone is under one pixel high. A zone of 20 units caps it at 0.05.
    if (maxHeight > 0 && FixedDiv16(kOne, maxHeight) < blues->blueScale) blues->blueScale = FixedDiv16(kOne, maxHeight);
    if (blues->scale < blues->blueScale) {
        blues->suppressOvershoot = true;
        // The boost pushes flat edges outwards at small sizes, from 0.6 of a pixel down to 0 as
        // scale reaches blueScale; at half of blueScale it is 0.3. It is held just under half a
        // pixel so that a flat edge already on the grid, such as a baseline at 0, does not round
        // to another line.
        int32_t boost = 39322 - FixedMulDiv16(39322, blues->scale, blues->blueScale);
        if (boost > 0x7FFF) boost = 0x7FFF;
        blues->boost = params.darken ? 0 : boost;
    }
    for (uint32_t z = 0; z < blues->count; ++z) {
        BlueZone& zone = blues->zones[z];
        const int32_t flat = FixedMul16(zone.csFlat, blues->scale);
        zone.dsFlat = Round(zone.isBottomZone ? WrapSub(flat, blues->boost) : WrapAdd(flat, blues->boost));
    }
}

// Looks for a zone holding the bottom edge (bottom zones) or the top edge (top zones), within
// blueFuzz, and takes the first match. On success both edges are moved and locked; otherwise they
// are left untouched.
bool BlueZones::Capture(const BlueZones* blues, HintEdge* bottom, HintEdge* top) {
    using namespace cffhinting;
    const int32_t fuzz = blues->blueFuzz;
    int32_t move = 0;
    bool captured = false;
    for (uint32_t z = 0; z < blues->count && !captured; ++z) {
        const BlueZone& zone = blues->zones[z];
        if (zone.isBottomZone && bottom->IsBottom()) {
            if (int64_t(zone.csBottom) - fuzz <= bottom->csCoord && bottom->csCoord <= int64_t(zone.csTop) + fuzz) {
                int32_t ds = zone.dsFlat;
                // With overshoot allowed, the edge is rounded on its own. One that lies blueShift
                // or more past the flat edge is kept at least a full pixel beyond it, so a real
                // overshoot does not vanish in rounding.
                if (!blues->suppressOvershoot) {
                    ds = Round(bottom->dsCoord);
                    if (int64_t(zone.csTop) - bottom->csCoord >= blues->blueShift &&
                        int64_t(ds) > int64_t(zone.dsFlat) - kOne)
                        ds = WrapSub(zone.dsFlat, kOne);
                }
                move = WrapSub(ds, bottom->dsCoord);
                captured = true;
            }
        } else if (!zone.isBottomZone && top->IsTop()) {
            if (int64_t(zone.csBottom) - fuzz <= top->csCoord && top->csCoord <= int64_t(zone.csTop) + fuzz) {
                int32_t ds = zone.dsFlat;
                if (!blues->suppressOvershoot) {
                    ds = Round(top->dsCoord);
                    if (int64_t(top->csCoord) - zone.csBottom >= blues->blueShift &&
                        int64_t(ds) < int64_t(zone.dsFlat) + kOne)
                        ds = WrapAdd(zone.dsFlat, kOne);
                }
                move = WrapSub(ds, top->dsCoord);
                captured = true;
            }
        }
    }
    if (!captured) return false;
    // Both edges get the same move, which keeps the stem width that scaling gave it.
    HintEdge* edges[2] = {bottom, top};
    for (HintEdge* e : edges) {
        if (e->flags == 0) continue;
        e->dsCoord = WrapAdd(e->dsCoord, move);
        e->flags |= kEdgeLocked;
    }
    return true;
}

void HintMap::Init(HintMap* map, const CffRenderParams* params, const BlueZones* blues, HintMap* initial,
                   GrowableArray* hintMoves, int32_t scale) {
    map->hinted = params->hinting;
    map->scale = scale;
    map->isValid = false;
    map->initial = initial;
    map->hintMoves = hintMoves;
    map->lastIndex = 0;
    map->count = 0;
    map->blues = blues;
    map->params = params;
}

// Finds the last edge at or below csY and continues from its device position with the slope stored
// in it. Below the first edge the plain scale applies. Edges must be sorted by csCoord.
int32_t HintMap::Map(HintMap* map, int32_t csY) {
    if (!map->hinted || map->count == 0) return FixedMul16(csY, map->scale);
    // The search starts from the edge found last time, since successive outline points tend to be
    // close. The index is checked against count first, as the map may have been rebuilt with fewer
    // edges.
    uint32_t i = map->lastIndex < map->count ? map->lastIndex : 0;
    while (i > 0 && csY < map->edges[i].csCoord) --i;
    while (i + 1 < map->count && csY >= map->edges[i + 1].csCoord) ++i;
    map->lastIndex = i;
    const HintEdge& e = map->edges[i];
    if (i == 0 && csY < e.csCoord) return WrapAdd(e.dsCoord, FixedMul16(WrapSub(csY, e.csCoord), map->scale));
    return WrapAdd(e.dsCoord, FixedMul16(WrapSub(csY, e.csCoord), e.scale));
}

void HintMap::Copy(const HintMap& from, HintMap* to) {
    static_assert(std::is_standard_layout_v<HintMap> && std::is_trivially_copyable_v<HintMap>);
    // Copies the members ahead of edges and just the entries in use; what lies past count in the
    // target is stale and must not be read.
    const uint32_t n = from.count < kMaxEdges ? from.count : kMaxEdges;
    std::memcpy(static_cast<void*>(to), &from, offsetof(HintMap, edges) + n * sizeof(HintEdge));
}

// Adds a single edge or a pair while keeping edges sorted in both character and device space. A
// hint that would break that order is dropped silently, so whatever is inserted first wins.
void HintMap::InsertHint(HintMap* map, HintEdge* bottom, HintEdge* top) {
    const bool isPair = bottom->flags != 0 && top->flags != 0;
    if (isPair && top->csCoord < bottom->csCoord) return;
    HintEdge* first = bottom->flags != 0 ? bottom : top;
    if (first->flags == 0) return;
    HintEdge* last = isPair ? top : first;

    uint32_t at = 0;
    while (at < map->count && map->edges[at].csCoord < first->csCoord) ++at;
    if (at < map->count) {
        const HintEdge& next = map->edges[at];
        // Rejects a duplicate position, a pair that would reach the next edge, and a hint that
        // falls between the two edges of an existing pair. Pairs therefore stay adjacent, which
        // the rounding loop in Build relies on.
        if (next.csCoord == first->csCoord) return;
        if (isPair && top->csCoord >= next.csCoord) return;
        if (next.IsPair() && next.IsTop()) return;
    }
    // Free hints start from where the initial map puts them, so they follow the alignment zones
    // already captured there. Locked hints keep their own position.
    if (map->initial != nullptr && map->initial->isValid && !first->IsLocked()) {
        if (isPair) {
            const int32_t mid = int32_t((int64_t(bottom->csCoord) + top->csCoord) / 2);
            const int32_t midDs = Map(map->initial, mid);
            // The pair is centred on the mapped midpoint but keeps its plainly scaled width: a
            // stem from 100 to 140 at scale 0.05 extends 1 pixel to each side of wherever 120
            // maps.
            const int32_t halfWidth = FixedMul16(int32_t((int64_t(top->csCoord) - bottom->csCoord) / 2), map->scale);
            bottom->dsCoord = WrapSub(midDs, halfWidth);
            top->dsCoord = WrapAdd(midDs, halfWidth);
        } else {
            first->dsCoord = Map(map->initial, first->csCoord);
        }
    }
    // The order must hold in device space as well, or the slope between two edges would turn
    // negative and fold the outline.
    if (at > 0 && first->dsCoord < map->edges[at - 1].dsCoord) return;
    if (at < map->count && last->dsCoord > map->edges[at].dsCoord) return;
    const uint32_t added = isPair ? 2 : 1;
    if (map->count + added - 1 > kMaxEdges - 1) return;
    std::memmove(&map->edges[at + added], &map->edges[at], (map->count - at) * sizeof(HintEdge));
    map->edges[at] = *first;
    if (isPair) map->edges[at + 1] = *top;
    map->count += added;
}

// Fills the map in three stages: fixed hints, then the remaining ones, then rounding to pixels.
// The initial map takes only fixed hints and serves as the reference for placing free hints in
// later maps.
void HintMap::Build(HintMap* map, GrowableArray* hStems, GrowableArray* vStems, HintMask* mask, int32_t hintOrigin,
                    bool isInitial, EngineStatus* status) {
    using namespace cffhinting;
    if (StatusFailed(status)) return;
    const uint32_t stemCount = hStems->count + vStems->count;
    // The initial map is built on first need, from all stems whatever the mask says. Its build
    // passes isInitial, so the recursion goes one level deep.
    if (!isInitial && map->initial != nullptr && !map->initial->isValid) {
        HintMask all{};
        if (!all.SetAll(stemCount, status)) return;
        Build(map->initial, hStems, vStems, &all, hintOrigin, true, status);
        if (StatusFailed(status)) return;
    }
    // A mask that has not been set selects every stem.
    if (!mask->isValid && !mask->SetAll(stemCount, status)) return;
    map->count = 0;
    map->lastIndex = 0;
    map->hintMoves->Clear();
    if (!map->hinted) {
        // With hinting off a map only scales, whatever its edges: the build's errors and the
        // flags it leaves are all that count.
        map->isValid = true;
        mask->isNew = false;
        return;
    }
    // Works on a copy, because bits are cleared as hints are handled and the caller's mask must
    // keep its selection.
    HintMask bits = *mask;
    const BlueZones* blues = map->blues;
    const int32_t darkenY = map->params->darkenY;

    if (blues->doEmBoxHints) {
        HintEdge none{};
        HintEdge low = blues->emBoxBottomEdge;
        HintEdge high = blues->emBoxTopEdge;
        InsertHint(map, &low, &none);
        InsertHint(map, &none, &high);
    }
    StemHint* stems = hStems->Items<StemHint>();
    for (uint32_t i = 0; i < hStems->count && i < HintMask::kMaxHints; ++i) {
        if (!bits.Bit(i)) continue;
        HintEdge bottom, top;
        EdgesOfStem(stems[i], i, hintOrigin, map->scale, darkenY, &bottom, &top);
        // Hints with a fixed position go in first, so that free hints have to give way to them.
        // The bit is cleared even if InsertHint drops the hint, so it is not tried again below.
        if (bottom.IsLocked() || top.IsLocked() || BlueZones::Capture(blues, &bottom, &top)) {
            InsertHint(map, &bottom, &top);
            bits.ClearBit(i);
        }
    }
    if (isInitial) {
        // With all edges on one side of 0, a locked edge ties 0 to device 0, so the baseline does
        // not drift with the nearest hint.
        if (map->count == 0 || map->edges[0].csCoord > 0 || map->edges[map->count - 1].csCoord < 0) {
            HintEdge zero{};
            zero.flags = kEdgeGhostBottom | kEdgeLocked | kEdgeSynthetic;
            zero.scale = map->scale;
            HintEdge none{};
            InsertHint(map, &zero, &none);
        }
    } else {
        for (uint32_t i = 0; i < hStems->count && i < HintMask::kMaxHints; ++i) {
            if (!bits.Bit(i)) continue;
            HintEdge bottom, top;
            EdgesOfStem(stems[i], i, hintOrigin, map->scale, darkenY, &bottom, &top);
            InsertHint(map, &bottom, &top);
        }
    }

    // Round the unlocked edges to the grid, from the bottom up, keeping half a pixel between
    // neighbours; a pair that had to go down when up was nearer records a move to retry later.
    HintEdge* e = map->edges;
    uint32_t i = 0;
    while (i < map->count) {
        const bool isPair = e[i].IsPair() && e[i].IsBottom() && i + 1 < map->count;
        const uint32_t j = isPair ? i + 1 : i;
        if (!e[i].IsLocked()) {
            // Distances to the pixel lines below and above, the first zero or negative and the
            // second zero or positive. An edge already on a line gets 0 for both and stays.
            int32_t moveDown = Floor(e[i].dsCoord) - e[i].dsCoord;
            int32_t moveUp = Ceil(e[i].dsCoord) - e[i].dsCoord;
            if (isPair) {
                const int32_t down2 = Floor(e[j].dsCoord) - e[j].dsCoord;
                const int32_t up2 = Ceil(e[j].dsCoord) - e[j].dsCoord;
                // A pair moves as a unit, so the shorter move of its two edges is used and just
                // one edge need land on a line. For 2.3 and 3.6 the choices are -0.3 and +0.4,
                // giving 2.0 and 3.3.
                if (down2 > moveDown) moveDown = down2;
                if (up2 < moveUp) moveUp = up2;
            }
            const bool roomBelow = i == 0 || e[i - 1].dsCoord <= int64_t(e[i].dsCoord) + moveDown - kHalf;
            int32_t move;
            if (j + 1 < map->count && e[j + 1].dsCoord < int64_t(e[j].dsCoord) + moveUp + kHalf) {
                if (!roomBelow) {
                    // Squeezed from both sides, the hint stays between pixel lines rather than
                    // crowd a neighbour.
                    move = 0;
                } else {
                    move = moveDown;
                    if (moveUp < -moveDown && !e[j + 1].IsLocked()) {
                        // The record holds the full step from the lowered position. An edge at 3.7
                        // forced down to 3.0 stores 0.3 + 0.7 = 1.0, which would bring it to 4.0.
                        // If the edge above is locked it cannot make way, so nothing is stored.
                        const HintMove record{j, moveUp - moveDown};
                        map->hintMoves->Append(&record);
                    }
                }
            } else {
                // There is room above here. The nearer line wins, with a tie going up, and up is
                // also taken when there is no room below.
                move = roomBelow && -moveDown < moveUp ? moveDown : moveUp;
            }
            e[i].dsCoord = WrapAdd(e[i].dsCoord, move);
            if (isPair) e[j].dsCoord = WrapAdd(e[j].dsCoord, move);
        }
        // The slope kept in an edge covers the span up to the next one, so it can be set once both
        // ends are rounded. The topmost edge has no successor and keeps its plain scale.
        if (i > 0 && e[i].csCoord != e[i - 1].csCoord)
            e[i - 1].scale =
                FixedDiv16(WrapSub(e[i].dsCoord, e[i - 1].dsCoord), WrapSub(e[i].csCoord, e[i - 1].csCoord));
        if (isPair && e[j].csCoord != e[i].csCoord)
            e[i].scale = FixedDiv16(WrapSub(e[j].dsCoord, e[i].dsCoord), WrapSub(e[j].csCoord, e[i].csCoord));
        i = j + 1;
    }
    // Runs from the last record back to the first, that is from the top down, so an edge that
    // moves up makes room for the one beneath it.
    for (uint32_t k = map->hintMoves->count; k > 0; --k) {
        const HintMove m = map->hintMoves->Get<HintMove>(k - 1);
        const uint32_t j = m.edge;
        if (j >= map->count) continue;
        if (j + 1 == map->count || int64_t(e[j].dsCoord) + m.move + kHalf <= e[j + 1].dsCoord) {
            e[j].dsCoord = WrapAdd(e[j].dsCoord, m.move);
            // The record names the upper edge of a pair, so its lower edge has to be moved along
            // to keep the width.
            if (j > 0 && e[j].IsPair() && e[j].IsTop()) e[j - 1].dsCoord = WrapAdd(e[j - 1].dsCoord, m.move);
        }
    }
    // Saves the positions in the stems for later maps to reuse as locked edges. The initial map
    // does not, since it is just a reference, and synthetic edges belong to no stem.
    if (!isInitial) {
        for (uint32_t k = 0; k < map->count; ++k) {
            if ((e[k].flags & kEdgeSynthetic) != 0 || e[k].stemIndex >= hStems->count) continue;
            StemHint& stem = stems[e[k].stemIndex];
            if (e[k].IsTop())
                stem.maxDS = e[k].dsCoord;
            else
                stem.minDS = e[k].dsCoord;
            stem.used = true;
        }
    }
    map->isValid = true;
    mask->isNew = false;
}

// ----- The glyph path -----

namespace cffhinting {
namespace {

int32_t Mul(int32_t a, int32_t b) { return FixedMul16(a, b); }

// Shear and x scale act on the original y, while the device y comes from the hint map. Rotation
// and origin are applied last, because hints align to horizontal lines of the unrotated glyph.
PathPoint ToDevice(GlyphPath* path, HintMap* map, PathPoint cs) {
    const CffRenderParams& p = *path->params;
    const int32_t u = WrapAdd(Mul(p.scaleX, cs.x), Mul(p.shearX, cs.y));
    const int32_t v = HintMap::Map(map, cs.y);
    return PathPoint{WrapAdd(WrapAdd(Mul(p.rotation[0], u), Mul(p.rotation[2], v)), p.originX),
                     WrapAdd(WrapAdd(Mul(p.rotation[1], u), Mul(p.rotation[3], v)), p.originY)};
}

// The darkening offset of a segment, and its share of the winding sum.
PathPoint ComputeOffset(GlyphPath* path, PathPoint a, PathPoint b) {
    // Without darkening the offsets are zero, so neighbouring elements meet exactly and Flush has
    // nothing to join.
    if (!path->params->darken) return PathPoint{0, 0};
    AccumulateWinding(&path->sink->windingSum, a.x, a.y, b.x, b.y);
    int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
    // The table below expects one winding direction, so for the other the segment is looked at in
    // reverse.
    if (path->params->reverseWinding) {
        dx = -dx;
        dy = -dy;
    }
    const int32_t x = path->xOffset, y = path->yOffset;
    // The factors are 0.7, 0.3 and 1.7 in 16.16, used for diagonal directions.
    const int32_t x7 = Mul(45875, x), y3 = Mul(19661, y), y17 = Mul(111411, y);
    if (dx >= 0) {
        if (dy >= 0) {
            // A direction counts as horizontal or vertical when one component is more than twice
            // the other. Rightward segments stay put and leftward ones rise by 2y, so stems
            // thicken upwards from a fixed baseline. Upward ones shift by x and downward ones by
            // -x, which widens the stem, both rising by y.
            if (dx > 2 * dy) return {0, 0};
            if (dy > 2 * dx) return {x, y};
            return {x7, y3};
        }
        if (dx > -2 * dy) return {0, 0};
        if (-dy > 2 * dx) return {-x, y};
        return {-x7, y3};
    }
    if (dy >= 0) {
        if (-dx > 2 * dy) return {0, WrapAdd(y, y)};
        if (dy > -2 * dx) return {x, y};
        return {x7, y17};
    }
    if (-dx > -2 * dy) return {0, WrapAdd(y, y)};
    if (-dy > -2 * dx) return {-x, y};
    return {-x7, y17};
}

PathPoint Add(PathPoint a, PathPoint b) { return PathPoint{WrapAdd(a.x, b.x), WrapAdd(a.y, b.y)}; }
bool Same(PathPoint a, PathPoint b) { return a.x == b.x && a.y == b.y; }

void Emit(GlyphPath* path, int32_t kind, const PathPoint* points) {
    PathSegment s{path->deviceCurrent, {}, {}, {}, kind};
    OutlineSink* sink = path->sink;
    int ok = 1;
    switch (kind) {
        case PathMoveTo:
            s.p1 = points[0];
            ok = sink->moveTo(sink, &s);
            path->deviceCurrent = s.p1;
            break;
        case PathLineTo:
            s.p1 = points[0];
            // Tested on device points, because a segment with length in character space can shrink
            // to nothing after mapping.
            if (Same(s.p1, path->deviceCurrent)) return;
            ok = sink->lineTo(sink, &s);
            path->deviceCurrent = s.p1;
            break;
        default:
            s.p1 = points[0];
            s.p2 = points[1];
            s.p3 = points[2];
            ok = sink->cubicTo(sink, &s);
            path->deviceCurrent = s.p3;
            break;
    }
    (void)ok;  // a failing sink has set the status, which ends the run
}

// Where two legs meet, in 1/32 units to keep the products in range; false when parallel or
// farther from the joint than the miter limit allows.
bool Intersect(GlyphPath* path, PathPoint q, PathPoint e, PathPoint n0, PathPoint n1, PathPoint* out) {
    // A shift of 11 leaves 5 of the 16 fraction bits. The crossing is solved as q + s * (e - q),
    // with the ratio s found from two cross products.
    auto small = [](int32_t v) { return int64_t(v) >> 11; };
    const int64_t u1x = small(e.x) - small(q.x), u1y = small(e.y) - small(q.y);
    const int64_t u2x = small(n1.x) - small(n0.x), u2y = small(n1.y) - small(n0.y);
    const int64_t denominator = u1x * u2y - u1y * u2x;
    if (denominator == 0) return false;
    const int64_t wx = small(n0.x) - small(q.x), wy = small(n0.y) - small(q.y);
    const int64_t numerator = wx * u2y - wy * u2x;
    // s in 16.16; |s| beyond 2^15 is far outside any miter limit.
    const __int128 s128 = (static_cast<__int128>(numerator) << 16) / denominator;
    // A huge ratio comes from nearly parallel legs; stopping here keeps s * u1x within 64 bits.
    if (s128 > (int64_t(1) << 31) || s128 < -(int64_t(1) << 31)) return false;
    const int64_t s = int64_t(s128);
    // The product has 16 + 5 fraction bits, so shifting right by 5 returns it to 16.16.
    PathPoint i{int32_t(uint32_t(int64_t(q.x) + ((s * u1x) >> 5))), int32_t(uint32_t(int64_t(q.y) + ((s * u1y) >> 5)))};
    const int32_t snap = path->snapThreshold;
    auto snapTo = [&](PathPoint a, PathPoint b) {
        // When a leg is exactly vertical or horizontal, a crossing that is off by less than
        // snapThreshold is put back on it, so precision lost above does not tilt a straight stem.
        if (a.x == b.x && std::llabs(int64_t(i.x) - a.x) < snap) i.x = a.x;
        if (a.y == b.y && std::llabs(int64_t(i.y) - a.y) < snap) i.y = a.y;
    };
    snapTo(q, e);
    snapTo(n0, n1);
    // The limit is measured from the midpoint of the gap between the two ends, and on each axis
    // separately.
    const PathPoint mid{int32_t((int64_t(e.x) + n0.x) / 2), int32_t((int64_t(e.y) + n0.y) / 2)};
    if (std::llabs(int64_t(i.x) - mid.x) >= path->miterLimit || std::llabs(int64_t(i.y) - mid.y) >= path->miterLimit)
        return false;
    *out = i;
    return true;
}

// Sends the queued element to the sink, joined to the next element that starts at *n0 with its
// first leg towards n1; *n0 moves to the joint when the legs meet.
void Flush(GlyphPath* path, PathPoint* n0, PathPoint n1, bool closing) {
    PathPoint* q = path->queued;
    const int last = path->queuedKind == GlyphPath::kLine ? 1 : 3;
    const PathPoint next = *n0;
    bool bevel = false;
    // Differing offsets on two neighbours leave a gap or an overlap at the shared corner. It is
    // closed by moving both to the crossing of their legs or, failing that, by a short connecting
    // line.
    if (!Same(q[last], next)) {
        PathPoint meet;
        const bool meets = Intersect(path, q[last - 1], q[last], next, n1, &meet);
        if (meets) {
            q[last] = meet;
            *n0 = meet;
        }
        // A closing contour cannot move its first point, which was drawn already.
        bevel = !meets || closing;
    }
    // The last element of a contour ends where the contour began, under the map of its start.
    HintMap* map = &path->hintMap;
    HintMap* endMap = closing ? &path->startMap : map;
    if (path->queuedKind == GlyphPath::kLine) {
        const PathPoint end = ToDevice(path, endMap, q[1]);
        Emit(path, PathLineTo, &end);
    } else {
        const PathPoint points[3] = {ToDevice(path, map, q[1]), ToDevice(path, map, q[2]),
                                     ToDevice(path, endMap, q[3])};
        Emit(path, PathCubicTo, points);
    }
    if (bevel) {
        const PathPoint end = ToDevice(path, closing ? &path->startMap : map, next);
        Emit(path, PathLineTo, &end);
    }
    path->elemIsQueued = false;
}

// Starts an element at p0 (first leg towards p1): the pending move, then the join with the
// element before; returns the start it ends with.
PathPoint BeginElement(GlyphPath* path, PathPoint p0, PathPoint p1) {
    // The move waits until the first element is known, since its darkening offset decides where
    // the contour really starts. That start and first leg are kept for the join in ClosePath.
    if (path->moveIsPending) {
        const PathPoint start = ToDevice(path, &path->hintMap, p0);
        Emit(path, PathMoveTo, &start);
        path->moveIsPending = false;
        path->contourOpen = true;
        path->firstP0 = p0;
        path->firstP1 = p1;
    }
    // The flush may move p0 to the joint, so it has to come before the element stores its start.
    if (path->elemIsQueued) Flush(path, &p0, p1, false);
    return p0;
}

void AfterElement(GlyphPath* path, PathPoint end) {
    path->elemIsQueued = true;
    // A new mask takes effect here, after the previous element has been flushed with the old map
    // and before the one just queued is drawn with the new one. Rebuilding earlier would redraw
    // the previous end under the wrong hints.
    if (path->mask->isNew) GlyphPath::BuildHintMap(path, &path->hintMap, path->mask);
    path->current = end;
}

}  // namespace
}  // namespace cffhinting

void GlyphPath::Init(GlyphPath* path, OutlineSink* sink, const CffRenderParams* params, const BlueZones* blues,
                     GrowableArray* hStems, GrowableArray* vStems, HintMask* mask, FontEngineAllocator* allocator,
                     EngineStatus* status) {
    path->sink = sink;
    path->params = params;
    path->blues = blues;
    path->status = status;
    path->hintMoves.Init(allocator, status, sizeof(HintMove));
    // The initial map has no reference of its own, while hintMap refers back to it. Both start out
    // invalid, so the first MoveTo builds them.
    HintMap::Init(&path->initialMap, params, blues, nullptr, &path->hintMoves, params->scaleY);
    HintMap::Init(&path->hintMap, params, blues, &path->initialMap, &path->hintMoves, params->scaleY);
    HintMap::Copy(path->hintMap, &path->startMap);
    path->hStems = hStems;
    path->vStems = vStems;
    path->mask = mask;
    path->xOffset = params->darkenX;
    path->yOffset = params->darkenY;
    const int32_t ax = cffhinting::Abs(path->xOffset), ay = cffhinting::Abs(path->yOffset);
    // Joints may lie up to twice the larger offset away; beyond that a sharp corner gets a
    // connecting line instead of a spike.
    path->miterLimit = 2 * (ax > ay ? ax : ay);
    // About 0.1 in 16.16.
    path->snapThreshold = 6554;
    path->moveIsPending = path->contourOpen = path->pathIsClosing = path->elemIsQueued = false;
    path->queuedKind = kLine;
    path->current = path->contourStart = PathPoint{0, 0};
    path->deviceCurrent = PathPoint{0, 0};
    path->firstP0 = path->firstP1 = PathPoint{0, 0};
}

void GlyphPath::BuildHintMap(GlyphPath* path, HintMap* map, HintMask* mask) {
    HintMap::Build(map, path->hStems, path->vStems, mask, 0, false, path->status);
}

void GlyphPath::MoveTo(GlyphPath* path, int32_t x, int32_t y) {
    // The old contour must be finished before anything else changes, because closing it still
    // needs the previous hintMap, startMap and start point.
    ClosePath(path);
    path->current = path->contourStart = PathPoint{x, y};
    path->moveIsPending = true;
    if (!path->hintMap.isValid || path->mask->isNew) BuildHintMap(path, &path->hintMap, path->mask);
    // Keeps the map in force at the start. If the mask changes midway, the contour must still end
    // on the device point where it began.
    HintMap::Copy(path->hintMap, &path->startMap);
}

void GlyphPath::LineTo(GlyphPath* path, int32_t x, int32_t y) {
    using namespace cffhinting;
    const PathPoint end{x, y};
    // A line of no length has no direction to offset, so it is dropped. The exception is a pending
    // new mask: the same point can map elsewhere under the new hints, and the line then bridges
    // the step. While closing, that exception does not apply.
    if (Same(end, path->current) && !(path->mask->isNew && !path->pathIsClosing)) return;
    const PathPoint offset = ComputeOffset(path, path->current, end);
    const PathPoint p0 = BeginElement(path, Add(path->current, offset), Add(end, offset));
    path->queuedKind = kLine;
    path->queued[0] = p0;
    path->queued[1] = Add(end, offset);
    AfterElement(path, end);
}

void GlyphPath::CurveTo(GlyphPath* path, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3) {
    using namespace cffhinting;
    const PathPoint c1{x1, y1}, c2{x2, y2}, end{x3, y3};
    const PathPoint startOffset = ComputeOffset(path, path->current, c1);
    // Called for its share of the winding sum alone; the offset of the middle leg is not used. The
    // first two points follow the first leg and the last two the final leg, so the end tangents
    // keep their direction.
    ComputeOffset(path, c1, c2);
    const PathPoint endOffset = ComputeOffset(path, c2, end);
    const PathPoint p0 = BeginElement(path, Add(path->current, startOffset), Add(c1, startOffset));
    path->queuedKind = kCurve;
    path->queued[0] = p0;
    path->queued[1] = Add(c1, startOffset);
    path->queued[2] = Add(c2, endOffset);
    path->queued[3] = Add(end, endOffset);
    AfterElement(path, end);
}

void GlyphPath::ClosePath(GlyphPath* path) {
    // A move with nothing drawn after it leaves no contour, so the pending move is simply
    // forgotten.
    if (!path->contourOpen) {
        path->moveIsPending = false;
        return;
    }
    path->pathIsClosing = true;
    // If the contour is already back at its start, this adds nothing and the last drawn element
    // stays queued. Otherwise a closing line takes its place in the queue.
    LineTo(path, path->contourStart.x, path->contourStart.y);
    if (path->elemIsQueued) {
        // Joins the queued element to the first one. A copy is passed because Flush writes the
        // joint into it.
        PathPoint first = path->firstP0;
        cffhinting::Flush(path, &first, path->firstP1, true);
    }
    path->contourOpen = false;
    path->moveIsPending = false;
    path->pathIsClosing = false;
    path->elemIsQueued = false;
}

// Releases the move list that Init set up. The maps point at that list, so none of them may be
// built afterwards.
void GlyphPath::Finish(GlyphPath* path) { path->hintMoves.Free(); }

}  // namespace fontengine
