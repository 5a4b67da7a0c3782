#pragma once
// The process-wide record every player shares: the settings the player core
// reads, the local trust lists, the per-domain lists, the timer and event
// jitter with its exempt hosts, and the registry of live players.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/PlatformCriticalSection.h"
#include "gc/GCConfig.h"
#include "gc/GCHeapSettings.h"
#include "gc/MemoryStatusCallback.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/MixerSoundOutput.h"

class AudioOutputDeviceManager;
class BackgroundWorkerPool;
struct RasterGlobals;
class DeviceServices;
class CSoundMixer;
class StringHashTable;

struct PlatformGlobals : PlayerGlobals {
    PlatformGlobals();
    ~PlatformGlobals();
    PlatformGlobals(const PlatformGlobals&) = delete;
    PlatformGlobals& operator=(const PlatformGlobals&) = delete;

    // Milliseconds since 1970 when the globals were set up.
    double startDateMs = 0;

    // One configuration line (key and its text value); unknown keys are
    // ignored. A number setting that is not a number reads as 0.
    void ApplySetting(const char* key, const char* value);

    // The sandbox of local files: off in a projector, on otherwise. On from the start; the
    // program sets it once at start and locks it, so that no configuration changes it later, and
    // the first sandbox decision of any player locks it too. Every player reads this one.
    LockableFlag localSandboxing;
    LockableFlag* GetLocalSandboxing() { return &localSandboxing; }
    // Sets it for the program and locks it (a value already locked stays).
    void FixLocalSandbox(bool projector)
    {
        localSandboxing.Set(!projector);
        localSandboxing.set = true;
        localSandboxing.locked = true;
    }

    // Console output ("ErrorReportingEnable", "MaxWarnings", "PolicyFileLog").
    bool errorReportingEnable = false;
    int32_t maxWarnings = 100;
    bool categoryFourOutput = false;
    bool policyFileLog = false;
    // The trace log in the log folder: "TraceOutputFileEnable", its name ("TraceOutputFileName",
    // empty for the usual one) and whether it stays open ("TraceOutputBuffered"); and
    // "PolicyFileLogAppend", which keeps the policy-file log of earlier runs.
    bool traceOutputFileEnable = false;
    std::string traceOutputFileName;
    bool traceOutputBuffered = false;
    bool policyFileLogAppend = false;
    // Script traces and the player's messages go to the trace log rather than the console.
    bool TracesToFile() const { return traceOutputFileEnable || errorReportingEnable; }
    // The logs the developer files asked to start empty: trace logs by name (empty for the
    // usual one) and the policy-file log.
    std::vector<std::string> traceLogsEmptiedAtStart;
    bool policyLogEmptiedAtStart = false;
    // Writes one line of the trace output as it is (the caller ends it): to the trace log
    // while the configuration sends traces there, else to the standard error stream.
    void LogMessage(const char* text) const;
    // Movies every player loads ahead of its root movie ("PreloadSwf"), the last line read first.
    std::vector<std::string> preloadSwfPaths;
    // The support settings: their trace switch ("enable lock" when given) and trace file
    // ("name lock"), the status text of their reading, and what only a signed file sets.
    bool traceEnableLock = false, traceNameLock = false;
    std::string supportTraceFile, supportStatusText;
    bool internalTestMode = false;
    std::string captureFolder;
    // Where the diagnostic files go (the log folder); empty for none.
    std::string logsFolder;
    // What the last HTTP response offered: kResponseHadHeaders or kResponseHadNoHeaders.
    static constexpr int32_t kResponseHadHeaders = 1, kResponseHadNoHeaders = 2;
    int32_t lastResponseHeaders = 0;

    // "ScriptStuckTimeout", kept in milliseconds; 0 when not set.
    int32_t scriptStuckTimeoutMs = 0;
    // Frame and timer times rounded to the 60 Hz grid ("LimitFramerate", on unless a file turns
    // it off).
    bool fps60 = true;
    bool throttlingDisabled = false;

    // The adaptive render interval.
    bool adaptiveRender = false;
    int32_t adaptThreshold = 0;
    int32_t renderIntervalTarget = 0;
    int32_t minFrameTime = 0;

