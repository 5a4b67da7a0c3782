// Console messages with their per-player limit, the policy-file log line and
// the GPU statistics line.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "gc/FixedMalloc.h"
#include "kestrel/platform/host/PlatformText.h"
#include "kestrel/player/ConsoleMessages.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/LogPrintf.h"
#include "kestrel/player/PlatformGlobals.h"

namespace {

// Looks up message texts by id, formats them into a fixed-size buffer and picks where each line
// goes. Console messages pass through OutputMessageV, which prefers the host's consoleOutput, then
// a connected debugger, then the platform log, while messageCount and the platform globals decide
// whether a line is let through. Policy-file lines have their own gate and may reach several
// destinations at once. The rest moves the debugger's settings between a record and the settings
// store, under temporarily raised access flags that a scope object puts back.
const char kPolicyFileLog[] = "policyfiles.txt";

// An empty format gives an empty string, which callers test to withhold a line whose message has
// no text. Anything longer than kLogLineBuffer - 1 bytes is cut off there, since vsnprintf keeps
// the last byte for the terminator.
std::string FormatV(const std::string& format, va_list args) {
    if (format.empty()) return std::string();
    char buffer[kLogLineBuffer];
    std::vsnprintf(buffer, sizeof buffer, format.c_str(), args);
    return buffer;
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = FormatV(format, args);
    va_end(args);
    return out;
}

// The converted buffer belongs to this function and is given back through FixedMalloc once copied.
// When the conversion yields null, the text goes on as UTF-8 rather than being lost.
std::string ToSystemCodePage(const std::string& utf8) {
    char* converted = PlatformConvertToSystemEncoding(utf8.c_str(), true);
    if (!converted) return utf8;
    std::string out = converted;
    corvex::FixedMalloc::freeData(converted);
    return out;
}

}  // namespace

void CorePlayer::OutputMessage(int32_t category, int32_t id, ...) {
    va_list args;
    va_start(args, id);
    OutputMessageV(category, id, args);
    va_end(args);
}

void CorePlayer::OutputMessageV(int32_t category, int32_t id, va_list args) {
    PlatformGlobals* g = Globals();
    if (!g) return;
    // A host that shows the console itself gets every line.
    if (consoleOutput) {
        // This path neither checks nor raises messageCount, adds no newline and leaves the text in
        // its own encoding.
        const std::string line = FormatV(GetMessageText(id), args);
        if (!line.empty()) consoleOutput(line);
        return;
    }
    std::string text;
    // The limit notice takes the place of the message that reaches the limit. With maxWarnings at
    // 100, counts 0 to 99 print as usual, count 100 prints the notice, and the increment to 101
    // then fails both this test and the next one, so the notice appears once. A maxWarnings of -1
    // means no limit.
    if (g->maxWarnings > 0 && g->maxWarnings == messageCount && g->errorReportingEnable) {
        text = Format(GetMessageText(kMsgWarningLimit).c_str(), g->maxWarnings) + "\n";
    } else if ((g->errorReportingEnable && (g->maxWarnings == -1 || g->maxWarnings >= messageCount)) ||
               (category == kAlwaysOutput && g->categoryFourOutput)) {
        text = FormatV(GetMessageText(id), args) + "\n";
    } else {
        return;
    }
    // Only lines that go out are counted, the limit notice and the always-output category among
    // them.
    ++messageCount;
    text = ToSystemCodePage(text);
    if (debugger && debugger->IsConnected()) {
        debugger->Trace(text.c_str());
    } else {
        g->LogMessage(text.c_str());
    }
}

std::string CorePlayer::MessageLine(int32_t id, int32_t argc, const char* const* args) {
    // The format may use up to four string arguments, so unused and null ones stand as empty
    // strings; a missing pointer behind a %s would be undefined behaviour. Arguments past the
    // fourth are ignored.
    const char* texts[4] = {"", "", "", ""};
    for (int32_t i = 0; args && i < argc && i < 4; ++i)
        if (args[i]) texts[i] = args[i];
    return Format(GetMessageText(id).c_str(), texts[0], texts[1], texts[2], texts[3]);
}

void CorePlayer::ReportMessage(int32_t id, const char* a1, const char* a2, const char* a3, const char* a4) {
    const char* args[4] = {a1 ? a1 : "", a2 ? a2 : "", a3 ? a3 : "", a4 ? a4 : ""};
    OutputMessage(kConsoleWarning, id, args[0], args[1], args[2], args[3]);
    // The debugger gets this event even when the message limit has held back the console line.
    if (debugger && debugger->IsConnected()) {
        // The count runs to the last argument given, not over the non-null ones: with only a1 and
        // a3 set it is 3, and the debugger sees an empty string in the second place.
        int32_t argc = a4 ? 4 : a3 ? 3 : a2 ? 2 : a1 ? 1 : 0;
        debugger->MessageEvent(id, argc, args);
    }
}

