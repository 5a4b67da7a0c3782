// A virtual machine core on a fresh collector for each test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "gc/EnterFrame.h"
#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "gc/GCRoot.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"

namespace corvex {

class TestCore : public AvmCore {
public:
    TestCore(GC* gc, uint32_t series = 0) : AvmCore(gc, series) {}
    int32_t getDefaultAPI() const override { return defaultApi; }
    // Records what the embedder would turn into script errors.
    void interrupt(Toplevel* t, int32_t reason) override {
        interrupts.push_back(reason);
        lastToplevel = t;
        if (onInterrupt) onInterrupt(reason);
    }
    void stackOverflow(Toplevel* t) override {
        stackOverflows++;
        lastToplevel = t;
    }
    void initStackBase() override { stackBaseInits++; }
    void checkStackRecovery(int32_t catchAction) override { recoveryChecks.push_back(catchAction); }
    int32_t defaultApi = 0;
    std::vector<int32_t> interrupts;
    // Called after each recorded interrupt, for tests that look at the machine then.
    std::function<void(int32_t)> onInterrupt;
    int stackOverflows = 0;
    int stackBaseInits = 0;
    std::vector<int32_t> recoveryChecks;
    Toplevel* lastToplevel = nullptr;
};

// Keeps one object alive across collections that do not scan the stack.
class Keeper : public GCRoot {
public:
    explicit Keeper(GC* gc) : GCRoot(gc, GCRoot::ExactTag()) {}
    bool gcTrace(GC* gc, size_t) override {
        gc->markItem(object);
        return false;
    }
    void* object = nullptr;
};

// Keeps any number of objects alive across collections that do not scan the stack.
class KeptObjects : public GCRoot {
public:
    explicit KeptObjects(GC* gc) : GCRoot(gc, GCRoot::ExactTag()) {}
    bool gcTrace(GC* gc, size_t) override {
        for (void* p : objects) gc->markItem(p);
        return false;
    }
    std::vector<void*> objects;
};

class VMTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!GCHeap::instance()) {
            GCHeapSettings settings;
            settings.initialSize = 64;
            GCHeap::createInstance(settings);
        }
    }
    void SetUp() override { make(GCConfig()); }
    void TearDown() override {
        delete core;
        core = nullptr;
        scope.reset();
        frame.reset();
        gc.reset();
    }
    void make(const GCConfig& config) {
        TearDown();
        gc.reset(new GC(GCHeap::instance(), config));
        GCHeap::enterLockAcquire();
        frame.reset(new EnterFrame());
        GCHeap::enterLockRelease();
        scope.reset(new GCEnterScope(gc.get()));
        core = new TestCore(gc.get());
    }
    String* str(const char* text) { return core->newStringLatin1(text); }
    std::string text(const String* s) {
        StringUTF8Buffer b(s);
        return std::string(b.c_str(), size_t(b.length()));
    }

    std::unique_ptr<EnterFrame> frame;
    std::unique_ptr<GC> gc;
    std::unique_ptr<GCEnterScope> scope;
    TestCore* core = nullptr;
};

}  // namespace corvex
