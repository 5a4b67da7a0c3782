// The functions of kestrel.utils: getTimer, the timeouts and intervals of closures over the
// player's interval manager, and the reflection functions, which forward to the machine's.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"

namespace corvex {
class MethodEnv;
class ScriptObject;
class String;
class XMLObject;
}  // namespace corvex

namespace kestrel_api {

int32_t getTimer(corvex::MethodEnv* env, corvex::ScriptObject* self);
// The closure runs with the extra arguments once after `delay` milliseconds (every `delay`
// milliseconds for an interval); the id, 0 when nothing was scheduled.
uint32_t setTimeout(corvex::MethodEnv* env, corvex::ScriptObject* self, corvex::ScriptObject* closure, double delay,
                    int32_t restc, const corvex::Atom* restv);
uint32_t setInterval(corvex::MethodEnv* env, corvex::ScriptObject* self, corvex::ScriptObject* closure, double delay,
                     int32_t restc, const corvex::Atom* restv);
// Stops a timeout or an interval of these functions; other ids are left alone.
void clearTimeout(corvex::MethodEnv* env, corvex::ScriptObject* self, uint32_t id);

corvex::String* getQualifiedClassName(corvex::MethodEnv* env, corvex::ScriptObject* self, corvex::Atom value);
corvex::String* getQualifiedSuperclassName(corvex::MethodEnv* env, corvex::ScriptObject* self, corvex::Atom value);
// The machine's full description, with an "alias" attribute when the value's class has a
// registered class alias.
corvex::XMLObject* describeType(corvex::MethodEnv* env, corvex::ScriptObject* self, corvex::Atom value);

}  // namespace kestrel_api
