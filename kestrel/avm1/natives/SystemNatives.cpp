// The System object: the capabilities object with the values the player starts it with,
// and the code-page switch of loaded text.
#include "kestrel/avm1/natives/NativeSupport.h"

namespace avm1 {

namespace natives {

void InstallSystem(Interpreter& in)
{
    ScriptObject* system = in.NewObject();
    in.Global()->PutUtf8("System", ScriptAtom::Object(system), kHidden);
    ScriptObject* caps = in.NewObject();
    system->PutUtf8("capabilities", ScriptAtom::Object(caps), kHidden);
    struct Flag {
        const char* name;
        bool value;
    } flags[] = {{"hasAudio", true},        {"hasMP3", true}, {"hasAudioEncoder", true},
                 {"hasVideoEncoder", true}, {"hasTLS", false}, {"hasAccessibility", true}};
    for (const Flag& f : flags)
        caps->PutUtf8(f.name, ScriptAtom::Boolean(f.value));
    caps->PutUtf8("screenResolutionX", ScriptAtom::Int(800));
    caps->PutUtf8("screenResolutionY", ScriptAtom::Int(600));
    caps->PutUtf8("screenDPI", ScriptAtom::Int(72));
    caps->PutUtf8("screenColor", ScriptAtom::Utf8("color"));
    caps->PutUtf8("pixelAspectRatio", ScriptAtom::Int(1));
    system->AddProperty(in.Name("useCodepage").get(), in.NewNative([](NativeCall& c) {
        return ScriptAtom::Boolean(c.interp.useCodepage);
    }), in.NewNative([](NativeCall& c) {
        if (!c.args.empty())
            c.interp.useCodepage = c.interp.ToBoolean(c.Arg(0));
        return ScriptAtom();
    }), in.Rule());
}

}  // namespace natives

}  // namespace avm1
