// The focused clip: its properties reported as they change, and the property and variable
// requests that name it or any object.
#include <string>

#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/debugger/PlayerDebugger.h"

using avm1::ScriptAtom;
using avm1::ScriptObject;

// The cases run in order: an object is sent as its id in decimal digits, a string as its UTF-8
// text (empty when the atom holds none), a number by NumberToText, and other values through the
// focused clip's interpreter. An empty optional tells ReportFocusProperties to send nothing.
std::optional<std::string> PlayerDebugger::PropertyText(const ScriptAtom& value) {
    ScriptObject* o = value.AsObject();
    if (o && o->IsClipObject() && !o->GetSObject()) return std::nullopt;
    if (o) return std::to_string(ObjectId(o));
    if (value.IsString()) return value.AsString() ? value.AsString()->ToUTF8() : std::string();
    avm1::Interpreter* interp = FocusedClip() ? FocusedClip()->Player() : nullptr;
    if (value.IsNumeric()) return avm1::Interpreter::NumberToText(value.AsNumber());
    if (interp) return interp->ToUtf8(value);
    return std::nullopt;
}

// The id is looked up anew on each call, so no pointer to the clip is kept between reports.
// Callers rely on the tests made here and use Player(), Clips() and GetSObject() of the result
// without checking them.
ScriptObject* PlayerDebugger::FocusedClip() {
    ScriptObject* o = focusId_ ? ObjectById(focusId_) : nullptr;
    return o && o->IsClip() && o->GetSObject() && o->Player() && o->Player()->Clips() ? o : nullptr;
}

void PlayerDebugger::SetFocus(uint64_t id) {
    focusId_ = id;
    // Made again, on the focused clip's heap, when the properties are next reported.
    focusValues_.clear();
    ReportFocusProperties();
}

void PlayerDebugger::ReportFocusProperties() {
    if (!connected_ || focusId_ == 0) return;
    ScriptObject* o = FocusedClip();
    if (!o) return;
    avm1::Interpreter* interp = o->Player();
    if (focusValues_.size() != size_t(avm1::kPropCount)) focusValues_.assign(avm1::kPropCount, ScriptAtom());
    for (int32_t p = 0; p < avm1::kPropCount; ++p) {
        const ScriptAtom value = interp->Clips()->GetProperty(o->GetSObject(), p);
        if (interp->StrictEquals(value, focusValues_[size_t(p)])) continue;
        // Stored before the text is made: a value that has no text is then not tried again until
        // it changes.
        focusValues_[size_t(p)] = value;
        if (std::optional<std::string> text = PropertyText(value)) {
            Begin(debugger::EvtFocusProperty);
            recorder_.WriteU64(focusId_);
            recorder_.WriteU16(uint16_t(p));
            recorder_.WriteString(*text);
            Finish();
        }
        // A clip whose property report removed it has nothing more to tell.
        if (!FocusedClip()) return;
    }
}

void PlayerDebugger::SetProperty(int32_t index, const std::string& text, const std::string& type) {
    ScriptObject* o = FocusedClip();
    if (!o || index < 0 || index >= avm1::kPropCount) return;
    const ScriptAtom value = ValueFromText(text, type);
    avm1::Interpreter* interp = o->Player();
    AsRootMovie(interp, [&] { interp->Clips()->SetProperty(o->GetSObject(), index, value, interp->ToNumber(value)); });
    // Reports at once, so the debugger sees the value the clip really took and whatever other
    // properties moved with it.
    ReportFocusProperties();
}