    // Jitter in microseconds, each at most 1000.
    int32_t timerJitterMicroseconds = 100;
    int32_t eventJitterMicroseconds = 20;
    std::vector<std::string> jitterExemptHosts;
    // "AS3JIT" as the machine's run mode (0 mixed, 1 compile all, 2 interpret all), -1 when
    // not set; "AS3OSR" as the configuration files give it (-1 keeps the machine's default).
    int32_t scriptRunMode = -1;
    int32_t scriptOsr = -1;
    // "AS3CSE", "AS3Inline", "AS3Hardening" and "AS3SSE": the compiler's switches, each on
    // unless a file turns it off; "AS3Prof" (-1 when not set, and when negative the machine
    // keeps its own); "AS3Verbose" as the machine's verbose flags (0 when not set).
    bool scriptCse = true, scriptInline = true, scriptHardening = true, scriptSse = true;
    int32_t scriptProfiling = -1;
    uint32_t scriptVerbose = 0;
    // The host was asked for verbose output (the player's --verbose): diagnostics such as the
    // trace of a failed verification go to the console.
    bool verboseOutput = false;
    // "AS3Trace": the script debugger's trace level.
    int32_t scriptTraceLevel = 0;
    // "AS3Sampling" (the profiler may sample; on unless a file turns it off) and
    // "AS3AutoStartSampling" (it samples from the machine's start; off unless turned on).
    bool scriptSampling = true, scriptAutoStartSampling = false;
    // The switches every new player's collector gets: incremental marking (off with
    // "DisableIncrementalGC"), its validation ("EnableIncrementalValidation": kept, the collector
    // has no such check) and deferred reference counting (off with "DisableDRC").
    bool collectorIncremental = true, collectorValidation = false, collectorDrc = true;
    // The first budget of every new player's collector, in pages: twice the collector's own
    // default, as the application makes its heap with room for a movie from the start.
    uint32_t initialCollectorSize = 512;
    corvex::GCConfig CollectorConfig() const;
    // "HeapSoftLimit" and "HeapHardLimit" in pages, as they were written into the process's heap;
    // 0 while the heap keeps its own. "GCOption" and "GCStats" go to the heap's settings directly.
    uint64_t heapSoftLimitPages = 0, heapHardLimitPages = 0;
    // "CacheSizeBindings", "CacheSizeMetadata", "CacheSizeMethods"; 0 when not set.
    uint16_t cacheSizeBindings = 0, cacheSizeMetadata = 0, cacheSizeMethods = 0;
    bool suppressExceptionDialogs = false;

    std::vector<std::string> avHardwareDomains, uploadDomains, downloadDomains;
    // The administrator's switches that scripts see in System.capabilities.
    bool avHardwareDisable = false;
    bool localFileReadDisable = false;
    // The number scripts read as System.capabilities._internal.
    uint32_t capabilitiesInternal = 0;
    // "LocalStorageLimit": the administrator's cap on what each domain stores, as a step of 1
    // to 5; 0 none.
    int32_t localStorageLimit = 0;
    // "RTMFPGroupsDisable": no group of any movie may use the machine's upload bandwidth.
    bool rtmfpGroupsDisable = false;
    // "RTMFPP2PDisable": a stream a script makes ignores the peer it names and goes by its server.
    bool rtmfpP2PDisable = false;
    // "EnableInsecureProgressEvents": a loader tells its progress even of content its code may
    // not read.
    bool insecureProgressEvents = false;
    // "OverrideUserInvokedActions": what only the user's own action may ask for (setting the
    // clipboard) is allowed without one.
    bool userActionsWaived = false;
    // "HLSSecurityRestrictionDisable": the engine's loads of content go unchecked.
    bool hlsSecurityRestrictionDisable = false;
    // "FileUploadDisable", "FileDownloadDisable": file references may upload or download only
    // for the domains of "FileUploadEnabledDomain" and "FileDownloadEnabledDomain".
    bool fileUploadDisable = false, fileDownloadDisable = false;
    // "DisableProductDownload": no add-in product is downloaded. "ProductDisabled": the
    // products (lower-case names joined by ",") that are never downloaded. "ProductDownloadBaseUrl":
    // the sections ("[name]text") that give each product's download address.
    bool productDownloadDisable = false;
    std::string productDisabledList, productDownloadBaseUrls;
    bool IsProductDownloadDisabled() const { return productDownloadDisable; }
    // `product` in lower case.
    bool IsProductDisabled(const std::string& product) const;
    // False when neither the product's section nor "default" gives one.
    bool GetProductDownloadBaseUrl(const std::string& product, std::string* url) const;
    // "LocalFileLegacyAction": what local movies of version 7 and earlier get (0 when not set,
    // 2 refuse, 3 allow: the local-trusted sandbox).
    int32_t localFileLegacyAction = 0;
    // "LegacyDomainMatching": whether content of version 6 and earlier reads hosts of its own
    // superdomain (0 when not set: the user is asked; 2 refuse, 3 allow).
    int32_t legacyDomainMatching = 0;
    // "DisableSockets": movies connect sockets only to the hosts of "EnableSocketsTo" (the host
    // as the script names it, without regard to case).
    bool socketsDisabled = false;
    std::vector<std::string> socketHostsEnabled;
    bool SocketHostAllowed(const std::string& host) const;
    // "DisableDeviceFontEnumeration": scripts are not told the desktop's fonts.
    bool deviceFontEnumerationDisabled = false;
    // "DisableAVM1Loading": 0 when not set, 1 when movies of ActionScript 1 and 2 may not be
    // loaded by ActionScript 3 loaders, 2 when they may.
    int32_t disableAvm1Loading = 0;
    // "FullScreenDisable" and "FullScreenInteractiveDisable": movies may not take the screen.
    bool fullScreenDisable = false;
    bool fullScreenInteractiveDisable = false;
    // "DisableHardwareAcceleration": the view never asks for a hardware display context.
    bool hardwareAccelerationDisabled = false;
    // "FTEShowFontFallbackEnable": text-engine lines draw what a fallback font set in
    // "FTEShowFontFallbackColor" (RGB), opaque.
    bool fontFallbackShown = false;
    uint32_t fontFallbackColour = 0xFF0000;
    // "DisplayGPUBlend": every area a repaint drew is framed, in the colour of the blending
    // that served it.
    bool displayGpuBlend = false;
    // "ForceGPUBlend": a view of the automatic mode presents directly (in hardware when it may).
    bool forceGpuBlend = false;
    // "MuteAccelerometer": -1 when not set, else 0 or 1.
    int8_t muteAccelerometer = -1;
    // "ScreenDPI": the screen's resolution that movies are told (dots per inch).
    int32_t screenDPI = kDefaultScreenDPI;
    static constexpr int32_t kDefaultScreenDPI = 72;
    // The device sensors' managers, made with the globals.
    DeviceServices* GetDeviceServices() { return deviceServices_.get(); }
    // A platform with sensors puts its own in place, before any movie asks for a sensor: the
    // managers of the ones replaced go with them.
    void SetDeviceServices(std::unique_ptr<DeviceServices> services);
    // "DisableHWVideoPlanes": stage videos are composited by the processor whatever the display
    // context offers (and are offered on every presenter).
    bool hwVideoPlanesDisabled = false;

