// The 256 opcodes of the TrueType instruction language. Every handler checks the stack, the
// point, zone, storage, control-value and function numbers it is given and records an error
// instead of reading or writing outside them; an error ends the run.
#include <cstring>
#include <utility>

#include "modules/text/engine/FixedPoint.h"
#include "modules/text/truetype/TtInterpreter.h"
#include "modules/text/truetype/TtMath.h"
#include "modules/text/truetype/TtScaling.h"

namespace fontengine {

namespace ttins {
namespace {

using Pc = const uint8_t*;
using Ctx = TtExecContext;

// Keeps the first code, so a later failure while calls unwind does not hide the cause. The
// returned position is the end of the running range, which leaves no instruction to read there.
Pc Fail(Ctx* c, int code) {
    if (c->error == 0) c->error = code;
    return c->rangeEnd;
}

// The depth is a number of values, not bytes.
int32_t Depth(const Ctx* c) { return int32_t(c->stackTop - c->global->stack); }
// Every caller asks for at least one value, and a depth of one or more puts the top above the
// stack's base: only the depth and the end are compared.
bool Needs(Ctx* c, int32_t n) { return Depth(c) >= n && c->stackTop <= c->global->stackEnd; }
bool Room(const Ctx* c, int32_t n) { return c->global->stackEnd - c->stackTop >= n; }
// Neither Pop nor Push tests anything: a handler has to ask for values with NEEDS and for space
// with ROOM beforehand.
int32_t Pop(Ctx* c) { return *--c->stackTop; }
void Push(Ctx* c, int32_t v) { *c->stackTop++ = v; }

// A macro rather than a function because it returns from the handler that uses it. The do-while
// form lets it stand as the single statement of an if.
#define NEEDS(n)                                                           \
    do {                                                                   \
        if (!Needs(c, n)) return Fail(c, tterror::kStackUnderflow);        \
    } while (0)
#define ROOM(n)                                                            \
    do {                                                                   \
        if (!Room(c, n)) return Fail(c, tterror::kStackOverflow);          \
    } while (0)

// Multiplies by a 2.14 fraction, in which 0x4000 is one, and rounds to nearest: 100 times 0x2000
// gives 50. The 64-bit product keeps large coordinates from overflowing.
int32_t Mul14(int32_t v, int32_t k) { return int32_t((int64_t(v) * k + 0x2000) >> 14); }

// The glyph zone's count includes the phantom points, so these pass as well.
bool PointOk(const TtZone* z, int32_t p) { return p >= 0 && uint32_t(p) < z->pointCount; }
// Zone 0 is the twilight zone and zone 1 the glyph's; comparing addresses is enough because zone
// pointers point at one of the two.
bool IsTwilight(const Ctx* c, const TtZone* z) { return z == &c->zones[0]; }
// The kinds are 0 for the control value program, 2 for a glyph program, and the font program
// otherwise.
bool GlyphProgram(const Ctx* c) { return c->global->programKind == 2; }

// Sub-pixel mode: glyph programs round along an oversampled axis on 1/16 pixel.
bool ComputeSubPixelAxis(const Ctx* c) {
    // A slanted projection counts as sub-pixel in this mode whatever the oversampling; along one
    // axis, only an oversampling other than 1 does. The answer is kept in the context because
    // every rounding asks for it, so it has to be computed again whenever the projection changes.
    if (c->hintMode != 7 || !GlyphProgram(c)) return false;
    const int32_t px = c->projection[0], py = c->projection[1];
    if (px != 0 && py != 0) return true;
    if (px != 0) return c->oversampleX != 1;
    if (py != 0) return c->oversampleY != 1;
    return false;
}
bool SubPixelAxis(const Ctx* c) { return c->subPixelAxis; }

// Projections.
int32_t ProjectGeneral(const Ctx* c, int32_t dx, int32_t dy) {
    // A dot product with a unit vector gives the signed length along it.
    return Mul14(dx, c->projection[0]) + Mul14(dy, c->projection[1]);
}
// Used only after SDPVTL, the one instruction here that lets the dual vector differ from the
// projection vector.
int32_t ProjectDual(const Ctx* c, int32_t dx, int32_t dy) {
    return Mul14(dx, c->dualProjection[0]) + Mul14(dy, c->dualProjection[1]);
}
int32_t ProjectX(const Ctx*, int32_t dx, int32_t) { return dx; }
int32_t ProjectY(const Ctx*, int32_t, int32_t dy) { return dy; }

// Moves a point along the freedom vector until its projection has changed by d. If the two
// vectors' dot product is 0x2000, a d of 64 along a horizontal freedom vector moves the point by
// 128. Bit 1 of the touched flags stands for x and bit 2 for y, as IUP expects.
int MoveGeneral(Ctx* c, TtZone* z, int32_t p, int32_t d) {
    if (!PointOk(z, p)) return tterror::kBadPoint;
    const int32_t fp = c->freedomDotProjection;
    if (c->freedom[0] != 0) {
        z->x[p] += fp == 0x4000 ? Mul14(d, c->freedom[0]) : MulDiv(d, c->freedom[0], fp);
        z->touched[p] |= 1;
    }
    if (c->freedom[1] != 0) {
        z->y[p] += fp == 0x4000 ? Mul14(d, c->freedom[1]) : MulDiv(d, c->freedom[1], fp);
        z->touched[p] |= 2;
    }
    return 0;
}
// Freedom and projection both lie on the x axis here, so the distance is the movement itself.
int MoveX(Ctx*, TtZone* z, int32_t p, int32_t d) {
    if (!PointOk(z, p)) return tterror::kBadPoint;
    z->x[p] += d;
    z->touched[p] |= 1;
    return 0;
}
int MoveY(Ctx*, TtZone* z, int32_t p, int32_t d) {
    if (!PointOk(z, p)) return tterror::kBadPoint;
    z->y[p] += d;
    z->touched[p] |= 2;
    return 0;
}

// The shift of a point along the freedom vector for a projected distance, without touching.
void FreedomShift(const Ctx* c, int32_t d, int32_t* dx, int32_t* dy) {
    // The same quotient as in MoveGeneral, but returned, so that one displacement can be applied
    // to many points.
    const int32_t fp = c->freedomDotProjection;
    *dx = c->freedom[0] == 0 ? 0 : fp == 0x4000 ? Mul14(d, c->freedom[0]) : MulDiv(d, c->freedom[0], fp);
    *dy = c->freedom[1] == 0 ? 0 : fp == 0x4000 ? Mul14(d, c->freedom[1]) : MulDiv(d, c->freedom[1], fp);
}

void UpdateFdotP(Ctx* c) {
    int32_t v = Mul14(c->freedom[0], c->projection[0]) + Mul14(c->freedom[1], c->projection[1]);
    // Nearly perpendicular vectors would throw points far away: a product of 512 would multiply
    // distances by 32. Below 1/16 the product is taken as one with its sign kept, and this also
    // rules out a division by zero.
    if (v > -1024 && v < 1024) v = v < 0 ? -0x4000 : 0x4000;
    c->freedomDotProjection = int16_t(v);
}

void General(Ctx* c) {
    c->move = MoveGeneral;
    c->project = ProjectGeneral;
    // The plain projection serves as the dual one too, which holds because the callers give both
    // vectors the same value.
    c->dualProject = ProjectGeneral;
}

// After a vector instruction other than SVTCA: the general move, F.P again, no fast path, and
// for a new projection no cached control-value scale.
Pc VectorChanged(Ctx* c, Pc pc, bool projection) {
    c->move = MoveGeneral;
    if (projection) c->cvtProjectionScale = 0;
    c->subPixelAxis = ComputeSubPixelAxis(c);
    UpdateFdotP(c);
    c->axisFastPath = 0;
    return pc;
}

// Rounding. Coordinates are 32-bit words that a font's program may take to either end of
// their range: the sums wrap as the words do, and the sign test below catches a magnitude
// that wrapped.
// The magnitude to round: |v| with the engine's compensation.
int64_t RoundedMagnitude(int32_t v, int32_t comp) { return Wrap32(v >= 0 ? int64_t(v) + comp : int64_t(comp) - v); }
// The rounded magnitude r back with v's sign; one below zero would flip the sign, and gives
// the rounding's least step instead.
int32_t WithSignOf(int32_t v, int32_t r, int32_t change) {
    // The roundings that pass no step, such as the one to whole pixels, give 0 here.
    if (v != 0 && r < 0) return v < 0 ? -change : change;
    return v >= 0 ? r : -r;
}

// The state is a parameter so that ODD and EVEN can round to the grid whatever the program has
// set. Rounding works on the magnitude and restores the sign, so 40 gives 64 and -40 gives -64. On
// a sub-pixel axis the grid is 4 units wide and 31 becomes 32, where whole pixels would make it 0.
int32_t RoundWith(const Ctx* c, TtRound state, int32_t v, int32_t comp) {
    const TtGraphicsState& gs = c->global->active;
    const bool sub = SubPixelAxis(c);
    const int64_t u = RoundedMagnitude(v, comp);
    int32_t r = 0, change = 0;
    switch (state) {
        case kRoundGrid:
            r = Wrap32(sub ? (u + 2) & ~3 : (u + 32) & ~63);
            break;
        case kRoundHalfGrid:
            // Half-grid positions lie between the lines: 70 becomes 64 + 32 = 96 on whole pixels,
            // or 68 + 2 = 70 on sixteenths.
            r = Wrap32(sub ? (u & ~3) + 2 : (u & ~63) + 32);
            change = sub ? 2 : 32;
            break;
        case kRoundDoubleGrid:
            r = Wrap32(sub ? (u + 1) & ~1 : (u + 16) & ~31);
            break;
        case kRoundDownGrid:
            r = Wrap32(sub ? u & ~3 : u & ~63);
            break;
        case kRoundUpGrid:
            r = Wrap32(sub ? (u + 3) & ~3 : (u + 63) & ~63);
            break;
        case kRoundOff:
            r = int32_t(u);
            break;
        case kRoundSuper: {
            // The period, phase and threshold are in whole-pixel terms, so a sub-pixel value is
            // enlarged 16 times, rounded and reduced again. With period 64, phase 0 and threshold
            // 32, a value of 40 gives 64 normally, and (640 + 32) cut to 640, then 40, on a
            // sub-pixel axis.
            const int32_t f = sub ? 16 : 1;
            const int32_t rounded =
                Wrap32(gs.superRoundPhase + (Wrap32(u * f + gs.superRoundThreshold - gs.superRoundPhase) & gs.superRoundMask));
            r = rounded / f;
            change = gs.superRoundPhase / f;
            break;
        }
        case kRoundSuper45: {
            const int32_t f = sub ? 16 : 1;
            const int16_t t = int16_t(Wrap32(gs.superRoundThreshold + f * u - gs.superRoundPhase));
            // The quotient counts periods in 1/64, and masking keeps the whole ones. With t = 100
            // and a period of 11591 it is 141, cut to 128, which multiplies back to 91. A period
            // of zero gives a quotient of zero instead of a division.
            const int16_t q = gs.superRound45Period != 0 ? int16_t((int32_t(t) << 14) / gs.superRound45Period) : 0;
            r = Wrap32(gs.superRoundPhase + int64_t(Mul14(q & ~63, gs.superRound45Period))) / f;
            change = gs.superRoundPhase / f;
            break;
        }
    }
    return WithSignOf(v, r, change);
}

// Rounding to whole pixels, most of a glyph program's, is RoundWith's first case inline.
__attribute__((always_inline)) inline int32_t Round(const Ctx* c, int32_t v, int32_t comp) {
    if (c->global->active.roundState == kRoundGrid && !SubPixelAxis(c))
        return WithSignOf(v, Wrap32((RoundedMagnitude(v, comp) + 32) & ~63), 0);
    return RoundWith(c, c->global->active.roundState, v, comp);
}

// Compensation may shrink a distance to zero but not turn it round: 3 with a compensation of -5
// gives 0.
int32_t NoRound(int32_t v, int32_t comp) {
    if (v >= 0) {
        const int32_t r = WrapAdd(v, comp);
        return r < 0 ? 0 : r;
    }
    const int32_t r = WrapSub(v, comp);
    return r > 0 ? 0 : r;
}

// Control values.
int32_t ReadCvt(Ctx* c, uint32_t i) {
    TtGlobalState* g = c->global;
    // An index past the table reads as 0 without an error; RCVT relies on this for small indices.
    if (i >= g->cvtCount) return 0;
    if (c->plainCvt) return g->cvt[i];
    // Unless plainCvt holds, stored values are relative to a scale that depends on the projection.
    // Reading multiplies by it, while MoveCvt and WCVTP divide by it, so that a value reads back
    // in the units it was written in.
    return FixedMul16(g->cvt[i], TtCvtProjectionScale(c));
}
int32_t SingleWidth(Ctx* c) {
    const int32_t v = c->global->active.singleWidthValue;
    return c->plainCvt ? v : FixedMul16(v, TtCvtProjectionScale(c));
}
void MoveCvt(Ctx* c, uint32_t i, int32_t d) {
    TtGlobalState* g = c->global;
    if (i >= g->cvtCount) return;
    g->cvt[i] += c->plainCvt ? d : FixedDiv16(d, TtCvtProjectionScale(c));
    g->wrote |= ttwrote::kCvt;
}

int32_t CurrentPpem(Ctx* c) {
    const int32_t p = c->global->ppem;
    return c->global->squareScale ? p : FixedMul16(p, TtCvtProjectionScale(c));
}

// The original distance between points a (zone za) and b (zone zb), along the dual vector.
int32_t OriginalDistance(Ctx* c, TtZone* za, int32_t a, TtZone* zb, int32_t b) {
    const TtGlobalState* g = c->global;
    // Twilight points have no font units, so their scaled originals are compared. Glyph points are
    // subtracted in font units and scaled afterwards, which rounds the distance once instead of
    // rounding each end.
    if (IsTwilight(c, za) || IsTwilight(c, zb) || g->measureScaledOriginals)
        return c->dualProject(c, za->ox[a] - zb->ox[b], za->oy[a] - zb->oy[b]);
    const int32_t dx = za->oox[a] - zb->oox[b], dy = za->ooy[a] - zb->ooy[b];
    // With one scale for both axes the projected length can be scaled; with two, each component
    // has to be scaled before the projection mixes them.
    if (g->squareScale) return TtScaleValue(g->scaleCvt, c->dualProject(c, dx, dy));
    return c->dualProject(c, TtScaleValue(g->scaleX, dx), TtScaleValue(g->scaleY, dy));
}

void AxisPlacedRule(Ctx* c) {
    // Records that a point was placed along a direction with a part on an axis that is not
    // oversampled.
    if ((c->projection[1] != 0 && c->oversampleY == 1) || (c->projection[0] != 0 && c->oversampleX == 1))
        c->resultFlags |= ttflag::kAxisPlaced;
}
// Asks whether rp0 is the point at the zone's phantomBase or the one after it. As an unsigned
// number a negative difference is huge, so one comparison tests both ends.
void PhantomReferenceRule(Ctx* c, const TtZone* z) {
    // A zone pointer is one of the context's two zones: a comparison picks it instead of a
    // division of the pointers' distance by the zone's size.
    if (uint64_t(int64_t(c->rp0) - c->phantomBase[z != &c->zones[0]]) < 2) AxisPlacedRule(c);
}

// Skipping code: push data, and nested IF/ELSE/EIF.
int SkipOne(Ctx* c, Pc* pc) {
    // Steps over one instruction together with its push data, since a data byte may equal IF, EIF
    // or ENDF and must not be taken for one. 0xB1 is followed by 2 bytes of data, and so is 0xB8,
    // which pushes one word.
    const uint8_t op = **pc;
    ++*pc;
    if (op == 0x40 || op == 0x41) {
        if (*pc >= c->rangeEnd) return tterror::kPushPastEnd;
        const int32_t n = **pc * (op == 0x40 ? 1 : 2);
        // The extra one is the count byte, which has not been stepped over yet.
        if (c->rangeEnd - *pc < n + 1) return tterror::kPushPastEnd;
        *pc += n + 1;
    } else if (op >= 0xB0 && op <= 0xBF) {
        const int32_t n = op <= 0xB7 ? op - 0xAF : 2 * (op - 0xB7);
        if (c->rangeEnd - *pc < n) return tterror::kPushPastEnd;
        *pc += n;
    }
    return 0;
}

// From after an IF (false) or an ELSE: to after the matching ELSE (stopAtElse) or EIF.
TT_HOT_FUNCTION Pc SkipBranch(Ctx* c, Pc pc, bool stopAtElse) {
    // Nested IFs raise the level and their EIFs lower it, so an ELSE counts only at level 1, where
    // it belongs to the IF being skipped.
    int level = 1;
    while (pc < c->rangeEnd) {
        const uint8_t op = *pc;
        if (op == 0x58) {
            ++level;
        } else if (op == 0x59) {
            if (--level == 0) return pc + 1;
        } else if (op == 0x1B && level == 1 && stopAtElse) {
            // An ELSE in the last byte leaves no place for its EIF.
            if (pc + 1 >= c->rangeEnd) return Fail(c, tterror::kNoEif);
            return pc + 1;
        }
        if (int e = SkipOne(c, &pc)) return Fail(c, e);
    }
    return Fail(c, tterror::kNoEif);
}

// The range is the program or function body now running, so this recognizes a body by its exact
// bytes.
bool RangeIs(const Ctx* c, const uint8_t* bytes, size_t n) {
    return size_t(c->rangeEnd - c->rangeStart) == n && std::memcmp(c->rangeStart, bytes, n) == 0;
}
// The length test has to come first and longerThan must be at least n - 1, or the comparison would
// read past the range.
bool RangeBegins(const Ctx* c, const uint8_t* bytes, size_t n, size_t longerThan) {
    return size_t(c->rangeEnd - c->rangeStart) > longerThan && std::memcmp(c->rangeStart, bytes, n) == 0;
}

// ---- Vectors.

Pc SVTCA(Ctx* c, Pc pc, uint8_t op) {
    // An odd opcode selects x, an even one y, in the other axis instructions as well.
    const int axis = op & 1 ? 0 : 1;
    TtInstallAxisFunctions(c, axis);
    // The fast path can change its axis here, but once switched off it stays off.
    if (c->axisFastPath != 0) c->axisFastPath = axis == 0 ? 1 : 2;
    return pc;
}

void SetAxisVector(int16_t v[2], int axis) {
    v[0] = axis == 0 ? 0x4000 : 0;
    v[1] = axis == 0 ? 0 : 0x4000;
}

// The projection functions can be the simple ones for an axis, but the move has to be the general
// one, because the freedom vector may point elsewhere.
Pc SPVTCA(Ctx* c, Pc pc, uint8_t op) {
    const int axis = op & 1 ? 0 : 1;
    SetAxisVector(c->projection, axis);
    SetAxisVector(c->dualProjection, axis);
    c->project = c->dualProject = axis == 0 ? ProjectX : ProjectY;
    return VectorChanged(c, pc, true);
}

Pc SFVTCA(Ctx* c, Pc pc, uint8_t op) {
    SetAxisVector(c->freedom, op & 1 ? 0 : 1);
    return VectorChanged(c, pc, false);
}

// Points a (popped first, zp2) and b (zp1): the unit vector from a to b.
Pc LineVector(Ctx* c, Pc pc, uint8_t op, int16_t out[2], bool original) {
    NEEDS(2);
    // The two points belong to different zones, so each is checked against its own.
    const int32_t a = Pop(c), b = Pop(c);
    if (!PointOk(c->zp2, a) || !PointOk(c->zp1, b)) return Fail(c, tterror::kBadPoint);
    int32_t dx, dy;
    if (original) {
        dx = c->zp1->ox[b] - c->zp2->ox[a];
        dy = c->zp1->oy[b] - c->zp2->oy[a];
    } else {
        dx = c->zp1->x[b] - c->zp2->x[a];
        dy = c->zp1->y[b] - c->zp2->y[a];
    }
    // An odd opcode turns the vector a quarter turn counterclockwise: (3, 4) becomes (-4, 3).
    if (op & 1) {
        const int32_t t = dx;
        dx = -dy;
        dy = t;
    }
    TtNormalizeVector(dx, dy, out);
    return pc;
}

Pc SPVTL(Ctx* c, Pc pc, uint8_t op) {
    pc = LineVector(c, pc, op, c->projection, false);
    // The position is already the end of the range after an error, so it is passed on and the
    // remaining state is left alone.
    if (c->error != 0) return pc;
    std::memcpy(c->dualProjection, c->projection, sizeof c->projection);
    General(c);
    return VectorChanged(c, pc, true);
}

Pc SFVTL(Ctx* c, Pc pc, uint8_t op) {
    pc = LineVector(c, pc, op, c->freedom, false);
    if (c->error != 0) return pc;
    return VectorChanged(c, pc, false);
}

Pc SDPVTL(Ctx* c, Pc pc, uint8_t op) {
    NEEDS(2);
    // The point numbers are read in place because LineVector pops them, and they are needed again
    // below. The dual vector comes from the original outline, the projection from the current one.
    const int32_t a = c->stackTop[-1], b = c->stackTop[-2];
    pc = LineVector(c, pc, op, c->dualProjection, true);
    if (c->error != 0) return pc;
    int32_t dx = c->zp1->x[b] - c->zp2->x[a], dy = c->zp1->y[b] - c->zp2->y[a];
    if (op & 1) {
        const int32_t t = dx;
        dx = -dy;
        dy = t;
    }
    TtNormalizeVector(dx, dy, c->projection);
    c->project = ProjectGeneral;
    c->dualProject = ProjectDual;
    return VectorChanged(c, pc, true);
}

Pc SPVFS_SFVFS(Ctx* c, Pc pc, uint8_t op) {
    NEEDS(2);
    // Components are taken as 2.14 numbers from the low 16 bits and are not normalized; y lies on
    // top.
    const int16_t y = int16_t(Pop(c)), x = int16_t(Pop(c));
    if (op == 0x0A) {
        c->projection[0] = c->dualProjection[0] = x;
        c->projection[1] = c->dualProjection[1] = y;
        c->project = c->dualProject = ProjectGeneral;
        // The cached scale is dropped here because the call below reports no new projection for
        // either opcode.
        c->cvtProjectionScale = 0;
    } else {
        c->freedom[0] = x;
        c->freedom[1] = y;
    }
    return VectorChanged(c, pc, false);
}

Pc GPV_GFV(Ctx* c, Pc pc, uint8_t op) {
    ROOM(2);
    const int16_t* v = op == 0x0C ? c->projection : c->freedom;
    // Pushing x before y matches the order in which SPVFS and SFVFS pop them.
    Push(c, v[0]);
    Push(c, v[1]);
    return pc;
}

Pc SFVTPV(Ctx* c, Pc pc, uint8_t) {
    std::memcpy(c->freedom, c->projection, sizeof c->freedom);
    // A unit vector's product with itself is one, so no multiplication is needed. The projection
    // is unchanged, and with it the sub-pixel answer.
    c->freedomDotProjection = 0x4000;
    c->move = MoveGeneral;
    c->axisFastPath = 0;
    return pc;
}

Pc ISECT(Ctx* c, Pc pc, uint8_t) {
    NEEDS(5);
    // Line a is taken from zp1, line b from zp0, and the point to place from zp2. The crossing
    // lies at v / u of the way along line a. For a from (0, 0) to (64, 64) and b level at y = 32,
    // v is -32 and u is -64, which gives (32, 32).
    const int32_t b1 = Pop(c), b0 = Pop(c), a1 = Pop(c), a0 = Pop(c), p = Pop(c);
    TtZone *z0 = c->zp0, *z1 = c->zp1, *z2 = c->zp2;
    if (!PointOk(z0, b0) || !PointOk(z0, b1) || !PointOk(z1, a0) || !PointOk(z1, a1) || !PointOk(z2, p))
        return Fail(c, tterror::kBadPoint);
    const int32_t ax0 = z1->x[a0], ay0 = z1->y[a0], ax1 = z1->x[a1], ay1 = z1->y[a1];
    const int32_t bx0 = z0->x[b0], by0 = z0->y[b0], bx1 = z0->x[b1], by1 = z0->y[b1];
    const int32_t dax = ax1 - ax0, day = ay1 - ay0, dbx = bx1 - bx0, dby = by1 - by0;
    // The point counts as placed on both axes, whatever the freedom vector is.
    z2->touched[p] |= 3;
    int32_t u, v;
    if (by0 == by1) {
        // A level line and an upright one cross at coordinates that can be read off without a
        // division.
        if (ax0 == ax1) {
            z2->x[p] = ax1;
            z2->y[p] = by1;
            return pc;
        }
        v = ay0 - by1;
        u = -day;
    } else if (bx0 == bx1) {
        if (ay0 == ay1) {
            z2->x[p] = bx1;
            z2->y[p] = ay1;
            return pc;
        }
        v = ax0 - bx1;
        u = -dax;
    } else if ((dbx < 0 ? -dbx : dbx) < (dby < 0 ? -dby : dby)) {
        // The line's smaller extent is divided by its larger, so the factor stays below one in
        // magnitude and the divisor is not zero.
        v = MulDiv(ay0 - by0, dbx, dby) + bx0 - ax0;
        u = dax - MulDiv(day, dbx, dby);
    } else {
        v = ay0 - by0 - MulDiv(ax0 - bx0, dby, dbx);
        u = MulDiv(dax, dby, dbx) - day;
    }
    if (u != 0) {
        z2->x[p] = ax0 + MulDiv(dax, v, u);
        z2->y[p] = ay0 + MulDiv(day, v, u);
    } else {
        // Parallel lines have no crossing; the point goes halfway between the lines' midpoints.
        // For level lines from x = 0 to 64 at y = 0 and y = 64 that is (32, 32).
        z2->x[p] = (bx0 + (dbx >> 1) + ax0 + (dax >> 1)) >> 1;
        z2->y[p] = (by0 + (dby >> 1) + ay0 + (day >> 1)) >> 1;
    }
    return pc;
}

// ---- Graphics state.

Pc SRP(Ctx* c, Pc pc, uint8_t op) {
    NEEDS(1);
    // The number is stored unchecked. It has to be tested where it is used, since the zone it
    // refers to may still change.
    const int32_t v = Pop(c);
    (op == 0x10 ? c->rp0 : op == 0x11 ? c->rp1 : c->rp2) = v;
    return pc;
}

Pc SZP(Ctx* c, Pc pc, uint8_t op) {
    NEEDS(1);
    const int32_t z = Pop(c);
    if (z != 0 && z != 1) return Fail(c, tterror::kBadZone);
    TtZone* zone = &c->zones[z];
    // Any point of the twilight zone may be moved once a zone pointer points there.
    if (z == 0) c->global->wrote |= ttwrote::kTwilight;
    if (op == 0x13) c->zp0 = zone;
    if (op == 0x14) c->zp1 = zone;
    if (op == 0x15) c->zp2 = zone;
    if (op == 0x16) c->zp0 = c->zp1 = c->zp2 = zone;
    c->axisFastPath = 0;
    return pc;
}

Pc SLOOP(Ctx* c, Pc pc, uint8_t) {
    NEEDS(1);
    // The field holds the count less one, so its resting value 0 means a single pass. Instructions
    // that use the loop set it back to 0, and a count of zero or less makes them take no points.
    c->loop = Pop(c) - 1;
    return pc;
}

Pc SetRound(Ctx* c, Pc pc, uint8_t op) {
    TtRound r = kRoundGrid;
    switch (op) {
        case 0x19: r = kRoundHalfGrid; break;
        case 0x3D: r = kRoundDoubleGrid; break;
        case 0x7A: r = kRoundOff; break;
        case 0x7C: r = kRoundUpGrid; break;
        case 0x7D: r = kRoundDownGrid; break;
        default: break;
    }
    c->global->active.roundState = r;
    // Only rounding to the grid leaves the fast path as it was; each other state switches it off.
    if (op != 0x18) c->axisFastPath = 0;
    return pc;
}

Pc SuperRound(Ctx* c, Pc pc, uint8_t op) {
    NEEDS(1);
    // The byte packs the period in its top two bits, the phase in the next two and the threshold
    // in the low four. 0x48 with opcode 0x76 gives period 64, phase 0 and threshold (64 * 4 + 4)
    // >> 3 = 32, which is plain rounding to the grid.
    const int32_t n = Pop(c) & 0xFF;
    TtGraphicsState& gs = c->global->active;
    int32_t period;
    if (op == 0x76) {
        static const int32_t kPeriods[4] = {32, 64, 128, 999};
        period = kPeriods[(n >> 6) & 3];
        gs.superRoundPeriod = int16_t(period);
        gs.roundState = kRoundSuper;
    } else {
        static const int32_t kFactors[4] = {5795, 11591, 23182, 999};
        // Each entry is 64 times the factor above it, as a 2.14 fraction, rounded: 64 * 11591 /
        // 16384 is about 45.
        static const int32_t kGrid[4] = {23, 45, 91, 4};
        gs.superRound45Period = int16_t(kFactors[(n >> 6) & 3]);
        period = kGrid[(n >> 6) & 3];
        gs.superRoundPeriod = int16_t(period);
        gs.roundState = kRoundSuper45;
    }
    int32_t phase = 0;
    switch ((n >> 4) & 3) {
        case 1: phase = op == 0x76 ? (period + 2) / 4 : ((period + 2) >> 2) & 0x7F; break;
        case 2: phase = op == 0x76 ? (period + 1) / 2 : ((period + 1) >> 1) & 0xFF; break;
        case 3: phase = op == 0x76 ? (3 * period + 2) / 4 : ((3 * period + 2) >> 2) & 0xFF; break;
        default: break;
    }
    gs.superRoundPhase = int16_t(phase);
    const int32_t k = n & 15;
    // A zero field means one less than the period, so every magnitude above a grid position goes
    // up to the next. Other values count eighths of the period from -3 to 11.
    gs.superRoundThreshold = int16_t(k == 0 ? period - 1 : (period * (k - 4) + 4) >> 3);
    // For a power of two the negative period is the mask that keeps whole periods: -64 clears the
    // low six bits.
    gs.superRoundMask = -period;
    c->axisFastPath = 0;
    return pc;
}

Pc SetValue(Ctx* c, Pc pc, uint8_t op) {
    NEEDS(1);
    const int32_t v = Pop(c);
    TtGraphicsState& gs = c->global->active;
    switch (op) {
        case 0x1A: gs.minimumDistance = v; break;
        case 0x1D: gs.controlValueCutIn = v; break;
        case 0x1E:
            gs.singleWidthCutIn = v;
            c->axisFastPath = 0;
            break;
        case 0x1F:
            gs.singleWidthUnits = int16_t(v);
            // Kept scaled beside the font units, because MDRP and MIRP compare it with scaled
            // distances.
            gs.singleWidthValue = TtScaleValue(c->global->scaleCvt, gs.singleWidthUnits);
            c->axisFastPath = 0;
            break;
        case 0x5E: gs.deltaBase = int16_t(v); break;
        case 0x5F: gs.deltaShift = int16_t(v); break;
        case 0x8D: gs.scanType = uint16_t(v); break;
        default: break;
    }
    return pc;
}

Pc SCANCTRL(Ctx* c, Pc pc, uint8_t) {
    NEEDS(1);
    TtGraphicsState& gs = c->global->active;
    // Scan type and scan control are treated as one 32-bit word. Only its low half is replaced;
    // the high half of the popped value is merged into the type, so type 1 and a popped 0x000201FF
    // give type 3 and control 0x01FF.
    uint32_t word = uint32_t(gs.scanType) << 16 | gs.scanControl;
    word = (word & 0xFFFF0000u) | uint32_t(Pop(c));
    gs.scanType = uint16_t(word >> 16);
    gs.scanControl = uint16_t(word);
    return pc;
}

Pc FLIP(Ctx* c, Pc pc, uint8_t op) {
    c->global->active.autoFlip = op == 0x4D ? 1 : 0;
    return pc;
}

Pc INSTCTRL(Ctx* c, Pc pc, uint8_t) {
    NEEDS(2);
    const int32_t selector = Pop(c), value = Pop(c);
    TtGraphicsState& gs = c->global->active;
    // The control word can be changed only from the control value program. The selector clears its
    // own bit, then the value is merged in whole, so selector 1 with value 0 lets hinting happen
    // again.
    if (c->global->inPreProgram) {
        if (selector == 1) gs.instructControl &= ~1;
        if (selector == 2) gs.instructControl &= ~2;
        gs.instructControl |= value;
    }
    // Tested on every call, so a glyph program that reaches this instruction also reports an
    // inhibition set earlier.
    if (gs.instructControl & 1) c->resultFlags |= ttflag::kHintingInhibited;
    return pc;
}

// ---- Flow.

Pc IF(Ctx* c, Pc pc, uint8_t) {
    NEEDS(1);
    bool condition = Pop(c) != 0;
    // In sub-pixel glyph programs two exact byte sequences make the condition false whatever was
    // popped. One is looked for at the start of the running range, the other directly behind this
    // IF.
    if (c->hintMode == 7 && GlyphProgram(c)) {
        static const uint8_t kSequence[] = {0x01, 0x20, 0xB0, 0x03, 0x25, 0x23, 0x4A, 0xB0, 0x40,
                                            0x60, 0xB0, 0x20, 0x63, 0x20, 0xB0, 0x00, 0x52, 0x58};
        static const uint8_t kBody[] = {0xBD, 0x00, 0x0C, 0xFF, 0xFB, 0x00, 0x08, 0xFF, 0xD6,
                                        0x00, 0x02, 0xFF, 0xD6, 0x38, 0x38, 0x38, 0x59};
        if (RangeBegins(c, kSequence, sizeof kSequence, sizeof kSequence)) condition = false;
        // The remaining length is compared first, so the comparison stays inside the range.
        if (c->rangeEnd - pc > int32_t(sizeof kBody) && std::memcmp(pc, kBody, sizeof kBody) == 0) condition = false;
    }
    return condition ? pc : SkipBranch(c, pc, true);
}

// Running into an ELSE means that the IF's own branch was taken, so everything up to the matching
// EIF is passed over.
Pc ELSE(Ctx* c, Pc pc, uint8_t) { return SkipBranch(c, pc, false); }
Pc EIF(Ctx*, Pc pc, uint8_t) { return pc; }

Pc Jump(Ctx* c, Pc pc, int32_t offset) {
    // Every taken jump uses up part of a budget, which ends a program that loops without end.
    if (c->jumpsLeft-- <= 1) return Fail(c, tterror::kJumpLimit);
    // Offsets count from the jump's opcode, which is one byte behind the current position: a jump
    // at byte 10 with offset 5 goes on at 15.
    const Pc opcode = pc - 1;
    const int64_t target = (opcode - c->rangeStart) + int64_t(offset);
    if (target < 0) return Fail(c, tterror::kJumpBefore);
    // A target at or past the end finishes the range normally, while one before the start is an
    // error. The target is compared as a 64-bit number before any pointer is made from it.
    if (target >= c->rangeEnd - c->rangeStart) return c->rangeEnd;
    return c->rangeStart + target;
}

Pc JMPR(Ctx* c, Pc pc, uint8_t) {
    NEEDS(1);
    return Jump(c, pc, Pop(c));
}

Pc JROT_JROF(Ctx* c, Pc pc, uint8_t op) {
    NEEDS(2);
    // Both values are popped even if the jump is not taken, which keeps the stack the same on
    // either path.
    const int32_t condition = Pop(c), offset = Pop(c);
    if ((condition != 0) == (op == 0x78)) return Jump(c, pc, offset);
    return pc;
}

const uint8_t* ProgramBytes(const TtGlobalState* g, uint8_t program, uint32_t* length) {
    if (program == 0) {
        *length = g->controlValueProgramLength;
        return g->controlValueProgram;
    }
    *length = g->fontProgramLength;
    return g->fontProgram;
}

Pc RunBody(Ctx* c, Pc pc, const TtDefinition& d, int32_t count) {
    uint32_t length = 0;
    const uint8_t* program = ProgramBytes(c->global, d.program, &length);
    // The record is checked against the program it refers to before a pointer into that program is
    // formed.
    if (program == nullptr || uint32_t(d.offset) + d.length > length) return Fail(c, tterror::kUndefined);
    if (c->callDepthLeft-- <= 1) return Fail(c, tterror::kCallDepth);
    // Running the body replaces the current range. The caller's has to be put back, since its
    // jumps and byte comparisons are measured from it.
    const Pc outerStart = c->rangeStart, outerEnd = c->rangeEnd;
    // Repetitions stop at the first error, and the caller's range is then ended too.
    for (int32_t i = 0; i < count && c->error == 0; ++i)
        TtExecuteRange(c, program + d.offset, program + d.offset + d.length);
    ++c->callDepthLeft;
    c->rangeStart = outerStart;
    c->rangeEnd = outerEnd;
    return c->error != 0 ? c->rangeEnd : pc;
}

Pc CALL_LOOPCALL(Ctx* c, Pc pc, uint8_t op) {
    const bool loop = op == 0x2A;
    NEEDS(loop ? 2 : 1);
    // As an unsigned number a negative function number is very large, so the single bound below
    // refuses it.
    const uint32_t f = uint32_t(Pop(c));
    const int32_t count = loop ? Pop(c) : 1;
    if (f >= c->global->maxp.maxFunctionDefs) return Fail(c, tterror::kBadFunction);
    const TtDefinition& d = c->global->functionDefs[f];
    // The value 2 marks a record that no FDEF has filled. It is refused even if the loop count
    // would have run the body zero times.
    if (d.program == 2) return Fail(c, tterror::kUndefined);
    if (count <= 0) return pc;
    return RunBody(c, pc, d, count);
}

// The body after an FDEF or IDEF: up to the next ENDF.
Pc Define(Ctx* c, Pc pc, TtDefinition* d) {
    TtGlobalState* g = c->global;
    // Bodies are not copied: a definition is an offset and a length in the program that holds it,
    // so that program has to stay in place and unchanged.
    const uint8_t* program = g->programKind == 0 ? g->controlValueProgram : g->fontProgram;
    Pc p = pc;
    // Push data is stepped over, so a data byte of 0x2D does not end the body.
    while (p < c->rangeEnd && *p != 0x2D)
        if (int e = SkipOne(c, &p)) return Fail(c, e);
    if (p >= c->rangeEnd) return Fail(c, tterror::kNoEndf);
    if (program == nullptr || pc < program) return Fail(c, tterror::kNoEndf);
    d->offset = int32_t(pc - program);
    // The ENDF is left out of the body. One that starts at byte 20 with its ENDF at 35 has length
    // 15, and execution goes on at 36.
    d->length = uint16_t(p - pc);
    d->program = g->programKind == 0 ? 0 : 1;
    return p + 1;
}

Pc FDEF(Ctx* c, Pc pc, uint8_t) {
    NEEDS(1);
    const int32_t f = Pop(c);
    if (GlyphProgram(c)) return Fail(c, tterror::kFdefInGlyph);
    if (f < 0 || uint32_t(f) >= c->global->maxp.maxFunctionDefs) return Fail(c, tterror::kBadFunction);
    TtDefinition d{};
    pc = Define(c, pc, &d);
    // Stored only once the whole body has been found, so a failed definition leaves the earlier
    // one untouched. Defining a number twice replaces the first body.
    if (c->error == 0) c->global->functionDefs[f] = d;
    return pc;
}

Pc IDEF(Ctx* c, Pc pc, uint8_t) {
    NEEDS(1);
    const uint32_t opcode = uint32_t(Pop(c));
    if (GlyphProgram(c)) return Fail(c, tterror::kIdefInGlyph);
    if (opcode >= 256) return Fail(c, tterror::kBadIdefOpcode);
    TtGlobalState* g = c->global;
    TtDefinition d{};
    pc = Define(c, pc, &d);
    if (c->error != 0) return pc;
    // Set after Define has filled the record, since Define knows nothing of the opcode.
    d.opcode = uint8_t(opcode);
    // A second definition of an opcode replaces the first in place; only a new opcode takes
    // another slot, up to the maxp limit.
    for (int32_t i = 0; i < g->instructionDefCount; ++i) {
        if (g->instructionDefs[i].opcode == opcode) {
            g->instructionDefs[i] = d;
            return pc;
        }
    }
    if (g->instructionDefCount >= g->maxp.maxInstructionDefs) return Fail(c, tterror::kTooManyIdefs);
    g->instructionDefs[g->instructionDefCount++] = d;
    return pc;
}

// Reached by opcodes without a handler of their own, which run the body an IDEF gave them. Without
// a matching definition the program is refused.
Pc Unused(Ctx* c, Pc pc, uint8_t op) {
    const TtGlobalState* g = c->global;
    for (int32_t i = 0; i < g->instructionDefCount; ++i) {
        const TtDefinition& d = g->instructionDefs[i];
        if (d.opcode != op) continue;
        if (d.program == 2) return Fail(c, tterror::kUndefined);
        return RunBody(c, pc, d, 1);
    }
    return Fail(c, tterror::kRefused);
}

// An ENDF met while running ends up here as well, since Define continues after the one that closes
// a body.
Pc Refused(Ctx* c, Pc, uint8_t) { return Fail(c, tterror::kRefused); }

// ---- Stack.

TT_HOT_FUNCTION Pc Pushes(Ctx* c, Pc pc, uint8_t op) {
    int32_t count;
    bool words;
    if (op == 0x40 || op == 0x41) {
        if (pc >= c->rangeEnd) return Fail(c, tterror::kPushPastEnd);
        count = *pc++;
        words = op == 0x41;
    } else {
        words = op >= 0xB8;
        // The opcode itself holds the count: 0xB0 to 0xB7 push 1 to 8 bytes, 0xB8 to 0xBF 1 to 8
        // words.
        count = words ? op - 0xB7 : op - 0xAF;
    }
    // Space on the stack and the data in the program are both checked before the first value is
    // written, so a failing push leaves the stack as it was.
    ROOM(count);
    if (c->rangeEnd - pc < count * (words ? 2 : 1)) return Fail(c, tterror::kPushPastEnd);
    // Through a local top: the program's bytes may alias anything, so a top kept in the context
    // would be stored back after every value.
    int32_t* top = c->stackTop;
    if (words) {
        // Words are stored high byte first and keep their sign, so FF FE pushes -2; single bytes
        // are pushed as 0 to 255.
        for (int32_t i = 0; i < count; ++i, pc += 2) top[i] = int16_t(uint16_t(pc[0] << 8 | pc[1]));
    } else {
        for (int32_t i = 0; i < count; ++i) top[i] = pc[i];
        pc += count;
    }
    c->stackTop = top + count;
    return pc;
}

TT_HOT_FUNCTION Pc StackOps(Ctx* c, Pc pc, uint8_t op) {
    switch (op) {
        case 0x20:  // DUP
            NEEDS(1);
            ROOM(1);
            Push(c, c->stackTop[-1]);
            break;
        case 0x21:  // POP
            NEEDS(1);
            Pop(c);
            break;
        case 0x22:  // CLEAR
            c->stackTop = c->global->stack;
            break;
        case 0x23: {  // SWAP
            NEEDS(2);
            const int32_t t = c->stackTop[-1];
            c->stackTop[-1] = c->stackTop[-2];
            c->stackTop[-2] = t;
            break;
        }
        case 0x24:  // DEPTH
            ROOM(1);
            Push(c, Depth(c));
            break;
        default: {  // CINDEX, MINDEX
            NEEDS(1);
            // The index counts from the value just below itself. With 10 20 30 on the stack and a
            // 3 above them, CINDEX leaves 10 20 30 10 and MINDEX leaves 20 30 10.
            const int32_t k = c->stackTop[-1];
            const int32_t below = Depth(c) - 1;
            if (k > below) return Fail(c, tterror::kStackUnderflow);
            if (k == 0) break;
            int32_t* slot = c->stackTop - 1 - k;
            if (slot < c->global->stack || slot >= c->global->stackEnd) return Fail(c, tterror::kBadStackIndex);
            const int32_t v = *slot;
            if (op == 0x26 && k > 0) {
                // The values above the slot slide down over it, the index included; the index's
                // new place is then overwritten with the value taken out.
                std::memmove(slot, slot + 1, size_t(k) * 4);
                --c->stackTop;
            }
            c->stackTop[-1] = v;
            break;
        }
    }
    return pc;
}

Pc ROLL(Ctx* c, Pc pc, uint8_t) {
    NEEDS(3);
    int32_t* t = c->stackTop;
    // The third value comes to the top and the other two sink: 1 2 3 becomes 2 3 1.
    const int32_t a = t[-3];
    t[-3] = t[-2];
    t[-2] = t[-1];
    t[-1] = a;
    return pc;
}

// ---- Arithmetic and logic.

TT_HOT_FUNCTION Pc Binary(Ctx* c, Pc pc, uint8_t op) {
    NEEDS(2);
    // The right-hand operand lies on top of the stack.
    const int32_t b = Pop(c), a = Pop(c);
    int32_t r = 0;
    switch (op) {
        case 0x50: r = a < b; break;
        case 0x51: r = a <= b; break;
        case 0x52: r = a > b; break;
        case 0x53: r = a >= b; break;
        case 0x54: r = a == b; break;
        case 0x55: r = a != b; break;
        case 0x5A: r = a != 0 && b != 0; break;
        case 0x5B: r = a != 0 || b != 0; break;
        // Sums and differences wrap at 32 bits instead of overflowing.
        case 0x60: r = WrapAdd(a, b); break;
        case 0x61: r = WrapSub(a, b); break;
        case 0x62: {
            if (b == 0) return Fail(c, tterror::kDivideByZero);
            // The factor of 64 keeps the quotient in 26.6, so 64 divided by 128 gives 32, a half.
            // A quotient too large for a word is held at the largest magnitude with its sign.
            const int64_t q = (int64_t(a) * 64) / b;
            r = q > 0x7FFFFFFF ? 0x7FFFFFFF : q < -0x7FFFFFFFLL ? int32_t(0x80000001u) : int32_t(q);
            break;
        }
        case 0x63: r = MulF26Dot6(a, b); break;
        case 0x8B: r = a > b ? a : b; break;
        case 0x8C: r = a < b ? a : b; break;
        default: break;
    }
    Push(c, r);
    return pc;
}

Pc Unary(Ctx* c, Pc pc, uint8_t op) {
    NEEDS(1);
    int32_t& v = c->stackTop[-1];
    switch (op) {
        case 0x56:
        case 0x57: {
            // Oddness is judged after rounding to the grid, with no compensation and without
            // regard to the round state. With whole pixels 70 rounds to 64, whose bit 64 is set,
            // so it is odd.
            const int32_t r = RoundWith(c, kRoundGrid, v, 0);
            const bool odd = (r & 64) != 0;
            v = op == 0x56 ? odd : !odd;
            break;
        }
        case 0x5C: v = v == 0; break;
        // Negating through unsigned arithmetic leaves the most negative word as it is, where
        // signed negation would overflow.
        case 0x64: v = v < 0 ? int32_t(0u - uint32_t(v)) : v; break;
        case 0x65: v = int32_t(0u - uint32_t(v)); break;
        case 0x66: v &= ~63; break;
        // Rounds towards positive infinity for both signs: 65 gives 128 and -65 gives -64.
        case 0x67: v = int32_t((uint32_t(v) + 63) & ~63u); break;
        default: v = Round(c, v, c->global->engineCompensation[op & 3]); break;
    }
    return pc;
}

// ---- Storage and control values.

Pc WS(Ctx* c, Pc pc, uint8_t) {
    NEEDS(2);
    const int32_t v = Pop(c);
    const uint32_t i = uint32_t(Pop(c));
    if (i >= c->global->maxp.maxStorage) return Fail(c, tterror::kBadStorage);
    c->global->storage[i] = v;
    // This mark is what makes TtHinterRestore copy the saved storage back before the next glyph.
    c->global->wrote |= ttwrote::kStorage;
    return pc;
}

TT_HOT_FUNCTION Pc RS(Ctx* c, Pc pc, uint8_t) {
    NEEDS(1);
    int32_t& top = c->stackTop[-1];
    const int32_t i = top;
    if (i < 0 || uint32_t(i) >= c->global->maxp.maxStorage) return Fail(c, tterror::kBadStorage);
    // In sub-pixel glyph programs, reading cell 22 or 24 from a body that begins with one of these
    // byte sequences gives 0. The stored value itself is not changed.
    if (c->hintMode == 7 && GlyphProgram(c)) {
        static const uint8_t k22[] = {0xB0, 0x16, 0x43, 0x58};
        static const uint8_t k24a[] = {0x01, 0x18, 0xB0, 0x18, 0x43, 0x58};
        static const uint8_t k24b[] = {0x01, 0xB0, 0x18, 0x43, 0x58};
        if ((i == 22 && RangeBegins(c, k22, sizeof k22, 4)) ||
            (i == 24 && (RangeBegins(c, k24a, sizeof k24a, 6) || RangeBegins(c, k24b, sizeof k24b, 6)))) {
            top = 0;
            return pc;
        }
    }
    top = c->global->storage[i];
    return pc;
}

Pc WCVTP(Ctx* c, Pc pc, uint8_t) {
    NEEDS(2);
    int32_t v = Pop(c);
    const int32_t i = Pop(c);
    TtGlobalState* g = c->global;
    if (i < 0 || i >= g->cvtCount) return Fail(c, tterror::kBadCvt);
    // The value is a distance along the projection and is divided by the scale that ReadCvt
    // multiplies by. If both vectors are slanted and no scale has been worked out yet, it is
    // stored undivided.
    if (!c->plainCvt && v != 0) {
        const bool diagonal = c->projection[0] != 0 && c->projection[1] != 0 && c->freedom[0] != 0 &&
                              c->freedom[1] != 0;
        if (!(diagonal && c->cvtProjectionScale == 0)) v = FixedDiv16(v, TtCvtProjectionScale(c));
    }
    g->cvt[i] = v;
    g->wrote |= ttwrote::kCvt;
    return pc;
}

Pc WCVTF(Ctx* c, Pc pc, uint8_t) {
    NEEDS(2);
    const int32_t v = Pop(c);
    const int32_t i = Pop(c);
    TtGlobalState* g = c->global;
    if (i < 0 || i >= g->cvtCount) return Fail(c, tterror::kBadCvt);
    // If exactly these bytes remain after a write to control value 0 in the control value program,
    // hinting is reported as inhibited and the program is stopped with an error.
    if (c->hintMode == 7 && g->programKind == 0 && i == 0) {
        static const uint8_t kTail[] = {0xB0, 0x00, 0x45, 0xB0, 0x0A, 0x8B, 0x1B, 0xB0, 0x00, 0x59, 0xB1,
                                        0x21, 0x01, 0x88, 0x52, 0x58, 0xB0, 0x08, 0x63, 0x59, 0x42};
        if (c->rangeEnd - pc == int32_t(sizeof kTail) && std::memcmp(pc, kTail, sizeof kTail) == 0) {
            c->resultFlags |= ttflag::kHintingInhibited;
            return Fail(c, tterror::kBadCvt);
        }
    }
    // Unlike WCVTP, this takes font units and applies the size's scale to them.
    g->cvt[i] = TtScaleValue(g->scaleCvt, v);
    g->wrote |= ttwrote::kCvt;
    return pc;
}

Pc RCVT(Ctx* c, Pc pc, uint8_t) {
    NEEDS(1);
    int32_t& top = c->stackTop[-1];
    const int32_t i = top;
    // Indices up to 255 are let through even if the table is shorter; ReadCvt answers 0 for those.
    if (i < 0 || (i >= c->global->cvtCount && i > 255)) return Fail(c, tterror::kBadCvt);
    top = ReadCvt(c, uint32_t(i));
    return pc;
}

// ---- Measurement and information.

Pc GC(Ctx* c, Pc pc, uint8_t op) {
    NEEDS(1);
    int32_t& top = c->stackTop[-1];
    const int32_t p = top;
    if (!PointOk(c->zp2, p)) return Fail(c, tterror::kBadPoint);
    TtZone* z = c->zp2;
    // The current position is measured along the projection vector, the original one along the
    // dual vector.
    top = op == 0x46 ? c->project(c, z->x[p], z->y[p]) : c->dualProject(c, z->ox[p], z->oy[p]);
    return pc;
}

Pc SCFS(Ctx* c, Pc pc, uint8_t) {
    NEEDS(2);
    const int32_t v = Pop(c), p = Pop(c);
    TtZone* z = c->zp2;
    if (!PointOk(z, p)) return Fail(c, tterror::kBadPoint);
    const int32_t now = c->project(c, z->x[p], z->y[p]);
    if (int e = c->move(c, z, p, v - now)) return Fail(c, e);
    // A twilight point has no outline behind it, so the place it is given also becomes its
    // original, from which later distances are measured.
    if (IsTwilight(c, z)) {
        z->ox[p] = z->x[p];
        z->oy[p] = z->y[p];
    }
    return pc;
}

Pc MD(Ctx* c, Pc pc, uint8_t op) {
    NEEDS(2);
    // The result is point b of zp0 less point a of zp1, so swapping the two changes its sign.
    const int32_t a = Pop(c), b = Pop(c);
    if (!PointOk(c->zp1, a) || !PointOk(c->zp0, b)) return Fail(c, tterror::kBadPoint);
    int32_t d;
    if (op == 0x49)
        d = c->project(c, c->zp0->x[b] - c->zp1->x[a], c->zp0->y[b] - c->zp1->y[a]);
    else
        d = OriginalDistance(c, c->zp0, b, c->zp1, a);
    Push(c, d);
    return pc;
}

Pc MPPEM_MPS(Ctx* c, Pc pc, uint8_t op) {
    ROOM(1);
    Push(c, op == 0x4B ? CurrentPpem(c) : c->global->pointSize);
    return pc;
}

Pc GETINFO(Ctx* c, Pc pc, uint8_t) {
    NEEDS(1);
    int32_t& top = c->stackTop[-1];
    // Only the low eight selector bits are looked at, and each known one adds its own answer.
    // Selector 0x21 with grayscale on gives 37 + 0x1000 = 4133.
    const int32_t s = top & 0xFF;
    int32_t r = 0;
    if (s & 1) r += 37;
    if ((s & 2) && (c->global->transformFlags & 1)) r |= 0x100;
    if ((s & 4) && (c->global->transformFlags & 2)) r |= 0x200;
    if ((s & 0x20) && c->global->grayscale) r |= 0x1000;
    top = r;
    return pc;
}

Pc Advance(Ctx* c, Pc pc, uint8_t) {
    if (!GlyphProgram(c)) return Fail(c, tterror::kAdvanceOutsideGlyph);
    ROOM(1);
    const TtZone& z = c->zones[1];
    // The phantom points follow the last contour point, so the advance is the difference of the
    // next two originals. Without contours n is -1 and the two are points 0 and 1.
    const int32_t n = z.contourCount > 0 ? z.contourEnd[z.contourCount - 1] : -1;
    if (n + 2 >= int32_t(z.pointCount) || n + 1 < 0) return Fail(c, tterror::kBadPoint);
    Push(c, z.ox[n + 2] - z.ox[n + 1]);
    return pc;
}

// ---- Moving points.

int32_t LoopCount(const Ctx* c) { return c->loop + 1; }

Pc FLIPPT(Ctx* c, Pc pc, uint8_t) {
    const int32_t n = LoopCount(c);
    // A count of zero or less pops nothing, and the loop is still set back below.
    if (n > 0) NEEDS(n);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = Pop(c);
        if (!PointOk(c->zp0, p)) return Fail(c, tterror::kBadPoint);
        c->zp0->onCurve[p] ^= 1;
    }
    c->loop = 0;
    return pc;
}

Pc FLIPRGON(Ctx* c, Pc pc, uint8_t) {
    NEEDS(2);
    const int32_t high = Pop(c), low = Pop(c);
    if (!PointOk(c->zp0, high) || !PointOk(c->zp0, low)) return Fail(c, tterror::kBadPoint);
    // Both ends have been checked, so all the points between them are valid. If low lies above
    // high, nothing is changed.
    for (int32_t p = low; p <= high; ++p) c->zp0->onCurve[p] |= 1;
    return pc;
}

Pc UTP(Ctx* c, Pc pc, uint8_t) {
    NEEDS(1);
    const int32_t p = Pop(c);
    if (!PointOk(c->zp0, p)) return Fail(c, tterror::kBadPoint);
    // Only the axes on which the freedom vector has a part are released; IUP may then move the
    // point along them again.
    if (c->freedom[0] != 0) c->zp0->touched[p] &= ~1;
    if (c->freedom[1] != 0) c->zp0->touched[p] &= ~2;
    return pc;
}

Pc MDAP(Ctx* c, Pc pc, uint8_t op) {
    NEEDS(1);
    const int32_t p = Pop(c);
    TtZone* z = c->zp0;
    if (!PointOk(z, p)) return Fail(c, tterror::kBadPoint);
    c->rp0 = c->rp1 = p;
    AxisPlacedRule(c);
    // Without rounding the distance stays zero, but the move is still made: it marks the point as
    // touched, which fixes it for IUP.
    int32_t d = 0;
    if (op & 1) {
        const int32_t now = c->project(c, z->x[p], z->y[p]);
        d = Round(c, now, c->global->engineCompensation[0]) - now;
    }
    if (int e = c->move(c, z, p, d)) return Fail(c, e);
    return pc;
}

Pc MIAP(Ctx* c, Pc pc, uint8_t op) {
    NEEDS(2);
    const uint32_t index = uint32_t(Pop(c));
    const int32_t p = Pop(c);
    TtZone* z = c->zp0;
    if (index >= c->global->cvtCount) return Fail(c, tterror::kBadCvt);
    if (!PointOk(z, p)) return Fail(c, tterror::kBadPoint);
    c->rp0 = c->rp1 = p;
    AxisPlacedRule(c);
    int32_t v = ReadCvt(c, index);
    // A twilight point is created here at the control value's distance from the origin, as
    // original and current at once. This has to come before the current position is measured
    // below.
    if (IsTwilight(c, z)) {
        z->ox[p] = z->x[p] = Mul14(v, c->projection[0]);
        z->oy[p] = z->y[p] = Mul14(v, c->projection[1]);
    }
    const int32_t f = c->project(c, z->x[p], z->y[p]);
    if (op & 1) {
        // The control value is used only if it lies within the cut-in of the point's place. With
        // 200 against 100 and a cut-in of 68, the difference of 100 is too large, so the point's
        // own 100 is rounded, to 128.
        int32_t g = v - f;
        if (g < 0) g = -g;
        // Enlarging the difference 16 times makes the cut-in a sixteenth as wide on a sub-pixel
        // axis.
        if (SubPixelAxis(c)) g *= 16;
        v = Round(c, g > c->global->active.controlValueCutIn ? f : v, c->global->engineCompensation[0]);
    }
    if (int e = c->move(c, z, p, v - f)) return Fail(c, e);
    return pc;
}

int32_t MinimumDistance(const Ctx* c) {
    const int32_t m = c->global->active.minimumDistance;
    // A minimum of 64 becomes 4 here, one step of the sub-pixel grid.
    return SubPixelAxis(c) ? m / 16 : m;
}

Pc MDRP(Ctx* c, Pc pc, uint8_t op) {
    NEEDS(1);
    const int32_t p = Pop(c);
    TtZone *z0 = c->zp0, *z1 = c->zp1;
    if (!PointOk(z1, p) || !PointOk(z0, c->rp0)) return Fail(c, tterror::kBadPoint);
    PhantomReferenceRule(c, z0);
    const TtGraphicsState& gs = c->global->active;
    // The distance to keep is that of the original outline, from rp0 to the point.
    int32_t a = OriginalDistance(c, z1, p, z0, c->rp0);
    if (gs.singleWidthCutIn != 0) {
        const int32_t s = SingleWidth(c);
        // The magnitude is compared, so that a negative distance close to the single width takes
        // it with its own sign.
        const int32_t diff = (a < 0 ? -a : a) - s;
        if ((diff < 0 ? -diff : diff) < gs.singleWidthCutIn) a = a >= 0 ? s : -s;
    }
    const int32_t comp = c->global->engineCompensation[op & 3];
    int32_t b = (op & 4) ? Round(c, a, comp) : NoRound(a, comp);
    // The direction comes from the original distance, because rounding may have reduced the result
    // to zero. An original of -20 rounds to 0 and, with a minimum of 64, becomes -64.
    if (op & 8) {
        const int32_t m = MinimumDistance(c);
        if (a >= 0) {
            if (b < m) b = m;
        } else if (b > -m) {
            b = -m;
        }
    }
    // The move covers only what is missing between the present distance and the wanted one.
    const int32_t now = c->project(c, z1->x[p] - z0->x[c->rp0], z1->y[p] - z0->y[c->rp0]);
    if (int e = c->move(c, z1, p, b - now)) return Fail(c, e);
    // The old rp0 goes to rp1 before the opcode's bit 0x10 may replace it with the point just
    // moved.
    c->rp1 = c->rp0;
    c->rp2 = p;
    if (op & 0x10) c->rp0 = p;
    return pc;
}

Pc MIRP(Ctx* c, Pc pc, uint8_t op) {
    NEEDS(2);
    const uint32_t index = uint32_t(Pop(c));
    const int32_t p = Pop(c);
    TtZone *z0 = c->zp0, *z1 = c->zp1;
    if (index >= c->global->cvtCount) return Fail(c, tterror::kBadCvt);
    if (!PointOk(z1, p) || !PointOk(z0, c->rp0)) return Fail(c, tterror::kBadPoint);
    const int32_t r0 = c->rp0;
    c->rp1 = r0;
    c->rp2 = p;
    PhantomReferenceRule(c, z0);
    const TtGraphicsState& gs = c->global->active;
    int32_t d = ReadCvt(c, index);
    if (gs.singleWidthCutIn != 0) {
        const int32_t s = SingleWidth(c);
        const int32_t diff = (d < 0 ? -d : d) - s;
        if ((diff < 0 ? -diff : diff) < gs.singleWidthCutIn) d = d >= 0 ? s : -s;
    }
    // A twilight point is placed from the reference's original position, before its original
    // distance is measured below.
    if (IsTwilight(c, z1)) {
        z1->ox[p] = z0->ox[r0] + Mul14(d, c->projection[0]);
        z1->oy[p] = z0->oy[r0] + Mul14(d, c->projection[1]);
        z1->x[p] = z1->ox[p];
        z1->y[p] = z1->oy[p];
    }
    const int32_t e = c->dualProject(c, z1->ox[p] - z0->ox[r0], z1->oy[p] - z0->oy[r0]);
    // The exclusive or is negative exactly if the signs differ. The control value then takes the
    // direction of the outline, so one entry serves both directions.
    if (gs.autoFlip && ((d ^ e) < 0)) d = -d;
    const bool sub = SubPixelAxis(c);
    bool cutIn = (op & 4) != 0;
    // On a sub-pixel axis the cut-in test is made even if the opcode does not ask for it, except
    // for opcode 0xE0 inside one exact body.
    if (!cutIn && sub) {
        static const uint8_t kNoCutIn[] = {0x20, 0x20, 0xB0, 0x01, 0x60, 0x46, 0xB0, 0x40, 0x23, 0x42, 0x2F, 0xB0,
                                           0x01, 0x60, 0x20, 0xB0, 0x64, 0xE0, 0x00, 0xB0, 0x03, 0xE0, 0x01};
        cutIn = !(op == 0xE0 && RangeIs(c, kNoCutIn, sizeof kNoCutIn));
    }
    if (cutIn) {
        int32_t g = d - e;
        if (g < 0) g = -g;
        if (sub) g *= 16;
        // Too far from the control value, the original distance is used instead. A control value
        // of 200 against an original of 100 with a cut-in of 68 gives 100.
        if (g > gs.controlValueCutIn) d = e;
    }
    const int32_t comp = c->global->engineCompensation[op & 3];
    int32_t l = (op & 4) ? Round(c, d, comp) : NoRound(d, comp);
    if (op & 8) {
        const int32_t m = MinimumDistance(c);
        if (e >= 0) {
            if (l < m) l = m;
        } else if (l > -m) {
            l = -m;
        }
    }
    // One exact place in a body of 231 bytes, at 10 pixels per em or fewer, leaves its point where
    // it is. The reference points are still updated.
    const bool frozen = op == 0xE4 && c->global->ppem <= 10 && c->rangeEnd - c->rangeStart == 231 &&
                        pc - 1 - c->rangeStart == 177;
    if (!frozen) {
        const int32_t now = c->project(c, z1->x[p] - z0->x[r0], z1->y[p] - z0->y[r0]);
        if (int err = c->move(c, z1, p, l - now)) return Fail(c, err);
    }
    if (op & 0x10) c->rp0 = p;
    return pc;
}

Pc ALIGNRP(Ctx* c, Pc pc, uint8_t) {
    const int32_t n = LoopCount(c);
    if (n > 0) NEEDS(n);
    TtZone *z0 = c->zp0, *z1 = c->zp1;
    if (!PointOk(z0, c->rp0)) return Fail(c, tterror::kBadPoint);
    PhantomReferenceRule(c, z0);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = Pop(c);
        if (!PointOk(z1, p)) return Fail(c, tterror::kBadPoint);
        // Subtracting the whole distance brings each point level with rp0 along the projection.
        const int32_t d = c->project(c, z1->x[p] - z0->x[c->rp0], z1->y[p] - z0->y[c->rp0]);
        if (int e = c->move(c, z1, p, -d)) return Fail(c, e);
    }
    c->loop = 0;
    return pc;
}

Pc ALIGNPTS(Ctx* c, Pc pc, uint8_t) {
    NEEDS(2);
    const int32_t a = Pop(c), b = Pop(c);
    if (!PointOk(c->zp1, a) || !PointOk(c->zp0, b)) return Fail(c, tterror::kBadPoint);
    const int32_t d = c->project(c, c->zp1->x[a] - c->zp0->x[b], c->zp1->y[a] - c->zp0->y[b]);
    // The second share is worked out from the first, so an odd distance is closed exactly: with 5,
    // one point moves by 2 and the other by -3.
    if (int e = c->move(c, c->zp0, b, d >> 1)) return Fail(c, e);
    if (int e = c->move(c, c->zp1, a, (d >> 1) - d)) return Fail(c, e);
    return pc;
}

Pc MSIRP(Ctx* c, Pc pc, uint8_t op) {
    NEEDS(2);
    const int32_t d = Pop(c), p = Pop(c);
    TtZone *z0 = c->zp0, *z1 = c->zp1;
    if (!PointOk(z1, p) || !PointOk(z0, c->rp0)) return Fail(c, tterror::kBadPoint);
    // A twilight point receives an original position here too, at the given distance from the
    // reference's original.
    if (IsTwilight(c, z1)) {
        z1->ox[p] = z0->ox[c->rp0] + Mul14(d, c->projection[0]);
        z1->oy[p] = z0->oy[c->rp0] + Mul14(d, c->projection[1]);
        z1->x[p] = z1->ox[p];
        z1->y[p] = z1->oy[p];
    }
    const int32_t now = c->project(c, z1->x[p] - z0->x[c->rp0], z1->y[p] - z0->y[c->rp0]);
    if (int e = c->move(c, z1, p, d - now)) return Fail(c, e);
    c->rp1 = c->rp0;
    c->rp2 = p;
    // The reference moves on to this point only for the odd opcode, which lets a program chain
    // distances.
    if (op & 1) c->rp0 = p;
    return pc;
}

// The displacement of the reference point of SHP, SHC and SHZ along the freedom vector.
bool Reference(Ctx* c, uint8_t op, TtZone** zone, int32_t* point, int32_t* dx, int32_t* dy) {
    *zone = op & 1 ? c->zp0 : c->zp1;
    *point = op & 1 ? c->rp1 : c->rp2;
    // By now bit 0 of the opcode has chosen rp1 in zp0, or rp2 in zp1 if it is clear.
    if (!PointOk(*zone, *point)) return false;
    TtZone* z = *zone;
    // How far the reference has come from its original place, measured along the projection.
    // FreedomShift turns that into a step along the freedom vector.
    const int32_t d = c->project(c, z->x[*point] - z->ox[*point], z->y[*point] - z->oy[*point]);
    FreedomShift(c, d, dx, dy);
    return true;
}

// The point is not checked here; callers do that. A touched mark is set only for axes on which the
// freedom vector has a part.
void Shift(Ctx* c, TtZone* z, int32_t p, int32_t dx, int32_t dy, bool touch) {
    z->x[p] += dx;
    z->y[p] += dy;
    if (touch) {
        if (c->freedom[0] != 0) z->touched[p] |= 1;
        if (c->freedom[1] != 0) z->touched[p] |= 2;
    }
}

Pc SHP(Ctx* c, Pc pc, uint8_t op) {
    TtZone* rz;
    int32_t rp, dx, dy;
    // The displacement is worked out once, before any point moves, so the reference may itself be
    // among the points without changing the shift of those after it.
    if (!Reference(c, op, &rz, &rp, &dx, &dy)) return Fail(c, tterror::kBadPoint);
    const int32_t n = LoopCount(c);
    if (n > 0) NEEDS(n);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = Pop(c);
        if (!PointOk(c->zp2, p)) return Fail(c, tterror::kBadPoint);
        Shift(c, c->zp2, p, dx, dy, true);
    }
    c->loop = 0;
    return pc;
}

