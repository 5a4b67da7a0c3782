#include "kestrel/text/render/TextEngineService.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "gc/FixedMalloc.h"
#include "gc/GCHeap.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/text/render/EngineFonts.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/engine/SystemFonts.h"
#include "modules/text/layout/DefaultFallbackFonts.h"
#include "modules/text/layout/FallbackFontList.h"

using namespace fontengine;

namespace {

TextEngineService* gService = nullptr;
uint32_t gGeneration = 0;

// The engine lock's state.
std::mutex gLockMutex;
std::condition_variable gLockFree;
bool gBusy = false;

// The engine's four options, all on from the service's start.
constexpr int kOptionCount = 4;
int32_t gOptionAnswers[kOptionCount] = {};

// The engine's blocks come from the player's data partition, as string and array data do.
corvex::FixedMalloc* DataPartition() { return corvex::FixedMalloc::getFixedMalloc(corvex::FixedMalloc::kData); }

void* PlayerAllocate(FontEngineAllocator*, size_t size)
{
    corvex::FixedMalloc* m = DataPartition();
    return m ? m->alloc(size) : nullptr;
}

void PlayerFree(FontEngineAllocator*, void* block)
{
    corvex::FixedMalloc* m = DataPartition();
    // Nothing once the heap is gone: its pages went with it.
    if (!block || !m || !corvex::GCHeap::instance())
        return;
    m->free(block);
}

void* PlayerReallocate(FontEngineAllocator* allocator, void* block, size_t size)
{
    void* fresh = PlayerAllocate(allocator, size);
    if (!fresh || !block)
        return fresh;
    std::memcpy(fresh, block, std::min(DataPartition()->blockSize(block), size));
    PlayerFree(allocator, block);
    return fresh;
}

} // namespace

struct TextEngineService::EmbeddedFont {
    std::vector<uint8_t> bytes;
    FontTableSource* source = nullptr;
    FontFace* face = nullptr;
    EmbeddedFont* next = nullptr;
};

struct TextEngineService::FontProvider {
    FontLoader base;
    TextEngineService* service;
};

TextEngineService* TextEngineService::Get(int32_t* errorId)
{
    *errorId = 0;
    if (gService)
        return gService;
    auto* service = new TextEngineService;
    EngineStatus status = 0;
    service->Init(&status);
    // The service is kept only once complete.
    if (status != 0) {
        // A failed construction is an error whatever kind the status names.
        *errorId = StatusKindOf(status) == kKindNoMemory ? 1000 : 2161;
        delete service;
        return nullptr;
    }
    gService = service;
    ++gGeneration;
    // The engine's memory is the heap's: the service goes before the heap does.
    corvex::GCHeap::addDestroyHook(&ReleaseBeforeTheHeap, nullptr);
    return gService;
}

void TextEngineService::ReleaseBeforeTheHeap(void*) { Release(); }

void TextEngineService::Release()
{
    if (gService) {
        corvex::GCHeap::removeDestroyHook(&ReleaseBeforeTheHeap, nullptr);
        // What was made with its faces must look them up again.
        ++gGeneration;
    }
    delete gService;
    gService = nullptr;
}

uint32_t TextEngineService::Generation() { return gGeneration; }

int32_t TextEngineService::ErrorIdOf(EngineStatus status)
{
    // The kind alone decides: a status that names a site but no kind is no failure.
    const int32_t kind = StatusKindOf(status);
    if (kind == 0)
        return 0;
    return kind == kKindNoMemory ? 1000 : 2161;
}

FontEngineAllocator* TextEngineService::EngineAllocator()
{
    static FontEngineAllocator allocator{PlayerAllocate, PlayerReallocate, PlayerFree, QueryOption};
    return &allocator;
}

int TextEngineService::QueryOption(FontEngineAllocator*, int option)
{
    return option >= 0 && option < kOptionCount ? gOptionAnswers[option] : 0;
}

void TextEngineService::Init(EngineStatus* status)
{
    // 1. The listener knows its service.
    memoryListener_.service = this;
    // 2. The options.
    std::fill(std::begin(gOptionAnswers), std::end(gOptionAnswers), 1);
    // 3. The device-face cache.
    systemFontCache_ = CreateFontCache(EngineAllocator(), status);
    // 4. The heap's free requests purge the cache.
    if (corvex::GCHeap* heap = corvex::GCHeap::instance()) {
        heap->addStatusCallback(&memoryListener_);
        listening_ = true;
    }
    // 5. The layout engine's fallback lists, with this service as their font provider.
    provider_ = new FontProvider{{}, this};
    provider_->base.Load = [](FontLoader* self, FontEngineAllocator*, EngineStatus* s, void* descriptor,
                              void*) -> void* {
        auto* record = static_cast<const FallbackFontRecord*>(descriptor);
        if (!record)
            return nullptr;
        return reinterpret_cast<FontProvider*>(self)->service->FindSystemFont(s, record->name, record->nameLength,
                                                                              false, false);
    };
    if (*status == 0)
        layoutEngine_ = FallbackFontList::Create(EngineAllocator(), status, &provider_->base);
    // 7. The per-locale fallback fonts.
    if (*status == 0) {
        RegisterDefaultFallbackFonts(layoutEngine_);
        if (layoutEngine_->status != 0)
            *status = layoutEngine_->status;
    }
}

