// The machine's side of kestrel.external.ExternalInterface.addCallback: a function that the
// host calls by name through the player's bridge (ExternalInterface::CallIn). The request and
// the reply are the bridge's XML value text: the request's arguments become the function's,
// its result becomes the reply.
#pragma once

#include <cstddef>
#include <string>

#include "vm/core/Atom.h"

namespace corvex {
class ClassClosure;
class MethodEnv;
class ScriptObject;
class String;
class Toplevel;
}  // namespace corvex

namespace kestrel_api {

// A value as the bridge's text: strings, numbers, booleans, null, undefined, dates, arrays and
// objects (their enumerable members); anything else is null.
std::string ExternalValueText(corvex::Toplevel* top, corvex::Atom value);
// The value whose text starts at `*at` (which moves past it); undefined, with `*ok` false, for
// text of no value.
corvex::Atom ExternalValueOf(corvex::Toplevel* top, const std::string& text, size_t* at, bool* ok);

struct ExternalInterfaceObject {
    // SecurityError 2059 when the name is held by a callback of code this code may not reach.
    static void addCallback(corvex::MethodEnv* env, corvex::ClassClosure* cls, corvex::String* name,
                            corvex::ScriptObject* closure);
};

}  // namespace kestrel_api
