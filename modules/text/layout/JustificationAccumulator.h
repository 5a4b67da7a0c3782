#pragma once
// What a line can become when it is justified: glyph by glyph, the natural width and how much
// each glyph may stretch or shrink, by priority. Line fitting asks it what width the line can
// reach, whether it fits a width, and how wide each glyph becomes for a chosen target.
//
// Stretch and shrink are each a function along a priority axis measured in 2048ths of a
// priority level: consecutive segments from 0, each spreading its amount (layout units)
// linearly over its length. Solving walks the axis until the needed amount is found.
#include <cstdint>

#include "modules/text/engine/EngineTypes.h"

namespace fontengine {

// Minimum, optimum and maximum in 2048ths of the width the rule is applied to; the
// unlimited-class priority is -1 for none.
struct JustificationRule {
    int32_t shrinkPriority, minimum, optimum, maximum, stretchPriority, unlimitedPriority;
};

constexpr int32_t kModuleJustificationAccumulator = 0x46;
constexpr int32_t kNoPriority = 2147483647;

struct JustificationSegment {
    int32_t length;  // along the axis
    int32_t amount;  // layout units
    JustificationSegment* next;
};

struct JustificationSolution {
    FontEngineAllocator* allocator = nullptr;
    int32_t t = 0;  // axis position; negative when shrinking
    int32_t unlimitedPriority = kNoPriority;
    int32_t extraWeight = 0;  // fixed 2048ths of the class's width
    int32_t extraAmount = 0;
    int32_t unlimitedWidth = 0;
    bool skipOddLevels = false;  // the solve left the amounts of odd priority levels unused
};

struct JustificationAccumulator {
    FontEngineAllocator* allocator;
    EngineStatus* status;
    int32_t total;
    JustificationSegment* stretch;
    JustificationSegment* shrink;
    int32_t unlimitedPriority;
    int32_t unlimitedWidth;

    static JustificationAccumulator* Create(FontEngineAllocator* allocator, EngineStatus* status);
    static void Destroy(JustificationAccumulator* accumulator);
    static void Reset(JustificationAccumulator* accumulator);
    static JustificationAccumulator* Clone(const JustificationAccumulator* accumulator);
    // Copies source into target reusing target's segments; a null target gives a clone.
    static JustificationAccumulator* Assign(JustificationAccumulator* target, const JustificationAccumulator* source);

    static void AddGlyph(JustificationAccumulator* accumulator, const JustificationRule& rule, int32_t width);
    static void AddFixed(JustificationAccumulator* accumulator, int32_t width);
    // Drops all stretch and shrink gathered so far; the natural total stays (a tab does this).
    static void DropAdjustments(JustificationAccumulator* accumulator);
    static int32_t GetTotal(const JustificationAccumulator* accumulator) { return accumulator->total; }
    static int32_t GetUnlimitedPriority(const JustificationAccumulator* accumulator) {
        return accumulator->unlimitedPriority;
    }

    // The width actually reached for target.
    static int32_t Solve(const JustificationAccumulator* accumulator, int32_t target, JustificationSolution* solution,
                         bool skipOddLevels);
    static bool Fits(const JustificationAccumulator* accumulator, int32_t target);
    static void Measure(const JustificationAccumulator* accumulator, int32_t target, int32_t* outPriority,
                        int32_t* outAmount);
    // A glyph's width under the solution; natural (or no rule) gives width x optimum (0 without rule).
    static int32_t GlyphWidth(const JustificationSolution& solution, const JustificationRule* rule, int32_t width,
                              bool natural);
};

}  // namespace fontengine
