#pragma once
// The getter/setter properties of TextField.prototype: the thirty the TextField constructor
// puts there (once per prototype), and the version 8 accessors the class installs with it.
// Being members of the prototype, scripts list them with for..in, override them on a field or
// a subclass's prototype, delete them, and reach them through super.
#include <string>

namespace avm1 {

class Interpreter;
class ScriptObject;

namespace natives {

// The name is one of those properties (exactly, as the field's own members were).
bool IsTextFieldPropertyName(const std::string& name);
// The thirty properties on the prototype of `receiver`, unless that prototype has its native
// properties already; false when it had or there is none.
bool AddTextFieldProperties(ScriptObject* receiver);
// gridFitType, antiAliasType, thickness, sharpness and filters on `proto`, for version 8.
void InstallTextFieldAccessors(Interpreter& in, ScriptObject* proto);

}  // namespace natives

}  // namespace avm1
