// A page heap of its own for each test; what the test leaves allocated in
// FixedMalloc is reported as a leak.
#pragma once

#include <gtest/gtest.h>

#include "gc/GCHeap.h"

class CoreHeapFixture : public ::testing::Test {
public:
    // The heap each test gets, for code outside a fixture that needs one for a while.
    static void CreateHeap() {
        corvex::GCHeapSettings s;
        s.initialSize = 32;
        s.heapLimit = ~uint64_t(0);
        s.heapSoftLimit = 0;
        s.outOfMemoryExitCode = 0;
        corvex::GCHeap::createInstance(s);
    }

protected:
    void SetUp() override { CreateHeap(); }
    void TearDown() override {
        if (corvex::GCHeap::instance()) {
            EXPECT_EQ(0u, corvex::GCHeap::destroyInstance()) << "bytes left allocated";
        }
    }
};

// The fixture's heap for the length of a scope, in tests of a suite without the fixture.
class CoreHeapScope {
public:
    CoreHeapScope() { CoreHeapFixture::CreateHeap(); }
    ~CoreHeapScope() {
        if (corvex::GCHeap::instance()) {
            EXPECT_EQ(0u, corvex::GCHeap::destroyInstance()) << "bytes left allocated";
        }
    }
    CoreHeapScope(const CoreHeapScope&) = delete;
    CoreHeapScope& operator=(const CoreHeapScope&) = delete;
};
