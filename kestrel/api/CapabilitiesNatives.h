// kestrel.system.Capabilities: each getter reads one value of the player's capabilities report.
#pragma once

#include "vm/core/Atom.h"

namespace corvex {
class ClassClosure;
class MethodEnv;
class String;
}  // namespace corvex

namespace kestrel_api {

struct CapabilitiesNatives {
    // The value reported under `name`; undefined for a name no report gives.
    static corvex::Atom capability(corvex::MethodEnv* env, corvex::ClassClosure* cls, corvex::String* name);
};

}  // namespace kestrel_api
