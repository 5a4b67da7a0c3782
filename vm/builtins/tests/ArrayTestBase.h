// The test world of the Array tests: the Array world with a dynamic and a sealed
// subclass too, and helpers that make and print arrays.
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
#include "vm/builtins/tests/ArrayWorldTest.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/core/tests/NativeTestVTable.h"
#include "vm/exec/ClassManifest.h"

namespace corvex {

class ArrayTestBase : public ArrayWorldTest {
protected:
    void SetUp() override {
        ArrayWorldTest::SetUp();
        addSubclasses();
    }
    // A dynamic and a sealed subclass of Array.
    void addSubclasses() {
        Toplevel* t = holder->toplevel;
        Traits* array = arrayVT->traits;
        subclassVT = keep(VTable::create(core, traitsOf(array, uint16_t(sizeof(ArrayObject)), true), arrayVT, t));
        sealedVT = keep(VTable::create(core, traitsOf(array, uint16_t(sizeof(ArrayObject)), false), arrayVT, t));
    }
    // A fresh collector of the given mode, with the toplevel and types made again.
    void remake(int32_t mode) {
        GCConfig config;
        config.mode = mode;
        make(config);
        holder = new TestToplevelHolder(core);
        buildWorld();
        addSubclasses();
    }
    // A subclass of a type with a table keeps one, as the layout step gives it.
    Traits* traitsOf(Traits* base, uint16_t size, bool dynamic) {
        if (dynamic) return dynamicTraits(base, size);
        Traits* t = keep(Traits::newTraits(core, nullptr, base, size, 0, nullptr, TRAITSTYPE_INSTANCE));
        t->totalSize = size;
        if (base && base->hashTableOffset) {
            t->hashTableOffset = (uint32_t(size) + 7) & ~7u;
            t->totalSize = t->hashTableOffset + 16;
        }
        t->flags |= Traits::kResolved;
        return t;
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

    VTable* subclassVT = nullptr;
    VTable* sealedVT = nullptr;
};

}  // namespace corvex