bool CorePlayer::LogPolicyFileMessage(int32_t kind, int32_t id, int32_t logToFile, ...) {
    PlatformGlobals* g = Globals();
    if (!g) return false;
    const bool debugging = debugger && debugger->IsConnected();
    const bool reporting = g->errorReportingEnable;
    // Kind 0 passes only when logToFile is set, and then goes to the policy log alone; the other
    // destinations below also ask for a nonzero kind.
    if (!((debugging && kind != 0) || (reporting && kind != 0) || logToFile)) return false;
    int32_t prefixId;
    switch (kind) {
    case 0: prefixId = kMsgPrefixOk; break;
    case 2: prefixId = kMsgPrefixWarning; break;
    case 3: prefixId = kMsgPrefixError; break;
    default: return false;
    }
    const std::string prefix = GetMessageText(prefixId);
    if (prefix.empty()) return false;
    va_list args;
    va_start(args, logToFile);
    const std::string message = FormatV(GetMessageText(id), args);
    va_end(args);
    if (message.empty()) return false;
    const std::string line = prefix + message + "\n";
    LogFileWriter* w = LogChannels::writer.load();
    if (w && reporting && kind != 0) w->WriteTrace(line.c_str());
    if (w && logToFile) w->Write(kPolicyFileLog, line.c_str(), 0);
    if (debugging && kind != 0) debugger->Trace(line.c_str());
    return true;
}

void CorePlayer::LogGPUStats(const char* format, ...) {
    if (!format) return;
    char line[kLogLineBuffer];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The finished line is passed as an argument, not as the format, so a percent sign in it is
    // not interpreted a second time.
    LogPrintf(kLogGpuStats, "%s", line);
}

namespace {

const char kDebuggerLocalhost[] = "debuggerLocalhost";
const char kDebuggerMachine[] = "debuggerMachine";
const char kDebuggerDontShow[] = "debuggerDontShow";
const char kDebuggerListen[] = "debuggerListenForConnection";
const char kDebuggerPort[] = "debuggerPort";

// The player's own access to its settings, undone however the scope ends.
class SettingsAccessScope {
public:
    // The flags' earlier values are saved before being changed, so a nested scope restores what
    // the outer one had set.
    explicit SettingsAccessScope(CorePlayer* p)
        : player_(p), access_(p->settingsAccess), request_(p->scriptThreadRequest) {
        p->settingsAccess = true;
        p->scriptThreadRequest = false;
    }
    ~SettingsAccessScope() {
        player_->settingsAccess = access_;
        player_->scriptThreadRequest = request_;
    }
    SettingsAccessScope(const SettingsAccessScope&) = delete;
    SettingsAccessScope& operator=(const SettingsAccessScope&) = delete;

private:
    CorePlayer* player_;
    bool access_;
    bool request_;
};

}  // namespace

void CorePlayer::LoadDebuggerSettings(DebuggerSettings& record) {
    SettingsAccessScope scope(this);
    const DebuggerSettings defaults;
    PlayerSettingsStore* store = SettingsStoreInUse();
    // A missing store and a failed read end the same way, with the default replacing whatever the
    // record held.
    if (!store || !store->GetBoolean(kDebuggerLocalhost, &record.localhost)) record.localhost = defaults.localhost;
    if (!store || !store->GetString(kDebuggerMachine, &record.machine)) record.machine = defaults.machine;
    if (!store || !store->GetBoolean(kDebuggerDontShow, &record.dontShow)) record.dontShow = defaults.dontShow;
    // These two have no registered default: the record keeps what it held.
    if (store) {
        store->GetBoolean(kDebuggerListen, &record.listenForConnection);
        store->GetInteger(kDebuggerPort, &record.port);
    }
}

void CorePlayer::SaveDebuggerSettings(const DebuggerSettings& record) {
    PlayerSettingsStore* store = SettingsStoreInUse();
    if (!store) return;
    SettingsAccessScope scope(this);
    store->SetBoolean(kDebuggerLocalhost, record.localhost);
    store->SetString(kDebuggerMachine, record.machine);
    store->SetBoolean(kDebuggerDontShow, record.dontShow);
    store->SetBoolean(kDebuggerListen, record.listenForConnection);
    store->SetInteger(kDebuggerPort, record.port);
}

// A store set directly on the player wins over the dialog manager's global one. The result is null
// when there is neither, so callers must check it.
PlayerSettingsStore* CorePlayer::SettingsStoreInUse() {
    if (settingsStore) return settingsStore;
    SettingsDialogManager* settings = SettingsDialogs();
    return settings ? settings->GlobalSettings() : nullptr;
}
