#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"

namespace corvex {

// One page heap for the process (it is a singleton), one fresh collector per test.
class GCTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!GCHeap::instance()) {
            GCHeapSettings settings;
            settings.initialSize = 64;
            GCHeap::createInstance(settings);
        }
    }

    void SetUp() override { makeGC(GCConfig()); }
    void TearDown() override { gc.reset(); }

    void makeGC(const GCConfig& config) {
        gc.reset();
        gc.reset(new GC(GCHeap::instance(), config));
        scope.reset();
    }
    static GCConfig mode(int m, bool drc = true) {
        GCConfig c;
        c.mode = m;
        c.drcEnabled = drc;
        return c;
    }
    static uint8_t state(const void* p) { return gcStateOf(p) & kGCStateMask; }

    std::unique_ptr<GC> gc;
    std::unique_ptr<GCEnterScope> scope;
};

// Conservative stack scanning keeps whatever a live frame still holds. These
// helpers keep test objects' addresses out of the checking frame.
__attribute__((noinline)) inline bool alive(GCWeakReference* w) { return w->get() != nullptr; }

__attribute__((noinline)) inline void clobberStack() {
    char buffer[16384];
    memset(buffer, 0, sizeof buffer);
    asm volatile("" : : "r"(buffer) : "memory");   // keep the stores
}

template <class F> __attribute__((noinline)) void inOwnFrame(F f) { f(); }

// Runs f in a frame that is dead and wiped by the time the caller collects.
template <class F> void isolated(F f) {
    inOwnFrame(f);
    clobberStack();
}

}  // namespace corvex
