/*
 * Holds the process-wide state of the player: it builds the shared services, fills its fields from
 * configuration keys, and answers later questions about jitter, sockets, trusted paths and live
 * players. ApplySetting is the way in for configuration text, which small parsers turn into
 * numbers, flags and lists that functions such as CollectorConfig and GetTimerJitter read
 * afterwards. The sound objects, the charset table and the trust lists are made on first request,
 * under a lock. The registry of players stands apart as a static with a lock of its own; a walk
 * over it holds that lock and keeps the slots from moving until it ends.
 */
#include "kestrel/player/PlatformGlobals.h"

#include "kestrel/text/render/TextEngineService.h"

#include "base/VMPlatform.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>

#include "core/BackgroundWorkerPool.h"
#include "core/CharsetTable.h"
#include "gc/GCHeap.h"
#include "kestrel/media/codecs/EngineAacKit.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/media/sound/StreamAudioRegistry.h"
#include "kestrel/net/security/UrlTextChecks.h"
#include "kestrel/net/storage/ConfigFiles.h"
#include "kestrel/net/storage/StorageFiles.h"
#include "kestrel/platform/host/AvcodecH264Decoder.h"
#include "kestrel/platform/host/AvcodecH264Encoder.h"
#include "kestrel/platform/host/AvcodecVDADecoder.h"
#include "kestrel/platform/host/DesktopProxySettings.h"
#include "kestrel/platform/host/SdlAudioOutputDeviceManager.h"
#include "kestrel/platform/host/SdlSoundOutput.h"
#include "kestrel/player/DeviceSensors.h"
#include "kestrel/player/LogPrintf.h"
#include "kestrel/render/raster/RasterContext.h"
#include "vm/core/AvmCore.h"

