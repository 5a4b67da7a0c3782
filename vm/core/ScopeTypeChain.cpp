/*
 * Builds the immutable descriptions of scope chains, each a header followed by one word per entry
 * in the same allocation. Every builder works out both lengths, calls allocate and then fills all
 * fullsize words. An entry is a traits pointer whose lowest bit may be the with-flag, so the words
 * are copied and compared whole but masked before they are traced.
 */
#include <cstring>
#include <new>
#include <vector>

#include "vm/core/ScopeChain.h"
#include "vm/exec/FrameState.h"

namespace corvex {

ScopeTypeChain* ScopeTypeChain::allocate(GC* gc, int32_t size, int32_t fullsize, Traits* traits) {
    void* mem = gc->allocExtra(sizeof(ScopeTypeChain), size_t(fullsize) * sizeof(uintptr_t), kAllocFlags);
    return ::new (mem) ScopeTypeChain(size, fullsize, traits);
}

ScopeTypeChain* ScopeTypeChain::create(GC* gc, Traits* traits, const ScopeTypeChain* outer,
                                       const uintptr_t* scopeEntries, int32_t scopeCount, Traits* append,
                                       Traits* extra) {
    int32_t outerSize = outer ? outer->size : 0;
    // With 2 outer entries, 1 scope entry, append and extra all present, size is 2 + 1 + 1 = 4 and
    // fullsize 5.
    int32_t size = outerSize + scopeCount + (append ? 1 : 0);
    int32_t fullsize = size + (extra ? 1 : 0);
    ScopeTypeChain* chain = allocate(gc, size, fullsize, traits);
    uintptr_t* e = chain->entries();
    int32_t j = 0;
    // Stops at the outer size, so the outer chain's own extra entry is not inherited.
    for (int32_t i = 0; i < outerSize; i++) e[j++] = outer->entries()[i];
    for (int32_t i = 0; i < scopeCount; i++) e[j++] = scopeEntries[i];
    if (append) e[j++] = reinterpret_cast<uintptr_t>(append);
    if (extra) e[j++] = reinterpret_cast<uintptr_t>(extra);
    return chain;
}

ScopeTypeChain* ScopeTypeChain::create(GC* gc, Traits* traits, const ScopeTypeChain* outer, const FrameState* state,
                                       Traits* append, Traits* extra) {
    std::vector<uintptr_t> scopes;
    if (state) {
        scopes.reserve(size_t(state->scopeDepth));
        for (int32_t i = 0; i < state->scopeDepth; i++) {
            const FrameValue& v = state->scopeValue(i);
            // The flag can share the word because it uses a pointer bit that alignment leaves at
            // zero.
            scopes.push_back(reinterpret_cast<uintptr_t>(v.traits) | (v.isWith ? kWithFlag : 0));
        }
    }
    return create(gc, traits, outer, scopes.data(), int32_t(scopes.size()), append, extra);
}

ScopeTypeChain* ScopeTypeChain::createFromTraitsArray(GC* gc, Traits* traits, Traits* const* list) {
    int32_t n = 0;
    while (list[n]) n++;
    // Three traits give size 2 and fullsize 3; an empty list gives 0 for both instead of a size of
    // -1.
    ScopeTypeChain* chain = allocate(gc, n ? n - 1 : 0, n, traits);
    for (int32_t i = 0; i < n; i++) chain->entries()[i] = reinterpret_cast<uintptr_t>(list[i]);
    return chain;
}

ScopeTypeChain* ScopeTypeChain::cloneWithNewTraits(GC* gc, Traits* t) {
    if (t == traits) return this;
    ScopeTypeChain* chain = allocate(gc, size, fullsize, t);
    std::memcpy(chain->entries(), entries(), size_t(fullsize) * sizeof(uintptr_t));
    return chain;
}

bool ScopeTypeChain::equals(const ScopeTypeChain* a, const ScopeTypeChain* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    if (a->size != b->size || a->fullsize != b->fullsize || a->traits != b->traits) return false;
    // Compares traits by identity, and the with-flags along with them.
    return std::memcmp(a->entries(), b->entries(), size_t(a->fullsize) * sizeof(uintptr_t)) == 0;
}

bool ScopeTypeChain::gcTrace(GC* gc, size_t) {
    gc->markItem(traits);
    // Runs to fullsize, because the extra entry must be kept alive too.
    for (int32_t i = 0; i < fullsize; i++) gc->markItem(entryTraits(i));
    return false;
}

}  // namespace corvex