TextEngineService::~TextEngineService()
{
    // The characters' scalers stand on the faces.
    fontCharacters_.clear();
    while (EmbeddedFont* e = embeddedFonts_) {
        embeddedFonts_ = e->next;
        DestroyFontFace(e->face);
        e->source->Destroy(e->source);
        delete e;
    }
    if (layoutEngine_)
        FallbackFontList::Destroy(layoutEngine_, nullptr);
    if (systemFontCache_)
        DestroyFontCache(systemFontCache_);
    if (builtinFace_)
        DestroyFontFace(builtinFace_);
    if (builtinSource_)
        builtinSource_->Destroy(builtinSource_);
    if (listening_ && corvex::GCHeap::instance())
        corvex::GCHeap::instance()->removeStatusCallback(&memoryListener_);
    delete provider_;
}

FontFace* TextEngineService::FindSystemFont(EngineStatus* status, const uint16_t* name, uint32_t length, bool bold,
                                            bool italic)
{
    FontRequest request{name, length, bold ? 1 : 0, italic ? 1 : 0};
    return GetSystemFontFace(status, systemFontCache_, &request);
}

FontFace* TextEngineService::EmbeddedFontFace(EngineStatus* status, const uint8_t* bytes, size_t size)
{
    for (EmbeddedFont* e = embeddedFonts_; e; e = e->next)
        if (e->bytes.size() == size && std::memcmp(e->bytes.data(), bytes, size) == 0)
            return e->face;
    auto* e = new EmbeddedFont;
    e->bytes.assign(bytes, bytes + size);
    EngineStatus fresh = 0;
    e->source = CreateMemoryFontSource(EngineAllocator(), &fresh, e->bytes.data(), e->bytes.size(), nullptr);
    e->face = fresh == 0 ? CreateFontFace(EngineAllocator(), &fresh, e->source, 0) : nullptr;
    if (fresh != 0 || !e->face) {
        if (e->face)
            DestroyFontFace(e->face);
        if (e->source)
            e->source->Destroy(e->source);
        delete e;
        if (*status == 0)
            *status = fresh != 0 ? fresh : MakeStatus(0, 0, kKindMalformed);
        return nullptr;
    }
    e->next = embeddedFonts_;
    embeddedFonts_ = e;
    return e->face;
}

CharacterDef* TextEngineService::FontCharacterOf(FontFace* face)
{
    if (!face)
        return nullptr;
    std::unique_ptr<CharacterDef>& ch = fontCharacters_[face];
    if (!ch) {
        ch = std::make_unique<CharacterDef>();
        render::InitEngineFont(ch.get(), EngineAllocator(), face);
        // The glyph caches outlive the service: a later service's face at the same address is
        // another font.
        if (auto* data = render::EngineFontOf(ch.get()))
            data->fontIdentity = render::EngineFontIdentity(uint64_t(reinterpret_cast<uintptr_t>(face)) +
                                                            (uint64_t(gGeneration) << 40));
    }
    return ch.get();
}

FontFace* TextEngineService::GetBuiltinNotdefFace(EngineStatus* status)
{
    if (builtinFace_)
        return builtinFace_;
    EngineStatus fresh = 0;
    FontTableSource* source = CreateBuiltinFontSource(EngineAllocator(), &fresh);
    FontFace* face = fresh == 0 ? CreateFontFace(EngineAllocator(), &fresh, source, 0) : nullptr;
    if (fresh != 0 || !face) {
        if (face)
            DestroyFontFace(face);
        if (source)
            source->Destroy(source);
        *status = fresh != 0 ? fresh : MakeStatus(0, 0, kKindMalformed);
        return nullptr;
    }
    builtinSource_ = source;
    builtinFace_ = face;
    // Like an embedded face, it carries the font character that shows it, which names it
    // "Builtin-Notdef" to the line dump; the character is the service's.
    SetFaceUserData(face, FontCharacterOf(face), nullptr);
    return face;
}

void TextEngineService::OnMemoryStatus(int32_t status)
{
    if (status != corvex::kMemoryFreeRequest)
        return;
    TextEngineLock::IfFree([this] { PurgeFontCache(systemFontCache_); });
}

void TextEngineService::MemoryListener::memoryStatusChange(int32_t oldStatus, int32_t newStatus)
{
    // The heap's request to free memory comes as the pair (0, 0).
    if (oldStatus == corvex::kMemoryFreeRequest && newStatus == corvex::kMemoryFreeRequest)
        service->OnMemoryStatus(newStatus);
}

void TextEngineLock::Acquire(bool* held, bool tryMode)
{
    std::unique_lock<std::mutex> hold(gLockMutex);
    if (tryMode) {
        if (!gBusy)
            gBusy = *held = true;
        return;
    }
    gLockFree.wait(hold, [] { return !gBusy; });
    gBusy = *held = true;
}

void TextEngineLock::Release(bool* held)
{
    if (!*held)
        return;
    {
        std::lock_guard<std::mutex> hold(gLockMutex);
        gBusy = false;
    }
    gLockFree.notify_one();
    *held = false;
}
