// The debugger's named options: reading one as text, and setting one from text. Names
// and value words are compared without regard to ASCII case.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kestrel/debugger/DebuggerNames.h"
#include "kestrel/debugger/PlayerDebugger.h"
#include "kestrel/player/PlatformGlobals.h"

namespace {

bool BooleanOf(const std::string& text) { return SameName(text, "on") || SameName(text, "1") || SameName(text, "true"); }

// A script's number conversion of the text, truncated to a 32-bit integer: white space
// around it is allowed, anything else that is not a number gives 0.
int32_t IntegerOf(const std::string& text) {
    const char* start = text.c_str();
    while (*start == ' ' || *start == '\t' || *start == '\r' || *start == '\n') ++start;
    if (!*start) return 0;
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
    if (*end || !std::isfinite(value)) return 0;
    const double whole = std::trunc(value);
    // Beyond 32 bits the value wraps, as script integers do.
    const double wrapped = std::fmod(whole, 4294967296.0);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(wrapped < 0 ? wrapped + 4294967296.0 : wrapped)));
}

const char* TextOf(bool value) { return value ? "true" : "false"; }

// The options that are flags of the agent.
struct FlagOption {
    const char* name;
    bool PlayerDebugger::*flag;
};
constexpr FlagOption kFlagOptions[] = {
    {"break_on_fault", &PlayerDebugger::breakOnFault},
    {"enumerate_override", &PlayerDebugger::enumerateOverride},
    {"swf_load_messages", &PlayerDebugger::swfLoadMessages},
    {"notify_on_failure", &PlayerDebugger::notifyOnFailure},
    {"invoke_setters", &PlayerDebugger::invokeSetters},
    {"console_errors", &PlayerDebugger::consoleErrors},
    {"wide_line_debugger", &PlayerDebugger::wideLineDebugger},
};

const FlagOption* FindFlag(const std::string& name) {
    for (const FlagOption& f : kFlagOptions)
        if (SameName(name, f.name)) return &f;
    return nullptr;
}

}  // namespace

void PlayerDebugger::GetOption(const std::string& name) {
    std::string value = "undefined";
    bool found = false;
    if (SameName(name, "script_timeout")) {
        if (player_) value = std::to_string(player_->ScriptTimeLimit());
        found = true;
    } else if (SameName(name, "disable_script_stuck")) {
        value = TextOf(player_ && player_->timeLimitCheckOff);
        found = true;
    } else if (SameName(name, "disable_script_stuck_dialog")) {
        value = TextOf(player_ && player_->continueWithoutAsking);
        found = true;
    }
    if (!found) {
        if (const FlagOption* f = FindFlag(name)) {
            value = TextOf(this->*(f->flag));
            found = true;
        }
    }
    if (!found && script_) found = script_->GetOption(name, value);
    if (!found) {
        // "verbose" and "trace" belong to the ActionScript 3 machine; without it its time
        // limits read 0.
        if (SameName(name, "getter_timeout") || SameName(name, "setter_timeout")) {
            value = "0";
        } else if (SameName(name, "can_call_functions") || SameName(name, "can_set_watchpoints") ||
                   SameName(name, "can_break_on_all_exceptions") || SameName(name, "wide_line_player") ||
                   SameName(name, "concurrent_player")) {
            value = "true";
        } else if (SameName(name, "can_terminate")) {
            value = "false";
        } else if (SameName(name, "concurrent_debugger")) {
            value = TextOf(agent_ && agent_->concurrent.load());
        }
    }
    Begin(debugger::EvtOption);
    recorder_.WriteString(name);
    recorder_.WriteString(value);
    Finish();
}

void PlayerDebugger::SetOption(const std::string& name, const std::string& value) {
    if (script_ && script_->SetOption(name, IntegerOf(value), BooleanOf(value))) return;
    if (SameName(name, "script_timeout")) {
        if (player_) player_->SetScriptTimeLimit(IntegerOf(value));
    } else if (SameName(name, "disable_script_stuck")) {
        // Recognised but kept as the player has it: only the player sets it.
    } else if (SameName(name, "disable_script_stuck_dialog")) {
        if (player_) player_->continueWithoutAsking = BooleanOf(value);
    } else if (const FlagOption* f = FindFlag(name)) {
        this->*(f->flag) = BooleanOf(value);
    } else if (SameName(name, "concurrent_debugger")) {
        if (agent_) agent_->concurrent = BooleanOf(value);
    }
}