// Glyph programs may shift or interpolate in either zone, the control value program only in the
// twilight zone, and the font program in neither.
bool ZoneOpAllowed(const Ctx* c, const TtZone* z) {
    if (GlyphProgram(c)) return true;
    return c->global->programKind == 0 && IsTwilight(c, z);
}

Pc SHC(Ctx* c, Pc pc, uint8_t op) {
    NEEDS(1);
    const int32_t contour = Pop(c);
    TtZone* rz;
    int32_t rp, dx, dy;
    if (!Reference(c, op, &rz, &rp, &dx, &dy)) return Fail(c, tterror::kBadPoint);
    TtZone* z = c->zp2;
    if (!ZoneOpAllowed(c, z)) return Fail(c, tterror::kGlyphOnly);
    if (contour < 0 || contour >= z->contourCount) return Fail(c, tterror::kBadContour);
    const int32_t first = z->contourStart[contour], last = z->contourEnd[contour];
    if (last < 0 || last >= int32_t(z->pointCount) || first < 0) return Fail(c, tterror::kBadPoint);
    // The reference point has already made this move and is left out if it lies in the same
    // contour and zone.
    for (int32_t p = first; p <= last; ++p)
        if (!(z == rz && p == rp)) Shift(c, z, p, dx, dy, true);
    return pc;
}

