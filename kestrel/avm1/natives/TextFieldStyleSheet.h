#pragma once
// The styleSheet member of ActionScript 1 and 2 text fields: a TextField.StyleSheet object a
// field reads its HTML through, and the refresh of every field using a sheet a script changed.
#include "kestrel/avm1/object/ScriptAtom.h"

class EditText;
struct TextFormatRecord;

namespace avm1 {

class Interpreter;
class ScriptObject;

namespace natives {

// The sheet object of the field, undefined without one.
ScriptAtom GetTextFieldStyleSheet(EditText* field);
// An object attaches itself as the field's sheet; any other value detaches the sheet.
void SetTextFieldStyleSheet(Interpreter& in, EditText* field, const ScriptAtom& value);
// Every field of the display list using `sheet` reads its text again through it.
void RefreshStyleSheetFields(Interpreter& in, ScriptObject* sheet);
// The record of a TextFormat object; null for any other object.
const TextFormatRecord* TextFormatRecordOf(ScriptObject* o);

}  // namespace natives

}  // namespace avm1
