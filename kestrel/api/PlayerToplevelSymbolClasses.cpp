// The links between a world's classes and the library symbols of its movies: each movie's own
// map, and the world's list of the movies that have one.
#include <algorithm>

#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/player/IntervalMgr.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"

using namespace corvex;

// Keeps, for each movie, two lookups between classes and library characters, and answers queries
// by walking the movies in the order they were listed. Each entry holds one reference on its
// movie's counted handle, taken when the movie is listed and given back once: when the entry is
// dropped or, for those still listed, here. A handle whose target is null stands for a movie that
// went, so lookups test the target before using an entry. Linking lists the movie first; byte
// arrays then find their starting data through the same class lookup.
PlayerToplevel::~PlayerToplevel() {
    for (SymbolClassMovie& m : m_symbolClassMovies) m.movie->Release();
}

// The test itself releases the handle, so an entry must leave the list in the same pass; the
// survivors keep their order, on which the lookups depend.
void PlayerToplevel::compactSymbolClassMovies() {
    auto gone = std::remove_if(m_symbolClassMovies.begin(), m_symbolClassMovies.end(), [](SymbolClassMovie& m) {
        if (m.movie->target) return false;
        m.movie->Release();
        return true;
    });
    m_symbolClassMovies.erase(gone, m_symbolClassMovies.end());
}

// The pointer is into the vector, so it holds only until an entry is added or erased.
PlayerToplevel::SymbolClassMovie* PlayerToplevel::symbolClassesOf(const ScriptPlayer* movie) {
    for (SymbolClassMovie& m : m_symbolClassMovies)
        if (movie && m.movie->target == movie) return &m;
    return nullptr;
}

bool PlayerToplevel::registerSymbolClassMovie(ScriptPlayer* movie) {
    // Runs even for a null or already listed movie, so gone entries are cleared on every call.
    compactSymbolClassMovies();
    if (!movie || symbolClassesOf(movie)) return false;
    CountedHandle<ScriptPlayer>* handle = movie->GetMovieHandle();
    handle->Retain();
    m_symbolClassMovies.push_back({handle, {}, {}, {}});
    return true;
}

void PlayerToplevel::linkSymbol(ScriptPlayer* movie, CharacterDef* character, ClassClosure* cls) {
    registerSymbolClassMovie(movie);
    // Looked up only after the registration, which may move the entries.
    SymbolClassMovie* m = symbolClassesOf(movie);
    if (!m || !character || !cls) return;
    if (std::find(m->classes.begin(), m->classes.end(), cls) == m->classes.end()) {
        // The list is this world's to mark: a collection under way must see the class.
        m->classes.push_back(nullptr);
        GC::writeBarrier(GC::getGC(this), this, &m->classes.back(), cls);
    }
    // Neither emplace replaces an entry. If characters A and B are linked to class X in turn, X
    // keeps A, while both A and B lead to X.
    m->characterOfClass.emplace(cls->ivtable()->traits, character);
    if (m->classOfCharacter.emplace(character, cls).second) character->flags |= CharacterDef::kFlagClassBound;
}

CharacterDef* PlayerToplevel::findCharacterForClass(Traits* instanceTraits, int32_t kind) {
    for (SymbolClassMovie& m : m_symbolClassMovies) {
        if (!m.movie->target) continue;
        // The whole base chain is tried within one movie before the next, so an earlier movie's
        // link to a base class wins over a later movie's link to the class itself.
        for (Traits* t = instanceTraits; t; t = t->base()) {
            auto found = m.characterOfClass.find(t);
            if (found == m.characterOfClass.end()) continue;
            CharacterDef* character = found->second;
            // A loaded movie's main timeline is a sprite too.
            const int32_t its = character->type == kCharSpriteExternal || character->type == kCharRoot
                                    ? int32_t(kCharSprite)
                                    : character->type;
            if (kind == -1 || its == kind) return character;
            // A symbol of the wrong kind for its class: the movie is broken.
            playerCore()->haltPlayer();
            // The search ends at the first link found: a wrong kind throws rather than trying
            // further bases or movies.
            throwPlayerError(PlayerAvmCore::kInvalidSWFErrorClass, PlayerErrorId::kInvalidSwf,
                             urlOf(currentSecurityContext()));
        }
    }
    return nullptr;
}

void PlayerToplevel::loadEmbeddedBytes(ScriptObject* byteArray) {
    // Most byte arrays are plain ones, whose class no movie links.
    if (m_symbolClassMovies.empty() || !byteArray) return;
    const CharacterDef* data = findCharacterForClass(byteArray->traits(), kCharBinaryData);
    const uint8_t* bytes = data ? data->Data() : nullptr;
    // The smaller of the tag's length and what follows its offset: 100 bytes declared at offset
    // 950 of a 1000-byte buffer give 50. An offset at or past the end gives zero or less, and the
    // array stays as it was.
    if (!bytes) return;
    // A tag cut short by the end of the file holds what the file has.
    const int64_t length = std::min<int64_t>(data->dataLength, int64_t(data->movie->Buffer()->length) - data->dataOffset);
    if (length <= 0) return;
    ByteArray& array = static_cast<ByteArrayObject*>(byteArray)->byteArray();
    array.write(bytes, uint32_t(length));
    // Script reads from the first byte of the data.
    array.position = 0;
}

ClassClosure* PlayerToplevel::findClassForCharacter(const CharacterDef* character) {
    for (SymbolClassMovie& m : m_symbolClassMovies) {
        if (!m.movie->target) continue;
        auto found = m.classOfCharacter.find(character);
        if (found != m.classOfCharacter.end()) return found->second;
    }
    return nullptr;
}

ScriptPlayer* PlayerToplevel::firstSymbolClassMovie() {
    for (SymbolClassMovie& m : m_symbolClassMovies)
        if (m.movie->target) return m.movie->target;
    return nullptr;
}

void PlayerToplevel::dropIntervalsOfMovies(IntervalMgr* intervals) {
    if (!intervals) return;
    for (SymbolClassMovie& m : m_symbolClassMovies)
        if (m.movie->target) intervals->RemoveOwnedBy(m.movie->target);
}

void PlayerToplevel::forgetSymbolClassMovie(const ScriptPlayer* movie) {
    // Entries of movies already gone are dropped along with the named one, so a null movie only
    // clears those.
    auto gone = std::remove_if(m_symbolClassMovies.begin(), m_symbolClassMovies.end(), [&](SymbolClassMovie& m) {
        if (m.movie->target && m.movie->target != movie) return false;
        m.movie->Release();
        return true;
    });
    m_symbolClassMovies.erase(gone, m_symbolClassMovies.end());
}