namespace {

// Reads the decimal number at the front of the text and ignores what follows, so "12abc" gives 12.
// Null, text without a leading number and a number out of range give 0, which callers cannot tell
// from a written 0.
int64_t SettingNumber(const char* value) {
    if (!value) return 0;
    // strtoll sets errno only on failure, so an ERANGE left by an earlier call would turn a good
    // number into 0.
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(value, &end, 10);
    if (end == value || errno == ERANGE) return 0;
    return n;
}

// Besides the three words, in any case, a number other than 0 is true: "2" and "-1" are, while
// "off", "false" and empty text read as 0 and are false.
bool SettingBool(const char* value) {
    if (!value) return false;
    if (!strcasecmp(value, "true") || !strcasecmp(value, "yes") || !strcasecmp(value, "on")) return true;
    return SettingNumber(value) != 0;
}

// The configuration files keep a true "AS3Verbose" as -257: every flag but 0x100. Other
// text is a list of the machine's verbose words; words it does not know are left out.
uint32_t ScriptVerboseFlags(const char* value) {
    if (!value) return 0;
    if (!std::strcmp(value, "-257") || !strcasecmp(value, "true") || !strcasecmp(value, "yes") ||
        !std::strcmp(value, "1"))
        return 0xFFFFFEFFu;
    const char* unknown = nullptr;
    return corvex::AvmCore::parseVerboseFlags(value, &unknown);
}

// A limit of the packager's file, in megabytes, as pages of 4 KB: the megabytes count modulo 4096,
// so 0 (keep the heap's limit) for 4096 and for anything not positive.
uint64_t ConfiguredLimitPages(int64_t megabytes) {
    if (megabytes <= 0) return 0;
    // 64 MB gives 64 * 256 = 16384 pages. 4097 MB gives 0x100100, of which the mask keeps 0x100,
    // the 256 pages of 1 MB.
    return (uint64_t(megabytes) * 256) & 0xFFF00;
}

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    // Text of nothing but blanks ends here, so the search from the back below always finds a
    // character. For " a b " first is 1 and last is 3, which gives the three characters "a b".
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Clamps instead of cutting off high bits: 3000000000 becomes 2147483647, where a plain cast would
// give a negative number.
int32_t SaturatedInt32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace

// Takes ownership. The services held until now are destroyed by the assignment, so a pointer taken
// from them earlier must not be used after this call.
void PlatformGlobals::SetDeviceServices(std::unique_ptr<DeviceServices> services) {
    deviceServices_ = std::move(services);
}

PlatformGlobals::PlatformGlobals() : startDateMs(double(corvex::getCurrentTimeMillis())), memoryListener_(this) {
    // Only a default: a value that was set before stays.
    if (!localSandboxing.set) localSandboxing.Set(true);
    deviceServices_ = std::make_unique<DeviceServices>(this);
    workers_ = std::make_unique<BackgroundWorkerPool>(this);
    raster_ = std::make_unique<RasterGlobals>();
    // The raster state borrows the pool by plain pointer while workers_ owns it, so the pool has
    // to be built first and must live as long as rasterizing goes on.
    raster_->pool = workers_.get();
    InstallAvcodecH264Decoder();
    InstallAvcodecVDADecoder();
    InstallAvcodecH264Encoder();
    codecs::InstallEngineAacKit();
    // Connections take the desktop's proxies, followed as the user changes them, beside the
    // environment's.
    CreateProxySettings();
    if (corvex::GCHeap* heap = corvex::GCHeap::instance()) {
        heap->addStatusCallback(&memoryListener_);
        // Remembers that the callback was really added; the destructor takes back only what was
        // registered here.
        listening_ = true;
    }
}

PlatformGlobals::~PlatformGlobals() {
    // The run ended for want of memory: the trace output says so last, where a developer looks.
    const corvex::GCHeap* heap = corvex::GCHeap::instance();
    // Either sign is enough: the flag set by MemoryStatusChanged still tells of an abort when the
    // heap is gone or reports another status by now.
    if (memoryAbortSeen || (heap && heap->getStatus() == corvex::kMemoryAbort)) LogMessage("error: out of memory\n");
    // The device manager was built on a reference to the mixer, so it goes before the mixer does.
    delete audioDevices;
    audioDevices = nullptr;
    if (soundMixer) {
        soundMixer->Shutdown();
        delete soundMixer;
        soundMixer = nullptr;
    }
    // The listener is a member of this object, so the heap has to drop its pointer before the
    // object's storage ends. The heap is asked for again because it may have gone away since the
    // constructor ran.
    if (listening_ && corvex::GCHeap::instance()) corvex::GCHeap::instance()->removeStatusCallback(&memoryListener_);
    DeleteCharsetTable(&charsetTable_);
    ReleaseTextEngineService();
}

void PlatformGlobals::ReleaseTextEngineService() { TextEngineService::Release(); }

// Hands out the address of the member, not a copy of the pointer. The lock covers the creation, so
// threads that ask at the same moment do not build two tables; it is released before the caller
// reads the table.
StringHashTable** PlatformGlobals::GetCharsetTable() {
    std::lock_guard<std::mutex> hold(charsetLock_);
    if (!charsetTable_) CreateCharsetTable(&charsetTable_);
    return &charsetTable_;
}

// Makes and initializes the mixer on the first call and returns the same one afterwards. It stays
// owned by this object, whose destructor shuts it down.
CSoundMixer* PlatformGlobals::GetSoundMixer() {
    CriticalSectionLock hold(soundLock_);
    if (!soundMixer) {
        soundMixer = new SdlSoundOutput;
        soundMixer->Init();
    }
    return soundMixer;
}

AudioOutputDeviceManager* PlatformGlobals::GetAudioDeviceManager() {
    // GetSoundMixer takes the same lock again below, on the same thread, so soundLock_ has to be
    // one that its holder can enter twice.
    CriticalSectionLock hold(soundLock_);
    // A mixer of another class than SdlSoundOutput yields no manager: the result is then null, and
    // the next call tries again.
    if (!audioDevices)
        if (auto* output = dynamic_cast<SdlSoundOutput*>(GetSoundMixer())) audioDevices = new SdlAudioOutputDeviceManager(*output);
    return audioDevices;
}

void PlatformGlobals::MemoryListener::memoryStatusChange(int32_t oldStatus, int32_t newStatus) {
    (void)oldStatus;
    // Passes on the new status only; what the heap came from plays no part in the reaction.
    globals->MemoryStatusChanged(newStatus);
}

void PlatformGlobals::MemoryStatusChanged(int32_t newStatus) {
    // Two statuses matter. The soft limit is answered at once by giving memory back, while an
    // abort is only noted, for the destructor to report.
    if (newStatus == corvex::kMemorySoftLimit)
        SoftLimitReached();
    else if (newStatus == corvex::kMemoryAbort)
        memoryAbortSeen = true;
}

bool PlatformGlobals::SoftLimitReached() {
    corvex::GCHeap* heap = corvex::GCHeap::instance();
    // The status is asked of the heap again, so a caller that comes here directly gets false and
    // changes nothing unless the heap stands at its soft limit now.
    if (!heap || heap->getStatus() != corvex::kMemorySoftLimit) return false;
    // Counts the passes that went on to decommit, not the calls.
    softLimitPasses.fetch_add(1);
    heap->decommit();
    return true;
}

void PlatformGlobals::LogMessage(const char* text) const {
    if (!text) return;
    // The writer pointer is loaded once, so the test and the write below use the same one. Without
    // a writer, or with tracing to file off, the text goes to stderr.
    if (LogFileWriter* log = LogChannels::writer.load(); log && TracesToFile()) {
        log->WriteTrace(text);
        return;
    }
    std::fputs(text, stderr);
    // Flushed at once, so the text is out even when the process ends right after, as with the
    // out-of-memory message of the destructor.
    std::fflush(stderr);
}

bool PlatformGlobals::IsProductDisabled(const std::string& product) const {
    // The list is kept as the raw text that ApplySetting stored and is searched anew at each
    // question, so a changed setting counts from the next call.
    return ProductListHas(productDisabledList, product);
}

bool PlatformGlobals::GetProductDownloadBaseUrl(const std::string& product, std::string* url) const {
    return ProductSectionText(productDownloadBaseUrls, product, url);
}

// Applies one key and value. Keys are compared exactly, case included, and an unknown key does
// nothing. A key that holds a single value may come again and the later one replaces the earlier;
// the host and path keys add an entry each time. A null value acts as empty text, false or 0.
void PlatformGlobals::ApplySetting(const char* key, const char* value) {
    if (!key) return;
    std::string text = value ? value : "";
    if (!std::strcmp(key, "ErrorReportingEnable")) {
        errorReportingEnable = SettingBool(value);
    } else if (!std::strcmp(key, "SecurityDialogReportingEnable")) {
        categoryFourOutput = SettingBool(value);
    } else if (!std::strcmp(key, "FullFramerateWhenInvisible")) {
        // A player out of sight keeps its frame rate: no throttling.
        throttlingDisabled = SettingBool(value);
    } else if (!std::strcmp(key, "Convert8kAnd16kAudio")) {
        // Speech that plays locally (received streams, loopback) goes out as 11 and 22 kHz PCM.
        StreamAudioRegistry::Shared().SetConvertSpeech(SettingBool(value));
    } else if (!std::strcmp(key, "EnableAudioDataLogging")) {
        CSoundMixer::SetAudioDataLogging(SettingBool(value));
    } else if (!std::strcmp(key, "MaxWarnings")) {
        maxWarnings = SaturatedInt32(SettingNumber(value));
    } else if (!std::strcmp(key, "PolicyFileLog")) {
        policyFileLog = SettingBool(value);
    } else if (!std::strcmp(key, "PolicyFileLogAppend")) {
        policyFileLogAppend = SettingBool(value);
    } else if (!std::strcmp(key, "TraceOutputFileEnable")) {
        traceOutputFileEnable = SettingBool(value);
    } else if (!std::strcmp(key, "TraceOutputFileName")) {
        // A name of the log folder only: the configuration reader lets no other through.
        if (!text.empty() && text.find('/') == std::string::npos && text.find("..") == std::string::npos)
            traceOutputFileName = text;
    } else if (!std::strcmp(key, "TraceOutputBuffered")) {
        traceOutputBuffered = SettingBool(value);
    } else if (!std::strcmp(key, "ScriptStuckTimeout")) {
        int64_t seconds = SettingNumber(value);
        scriptStuckTimeoutMs = seconds > 0 ? SaturatedInt32(seconds * 1000) : 0;
    } else if (!std::strcmp(key, "MuteAccelerometer")) {
        muteAccelerometer = SettingBool(value) ? 1 : 0;
    } else if (!std::strcmp(key, "ScreenDPI")) {
        // A resolution of none is no resolution: the default stays.
        const int32_t dpi = SaturatedInt32(SettingNumber(value));
        screenDPI = dpi > 0 ? dpi : kDefaultScreenDPI;
    } else if (!std::strcmp(key, "EnableFileLogging")) {
        LogChannels::mask.store(LogChannelMaskFromSetting(value), std::memory_order_relaxed);
    } else if (!std::strcmp(key, "TimerJitterMicroseconds")) {
        timerJitterMicroseconds = ClampJitterSetting(SettingNumber(value));
    } else if (!std::strcmp(key, "EventJitterMicroseconds")) {
        eventJitterMicroseconds = ClampJitterSetting(SettingNumber(value));
    } else if (!std::strcmp(key, "AS3JIT")) {
        const int64_t mode = SettingNumber(value);
        // Modes 0, 1 and 2 are taken as they are and other numbers become -1. Text that is no
        // number reads as 0 and so selects mode 0, not -1.
        scriptRunMode = mode >= 0 && mode <= 2 ? int32_t(mode) : -1;
    } else if (!std::strcmp(key, "AS3OSR")) {
        scriptOsr = SaturatedInt32(SettingNumber(value));
    } else if (!std::strcmp(key, "AS3CSE")) {
        scriptCse = SettingBool(value);
    } else if (!std::strcmp(key, "AS3Inline")) {
        scriptInline = SettingBool(value);
    } else if (!std::strcmp(key, "AS3Hardening")) {
        scriptHardening = SettingBool(value);
    } else if (!std::strcmp(key, "AS3SSE")) {
        scriptSse = SettingBool(value);
    } else if (!std::strcmp(key, "AS3Prof")) {
        scriptProfiling = SaturatedInt32(SettingNumber(value));
    } else if (!std::strcmp(key, "AS3Trace")) {
        scriptTraceLevel = SaturatedInt32(SettingNumber(value));
    } else if (!std::strcmp(key, "AS3Verbose")) {
        scriptVerbose = ScriptVerboseFlags(value);
    } else if (!std::strcmp(key, "AS3Sampling")) {
        scriptSampling = SettingBool(value);
    } else if (!std::strcmp(key, "AS3AutoStartSampling")) {
        scriptAutoStartSampling = SettingBool(value);
    } else if (!std::strcmp(key, "CacheSizeBindings")) {
        cacheSizeBindings = uint16_t(SettingNumber(value));
    } else if (!std::strcmp(key, "CacheSizeMetadata")) {
        cacheSizeMetadata = uint16_t(SettingNumber(value));
    } else if (!std::strcmp(key, "CacheSizeMethods")) {
        cacheSizeMethods = uint16_t(SettingNumber(value));
    } else if (!std::strcmp(key, "InsecureJitterDisabledDomain")) {
        // Each line of the file adds one pattern for JitterFor to try. Empty text is left out
        // because an empty pattern would match an empty host name.
        if (!text.empty()) jitterExemptHosts.push_back(text);
    } else if (!std::strcmp(key, "SuppressDebuggerExceptionDialogs")) {
        suppressExceptionDialogs = SettingBool(value);
    } else if (!std::strcmp(key, "AVHardwareEnabledDomain")) {
        if (!text.empty()) avHardwareDomains.push_back(text);
    } else if (!std::strcmp(key, "FileUploadEnabledDomain")) {
        if (!text.empty()) uploadDomains.push_back(text);
    } else if (!std::strcmp(key, "FileDownloadEnabledDomain")) {
        if (!text.empty()) downloadDomains.push_back(text);
    } else if (!std::strcmp(key, "SettingsHost")) {
        // Only a host of the settings service itself may serve the settings movies.
        if (IsSettingsHost(text)) {
            // Both addresses are derived from the same host and change together; a host that is
            // refused leaves both as they were.
            settingsURL = SettingsURLOfHost(text);
            settingsHostURL = SettingsHostURLOfHost(text);
        }
    } else if (!std::strcmp(key, "AllowUserLocalTrust")) {
        userTrustAllowed = SettingBool(value);
    } else if (!std::strcmp(key, "AVHardwareDisable")) {
        avHardwareDisable = SettingBool(value);
    } else if (!std::strcmp(key, "RTMFPP2PDisable")) {
        rtmfpP2PDisable = SettingBool(value);
    } else if (!std::strcmp(key, "EnableInsecureProgressEvents")) {
        insecureProgressEvents = SettingBool(value);
    } else if (!std::strcmp(key, "OverrideUserInvokedActions")) {
        userActionsWaived = SettingBool(value);
    } else if (!std::strcmp(key, "LocalStorageLimit")) {
        const int64_t step = SettingNumber(value);
        // Steps 1 to 5 are stored; 0, 6 or unreadable text all store 0.
        localStorageLimit = step >= 1 && step <= 5 ? int32_t(step) : 0;
    } else if (!std::strcmp(key, "RTMFPGroupsDisable")) {
        rtmfpGroupsDisable = SettingBool(value);
    } else if (!std::strcmp(key, "HLSSecurityRestrictionDisable")) {
        hlsSecurityRestrictionDisable = SettingBool(value);
    } else if (!std::strcmp(key, "FileUploadDisable")) {
        fileUploadDisable = SettingBool(value);
    } else if (!std::strcmp(key, "FileDownloadDisable")) {
        fileDownloadDisable = SettingBool(value);
    } else if (!std::strcmp(key, "DisableProductDownload")) {
        productDownloadDisable = SettingBool(value);
    } else if (!std::strcmp(key, "ProductDisabled")) {
        productDisabledList = text;
    } else if (!std::strcmp(key, "ProductDownloadBaseUrl")) {
        productDownloadBaseUrls = text;
    } else if (!std::strcmp(key, "LocalFileReadDisable")) {
        localFileReadDisable = SettingBool(value);
    } else if (!std::strcmp(key, "DisableDeviceFontEnumeration")) {
        deviceFontEnumerationDisabled = SettingBool(value);
    } else if (!std::strcmp(key, "DisableAVM1Loading")) {
        // The configuration reader gives this switch as 1 (on) or 2 (off); 2 is no truth here.
        const int64_t n = SettingNumber(value);
        // The condition as a whole picks between 1 and 2. "1" gives 1 and "2" gives 2; "true"
        // reads as the number 0 but passes SettingBool, so it gives 1; "0" fails both tests and
        // gives 2.
        disableAvm1Loading = n == 1 || (n != 2 && SettingBool(value)) ? 1 : 2;
    } else if (!std::strcmp(key, "CodeSignRootCert")) {
        codeSignRootCert = text;
    } else if (!std::strcmp(key, "CodeSignLogFile")) {
        codeSignLogFile = SettingBool(value);
    } else if (!std::strcmp(key, "FullScreenDisable")) {
        fullScreenDisable = SettingBool(value);
    } else if (!std::strcmp(key, "FullScreenInteractiveDisable")) {
        fullScreenInteractiveDisable = SettingBool(value);
    } else if (!std::strcmp(key, "DisableHardwareAcceleration")) {
        hardwareAccelerationDisabled = SettingBool(value);
    } else if (!std::strcmp(key, "FTEShowFontFallbackEnable")) {
        fontFallbackShown = SettingBool(value);
    } else if (!std::strcmp(key, "FTEShowFontFallbackColor")) {
        fontFallbackColour = uint32_t(SettingNumber(value));
    } else if (!std::strcmp(key, "DisableMulticoreRenderer")) {
        // The switch lives in the pool itself, which the constructor has made before a setting can
        // arrive.
        workers_->disabled = SettingBool(value);
    } else if (!std::strcmp(key, "DisplayGPUBlend")) {
        displayGpuBlend = SettingBool(value);
    } else if (!std::strcmp(key, "ForceGPUBlend")) {
        forceGpuBlend = SettingBool(value);
    } else if (!std::strcmp(key, "DisableHWVideoPlanes")) {
        hwVideoPlanesDisabled = SettingBool(value);
    } else if (!std::strcmp(key, "LimitFramerate")) {
        fps60 = SettingBool(value);
    } else if (!std::strcmp(key, "LocalFileLegacyAction")) {
        const int64_t action = SettingNumber(value);
        // Only 2 and 3 are actions; with another number the value from before stays.
        if (action == 2 || action == 3) localFileLegacyAction = int32_t(action);
    } else if (!std::strcmp(key, "LegacyDomainMatching")) {
        const int64_t action = SettingNumber(value);
        if (action == 2 || action == 3) legacyDomainMatching = int32_t(action);
    } else if (!std::strcmp(key, "DisableSockets")) {
        socketsDisabled = SettingBool(value);
    } else if (!std::strcmp(key, "PreloadSwf")) {
        // Each line read goes in front: the last path configured loads first.
        if (!Trimmed(text).empty()) preloadSwfPaths.insert(preloadSwfPaths.begin(), Trimmed(text));
    } else if (!std::strcmp(key, "EnableSocketsTo")) {
        if (!text.empty()) socketHostsEnabled.push_back(text);
    } else if (!std::strcmp(key, "DisableIncrementalGC")) {
        // The key turns a feature off while the field says it is on, hence the negation, here and
        // for DisableDRC. CollectorConfig copies both fields, so they have to be set before it is
        // called.
        collectorIncremental = !SettingBool(value);
    } else if (!std::strcmp(key, "DisableDRC")) {
        collectorDrc = !SettingBool(value);
    } else if (!std::strcmp(key, "EnableIncrementalValidation")) {
        collectorValidation = SettingBool(value);
    } else if (!std::strcmp(key, "GCOption")) {
        // One memory option, as on a command line; an unusable value changes nothing.
        const std::string option = Trimmed(text);
        bool badValue = false;
        if (corvex::GCHeap* heap = corvex::GCHeap::instance(); heap && !option.empty())
            heap->settings().parseOption(option.c_str(), badValue, nullptr);
    } else if (!std::strcmp(key, "GCStats")) {
        if (corvex::GCHeap* heap = corvex::GCHeap::instance()) heap->settings().gcStats = SettingBool(value);
    } else if (!std::strcmp(key, "HeapSoftLimit") || !std::strcmp(key, "HeapHardLimit")) {
        // The two keys first differ at index 4: "HeapSoftLimit" has an S there, "HeapHardLimit" an
        // H.
        const bool soft = key[4] == 'S';
        const uint64_t pages = ConfiguredLimitPages(SettingNumber(value));
        // 0 pages means no usable limit was given, so both the field and the heap keep what they
        // have.
        if (!pages) return;
        (soft ? heapSoftLimitPages : heapHardLimitPages) = pages;
        // The field keeps the limit even when there is no heap yet; a heap that exists gets it in
        // its settings as well.
        if (corvex::GCHeap* heap = corvex::GCHeap::instance())
            (soft ? heap->settings().heapSoftLimit : heap->settings().heapLimit) = pages;
    }
}

bool PlatformGlobals::SocketHostAllowed(const std::string& host) const {
    // The list of hosts matters only while sockets are disabled; otherwise every host passes.
    return !socketsDisabled || isDomainListed(socketHostsEnabled, host.c_str());
}

corvex::GCConfig PlatformGlobals::CollectorConfig() const {
    // A copy of the fields as they stand now: settings applied later do not reach a configuration
    // already handed out.
    corvex::GCConfig config;
    config.mode = collectorIncremental ? corvex::GCConfig::kIncremental : corvex::GCConfig::kNonIncremental;
    config.initialSize = int32_t(initialCollectorSize);
    config.drcEnabled = collectorDrc;
    return config;
}

int32_t ClampJitterSetting(int64_t value) {
    // Seen as unsigned, a small negative number is a huge one, so one comparison handles both
    // ends: 500 stays 500, 5000 becomes 1000, and -1 becomes 4294967295 and then 1000.
    uint32_t asUnsigned = static_cast<uint32_t>(value);
    return static_cast<int32_t>(asUnsigned < 1000 ? asUnsigned : 1000);
}

namespace {

// Four dot-separated parts of digits or stars, with at least one star: an
// address range, which the exemption list does not take.
bool IsStarredAddress(const char* pattern) {
    int parts = 0;
    bool star = false;
    const char* p = pattern;
    while (true) {
        const char* start = p;
        int value = 0;
        bool digits = false, partStar = false;
        while (*p && *p != '.') {
            if (*p == '*') {
                partStar = true;
            } else if (std::isdigit(static_cast<unsigned char>(*p))) {
                digits = true;
                value = value * 10 + (*p - '0');
                // Checked after each digit, so a long run of digits is refused before value could
                // overflow.
                if (value > 255) return false;
            } else {
                return false;
            }
            ++p;
        }
        // An empty part, as in "10..0.*" or after a closing dot, makes the text no address.
        if (p == start) return false;
        // A part is either a number or stars; a mix such as "1*" does not count.
        if (partStar && digits) return false;
        star = star || partStar;
        if (++parts > 4) return false;
        if (!*p) break;
        ++p;
    }
    return parts == 4 && star;
}

}  // namespace

// Compares from the last character backwards, case included, until a star or a difference.
// "*.example.com" matches "a.example.com" and "a.b.example.com" but not "example.com", which runs
// out before the pattern's dot is met.
bool JitterHostMatches(const char* pattern, const char* host) {
    if (!pattern || !host || IsStarredAddress(pattern)) return false;
    const long plen = static_cast<long>(std::strlen(pattern));
    long i = plen - 1;
    long j = static_cast<long>(std::strlen(host)) - 1;
    while (true) {
        // Both texts ran out together without a difference, so they are equal.
        if (i < 0 && j < 0) return true;
        if (i >= 0 && pattern[i] == '*') {
            // A pattern of just "*" matches every host, an empty one too.
            if (plen == 1) return true;
            // The star stands for the labels in front of a dot; there must be one.
            return i + 1 < plen && pattern[i + 1] == '.' && j >= 0;
        }
        // One text is longer than the other and no star makes up for it.
        if (i < 0 || j < 0) return false;
        if (pattern[i] != host[j]) return false;
        --i;
        --j;
    }
}

namespace {

int32_t JitterFor(const PlatformGlobals* globals, int32_t setting, const char* host) {
    // A setting of 0 is no jitter for anyone, so the list need not be searched. Otherwise a host
    // on the list gets 0 and the rest get the setting; a null host matches no pattern and gets it
    // too.
    if (!globals || setting == 0) return 0;
    for (const std::string& pattern : globals->jitterExemptHosts)
        if (JitterHostMatches(pattern.c_str(), host)) return 0;
    return setting;
}

}  // namespace

int32_t GetTimerJitter(const PlatformGlobals* globals, const char* host) {
    // The null test has to stand here as well, since the field is read before JitterFor is
    // entered.
    return globals ? JitterFor(globals, globals->timerJitterMicroseconds, host) : 0;
}

int32_t GetEventJitter(const PlatformGlobals* globals, const char* host) {
    return globals ? JitterFor(globals, globals->eventJitterMicroseconds, host) : 0;
}

bool isDomainListed(const std::vector<std::string>& list, const char* name) {
    if (!name) return false;
    for (const std::string& entry : list)
        if (!strcasecmp(entry.c_str(), name)) return true;
    return false;
}

// Adds one path for each usable line of text. The length bounds the reading, so the text needs no
// closing NUL; a NUL inside it ends a line, not the file.
void parseTrustFile(const char* text, size_t length, std::vector<std::string>& list) {
    if (!text) return;
    size_t i = 0;
    while (i < length) {
        size_t end = i;
        while (end < length && text[end] != '\0' && text[end] != '\n' && text[end] != '\r') ++end;
        std::string line(text + i, end - i);
        // Steps over the character that ended the line. A CR LF pair thus gives an empty second
        // line, which is dropped below as blank.
        i = end + 1;
        size_t hash = line.find('#');
        // The comment is cut before the blanks are trimmed, so "/opt/app  # tools" leaves
        // "/opt/app" without the blanks in front of the "#".
        if (hash != std::string::npos) line.resize(hash);
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        size_t last = line.find_last_not_of(" \t");
        line = line.substr(first, last - first + 1);
        std::string path;
        // A line that does not convert is passed over and the lines after it are still read.
        if (!ConvertURLToFilePath(line, path, false, true)) continue;
        // The root loses its closing slash as every folder does and still names the root; a
        // file URL without a path names nothing.
        if (path.empty()) {
            if (line.back() != '/') continue;
            path.assign(1, '/');  // gcc 12 sees a false overlap in assigning the literal
        }
        // Later lines end up in front. The trust check does not depend on this order, since any
        // entry that covers a path gives the same answer.
        list.insert(list.begin(), path);
    }
}

namespace {

// "LocalSecurityPrompt", blanks, "=", blanks and a word that begins with "Author", without
// regard to case.
bool AuthorPromptToken(const std::string& token) {
    static const char kKey[] = "LocalSecurityPrompt";
    // The key must start at the token's first character, so a blank in front of it makes the token
    // fail. A match also proves the token is at least as long as the key, which keeps the index
    // below in range.
    if (strncasecmp(token.c_str(), kKey, sizeof kKey - 1) != 0) return false;
    size_t i = sizeof kKey - 1;
    while (i < token.size() && token[i] == ' ') ++i;
    if (i >= token.size() || token[i] != '=') return false;
    ++i;
    while (i < token.size() && token[i] == ' ') ++i;
    // Only the first six letters count, so "LocalSecurityPrompt = authoring" passes as well.
    return strncasecmp(token.c_str() + i, "Author", 6) == 0;
}

}  // namespace

// Returns 1 at the first token that asks for the author prompt and 0 when there is none. A tab
// ends a token, so a key and its "=" that are parted by a tab do not belong together.
int32_t AuthorPromptOfFile(const std::string& text) {
    std::string token;
    bool comment = false;
    // Runs one step past the end, where c is taken as NUL, so a last token without a line end is
    // still tested.
    for (size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '\0';
        if (c == '\n' || c == '\r') comment = false;
        // A token runs to NUL, tab, a line end or "#"; blanks belong to it.
        if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == '#') {
            // The token is tested before "#" opens a comment, so an entry followed by a comment on
            // the same line counts.
            if (!comment && AuthorPromptToken(token)) return 1;
            token.clear();
            if (c == '#') comment = true;
            if (c == '\0') break;
            continue;
        }
        // Characters of a comment are not collected, so the token is empty when the line end
        // closes the comment.
        if (!comment) token.push_back(c);
    }
    return 0;
}

