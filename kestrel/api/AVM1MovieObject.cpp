#include "kestrel/api/AVM1MovieObject.h"

#include "gc/GC.h"
#include "gc/GCRoot.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/render/SObject.h"
#include "vm/core/MethodEnv.h"

using namespace corvex;

namespace kestrel_api {

AVM1MovieObject::AVM1MovieObject(VTable* vtable, ScriptObject* delegate)
    : DisplayObjectObject(vtable, delegate), m_core(static_cast<PlayerAvmCore*>(vtable->core())),
      m_interopValue(nullObjectAtom)
{
    // Pushed at the head of the machine's list.
    m_nextMovie = m_core->avm1Movies;
    if (AVM1MovieObject* head = FromLink(m_core->avm1Movies))
        head->m_previousMovie = ToLink(this);
    m_core->avm1Movies = ToLink(this);
    m_unlinked = false;
}

AVM1MovieObject::~AVM1MovieObject()
{
    ReleaseNode();
    unlink();
    m_interopValue = nullObjectAtom;
}

bool AVM1MovieObject::gcTrace(corvex::GC* gc, size_t cursor)
{
    if (cursor == 0 && isObjectAtom(m_interopValue))
        gc->markItem(atomPtr(m_interopValue));
    return DisplayObjectObject::gcTrace(gc, cursor);
}

void AVM1MovieObject::unlink()
{
    if (m_unlinked)
        return;
    AVM1MovieObject* next = FromLink(m_nextMovie);
    AVM1MovieObject* previous = FromLink(m_previousMovie);
    if (next)
        next->m_previousMovie = m_previousMovie;
    if (previous)
        previous->m_nextMovie = m_nextMovie;
    else
        m_core->avm1Movies = m_nextMovie;
    m_nextMovie = m_previousMovie = kNoMovie;
    m_unlinked = true;
}

void AVM1MovieObject::ReleaseNode()
{
    SObject* n = node;
    if (!n || !timeline || (n->flags & SObject::kRemoving))
        return;
    n->flags |= SObject::kRemoving;
    DisplayNodeHost* host = m_core->nodeHost();
    if (!host || !host->RemoveMovieNode(n))
        n->flags &= ~SObject::kRemoving;
    node = nullptr;
}

void AVM1MovieObject::ReleaseUnmarked(PlayerAvmCore* core)
{
    for (AVM1MovieObject* o = FromLink(core->avm1Movies); o; o = o->nextMovie())
        if (!corvex::GC::isMarked(o))
            o->ReleaseNode();
}

void AVM1MovieObject::ReleaseAll(PlayerAvmCore* core)
{
    while (AVM1MovieObject* o = FromLink(core->avm1Movies)) {
        o->ReleaseNode();
        o->unlink();
    }
}

AVM1MovieObject* AVM1MovieObject::CreateForNode(PlayerAvmCore* core, SObject* node)
{
    ClassClosure* cls = core->findClassByName("kestrel.display.AVM1Movie");
    // The object stands for the node before its constructor runs.
    auto* made = static_cast<AVM1MovieObject*>(cls->ivtable()->createInstance(cls));
    made->node = node;
    made->timeline = node ? node->ownThread : nullptr;
    made->character = node ? node->character : nullptr;
    Atom argv[1] = {made->toAtom()};
    if (MethodEnv* init = cls->ivtable()->init)
        init->coerceEnter(0, argv);
    return made;
}

AVM1MovieClass::AVM1MovieClass(VTable* cvtable) : DisplayObjectClass(cvtable, createInstance) {}

ClassClosure* AVM1MovieClass::create(VTable* cvtable)
{
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(AVM1MovieClass))) AVM1MovieClass(cvtable);
}

ScriptObject* AVM1MovieClass::createInstance(ClassClosure* cls)
{
    return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(AVM1MovieObject)))
        AVM1MovieObject(cls->ivtable(), cls->prototypePtr());
}

bool AVM1MovieClass::get__interopAvailable(MethodEnv*, AVM1MovieObject*) { return false; }

void AVM1MovieClass::_callAS2(MethodEnv*, AVM1MovieObject*, String*, ScriptObject*) {}

void AVM1MovieClass::_setCallAS3(MethodEnv*, AVM1MovieObject*, ScriptObject*) {}

} // namespace kestrel_api
