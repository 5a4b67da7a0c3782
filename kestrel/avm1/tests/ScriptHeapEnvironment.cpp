// The player's page heap, which its allocators need (number texts, collected script values),
// made before each test when none exists: fixtures of their own make and destroy one.
#include <gtest/gtest.h>

#include "gc/GCHeap.h"

namespace {

class ScriptHeapListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        corvex::GCHeap::enterLockAcquire();
        if (!corvex::GCHeap::instance()) corvex::GCHeap::createInstance(corvex::GCHeapSettings());
        corvex::GCHeap::enterLockRelease();
    }
};

class ScriptHeapEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ::testing::UnitTest::GetInstance()->listeners().Append(new ScriptHeapListener); }
};

const auto* const kHeap = ::testing::AddGlobalTestEnvironment(new ScriptHeapEnvironment);

}  // namespace
