/*
 * Keeps fallback fonts in general, per-script and per-range lists and walks them lazily, loading
 * one font a step. The script and range tables hold chains of locale entries, each with its own
 * chain of fonts. Opening an iterator and advancing it both finish in Settle, which leaves it
 * either on a font or done, so HasMore is a plain test. An iterator points into the list's nodes
 * and uses its loader, so the list must outlive the iteration.
 */
#include "modules/text/layout/FallbackFontList.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace fontengine {

namespace fallbacklist {

// Failure sites of the fallback lists.
constexpr int32_t kSiteCreate = 1, kSiteNode = 2, kSiteEntry = 3, kSiteIterator = 4;

// The order is the search order; Settle only moves forward through it.
enum Phase : int32_t { kPhaseGeneral, kPhaseScript, kPhaseRange, kPhaseDone };

// A row runs up to the next row's start, so the table must stay sorted. Its last row, at 0x110000,
// only closes the one before.
struct RangeStart {
    int32_t start;
    int32_t rangeClass;
};

// Unicode ranges and the classes the range lists are kept by.
constexpr RangeStart kRangeStarts[] = {
    {0x0000, 0},   {0x0370, 1},   {0x0400, 2},   {0x0530, 3},   {0x0590, 5},   {0x0600, 6},   {0x0700, 7},
    {0x0750, 6},   {0x0780, 8},   {0x07C0, 9},   {0x0900, 10},  {0x0980, 11},  {0x0A00, 12},  {0x0A80, 13},
    {0x0B00, 14},  {0x0B80, 15},  {0x0C00, 16},  {0x0C80, 17},  {0x0D00, 18},  {0x0D80, 19},  {0x0E00, 20},
    {0x0E80, 21},  {0x0F00, 22},  {0x1000, 23},  {0x10A0, 4},   {0x1100, 24},  {0x1200, 25},  {0x13A0, 26},
    {0x1400, 27},  {0x1680, 28},  {0x16A0, 29},  {0x1700, 30},  {0x1720, 31},  {0x1740, 32},  {0x1760, 33},
    {0x1780, 34},  {0x1800, 35},  {0x1900, 36},  {0x1950, 37},  {0x1980, 38},  {0x19E0, 34},  {0x1A00, 39},
    {0x1B00, 40},  {0x1B80, 41},  {0x1C00, 42},  {0x1C50, 43},  {0x1D00, 0},   {0x1F00, 1},   {0x2000, 44},
    {0x2070, 45},  {0x20D0, 46},  {0x2100, 45},  {0x2190, 46},  {0x2200, 47},  {0x2300, 46},  {0x2440, 48},
    {0x2460, 60},  {0x2500, 46},  {0x27C0, 47},  {0x27F0, 46},  {0x2800, 49},  {0x2900, 46},  {0x2980, 47},
    {0x2B00, 46},  {0x2C00, 50},  {0x2C60, 0},   {0x2C80, 1},   {0x2D00, 4},   {0x2D30, 51},  {0x2D80, 25},
    {0x2DE0, 2},   {0x2E00, 44},  {0x2E80, 52},  {0x2F00, 53},  {0x2FF0, 54},  {0x3000, 55},  {0x3040, 56},
    {0x3100, 57},  {0x3130, 24},  {0x3190, 58},  {0x31A0, 57},  {0x31C0, 59},  {0x31F0, 56},  {0x3200, 24},
    {0x3220, 60},  {0x3260, 24},  {0x3280, 60},  {0x3400, 61},  {0x4DC0, 62},  {0x4E00, 61},  {0xA000, 63},
    {0xA500, 64},  {0xA640, 2},   {0xA700, 65},  {0xA720, 0},   {0xA800, 66},  {0xA840, 67},  {0xA880, 68},
    {0xA900, 69},  {0xA930, 70},  {0xAA00, 71},  {0xAC00, 24},  {0xF900, 61},  {0xFB00, 0},   {0xFB10, 3},
    {0xFB1D, 5},   {0xFB50, 6},   {0xFE10, 72},  {0xFE20, 0},   {0xFE30, 55},  {0xFE70, 6},   {0xFF00, 55},
    {0xFFA0, 24},  {0xFFE0, 55},  {0xFFF0, 73},  {0x10000, 74}, {0x10100, 75}, {0x10190, 45}, {0x101D0, 76},
    {0x10280, 77}, {0x102A0, 78}, {0x10300, 79}, {0x10330, 80}, {0x10380, 81}, {0x103A0, 82}, {0x10400, 83},
    {0x10450, 84}, {0x10480, 85}, {0x10800, 86}, {0x10900, 87}, {0x10920, 88}, {0x10A00, 89}, {0x12000, 90},
    {0x1D000, 91}, {0x1D300, 92}, {0x1D360, 93}, {0x1D400, 47}, {0x1F000, 94}, {0x1F030, 95}, {0x20000, 96},
    {0x110000, 0},
};
static_assert(std::size(kRangeStarts) == 141);

// No constructor runs, so T must be valid as all zeros; that is what makes new chains empty and
// new iterators start without a node.
template <typename T>
T* AllocateZeroed(FontEngineAllocator* allocator) {
    void* block = EngineAllocate(allocator, sizeof(T));
    if (block != nullptr) std::memset(block, 0, sizeof(T));
    return static_cast<T*>(block);
}

void Fail(EngineStatus* status, int32_t site) { SetEngineStatus(status, MakeStatus(site, kModuleFallbackFonts, 1)); }

// The tail pointer keeps registration order without walking the chain. When allocation fails the
// chain stays as it was: this one font is lost and the list's status records it.
void Append(FallbackFontList* list, FallbackChain* chain, void* descriptor) {
    auto* node = AllocateZeroed<FallbackNode>(list->allocator);
    if (node == nullptr) {
        Fail(&list->status, kSiteNode);
        return;
    }
    node->descriptor = descriptor;
    if (chain->tail != nullptr) {
        chain->tail->next = node;
    } else {
        chain->head = node;
    }
    chain->tail = node;
}

// Locales are compared by entry pointer, and each has at most one entry per table slot. If Append
// fails after a new entry was linked, the entry stays with an empty chain, which a lookup treats
// like a missing one.
void AddForLocale(FallbackFontList* list, FallbackLocaleEntry** entries, const LocaleLanguageEntry* locale,
                  void* descriptor) {
    FallbackLocaleEntry* entry = *entries;
    while (entry != nullptr && entry->locale != locale) entry = entry->next;
    if (entry == nullptr) {
        entry = AllocateZeroed<FallbackLocaleEntry>(list->allocator);
        if (entry == nullptr) {
            Fail(&list->status, kSiteEntry);
            return;
        }
        entry->locale = locale;
        entry->next = *entries;  // new entries go to the front
        *entries = entry;
    }
    Append(list, &entry->fonts, descriptor);
}

void FreeChain(FallbackFontList* list, FallbackChain* chain, FallbackFontList::ReleaseDescriptor release) {
    for (FallbackNode* node = chain->head; node != nullptr;) {
        FallbackNode* next = node->next;
        // Runs once per node, so a descriptor registered twice is released twice.
        if (release != nullptr) release(list->allocator, node->descriptor);
        EngineFree(list->allocator, node);
        node = next;
    }
    chain->head = chain->tail = nullptr;
}

void FreeEntries(FallbackFontList* list, FallbackLocaleEntry* entry, FallbackFontList::ReleaseDescriptor release) {
    while (entry != nullptr) {
        FallbackLocaleEntry* next = entry->next;
        FreeChain(list, &entry->fonts, release);
        EngineFree(list->allocator, entry);
        entry = next;
    }
}

// Null means either no entry for the locale or an entry without fonts; in both cases the walk goes
// on to the parent locale.
FallbackNode* FontsOf(FallbackLocaleEntry* entries, const LocaleLanguageEntry* locale) {
    for (FallbackLocaleEntry* entry = entries; entry != nullptr; entry = entry->next) {
        if (entry->locale == locale) return entry->fonts.head;
    }
    return nullptr;
}

// Valid only in the script and range phases. Settle enters the script phase only after checking
// that the script is in bounds.
FallbackLocaleEntry* TableOf(const FontIterator* it) {
    if (it->phase == kPhaseScript) return it->list->scriptFallbacks[it->script];
    return it->list->rangeFallbacks[it->rangeClass];
}

// Moves the iterator to the first non-empty list at or after its locale position, switching
// from the script lists to the range lists (chain restarted) when the chain runs out.
void Settle(FontIterator* it) {
    while (it->node == nullptr && it->phase != kPhaseDone) {
        if (it->phase == kPhaseGeneral) {
            // A script outside the table skips straight to the range lists instead of failing the
            // lookup.
            it->phase = it->script >= 0 && it->script < kFallbackScriptCount ? kPhaseScript : kPhaseRange;
            it->locale = it->startLocale;
        } else if (it->locale == nullptr) {
            // Say ja text has no script fonts: the walk goes from ja through its parents to null,
            // then the range phase starts again at ja, not at the default locale.
            it->phase = it->phase == kPhaseScript ? kPhaseRange : kPhaseDone;
            it->locale = it->startLocale;
        } else {
            it->node = FontsOf(TableOf(it), it->locale);
            // The locale moves on only when nothing was found, so it still names the owner of the
            // current chain; Next depends on that.
            if (it->node == nullptr) it->locale = ParentLocaleEntry(it->locale);
        }
    }
}

}  // namespace fallbacklist
using namespace fallbacklist;

