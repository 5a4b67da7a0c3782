// The accessibility and soft-keyboard members of display objects. This player has neither
// an assistive client nor a soft keyboard: the values are kept for scripts to read back.
#include "gc/GC.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/TextFieldEvents.h"
#include "kestrel/render/SObject.h"

using namespace corvex;

namespace kestrel_api {

void DisplayObjectObject::setAccessibilityProperties(ScriptObject* value)
{
    GC::writeBarrierRC(&m_accessibilityProperties, value);
}

void DisplayObjectObject::setAccessibilityImplementation(ScriptObject* value)
{
    GC::writeBarrierRC(&m_accessibilityImplementation, value);
}

void DisplayObjectObject::setSoftKeyboardArea(ScriptObject* value) { GC::writeBarrierRC(&m_softKeyboardArea, value); }

ScriptObject* DisplayObjectClass::get_accessibilityProperties(MethodEnv*, ScriptObject* self)
{
    return static_cast<DisplayObjectObject*>(self)->accessibilityProperties();
}

void DisplayObjectClass::set_accessibilityProperties(MethodEnv*, ScriptObject* self, ScriptObject* value)
{
    static_cast<DisplayObjectObject*>(self)->setAccessibilityProperties(value);
}

ScriptObject* DisplayObjectClass::get_accessibilityImplementation(MethodEnv*, ScriptObject* self)
{
    return static_cast<DisplayObjectObject*>(self)->accessibilityImplementation();
}

void DisplayObjectClass::set_accessibilityImplementation(MethodEnv*, ScriptObject* self, ScriptObject* value)
{
    static_cast<DisplayObjectObject*>(self)->setAccessibilityImplementation(value);
}

ScriptObject* DisplayObjectClass::get_softKeyboardInputAreaOfInterest(MethodEnv*, ScriptObject* self)
{
    return static_cast<DisplayObjectObject*>(self)->softKeyboardArea();
}

void DisplayObjectClass::set_softKeyboardInputAreaOfInterest(MethodEnv*, ScriptObject* self, ScriptObject* value)
{
    static_cast<DisplayObjectObject*>(self)->setSoftKeyboardArea(value);
}

bool DisplayObjectClass::get_needsSoftKeyboard(MethodEnv*, ScriptObject* self)
{
    return static_cast<DisplayObjectObject*>(self)->needsSoftKeyboard;
}

void DisplayObjectClass::set_needsSoftKeyboard(MethodEnv* env, ScriptObject* self, bool value)
{
    DisplayObjectObject* object = static_cast<DisplayObjectObject*>(self);
    // A text field decides from its own type whether it wants the keyboard.
    if (IsTextFieldObject(Core(env), object))
        return;
    object->needsSoftKeyboard = value;
}

bool DisplayObjectClass::requestSoftKeyboard(MethodEnv* env, ScriptObject* self)
{
    DisplayObjectObject* object = static_cast<DisplayObjectObject*>(self);
    DisplayNodeHost* host = Core(env)->nodeHost();
    if (!object->needsSoftKeyboard || !host || !object->node || !object->node->GetDisplayList())
        return false;
    // An object that wants a keyboard takes the focus for it; no window of this player can
    // raise one, so none comes.
    host->SetFocusObject(object);
    return false;
}

} // namespace kestrel_api
