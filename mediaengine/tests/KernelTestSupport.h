#pragma once
#include <gtest/gtest.h>

#include "mediaengine/kernel/IKernel.h"
#include "mediaengine/kernel/Kernel.h"

// A millisecond in the kernel's nanoseconds.
inline constexpr int64_t kMs = 1000000;

// Gives each test a fresh process kernel and shuts it down afterwards.
class KernelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(GetKernel(), nullptr);
        Kernel::Create(0, nullptr, nullptr);
        kernel = GetKernel();
    }
    void TearDown() override {
        Kernel::Release();
        EXPECT_EQ(GetKernel(), nullptr);
    }
    IKernel* kernel = nullptr;
};
