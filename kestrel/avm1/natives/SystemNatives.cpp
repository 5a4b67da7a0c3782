// The System object: the capabilities object with the values the player starts it with,
// the code-page switch of loaded text, the clipboard, and the security commands of
// System.security.
#include <algorithm>

#include "gc/OSPages.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/net/security/SecurityCommands.h"
#include "kestrel/net/security/SecurityScopes.h"
#include "kestrel/player/Capabilities.h"
#include "kestrel/text/field/EditText.h"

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
    // An old movie calling its domain's built-ins: the command acts for the movie.
    const std::shared_ptr<const SecurityContext>& acting = c.interp.SecondarySecurityContextRef();
    if (acting == c.interp.CurrentSecurityContextRef())
        return command(state);
    std::shared_ptr<SecurityContext> saved = std::move(state.secondary);
    state.secondary = std::const_pointer_cast<SecurityContext>(acting);
    struct Restore {
        SecurityPlayerState& s;
        std::shared_ptr<SecurityContext>& saved;
        ~Restore() { s.secondary = std::move(saved); }
    } restore{state, saved};
    return command(state);
}

// AssetCache and RemoteLSOUsage serve the player's own settings movies: code of a context
// whose exact domain is the privileged one. For any other code they answer undefined.
bool SettingsMovieCode(const NativeCall& c)
{
    const SecurityContext* running = c.interp.CurrentSecurityContext();
    return running && running->IsExactDomainForced();
}

} // namespace

// System.capabilities._internal (1): a number the platform keeps for its own tools (0 without
// one); a store (2) changes nothing.
ScriptAtom CapabilitiesNativeProc(NativeCall& c)
{
    if (MethodIndex(c) != 1)
        return ScriptAtom();
    return ScriptAtom::Number(c.interp.capabilitiesInternal ? double(*c.interp.capabilitiesInternal) : 0.0);
}

namespace {

void InstallSettingsServices(Interpreter& in)
{
    constexpr uint16_t kFromVersion6 = kDontEnum | kVersion6;
    // Both are functions that do nothing themselves; their members do the work.
    ScriptObject* assetCache = in.NewNative([](NativeCall&) { return ScriptAtom(); });
    in.Global()->SetMemberByName("AssetCache", ScriptAtom::Object(assetCache), kHidden);
    assetCache->SetMemberByName("purge", ScriptAtom::Object(in.NewNative([](NativeCall& c) {
                                    if (SettingsMovieCode(c) && c.interp.purgeSignedLibraries)
                                        c.interp.purgeSignedLibraries();
                                    return ScriptAtom();
                                })),
                                kFromVersion6);
    assetCache->SetMemberByName("getDiskUsage", ScriptAtom::Object(in.NewNative([](NativeCall& c) {
                                    if (!SettingsMovieCode(c))
                                        return ScriptAtom();
                                    const auto& usage = c.interp.signedLibraryDiskUsage;
                                    return ScriptAtom::Number(usage ? usage() : 0);
                                })),
                                kFromVersion6);
    ScriptObject* lsoUsage = in.NewNative([](NativeCall&) { return ScriptAtom(); });
    in.Global()->SetMemberByName("RemoteLSOUsage", ScriptAtom::Object(lsoUsage), kHidden);
    lsoUsage->SetMemberByName("getURLPageSupport", ScriptAtom::Object(in.NewNative([](NativeCall& c) {
                                  if (!SettingsMovieCode(c))
                                      return ScriptAtom();
                                  const auto& status = c.interp.pageURLStatus;
                                  return ScriptAtom::Boolean(status && status() == 0);
                              })),
                              kDontEnum);
}

void InstallSecurity(Interpreter& in, ScriptObject* system)
{
    ScriptObject* security = in.NewObject();
    system->SetMemberByName("security", ScriptAtom::Object(security), kHidden);
    for (bool insecure : {false, true}) {
        // allowInsecureDomain came with version 7: older movies do not see it.
        security->SetMemberByName(insecure ? "allowInsecureDomain" : "allowDomain",
                                  ScriptAtom::Object(in.NewNative([insecure](NativeCall& c) {
                                      const securitycommands::Arguments args = SecurityArguments(c);
                                      return RunSecurityCommand(c, [&](SecurityPlayerState& s) {
                                          return ScriptAtom::Boolean(securitycommands::AllowDomain(s, args, insecure));
                                      });
                                  })),
                                  insecure ? uint16_t(kHidden | kVersion7) : kHidden);
    }
    Method(in, security, "loadPolicyFile", [](NativeCall& c) {
        const securitycommands::Arguments args = SecurityArguments(c);
        return RunSecurityCommand(
            c, [&](SecurityPlayerState& s) { return ScriptAtom::Boolean(securitycommands::LoadPolicyFile(s, args)); });
    });
    // The file chooser of the player's own settings movies (the system context only): an
    // array of the chosen paths.
    Method(in, security, "chooseLocalSwfPath", [](NativeCall& c) {
        const securitycommands::Arguments args = SecurityArguments(c);
        return RunSecurityCommand(c, [&](SecurityPlayerState& s) {
            const std::optional<std::vector<std::string>> paths = securitycommands::ChooseLocalSwfPath(s, args);
            if (!paths) return ScriptAtom();
            AtomVector items;
            for (const std::string& path : *paths) items.push_back(ScriptAtom::Utf8(path.c_str(), c.interp.Version()));
            return ScriptAtom::Object(c.interp.NewArray(ArgList(items.data(), items.size())));
        });
    });
    // The display text of a domain, for the player's own code in the system context only.
    Method(in, security, "escapeDomain", [](NativeCall& c) {
        const securitycommands::Arguments args = SecurityArguments(c);
        return RunSecurityCommand(c, [&](SecurityPlayerState& s) {
            const std::optional<std::string> text = securitycommands::EscapeDomain(s, args);
            return text ? ScriptAtom::Utf8(text->c_str(), c.interp.Version()) : ScriptAtom();
        });
    });
    security->AddProperty(in.Name("sandboxType"), ScriptAtom::Object(in.NewNative([](NativeCall& c) {
        return RunSecurityCommand(c, [](SecurityPlayerState& s) {
            const char* name = securitycommands::SandboxType(s);
            return name ? ScriptAtom::Utf8(name) : ScriptAtom();
        });
    })), ScriptAtom::Null(), 0);
    InstallPolicyFileResolver(in, security);
}

}  // namespace

