// The player's page heap for one test case, made when the program has none: the decoders and
// the audio messages take their memory from it. At the case's end every block must be back.
#pragma once

#include <gtest/gtest.h>

#include "gc/GCHeap.h"

namespace hosttest {

struct CaseHeap {
    CaseHeap()
    {
        if (corvex::GCHeap::instance())
            return;
        corvex::GCHeap::enterLockAcquire();
        corvex::GCHeap::createInstance(corvex::GCHeapSettings());
        corvex::GCHeap::enterLockRelease();
        own = true;
    }
    ~CaseHeap()
    {
        if (own)
            EXPECT_EQ(corvex::GCHeap::destroyInstance(), 0u);
    }
    CaseHeap(const CaseHeap&) = delete;
    CaseHeap& operator=(const CaseHeap&) = delete;
    bool own = false;
};

} // namespace hosttest
