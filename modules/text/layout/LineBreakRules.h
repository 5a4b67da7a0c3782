#pragma once
// A locale's line-breaking rules as the line fitter sees them: how characters fall into break
// classes, which classes stretch when a line is justified and by how much, and how letter
// spacing and tracking apply between clusters. This is the space kind, for locales other than
// Chinese, Japanese and Korean; and the pass that marks where a line may or must end.
#include <cstdint>

#include "modules/text/engine/EngineTypes.h"
#include "modules/text/engine/LocaleLanguages.h"
#include "modules/text/layout/GlyphStore.h"
#include "modules/text/layout/JustificationAccumulator.h"

namespace fontengine {

// Break classes of the space kind.
enum SpaceBreakClass : uint32_t {
    kBreakOrdinary = 0, kBreakTab = 1, kBreakSeparator = 2, kBreakGraphic = 3, kBreakNested = 4, kBreakWordSpace = 5,
    kBreakFixedSpace = 6, kBreakThinSpace = 7,
};

// Break types of positions (cluster word boundary bits 4-5).
enum BreakType : uint32_t { kBreakNotComputed = 0, kBreakNone = 1, kBreakAllowed = 2, kBreakMandatory = 3 };
inline uint32_t PositionBreakType(const GlyphStore* s, int32_t i) { return s->clusters[i].boundary >> 4 & 3; }
inline void SetPositionBreakType(GlyphStore* s, int32_t i, uint32_t type) {
    s->clusters[i].boundary = uint16_t((s->clusters[i].boundary & ~(3u << 4)) | (type & 3) << 4);
}

struct LineBreakRules {
    FontEngineAllocator* allocator;
    int32_t kind;               // 0 space kind, 1 East Asian kind
    int32_t justificationMode;  // 0 none, 1 all but the last line, 2 all, 3 all but before mandatory breaks
    int32_t (*classOverride)(const LineBreakRules* rules, int32_t code);
    uint32_t (*widthClassOf)(const LineBreakRules* rules, int32_t code, bool vertical);
    void (*classifyRange)(const LineBreakRules* rules, GlyphStore* store, int32_t first, int32_t end);
    bool (*isDeferred)(const LineBreakRules* rules, uint32_t breakClass);
    const JustificationRule* (*spacingEntryFor)(const LineBreakRules* rules, uint32_t breakClass);
    const JustificationRule* (*pairEntryFor)(const LineBreakRules* rules, uint32_t a, uint32_t b, int side);
    bool (*letterSpacingOff)(const LineBreakRules* rules);
    // Justifying the line needs more than its word spaces give.
    bool (*needsLetterSpacing)(const LineBreakRules* rules, const JustificationAccumulator* accumulator);
    const JustificationRule* (*wordSpaceEntry)(const LineBreakRules* rules);
    bool (*trackingApplies)(const LineBreakRules* rules, uint32_t a, uint32_t b, int side);
    // Compares candidate line A, ending at aEnd, to be stretched to width, with B, ending at
    // bEnd, to be shrunk to it; returns the priority A needs.
    int32_t (*chooseBreak)(const LineBreakRules* rules, const JustificationAccumulator* a, int32_t aEnd,
                           const JustificationAccumulator* b, int32_t bEnd, int32_t width, GlyphStore* store,
                           bool* chooseA);
};

// The choice of both kinds of rules: the priority and amount each line needs for width are
// measured; the lower priority wins, and at equal priorities the smaller amount (A on a tie).
int32_t CompareCandidateLines(const LineBreakRules* rules, const JustificationAccumulator* a,
                              const JustificationAccumulator* b, int32_t width, bool* chooseA);

constexpr int32_t kModuleSpaceRules = 0x37;

struct SpaceRules {
    LineBreakRules base;
    uint8_t frenchRules;
    JustificationRule entries[4];  // fixed space, word space, thin fixed space, letter spacing
    int32_t deferFixedSpaces;

    static SpaceRules* Create(FontEngineAllocator* allocator, EngineStatus* status, const LocaleLanguageEntry* locale);
    static void Release(SpaceRules* rules);
    // Entry 1 (word space) gets priorities 0, the others 1.
    static void SetSpacingEntry(SpaceRules* rules, int32_t entry, int32_t minimum, int32_t optimum, int32_t maximum);
    static void SetLetterSpacing(SpaceRules* rules, int32_t minimum, int32_t optimum, int32_t maximum);
};

// Width classes, break classes and break types for [first, end] of a store of characters.
void BreakOpportunities(GlyphStore* store, int32_t first, int32_t end, const LineBreakRules* rules);

}  // namespace fontengine
