// Kind checks the player makes on the script objects it holds, and its calls into
// script code that start after the core's call jitter.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"

namespace corvex {

class AvmCore;
class CodeContext;
class ScriptObject;
class Toplevel;

// obj is non-null and an instance of its toplevel's Function class.
bool isFunction(const ScriptObject* obj);
// a is an XML or XMLList object.
bool isXMLOrXMLList(Atom a);
bool isXMLList(Atom a);
// The code context a function was made in; null for anything else.
CodeContext* functionCodeContext(const ScriptObject* obj);
// The code context of the code that initializes obj's type; null for null, functions,
// catch and activation records, and types without an initializer.
CodeContext* classCodeContext(const ScriptObject* obj);

// The global object of toplevel as the receiver of a call made on its behalf: what a plain
// function called from the player sees as its receiver. Null before the boot.
Atom globalReceiver(Toplevel* toplevel);

// With the core's call jitter on, busy-waits a uniformly random time below it.
void callJitterWait(AvmCore* core);
// obj's call operation after the jitter wait.
Atom callJittered(ScriptObject* obj, int32_t argc, Atom* argv);
// A listener's call (obj a function, or an object its class's code calls): callJittered in a
// frame that carries the code context of the function, else of the object's class, so that
// what the call reaches sees whose code it runs for. Script exceptions pass through; the
// frame goes with the exception frame that catches them.
Atom callListenerJittered(ScriptObject* obj, int32_t argc, Atom* argv);
// f's call operation after the jitter wait; TypeError 1006 when f is not an object.
Atom callFunctionJittered(Toplevel* toplevel, Atom f, int32_t argc, Atom* argv);

}  // namespace corvex
