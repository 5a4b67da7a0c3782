/*
 * Maps a toplevel plus a shared record's address or a copy id to a script object, in one
 * process-wide map under one mutex. Lookups treat an object that its collector is about to
 * finalize as absent, and findOrAdd gives its slot to the new candidate, so a dead object's own
 * removal may come after its successor is registered.
 */
#include "vm/builtins/SharedWrapperTable.h"

#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "gc/GC.h"

namespace corvex {

namespace {

// Records and copy ids are kept apart: an id is a number, not an address.
enum Space : uint8_t { kRecord, kCopyId };
// Toplevel and space come first in the order, so the copy ids of one toplevel lie side by side,
// which removeCopies relies on.
typedef std::tuple<const Toplevel*, Space, uintptr_t> Key;
typedef std::map<Key, ScriptObject*> WrapperMap;

Key recordKey(const Toplevel* t, const void* shared) { return {t, kRecord, reinterpret_cast<uintptr_t>(shared)}; }

std::mutex gWrappersLock;
WrapperMap& wrappers() {
    // Never deleted, so the map stays usable during static destruction.
    static WrapperMap* map = new WrapperMap();
    return *map;
}

// Unmarked while its collector sweeps: dead, only not finalized yet.
bool isDying(ScriptObject* o) {
    GC* gc = GC::getGC(o);
    return gc->isSweeping() && !GC::isMarked(o);
}

}  // namespace

ScriptObject* SharedWrapperTable::find(Toplevel* t, const void* shared) {
    std::lock_guard<std::mutex> locked(gWrappersLock);
    auto found = wrappers().find(recordKey(t, shared));
    if (found == wrappers().end() || isDying(found->second)) return nullptr;
    return found->second;
}

ScriptObject* SharedWrapperTable::findOrAdd(Toplevel* t, const void* shared, ScriptObject* candidate) {
    std::lock_guard<std::mutex> locked(gWrappersLock);
    // A key not yet present gets a null slot here, which the candidate then fills.
    ScriptObject*& slot = wrappers()[recordKey(t, shared)];
    if (!slot || isDying(slot)) slot = candidate;
    return slot;
}

void SharedWrapperTable::remove(Toplevel* t, const void* shared, ScriptObject* object) {
    std::lock_guard<std::mutex> locked(gWrappersLock);
    auto found = wrappers().find(recordKey(t, shared));
    // The comparison protects a successor that findOrAdd put under the same key.
    if (found != wrappers().end() && found->second == object) wrappers().erase(found);
}

ScriptObject* SharedWrapperTable::findCopy(Toplevel* t, uint64_t id) {
    std::lock_guard<std::mutex> locked(gWrappersLock);
    auto found = wrappers().find(Key{t, kCopyId, uintptr_t(id)});
    if (found == wrappers().end() || isDying(found->second)) return nullptr;
    return found->second;
}

void SharedWrapperTable::addCopy(Toplevel* t, uint64_t id, ScriptObject* object) {
    std::lock_guard<std::mutex> locked(gWrappersLock);
    wrappers()[Key{t, kCopyId, uintptr_t(id)}] = object;
}

void SharedWrapperTable::removeCopies(Toplevel* t, ScriptObject* object) {
    std::lock_guard<std::mutex> locked(gWrappersLock);
    WrapperMap& map = wrappers();
    auto it = map.lower_bound(Key{t, kCopyId, 0});
    while (it != map.end() && std::get<0>(it->first) == t && std::get<1>(it->first) == kCopyId) {
        if (it->second == object) it = map.erase(it);
        else ++it;
    }
}

}  // namespace corvex
