// The script object that each toplevel has for a record shared between workers (a
// mutex or condition state), so that a record received twice gives the same object.
// Objects take themselves out when they die; an object that the running collection is
// about to finalize is no longer found.
#pragma once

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
};

}  // namespace corvex