// Finds the first row starting after the code and steps back one: for U+3042 that row is 0x3100,
// and the one before, 0x3040, gives class 56. The row at 0 ensures there is one to step back to.
// Codes outside Unicode get class 0, the same as basic Latin.
int32_t RangeClass(int32_t code) {
    if (code < 0 || code >= 0x110000) return 0;
    const RangeStart* after = std::upper_bound(std::begin(kRangeStarts), std::end(kRangeStarts), code,
                                               [](int32_t c, const RangeStart& r) { return c < r.start; });
    return (after - 1)->rangeClass;
}

// The loader is borrowed: the list stores the pointer and Destroy doesn't free it. The status
// argument reports only a failure here; later failures to add a font go into the list's own
// status.
FallbackFontList* FallbackFontList::Create(FontEngineAllocator* allocator, EngineStatus* status, FontLoader* loader) {
    auto* list = AllocateZeroed<FallbackFontList>(allocator);
    if (list == nullptr) {
        Fail(status, kSiteCreate);
        return nullptr;
    }
    list->allocator = allocator;
    list->loader = loader;
    return list;
}

void FallbackFontList::Add(FallbackFontList* list, void* descriptor) {
    if (list != nullptr) Append(list, &list->generalFallbacks, descriptor);
}

void FallbackFontList::AddForScript(FallbackFontList* list, int32_t script, const LocaleLanguageEntry* locale,
                                    void* descriptor) {
    // An index out of bounds is dropped without touching the status.
    if (list == nullptr || script < 0 || script >= kFallbackScriptCount) return;
    AddForLocale(list, &list->scriptFallbacks[script], locale, descriptor);
}

