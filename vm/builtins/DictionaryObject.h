// A dynamic object whose property names may also be objects, compared by identity and
// optionally held weakly. Its traits keep the dynamic table out of line, as a table
// object in the table slot, so string, number and object keys share one table.
#pragma once

#include <cstdint>

#include "vm/core/ScriptObject.h"

namespace corvex {

class AtomTableObject;
class MethodEnv;

class DictionaryObject : public ScriptObject {
public:
    DictionaryObject(VTable* vtable, ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    static DictionaryObject* create(VTable* ivtable, ScriptObject* delegate);

    // Makes the key table, weak-keyed or plain, replacing any table made before.
    void init(bool weakKeys);
    // The key table; a plain one is made on first use when init never ran (a subclass
    // that does not reach the constructor).
    AtomTableObject* keyTable();
    bool weakKeys();

    Atom getAtomProperty(Atom name) const override;
    void setAtomProperty(Atom name, Atom value) override;
    bool deleteAtomProperty(Atom name) override;
    bool hasAtomProperty(Atom name) const override;
    int32_t nextNameIndex(int32_t index) override;
    Atom nextName(int32_t index) override;
    Atom nextValue(int32_t index) override;

    // The native of the block's private init(weakKeys).
    static void nativeInit(MethodEnv* env, DictionaryObject* self, bool weakKeys);
};

}  // namespace corvex
