#pragma once
// The scrolling, restrict and editing members of text fields for ActionScript 1 and 2:
// scroll, maxscroll, hscroll, maxhscroll, bottomScroll and restrict, and the methods
// replaceSel and replaceText.
#include <string>

#include "kestrel/avm1/object/ScriptAtom.h"

class EditText;

namespace avm1 {

class Interpreter;
class ScriptObject;

namespace natives {

// Reads one of the members into `out`; false when `name` is none of them.
bool GetTextFieldEditMember(Interpreter& in, EditText* field, const std::string& name, ScriptAtom* out);
// Sets one of them (the read-only ones ignore the value); false when `name` is none of them.
bool SetTextFieldEditMember(Interpreter& in, EditText* field, const std::string& name, const ScriptAtom& value);
// replaceSel and replaceText on TextField.prototype `proto`.
void InstallTextFieldEditing(Interpreter& in, ScriptObject* proto);

}  // namespace natives

}  // namespace avm1
