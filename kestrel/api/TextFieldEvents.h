// The events a text field of a script raises as the user edits it: "textInput" before typed
// or composed text goes in (a listener may cancel it) and "change" after the text changed;
// "scroll" when its scroll positions or their limits moved, and "link" for an "event:" link
// the user clicked.
#pragma once

#include <optional>
#include <string>

#include "kestrel/api/TextEventObject.h"

class PlayerAvmCore;

namespace kestrel_api {

class DisplayObjectObject;

// The object is a kestrel.text.TextField.
bool IsTextFieldObject(PlayerAvmCore* core, DisplayObjectObject* object);
// The record a "textInput" for `target` carries: the source, and the target's selection (what
// the text replaces) when the target is a text field.
TextInputRecord TextInputRecordFor(DisplayObjectObject* target, TextInputSource source);
// False when a listener cancelled the input.
bool DispatchTextInput(PlayerAvmCore* core, DisplayObjectObject* field, const std::u16string& text);
void DispatchTextChange(PlayerAvmCore* core, DisplayObjectObject* field);
// "scroll" when the field's scroll changed since it was last told and someone listens;
// `inScript`: called from a running script (a listener's error goes to it).
void DispatchTextScroll(PlayerAvmCore* core, DisplayObjectObject* field, bool inScript);
// A link's URL: one that begins with "event:" (letter case and leading white space aside)
// becomes a bubbling "link" with the rest as its text, and true is answered; false for any
// other URL, which is followed as a link.
bool DispatchTextLink(PlayerAvmCore* core, DisplayObjectObject* field, const std::string& url);
// The clipboard's calls of a rich-text field: its copyRichText method's text (none when the
// method gives no string), and its pasteRichText method with the clipboard's rich text (false
// when it did not take it).
std::optional<std::string> CopyFieldRichText(PlayerAvmCore* core, DisplayObjectObject* field);
bool PasteFieldRichText(PlayerAvmCore* core, DisplayObjectObject* field, const std::string& richText);

}  // namespace kestrel_api
