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
    explicit BenchCore(corvex::GC* gc) : AvmCore(gc, 0) {}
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

// The collector, entered on the benchmark thread.
struct BenchGC {
    BenchGC() {
        if (!corvex::GCHeap::instance()) {
            corvex::GCHeapSettings settings;
            settings.initialSize = 64;
            corvex::GCHeap::createInstance(settings);
        }
        gc = new corvex::GC(corvex::GCHeap::instance(), corvex::GCConfig());
        corvex::GCHeap::enterLockAcquire();
        frame = new corvex::EnterFrame();
        corvex::GCHeap::enterLockRelease();
        scope = new corvex::GCEnterScope(gc);
    }
    corvex::GC* gc;
    corvex::EnterFrame* frame;
    corvex::GCEnterScope* scope;
};

struct BenchVM : BenchGC {
    BenchVM() { core = new BenchCore(gc); }
    BenchCore* core;
};