namespace {

// One trust folder: the author file beside it decides the author prompt (the folder read last
// that has one wins), and every file inside it names trusted paths.
void LoadTrustFolder(const std::string& folder, std::vector<std::string>& list, bool* authorMode) {
    if (folder.empty()) return;
    {
        // The parent is taken from the path's text: "/a/trust" leads to "/a/KestrelAuthor.cfg",
        // but "/a/trust/" would lead to a file inside the folder itself. The folder therefore has
        // to be given without a closing slash.
        const std::filesystem::path author = std::filesystem::path(folder).parent_path() / "KestrelAuthor.cfg";
        std::ifstream in(author, std::ios::binary);
        // Without an author file the mode stays as an earlier folder left it; a file that is there
        // sets it either way.
        if (in) {
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            *authorMode = AuthorPromptOfFile(text) != 0;
        }
    }
    // Every file is read as text by its byte-order mark: a list saved as UTF-16 names its
    // paths as one saved as UTF-8 does.
    std::error_code ec;
    // Errors are reported through ec and not thrown, so a folder that is absent or cannot be
    // opened just ends the loop before it starts.
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Subfolders are skipped, not entered: only files directly in the folder name paths.
        if (it->is_directory(ec)) continue;
        std::string text;
        if (ReadTextFile(it->path().string(), &text)) parseTrustFile(text.data(), text.size(), list);
    }
}

}  // namespace

