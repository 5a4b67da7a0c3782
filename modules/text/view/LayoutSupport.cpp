/*
 * Builds and owns what the text views share, and hands out the parts that may be made late. The
 * constructor fills the allocator first, because the font cache, the fallback list and the glyph
 * cache are all given its address, and makes the loaders after the font cache, whose pointer they
 * carry. Engine calls report through a status that is set to 0 beforehand. Two small helpers map
 * status codes and turn offsets by quarter turns.
 */
#include "modules/text/view/LayoutSupport.h"

#include <atomic>
#include <cstdlib>

#include "modules/text/engine/FontSources.h"
#include "modules/text/engine/SystemFonts.h"

namespace textview {

namespace {

// Relaxed order is enough, since SupportOption reads one number on its own.
std::atomic<int32_t> gOptions[kSupportOptionCount];

// The media engine kernel's heap is the process heap; its source tags are not kept.
void* SupportAllocate(FontEngineAllocator*, size_t size) { return size == 0 ? nullptr : std::malloc(size); }
// realloc of 0 bytes may free the block and answer null, which the engines take for a
// failure that kept it.
void* SupportReallocate(FontEngineAllocator*, void* block, size_t size) {
    return std::realloc(block, size == 0 ? 1 : size);
}
void SupportFree(FontEngineAllocator*, void* block) { std::free(block); }
int SupportQuery(FontEngineAllocator*, int kind) { return SupportOption(kind); }

void* LoadRequest(fontengine::FontLoader* self, EngineStatus* status, const fontengine::FontRequest& request) {
    // base is the first member of SupportFontLoader, so the engine's pointer to it leads back to
    // the context. Without a font cache the load answers null and leaves status alone.
    auto* loader = reinterpret_cast<SupportFontLoader*>(self);
    if (loader->context == nullptr) return nullptr;
    return fontengine::GetSystemFontFace(status, loader->context, &request);
}

SupportFontLoader MakeLoaderA(fontengine::FontCache* context) {
    SupportFontLoader loader{};
    loader.context = context;
    // A lambda without captures converts to a plain function pointer, so the context has to come
    // through self.
    loader.base.Load = [](fontengine::FontLoader* self, FontEngineAllocator*, EngineStatus* status, void* descriptor,
                          void*) -> void* {
        auto* d = static_cast<const fontengine::FontRequest*>(descriptor);
        return d == nullptr ? nullptr : LoadRequest(self, status, *d);
    };
    return loader;
}

SupportFontLoader MakeLoaderB(fontengine::FontCache* context) {
    SupportFontLoader loader{};
    loader.context = context;
    loader.base.Load = [](fontengine::FontLoader* self, FontEngineAllocator*, EngineStatus* status, void* descriptor,
                          void*) -> void* {
        auto* d = static_cast<const ReversedFontRequest*>(descriptor);
        if (d == nullptr) return nullptr;
        // Puts name and length back into FontRequest order for the shared load.
        return LoadRequest(self, status, fontengine::FontRequest{d->name, d->nameLength, d->bold, d->italic});
    };
    return loader;
}

// The engine's hook after a fallback list is made; it adds nothing.
void FallbackListCreated(fontengine::FallbackFontList*) {}

}  // namespace

int32_t SupportOption(int kind) {
    return kind >= 0 && kind < kSupportOptionCount ? gOptions[kind].load(std::memory_order_relaxed) : 0;
}

LayoutSupport::LayoutSupport() {
    allocator = FontEngineAllocator{SupportAllocate, SupportReallocate, SupportFree, SupportQuery};
    for (auto& option : gOptions) option.store(0, std::memory_order_relaxed);
    // Failures leave the piece empty; the constructor reports none.
    EngineStatus status = 0;
    fontContext = fontengine::CreateFontCache(&allocator, &status);
    loaderA = MakeLoaderA(fontContext);
    // Cleared so that a font cache failure is not taken for one of the fallback list.
    status = 0;
    fallbackFonts = fontengine::FallbackFontList::Create(&allocator, &status, &loaderA.base);
    if (fallbackFonts != nullptr && status == 0) FallbackListCreated(fallbackFonts);
    loaderB = MakeLoaderB(fontContext);
    glyphCache = GlyphCache::Create(&allocator, kSupportGlyphCache);
}

LayoutSupport::~LayoutSupport() {
    // The fallback list and the default font hold no face of the cache's.
    fontengine::FallbackFontList::Destroy(fallbackFonts, nullptr);
    // The face was made over builtinStream, so it goes before the stream.
    if (defaultFont != nullptr) fontengine::DestroyFontFace(defaultFont);
    if (builtinStream != nullptr && builtinStream->Destroy != nullptr) builtinStream->Destroy(builtinStream);
    fontengine::DestroyFontCache(fontContext);
    GlyphCache::Destroy(glyphCache);
}

GlyphCache* GetGlyphCache(LayoutSupport* support) {
    // Tries again when the constructor could not make the cache; the answer may still be null.
    if (support->glyphCache == nullptr) support->glyphCache = GlyphCache::Create(&support->allocator, kSupportGlyphCache);
    return support->glyphCache;
}

fontengine::FallbackFontList* CreateViewFallbackList(LayoutSupport* support) {
    EngineStatus status = 0;
    // The caller has to destroy this list; the support object's destructor destroys fallbackFonts
    // only.
    return fontengine::FallbackFontList::Create(&support->allocator, &status, &support->loaderB.base);
}

int32_t GetDefaultFont(LayoutSupport* support, fontengine::FontFace** font) {
    if (support->defaultFont == nullptr) {
        EngineStatus status = 0;
        // A stream once opened is kept even if making the face fails, so a later call goes on from
        // there.
        if (support->builtinStream == nullptr)
            support->builtinStream = fontengine::CreateBuiltinFontSource(&support->allocator, &status);
        fontengine::FontFace* face = nullptr;
        if (status == 0 && support->builtinStream != nullptr)
            face = fontengine::CreateFontFace(&support->allocator, &status, support->builtinStream, 0);
        if (status != 0) {
            if (face != nullptr) fontengine::DestroyFontFace(face);
            *font = nullptr;
            return MapStatus(status);
        }
        support->defaultFont = face;
    }
    *font = support->defaultFont;
    return support->defaultFont != nullptr ? 0 : 1;
}

int32_t MapStatus(EngineStatus status) {
    const int32_t kind = fontengine::StatusKindOf(status);
    // Kinds 0 to 3 pass through and larger ones become 2: 3 stays 3, 7 becomes 2.
    return kind < 4 ? kind : 2;
}

Offset RotateOffset(int32_t x, int32_t y, uint32_t quadrant, int32_t dx, int32_t dy) {
    // With y pointing down, (10, 0) from (100, 50) gives (100, 60) for quadrant 1, (90, 50) for 2
    // and (100, 40) for 3. Values above 3 count as no turn, so they must be reduced modulo 4
    // beforehand.
    switch (quadrant) {
        case 1: return {x - dy, y + dx};
        case 2: return {x - dx, y - dy};
        case 3: return {x + dy, y - dx};
        default: return {x + dx, y + dy};
    }
}

}  // namespace textview
