// The script side of a movie of ActionScript 1 or 2 that a movie loaded: a plain display
// object for the loaded movie's root node. The machine keeps every such object in a list
// that does not keep them alive; one that becomes garbage takes its node out of the display
// list before it goes, so the loaded content does not stay on show without an owner.
// Calls between the two script worlds are not available in this player.
#pragma once

#include <cstdint>

#include "kestrel/api/DisplayObjectObject.h"

class PlayerAvmCore;

namespace kestrel_api {

class AVM1MovieObject : public DisplayObjectObject {
public:
    // The list's links hold an object's address minus 2^63, which the collector does not
    // take for a reference; 2^63 itself is the end of the list.
    static constexpr uintptr_t kNoMovie = uintptr_t(1) << 63;

    AVM1MovieObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~AVM1MovieObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;
    bool isAvm1Movie() const override { return true; }

    // The object for a loaded movie's root node, constructed; script errors of the
    // construction propagate.
    static AVM1MovieObject* CreateForNode(PlayerAvmCore* core, SObject* node);
    // Takes the node out of its parent in the display list and lets go of it.
    void ReleaseNode();
    // Before a collection: every listed object the collector did not mark releases its node.
    static void ReleaseUnmarked(PlayerAvmCore* core);
    // The machine goes: every listed object releases its node and leaves the list.
    static void ReleaseAll(PlayerAvmCore* core);

    static AVM1MovieObject* FromLink(uintptr_t link)
    {
        return link == kNoMovie ? nullptr : reinterpret_cast<AVM1MovieObject*>(link + kNoMovie);
    }
    static uintptr_t ToLink(const AVM1MovieObject* o)
    {
        return o ? reinterpret_cast<uintptr_t>(o) - kNoMovie : kNoMovie;
    }
    AVM1MovieObject* nextMovie() const { return FromLink(m_nextMovie); }

private:
    void unlink();

    PlayerAvmCore* m_core;
    uintptr_t m_nextMovie = kNoMovie;
    uintptr_t m_previousMovie = kNoMovie;
    bool m_unlinked = true;
    bool m_releasing = false;
    corvex::Atom m_interopValue;
};

class AVM1MovieClass : public DisplayObjectClass {
public:
    explicit AVM1MovieClass(corvex::VTable* cvtable);
    static corvex::ClassClosure* create(corvex::VTable* cvtable);
    static corvex::ScriptObject* createInstance(corvex::ClassClosure* cls);

    static bool get__interopAvailable(corvex::MethodEnv* env, AVM1MovieObject* self);
    static void _callAS2(corvex::MethodEnv* env, AVM1MovieObject* self, corvex::String* functionName,
                         corvex::ScriptObject* arguments);
    static void _setCallAS3(corvex::MethodEnv* env, AVM1MovieObject* self, corvex::ScriptObject* closure);
};

} // namespace kestrel_api
