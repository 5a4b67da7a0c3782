// The debugger's named options: reading one as text, and setting one from text. Names
// and value words are compared without regard to ASCII case.
#include <limits>

#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/object/NumberRoutines.h"
#include "kestrel/debugger/DebuggerNames.h"
#include "kestrel/debugger/PlayerDebugger.h"
#include "kestrel/player/PlatformGlobals.h"

namespace {

bool BooleanOf(const std::string& text) { return SameName(text, "on") || SameName(text, "1") || SameName(text, "true"); }

// The text as a script string of version 7 made an integer: its hexadecimal and octal forms
// count, anything that is no number gives 0, and beyond 32 bits the value wraps.
int32_t IntegerOf(const std::string& text) {
    return avm1::DoubleToInt32(avm1::Interpreter::TextToNumber(text, false, std::numeric_limits<double>::quiet_NaN()));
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
        if (player_) value = std::to_string(player_->GetScriptTimeout());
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
        if (player_) player_->SetScriptTimeoutUnclamped(IntegerOf(value));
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