// The caller holds trustLock, as both callers here do. The system folder is read first, so an
// author file beside the user's folder has the last word.
void LoadTrustFiles(PlatformGlobals* globals) {
    LoadTrustFolder(globals->systemTrustFolder, globals->systemTrustList, &globals->authorMode);
    LoadTrustFolder(globals->userTrustFolder, globals->userTrustList, &globals->authorMode);
    // Set even when no file was found, so the disk is read once. Both folders must be known before
    // the first question, and a second load would add the same entries again.
    globals->trustListsLoaded = true;
}

bool TrustCovers(const std::string& entryText, const std::string& pathText) {
    // Compared as the file system would walk them: "." and ".." segments resolved first, so a
    // path that climbs out of a trusted folder ("/trusted/../elsewhere") is not taken for one
    // inside it.
    const std::string entry = std::filesystem::path(entryText).lexically_normal().string();
    const std::string path = std::filesystem::path(pathText).lexically_normal().string();
    // An entry may name a single file or the folder itself.
    if (entry == path) return true;
    // A folder written with its closing slash covers what lies inside it all the same.
    const bool closed = !entry.empty() && entry.back() == '/';
    // The character after the prefix must be a slash, so that names are compared whole:
    // "/home/app" covers "/home/app/a.swf" but not "/home/application/a.swf", where an "l"
    // follows.
    return entry.size() < path.size() && path.compare(0, entry.size(), entry) == 0 &&
           (closed || path[entry.size()] == '/');
}

