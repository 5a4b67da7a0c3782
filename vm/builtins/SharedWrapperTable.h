// The script object that each toplevel has for a record shared between workers (a
// mutex or condition state, a byte array's shared bytes), so that a record received
// twice gives the same object; and the byte array each toplevel has for a copy sent to
// another worker, by the copy's id, so that the sender gets its own array back and a
// receiver one array however often it asks.
// Objects take themselves out when they die; an object that the running collection is
// about to finalize is no longer found.
#pragma once

#include <cstdint>

namespace corvex {

class ScriptObject;
class Toplevel;

class SharedWrapperTable {
public:
    static ScriptObject* find(Toplevel* t, const void* shared);
    // Registers candidate unless an object is registered already; answers the
    // registered one.
    static ScriptObject* findOrAdd(Toplevel* t, const void* shared, ScriptObject* candidate);
    // Only when object is the one registered.
    static void remove(Toplevel* t, const void* shared, ScriptObject* object);

    // The object registered in t for the copy with this id, or null.
    static ScriptObject* findCopy(Toplevel* t, uint64_t id);
    static void addCopy(Toplevel* t, uint64_t id, ScriptObject* object);
    // Every copy id under which object is registered in t.
    static void removeCopies(Toplevel* t, ScriptObject* object);
};

}  // namespace corvex
