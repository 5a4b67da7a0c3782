// Collected objects around an inline atom table: strong keys and values, object keys
// held weakly, object values held weakly, and a plain holder.
#pragma once

#include <cstddef>

#include "gc/GC.h"
#include "vm/core/AtomHashtable.h"

namespace corvex {

class Toplevel;

class AtomTableObject : public GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags = GCAllocFlags::Zero | GCAllocFlags::ContainsPointers |
                                            GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;
    static AtomTableObject* create(GC* gc, int32_t capacity);
    ~AtomTableObject() override { table.destroy(); }
    bool gcTrace(GC* gc, size_t cursor) override;

    virtual int32_t next(int32_t index) { return table.next(index); }
    virtual void add(Atom key, Atom value, Toplevel* toplevel = nullptr) { table.add(key, value, toplevel); }
    virtual Atom get(Atom key) { return table.get(key); }
    virtual Atom remove(Atom key) { return table.remove(key); }
    virtual bool contains(Atom key) { return table.contains(key); }
    virtual bool weakKeys() const { return false; }
    virtual bool weakValues() const { return false; }
    virtual size_t bytesUsed() const;

    AtomHashtable table;

    // Pointer atoms stand in the table as their weak reference, tagged 7.
    static Atom weakAtom(Atom a);
    // The object behind a weak atom, as its own atom (undefined once it is gone); any
    // other atom unchanged.
    static Atom resolveWeakAtom(Atom a);

protected:
    static bool isDeadWeakAtom(Atom a);
    void removeDeadEntries(bool inKeys);
    void addWithCleanup(Atom key, Atom value, Toplevel* toplevel, bool weakKeysSide);
};

class WeakKeyAtomTable : public AtomTableObject {
public:
    static WeakKeyAtomTable* create(GC* gc, int32_t capacity);
    int32_t next(int32_t index) override;
    void add(Atom key, Atom value, Toplevel* toplevel = nullptr) override;
    Atom get(Atom key) override { return table.get(weakAtom(key)); }
    Atom remove(Atom key) override { return table.remove(weakAtom(key)); }
    bool contains(Atom key) override { return table.contains(weakAtom(key)); }
    bool weakKeys() const override { return true; }
};

class WeakValueAtomTable : public AtomTableObject {
public:
    static WeakValueAtomTable* create(GC* gc, int32_t capacity);
    void add(Atom key, Atom value, Toplevel* toplevel = nullptr) override;
    Atom get(Atom key) override;
    Atom remove(Atom key) override;
    bool weakValues() const override { return true; }
};

class AtomTableHolder : public GCFinalizedObject {
public:
    static AtomTableHolder* create(GC* gc, int32_t capacity);
    ~AtomTableHolder() override { table.destroy(); }
    bool gcTrace(GC* gc, size_t) override {
        table.gcTrace(gc);
        return false;
    }
    AtomHashtable table;
};

}  // namespace corvex