Pc SHZ(Ctx* c, Pc pc, uint8_t op) {
    NEEDS(1);
    const int32_t zn = Pop(c);
    if (zn != 0 && zn != 1) return Fail(c, tterror::kBadZone);
    TtZone* rz;
    int32_t rp, dx, dy;
    if (!Reference(c, op, &rz, &rp, &dx, &dy)) return Fail(c, tterror::kBadPoint);
    TtZone* z = &c->zones[zn];
    if (!ZoneOpAllowed(c, z)) return Fail(c, tterror::kGlyphOnly);
    // This instruction names its zone by number and not through a zone pointer, so the mark that
    // SZP sets has to be set here too.
    if (zn == 0) c->global->wrote |= ttwrote::kTwilight;
    if (z->contourCount <= 0) return pc;
    // The range runs to the end of the last contour, so a glyph's phantom points behind it stay in
    // place. The points are shifted without a touched mark and remain free for IUP.
    const int32_t first = z->contourStart[0], last = z->contourEnd[z->contourCount - 1];
    if (last < 0 || last >= int32_t(z->pointCount) || first < 0 || first >= int32_t(z->pointCount))
        return Fail(c, tterror::kBadPoint);
    for (int32_t p = first; p <= last; ++p)
        if (!(z == rz && p == rp)) Shift(c, z, p, dx, dy, false);
    return pc;
}

