// Accessibility, System.IME and the global showRedrawRegions: what movies ask of the
// window's assistive and input-method services and of its redraw outlines. The window has no
// assistive client and no input method, so the answers are those of a view without them;
// without a window (a headless run) there is no view to answer at all.
#include <cstdint>
#include <string>

#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"

namespace avm1 {
namespace natives {

namespace {

bool HasView(NativeCall& c) { return c.interp.Clips() && c.interp.Clips()->HasView(); }

void InstallAccessibility(Interpreter& in)
{
    ScriptObject* acc = in.NewObject();
    in.Global()->SetMemberByName("Accessibility", ScriptAtom::Object(acc), kHidden);
    SetNatives(in, acc, 1999, "isActive,sendEvent,updateProperties", 0, kHidden);
    for (uint32_t i = 0; i < acc->SlotCount(); ++i)
        if (!acc->Slot(i)->IsHole())
            acc->SetVariableFlags(acc->Slot(i), kVersion6 | kDontDelete | kReadOnly);
}

void InstallIME(Interpreter& in)
{
    ScriptObject* system = in.GetMemberUtf8(in.Global(), "System").AsObject();
    if (!system)
        return;
    ScriptObject* ime = in.NewObject();
    system->SetMemberByName("IME", ScriptAtom::Object(ime), kHidden | kVersion8);
    for (const char* mode : {"UNKNOWN", "KOREAN", "JAPANESE_KATAKANA_HALF", "JAPANESE_KATAKANA_FULL",
                             "JAPANESE_HIRAGANA", "CHINESE", "ALPHANUMERIC_HALF", "ALPHANUMERIC_FULL"})
        ime->SetMemberByName(mode, ScriptAtom::Utf8(mode));
    SetNatives(in, ime, 13, "getEnabled,setEnabled,getConversionMode,setConversionMode,setCompositionString,doConversion",
               0, kHidden);
    InitializeBroadcaster(in, ime);
    for (uint32_t i = 0; i < ime->SlotCount(); ++i)
        if (!ime->Slot(i)->IsHole())
            ime->SetVariableFlags(ime->Slot(i), kHidden | kReadOnly);
}

} // namespace

// isActive is false where a view could have a client; sendEvent and updateProperties have
// nothing to tell.
ScriptAtom AccessibilityNativeProc(NativeCall& c)
{
    return MethodIndex(c) == 0 && HasView(c) ? ScriptAtom::Boolean(false) : ScriptAtom();
}

// The view's input method answers; without a view every answer is false ("UNKNOWN" for the
// mode). Switching takes a boolean only, a mode a string only, a composition string a string
// only and while an editable field has the focus.
ScriptAtom ImeNativeProc(NativeCall& c)
{
    ClipHost* clips = c.interp.Clips();
    switch (MethodIndex(c)) {
    case 0: {
        bool on = false;
        return ScriptAtom::Boolean(clips && clips->ImeEnabled(&on) && on);
    }
    case 1:
        if (c.args.empty() || !c.Arg(0).IsBoolean() || !clips)
            return ScriptAtom::Boolean(false);
        return ScriptAtom::Boolean(clips->SetImeEnabled(c.Arg(0).AsBool()));
    case 2: {
        std::string mode;
        if (!clips || !clips->ImeConversionMode(&mode))
            mode = "UNKNOWN";
        return ScriptAtom::Utf8(mode.c_str(), c.interp.Version());
    }
    case 3:
        if (c.args.empty() || !c.Arg(0).IsString() || !clips)
            return ScriptAtom::Boolean(false);
        return ScriptAtom::Boolean(clips->SetImeConversionMode(c.interp.ToUtf8(c.Arg(0))));
    case 4:
        // A composition string goes to the input method only while text input has a target.
        if (c.args.empty() || !c.Arg(0).IsString() || !clips || !clips->HasTextInputTarget())
            return ScriptAtom::Boolean(false);
        return ScriptAtom::Boolean(clips->SetImeCompositionString(c.interp.ToUtf8(c.Arg(0))));
    case 5:
        return ScriptAtom::Boolean(clips && clips->DoImeConversion());
    default:
        return ScriptAtom();
    }
}

// showRedrawRegions(on, colour): the window outlines what each repaint covered, in opaque red
// or the colour given (its alpha forced opaque).
ScriptAtom RedrawRegionsNativeProc(NativeCall& c)
{
    if (MethodIndex(c) != 1 || c.args.empty() || !c.interp.Clips())
        return {};
    uint32_t colour = 0xFFFF0000u;
    if (c.args.size() >= 2)
        colour = uint32_t(c.interp.ToInt32(c.args[1])) | 0xFF000000u;
    c.interp.Clips()->ShowRedrawRegions(c.interp.ToBoolean(c.args[0]), colour);
    return {};
}

void InstallAccessibilityAndIME(Interpreter& in)
{
    InstallAccessibility(in);
    InstallIME(in);
    SetNatives(in, in.Global(), 1021, "showRedrawRegions", 1, kHidden);
}

} // namespace natives
} // namespace avm1