void FallbackFontList::AddForRange(FallbackFontList* list, int32_t rangeClass, const LocaleLanguageEntry* locale,
                                   void* descriptor) {
    if (list == nullptr || rangeClass < 0 || rangeClass >= kFallbackRangeCount) return;
    AddForLocale(list, &list->rangeFallbacks[rangeClass], locale, descriptor);
}

// Open iterators still point at these nodes, so none may be advanced afterwards.
void FallbackFontList::Destroy(FallbackFontList* list, ReleaseDescriptor release) {
    if (list == nullptr) return;
    FreeChain(list, &list->generalFallbacks, release);
    for (FallbackLocaleEntry*& entries : list->scriptFallbacks) FreeEntries(list, entries, release);
    for (FallbackLocaleEntry*& entries : list->rangeFallbacks) FreeEntries(list, entries, release);
    EngineFree(list->allocator, list);
}

FontIterator* FontIterator::Open(FallbackFontList* list, int32_t script, int32_t character,
                                 const LocaleLanguageEntry* locale, void* userData, EngineStatus* status) {
    if (list == nullptr) return nullptr;
    auto* it = AllocateZeroed<FontIterator>(list->allocator);
    if (it == nullptr) {
        Fail(status, kSiteIterator);
        return nullptr;
    }
    it->allocator = list->allocator;
    it->list = list;
    it->script = script;
    it->rangeClass = RangeClass(character);
    it->startLocale = locale != nullptr ? locale : DefaultLocaleEntry();
    it->locale = it->startLocale;
    it->userData = userData;
    it->phase = kPhaseGeneral;
    it->node = list->generalFallbacks.head;
    // Without general fonts the node is null here; Settle moves on to the first script or range
    // font, so HasMore is right before the first Next.
    Settle(it);
    return it;
}

bool FontIterator::HasMore(const FontIterator* it) { return it != nullptr && it->node != nullptr; }

// Steps past the font before loading it, so a font that fails to load doesn't hold up the walk.
// Null can mean a failed load as well as the end; callers should loop on HasMore.
void* FontIterator::Next(FontIterator* it) {
    if (!HasMore(it)) return nullptr;
    void* descriptor = it->node->descriptor;
    it->node = it->node->next;
    // The finished chain belonged to this locale, so the search resumes at its parent; otherwise
    // Settle would find the same chain again. General fonts have no locale, and the walk must
    // still begin at the starting one.
    if (it->node == nullptr && it->phase != kPhaseGeneral) it->locale = ParentLocaleEntry(it->locale);
    Settle(it);
    FontLoader* loader = it->list->loader;
    if (loader == nullptr || loader->Load == nullptr) return nullptr;
    // Load errors collect in the iterator's status, apart from the list's.
    return loader->Load(loader, it->allocator, &it->status, descriptor, it->userData);
}

void FontIterator::Close(FontIterator* it) {
    if (it != nullptr) EngineFree(it->allocator, it);
}

}  // namespace fontengine
