// The System object: the capabilities object with the values the player starts it with,
// and the code-page switch of loaded text.
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/player/Capabilities.h"

namespace avm1 {

namespace natives {

void InstallSystem(Interpreter& in)
{
    ScriptObject* system = in.NewObject();
    in.Global()->PutUtf8("System", ScriptAtom::Object(system), kHidden);
    ScriptObject* caps = in.NewObject();
    system->PutUtf8("capabilities", ScriptAtom::Object(caps), kHidden);
    // The player's own answers until the platform adds its values.
    const CapabilitiesRecord record;
    QueryCapabilities(in, [&record](CapabilitySink& sink) {
        WriteCapabilities(record, BuildCapabilitiesString(record, ""), sink);
    });
    system->AddProperty(in.Name("useCodepage").get(), in.NewNative([](NativeCall& c) {
        return ScriptAtom::Boolean(c.interp.useCodepage);
    }), in.NewNative([](NativeCall& c) {
        if (!c.args.empty())
            c.interp.useCodepage = c.interp.ToBoolean(c.Arg(0));
        return ScriptAtom();
    }), in.Rule());
}

void QueryCapabilities(Interpreter& in, const std::function<void(CapabilitySink&)>& fill)
{
    ScriptObject* system = in.GetMemberUtf8(in.Global(), "System").AsObject();
    ScriptObject* caps = system ? in.GetMemberUtf8(system, "capabilities").AsObject() : nullptr;
    if (!caps || !fill)
        return;
    struct Members : CapabilitySink {
        explicit Members(ScriptObject* o) : object(o) {}
        void SetNumber(const char* name, double value) override { object->PutUtf8(name, ScriptAtom::Number(value)); }
        void SetString(const char* name, const std::string& value) override
        {
            object->PutUtf8(name, ScriptAtom::Utf8(value.c_str()));
        }
        void SetBoolean(const char* name, bool value) override { object->PutUtf8(name, ScriptAtom::Boolean(value)); }
        ScriptObject* object;
    } members(caps);
    fill(members);
}

}  // namespace natives

}  // namespace avm1