Pc SHPIX(Ctx* c, Pc pc, uint8_t) {
    const int32_t n = LoopCount(c);
    NEEDS(n > 0 ? n + 1 : 1);
    const int32_t d = Pop(c);
    // The amount is a length along the freedom vector itself; the projection plays no part.
    int32_t dx = Mul14(d, c->freedom[0]), dy = Mul14(d, c->freedom[1]);
    if (c->hintMode == 7 && GlyphProgram(c)) {
        static const uint8_t k1[] = {0x4B, 0x54, 0x58, 0x38, 0x1B, 0x21, 0x21, 0x59};
        static const uint8_t k2[] = {0x4B, 0x53, 0x23, 0x4B, 0x51, 0x5A, 0x58, 0x38, 0x1B, 0x21, 0x21, 0x59};
        static const uint8_t k3[] = {0x23, 0x4B, 0x54, 0x58, 0x20, 0x20, 0x60, 0xB0, 0x01, 0x60, 0x25,
                                     0x8A, 0x38, 0x1B, 0x23, 0x21, 0x59, 0xB8, 0xFF, 0xFF, 0x60};
        static const uint8_t k4[] = {0x20, 0x2F, 0xB0, 0x07, 0x2B, 0x5C, 0x58, 0x20, 0x20, 0x47, 0x23, 0x46,
                                     0x61, 0x6A, 0x20, 0x58, 0x20, 0x64, 0x62, 0x38, 0x1B, 0x21, 0x21, 0x59,
                                     0x1B, 0x21, 0x59};
        // In sub-pixel glyph programs, a body that matches one of these sequences byte for byte
        // has its shift cancelled. For k2 the vertical part is kept up to one pixel either way,
        // and 65 becomes 0.
        if (RangeIs(c, k1, sizeof k1) || RangeIs(c, k3, sizeof k3) || RangeIs(c, k4, sizeof k4)) {
            dx = dy = 0;
        } else if (RangeIs(c, k2, sizeof k2)) {
            dx = 0;
            if (dy < -64 || dy > 64) dy = 0;
        }
    }
    // The loop runs even for a cancelled shift, because the point numbers have to leave the stack
    // and the points still count as touched.
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = Pop(c);
        if (!PointOk(c->zp2, p)) return Fail(c, tterror::kBadPoint);
        Shift(c, c->zp2, p, dx, dy, true);
    }
    c->loop = 0;
    return pc;
}

