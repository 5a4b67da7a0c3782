#include "vm/builtins/SharedWrapperTable.h"

#include <map>
#include <mutex>
#include <utility>

#include "gc/GC.h"

namespace corvex {

namespace {

typedef std::map<std::pair<const Toplevel*, const void*>, ScriptObject*> WrapperMap;

std::mutex gWrappersLock;
WrapperMap& wrappers() {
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
    auto found = wrappers().find({t, shared});
    if (found == wrappers().end() || isDying(found->second)) return nullptr;
    return found->second;
}

ScriptObject* SharedWrapperTable::findOrAdd(Toplevel* t, const void* shared, ScriptObject* candidate) {
    std::lock_guard<std::mutex> locked(gWrappersLock);
    ScriptObject*& slot = wrappers()[{t, shared}];
    if (!slot || isDying(slot)) slot = candidate;
    return slot;
}

void SharedWrapperTable::remove(Toplevel* t, const void* shared, ScriptObject* object) {
    std::lock_guard<std::mutex> locked(gWrappersLock);
    auto found = wrappers().find({t, shared});
    if (found != wrappers().end() && found->second == object) wrappers().erase(found);
}

}  // namespace corvex
