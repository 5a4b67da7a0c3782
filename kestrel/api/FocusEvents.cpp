#include "kestrel/api/FocusEvents.h"

#include <cstring>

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

bool IsObjectOfClass(PlayerAvmCore* core, DisplayObjectObject* object, const char* className) {
    ClassClosure* cls = core->findClassByName(className);
    return object && cls && object->traits()->isSubtypeOf(cls->ivtable()->traits);
}

// The key code Tab reports.
constexpr uint32_t kTabKeyCode = 9;

// A focus event for the listeners of `at`, naming `related` only where they may reach it;
// where not, the event says that its related object was kept from them. Runs inside a
// script call.
EventObject* NewFocusEvent(PlayerAvmCore* core, DisplayObjectObject* at, String* type, bool cancelable,
                           DisplayObjectObject* related, bool shift, uint32_t keyCode) {
    const bool reachable = EventObjectsMutuallyReachable(core, at, related);
    ClassClosure* cls = static_cast<PlayerToplevel*>(at->toplevel())->findClassByName("kestrel.events.FocusEvent");
    Atom argv[7] = {nullObjectAtom,
                    type->toAtom(),
                    trueAtom,
                    cancelable ? trueAtom : falseAtom,
                    related && reachable ? related->toAtom() : nullObjectAtom,
                    shift ? trueAtom : falseAtom,
                    core->uintToAtom(keyCode)};
    auto* event = static_cast<EventObject*>(atomPtr(cls->construct(6, argv)));
    if (!reachable) SetEventBooleanIfPresent(core, event, "isRelatedObjectInaccessible", true);
    return event;
}

}  // namespace

bool TabEnabledOf(PlayerAvmCore* core, DisplayObjectObject* object) {
    if (object->tabEnabledSet) return object->tabEnabled;
    if (object->isSimpleButton()) return true;
    if (IsTextFieldObject(core, object)) {
        const EditText* field = object->node ? object->node->TextField() : nullptr;
        return field && field->IsEditable();
    }
    return IsObjectOfClass(core, object, "kestrel.display.Sprite") && object->buttonMode;
}

int32_t FocusPropertyOf(PlayerAvmCore* core, DisplayObjectObject* object, const char* name) {
    if (!object) return -1;
    if (std::strcmp(name, "tabFocusable") == 0) {
        if (!IsObjectOfClass(core, object, "kestrel.display.InteractiveObject")) return 0;
        if (object->isSimpleButton() || IsTextFieldObject(core, object) ||
            (IsObjectOfClass(core, object, "kestrel.display.Sprite") && object->buttonMode))
            return TabEnabledOf(core, object) ? 1 : 0;
        if (!IsObjectOfClass(core, object, "kestrel.display.Sprite")) return 0;
        // Other sprites take part only when a script asks for it, by tabEnabled or tabIndex.
        const int32_t index = object->node ? object->node->tabIndex : object->tabIndex;
        const bool wanted = index != -1 || (object->tabEnabledSet && object->tabEnabled);
        return wanted && (!object->tabEnabledSet || object->tabEnabled) ? 1 : 0;
    }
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
    String* type = core->internConstantStringLatin1(byKeys ? "keyFocusChange" : "mouseFocusChange");
    if (!at || core->halted() || !at->willTrigger(type)) return false;
    bool prevented = false;
    core->callIntoScript([&] {
        EventObject* event = NewFocusEvent(core, at, type, true, to, byKeys && shift, byKeys ? kTabKeyCode : 0);
        at->dispatch(event);
        prevented = event->defaultPrevented;
    });
    return prevented;
}

void DispatchFocusMove(PlayerAvmCore* core, DisplayObjectObject* from, DisplayObjectObject* to) {
    auto* stage = static_cast<DisplayObjectObject*>(core->stage());
    if (!stage || core->halted()) return;
    String* out = core->internConstantStringLatin1("focusOut");
    String* in = core->internConstantStringLatin1("focusIn");
    core->callIntoScript([&] {
        auto send = [&](DisplayObjectObject* target, String* type, DisplayObjectObject* related) {
            if (!target || !target->willTrigger(type)) return;
            target->dispatch(NewFocusEvent(core, target, type, false, related, false, 0));
        };
        send(from, out, to);
        send(to, in, from);
    });
}

bool ClickFocusedObject(PlayerAvmCore* core, DisplayObjectObject* object) {
    if (!object || core->halted()) return false;
    if (!object->isSimpleButton() && !(IsObjectOfClass(core, object, "kestrel.display.Sprite") && object->buttonMode))
        return false;
    String* type = core->internConstantStringLatin1("click");
    if (!object->willTrigger(type)) return true;
    core->callIntoScript([&] {
        ClassClosure* cls =
            static_cast<PlayerToplevel*>(object->toplevel())->findClassByName("kestrel.events.MouseEvent");
        Atom argv[4] = {nullObjectAtom, type->toAtom(), trueAtom, falseAtom};
        object->dispatch(static_cast<EventObject*>(atomPtr(cls->construct(3, argv))));
    });
    return true;
}

}  // namespace kestrel_api