Pc IP(Ctx* c, Pc pc, uint8_t) {
    const int32_t n = LoopCount(c);
    if (n > 0) NEEDS(n);
    TtZone *z0 = c->zp0, *z1 = c->zp1, *z2 = c->zp2;
    if (!PointOk(z0, c->rp1) || !PointOk(z1, c->rp2)) return Fail(c, tterror::kBadPoint);
    const TtGlobalState* g = c->global;
    const bool scaled = IsTwilight(c, z0) || IsTwilight(c, z1) || IsTwilight(c, z2) || g->measureScaledOriginals;
    // Original offsets from rp1 along a vector, in scaled coordinates or in font units (only
    // their ratio to the range counts).
    auto offset = [&](TtZone* z, int32_t p, TtProjectFn project) {
        if (scaled) return project(c, z->ox[p] - z0->ox[c->rp1], z->oy[p] - z0->oy[c->rp1]);
        return project(c, z->oox[p] - z0->oox[c->rp1], z->ooy[p] - z0->ooy[c->rp1]);
    };
    // The reference points' original distance is the base of the ratio, their current distance
    // what it is applied to. With an original range of 200, a current one of 128 and a point 50
    // along, the point goes to 32.
    const int32_t range = offset(z1, c->rp2, c->dualProject);
    const int32_t currentRange = c->project(c, z1->x[c->rp2] - z0->x[c->rp1], z1->y[c->rp2] - z0->y[c->rp1]);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = Pop(c);
        if (!PointOk(z2, p)) return Fail(c, tterror::kBadPoint);
        const int32_t original = offset(z2, p, c->project);
        const int32_t now = c->project(c, z2->x[p] - z0->x[c->rp1], z2->y[p] - z0->y[c->rp1]);
        int32_t target;
        // With both references at one place there is no ratio, and the point keeps its original
        // distance from rp1, in scaled units.
        if (range != 0)
            target = MulDiv(currentRange, original, range);
        else
            target = scaled ? original : OriginalDistance(c, z2, p, z0, c->rp1);
        if (int e = c->move(c, z2, p, target - now)) return Fail(c, e);
    }
    c->loop = 0;
    return pc;
}

