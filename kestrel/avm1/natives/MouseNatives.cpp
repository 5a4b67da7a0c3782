// The Mouse object (the cursor shown or hidden, and listeners of the pointer) and the
// Selection object as far as it concerns buttons and clips.
#include <string>
#include <vector>

#include "kestrel/avm1/natives/MouseEvents.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/text/field/EditText.h"

namespace avm1 {

namespace {

using namespace natives;

// What Selection answers for the text positions while no text field holds the focus.
constexpr int32_t kNoTextField = -1;

} // namespace

namespace natives {

// show and hide: 1 when the cursor was shown before the call, else 0. The pointer has no
// trailer here: the trailer calls change nothing.
ScriptAtom MouseNativeProc(NativeCall& c)
{
    const int32_t index = MethodIndex(c);
    if (index != 0 && index != 1)
        return ScriptAtom();
    ClipHost* clips = c.interp.Clips();
    const bool was = clips ? clips->ShowMouse(index == 0) : true;
    return ScriptAtom::Int(was ? 1 : 0);
}

void InstallMouseAndSelection(Interpreter& in)
{
    ScriptObject* mouse = in.NewObject();
    in.Global()->SetMemberByName("Mouse", ScriptAtom::Object(mouse), kHidden);
    SetNatives(in, mouse, 5, "show,hide,setTrailer,setTrailerPosition,setTrailerMode", 0, kHidden);
    InitializeBroadcaster(in, mouse);

    ScriptObject* selection = in.NewObject();
    in.Global()->SetMemberByName("Selection", ScriptAtom::Object(selection), kHidden);
    SetNatives(in, selection, 600, "getBeginIndex,getEndIndex,getCaretIndex,getFocus,setFocus,setSelection", 0,
               kHidden);
    InitializeBroadcaster(in, selection);
}

namespace {

// setFocus(target): exactly one target, a clip, a path or the variable a text field shows;
// null takes the focus away.
ScriptAtom SetFocus(NativeCall& c)
{
    ClipHost* clips = c.interp.Clips();
    if (!clips)
        return ScriptAtom();
    if (c.args.size() != 1)
        return ScriptAtom::Boolean(false);
    if (c.Arg(0).IsNullish())
        return ScriptAtom::Boolean(clips->SetFocus(nullptr, c.interp.Version()));
    ScriptObject* given = c.Arg(0).AsObject();
    ScriptThread* clip = given ? given->GetSObject() : nullptr;
    const std::string text = clip ? std::string() : c.interp.ToUtf8(c.Arg(0));
    if (!clip)
        clip = c.interp.ResolvePathFrom(c.interp.RunningTarget(), text, c.interp.Version() >= 7);
    // A path that names no clip may name the variable a text field shows; any object but a
    // clip stands for its text.
    const bool clipValue = c.Arg(0).IsClip() || (given && given->IsClipObject());
    if (!clip && !clipValue)
        return ScriptAtom::Boolean(clips->SetFocusToVariable(c.interp.RunningTarget(), text, c.interp.Version()));
    return ScriptAtom::Boolean(clip && clips->SetFocus(clip, c.interp.Version()));
}

} // namespace

// The focused text field's selection: its smaller end (0), its larger end (1), its caret (2);
// getFocus (3), setFocus (4), setSelection (5).
ScriptAtom SelectionNativeProc(NativeCall& c)
{
    const int32_t index = MethodIndex(c);
    ClipHost* clips = c.interp.Clips();
    if (index >= 0 && index <= 2) {
        EditText* field = clips ? clips->FocusedTextField() : nullptr;
        if (!field)
            return ScriptAtom::Int(kNoTextField);
        return ScriptAtom::Int(index == 0 ? field->SelectionMin() : index == 1 ? field->SelectionMax() : field->caretIndex);
    }
    if (index == 3) {
        std::string path;
        if (!clips || !clips->FocusPath(&path))
            return ScriptAtom::Null();
        return ScriptAtom::Utf8(path.c_str());
    }
    if (index == 4)
        return SetFocus(c);
    if (index == 5) {
        EditText* field = clips ? clips->FocusedTextField() : nullptr;
        if (field && c.args.size() == 2) {
            field->SetSelection(c.interp.ToInt32(c.Arg(0)), c.interp.ToInt32(c.Arg(1)));
            clips->TextFieldChanged(nullptr);
        }
    }
    return ScriptAtom();
}

} // namespace natives

namespace {
constexpr int32_t kWheelListenersVersion = 6;
} // namespace

bool DeliverMouse(Interpreter& in, MouseEvent event, int32_t delta, int32_t version, const ScriptAtom& under)
{
    switch (event) {
    case MouseEvent::kMove:
        return natives::Broadcast(in, "Mouse", "onMouseMove", {}, version);
    case MouseEvent::kDown:
        return natives::Broadcast(in, "Mouse", "onMouseDown", {}, version);
    case MouseEvent::kUp:
        return natives::Broadcast(in, "Mouse", "onMouseUp", {}, version);
    case MouseEvent::kWheel:
        // Movies before the wheel was told to scripts hear nothing of it.
        if (version < kWheelListenersVersion)
            return true;
        return natives::Broadcast(in, "Mouse", "onMouseWheel", {ScriptAtom::Int(delta), under}, version);
    }
    return true;
}

} // namespace avm1
