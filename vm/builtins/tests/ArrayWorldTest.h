// A test toplevel with dynamic Object and Array types and Array's class object, for
// the natives that answer arrays. Objects handed to keep stay alive (and counted) until
// tear-down.
#pragma once

#include <functional>
#include <new>
#include <type_traits>
#include <utility>

#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/core/tests/NativeTestVTable.h"
#include "vm/exec/tests/ToplevelVMTest.h"

namespace corvex {

// A function value: an instance of the toplevel's Function class that runs `body`.
class Fn : public ScriptObject {
public:
    Fn(VTable* vtable, std::function<Atom(int32_t, Atom*)> f) : ScriptObject(vtable, nullptr), body(std::move(f)) {}
    Atom call(int32_t argc, Atom* argv) override { return body(argc, argv); }
    std::function<Atom(int32_t, Atom*)> body;
};

class ArrayWorldTest : public ToplevelVMTest {
protected:
    void SetUp() override {
        ToplevelVMTest::SetUp();
        buildWorld();
    }
    // Makes the world (again, after the collector was made anew).
    void buildWorld() {
        delete kept;
        kept = new KeptObjects(gc.get());
        Toplevel* t = holder->toplevel;
        Traits* object = dynamicTraits(nullptr, uint16_t(Traits::kPlainObjectSize));
        object->builtinType = BUILTIN_object;
        Traits* array = dynamicTraits(object, uint16_t(sizeof(ArrayObject)));
        array->builtinType = BUILTIN_array;
        core->setBuiltinTraits(BUILTIN_array, array);
        objectVT = keep(VTable::create(core, object, nullptr, t));
        arrayVT = keep(VTable::create(core, array, objectVT, t));
        VTable* cvt = keep(newNativeTestVTable(core, t, uint16_t(sizeof(ArrayClass)), "Array$"));
        cvt->ivtable = arrayVT;
        arrayClass = keep(new (gc.get(), ArrayClass::kAllocFlags) ArrayClass(cvt));
        t->builtinClasses()->setClass(Toplevel::kArrayClass, arrayClass);
    }
    // Also run by the base's set-up before anything exists.
    void TearDown() override {
        delete kept;
        kept = nullptr;
        ToplevelVMTest::TearDown();
    }
    // A dynamic type with its table after the record, as the layout step gives it.
    Traits* dynamicTraits(Traits* base, uint16_t size) {
        Traits* t = keep(Traits::newTraits(core, nullptr, base, size, 0, nullptr, TRAITSTYPE_INSTANCE));
        t->flags |= Traits::kDynamic | Traits::kResolved;
        t->hashTableOffset = (uint32_t(size) + 7) & ~7u;
        t->totalSize = t->hashTableOffset + 16;
        return t;
    }
    template <class T>
    T* keep(T* p) {
        if constexpr (std::is_base_of_v<RCObject, T>) p->incrementRef();
        kept->objects.push_back(p);
        return p;
    }
    String* u8(const char* s) { return core->newStringUTF8(s); }

    KeptObjects* kept = nullptr;
    VTable* objectVT = nullptr;
    VTable* arrayVT = nullptr;
    ArrayClass* arrayClass = nullptr;
};

}  // namespace corvex
