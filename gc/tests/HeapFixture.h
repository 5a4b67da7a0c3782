// A page heap of its own for each test: small initial size, no limits, the log captured.
#pragma once

#include "gc/GCHeap.h"

#include <gtest/gtest.h>

#include <string>

namespace corvex {

// Gives each test its own instance of the singleton heap: SetUp builds it through create(), which
// also empties the captured log and hooks the handler, and TearDown unhooks and destroys.
inline std::string& capturedLog() {
    static std::string text;
    return text;
}

inline GCHeapSettings testSettings(uint64_t initialSize = 32) {
    GCHeapSettings s;
    s.initialSize = initialSize;
    s.heapLimit = ~uint64_t(0);
    s.heapSoftLimit = 0;
    s.outOfMemoryExitCode = 0;
    return s;
}

class HeapFixture : public ::testing::Test {
protected:
    void SetUp() override { create(testSettings()); }
    void TearDown() override {
        corvex::setLogHandler(nullptr);
        if (GCHeap::instance()) GCHeap::destroyInstance();
    }
    void create(const GCHeapSettings& s) {
        // SetUp has already built a heap when a test calls this with its own settings, so that one
        // goes first.
        if (GCHeap::instance()) GCHeap::destroyInstance();
        capturedLog().clear();
        // Installed before createInstance so that text logged during creation is captured too.
        corvex::setLogHandler([](const char* text) { capturedLog() += text; });
        GCHeap::enterLockAcquire();
        GCHeap::createInstance(s);
        GCHeap::enterLockRelease();
        heap = GCHeap::instance();
    }
    GCHeap* heap = nullptr;
};

}  // namespace corvex