// Interpolation of the untouched points of one axis.
struct IupAxis {
    // Current coordinates, scaled originals, and the coordinates that ratios are taken from; the
    // last are font units unless scaled originals are to be measured.
    int32_t *cur, *org, *ref;
};

__attribute__((always_inline)) inline void IupShift(const IupAxis& a, int32_t from, int32_t to, int32_t touchedPoint) {
    const int32_t d = a.cur[touchedPoint] - a.org[touchedPoint];
    // The result is built from the original and not from the current value, so it does not depend
    // on what was there before. An empty range does nothing.
    for (int32_t i = from; i <= to; ++i) a.cur[i] = a.org[i] + d;
}

__attribute__((always_inline)) inline void IupInterpolate(const IupAxis& a, int32_t from, int32_t to, int32_t p1, int32_t p2) {
    if (from > to) return;
    // Ends with equal references would mean a division by zero, so the points follow the second
    // end.
    if (a.ref[p1] == a.ref[p2]) {
        IupShift(a, from, to, p2);
        return;
    }
    int32_t lo = p1, hi = p2;
    // The ends are ordered by position and not by their order along the contour, so that the
    // comparisons below can tell points outside from points between.
    if (a.ref[lo] > a.ref[hi]) std::swap(lo, hi);
    const int32_t refLo = a.ref[lo], refHi = a.ref[hi];
    const int32_t orgLo = a.org[lo], orgHi = a.org[hi];
    const int32_t dLo = a.cur[lo] - orgLo, dHi = a.cur[hi] - orgHi;
    const int32_t refRange = refHi - refLo, curRange = a.cur[hi] - a.cur[lo];
    // Small ranges allow an exact quotient for each point; larger ones use one 16.16 ratio found
    // beforehand.
    const bool small = refRange <= 0x7FFF && (curRange < 0 ? -curRange : curRange) <= 0x7FFF;
    const int32_t ratio = small ? 0 : FixedDiv16(curRange, refRange);
    // The stores below never reach the touched ends (they lie outside [from, to]), which the
    // compiler cannot tell: the low end's place is read once.
    const int32_t curLo = a.cur[lo];
    for (int32_t i = from; i <= to; ++i) {
        const int32_t o = a.org[i];
        // A point beyond either end moves with that end, and only those between are stretched.
        // With references 0 and 100 now 128 apart from 0, a point at reference 50 goes to (50 + 50
        // * 128) / 100 = 64.
        if (o <= orgLo) {
            a.cur[i] = o + dLo;
        } else if (o >= orgHi) {
            a.cur[i] = o + dHi;
        } else if (small) {
            // Both ranges are below 2^15, so for the usual reference (within 2^16 of the low
            // one) the rounded quotient is taken in 32 bits, which divide faster than 64.
            const int32_t offset = a.ref[i] - refLo;
            if (offset >= -0xFFFF && offset <= 0xFFFF)
                a.cur[i] = curLo + (refRange / 2 + offset * curRange) / refRange;
            else
                a.cur[i] = curLo + int32_t((refRange / 2 + int64_t(offset) * curRange) / refRange);
        } else {
            a.cur[i] = curLo + FixedMul16(a.ref[i] - refLo, ratio);
        }
    }
}

