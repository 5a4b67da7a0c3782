// A test core with a toplevel whose error classes throw real script errors.
#pragma once

#include "vm/core/tests/TestErrorClasses.h"
#include "vm/core/tests/VMTestCore.h"

namespace corvex {

class ToplevelVMTest : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        holder = new TestToplevelHolder(core);
    }
    void TearDown() override {
        delete holder;
        holder = nullptr;
        VMTest::TearDown();
    }
    TestToplevelHolder* holder = nullptr;
};

}  // namespace corvex
