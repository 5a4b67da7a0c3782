#include "vm/builtins/DictionaryObject.h"

#include <new>

#include "vm/core/AtomTableObject.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MemoryObserver.h"
#include "vm/core/RawMemory.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"

namespace corvex {

namespace {
// Room for two entries at first; the table grows as any dynamic table does.
constexpr int32_t kInitialCapacity = 2;
}  // namespace

DictionaryObject* DictionaryObject::create(VTable* ivtable, ScriptObject* delegate) {
    return ::new (ClassClosure::allocInstance(ivtable, sizeof(DictionaryObject))) DictionaryObject(ivtable, delegate);
}

void DictionaryObject::init(bool weakKeys) {
    GC* g = gc();
    AtomTableObject* table = weakKeys ? WeakKeyAtomTable::create(g, kInitialCapacity)
                                      : AtomTableObject::create(g, kInitialCapacity);
    GC::writeBarrier(g, this, slotBase() + traits()->hashTableOffset, table);
    if (MemoryObserver* o = g->getMemoryObserver()) o->onTableAttached(this, &table->table);
}

AtomTableObject* DictionaryObject::keyTable() {
    uint8_t* slot = slotBase() + traits()->hashTableOffset;
    if (!loadRaw<AtomTableObject*>(slot)) getTable();
    return loadRaw<AtomTableObject*>(slot);
}

bool DictionaryObject::weakKeys() { return keyTable()->weakKeys(); }

void DictionaryObject::nativeInit(MethodEnv*, DictionaryObject* self, bool weakKeys) { self->init(weakKeys); }

// Object names are keys by identity; every other name is an ordinary dynamic property
// name, so 1 and "1" meet in the same entry.

Atom DictionaryObject::getAtomProperty(Atom name) const {
    if (isObjectAtom(name)) return const_cast<DictionaryObject*>(this)->keyTable()->get(name);
    return ScriptObject::getAtomProperty(name);
}

void DictionaryObject::setAtomProperty(Atom name, Atom value) {
    if (isObjectAtom(name)) return keyTable()->add(name, value, toplevel());
    ScriptObject::setAtomProperty(name, value);
}

bool DictionaryObject::deleteAtomProperty(Atom name) {
    if (!isObjectAtom(name)) return ScriptObject::deleteAtomProperty(name);
    keyTable()->remove(name);
    return true;
}

bool DictionaryObject::hasAtomProperty(Atom name) const {
    if (isObjectAtom(name)) return const_cast<DictionaryObject*>(this)->keyTable()->contains(name);
    return ScriptObject::hasAtomProperty(name);
}

// The walk goes through the table object, so a weak-keyed one drops entries whose key
// object is gone as it passes them.
int32_t DictionaryObject::nextNameIndex(int32_t index) { return keyTable()->next(index); }

Atom DictionaryObject::nextName(int32_t index) {
    const Atom key = keyTable()->table.keyAt(index);
    if (key <= undefinedAtom) return nullStringAtom;
    return AtomTableObject::resolveWeakAtom(key);
}

Atom DictionaryObject::nextValue(int32_t index) {
    AtomHashtable& table = keyTable()->table;
    if (table.keyAt(index) <= undefinedAtom) return nullStringAtom;
    return table.valueAt(index);
}

}  // namespace corvex
