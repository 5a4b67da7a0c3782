// The natives of the runner's globals.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"

namespace corvex {
class MethodEnv;
class ScriptObject;
}  // namespace corvex

namespace abcrun {

void print(corvex::MethodEnv* env, corvex::ScriptObject* self, int32_t restc, const corvex::Atom* restv);

}  // namespace abcrun
