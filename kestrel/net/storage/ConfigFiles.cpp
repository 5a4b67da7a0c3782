/*
 * Turns the text of the player's configuration files into typed values that the rest of the
 * program looks up by key name. A scanner finds where each key line starts, the table for that
 * kind of file picks the key, and the key's kind decides how the value is converted and stored in
 * one shared map. The files therefore depend on their reading order: a plain value replaces an
 * earlier one, while list, product and section keys accumulate. ReadConfigurationFiles fixes that
 * order, and ProcessConfiguration runs it once and keeps the result for the life of the process.
 */
#include "kestrel/net/storage/ConfigFiles.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "kestrel/net/storage/StorageFiles.h"
#include "kestrel/platform/host/UserFolders.h"

namespace {

// The settings service's two domain names (14 and 9 characters).
constexpr const char* kSettingsDomains[] = {"tallowick.info", "twk.cloud"};

// Selects the branch of ParseLine that converts a value. Several kinds drop a value they don't
// accept, and the key then keeps what an earlier line gave it, or stays unset.
enum class ConfigKind : uint8_t {
    kBoolean,
    kInteger,
    // Keeps only the low 16 bits, so 70000 is stored as 4464.
    kSmallInteger,
    kText,
    // ParseLine treats this exactly like kText.
    kTextReplace,
    kList,
    kFileName,
    // Tri-states: the value stored for true and for false.
    kTriState12,
    kTriState32,
    // The key alone sets the flag; with kAnyCharacter a character after it must follow.
    kPresence,
    kAnyCharacter,
    kLanguage,
    kHexadecimal,
    // Accepted only if IsSettingsHost agrees; otherwise the line has no effect.
    kSettingsHost,
    kProductList,
    kSections,
    // Only 0 to 5 are stored; a number outside that range leaves the earlier step in place.
    kStorageStep,
    kLegacyDomainMatching,
    kJitter,
    kScriptJit,
    kVerbose,
    // The key is recognised but stores nothing, so IsSet stays false for it.
    kIgnored,
};

// One row of a key table. The name serves twice: it is matched against the file without regard to
// case, and its exact spelling here is the map key that lookups must use, unless storedAs replaces
// it.
struct ConfigKey {
    const char* name;
    ConfigKind kind;
    // Where the value goes when not under its own name (PreloadRobotSwf adds to PreloadSwf).
    const char* storedAs = nullptr;
};

// Row order doesn't matter, because MatchConfigKey looks for the longest match. Some names, such
// as DisableDRC and AS3CSE, also stand in the administrator table; they share one slot in the map,
// so the file read last decides. Such a key should have the same kind in both tables, or its
// stored form would change with the file.
constexpr ConfigKey kDeveloperKeys[] = {
    {"PolicyFileLog", ConfigKind::kBoolean},
    {"PolicyFileLogAppend", ConfigKind::kBoolean},
    {"ErrorReportingEnable", ConfigKind::kBoolean},
    {"SecurityDialogReportingEnable", ConfigKind::kBoolean},
    {"TraceOutputFileEnable", ConfigKind::kBoolean},
    {"TraceOutputFileName", ConfigKind::kFileName},
    {"TraceOutputBuffered", ConfigKind::kBoolean},
    {"MaxWarnings", ConfigKind::kInteger},
    {"AS3CSE", ConfigKind::kBoolean},
    {"AS3Trace", ConfigKind::kInteger},
    {"GCStats", ConfigKind::kBoolean},
    {"AS3Sampling", ConfigKind::kBoolean},
    {"AS3AutoStartSampling", ConfigKind::kBoolean},
    {"AS3AllocationTracking", ConfigKind::kBoolean},
    {"AS3SSE", ConfigKind::kBoolean},
    {"EnableIncrementalValidation", ConfigKind::kBoolean},
    {"DisableIncrementalGC", ConfigKind::kBoolean},
    {"DisableDRC", ConfigKind::kBoolean},
    {"EnableLeakFile", ConfigKind::kBoolean},
    {"UseBrokerProcess", ConfigKind::kInteger},
    {"DisableMulticoreRenderer", ConfigKind::kBoolean},
    {"PreloadSwf", ConfigKind::kList},
    {"SuppressDebuggerExceptionDialogs", ConfigKind::kBoolean},
    {"ForceGPUBlend", ConfigKind::kBoolean},
    {"LogGPU", ConfigKind::kBoolean},
    {"DisplayGPUBlend", ConfigKind::kBoolean},
    {"GPULogOutputFileName", ConfigKind::kFileName},
    {"FTEShowFontFallbackEnable", ConfigKind::kBoolean},
    {"FTEShowFontFallbackColor", ConfigKind::kHexadecimal},
};

constexpr ConfigKey kAdministratorKeys[] = {
    {"SettingsHost", ConfigKind::kSettingsHost},
    {"AVHardwareDisable", ConfigKind::kBoolean},
    {"LocalFileReadDisable", ConfigKind::kBoolean},
    {"AVHardwareEnabledDomain", ConfigKind::kList},
    {"RTMFPP2PDisable", ConfigKind::kBoolean},
    {"RTMFPTURNProxy", ConfigKind::kText},
    {"RTMFPTURNProxyUsername", ConfigKind::kText},
    {"RTMFPTURNProxyPassword", ConfigKind::kText},
    {"RTMFPGroupsDisable", ConfigKind::kBoolean},
    {"HLSSecurityRestrictionDisable", ConfigKind::kBoolean},
    {"MuteAccelerometer", ConfigKind::kBoolean},
    {"DisableSockets", ConfigKind::kBoolean},
    {"EnableSocketsTo", ConfigKind::kList},
    {"FileUploadDisable", ConfigKind::kBoolean},
    {"FileDownloadDisable", ConfigKind::kBoolean},
    {"FileUploadEnabledDomain", ConfigKind::kList},
    {"FileDownloadEnabledDomain", ConfigKind::kList},
    {"AutoUpdateDisable", ConfigKind::kBoolean},
    {"AutoUpdateEnableForPreRelease", ConfigKind::kBoolean},
    {"AutoUpdateEnableForInternalSAU", ConfigKind::kBoolean},
    {"SilentAutoUpdateServerDomain", ConfigKind::kPresence},
    {"AutoUpdateInterval", ConfigKind::kInteger},
    {"AutoUpdateVersionUrl", ConfigKind::kText},
    {"CodeSignRootCert", ConfigKind::kText},
    {"DisableProductDownload", ConfigKind::kBoolean},
    {"CodeSignLogFile", ConfigKind::kAnyCharacter},
    {"ProductDisabled", ConfigKind::kProductList},
    {"ProductDownloadBaseUrl", ConfigKind::kSections},
    {"LocalStorageLimit", ConfigKind::kStorageStep},
    {"LegacyDomainMatching", ConfigKind::kLegacyDomainMatching},
    {"FullScreenDisable", ConfigKind::kBoolean},
    {"FullScreenInteractiveDisable", ConfigKind::kBoolean},
    {"OverrideUserInvokedActions", ConfigKind::kBoolean},
    {"EnableInsecureActiveXMhtmlSupport", ConfigKind::kBoolean},
    {"EnableInsecureProgressEvents", ConfigKind::kBoolean},
    {"EnableInsecureActiveXNavigateToURL", ConfigKind::kBoolean},
    {"LocalFileLegacyAction", ConfigKind::kTriState32},
    {"AllowUserLocalTrust", ConfigKind::kBoolean},
    {"Convert8kAnd16kAudio", ConfigKind::kBoolean},
    {"FullFramerateWhenInvisible", ConfigKind::kBoolean},
    {"CacheSizeBindings", ConfigKind::kSmallInteger},
    {"CacheSizeMethods", ConfigKind::kSmallInteger},
    {"CacheSizeMetadata", ConfigKind::kSmallInteger},
    {"EnableIncrementalValidation", ConfigKind::kBoolean},
    {"DisableIncrementalGC", ConfigKind::kBoolean},
    {"DisableDRC", ConfigKind::kBoolean},
    {"ThirdPartyStorage", ConfigKind::kTriState12},
    {"ScriptStuckTimeout", ConfigKind::kInteger},
    {"DisableDeviceFontEnumeration", ConfigKind::kBoolean},
    {"AS3JIT", ConfigKind::kScriptJit},
    {"GCOption", ConfigKind::kText},
    {"AS3Verbose", ConfigKind::kVerbose},
    {"AS3OSR", ConfigKind::kInteger},
    {"AS3CSE", ConfigKind::kBoolean},
    {"AS3Inline", ConfigKind::kBoolean},
    {"AS3Hardening", ConfigKind::kBoolean},
    {"AS3Prof", ConfigKind::kInteger},
    {"AS3SSE", ConfigKind::kBoolean},
    {"TimerJitterMicroseconds", ConfigKind::kJitter},
    {"EventJitterMicroseconds", ConfigKind::kJitter},
    {"InsecureJitterDisabledDomain", ConfigKind::kList},
    {"DisableAVM1Loading", ConfigKind::kTriState12},
    {"AssetCacheSize", ConfigKind::kInteger},
    {"OverrideGPUValidation", ConfigKind::kBoolean},
    {"DisableHardwareAcceleration", ConfigKind::kBoolean},
    {"EnableFileLogging", ConfigKind::kInteger},
    {"XSDownloadURL", ConfigKind::kTextReplace},
    {"LimitFramerate", ConfigKind::kBoolean},
    {"EnableKestrelProfilerServer", ConfigKind::kBoolean},
    {"KestrelProfilerServerPort", ConfigKind::kInteger},
    {"EnableKestrelProfilerLogToFile", ConfigKind::kBoolean},
    {"KestrelProfilerOutputFileName", ConfigKind::kFileName},
    {"EnableKestrelProfilerFeature", ConfigKind::kList},
    {"EnableKestrelProfilerErrors", ConfigKind::kBoolean},
    {"EnableKestrelProfilerSpew", ConfigKind::kBoolean},
    {"EnableAudioDataLogging", ConfigKind::kBoolean},
    {"PreloadRobotSwf", ConfigKind::kList, "PreloadSwf"},
    {"NetworkRequestTimeout", ConfigKind::kIgnored},
    {"DisableHWVideoPlanes", ConfigKind::kBoolean},
    {"enableSSLv3", ConfigKind::kBoolean},
    {"DefaultLanguage", ConfigKind::kLanguage},
};

// AssetCacheSize is also an administrator key, and ReadConfigurationFiles relies on both tables
// storing it under the same name as an integer.
constexpr ConfigKey kOemKeys[] = {
    {"ScreenDPI", ConfigKind::kInteger},          {"HeapSoftLimit", ConfigKind::kInteger},
    {"HeapHardLimit", ConfigKind::kInteger},      {"AssetCacheSize", ConfigKind::kInteger},
    {"AdaptRateEnable", ConfigKind::kBoolean},    {"AdaptRateMinRender", ConfigKind::kInteger},
    {"AdaptRateTrigger", ConfigKind::kInteger},   {"AdaptRateMax", ConfigKind::kInteger},
    {"FullScreenExitMessage", ConfigKind::kText},
};

// Compared byte for byte with the value, so "zh-CN" is accepted and "zh-cn" is not.
constexpr const char* kLanguageCodes[] = {
    "en", "cs", "de",    "es",    "fr", "it",    "ja", "ko", "nl", "pl", "pt",    "ru",
    "sv", "tr", "zh-CN", "zh-TW", "da", "pt_pt", "nb", "hu", "el", "fi", "en_gb", "ar",
    "he", "sk", "bg",    "sl",    "ro", "hr",    "uk", "lv", "lt", "th", "et",    "sr",
};

// Changes ASCII letters only and ignores the locale, so key matching gives the same result on
// every machine.
char ConfigLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Where the value begins: behind the key, after every ' ' and '=' (not tabs).
const char* ConfigValueStart(const char* value, const char* end) {
    while (value < end && (*value == ' ' || *value == '=')) ++value;
    return value;
}

// Words are matched by their beginning and in lower case: "yes please" and "10" are true, while
// "True", "on" and an empty value are false.
bool ConfigBoolean(const char* v, const char* end) {
    if (v >= end || *v == 0) return false;
    if (*v == '1') return true;
    auto begins = [&](const char* word) {
        const size_t n = std::strlen(word);
        // The length is compared first because the text may end inside the word, and memcmp must
        // not read past it.
        return size_t(end - v) >= n && std::memcmp(v, word, n) == 0;
    };
    return begins("true") || begins("yes");
}

// Decimal, leniently: leading blanks, tabs, CR and LF skipped, a sign, then digits up to the
// first other character; no digit gives 0.
int32_t ConfigInteger(const char* v, const char* end) {
    while (v < end && (*v == ' ' || *v == '\t' || *v == '\r' || *v == '\n')) ++v;
    bool negative = false;
    if (v < end && (*v == '-' || *v == '+')) negative = *v++ == '-';
    int64_t n = 0;
    while (v < end && *v >= '0' && *v <= '9') {
        n = n * 10 + (*v++ - '0');
        // Holding the value at 32 bits keeps the next multiplication far from overflowing int64_t,
        // however many digits follow.
        if (n > 0xFFFFFFFFll) n = 0xFFFFFFFFll;
    }
    // Going through uint32_t keeps the low 32 bits, so "4294967295" comes out as -1 and "-5" as
    // -5.
    return int32_t(uint32_t(negative ? -n : n));
}

// Accepts a bare name only: with no slash, backslash or colon allowed, the value can't name
// another folder, and ".." is refused anywhere in it. "trace_1.txt" passes; "logs/trace.txt" and
// an empty name don't.
bool ValidConfigFileName(const std::string& name) {
    if (name.empty() || name.find("..") != std::string::npos) return false;
    for (char c : name)
        if (!IsAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.' && c != '_') return false;
    return true;
}

// Returns the table row whose key begins the line, or null when none does. `value` is written only
// on a match and then points just behind the key, at the separator if there is one.
const ConfigKey* MatchConfigKey(ConfigFileKind kind, const char* line, const char* end, const char** value) {
    const ConfigKey* table = nullptr;
    size_t count = 0;
    switch (kind) {
        case ConfigFileKind::kDeveloper:
            table = kDeveloperKeys;
            count = std::size(kDeveloperKeys);
            break;
        case ConfigFileKind::kAdministrator:
            table = kAdministratorKeys;
            count = std::size(kAdministratorKeys);
            break;
        case ConfigFileKind::kOem:
            table = kOemKeys;
            count = std::size(kOemKeys);
            break;
    }
    // Of keys that begin the line, the longer one takes it (PolicyFileLogAppend before
    // PolicyFileLog); two keys that both begin a line are always one the other's prefix.
    const ConfigKey* best = nullptr;
    // Starting at the line itself means that a key must consume at least one character to count,
    // and the strict comparison below then keeps the longest match.
    const char* bestRest = line;
    for (size_t i = 0; i < count; ++i) {
        const char* rest = nullptr;
        if (ConfigKeyBegins(line, end, table[i].name, &rest) && rest > bestRest) {
            best = &table[i];
            bestRest = rest;
        }
    }
    if (best) *value = bestRest;
    return best;
}

}  // namespace

// Nothing is demanded after the key, so "AS3Tracer=1" also begins with AS3Trace. `rest` is left
// untouched when the answer is false.
bool ConfigKeyBegins(const char* line, const char* end, const char* key, const char** rest) {
    const size_t n = std::strlen(key);
    if (size_t(end - line) < n) return false;
    for (size_t k = 0; k < n; ++k)
        if (ConfigLower(line[k]) != ConfigLower(key[k])) return false;
    *rest = line + n;
    return true;
}

// `rest` must point into `buffer`, normally at the place ConfigKeyBegins reported; the buffer's
// length, not a terminator, bounds the reading.
bool ConfigLineBoolean(const char* rest, const char* buffer, size_t length) {
    const char* end = buffer + length;
    return ConfigBoolean(ConfigValueStart(rest, end), end);
}

// Only trailing spaces are trimmed, so a tab at the end stays in the value. Spaces inside it stay
// too: "= a b  " gives "a b".
std::string ConfigLineValue(const char* value, const char* buffer, size_t length) {
    const char* end = buffer + length;
    const char* v = ConfigValueStart(value, end);
    const char* stop = v;
    while (stop < end && *stop != 0 && *stop != '\n' && *stop != '\r') ++stop;
    while (stop > v && stop[-1] == ' ') --stop;
    return std::string(v, stop);
}

bool ForEachConfigLine(const std::string& path,
                       const std::function<void(const char* line, const char* buffer, size_t length)>& line) {
    std::string text;
    if (!ReadTextFile(path, &text)) return false;
    ForEachConfigTextLine(text, line);
    return true;
}

// Walks the text with one piece of state: whether the first letter or '#' of the current line is
// still to come. Other characters before it are passed over, so "  3.GCStats=1" is reported from
// the "G". A NUL ends the whole text, not just the line.
void ForEachConfigTextLine(const std::string& text,
                           const std::function<void(const char* line, const char* buffer, size_t length)>& line) {
    const char* buffer = text.data();
    const char* end = buffer + text.size();
    bool atStart = true;
    for (const char* p = buffer; p < end && *p != 0; ++p) {
        if (!atStart) {
            if (*p == '\n' || *p == '\r') atStart = true;
            continue;
        }
        // '#' opens a comment only before the line's first letter; after a key it is an ordinary
        // part of the value.
        if (*p == '#') {
            atStart = false;
        } else if (IsAsciiLetter(*p)) {
            // The callback gets the size of the whole text, not of the line, so it must stop at
            // the line break itself, as ConfigLineValue does.
            line(p, buffer, text.size());
            atStart = false;
        }
    }
}

// Matches the key, then converts the value by the key's kind and writes it to values_. An unknown
// key changes nothing. `line` must lie inside `buffer`, since the end of the buffer bounds every
// read.
void ConfigurationValues::ParseLine(ConfigFileKind kind, const char* line, const char* buffer, size_t length) {
    const char* end = buffer + length;
    const char* rest = nullptr;
    const ConfigKey* key = MatchConfigKey(kind, line, end, &rest);
    if (!key) return;
    const char* v = ConfigValueStart(rest, end);
    // An alias such as PreloadRobotSwf is stored under its target's name, so looking up the alias
    // itself finds nothing.
    const std::string name = key->storedAs ? key->storedAs : key->name;
    // The slot is created on first use, which is what makes IsSet true. Clearing isText lets a
    // number take over from an earlier text, as can happen with AS3Verbose.
    auto setNumber = [&](int32_t n) {
        Value& slot = values_[name];
        slot.number = n;
        slot.isText = false;
    };
    auto setText = [&](const std::string& t) {
        Value& slot = values_[name];
        slot.text = t;
        slot.isText = true;
    };
    const std::string text = ConfigLineValue(rest, buffer, length);
    switch (key->kind) {
        case ConfigKind::kBoolean:
            setNumber(ConfigBoolean(v, end) ? 1 : 0);
            break;
        case ConfigKind::kInteger:
            setNumber(ConfigInteger(v, end));
            break;
        case ConfigKind::kSmallInteger:
            setNumber(int32_t(uint16_t(ConfigInteger(v, end))));
            break;
        case ConfigKind::kText:
        case ConfigKind::kTextReplace:
            setText(text);
            break;
        case ConfigKind::kList: {
            Value& slot = values_[name];
            slot.isList = true;
            // New entries go to the front, which gives List its newest-first order; ForEach walks
            // the list backwards to restore the order of the file.
            slot.list.insert(slot.list.begin(), text);
            break;
        }
        case ConfigKind::kFileName:
            if (ValidConfigFileName(text)) setText(text);
            break;
        case ConfigKind::kTriState12:
            // False is stored as 2 rather than 0, so Flag is true for either answer. Readers of
            // the tri-state kinds need Integer, with a fallback that stands for "not set".
            setNumber(ConfigBoolean(v, end) ? 1 : 2);
            break;
        case ConfigKind::kTriState32:
            setNumber(ConfigBoolean(v, end) ? 3 : 2);
            break;
        case ConfigKind::kPresence:
            setNumber(1);
            break;
        case ConfigKind::kAnyCharacter:
            // Looks at `rest`, not at the value behind the separators, so a lone "=" or blank
            // after the key is enough.
            if (rest < end && *rest != 0 && *rest != '\n' && *rest != '\r') setNumber(1);
            break;
        case ConfigKind::kLanguage:
            for (const char* code : kLanguageCodes)
                if (text == code) setText(text);
            break;
        case ConfigKind::kHexadecimal: {
            uint32_t n = 0;
            // Stops at the first character that isn't a hexadecimal digit: "1FF" gives 511, and no
            // digit at all gives 0. With more than eight digits only the last eight count, as the
            // unsigned arithmetic wraps.
            for (const char* p = v; p < end && std::isxdigit(static_cast<unsigned char>(*p)); ++p)
                n = n * 16 +
                    uint32_t(std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : ConfigLower(*p) - 'a' + 10);
            setNumber(int32_t(n));
            break;
        }
        case ConfigKind::kSettingsHost:
            if (IsSettingsHost(text)) setText(text);
            break;
        // Lines add up to one comma-separated text: "Foo" followed by "Bar" becomes "foo,bar". The
        // entries are lower-cased here while ProductListHas compares exact bytes, so callers must
        // ask with a lower-case name.
        case ConfigKind::kProductList: {
            std::string lower = text;
            for (char& c : lower) c = ConfigLower(c);
            Value& slot = values_[name];
            slot.text = slot.text.empty() ? lower : slot.text + "," + lower;
            slot.isText = true;
            break;
        }
        case ConfigKind::kSections: {
            Value& slot = values_[name];
            // Text without a bracket becomes the default section, so ProductSectionText finds it
            // for products that have no section of their own. Lines are appended, and the first
            // section of a given name is the one found.
            slot.text += text.find('[') == std::string::npos ? "[default]" + text : text;
            slot.isText = true;
            break;
        }
        case ConfigKind::kStorageStep: {
            const int32_t step = ConfigInteger(v, end);
            if (step >= 0 && step <= 5) setNumber(step);
            break;
        }
        // Stores 1 as 3 and 0 as 2, which keeps both apart from an unset key read with fallback 0.
        // A value without digits reads as 0 and is stored as 2; other numbers are ignored.
        case ConfigKind::kLegacyDomainMatching: {
            const int32_t n = ConfigInteger(v, end);
            if (n == 1)
                setNumber(3);
            else if (n == 0)
                setNumber(2);
            break;
        }
        case ConfigKind::kJitter: {
            // Negative values wrap to large ones: both end at the largest jitter.
            const uint32_t n = uint32_t(ConfigInteger(v, end));
            setNumber(int32_t(std::min<uint32_t>(n, 1000)));
            break;
        }
        case ConfigKind::kScriptJit: {
            // ConfigInteger gives 0 both for "0" and for text without digits, so the first
            // character is tested separately.
            const bool digits = v < end && (std::isdigit(static_cast<unsigned char>(*v)) || *v == '-' || *v == '+');
            const int32_t n = ConfigInteger(v, end);
            // 2 is stored as 1; 0 and text that doesn't start like a number are stored as 2; other
            // numbers, such as 1, are stored as 0.
            setNumber(n == 2 ? 1 : (n == 0 || !digits) ? 2 : 0);
            break;
        }
        case ConfigKind::kVerbose:
            // A true value becomes a number and anything else stays text, for which Integer
            // returns the caller's fallback.
            if (ConfigBoolean(v, end))
                setNumber(-257);
            else
                setText(text);
            break;
        case ConfigKind::kIgnored:
            break;
    }
}

// False means that the file could not be read, and then no value has changed.
bool ConfigurationValues::ReadFile(ConfigFileKind kind, const std::string& path) {
    std::string text;
    if (!ReadTextFile(path, &text)) return false;
    ReadText(kind, text);
    // The switches tested below are the combined state after this file. A second developer file
    // that says nothing about them therefore repeats the request of the first, and the trace log's
    // name is noted again.
    if (kind != ConfigFileKind::kDeveloper) return true;
    // A later developer file that turns tracing off does not spare the log an earlier one asked
    // to start afresh.
    if (Flag("ErrorReportingEnable", false) || Flag("TraceOutputFileEnable", false))
        traceLogsEmptiedAtStart.push_back(Text("TraceOutputFileName"));
    if (Flag("PolicyFileLog", false) && !Flag("PolicyFileLogAppend", false)) policyLogEmptiedAtStart = true;
    return true;
}

void ConfigurationValues::ReadText(ConfigFileKind kind, const std::string& text) {
    ForEachConfigTextLine(
        text, [&](const char* line, const char* buffer, size_t length) { ParseLine(kind, line, buffer, length); });
}

// A key that holds text or a list counts as absent here, so Flag also gives its fallback for such
// a key.
int32_t ConfigurationValues::Integer(const std::string& key, int32_t fallback) const {
    auto it = values_.find(key);
    return it == values_.end() || it->second.isText || it->second.isList ? fallback : it->second.number;
}

std::string ConfigurationValues::Text(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second.text;
}

std::vector<std::string> ConfigurationValues::List(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::vector<std::string>() : it->second.list;
}

// Compares whole entries: "foo,bar" contains "bar" but not "ba". An empty text has no entries, so
// even an empty name isn't found in it.
bool ProductListHas(const std::string& all, const std::string& product) {
    size_t start = 0;
    while (start <= all.size() && !all.empty()) {
        const size_t comma = all.find(',', start);
        const std::string entry = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (entry == product) return true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return false;
}

// Searches the whole text for the product before trying "default", so the order of the two
// sections doesn't matter. With "[default]b[foo]a", "foo" gives "a" and "zed" gives "b". `out` is
// untouched when neither is found.
bool ProductSectionText(const std::string& all, const std::string& product, std::string* out) {
    for (const std::string& name : {product, std::string("default")}) {
        size_t at = 0;
        while ((at = all.find('[', at)) != std::string::npos) {
            const size_t close = all.find(']', at);
            // A bracket that is never closed ends this pass; sections before it have already been
            // compared.
            if (close == std::string::npos) break;
            std::string section = all.substr(at + 1, close - at - 1);
            bool same = section.size() == name.size();
            for (size_t i = 0; same && i < name.size(); ++i) same = ConfigLower(section[i]) == ConfigLower(name[i]);
            if (same) {
                // A section's text runs to the next '[' or to the end, so it can't contain that
                // character itself.
                const size_t next = all.find('[', close);
                *out = all.substr(close + 1, next == std::string::npos ? std::string::npos : next - close - 1);
                return true;
            }
            at = close;
        }
    }
    return false;
}

bool ConfigurationValues::IsProductDisabled(const std::string& product) const {
    return ProductListHas(Text("ProductDisabled"), product);
}

bool ConfigurationValues::ProductDownloadBaseUrl(const std::string& product, std::string* out) const {
    return ProductSectionText(Text("ProductDownloadBaseUrl"), product, out);
}

// Keys come in the byte order of their names, because values_ is a sorted map, and not in the
// order of the files.
void ConfigurationValues::ForEach(
    const std::function<void(const std::string& key, const std::string& value)>& visit) const {
    for (const auto& [key, value] : values_) {
        if (value.isList) {
            for (auto it = value.list.rbegin(); it != value.list.rend(); ++it) visit(key, *it);
        } else {
            visit(key, value.isText ? value.text : std::to_string(value.number));
        }
    }
}

// The domain comparison is case-sensitive, so a host ending in "TWK.CLOUD" is refused.
bool IsSettingsHost(const std::string& host) {
    if (host.empty()) return false;
    for (char c : host)
        if (!IsAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
    for (const char* domain : kSettingsDomains) {
        const size_t n = std::strlen(domain);
        // The size test must come first, or the subtraction would wrap for a host shorter than the
        // domain.
        if (host.size() >= n && host.compare(host.size() - n, n, domain) == 0) return true;
    }
    return false;
}

// Files that are missing are simply passed over, since the results of ReadFile aren't used. The
// system developer file is read after the one in the home folder and so overrides it.
void ReadConfigurationFiles(ConfigurationValues* values, const std::string& homeFolder,
                            const std::string& systemFolder, SupportSignatureVerifier* verifier) {
    if (systemFolder.empty()) return;
    auto in = [](const std::string& folder, const char* name) {
        std::string path = folder;
        AppendPathComponent(&path, name);
        return path;
    };
    if (!homeFolder.empty()) values->ReadFile(ConfigFileKind::kDeveloper, in(homeFolder, "qw.cfg"));
    values->ReadFile(ConfigFileKind::kDeveloper, in(systemFolder, "qw.cfg"));
    ReadSupportSettings(systemFolder, verifier, &values->support);
    values->ReadFile(ConfigFileKind::kAdministrator, in(systemFolder, "qws.cfg"));
    // The packager's asset cache size can only lower the administrator's.
    const bool administered = values->IsSet("AssetCacheSize");
    // Must be taken before oem.cfg is read, because that file writes to the same slot.
    const int32_t administrator = values->Integer("AssetCacheSize", 0);
    values->ReadFile(ConfigFileKind::kOem, in(systemFolder, "oem.cfg"));
    // With an administrator value of 100, a packaged 500 is put back to 100 while a packaged 50
    // stays. Without an administrator value the packaged one stands as it is.
    if (administered && values->Integer("AssetCacheSize", administrator) > administrator) {
        const std::string line = "AssetCacheSize=" + std::to_string(administrator);
        values->ParseLine(ConfigFileKind::kOem, line.c_str(), line.c_str(), line.size());
    }
}

// The language guarantees that the static is initialised once even if several threads call first
// together. Changes made to the files later aren't seen until the process restarts.
const ConfigurationValues& ProcessConfiguration() {
    static const ConfigurationValues values = [] {
        ConfigurationValues v;
        ReadConfigurationFiles(&v, UserHomeFolder(), SystemConfigurationFolder());
        return v;
    }();
    return values;
}