    // Local trust: the folders the lists are read from on first need.
    std::string systemTrustFolder, userTrustFolder;
    bool trustListsLoaded = false;
    bool authorMode = false;
    bool userTrustAllowed = true;
    std::vector<std::string> systemTrustList, userTrustList;  // newest first
    // Released by an out-of-memory abort inside the locked region, like every lock here.
    PlatformCriticalSection trustLock;
    // The folder the user's settings are stored below; empty: the player's storage folder.
    std::string settingsFolder;
    // Where the settings movies and the settings help pages come from: the settings service's
    // own host, or the one the administrator names ("SettingsHost").
    std::string settingsURL = SettingsURLOfHost(kDefaultSettingsHost);
    std::string settingsHostURL = SettingsHostURLOfHost(kDefaultSettingsHost);
    // The signature check of downloaded add-in products and their digests: the trust certificate
    // the administrator names ("CodeSignRootCert"; empty: the one built in) and whether each
    // check's outcome goes to "codesign.txt" in the log folder ("CodeSignLogFile").
    std::string codeSignRootCert;
    bool codeSignLogFile = false;

    // The sound output the frame service paces by and asks about this player's sound: the one a
    // platform put in `soundOutput`, else the mixer's once the mixer is made; null before.
    PlayerSoundOutput* SoundOutput() { return soundOutput ? soundOutput : soundMixer ? &mixerOutput_ : nullptr; }
    PlayerSoundOutput* soundOutput = nullptr;
    // The process's sound mixer over the platform's output device, made on first use and
    // shut down with the globals.
    CSoundMixer* GetSoundMixer();
    CSoundMixer* soundMixer = nullptr;
    // The choice of the sound output's device, made over the sound mixer when scripts first
    // ask for it (null when the mixer has no devices to choose from); set beforehand, it is
    // kept. Goes with the globals, before the mixer.
    AudioOutputDeviceManager* GetAudioDeviceManager();
    AudioOutputDeviceManager* audioDevices = nullptr;

    // The background workers every player's paints, filters and bitmap work split onto (one
    // per processor, none on a single one), and the render globals that hand them to the
    // players' display lists. "DisableMulticoreRenderer" switches the pool off.
    BackgroundWorkerPool* Workers() { return workers_.get(); }
    RasterGlobals* Raster() { return raster_.get(); }

    // The charset names of the script byte streams, made on first use and freed with the
    // globals.
    StringHashTable** GetCharsetTable();

    // The settings dialogs' requests that exist (SettingsPanelRequest); the window treats a
    // pending one like a dialog on show.
    int32_t liveSettingsPanelRequests = 0;

