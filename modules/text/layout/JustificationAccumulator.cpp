/*
 * Collects how far a run of glyph widths can stretch or shrink, then solves for the adjustment
 * that reaches a target width. Stretch and shrink are separate linked lists of segments along a
 * priority axis; a segment stores only its length, so its position is the sum of the lengths
 * before it. AddGlyph and AddFixed build the natural total, and AddGlyph also spreads each glyph's
 * slack over the lists. Solve spends a list from position 0 upwards and records the axis position
 * reached, which GlyphWidth turns back into single glyph widths. GlyphWidth needs the same rules
 * that AddGlyph was given, or its widths will not match the solved total.
 */
#include "modules/text/layout/JustificationAccumulator.h"

#include <cstdlib>

#include "modules/text/engine/FixedPoint.h"

namespace fontengine {

namespace justification {

enum Site : int32_t { kSiteAccumulatorCreate = 1, kSiteAccumulatorClone, kSiteAccumulatorSplit, kSiteAccumulatorAppend };
constexpr int32_t kLevel = 2048;              // one priority level on the axis
constexpr int32_t kHighestPriority = 1 << 19;  // keeps level x 2048 inside 32 bits

// The accumulator can be const here because the status is written through its pointer. The void
// methods that add segments report a failed allocation only this way.
void Fail(const JustificationAccumulator* a, int32_t site) {
    SetEngineStatus(a->status, MakeStatus(site, kModuleJustificationAccumulator, kKindNoMemory));
}

// The new segment is unlinked and belongs to the caller until it is put in a list. Null means the
// failure has already been reported.
JustificationSegment* NewSegment(const JustificationAccumulator* a, int32_t length, int32_t amount, int32_t site) {
    auto* s = static_cast<JustificationSegment*>(EngineAllocate(a->allocator, sizeof(JustificationSegment)));
    if (s == nullptr) {
        Fail(a, site);
        return nullptr;
    }
    *s = {length, amount, nullptr};
    return s;
}

void FreeList(FontEngineAllocator* allocator, JustificationSegment* s) {
    while (s != nullptr) {
        // Read before the free, since the segment's memory is gone afterwards.
        JustificationSegment* next = s->next;
        EngineFree(allocator, s);
        s = next;
    }
}

// Clamps to the 32-bit range, so sums built in 64 bits stop at the limit instead of wrapping.
int32_t Saturate(int64_t v) {
    return v > 2147483647 ? 2147483647 : v < -2147483647 - 1 ? -2147483647 - 1 : int32_t(v);
}

// The share of amount that falls on [0, part) of a span of the given length.
int32_t Portion(int32_t amount, int64_t part, int64_t length) {
    return length <= 0 ? 0 : Saturate(int64_t(amount) * part / length);
}

// Splits s at offset (0 < offset < length): the amount is divided by the lengths.
bool Split(const JustificationAccumulator* a, JustificationSegment* s, int32_t offset) {
    const int32_t firstAmount = Portion(s->amount, offset, s->length);
    // Allocated before s is touched, so a failure leaves the list as it was. The new part takes
    // the remainder rather than its own rounded share: 101 split in half gives 50 and 51. s stays
    // the first part, so links to it remain valid.
    JustificationSegment* rest = NewSegment(a, s->length - offset, s->amount - firstAmount, kSiteAccumulatorSplit);
    if (rest == nullptr) return false;
    rest->next = s->next;
    s->next = rest;
    s->length = offset;
    s->amount = firstAmount;
    return true;
}

// Spreads amount over the axis interval [start, end) of a function.
void Insert(const JustificationAccumulator* a, JustificationSegment** head, int32_t amount, int32_t start, int32_t end) {
    const int64_t span = int64_t(end) - start;
    JustificationSegment** link = head;
    int32_t pos = 0;
    // Skips the segments that end at or before start; afterwards pos is the start of the segment
    // at link, or the end of the list.
    while (*link != nullptr && pos + (*link)->length <= start) {
        pos += (*link)->length;
        link = &(*link)->next;
    }
    // start lies inside this segment, so it is cut there and the part before start keeps its own
    // share.
    if (*link != nullptr && pos < start) {
        if (!Split(a, *link, start - pos)) return;
        pos = start;
        link = &(*link)->next;
    }
    // The list ends before start. A segment of amount 0 fills the hole, because later positions
    // depend on the lengths before them.
    if (*link == nullptr && pos < start) {
        JustificationSegment* gap = NewSegment(a, start - pos, 0, kSiteAccumulatorAppend);
        if (gap == nullptr) return;
        *link = gap;
        link = &gap->next;
        pos = start;
    }
    // Cumulative shares, so they add up to the whole amount.
    int32_t given = 0;
    while (*link != nullptr && pos < end) {
        JustificationSegment* s = *link;
        // A segment reaching past end is cut first, which shortens s->length for the lines below.
        // With a gap over [2048, 6144) and an insert over [2048, 4096), only the first 2048 units
        // receive the amount.
        if (pos + s->length > end && !Split(a, s, end - pos)) return;
        // The share is the portion due up to this segment's end, less what was already given. For
        // 101 over two halves that is 50, then 101 - 50 = 51.
        const int32_t share = Portion(amount, int64_t(pos) + s->length - start, span) - given;
        s->amount = Saturate(int64_t(s->amount) + share);
        given += share;
        pos += s->length;
        link = &s->next;
    }
    // The interval runs beyond the list, so one new segment takes the rest of the length and
    // whatever has not been given.
    if (pos < end) {
        JustificationSegment* tail = NewSegment(a, end - pos, amount - given, kSiteAccumulatorAppend);
        if (tail != nullptr) *link = tail;
    }
}

// Priority 3 starts at 6144. The clamp to 524288 gives a start of 2^30 at most, so adding kLevel
// for the end of the level still fits.
int32_t AxisStart(int32_t priority) {
    if (priority < 0) priority = 0;
    if (priority > kHighestPriority) priority = kHighestPriority;
    return priority * kLevel;
}

// Copies source's list into *target, reusing the segments already there.
void CopyList(const JustificationAccumulator* owner, JustificationSegment** target, const JustificationSegment* source) {
    JustificationSegment** link = target;
    for (const JustificationSegment* s = source; s != nullptr; s = s->next) {
        if (*link == nullptr) {
            *link = NewSegment(owner, s->length, s->amount, kSiteAccumulatorClone);
            if (*link == nullptr) return;
        } else {
            (*link)->length = s->length;
            (*link)->amount = s->amount;
        }
        link = &(*link)->next;
    }
    // Frees the target's surplus segments when it had more than the source; link then points at
    // the last kept next field, or at the list head for an empty source.
    FreeList(owner->allocator, *link);
    *link = nullptr;
}

// The level factor of a rule at axis position t (>= 0 for the stretch side).
int32_t Factor(int32_t t, int32_t priority, int32_t optimum, int32_t limit, bool skipOddLevels) {
    // A level the solve passed over gave nothing, so its glyphs keep their optimum.
    if (skipOddLevels && (AxisStart(priority) / kLevel & 1) != 0) return optimum;
    // Up to the start of its level a rule keeps its optimum, from the end on it has its limit, and
    // between them it moves linearly. For priority 1, t = 3072 is halfway through [2048, 4096).
    const int64_t c = AxisStart(priority);
    if (t <= c) return optimum;
    if (t >= c + kLevel) return limit;
    return Saturate(optimum + int64_t(Fixed11Mul(Saturate(t - c), limit - optimum)));
}

// Walks a function for the needed amount; returns what is left and moves *t by the axis used.
int32_t Take(const JustificationSegment* s, int32_t needed, int64_t* t, bool skipOddLevels) {
    int64_t pos = 0;
    for (; s != nullptr && needed > 0; s = s->next) {
        // The level number is the segment's start rounded to the nearest level: pos 2048 gives
        // 3072 / 2048 = 1, which is odd.
        const bool odd = ((pos + kLevel / 2) / kLevel & 1) != 0;
        // A skipped or empty segment gives nothing, but t and pos still advance over it so that
        // they stay in step with the axis.
        if (!(skipOddLevels && odd) && s->amount > 0) {
            // The need ends inside this segment, so t moves by the matching part of its length:
            // needing 50 from 200 over 2048 units moves it by 512.
            if (s->amount >= needed) {
                *t += int64_t(s->length) * needed / s->amount;
                return 0;
            }
            needed -= s->amount;
        }
        *t += s->length;
        pos += s->length;
    }
    return needed;
}

}  // namespace justification
using namespace justification;

JustificationAccumulator* JustificationAccumulator::Create(FontEngineAllocator* allocator, EngineStatus* status) {
    auto* a = allocator != nullptr ? static_cast<JustificationAccumulator*>(
                                         EngineAllocate(allocator, sizeof(JustificationAccumulator)))
                                   : nullptr;
    if (a == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteAccumulatorCreate, kModuleJustificationAccumulator, kKindNoMemory));
        return nullptr;
    }
    *a = {allocator, status, 0, nullptr, nullptr, kNoPriority, 0};
    return a;
}

