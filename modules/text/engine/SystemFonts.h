#pragma once
// Device fonts: a system-font table source over an installed font found by name and style,
// serving its sfnt tables on demand, and the font cache that keeps one face per requested
// name and style so the platform is asked only once.
#include <cstdint>

#include "modules/text/engine/EngineTypes.h"
#include "modules/text/engine/FontFace.h"

struct HostFont;

namespace fontengine {

constexpr int kServedTableCount = 23;
// The tag when the source serves it, else "xxxx".
uint32_t NormalizeTableTag(uint32_t tag);

// Null without a status when no such font is installed, or when it has no outlines.
FontTableSource* CreateSystemFontSource(FontEngineAllocator* allocator, EngineStatus* status,
                                        const FontRequest* request);
// 1 and the platform font when the source is a system-font source, else 0.
int GetSourcePlatformFont(FontTableSource* source, HostFont** font);
int GetFacePlatformFont(FontFace* face, HostFont** font);

struct FontCache;
FontCache* CreateFontCache(FontEngineAllocator* allocator, EngineStatus* status);
// The cached face of the name and style, made on first request; null for a font that is not
// installed (remembered too).
FontFace* GetSystemFontFace(EngineStatus* status, FontCache* cache, const FontRequest* request);
void PurgeFontCache(FontCache* cache);
void DestroyFontCache(FontCache* cache);
uint32_t FontCacheEntryCount(const FontCache* cache);

}  // namespace fontengine
