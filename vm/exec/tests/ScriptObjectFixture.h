// Script objects of types made from trait declarations, for tests of the object model
// and of the operations on any value.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "vm/core/ClassClosure.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/VTable.h"
#include "vm/core/tests/NativeTestVTable.h"
#include "vm/exec/tests/TraitsBindingsFixture.h"

namespace corvex {
namespace {

// A function stand-in: answers a fixed value and remembers its receiver.
class Callable : public ScriptObject {
public:
    Callable(VTable* vtable, Atom result) : ScriptObject(vtable, nullptr), result(result) {}
    Atom call(int32_t argc, Atom* argv) override {
        calls++;
        // The receiver comes in argv[0] and argc leaves it out, so even a call with argc 0 must
        // pass an array of at least one atom.
        receiver = argv[0];
        lastArgc = argc;
        return result;
    }
    Atom result;  // a primitive or an object kept alive elsewhere
    Atom receiver = 0;
    int32_t lastArgc = -1;
    int calls = 0;
};

// Pairs go in as they are reported, owner first, so a test can check both how many blocks an
// object owns and whom they are charged to.
struct Collected : OwnedBlockVisitor {
    void block(const void* owner, const void* b) override { blocks.push_back({owner, b}); }
    std::vector<std::pair<const void*, const void*>> blocks;
};

class ScriptObjectTest : public TraitsBindingsTest {
protected:
    // The two extra names go in before finishPool() since tests declare a slot and a type with
    // them in this pool; the pool in turn must exist before the builtins and the two shared types
    // built on it.
    void SetUp() override {
        TraitsBindingsTest::SetUp();
        name("length");
        name("Foo");
        pool = finishPool();
        makeBuiltins(pool);
        sealedType = type(pool, object, {});
        resolve(sealedType);
        dynamicType = type(pool, object, {});
        // Set before resolve(), so that the type is already dynamic when it is resolved; tests
        // that declare dynamic types of their own keep the same order.
        dynamicType->flags |= Traits::kDynamic;
        resolve(dynamicType);
    }

    VTable* vtableOf(Traits* t) {
        VTable* v = VTable::create(core, t, nullptr, holder->toplevel);
        keeper->objects.push_back(v);
        return v;
    }
    ScriptObject* make(Traits* t, ScriptObject* proto = nullptr) {
        // The size comes from the type and not from sizeof(ScriptObject), so that declared slots
        // have room too; hence the raw allocation with the constructor run in place.
        void* mem = gc->alloc(t->totalSize, ScriptObject::kAllocFlags);
        ScriptObject* o = ::new (mem) ScriptObject(vtableOf(t), proto);
        keep(o);
        return o;
    }
    // A counted object that the root holds: a count keeps the reaper away from it.
    void keep(ScriptObject* o) {
        o->incrementRef();
        keeper->objects.push_back(o);
    }
    ScriptObject* dyn(ScriptObject* proto = nullptr) { return make(dynamicType, proto); }
    ScriptObject* sealed(ScriptObject* proto = nullptr) { return make(sealedType, proto); }
    Callable* callable(Atom result) {
        VTable* v = newNativeTestVTable(core, holder->toplevel, sizeof(Callable), "Callable");
        Callable* c = new (gc.get(), Callable::kAllocFlags) Callable(v, result);
        keep(c);
        return c;
    }
    Atom key(const char* text) { return core->internStringLatin1(text)->toAtom(); }
    // Unlike key(), this does not intern the text, so the atom suits values and not property keys.
    Atom s(const char* text) { return str(text)->toAtom(); }
    std::string textOf(Atom a) { return text(core->string(a)); }
    template <class F>
    CaughtError fails(F f) {
        return catchScriptError(core, f);
    }
    Multiname publicName(const char* n) { return Multiname(core->getPublicNamespace(), core->internStringLatin1(n)); }

    PoolObject* pool = nullptr;
    Traits* sealedType = nullptr;
    Traits* dynamicType = nullptr;
};

void expectError(const CaughtError& e, int32_t classNumber, int32_t id) {
    EXPECT_TRUE(e.thrown);
    EXPECT_EQ(e.classNumber, classNumber);
    EXPECT_EQ(e.id, id);
}

}  // namespace
}  // namespace corvex
