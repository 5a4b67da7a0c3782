#pragma once
// The fonts glyph mapping tries, in a fixed order, when a run's own font lacks a character: a
// general list, then per-script and per-Unicode-range lists kept per locale, walked from the
// requested locale up through its parents. A FontIterator walks one list for one character and
// asks the host's loader to turn each registered descriptor into a font.
#include <cstdint>

#include "modules/text/engine/EngineTypes.h"
#include "modules/text/engine/LocaleLanguages.h"

namespace fontengine {

// The host's font loader; descriptors are opaque host pointers.
struct FontLoader {
    void* (*Load)(FontLoader* loader, FontEngineAllocator* allocator, EngineStatus* status, void* descriptor,
                  void* userData);
};

constexpr int32_t kFallbackScriptCount = 126;  // script numbers 0-125 of ScriptOf
constexpr int32_t kFallbackRangeCount = 97;    // range classes 0-96 of RangeClass
constexpr int32_t kModuleFallbackFonts = 0x36;

struct FallbackNode {
    void* descriptor;
    FallbackNode* next;
};

// The descriptors of one list, in registration order.
struct FallbackChain {
    FallbackNode* head;
    FallbackNode* tail;
};

struct FallbackLocaleEntry {
    const LocaleLanguageEntry* locale;  // compared by identity
    FallbackChain fonts;
    FallbackLocaleEntry* next;
};

struct FallbackFontList {
    EngineStatus status;
    FontEngineAllocator* allocator;
    FontLoader* loader;
    FallbackChain generalFallbacks;
    FallbackLocaleEntry* scriptFallbacks[kFallbackScriptCount];
    FallbackLocaleEntry* rangeFallbacks[kFallbackRangeCount];

    static FallbackFontList* Create(FontEngineAllocator* allocator, EngineStatus* status, FontLoader* loader);
    static void Add(FallbackFontList* list, void* descriptor);
    // Ignored for script numbers above 125.
    static void AddForScript(FallbackFontList* list, int32_t script, const LocaleLanguageEntry* locale,
                             void* descriptor);
    // Ignored for classes outside 0-96.
    static void AddForRange(FallbackFontList* list, int32_t rangeClass, const LocaleLanguageEntry* locale,
                            void* descriptor);
    using ReleaseDescriptor = void (*)(FontEngineAllocator* allocator, void* descriptor);
    static void Destroy(FallbackFontList* list, ReleaseDescriptor release);
};

struct FontIterator {
    FontEngineAllocator* allocator;
    EngineStatus status;  // the loader reports into it
    FallbackFontList* list;
    int32_t script;
    int32_t rangeClass;
    FallbackNode* node;  // the pending descriptor, null when none
    const LocaleLanguageEntry* startLocale;
    const LocaleLanguageEntry* locale;  // the record of the chain being walked
    void* userData;
    int32_t phase;  // general list, script lists, range lists, done

    static FontIterator* Open(FallbackFontList* list, int32_t script, int32_t character,
                              const LocaleLanguageEntry* locale, void* userData, EngineStatus* status);
    static bool HasMore(const FontIterator* iterator);
    // The next font, or null when nothing is pending or the loader failed for this descriptor.
    static void* Next(FontIterator* iterator);
    static void Close(FontIterator* iterator);
};

// The Unicode range class of a code point (0 from U+110000 on).
int32_t RangeClass(int32_t code);

}  // namespace fontengine