void JustificationAccumulator::Destroy(JustificationAccumulator* a) {
    if (a == nullptr) return;
    // The lists must go first, as their heads and the allocator are read from the object freed
    // next.
    Reset(a);
    EngineFree(a->allocator, a);
}

void JustificationAccumulator::Reset(JustificationAccumulator* a) {
    FreeList(a->allocator, a->stretch);
    FreeList(a->allocator, a->shrink);
    a->stretch = a->shrink = nullptr;
    a->total = 0;
    a->unlimitedPriority = kNoPriority;
    a->unlimitedWidth = 0;
}

// The copy shares the source's allocator and status pointer, but has its own segments.
JustificationAccumulator* JustificationAccumulator::Clone(const JustificationAccumulator* a) {
    JustificationAccumulator* copy = Create(a->allocator, a->status);
    return copy != nullptr ? Assign(copy, a) : nullptr;
}

// The target keeps its own allocator and status, and its segments are reused. A null target yields
// a new clone, so callers must use the returned pointer.
JustificationAccumulator* JustificationAccumulator::Assign(JustificationAccumulator* target,
                                                           const JustificationAccumulator* source) {
    if (target == nullptr) return Clone(source);
    if (target == source) return target;
    target->total = source->total;
    target->unlimitedPriority = source->unlimitedPriority;
    target->unlimitedWidth = source->unlimitedWidth;
    CopyList(target, &target->stretch, source->stretch);
    CopyList(target, &target->shrink, source->shrink);
    return target;
}

