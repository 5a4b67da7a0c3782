// The events a text field of a script raises as the user edits it: "textInput" before typed
// or composed text goes in (a listener may cancel it) and "change" after the text changed.
#pragma once

#include <string>

class PlayerAvmCore;

namespace kestrel_api {

class DisplayObjectObject;

// The object is a kestrel.text.TextField.
bool IsTextFieldObject(PlayerAvmCore* core, DisplayObjectObject* object);
// False when a listener cancelled the input.
bool DispatchTextInput(PlayerAvmCore* core, DisplayObjectObject* field, const std::u16string& text);
void DispatchTextChange(PlayerAvmCore* core, DisplayObjectObject* field);

}  // namespace kestrel_api