// Returns kTrustLocalTrusted when a list covers the path and 0 in all other cases, among them a
// null path and one that does not convert.
int trustKindForPath(PlatformGlobals* globals, const char* path) {
    if (!globals) return 0;
    // Held over the load and the search, so no thread sees the lists half filled.
    CriticalSectionLock hold(globals->trustLock);
    if (!globals->trustListsLoaded) LoadTrustFiles(globals);
    std::string local;
    // Converted with the same arguments as the lines of the trust files, so both sides of the
    // comparison have the same form.
    if (!path || !ConvertURLToFilePath(path, local, false, true)) return 0;
    for (const std::string& e : globals->systemTrustList)
        if (TrustCovers(e, local)) return kTrustLocalTrusted;
    // AllowUserLocalTrust governs this list alone. The user's files are loaded in any case, but
    // without the permission their entries are not consulted.
    if (globals->userTrustAllowed)
        for (const std::string& e : globals->userTrustList)
            if (TrustCovers(e, local)) return kTrustLocalTrusted;
    return 0;
}

corvex::GCHeapSettings ApplicationHeapSettings() {
    corvex::GCHeapSettings settings;
    // Only the fields set here leave their defaults. Limits from the configuration are written
    // into a heap's settings by ApplySetting.
    settings.initialSize = 512;
    settings.outOfMemoryExitCode = kOutOfMemoryExitStatus;
    return settings;
}

