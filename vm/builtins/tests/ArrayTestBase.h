// The test world of the Array tests: Object and Array types (a dynamic and a sealed
// subclass too), the Array class object registered with the toplevel, and helpers that
// make and print arrays.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/core/tests/NativeTestVTable.h"
#include "vm/exec/ClassManifest.h"
#include "vm/exec/tests/ToplevelVMTest.h"

namespace corvex {

class ArrayTestBase : public ToplevelVMTest {
protected:
    void SetUp() override {
        ToplevelVMTest::SetUp();
        build();
    }
    void TearDown() override {
        delete kept;
        kept = nullptr;
        ToplevelVMTest::TearDown();
    }
    // The types: Object, Array (its builtin type), a dynamic and a sealed subclass.
    void build() {
        delete kept;
        kept = new KeptObjects(gc.get());
        Toplevel* t = holder->toplevel;
        Traits* object = traitsOf(nullptr, uint16_t(Traits::kPlainObjectSize), true);
        object->builtinType = BUILTIN_object;
        Traits* array = traitsOf(object, uint16_t(sizeof(ArrayObject)), true);
        array->builtinType = BUILTIN_array;
        core->setBuiltinTraits(BUILTIN_array, array);
        objectVT = keep(VTable::create(core, object, nullptr, t));
        arrayVT = keep(VTable::create(core, array, objectVT, t));
        subclassVT = keep(VTable::create(core, traitsOf(array, uint16_t(sizeof(ArrayObject)), true), arrayVT, t));
        sealedVT = keep(VTable::create(core, traitsOf(array, uint16_t(sizeof(ArrayObject)), false), arrayVT, t));
        // The class object, where the splice fast path gets its result arrays.
        VTable* cvt = keep(newNativeTestVTable(core, t, uint16_t(sizeof(ArrayClass)), "Array$"));
        cvt->ivtable = arrayVT;
        arrayClass = keep(new (gc.get(), ArrayClass::kAllocFlags) ArrayClass(cvt));
        t->builtinClasses()->setClass(Toplevel::kArrayClass, arrayClass);
    }
    // A fresh collector of the given mode, with the toplevel and types made again.
    void remake(int32_t mode) {
        GCConfig config;
        config.mode = mode;
        make(config);
        holder = new TestToplevelHolder(core);
        build();
    }
    Traits* traitsOf(Traits* base, uint16_t size, bool dynamic) {
        Traits* t = keep(Traits::newTraits(core, nullptr, base, size, 0, nullptr, TRAITSTYPE_INSTANCE));
        if (dynamic) t->flags |= Traits::kDynamic;
        // A subclass of a type with a table keeps one, as the layout step gives it.
        t->totalSize = size;
        if (dynamic || (base && base->hashTableOffset)) {
            t->hashTableOffset = (uint32_t(size) + 7) & ~7u;
            t->totalSize = t->hashTableOffset + 16;
        }
        t->flags |= Traits::kResolved;
        return t;
    }
    // Counted objects also get a count: the root alone does not stop their reaping.
    template <class T>
    T* keep(T* p) {
        if constexpr (std::is_base_of_v<RCObject, T>) p->incrementRef();
        kept->objects.push_back(p);
        return p;
    }

    ArrayObject* empty() { return keep(ArrayObject::create(arrayVT, nullptr, 0, true)); }
    // Elements 0 .. n - 1 holding 100 + their index.
    ArrayObject* filled(uint32_t n) {
        std::vector<Atom> v;
        for (uint32_t i = 0; i < n; i++) v.push_back(core->intToAtom(int32_t(100 + i)));
        return keep(ArrayObject::createFromAtoms(arrayVT, nullptr, v.data(), n, true));
    }
    Atom num(int32_t i) { return core->intToAtom(i); }
    Atom name(const char* s) { return core->internStringLatin1(s)->toAtom(); }

    // The elements below the length (at most 64 of them), "_" for holes.
    std::string elements(ArrayObject* a) {
        std::string out;
        const uint32_t n = std::min<uint32_t>(a->getLength(), 64);
        for (uint32_t i = 0; i < n; i++) {
            if (i) out += ",";
            if (!a->hasUintProperty(i)) {
                out += "_";
                continue;
            }
            Atom v = a->getUintProperty(i);
            out += atomIsIntptr(v) ? std::to_string(atomGetIntptr(v)) : text(core->string(v));
        }
        return out;
    }
    // The collector may run at every step: every element must survive it.
    void checkInvariants(ArrayObject* a) {
        if (!a->isDense()) {
            EXPECT_EQ(a->denseLength(), 0u);
            EXPECT_EQ(a->getSimpleLength(), 0u);
            return;
        }
        uint32_t used = 0;
        for (uint32_t p = 0; p < a->denseLength(); p++) used += a->denseEntry(p) != 0;
        EXPECT_EQ(used, a->getDenseUsed());
        EXPECT_LE(uint64_t(a->getDenseStart()) + a->denseLength(), a->getLength());
        if (a->isSimpleArray()) {
            EXPECT_EQ(a->getDenseStart(), 0);
            EXPECT_EQ(used, a->denseLength());
            EXPECT_EQ(a->denseLength(), a->getLength());
            EXPECT_EQ(a->getSimpleLength(), a->getLength());
        } else {
            EXPECT_EQ(a->getSimpleLength(), 0u);
        }
    }

    KeptObjects* kept = nullptr;
    VTable* objectVT = nullptr;
    VTable* arrayVT = nullptr;
    VTable* subclassVT = nullptr;
    VTable* sealedVT = nullptr;
    ArrayClass* arrayClass = nullptr;
};

}  // namespace corvex
