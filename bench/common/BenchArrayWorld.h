// A benchmark run's toplevel with the Array instance type and its vtable, kept alive
// for the whole run.
#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "bench/common/BenchVM.h"
#include "gc/GCRoot.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"

// Builds by hand what an Array instance needs, without booting the builtin classes: a toplevel,
// traits registered with the core as the builtin Array type, and a vtable made from both, from
// which newArray creates its arrays. The base class sets up the collector and core first, since
// everything here is allocated from them. Kept marks the pointers it holds whenever it is traced.
struct BenchArrayWorld : BenchVM {
    class Kept : public corvex::GCRoot {
    public:
        explicit Kept(corvex::GC* gc) : corvex::GCRoot(gc, corvex::GCRoot::ExactTag()) {}
        bool gcTrace(corvex::GC* g, size_t) override {
            for (void* p : objects) g->markItem(p);
            return false;
        }
        // The first four are the worlds' own; benchmarks may add more.
        std::vector<void*> objects = std::vector<void*>(4);
    };

    BenchArrayWorld() : kept(gc) {
        using namespace corvex;
        toplevel = new (gc, Toplevel::kAllocFlags) BenchToplevel(core);
        Traits* array = Traits::newTraits(core, nullptr, nullptr, uint16_t(sizeof(ArrayObject)), 0, nullptr,
                                          TRAITSTYPE_INSTANCE);
        array->flags |= Traits::kDynamic | Traits::kResolved;
        array->builtinType = BUILTIN_array;
        // Rounds the object's size up to a multiple of eight, so a size of 52 would give (52 + 7)
        // & ~7 = 56. The hash table thus starts behind the C++ fields, and the total size reserves
        // 16 bytes from there.
        array->hashTableOffset = (uint32_t(sizeof(ArrayObject)) + 7) & ~7u;
        array->totalSize = array->hashTableOffset + 16;
        core->setBuiltinTraits(BUILTIN_array, array);
        vtable = VTable::create(core, array, nullptr, toplevel);
        kept.objects[0] = toplevel;
        kept.objects[1] = array;
        kept.objects[2] = vtable;
    }
    corvex::ArrayObject* newArray() { return corvex::ArrayObject::create(vtable, nullptr, 0, true); }

    Kept kept;
    corvex::Toplevel* toplevel;
    corvex::VTable* vtable;
};
