// The System object: the capabilities object with the values the player starts it with,
// the code-page switch of loaded text, and the security commands of System.security.
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/net/security/SecurityCommands.h"
#include "kestrel/net/security/SecurityScopes.h"

namespace avm1 {

namespace natives {

namespace {

// The command's texts: null and undefined give none.
securitycommands::Arguments SecurityArguments(NativeCall& c)
{
    securitycommands::Arguments args;
    for (const ScriptAtom& a : c.args)
        args.push_back(a.IsNullish() ? std::nullopt : std::optional<std::string>(c.interp.ToUtf8(a)));
    return args;
}

// Runs a command with the running code's context current (and secondary) in the player's
// sandbox state, or in a state of its own when the interpreter has no player.
template <typename Command>
ScriptAtom RunSecurityCommand(NativeCall& c, Command command)
{
    SecurityPlayerState alone;
    SecurityPlayerState& state = c.interp.securityState ? *c.interp.securityState : alone;
    SecurityContextSwitch running(&state,
                                  std::const_pointer_cast<SecurityContext>(c.interp.CurrentSecurityContextRef()));
    return command(state);
}

void InstallSecurity(Interpreter& in, ScriptObject* system)
{
    ScriptObject* security = in.NewObject();
    system->PutUtf8("security", ScriptAtom::Object(security), kHidden);
    for (bool insecure : {false, true}) {
        Method(in, security, insecure ? "allowInsecureDomain" : "allowDomain", [insecure](NativeCall& c) {
            const securitycommands::Arguments args = SecurityArguments(c);
            return RunSecurityCommand(c, [&](SecurityPlayerState& s) {
                return ScriptAtom::Boolean(securitycommands::AllowDomain(s, args, insecure));
            });
        });
    }
    Method(in, security, "loadPolicyFile", [](NativeCall& c) {
        const securitycommands::Arguments args = SecurityArguments(c);
        return RunSecurityCommand(
            c, [&](SecurityPlayerState& s) { return ScriptAtom::Boolean(securitycommands::LoadPolicyFile(s, args)); });
    });
    security->AddProperty(in.Name("sandboxType").get(), in.NewNative([](NativeCall& c) {
        return RunSecurityCommand(c, [](SecurityPlayerState& s) {
            const char* name = securitycommands::SandboxType(s);
            return name ? ScriptAtom::Utf8(name) : ScriptAtom();
        });
    }), nullptr, in.Rule());
}

}  // namespace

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
    InstallSecurity(in, system);
}

}  // namespace natives

}  // namespace avm1