Pc IUP(Ctx* c, Pc pc, uint8_t op) {
    TtZone* z = c->zp2;
    if (!ZoneOpAllowed(c, z)) return Fail(c, tterror::kGlyphOnly);
    const bool x = op == 0x31;
    const uint8_t bit = x ? 1 : 2;
    const bool scaledRef = c->global->measureScaledOriginals;
    IupAxis a{x ? z->x : z->y, x ? z->ox : z->oy, scaledRef ? (x ? z->ox : z->oy) : (x ? z->oox : z->ooy)};
    for (int32_t k = 0; k < z->contourCount; ++k) {
        const int32_t first = z->contourStart[k], last = z->contourEnd[k];
        // A contour whose ends do not fit the zone is passed over, and the others are still
        // handled.
        if (first < 0 || last >= int32_t(z->pointCount) || first > last) continue;
        int32_t p = first;
        while (p <= last && (z->touched[p] & bit) == 0) ++p;
        // Without a touched point there is nothing to follow, and the contour stays as it is.
        if (p > last) continue;
        const int32_t firstTouched = p;
        int32_t prev = p;
        for (++p; p <= last; ++p) {
            if ((z->touched[p] & bit) == 0) continue;
            IupInterpolate(a, prev + 1, p - 1, prev, p);
            prev = p;
        }
        // Around the end of the contour back to the first touched point.
        if (prev == firstTouched) {
            // A single touched point carries the whole contour with it, shifted but not stretched.
            IupShift(a, first, firstTouched - 1, prev);
            IupShift(a, prev + 1, last, prev);
        } else {
            // The last and the first touched point enclose a run that passes the contour's end, so
            // its two parts are interpolated between the same pair.
            IupInterpolate(a, prev + 1, last, prev, firstTouched);
            IupInterpolate(a, first, firstTouched - 1, prev, firstTouched);
        }
    }
    return pc;
}

