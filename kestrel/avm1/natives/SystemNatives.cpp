// The System object: the capabilities object with the values the player starts it with,
// the code-page switch of loaded text, the clipboard, and the security commands of
// System.security.
#include <algorithm>
#include <iterator>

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

// AssetCache.purge (206) and getDiskUsage (207) of class 2401, and
// RemoteLSOUsage.getURLPageSupport (101) of class 2198: for the player's own settings code.
ScriptAtom AssetCacheCall(NativeCall& c, int32_t index)
{
    if (!SettingsMovieCode(c))
        return ScriptAtom();
    if (index == 206) {
        if (c.interp.purgeSignedLibraries)
            c.interp.purgeSignedLibraries();
        return ScriptAtom();
    }
    if (index != 207)
        return ScriptAtom();
    const auto& usage = c.interp.signedLibraryDiskUsage;
    return ScriptAtom::Number(usage ? usage() : 0);
}

void InstallSettingsServices(Interpreter& in)
{
    constexpr uint16_t kFromVersion6 = kDontEnum | kVersion6;
    // Both are functions that do nothing themselves; their members do the work.
    ScriptObject* assetCache = in.NewNative([](NativeCall&) { return ScriptAtom(); });
    in.Global()->SetMemberByName("AssetCache", ScriptAtom::Object(assetCache), kHidden);
    SetNatives(in, assetCache, 2401, "purge,getDiskUsage", 206, kFromVersion6);
    ScriptObject* lsoUsage = in.NewNative([](NativeCall&) { return ScriptAtom(); });
    in.Global()->SetMemberByName("RemoteLSOUsage", ScriptAtom::Object(lsoUsage), kHidden);
    SetNatives(in, lsoUsage, 2198, "getURLPageSupport", 101, kDontEnum);
}

// The security commands of class 12 by index: allowDomain, allowInsecureDomain,
// loadPolicyFile, chooseLocalSwfPath, escapeDomain, and the getter of sandboxType.
ScriptAtom AllowDomains(NativeCall& c, bool insecure)
{
    const securitycommands::Arguments args = SecurityArguments(c);
    return RunSecurityCommand(
        c, [&](SecurityPlayerState& s) { return ScriptAtom::Boolean(securitycommands::AllowDomain(s, args, insecure)); });
}

constexpr NativeProc kSecurityProcs[] = {
    // 0 allowDomain
    [](NativeCall& c) -> ScriptAtom { return AllowDomains(c, false); },
    // 1 allowInsecureDomain
    [](NativeCall& c) -> ScriptAtom { return AllowDomains(c, true); },
    // 2 loadPolicyFile
    [](NativeCall& c) -> ScriptAtom {
        const securitycommands::Arguments args = SecurityArguments(c);
        return RunSecurityCommand(
            c, [&](SecurityPlayerState& s) { return ScriptAtom::Boolean(securitycommands::LoadPolicyFile(s, args)); });
    },
    // 3 chooseLocalSwfPath: the file chooser of the player's own settings movies (the system
    // context only), an array of the chosen paths.
    [](NativeCall& c) -> ScriptAtom {
        const securitycommands::Arguments args = SecurityArguments(c);
        return RunSecurityCommand(c, [&](SecurityPlayerState& s) {
            const std::optional<std::vector<std::string>> paths = securitycommands::ChooseLocalSwfPath(s, args);
            if (!paths) return ScriptAtom();
            AtomVector items;
            for (const std::string& path : *paths) items.push_back(ScriptAtom::Utf8(path.c_str(), c.interp.Version()));
            return ScriptAtom::Object(c.interp.NewArray(ArgList(items.data(), items.size())));
        });
    },
    // 4 escapeDomain: the display text of a domain, for the player's own code in the system
    // context only.
    [](NativeCall& c) -> ScriptAtom {
        const securitycommands::Arguments args = SecurityArguments(c);
        return RunSecurityCommand(c, [&](SecurityPlayerState& s) {
            const std::optional<std::string> text = securitycommands::EscapeDomain(s, args);
            return text ? ScriptAtom::Utf8(text->c_str(), c.interp.Version()) : ScriptAtom();
        });
    },
    // 5 the getter of sandboxType
    [](NativeCall& c) -> ScriptAtom {
        return RunSecurityCommand(c, [](SecurityPlayerState& s) {
            const char* name = securitycommands::SandboxType(s);
            return name ? ScriptAtom::Utf8(name) : ScriptAtom();
        });
    },
};

