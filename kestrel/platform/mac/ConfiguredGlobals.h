#pragma once
// The process's configuration files, applied to the record every player shares and to the
// levels of the diagnostic log categories.
#include "kestrel/debugger/profiler/ProfilerServer.h"
#include "kestrel/net/storage/ConfigFiles.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/platform/mac/MacFileManager.h"
#include "kestrel/platform/mac/MacProductManager.h"
#include "kestrel/platform/mac/MacSystemInfo.h"
#include "kestrel/platform/mac/ProfilerSources.h"
#include "kestrel/player/LogPrintf.h"
#include "kestrel/player/PlatformGlobals.h"

inline void ApplyConfigurationValues(const ConfigurationValues& values, PlatformGlobals& globals) {
    values.ForEach([&](const std::string& key, const std::string& value) {
        CoreProfiler::ApplySetting(key.c_str(), value.c_str());
        globals.ApplySetting(key.c_str(), value.c_str());
    });
    // The administrator's language of the player's own texts goes over the system's.
    if (values.IsSet("DefaultLanguage")) macsysinfo::SetLanguageOverride(values.Text("DefaultLanguage").c_str());
    // The developer files' switches decide the emptying at start; the support settings, read
    // after them, then replace the trace switch.
    globals.traceLogsEmptiedAtStart = values.traceLogsEmptiedAtStart;
    globals.policyLogEmptiedAtStart = values.policyLogEmptiedAtStart;
    const SupportSettings& support = values.support;
    if (support.traceEnableLock) globals.traceOutputFileEnable = support.traceEnable;
    globals.traceEnableLock = support.traceEnableLock;
    globals.traceNameLock = support.traceNameLock;
    globals.supportTraceFile = support.traceFile;
    globals.supportStatusText = support.statusText;
    globals.internalTestMode = support.internalTestMode;
    globals.captureFolder = support.captureFolder;
}

// The profiler's log file goes to the preferences folder's "Logs"; its server serves the
// ticks once the configuration has enabled it.
inline void StartProfilerOutputs() {
    std::string preferences;
    if (MacFileManager().GetPreferencesFolder(&preferences)) CoreProfiler::SetLogsFolder((preferences + "/Logs").c_str());
    if (!CoreProfiler::ServerEnabled()) return;
    InstallProfilerSources();
    ProfilerServer::Install();
}

// The trust files' folders: the machine's configuration folder and the user's "#Security"
// preferences folder, each with its "KestrelPlayerTrust" folder of files naming trusted paths.
inline void LocateTrustFolders(PlatformGlobals& globals) {
    const MacFileManager files;
    std::string folder;
    if (globals.systemTrustFolder.empty() && files.GetConfigurationFolder(&folder))
        globals.systemTrustFolder = folder + "/KestrelPlayerTrust";
    if (globals.userTrustFolder.empty() && files.GetPreferencesFolder(&folder))
        globals.userTrustFolder = folder + "/#Security/KestrelPlayerTrust";
}

// The writer of the log folder ("Logs" in the preferences folder): the diagnostic channels, the
// policy-file log and the trace log the configuration names. Made once for the process and kept
// for its whole run, as any thread may write through it; at the start it empties the logs that
// a developer file asked to start afresh.
inline void OpenLogFolder(const PlatformGlobals& globals, const std::string& folder) {
    if (LogChannels::writer.load()) return;
    auto* writer = new FolderLogWriter(folder.c_str(), globals.traceOutputFileName.c_str(), globals.traceOutputBuffered);
    for (const std::string& name : globals.traceLogsEmptiedAtStart)
        writer->Empty(name.empty() ? kDefaultTraceLogName : name.c_str());
    if (globals.traceEnableLock) writer->TakeSupportTrace(globals.traceNameLock ? globals.supportTraceFile.c_str() : "");
    if (globals.policyLogEmptiedAtStart) writer->Empty("policyfiles.txt");
    LogChannels::SetWriter(writer);
}

inline void ApplyProcessConfiguration(PlatformGlobals& globals) {
    LocateTrustFolders(globals);
    ApplyConfigurationValues(ProcessConfiguration(), globals);
    // Downloaded add-in packages are checked against the trust certificate configured now.
    InstallProductPackageSteps(CodeSignOptionsOf(&globals));
    if (std::string preferences; MacFileManager().GetPreferencesFolder(&preferences)) {
        globals.logsFolder = preferences + "/Logs";
        OpenLogFolder(globals, globals.logsFolder);
    }
    StartProfilerOutputs();
}