void JustificationAccumulator::AddGlyph(JustificationAccumulator* a, const JustificationRule& r, int32_t w) {
    a->total = Saturate(int64_t(a->total) + Fixed11Mul(w, r.optimum));
    if (r.unlimitedPriority >= 0) {
        // Only the lowest unlimited priority number counts. After widths 500 and 500 at priority
        // 1, a width of 300 at priority 0 restarts the sum at 300, and later glyphs of priority 1
        // are ignored.
        if (r.unlimitedPriority < a->unlimitedPriority) {
            a->unlimitedPriority = r.unlimitedPriority;
            a->unlimitedWidth = 0;
        }
        if (r.unlimitedPriority == a->unlimitedPriority) a->unlimitedWidth = Saturate(int64_t(a->unlimitedWidth) + w);
    }
    if (r.maximum != r.optimum) {
        const int32_t s = AxisStart(r.stretchPriority);
        // The slack in width units is spread evenly over the one level of the rule's priority.
        Insert(a, &a->stretch, Fixed11Mul(w, Saturate(int64_t(r.maximum) - r.optimum)), s, s + kLevel);
    }
    if (r.optimum != r.minimum) {
        const int32_t s = AxisStart(r.shrinkPriority);
        Insert(a, &a->shrink, Fixed11Mul(w, Saturate(int64_t(r.optimum) - r.minimum)), s, s + kLevel);
    }
}

void JustificationAccumulator::AddFixed(JustificationAccumulator* a, int32_t width) {
    a->total = Saturate(int64_t(a->total) + width);
}

void JustificationAccumulator::DropAdjustments(JustificationAccumulator* a) {
    // Saved because Reset clears it. With empty lists Solve then returns this total whatever the
    // target: total 700 and target 800 leave 100 over, giving 700.
    const int32_t total = a->total;
    Reset(a);
    a->total = total;
}