void InstallSecurity(Interpreter& in, ScriptObject* system)
{
    ScriptObject* security = in.NewObject();
    system->SetMemberByName("security", ScriptAtom::Object(security), kHidden);
    // allowInsecureDomain came with version 7: older movies do not see it.
    SetNatives(in, security, 12, "allowDomain,7allowInsecureDomain,loadPolicyFile,chooseLocalSwfPath,escapeDomain", 0,
               kHidden);
    // A read-only property: a store does nothing.
    SetNativeGetters(in, security, 12, "sandboxType", 5, 0);
    InstallPolicyFileResolver(in, security);
}

}  // namespace

// System.showSettings (0), the getters and setters of exactSettings (1, 2) and
// useCodepage (3, 4), and the settings help link (99).
ScriptAtom SystemSettingsNativeProc(NativeCall& c)
{
    constexpr int32_t kSettingsHelpLink = 99;
    switch (MethodIndex(c)) {
    case 0: {
        // showSettings(panel): no argument shows the panel last shown; 6, 7 and 8 are the
        // player's own notices and show nothing; past 12, or below -2, the panel last shown.
        ClipHost* clips = c.interp.Clips();
        double panel = c.args.empty() ? -1 : c.interp.ToNumber(c.Arg(0));
        if (panel == 6 || panel == 7 || panel == 8 || !clips) return {};
        if (!(panel >= -2 && panel < 13)) panel = -1;
        const bool pending = clips->ShowSettings(int32_t(panel));
        return panel == -2 ? ScriptAtom::Boolean(pending) : ScriptAtom();
    }
    case 1:
        // How strictly the running movie's settings domain is matched.
        return RunSecurityCommand(c, [](SecurityPlayerState& s) {
            return s.current ? ScriptAtom::Boolean(s.current->GetExactSettings()) : ScriptAtom();
        });
    case 2: {
        // A value the settings have already used stays.
        if (c.args.empty()) return ScriptAtom();
        const bool value = c.interp.ToBoolean(c.Arg(0));
        return RunSecurityCommand(c, [value](SecurityPlayerState& s) {
            if (s.current) s.current->SetExactSettings(value);
            return ScriptAtom();
        });
    }
    case 3:
        return ScriptAtom::Boolean(c.interp.useCodepage);
    case 4:
        if (!c.args.empty())
            c.interp.useCodepage = c.interp.ToBoolean(c.Arg(0));
        return ScriptAtom();
    case kSettingsHelpLink: {
        // The settings panel's help link: exactly a panel and a language. Their texts are
        // taken first, whatever the count, as every native's conversions are.
        ArgumentToText(c, 0);
        ArgumentToText(c, 1);
        ClipHost* clips = c.interp.Clips();
        if (c.args.size() != 2 || !clips) return ScriptAtom();
        const std::string panel = c.interp.ToUtf8(c.Arg(0)), language = c.interp.ToUtf8(c.Arg(1));
        clips->OpenSettingsHelp(panel, language);
        return ScriptAtom();
    }
    default:
        return ScriptAtom();
    }
}

// System.setClipboard(text) (0): the text's string form as plain text; any other count does
// nothing.
ScriptAtom SetClipboardNativeProc(NativeCall& c)
{
    if (MethodIndex(c) != 0)
        return {};
    // An object's text is taken before the count is looked at, as every native's conversions are.
    ArgumentToText(c, 0);
    if (c.args.size() == 1)
        FieldClipboard::Current()->SetText(c.interp.ToUtf8(c.Arg(0)), std::max(c.interp.Version(), 6));
    return {};
}

ScriptAtom SecurityNativeProc(NativeCall& c)
{
    const int32_t index = MethodIndex(c);
    return index >= 0 && index < int32_t(std::size(kSecurityProcs)) ? kSecurityProcs[index](c) : ScriptAtom();
}

ScriptAtom AssetCacheNativeProc(NativeCall& c) { return AssetCacheCall(c, MethodIndex(c)); }

ScriptAtom RemoteLSOUsageNativeProc(NativeCall& c)
{
    if (MethodIndex(c) != 101 || !SettingsMovieCode(c))
        return ScriptAtom();
    const auto& status = c.interp.pageURLStatus;
    return ScriptAtom::Boolean(status && status() == 0);
}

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
    SetNativeAccessors(in, system, 2107, "exactSettings", 1, kVersion6);
    SetNativeAccessors(in, system, 2107, "useCodepage", 3, 0);
    // The process's private memory in bytes; a store is ignored.
    system->AddProperty(in.Name("privateBytes"), ScriptAtom::Object(in.NewNative([](NativeCall&) {
        return ScriptAtom::Number(double(corvex::getPrivateResidentPageCount()) * double(corvex::OSPages::kPageSize));
    })), ScriptAtom::Null(), 0);
    SetNatives(in, system, 2107, "showSettings", 0, kHidden);
    SetNatives(in, system, 1066, "setClipboard", 0, kHidden);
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
