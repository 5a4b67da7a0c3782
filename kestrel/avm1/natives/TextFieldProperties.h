#pragma once
// The getter/setter properties of TextField.prototype: the thirty the TextField constructor
// puts there (once per prototype), and the version 8 accessors the class installs with it.
// Being members of the prototype, scripts list them with for..in, override them on a field or
// a subclass's prototype, delete them, and reach them through super.
#include <cstdint>
#include <string>

#include "kestrel/avm1/object/ScriptAtom.h"

namespace avm1 {

class Interpreter;
class ScriptObject;
struct NativeCall;

namespace natives {

// The native table's class of text fields.
constexpr int32_t kTextFieldClass = 104;

// The name is one of those properties (exactly, as the field's own members were).
bool IsTextFieldPropertyName(const std::string& name);
// The thirty properties on the prototype of `receiver`, unless that prototype has its native
// properties already; false when it had or there is none.
bool AddTextFieldProperties(Interpreter& in, ScriptObject* receiver);
// What the table's getter or setter of `index` does: the thirty properties from 1, the
// version 8 accessors from 300 (even indexes from those firsts read, odd ones store).
ScriptAtom TextFieldPropertyCall(NativeCall& c, int32_t index);
// gridFitType, antiAliasType, thickness, sharpness and filters on `proto`, for version 8.
void InstallTextFieldAccessors(Interpreter& in, ScriptObject* proto);

}  // namespace natives

}  // namespace avm1
