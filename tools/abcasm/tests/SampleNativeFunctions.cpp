#include "tools/abcasm/tests/SampleNativeFunctions.h"

namespace sample {

// Receiver in argv[0], the int argument unboxed in argv[1].
uintptr_t twice(corvex::MethodEnv*, int32_t, uintptr_t* argv) { return uintptr_t(int32_t(argv[1]) * 2); }
uintptr_t twiceDebug(corvex::MethodEnv* env, int32_t argc, uintptr_t* argv) { return twice(env, argc, argv); }
uintptr_t count(corvex::MethodEnv*, int32_t argc, uintptr_t*) { return uintptr_t(argc); }
// The tests only compare the table's pointer with this function; no class object is made.
corvex::ClassClosure* createObjectClass(corvex::VTable*) { return nullptr; }

}  // namespace sample
