/*
 * Turns script calls for the sandbox type, the domain grants, policy files and the settings panel
 * into calls on the player. The calls that touch security first copy their script arguments into
 * plain UTF-8 strings. They then run a command from securitycommands while the calling movie's
 * security context is switched in. The settings panel skips that path and goes straight to the
 * player.
 */
#include "kestrel/api/SecurityClass.h"

#include <optional>
#include <string>

#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/net/security/SecurityCommands.h"
#include "kestrel/net/security/SecurityScopes.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/String.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// The text is copied out before the UTF-8 buffer goes away. An atom for which core->string gives
// null becomes empty text.
std::string SecurityArgumentText(AvmCore* core, Atom a)
{
    String* s = core->string(a);
    if (!s) return "";
    StringUTF8Buffer b(s);
    return b.c_str();
}

// Keeps the order and count of the script arguments. Null and undefined become an empty optional,
// not text, so ("a", null) arrives as {"a", nullopt}.
securitycommands::Arguments SecurityArgumentsOf(AvmCore* core, int32_t restc, const Atom* restv)
{
    securitycommands::Arguments args;
    for (int32_t i = 0; i < restc; ++i)
        args.push_back(isNullOrUndefined(restv[i]) ? std::nullopt
                                                   : std::optional<std::string>(SecurityArgumentText(core, restv[i])));
    return args;
}

// Runs a command with the context of the movie whose code calls made current in the player's
// sandbox state (or in a state of its own without a player): a movie loaded from elsewhere
// answers for its own sandbox, not for the movie that loaded it.
template <typename Command>
auto RunForCallerMovie(MethodEnv* env, Command command)
{
    PlayerAvmCore* core = static_cast<PlayerAvmCore*>(env->core());
    SecurityPlayerState alone;
    SecurityPlayerState& state = core->securityState ? *core->securityState : alone;
    ScriptPlayer* caller = static_cast<PlayerToplevel*>(env->toplevel())->callerMovie();
    // With no caller movie the root movie answers; with neither, the command runs under a null
    // context.
    if (!caller) caller = core->rootMovie();
    // Must come before the next step, which reads securityContext.
    if (caller) caller->AssignSecurityContext();
    // Lives until the return, so the whole command runs under the switched context.
    SecurityContextSwitch running(&state, caller ? caller->securityContext : nullptr);
    return command(state);
}

}  // namespace

String* SecurityClass::get_sandboxType(MethodEnv* env, ClassClosure*)
{
    const char* name = RunForCallerMovie(env, [](SecurityPlayerState& s) { return securitycommands::SandboxType(s); });
    return name ? env->core()->internConstantStringLatin1(name) : nullptr;
}

String* SecurityClass::get_pageDomain(MethodEnv*, ClassClosure*)
{
    // The player runs in a window of its own, never inside a browser page.
    return nullptr;
}

void SecurityClass::allowDomain(MethodEnv* env, ClassClosure*, int32_t restc, const Atom* restv)
{
    const securitycommands::Arguments args = SecurityArgumentsOf(env->core(), restc, restv);
    RunForCallerMovie(env, [&](SecurityPlayerState& s) { return securitycommands::AllowDomain(s, args, false); });
}

void SecurityClass::allowInsecureDomain(MethodEnv* env, ClassClosure*, int32_t restc, const Atom* restv)
{
    const securitycommands::Arguments args = SecurityArgumentsOf(env->core(), restc, restv);
    RunForCallerMovie(env, [&](SecurityPlayerState& s) { return securitycommands::AllowDomain(s, args, true); });
}

void SecurityClass::loadPolicyFile(MethodEnv* env, ClassClosure*, String* url)
{
    securitycommands::Arguments args;
    // A null url leaves the list empty instead of adding an empty optional.
    if (url) args.push_back(SecurityArgumentText(env->core(), url->toAtom()));
    RunForCallerMovie(env, [&](SecurityPlayerState& s) { return securitycommands::LoadPolicyFile(s, args); });
}

void SecurityClass::showSettings(MethodEnv* env, ClassClosure*, String* panel)
{
    static constexpr std::pair<const char*, int32_t> kPanels[] = {
        {"default", -1}, {"privacy", 0}, {"localStorage", 1}, {"microphone", 2},
        {"camera", 3},   {"display", 5}, {"settingsManager", 4},
    };
    // A null panel and an unknown name both keep -1, the same number as "default". The match is
    // exact, case included: "camera" gives 3, "Camera" gives -1.
    int32_t number = -1;
    if (panel) {
        const std::string name = Utf8Text(panel);
        for (const auto& [text, n] : kPanels)
            if (name == text) number = n;
    }
    if (CorePlayer* player = static_cast<PlayerAvmCore*>(env->core())->streamPlayer()) player->ShowSettings(number);
}

}  // namespace kestrel_api
