// Operations of the core that compiled code, the interpreter and native classes call
// with what they have at hand: type tests on an object's traits, and the stack and
// interrupt checks of a method environment. Kept apart from AvmCore.h, which nearly
// every file includes.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"

namespace corvex {

class AvmCore;
class MethodEnv;
class MethodInfo;
class QNameObject;
class String;
class XMLListObject;
class XMLObject;
class XMLNodeRecord;

// a is a non-null object whose traits have the builtin type code.
bool isBuiltinType(Atom a, int32_t builtinType);
// a is a non-null object whose traits' builtin type code is a bit of mask (bit 0 for an
// object without traits).
bool isBuiltinTypeMask(Atom a, uint32_t mask);
// a is a non-null object whose dynamic properties live in a table object of their own.
bool hasOutOfLineDynamicTable(Atom a);

// Typed views of a value: the object when a is a non-null object of that class, else
// null. atomToXML gives the E4X node an XML object holds.
XMLListObject* atomToXMLList(Atom a);
XMLObject* atomToXMLObject(Atom a);
QNameObject* atomToQName(Atom a);
XMLNodeRecord* atomToXML(Atom a);

// The core's stack check with env's toplevel.
void stackCheck(MethodEnv* env);
// A failed stack check of compiled code: a stack overflow, or the pending interrupt.
void handleStackOverflowMethodEnv(MethodEnv* env);
// A pending interrupt found at a backward branch or a call; builtin methods are not
// interruptible, so they keep it for the next script code.
void handleInterruptMethodEnv(MethodEnv* env);
// Compiled code's sample point, taken when its check of the sample word passes: the
// core's takeSample.
void takeSampleWrapper(AvmCore* core);
// The name a frame's method is shown by (its short form).
String* frameMethodName(const MethodInfo* m);

}  // namespace corvex
