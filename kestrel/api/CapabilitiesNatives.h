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
    // A member of the older machine's System.capabilities, which is filled from the same report:
    // true only when the report gives the boolean true under `name` (a missing value, a number
    // or a text is false).
    static bool ReadAvm1Capability(corvex::MethodEnv* env, corvex::ClassClosure* cls, const char* name);
    static bool get_hasPrinting(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    // "finger", "stylus" or "none", as the machine's touch screen is.
    static corvex::String* get_touchscreenType(corvex::MethodEnv* env, corvex::ClassClosure* cls);
};

}  // namespace kestrel_api