    // The font engine's service (kestrel/text/render/TextEngineService.h) is the process's; it
    // goes with the globals.
    static void ReleaseTextEngineService();

    // Set when the heap reports that it ran out of memory.
    bool memoryAbortSeen = false;
    void MemoryStatusChanged(int32_t newStatus);
    // While the heap is over its soft limit it is asked to give back what it can (a decommit
    // pass): when it says it went over and whenever a player has dropped its caches. False when
    // the heap is not over it. Any thread.
    bool SoftLimitReached();
    std::atomic<int32_t> softLimitPasses{0};

private:
    MixerSoundOutput mixerOutput_{soundMixer};
    struct MemoryListener : corvex::MemoryStatusCallback {
        explicit MemoryListener(PlatformGlobals* g) : globals(g) {}
        void memoryStatusChange(int32_t oldStatus, int32_t newStatus) override;
        PlatformGlobals* globals;
    };
    MemoryListener memoryListener_;
    std::unique_ptr<DeviceServices> deviceServices_;
    std::unique_ptr<BackgroundWorkerPool> workers_;
    std::unique_ptr<RasterGlobals> raster_;
    PlatformCriticalSection soundLock_;
    std::mutex charsetLock_;
    StringHashTable* charsetTable_ = nullptr;
    bool listening_ = false;
};

// The value a jitter setting is kept as: negative values wrap to large ones
// and so become 1000.
int32_t ClampJitterSetting(int64_t value);
// A host of the exempt-host list: byte-wise from the end; "*" matches when
// it is the whole pattern or stands before a dot. Four-part numeric patterns
// with a star never match. A missing host (null) matches nothing.
bool JitterHostMatches(const char* pattern, const char* host);
// 0 when the setting is 0 or the host is exempt, else the setting.
int32_t GetTimerJitter(const PlatformGlobals* globals, const char* host);
int32_t GetEventJitter(const PlatformGlobals* globals, const char* host);

bool isDomainListed(const std::vector<std::string>& list, const char* name);

// Adds the paths of one trust file to list, newest first; each line is turned into a local path
// as file URLs are (percent escapes decoded).
void parseTrustFile(const char* text, size_t length, std::vector<std::string>& list);
// Reads every file of the two trust folders into the lists, and the author file beside each
// ("KestrelAuthor.cfg") into the author prompt.
void LoadTrustFiles(PlatformGlobals* globals);
// An author file's answer: 1 when a line, outside a comment, says LocalSecurityPrompt=Author.
int32_t AuthorPromptOfFile(const std::string& text);
constexpr int kTrustLocalTrusted = 3;
int trustKindForPath(PlatformGlobals* globals, const char* path);
// A trusted path covers itself and what lies below it.
bool TrustCovers(const std::string& entry, const std::string& path);
bool isAuthorMode(PlatformGlobals* globals);
// The process's heap settings as the application makes them (the environment's limits read):
// an out-of-memory abort ends the process with status 128.
constexpr int32_t kOutOfMemoryExitStatus = 128;
corvex::GCHeapSettings ApplicationHeapSettings();

// Keys of the length-keyed table: records that begin with their own uint32
// length in bytes (the length word counted).
uint32_t LengthKeyHash(const void* key);
bool LengthKeyEquals(const void* a, const void* b);

// Whether the administrator keeps the player's new script streams off peer-to-peer.
inline bool PeerToPeerDisabled(const CorePlayer* player) {
    const PlatformGlobals* globals = player ? player->Globals() : nullptr;
    return globals && globals->rtmfpP2PDisable;
}

bool ShouldSuppressErrorDialog(const PlatformGlobals* globals, const CorePlayer* runningPlayer);

// The process-wide set of live players.
void registerPlayer(CorePlayer* player);
void unregisterPlayer(CorePlayer* player);
bool isPlayerAlive(const CorePlayer* player);
uint32_t PlayerRegistryCapacity();
uint32_t PlayerRegistryCount();
// Calls fn for every live player while no slot may move.
template <class F> void ForEachLivePlayer(F fn);

namespace player_registry {
void BeginWalk();
void EndWalk();
uint32_t SlotCount();
CorePlayer* SlotAt(uint32_t i);
uint32_t Cursor();
}  // namespace player_registry

template <class F> void ForEachLivePlayer(F fn) {
    player_registry::BeginWalk();
    uint32_t n = player_registry::SlotCount();
    uint32_t start = n ? player_registry::Cursor() % n : 0;
    for (uint32_t k = 0; k < n; ++k) {
        if (CorePlayer* p = player_registry::SlotAt((start + k) % n)) fn(p);
    }
    player_registry::EndWalk();
}
