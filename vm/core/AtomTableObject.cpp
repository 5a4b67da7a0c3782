/*
 * Allocates collected objects that embed an atom table and lays weak keys or weak values over it.
 * On the weak side a pointer atom enters the table as its weak reference, tagged as a double, so
 * the table does not keep the object alive; reading a weak value turns the reference back into the
 * object's own atom. Dead entries go when a read or an enumeration meets one, and in bulk before a
 * full table grows.
 */
#include "vm/core/AtomTableObject.h"

#include <new>

#include "vm/builtins/String.h"
#include "vm/core/ScriptObject.h"
#include "vm/exec/Namespace.h"

namespace corvex {

namespace {
template <class T>
T* make(GC* gc, int32_t capacity) {
    T* t = ::new (gc->alloc(sizeof(T), AtomTableObject::kAllocFlags)) T();
    t->table.initialize(gc, capacity);
    return t;
}
}  // namespace

AtomTableObject* AtomTableObject::create(GC* gc, int32_t capacity) {
    return make<AtomTableObject>(gc, capacity);
}
WeakKeyAtomTable* WeakKeyAtomTable::create(GC* gc, int32_t capacity) { return make<WeakKeyAtomTable>(gc, capacity); }
WeakValueAtomTable* WeakValueAtomTable::create(GC* gc, int32_t capacity) {
    return make<WeakValueAtomTable>(gc, capacity);
}
AtomTableHolder* AtomTableHolder::create(GC* gc, int32_t capacity) {
    AtomTableHolder* h = ::new (gc->alloc(sizeof(AtomTableHolder), AtomTableObject::kAllocFlags)) AtomTableHolder();
    h->table.initialize(gc, capacity);
    return h;
}

bool AtomTableObject::gcTrace(GC* gc, size_t) {
    table.gcTrace(gc);
    return false;
}

size_t AtomTableObject::bytesUsed() const {
    size_t words = table.capacity() + (table.hasEnumerationCache() ? 2 : 0);
    return gcSizeOf(this) + words * 8;
}

Atom AtomTableObject::weakAtom(Atom a) {
    uintptr_t k = atomKind(a);
    // These atoms carry no object and pass through unchanged. A number's cell does not: it gets a
    // weak reference too, so on the weak side tag 7 with a pointer means a reference.
    if (a == undefinedAtom || k == kBooleanType || k == kIntptrType || isNull(a)) return a;
    void* object = atomPtr(a);
    return Atom(reinterpret_cast<uintptr_t>(GC::getGC(object)->getWeakReference(object))) | kDoubleType;
}

bool AtomTableObject::isDeadWeakAtom(Atom a) {
    if (atomKind(a) != kDoubleType || a < 8) return false;
    return static_cast<GCWeakReference*>(atomPtr(a))->get() == nullptr;
}

// The object behind a weak value, as its own atom.
Atom AtomTableObject::resolveWeakAtom(Atom a) {
    if (atomKind(a) != kDoubleType || a < 8) return a;
    void* object = static_cast<GCWeakReference*>(atomPtr(a))->get();
    if (!object) return undefinedAtom;
    // Only blocks of counted objects may be cast to RCObject. A number's cell fails this test and
    // leaves below with its double tag.
    RCObject* rc = gcBlockOf(object)->rcObjects ? static_cast<RCObject*>(object) : nullptr;
    if (rc) {
        if (String* s = dynamic_cast<String*>(rc)) return s->toAtom();
        if (Namespace* ns = dynamic_cast<Namespace*>(rc)) return ns->toAtom();
        if (ScriptObject* o = dynamic_cast<ScriptObject*>(rc)) return o->toAtom();
    }
    return Atom(reinterpret_cast<uintptr_t>(object)) | kDoubleType;
}

void AtomTableObject::removeDeadEntries(bool inKeys) {
    Atom* a = table.atoms();
    const uint32_t cap = table.capacity();
    for (uint32_t i = 0; i < cap; i += 2) {
        Atom k = a[i];
        if (k == AtomHashtable::kEmpty || k == AtomHashtable::kDeleted) continue;
        // The scan keeps its array pointer and capacity across this call, so it relies on remove
        // leaving the storage in place.
        if (isDeadWeakAtom(inKeys ? k : a[i + 1])) table.remove(k);
    }
}

void AtomTableObject::addWithCleanup(Atom key, Atom value, Toplevel* toplevel, bool weakKeysSide) {
    if (table.put(key, value) && table.isFull()) {
        // Dead entries go first because grow rehashes in place when deleted ones exist. With 16
        // words, isFull turns true at six entries: 5 * 7 = 35 >= 32.
        removeDeadEntries(weakKeysSide);
        table.grow(toplevel);
    }
}

int32_t WeakKeyAtomTable::next(int32_t index) {
    for (;;) {
        int32_t n = table.next(index);
        if (!n || !isDeadWeakAtom(table.keyAt(n))) return n;
        table.removeAt(n);
    }
}

void WeakKeyAtomTable::add(Atom key, Atom value, Toplevel* toplevel) {
    addWithCleanup(weakAtom(key), value, toplevel, true);
}

void WeakValueAtomTable::add(Atom key, Atom value, Toplevel* toplevel) {
    addWithCleanup(key, weakAtom(value), toplevel, false);
}

Atom WeakValueAtomTable::get(Atom key) {
    Atom v = table.get(key);
    if (v == undefinedAtom) return v;
    if (isDeadWeakAtom(v)) {
        remove(key);
        return undefinedAtom;
    }
    return resolveWeakAtom(v);
}

Atom WeakValueAtomTable::remove(Atom key) { return resolveWeakAtom(table.remove(key)); }

}  // namespace corvex
