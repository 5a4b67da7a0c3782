#pragma once
// Values of the ActionScript 1 and 2 world in the AMF0 byte form that shared objects store:
// numbers, booleans, strings, objects, arrays, dates, null and undefined, with references for
// objects met again (so cycles and shared objects survive). Functions, clips and members made
// by addProperty are not stored. Reading never trusts the bytes: a damaged or unknown value
// stops it, keeping what was read before.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrel/avm1/object/ScriptObject.h"

#include "kestrel/avm1/object/NativeCall.h"

namespace avm1 {

class Interpreter;

namespace amf0 {

// The members of `data` as a shared object's properties: each name, its value and a zero flag
// byte; `data` itself is the first object of the references. True when a member was written.
bool WriteProperties(ScriptObject* data, std::vector<uint8_t>* out);
// Reads properties into `data` up to the end; false when the bytes were damaged (what was read
// up to there stays).
bool ReadProperties(Interpreter& in, ScriptObject* data, const uint8_t* bytes, size_t length);
// Values back to back (a message's), with one reference table for all of them; functions and
// clips go as undefined.
void WriteValues(ArgList values, std::vector<uint8_t>* out);
// Values back to back up to the end of the bytes into `out`; false when the bytes were damaged
// (the values read before stay).
bool ReadValues(Interpreter& in, const uint8_t* bytes, size_t length, AtomVector* out);

}  // namespace amf0
}  // namespace avm1
