#pragma once
// The object the caption text views share: the allocator table both engines allocate through,
// the font cache with its loaders, the general fallback list, the built-in default font and
// the glyph bitmap cache. Also the module's small utilities: result codes, quadrant offsets.
#include <cstdint>

#include "modules/text/engine/EngineTypes.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/layout/FallbackFontList.h"
#include "modules/text/view/GlyphCache.h"

namespace fontengine {
struct FontCache;
}

namespace textview {

using fontengine::EngineStatus;

// Loader B's descriptor: the name fields in the opposite order to a FontRequest's.
struct ReversedFontRequest {
    uint32_t nameLength;
    const uint16_t* name;
    int bold;
    int italic;
};

// A loader over the support object's font cache.
struct SupportFontLoader {
    fontengine::FontLoader base;
    fontengine::FontCache* context;
};

constexpr int kSupportOptionCount = 4;

class LayoutSupport {
public:
    LayoutSupport();
    virtual ~LayoutSupport();
    LayoutSupport(const LayoutSupport&) = delete;
    LayoutSupport& operator=(const LayoutSupport&) = delete;

    SupportFontLoader loaderA{};  // descriptors are fontengine::FontRequest
    SupportFontLoader loaderB{};  // descriptors are ReversedFontRequest
    FontEngineAllocator allocator{};
    fontengine::FontCache* fontContext = nullptr;
    fontengine::FallbackFontList* fallbackFonts = nullptr;
    fontengine::FontTableSource* builtinStream = nullptr;
    fontengine::FontFace* defaultFont = nullptr;
    GlyphCache* glyphCache = nullptr;
};

// The process-wide values the allocator table's option query answers for kinds 0 to 3; every
// construction of a support object clears them.
int32_t SupportOption(int kind);

GlyphCache* GetGlyphCache(LayoutSupport* support);
// A new list over loader B for a view's own font preferences; null when it cannot be made.
fontengine::FallbackFontList* CreateViewFallbackList(LayoutSupport* support);
// 0 with the built-in font (opened on first use); 1 when there is none; otherwise the
// failure's result code.
int32_t GetDefaultFont(LayoutSupport* support, fontengine::FontFace** font);

// A result code from an engine status: 0 success, 1 out of memory, 3 bad input, 2 any other.
int32_t MapStatus(EngineStatus status);

struct Offset {
    int32_t x, y;
};
// (x, y) moved by (dx, dy) turned by quadrant quarter turns (1 = 270 degrees, 2 = 180, 3 = 90).
Offset RotateOffset(int32_t x, int32_t y, uint32_t quadrant, int32_t dx, int32_t dy);

}  // namespace textview