// DELTAP1-3 and DELTAC1-3.
Pc DELTA(Ctx* c, Pc pc, uint8_t op) {
    NEEDS(1);
    const int32_t n = Pop(c);
    // Each exception is two values. Halving the depth, rather than doubling n, keeps a very large
    // count from overflowing.
    if (n < 0 || n > (Depth(c) / 2)) return Fail(c, tterror::kStackUnderflow);
    int32_t* slots = c->stackTop - 2 * n;
    // The values stay readable above the lowered top, since nothing is pushed while they are used.
    c->stackTop = slots;
    const bool point = op == 0x5D || op == 0x71 || op == 0x72;
    // The three variants cover 0 to 15, 16 to 31 and 32 to 47 pixels per em above the delta base.
    const int32_t variant = op == 0x5D || op == 0x73 ? 0 : op == 0x71 || op == 0x74 ? 16 : 32;
    const TtGraphicsState& gs = c->global->active;
    const int32_t rel = CurrentPpem(c) - gs.deltaBase - variant;
    if (rel < 0 || rel > 15) return pc;
    const int32_t t = rel << 4;
    int32_t m = n, f = 0;
    // Skips ahead by halves over pairs whose size is still too small. This and the break below
    // rely on the pairs being sorted by size.
    for (int32_t s = m & ~1; s > 2; s = m & ~1) {
        if (f + s < 2 * n && (slots[f + s] & ~15) < t) f += s;
        m >>= 1;
    }
    f &= ~1;
    const bool sub = c->hintMode == 7;
    for (int32_t k = f; k + 1 < 2 * n; k += 2) {
        const int32_t arg = slots[k], target = slots[k + 1];
        const int32_t at = arg & ~15;
        if (at < t) continue;
        if (at > t) break;
        // The low four bits choose a step from -8 to 8 with zero left out. With a delta base of 9
        // at 12 pixels per em, an argument of 0x3A matches DELTAP1; it means 3 steps, or 24 units
        // at a shift of 3.
        const int32_t sel = arg & 15;
        // A font may set any shift: past the word's width the step is what an arithmetic
        // shift by 31 leaves (0, or -1 for a negative step).
        const int32_t shift = gs.deltaShift < 0 || gs.deltaShift > 31 ? 31 : gs.deltaShift;
        const int32_t amount = ((sel < 8 ? sel - 8 : sel - 7) * 64) >> shift;
        if (point) {
            if (!PointOk(c->zp0, target)) return Fail(c, tterror::kBadPoint);
            // In mode 7 a point is moved only by whole pixels or more, and not at all on a
            // sub-pixel axis. Deltas on control values are not limited this way.
            if (sub && ((amount > -64 && amount < 64) || SubPixelAxis(c))) continue;
            if (int e = c->move(c, c->zp0, target, amount)) return Fail(c, e);
        } else {
            if (uint32_t(target) >= c->global->cvtCount) return Fail(c, tterror::kBadCvt);
            MoveCvt(c, uint32_t(target), amount);
        }
    }
    return pc;
}

// Both ends of the range are included.
struct Entry {
    uint8_t first, last;
    TtHandler handler;
};

// The ranges together cover all 256 opcodes. A gap would leave a null handler in the table, so a
// changed range has to be balanced by its neighbours.
constexpr Entry kEntries[] = {
    {0x00, 0x01, SVTCA},      {0x02, 0x03, SPVTCA},     {0x04, 0x05, SFVTCA},   {0x06, 0x07, SPVTL},
    {0x08, 0x09, SFVTL},      {0x0A, 0x0B, SPVFS_SFVFS}, {0x0C, 0x0D, GPV_GFV}, {0x0E, 0x0E, SFVTPV},
    {0x0F, 0x0F, ISECT},      {0x10, 0x12, SRP},        {0x13, 0x16, SZP},      {0x17, 0x17, SLOOP},
    {0x18, 0x19, SetRound},   {0x1A, 0x1A, SetValue},   {0x1B, 0x1B, ELSE},     {0x1C, 0x1C, JMPR},
    {0x1D, 0x1F, SetValue},   {0x20, 0x26, StackOps},   {0x27, 0x27, ALIGNPTS}, {0x28, 0x28, Advance},
    {0x29, 0x29, UTP},        {0x2A, 0x2B, CALL_LOOPCALL}, {0x2C, 0x2C, FDEF},  {0x2D, 0x2D, Refused},
    {0x2E, 0x2F, MDAP},       {0x30, 0x31, IUP},        {0x32, 0x33, SHP},      {0x34, 0x35, SHC},
    {0x36, 0x37, SHZ},        {0x38, 0x38, SHPIX},      {0x39, 0x39, IP},       {0x3A, 0x3B, MSIRP},
    {0x3C, 0x3C, ALIGNRP},    {0x3D, 0x3D, SetRound},   {0x3E, 0x3F, MIAP},     {0x40, 0x41, Pushes},
    {0x42, 0x42, WS},         {0x43, 0x43, RS},         {0x44, 0x44, WCVTP},    {0x45, 0x45, RCVT},
    {0x46, 0x47, GC},         {0x48, 0x48, SCFS},       {0x49, 0x4A, MD},       {0x4B, 0x4C, MPPEM_MPS},
    {0x4D, 0x4E, FLIP},       {0x4F, 0x4F, Refused},    {0x50, 0x55, Binary},   {0x56, 0x57, Unary},
    {0x58, 0x58, IF},         {0x59, 0x59, EIF},        {0x5A, 0x5B, Binary},   {0x5C, 0x5C, Unary},
    {0x5D, 0x5D, DELTA},      {0x5E, 0x5F, SetValue},   {0x60, 0x63, Binary},   {0x64, 0x6B, Unary},
    {0x6C, 0x6F, Refused},    {0x70, 0x70, WCVTF},      {0x71, 0x75, DELTA},    {0x76, 0x77, SuperRound},
    {0x78, 0x79, JROT_JROF},  {0x7A, 0x7A, SetRound},   {0x7B, 0x7B, Refused},  {0x7C, 0x7D, SetRound},
    {0x7E, 0x7F, Refused},    {0x80, 0x80, FLIPPT},     {0x81, 0x81, FLIPRGON}, {0x82, 0x82, Refused},
    {0x83, 0x84, Unused},     {0x85, 0x85, SCANCTRL},   {0x86, 0x87, SDPVTL},   {0x88, 0x88, GETINFO},
    {0x89, 0x89, IDEF},       {0x8A, 0x8A, ROLL},       {0x8B, 0x8C, Binary},   {0x8D, 0x8D, SetValue},
    {0x8E, 0x8E, INSTCTRL},   {0x8F, 0xAF, Unused},     {0xB0, 0xBF, Pushes},   {0xC0, 0xDF, MDRP},
    {0xE0, 0xFF, MIRP},
};

struct Table {
    TtHandler h[256];
    constexpr Table() : h() {
        // The counter is wider than a byte, as the last range ends at 0xFF and a byte would wrap
        // round to 0 and not finish.
        for (const Entry& e : kEntries)
            for (int op = e.first; op <= e.last; ++op) h[op] = e.handler;
    }
};

constexpr Table kTable;

}  // namespace
}  // namespace ttins

const TtHandler kTtHandlers[256] = {
#define H(i) ttins::kTable.h[i]
#define H8(i) H(i), H(i + 1), H(i + 2), H(i + 3), H(i + 4), H(i + 5), H(i + 6), H(i + 7)
#define H64(i) H8(i), H8(i + 8), H8(i + 16), H8(i + 24), H8(i + 32), H8(i + 40), H8(i + 48), H8(i + 56)
    H64(0), H64(64), H64(128), H64(192)
#undef H64
#undef H8
#undef H
};

void TtInstallAxisFunctions(TtExecContext* c, int axis) {
    using namespace ttins;
    SetAxisVector(c->projection, axis);
    SetAxisVector(c->freedom, axis);
    SetAxisVector(c->dualProjection, axis);
    // All three vectors are the same unit vector, so the product is one and the simple move and
    // projection functions apply.
    c->freedomDotProjection = 0x4000;
    c->cvtProjectionScale = 0;
    c->move = axis == 0 ? MoveX : MoveY;
    c->project = c->dualProject = axis == 0 ? ProjectX : ProjectY;
    // Has to follow the setting of the projection, which it reads. The fast path is left to the
    // caller.
    c->subPixelAxis = ComputeSubPixelAxis(c);
}

}  // namespace fontengine
