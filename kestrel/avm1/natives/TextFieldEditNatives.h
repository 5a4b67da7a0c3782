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
struct NativeCall;

namespace natives {

// Reads one of the members into `out`; false when `name` is none of them.
bool GetTextFieldEditMember(Interpreter& in, EditText* field, const std::string& name, ScriptAtom* out);
// Sets one of them (the read-only ones ignore the value); false when `name` is none of them.
bool SetTextFieldEditMember(Interpreter& in, EditText* field, const std::string& name, const ScriptAtom& value);
// replaceSel(text) and replaceText(begin, end, text) on the receiver's field.
ScriptAtom ReplaceFieldSelection(NativeCall& c);
ScriptAtom ReplaceFieldText(NativeCall& c);

}  // namespace natives

}  // namespace avm1
