// A script object for tests whose default value and text are given, so that
// conversions and operators meet an object without needing its traits. It holds
// counted references to both, so they live as long as the probe.
#pragma once

#include <new>

#include "gc/GC.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CountedRef.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/TextWriter.h"
#include "vm/core/tests/NativeTestVTable.h"

namespace corvex {

class Probe : public ScriptObject {
public:
    static constexpr uint32_t kAllocFlags = GCAllocFlags::Zero | GCAllocFlags::ContainsPointers |
                                            GCAllocFlags::Finalized | GCAllocFlags::RefCounted |
                                            GCAllocFlags::ExactlyTraced;
    Probe(VTable* vtable, Atom value, String* text) : ScriptObject(vtable, nullptr) {
        AvmCore::atomWriteBarrierInit(GC::getGC(this), this, &this->value, value);
        GC::writeBarrierRC(&this->text, text);
    }
    ~Probe() override {
        AvmCore::atomFieldClear(&value);
        releaseCounted(text);
        text = nullptr;
    }
    bool gcTrace(GC* gc, size_t cursor) override {
        gc->markAtom(value);
        gc->markItem(text);
        return ScriptObject::gcTrace(gc, cursor);
    }
    Atom defaultValue() override {
        calls++;
        return value;
    }
    String* toString() override { return text; }
    void print(TextWriter& w) const override { w.write("[probe]"); }
    Atom value = 0;
    String* text = nullptr;
    int calls = 0;  // default values asked for
};

inline Probe* newProbe(GC* gc, Atom value, String* text) {
    VTable* vtable = newNativeTestVTable(gc, sizeof(Probe), "Probe");
    return new (gc, Probe::kAllocFlags) Probe(vtable, value, text);
}

}  // namespace corvex
