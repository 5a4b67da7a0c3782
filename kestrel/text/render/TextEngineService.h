#pragma once
// The player's side of the font engine: one process-wide service that owns the engine's
// allocator (the player's data partition), its cache of device font faces, the layout
// engine's fallback font lists over that cache and the built-in notdef face; the engine lock
// that serialises engine use across threads; and what an engine status means to a script.
// Knows nothing of the script machine: callers throw the error this gives them.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "gc/MemoryStatusCallback.h"
#include "modules/text/engine/EngineTypes.h"

struct CharacterDef;

namespace fontengine {
struct FallbackFontList;
struct FontCache;
struct FontFace;
}  // namespace fontengine

class TextEngineService {
public:
    // The process's service, made on first use (on the main thread); null, with the error a
    // script gets in *errorId (1000 or 2161), when the engine objects could not be made.
    static TextEngineService* Get(int32_t* errorId);
    // Destroys the process's service (the process's globals go); a later Get makes a new one.
    static void Release();
    // Changes whenever a service is made or released: faces of an earlier one are gone.
    static uint32_t Generation();

    // The script error of an engine status: 0 for none, 1000 when memory ran out, 2161 for any
    // other failure.
    static int32_t ErrorIdOf(fontengine::EngineStatus status);
    // The option answers the allocator gives the engine: options 0 to 3 are on, others off.
    static int QueryOption(fontengine::FontEngineAllocator* allocator, int option);

    // The engine's allocator: the process's, so that what was made through it can be freed
    // after the service went.
    static fontengine::FontEngineAllocator* EngineAllocator();
    fontengine::FontEngineAllocator* Allocator() { return EngineAllocator(); }
    fontengine::FontCache* SystemFontCache() { return systemFontCache_; }
    // The fallback lists that glyph mapping walks when a run's own font lacks a character.
    fontengine::FallbackFontList* LayoutEngine() { return layoutEngine_; }

    // The device face of a UTF-16 family name and style, cached; null when none is installed.
    fontengine::FontFace* FindSystemFont(fontengine::EngineStatus* status, const uint16_t* name, uint32_t length,
                                         bool bold, bool italic);
    // The face over an embedded font program (an OpenType font of a movie's DefineFont4 tag).
    // The service keeps its own copy of the bytes, so the face outlives the movie; programs
    // with the same bytes share one face. Null with the status when the bytes are no font.
    fontengine::FontFace* EmbeddedFontFace(fontengine::EngineStatus* status, const uint8_t* bytes, size_t size);
    // The built-in one-glyph face, made once; null with the status when it cannot be.
    fontengine::FontFace* GetBuiltinNotdefFace(fontengine::EngineStatus* status);

    // The font character over one of the service's faces (device or embedded), through which
    // the display list draws that face's glyphs: made on first use, kept as long as the
    // service. The engine lock must be held.
    CharacterDef* FontCharacterOf(fontengine::FontFace* face);

    // Answers a free request of the heap: the cached table data of every device face goes,
    // unless the engine is in use (the listener never waits).
    void OnMemoryStatus(int32_t status);

    ~TextEngineService();
    TextEngineService(const TextEngineService&) = delete;
    TextEngineService& operator=(const TextEngineService&) = delete;

private:
    TextEngineService() = default;
    static void ReleaseBeforeTheHeap(void*);
    // Steps of construction; the status keeps the first failure.
    void Init(fontengine::EngineStatus* status);

    struct MemoryListener : corvex::MemoryStatusCallback {
        TextEngineService* service = nullptr;
        void memoryStatusChange(int32_t oldStatus, int32_t newStatus) override;
    };
    // The layout engine's font provider: fallback descriptors to cached device faces.
    struct FontProvider;

    fontengine::FontCache* systemFontCache_ = nullptr;
    fontengine::FallbackFontList* layoutEngine_ = nullptr;
    FontProvider* provider_ = nullptr;
    struct EmbeddedFont;
    EmbeddedFont* embeddedFonts_ = nullptr;  // newest first
    fontengine::FontTableSource* builtinSource_ = nullptr;
    fontengine::FontFace* builtinFace_ = nullptr;
    MemoryListener memoryListener_;
    bool listening_ = false;
    std::unordered_map<fontengine::FontFace*, std::unique_ptr<CharacterDef>> fontCharacters_;
};

// The engine lock: a busy flag under a mutex with a condition, process-wide. Holders keep a
// "held" flag of their own, so that a release after a refused try does nothing.
class TextEngineLock {
public:
    // In try mode the flag is set only when the engine was free; otherwise waits for it.
    static void Acquire(bool* held, bool tryMode);
    static void Release(bool* held);
    // Runs `purge` only when the engine is free, holding it meanwhile; false when it was busy.
    template <class F> static bool IfFree(F purge)
    {
        bool held = false;
        Acquire(&held, true);
        if (!held)
            return false;
        purge();
        Release(&held);
        return true;
    }

    // Holds the lock for a scope.
    class Scope {
    public:
        Scope() { Acquire(&held_, false); }
        ~Scope() { Release(&held_); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        bool held_ = false;
    };
};
