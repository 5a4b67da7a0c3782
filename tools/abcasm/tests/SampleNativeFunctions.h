// The C++ side of tests/fixtures/natives.abs: functions its native tables point at.
#pragma once

#include <cstdint>

#include "vm/exec/NativeInitializer.h"

namespace sample {

// The native layout the sample's root class declares.
struct ObjectLayout {
    void* vtable;
    uintptr_t fields[5];
};

uintptr_t twice(corvex::MethodEnv* env, int32_t argc, uintptr_t* argv);
uintptr_t twiceDebug(corvex::MethodEnv* env, int32_t argc, uintptr_t* argv);
uintptr_t count(corvex::MethodEnv* env, int32_t argc, uintptr_t* argv);
corvex::ClassClosure* createObjectClass(corvex::VTable* classVTable);

}  // namespace sample