void InstallSystem(Interpreter& in)
{
    ScriptObject* system = in.NewObject();
    in.Global()->SetMemberByName("System", ScriptAtom::Object(system), kHidden);
    ScriptObject* caps = in.NewObject();
    system->SetMemberByName("capabilities", ScriptAtom::Object(caps), kHidden);
    // A screen the platform tells nothing of is 800 by 600, in colour, of square pixels.
    caps->SetMemberByName("screenResolutionX", ScriptAtom::Int(800));
    caps->SetMemberByName("screenResolutionY", ScriptAtom::Int(600));
    caps->SetMemberByName("pixelAspectRatio", ScriptAtom::Int(1));
    caps->SetMemberByName("screenColor", ScriptAtom::Utf8("color"));
    // The player's own answers until the platform adds its values.
    const CapabilitiesRecord record;
    FillCapabilities(in, [&record](CapabilitySink& sink) {
        WriteCapabilities(record, BuildCapabilitiesString(record, ""), sink);
    });
    SetNativeAccessors(in, caps, 11, "_internal", 1, 0);
    // How strictly the running movie's settings domain is matched; a value the settings have
    // already used stays.
    system->AddProperty(in.Name("exactSettings"), ScriptAtom::Object(in.NewNative([](NativeCall& c) {
        return RunSecurityCommand(c, [](SecurityPlayerState& s) {
            return s.current ? ScriptAtom::Boolean(s.current->GetExactSettings()) : ScriptAtom();
        });
    })), ScriptAtom::Object(in.NewNative([](NativeCall& c) {
        if (c.args.empty()) return ScriptAtom();
        const bool value = c.interp.ToBoolean(c.Arg(0));
        return RunSecurityCommand(c, [value](SecurityPlayerState& s) {
            if (s.current) s.current->SetExactSettings(value);
            return ScriptAtom();
        });
    })), kVersion6);
    system->AddProperty(in.Name("useCodepage"), ScriptAtom::Object(in.NewNative([](NativeCall& c) {
        return ScriptAtom::Boolean(c.interp.useCodepage);
    })), ScriptAtom::Object(in.NewNative([](NativeCall& c) {
        if (!c.args.empty())
            c.interp.useCodepage = c.interp.ToBoolean(c.Arg(0));
        return ScriptAtom();
    })), 0);
    // The process's private memory in bytes; a store is ignored.
    system->AddProperty(in.Name("privateBytes"), ScriptAtom::Object(in.NewNative([](NativeCall&) {
        return ScriptAtom::Number(double(corvex::getPrivateResidentPageCount()) * double(corvex::OSPages::kPageSize));
    })), ScriptAtom::Null(), 0);
    // showSettings(panel): no argument shows the panel last shown; 6, 7 and 8 are the player's
    // own notices and show nothing; past 12, or below -2, the panel last shown.
    Method(in, system, "showSettings", [](NativeCall& c) -> ScriptAtom {
        ClipHost* clips = c.interp.Clips();
        double panel = c.args.empty() ? -1 : c.interp.ToNumber(c.Arg(0));
        if (panel == 6 || panel == 7 || panel == 8 || !clips) return {};
        if (!(panel >= -2 && panel < 13)) panel = -1;
        const bool pending = clips->ShowSettings(int32_t(panel));
        return panel == -2 ? ScriptAtom::Boolean(pending) : ScriptAtom();
    });
    // setClipboard(text): the text's string form as plain text; any other count does nothing.
    Method(in, system, "setClipboard", [](NativeCall& c) -> ScriptAtom {
        if (c.args.size() == 1)
            FieldClipboard::Current()->SetText(c.interp.ToUtf8(c.Arg(0)), std::max(c.interp.Version(), 6));
        return {};
    });
    InstallSecurity(in, system);
    InstallSettingsServices(in);
}

void FillCapabilities(Interpreter& in, const std::function<void(CapabilitySink&)>& fill)
{
    ScriptObject* system = in.GetMemberUtf8(in.Global(), "System").AsObject();
    ScriptObject* caps = system ? in.GetMemberUtf8(system, "capabilities").AsObject() : nullptr;
    if (!caps || !fill)
        return;
    struct Members : CapabilitySink {
        explicit Members(ScriptObject* o) : object(o) {}
        void SetNumber(const char* name, double value) override { object->SetMemberByName(name, ScriptAtom::Number(value)); }
        void SetString(const char* name, const std::string& value) override
        {
            object->SetMemberByName(name, ScriptAtom::Utf8(value.c_str()));
        }
        void SetBoolean(const char* name, bool value) override { object->SetMemberByName(name, ScriptAtom::Boolean(value)); }
        ScriptObject* object;
    } members(caps);
    fill(members);
}

void QueryCapabilities(Interpreter& in, std::function<void(CapabilitySink&)> fill)
{
    if (!fill)
        return;
    // Every domain's System.capabilities, also of the global objects made later.
    in.AddGlobalSetup([&in, fill = std::move(fill)] { FillCapabilities(in, fill); });
}

}  // namespace natives

}  // namespace avm1
