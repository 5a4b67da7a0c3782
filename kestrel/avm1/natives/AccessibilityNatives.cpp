// Accessibility, System.IME and the global showRedrawRegions: what movies ask of the
// window's assistive and input-method services and of its redraw outlines. The window has no
// assistive client and no input method, so the answers are those of a view without them;
// without a window (a headless run) there is no view to answer at all.
#include <cstdint>
#include <string>

#include "kestrel/avm1/natives/NativeSupport.h"

namespace avm1 {
namespace natives {

namespace {

bool HasView(NativeCall& c) { return c.interp.Clips() && c.interp.Clips()->HasView(); }

void InstallAccessibility(Interpreter& in)
{
    ScriptObject* acc = in.NewObject();
    in.Global()->SetMemberByName("Accessibility", ScriptAtom::Object(acc), kHidden);
    // isActive is false where a view could have a client; sendEvent and updateProperties
    // have nothing to tell.
    Method(in, acc, "isActive", [](NativeCall& c) { return HasView(c) ? ScriptAtom::Boolean(false) : ScriptAtom(); });
    Method(in, acc, "sendEvent", [](NativeCall&) { return ScriptAtom(); });
    Method(in, acc, "updateProperties", [](NativeCall&) { return ScriptAtom(); });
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
    // The view's input method answers; without a view every answer is false ("UNKNOWN" for
    // the mode). Switching takes a boolean only, a mode a string only.
    Method(in, ime, "getEnabled", [](NativeCall& c) {
        bool on = false;
        return ScriptAtom::Boolean(c.interp.Clips() && c.interp.Clips()->ImeEnabled(&on) && on);
    });
    Method(in, ime, "setEnabled", [](NativeCall& c) {
        if (c.args.empty() || !c.Arg(0).IsBoolean() || !c.interp.Clips())
            return ScriptAtom::Boolean(false);
        return ScriptAtom::Boolean(c.interp.Clips()->SetImeEnabled(c.Arg(0).AsBool()));
    });
    Method(in, ime, "getConversionMode", [](NativeCall& c) {
        std::string mode;
        if (!c.interp.Clips() || !c.interp.Clips()->ImeConversionMode(&mode))
            mode = "UNKNOWN";
        return ScriptAtom::Utf8(mode.c_str(), c.interp.Version());
    });
    Method(in, ime, "setConversionMode", [](NativeCall& c) {
        if (c.args.empty() || !c.Arg(0).IsString() || !c.interp.Clips())
            return ScriptAtom::Boolean(false);
        return ScriptAtom::Boolean(c.interp.Clips()->SetImeConversionMode(c.interp.ToUtf8(c.Arg(0))));
    });
    // The window's input method takes no composition or conversion requests.
    Method(in, ime, "setCompositionString", [](NativeCall&) { return ScriptAtom::Boolean(false); });
    Method(in, ime, "doConversion", [](NativeCall&) { return ScriptAtom::Boolean(false); });
    // A broadcaster as AsBroadcaster.initialize makes one.
    if (ScriptObject* caster = in.GetMemberUtf8(in.Global(), "AsBroadcaster").AsObject())
        in.Call(in.GetMemberUtf8(caster, "initialize"), ScriptAtom::Object(caster), {ScriptAtom::Object(ime)});
    for (uint32_t i = 0; i < ime->SlotCount(); ++i)
        if (!ime->Slot(i)->IsHole())
            ime->SetVariableFlags(ime->Slot(i), kHidden | kReadOnly);
}

} // namespace

void InstallAccessibilityAndIME(Interpreter& in)
{
    InstallAccessibility(in);
    InstallIME(in);
    // showRedrawRegions(on, colour): the window outlines what each repaint covered, in opaque
    // red or the colour given (its alpha forced opaque).
    Method(in, in.Global(), "showRedrawRegions", [](NativeCall& c) -> ScriptAtom {
        if (c.args.empty() || !c.interp.Clips())
            return {};
        uint32_t colour = 0xFFFF0000u;
        if (c.args.size() >= 2)
            colour = uint32_t(c.interp.ToInt32(c.args[1])) | 0xFF000000u;
        c.interp.Clips()->ShowRedrawRegions(c.interp.ToBoolean(c.args[0]), colour);
        return {};
    });
}

} // namespace natives
} // namespace avm1