// Shares the one-time load with trustKindForPath, so it does not matter which of the two is asked
// first. Here globals must not be null.
bool isAuthorMode(PlatformGlobals* globals) {
    CriticalSectionLock hold(globals->trustLock);
    if (!globals->trustListsLoaded) LoadTrustFiles(globals);
    return globals->authorMode;
}

// The key starts with its own length as a 32-bit number in the machine's byte order. That length
// includes its own four bytes, since hashing and comparing both run from the first byte of the
// key.
uint32_t LengthKeyHash(const void* key) {
    uint32_t length;
    // Copied out byte by byte, so the key need not be aligned for a 32-bit read.
    std::memcpy(&length, key, sizeof length);
    const signed char* bytes = static_cast<const signed char*>(key);
    uint32_t h = 0;
    for (uint32_t i = 0; i < length; ++i) {
        // Bytes are added with their sign: 0xFF adds 0xFFFFFFFF, which takes 1 away. Reading them
        // as unsigned would change the hash of any key with a byte above 0x7F.
        h += static_cast<uint32_t>(static_cast<int32_t>(bytes[i]));
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}

bool LengthKeyEquals(const void* a, const void* b) {
    uint32_t la, lb;
    std::memcpy(&la, a, sizeof la);
    std::memcpy(&lb, b, sizeof lb);
    // The lengths are compared first, so memcmp reads no further than either key goes. It covers
    // the same bytes as LengthKeyHash, so equal keys have equal hashes.
    return la == lb && std::memcmp(a, b, la) == 0;
}

// ---- the registry of live players ----

namespace {

// An out-of-memory abort in the middle of walks ends them all, so slots may move again.
struct WalkEnd final : corvex::AbortUnwindObject {
    uint32_t* iterating = nullptr;
    // Goes straight to 0 and not down by one, because none of the EndWalk calls of the interrupted
    // walks will follow.
    void unwind() override { *iterating = 0; }
};

// A null slot is empty, and count is the number of filled ones. Without holes the players fill
// slots 0 to count - 1; while a walk runs, one that leaves may open a hole, and nothing moves
// until the walk is over.
struct Registry {
    PlatformCriticalSection lock;
    WalkEnd walkEnd;
    std::atomic<CorePlayer*>* slots = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
    // Counts walks inside one another; slots may move only at 0.
    uint32_t iterating = 0;
    bool hasHoles = false;
    // The index of a slot. It follows its player when slots are moved and passes to the next live
    // player when that one leaves.
    uint32_t cursor = 0;

    Registry() { walkEnd.iterating = &iterating; }
    ~Registry() {
        // An abort frame that still lists walkEnd would be left with a pointer into a registry
        // that no longer exists.
        if (walkEnd.frame) walkEnd.frame->removeAbortUnwindObject(&walkEnd);
        delete[] slots;
    }

    // Pairs with the release stores into the slots: whoever reads a player's pointer here also
    // sees what was written to the player before it was registered.
    CorePlayer* At(uint32_t i) const { return slots[i].load(std::memory_order_acquire); }

    uint32_t UsedSlots() const {
        // One past the last filled slot, holes included: slots A, null, C, null give 3, and a
        // registry without players gives 0.
        uint32_t used = capacity;
        while (used > 0 && !At(used - 1)) --used;
        return used;
    }

    void CloseHoles() {
        // A walk goes by index, so moving players under it could make it miss one or visit one
        // twice.
        if (iterating > 0 || !hasHoles) return;
        uint32_t out = 0;
        // The player is remembered because its index may change. With A, null, C, null and the
        // cursor at 2, C moves to slot 1 and the cursor becomes 1.
        CorePlayer* atCursor = cursor < capacity ? At(cursor) : nullptr;
        for (uint32_t in = 0; in < capacity; ++in) {
            CorePlayer* p = At(in);
            if (!p) continue;
            if (p == atCursor) cursor = out;
            // out never passes in, so no player is overwritten before it has been read.
            slots[out++].store(p, std::memory_order_release);
        }
        // Clears the old places of the players that moved, which would otherwise be listed twice.
        for (uint32_t k = out; k < capacity; ++k) slots[k].store(nullptr, std::memory_order_release);
        if (!atCursor) cursor = 0;
        hasHoles = false;
    }
};

Registry& TheRegistry() {
    // Built on first use, which the language guards against threads racing, so a player can
    // register however early it starts.
    static Registry registry;
    return registry;
}

}  // namespace

void registerPlayer(CorePlayer* player) {
    if (!player) return;
    Registry& r = TheRegistry();
    CriticalSectionLock hold(r.lock);
    r.CloseHoles();
    if (r.count == r.capacity) {
        // Keeps the size in bytes of the enlarged array within 32 bits.
        if (r.capacity > std::numeric_limits<uint32_t>::max() / sizeof(void*) - 4) {
            corvex::GCHeap::abortInconsistentState("player registry overflow");
        }
        uint32_t grown = r.capacity + 4;
        auto* slots = new std::atomic<CorePlayer*>[grown];
        // Players keep their indices in the larger array and the new slots start out null, so a
        // walk that goes by SlotAt does not lose its place.
        for (uint32_t i = 0; i < grown; ++i) slots[i].store(i < r.capacity ? r.At(i) : nullptr);
        delete[] r.slots;
        r.slots = slots;
        r.capacity = grown;
    }
    uint32_t at = r.count;
    // Holes still open after CloseHoles mean a walk is running. Slot number count may then be
    // taken: in A, null, C, null it is 2, where C stands, so the first empty slot, 1, is searched
    // for.
    if (r.hasHoles) {
        for (at = 0; at < r.capacity && r.At(at); ++at) {
        }
    }
    r.slots[at].store(player, std::memory_order_release);
    ++r.count;
}

void unregisterPlayer(CorePlayer* player) {
    Registry& r = TheRegistry();
    CriticalSectionLock hold(r.lock);
    r.CloseHoles();
    uint32_t at = 0;
    while (at < r.capacity && r.At(at) != player) ++at;
    // A player that is not registered changes nothing. Null is tested as well because the search
    // above would find it in an empty slot.
    if (!player || at == r.capacity) return;
    // Measured before the slot is cleared, because the last line needs to know whether this player
    // was the last one.
    uint32_t used = r.UsedSlots();
    // The cursor goes to the next live player, around the end if need be: with A, B, C, null and C
    // leaving slot 2, slot 3 is empty and slot 0 holds A, so it becomes 0. It is also 0 when no
    // player is left.
    if (at == r.cursor) {
        uint32_t next = 0;
        for (uint32_t k = 1; k < r.capacity; ++k) {
            uint32_t i = (at + k) % r.capacity;
            if (r.At(i)) {
                next = i;
                break;
            }
        }
        r.cursor = next;
    }
    r.slots[at].store(nullptr, std::memory_order_release);
    --r.count;
    // Leaving the last used slot opens no gap. Any other gap stays for now and is closed by the
    // next registration, the next removal or the end of the walk.
    if (at + 1 != used) r.hasHoles = true;
}

bool isPlayerAlive(const CorePlayer* player) {
    if (!player) return false;
    bool found = false;
    // The pointer is only compared and not followed, so it may be that of a player already
    // destroyed.
    ForEachLivePlayer([&](CorePlayer* p) { found = found || p == player; });
    return found;
}

uint32_t PlayerRegistryCapacity() {
    Registry& r = TheRegistry();
    CriticalSectionLock hold(r.lock);
    return r.capacity;
}

uint32_t PlayerRegistryCount() {
    Registry& r = TheRegistry();
    CriticalSectionLock hold(r.lock);
    return r.count;
}

namespace player_registry {

void BeginWalk() {
    Registry& r = TheRegistry();
    // The lock stays held when this function returns. Each BeginWalk needs its EndWalk on the same
    // thread, and until then other threads wait to register or unregister a player.
    r.lock.lock();
    r.lock.registerHold();
    // Only the outermost walk attaches walkEnd, since one object serves all nested ones. Without a
    // heap or a current frame there is nothing to attach it to.
    if (r.iterating++ == 0)
        if (corvex::EnterFrame* f = corvex::GCHeap::instance() ? corvex::EnterFrame::current() : nullptr)
            f->addAbortUnwindObject(&r.walkEnd);
}

void EndWalk() {
    Registry& r = TheRegistry();
    if (--r.iterating == 0) {
        // The frame is null when BeginWalk found none to attach to.
        if (r.walkEnd.frame) r.walkEnd.frame->removeAbortUnwindObject(&r.walkEnd);
        // Holes left by players that went away during the walk are closed now, while the lock is
        // still held.
        r.CloseHoles();
    }
    r.lock.unregisterHold();
    r.lock.unlock();
}

// Takes no lock, as is so for SlotAt and Cursor: the three are meant for use between BeginWalk and
// EndWalk.
uint32_t SlotCount() { return TheRegistry().capacity; }
CorePlayer* SlotAt(uint32_t i) {
    Registry& r = TheRegistry();
    // Null stands for a hole as well as for an index past the end, so a walk has to skip nulls and
    // not stop at the first.
    return i < r.capacity ? r.At(i) : nullptr;
}
uint32_t Cursor() { return TheRegistry().cursor; }

}  // namespace player_registry

bool ShouldSuppressErrorDialog(const PlatformGlobals* globals, const CorePlayer* runningPlayer) {
    if (globals && globals->suppressExceptionDialogs) return true;
    // Without the setting, only a running player that is not the root player keeps the dialog
    // away; with no player running the answer is false.
    return runningPlayer && !runningPlayer->IsRootPlayer();
}
