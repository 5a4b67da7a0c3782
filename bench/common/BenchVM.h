// One collector and virtual-machine core for a whole benchmark run, entered on the
// benchmark thread.
#pragma once

#include "gc/EnterFrame.h"
#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"

class BenchCore : public corvex::AvmCore {
public:
    explicit BenchCore(GC* gc) : AvmCore(gc, 0) {}
    int32_t getDefaultAPI() const override { return 0; }
    void interrupt(corvex::Toplevel*, int32_t) override {}
    void stackOverflow(corvex::Toplevel*) override {}
};

// A toplevel without workers, for benchmarks that need one.
class BenchToplevel : public corvex::Toplevel {
public:
    explicit BenchToplevel(corvex::AvmCore* core) : Toplevel(core) {}
    corvex::ClassClosure* workerClassObject() override { return nullptr; }
    corvex::ClassClosure* workerDomainClassObject() override { return nullptr; }
};

struct BenchVM {
    BenchVM() {
        if (!GCHeap::instance()) {
            GCHeapSettings settings;
            settings.initialSize = 64;
            GCHeap::createInstance(settings);
        }
        gc = new GC(GCHeap::instance(), GCConfig());
        GCHeap::enterLockAcquire();
        frame = new EnterFrame();
        GCHeap::enterLockRelease();
        scope = new GCEnterScope(gc);
        core = new BenchCore(gc);
    }
    GC* gc;
    EnterFrame* frame;
    GCEnterScope* scope;
    BenchCore* core;
};