// Returns the width reached and does not change the accumulator. solution may be null when only
// the width matters.
int32_t JustificationAccumulator::Solve(const JustificationAccumulator* a, int32_t target,
                                        JustificationSolution* solution, bool skipOddLevels) {
    JustificationSolution local;
    JustificationSolution& sol = solution != nullptr ? *solution : local;
    sol = JustificationSolution{};
    sol.allocator = a->allocator;
    sol.skipOddLevels = skipOddLevels;
    const int32_t natural = a->total;
    if (target == natural) return target;
    int64_t t = 0;
    if (target < natural) {
        const int32_t rest = Take(a->shrink, Saturate(int64_t(natural) - target), &t, skipOddLevels);
        // A negative t marks shrinking. With a total of 1000, a target of 900 and 60 of shrink, 40
        // is left over and the result is 940.
        sol.t = Saturate(-t);
        return Saturate(int64_t(target) + rest);
    }
    const int32_t rest = Take(a->stretch, Saturate(int64_t(target) - natural), &t, skipOddLevels);
    sol.t = Saturate(t);
    if (rest == 0) return target;
    // An unlimited class of no width has nothing to stretch.
    if (a->unlimitedPriority != kNoPriority && a->unlimitedWidth > 0) {
        // The finite stretch is used up at this point, so the unlimited class takes the whole rest
        // and the target is met exactly.
        sol.unlimitedPriority = a->unlimitedPriority;
        sol.extraWeight = Fixed11Div(rest, a->unlimitedWidth);
        sol.extraAmount = rest;
        sol.unlimitedWidth = a->unlimitedWidth;
        return target;
    }
    return Saturate(int64_t(target) - rest);
}

bool JustificationAccumulator::Fits(const JustificationAccumulator* a, int32_t target) {
    // Solve exceeds the target only when the shrink runs out, so a line too short to fill the
    // target still fits.
    return Solve(a, target, nullptr, EngineOption(a->allocator, 0)) <= target;
}

void JustificationAccumulator::Measure(const JustificationAccumulator* a, int32_t target, int32_t* outPriority,
                                       int32_t* outAmount) {
    JustificationSolution sol;
    const int32_t reached = Solve(a, target, &sol, EngineOption(a->allocator, 0));
    if (reached == target) {
        // The unlimited priority is raised by one so that class 0 differs from the 0 reported when
        // finite adjustment was enough.
        if (sol.unlimitedPriority != kNoPriority) {
            *outPriority = Saturate(int64_t(sol.unlimitedPriority) + 1);
            *outAmount = sol.extraWeight;
        } else {
            *outPriority = 0;
            *outAmount = Saturate(std::llabs(int64_t(sol.t)));
        }
        return;
    }
    *outPriority = kNoPriority;
    *outAmount = reached < target ? Saturate(int64_t(target) - reached) : kNoPriority;
}

int32_t JustificationAccumulator::GlyphWidth(const JustificationSolution& sol, const JustificationRule* r,
                                             int32_t width, bool natural) {
    if (r == nullptr) return 0;
    if (natural) return Fixed11Mul(width, r->optimum);
    int32_t factor;
    // t = 0, the unadjusted case, takes this branch and yields the optimum, since no level starts
    // below 0.
    if (sol.t >= 0) {
        factor = Factor(sol.t, r->stretchPriority, r->optimum, r->maximum, sol.skipOddLevels);
    } else {
        factor = Factor(Saturate(-int64_t(sol.t)), r->shrinkPriority, r->optimum, r->minimum, sol.skipOddLevels);
    }
    int64_t result = Fixed11Mul(width, factor);
    // Only glyphs of the class that Solve chose share the rest, in proportion to width: a width of
    // 100 out of 400 gets 50 of an extra 200.
    if (sol.unlimitedPriority != kNoPriority && r->unlimitedPriority == sol.unlimitedPriority && sol.unlimitedWidth > 0) {
        result += int64_t(width) * sol.extraAmount / sol.unlimitedWidth;
    }
    return Saturate(result);
}

}  // namespace fontengine
