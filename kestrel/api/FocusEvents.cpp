/*
 * Answers tab-order questions from the fields that scripts set on a display object, and carries
 * focus changes and key clicks into scripts as events. The questions only read state, while the
 * dispatchers give up early on a halted core and run listeners inside callIntoScript.
 * DispatchFocusChange belongs before a move, since its result can stop it, and DispatchFocusMove
 * reports the move itself.
 */
#include "kestrel/api/FocusEvents.h"

#include <cstring>

#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/TextFieldEvents.h"
#include "kestrel/render/SObject.h"
#include "kestrel/text/field/EditText.h"
#include "vm/builtins/String.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Subclasses count too. A null object, or a class name the core cannot find, gives false.
bool IsObjectOfClass(PlayerAvmCore* core, DisplayObjectObject* object, const char* className) {
    ClassClosure* cls = core->findClassByName(className);
    return object && cls && object->traits()->isSubtypeOf(cls->ivtable()->traits);
}

// The key codes Tab and Shift report.
constexpr uint32_t kTabKeyCode = 9;
constexpr int32_t kShiftKeyCode = 16;

}  // namespace

// The first rule that fits decides, so a value set by script beats the defaults below it. The
// object is dereferenced at once and must not be null.
bool TabEnabledOf(PlayerAvmCore* core, DisplayObjectObject* object) {
    if (object->tabEnabledSet) return object->tabEnabled;
    if (object->isSimpleButton()) return true;
    if (IsTextFieldObject(core, object)) {
        const EditText* field = object->node ? object->node->TextField() : nullptr;
        // A style sheet stops typing, not the field's place in the tab order.
        return field && !(field->flags & EditText::kReadOnly);
    }
    return IsObjectOfClass(core, object, "kestrel.display.Sprite") && object->buttonMode;
}

int32_t FocusPropertyOf(PlayerAvmCore* core, DisplayObjectObject* object, const char* name) {
    if (!object) return -1;
    if (std::strcmp(name, "tabFocusable") == 0) {
        if (!IsObjectOfClass(core, object, "kestrel.display.InteractiveObject")) return 0;
        // For these kinds tabEnabled alone settles the answer; tabIndex is not looked at.
        if (object->isSimpleButton() || IsTextFieldObject(core, object) ||
            (IsObjectOfClass(core, object, "kestrel.display.Sprite") && object->buttonMode))
            return TabEnabledOf(core, object) ? 1 : 0;
        if (!IsObjectOfClass(core, object, "kestrel.display.Sprite")) return 0;
        // Other sprites take part only when a script asks for it, by tabEnabled or tabIndex.
        const int32_t index = object->node ? object->node->tabIndex : object->tabIndex;
        // A tabIndex of 3 with tabEnabled never set gives 1, as does tabEnabled true with tabIndex
        // -1. With tabIndex 3 and tabEnabled set to false, `wanted` is true but the next line
        // still answers 0.
        const bool wanted = index != -1 || (object->tabEnabledSet && object->tabEnabled);
        return wanted && (!object->tabEnabledSet || object->tabEnabled) ? 1 : 0;
    }
    if (std::strcmp(name, "textLine") == 0) return IsObjectOfClass(core, object, "kestrel.text.engine.TextLine") ? 1 : 0;
    // Must precede the container test, which would answer -1 for a button that is no container.
    if (std::strcmp(name, "tabChildren") == 0 && object->isSimpleButton()) return 0;
    if (std::strcmp(name, "tabChildren") == 0 && !object->isContainer()) return -1;
    if (std::strcmp(name, "tabEnabled") == 0) return TabEnabledOf(core, object) ? 1 : 0;
    if (std::strcmp(name, "tabChildren") == 0) return object->tabChildren ? 1 : 0;
    if (std::strcmp(name, "focusRect") == 0)
        return object->focusRect == DisplayObjectObject::kFocusRectNull
                   ? -1
                   : object->focusRect == DisplayObjectObject::kFocusRectTrue;
    return -1;
}

bool DispatchFocusChange(PlayerAvmCore* core, DisplayObjectObject* holder, DisplayObjectObject* to, bool byKeys,
                         bool shift) {
    auto* stage = static_cast<DisplayObjectObject*>(core->stage());
    DisplayObjectObject* at = holder && holder->stage() == stage ? holder : stage;
    const char* type = byKeys ? "keyFocusChange" : "mouseFocusChange";
    // Nobody listening, as for most clicks: no script run is entered.
    if (!at || core->halted() || !at->willTrigger(core->internConstantStringLatin1(type))) return false;
    // Stays false if the script run ends before the assignment, and the move is then not
    // prevented.
    bool prevented = false;
    core->callIntoScript(
        [&] { prevented = at->DispatchFocusEvent(type, true, true, to, byKeys && shift, byKeys ? kTabKeyCode : 0); });
    return prevented;
}

void DispatchFocusMove(PlayerAvmCore* core, DisplayObjectObject* from, DisplayObjectObject* to) {
    auto* stage = static_cast<DisplayObjectObject*>(core->stage());
    if (!stage || core->halted()) return;
    // The shift key as it is held while the focus moves (a Tab goes back with it).
    DisplayNodeHost* host = core->nodeHost();
    // Read once before any listener runs, so both events report the same shift state.
    const bool shift = host && host->IsKeyDown(kShiftKeyCode);
    core->callIntoScript([&] {
        // Each event carries the other end of the move. No result is read, so a listener cannot
        // hold the focus back here.
        if (from) from->DispatchFocusEvent("focusOut", true, false, to, shift, 0);
        if (to) to->DispatchFocusEvent("focusIn", true, false, from, shift, 0);
    });
}

bool ClickFocusedObject(PlayerAvmCore* core, DisplayObjectObject* object) {
    if (!object || core->halted()) return false;
    if (!object->isSimpleButton() && !(IsObjectOfClass(core, object, "kestrel.display.Sprite") && object->buttonMode))
        return false;
    String* type = core->internConstantStringLatin1("click");
    // True even with nobody listening: the result tells that the object is one that takes the
    // click, not that script ran.
    if (!object->willTrigger(type)) return true;
    core->callIntoScript([&] {
        ClassClosure* cls =
            static_cast<PlayerToplevel*>(object->toplevel())->findClassByName("kestrel.events.MouseEvent");
        // The first slot is the receiver and is not counted, hence 3 arguments in 4 atoms.
        Atom argv[4] = {nullObjectAtom, type->toAtom(), trueAtom, falseAtom};
        object->dispatch(static_cast<EventObject*>(atomPtr(cls->construct(3, argv))));
    });
    return true;
}

}  // namespace kestrel_api
