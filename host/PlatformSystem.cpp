/*
 * Answers queries about the machine and its user from system calls, the environment and the
 * desktop's settings file. Locale names take two steps: PlatformCanonicalLocale turns a POSIX name
 * into a hyphenated identifier with a script for Chinese, and PlatformLanguageCodeForLocale maps
 * that to a language code. The interface language and the packed version are worked out on first
 * use and held in function statics, so a later change of environment goes unseen. Clock, CPU and
 * double-click queries ask afresh. The random device's path is the one piece of state a caller can
 * change.
 */
#include "host/PlatformSystem.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "host/TextPrefix.h"


// Holds each code PlatformLanguageCodeForLocale can return except "xu"; a code added there belongs
// here too, with the count in the header.
const char* const kSupportedLanguages[kSupportedLanguageCount] = {
    "en_gb", "zh-CN", "zh-TW", "pt_pt", "cs", "de", "en", "es", "fr", "it", "ja", "ko",
    "nl",    "pl",    "pt",    "ru",    "sv", "tr", "ar", "bg", "da", "el", "et", "fi",
    "he",    "hr",    "hu",    "lt",    "lv", "nb", "ro", "sk", "sl", "sr", "th", "uk",
};

namespace {

constexpr double kHourMs = 3600000.0;
constexpr char kDefaultRandomDevice[] = "/dev/random";
// Just the pointer is stored, so the text given to PlatformSetRandomDevice must outlive its use
// here.
std::atomic<const char*> gRandomDevice{kDefaultRandomDevice};

// The broken-down local time of a moment; false when it cannot be had.
bool LocalTimeAt(double unixMs, struct tm* out)
{
    // NaN and times no calendar holds have no local time (and no time_t).
    if (!(std::fabs(unixMs) < 8.64e18))
        return false;
    // Floor, not truncation, keeps moments before 1970 in their own second: -1 ms gives second -1,
    // where a plain cast would give 0.
    const time_t seconds = time_t(std::floor(unixMs / 1000.0));
    return localtime_r(&seconds, out) != nullptr;
}

} // namespace

int32_t PlatformGetTicks60()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    // Computed in 64 bits, then masked so the count stays non-negative; it wraps to 0 after 2^31
    // ticks, about 414 days. An uptime of 2.5 s gives 120 + 30 = 150.
    return int32_t((int64_t(ts.tv_sec) * 60 + int64_t(ts.tv_nsec) * 60 / 1000000000) & 0x7FFFFFFF);
}

double PlatformGetUnixTimeMs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The fraction of the millisecond stays: Date keeps it for movies before version 8.
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

double PlatformGetDaylightSavingMs(double unixMs)
{
    struct tm local{};
    // A negative tm_isdst means the zone rules do not know, which counts as no daylight saving.
    return LocalTimeAt(unixMs, &local) && local.tm_isdst > 0 ? kHourMs : 0.0;
}

double PlatformGetStandardTimeOffsetMs(double unixMs)
{
    struct tm local{};
    if (!LocalTimeAt(unixMs, &local)) return 0.0;
    // tm_gmtoff already includes daylight saving, so the hour is taken out again: 7200 s in a
    // summer two hours ahead of GMT gives 3600000. Adding PlatformGetDaylightSavingMs for the same
    // moment restores the full offset.
    return double(local.tm_gmtoff) * 1000.0 - (local.tm_isdst > 0 ? kHourMs : 0.0);
}

void PlatformParseOSVersion(const char* release, int32_t* major, int32_t* minor, int32_t* patch)
{
    int32_t parts[3] = {10, 0, 0};
    const char* p = release ? release : "";
    for (int i = 0; i < 3 && std::isdigit(static_cast<unsigned char>(*p)); ++i) {
        int64_t v = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            v = v * 10 + (*p++ - '0');
            // Clamping after each digit also keeps a very long run of digits from overflowing v.
            if (v > 0xFFFF) v = 0xFFFF; // each number is kept in 16 bits
        }
        parts[i] = int32_t(v);
        // Anything but a dot ends the parse: "6.1.0-18-amd64" stops at the hyphen with 6, 1, 0.
        if (*p != '.') break;
        ++p;
    }
    *major = parts[0];
    *minor = parts[1];
    *patch = parts[2];
}

void PlatformGetOSVersion(int32_t* major, int32_t* minor, int32_t* patch)
{
    struct utsname name{};
    PlatformParseOSVersion(uname(&name) == 0 ? name.release : "", major, minor, patch);
}

uint64_t PlatformGetOSVersionPacked()
{
    static const uint64_t packed = [] {
        int32_t major = 0, minor = 0, patch = 0;
        PlatformGetOSVersion(&major, &minor, &patch);
        // Each part is widened to 64 bits before its shift, as a shift by 32 needs. 6.1.0 gives
        // 0x10006.
        return uint64_t(uint16_t(major)) | uint64_t(uint16_t(minor)) << 16 | uint64_t(uint16_t(patch)) << 32;
    }();
    return packed;
}

void PlatformCanonicalLocale(const char* posixName, char* out, int32_t outSize)
{
    if (outSize <= 0) return;
    std::string name = posixName ? posixName : "";
    // The code set and the modifier say nothing of the language.
    name = name.substr(0, name.find_first_of(".@"));
    // Comes after the code set is cut off, so "C.UTF-8" is caught as well.
    if (name == "C" || name == "POSIX") name = "en";
    for (char& c : name)
        if (c == '_') c = '-';
    // Chinese names its script: traditional characters in Taiwan, Hong Kong and Macau.
    if (name.size() >= 2 && name.compare(0, 2, "zh") == 0 && (name.size() == 2 || name[2] == '-') &&
        name.find("-Han") == std::string::npos) {
        // "zh-HK" leaves region "HK" and becomes "zh-Hant-HK"; a bare "zh" has no region and
        // becomes "zh-Hans".
        const std::string region = name.size() > 3 ? name.substr(3) : "";
        const bool traditional = region == "TW" || region == "HK" || region == "MO";
        name = std::string("zh-") + (traditional ? "Hant" : "Hans") + (region.empty() ? "" : "-" + region);
    }
    // strncpy writes no terminator when the name is cut to fit, hence the explicit zero after it.
    std::strncpy(out, name.c_str(), size_t(outSize - 1));
    out[outSize - 1] = '\0';
}

const char* PlatformLanguageCodeForLocale(const char* id)
{
    // The two-letter search below reads id[0] and id[1], so shorter names are turned away first.
    if (!id || std::strlen(id) <= 1) return "xu";
    // The codes that take more than the language.
    static const struct {
        const char* prefix;
        const char* code;
    } kPrefixes[] = {{"en-GB", "en_gb"}, {"zh-Hans", "zh-CN"}, {"zh-Hant", "zh-TW"}, {"pt-PT", "pt_pt"}, {"nn", "nb"}};
    // These go first, or "en-GB" would end as plain "en". Chinese is matched by script alone:
    // "zh-TW" without its script finds nothing here or below and gives "xu".
    for (const auto& p : kPrefixes)
        if (HasPrefix(id, p.prefix)) return p.code;
    // The two-letter codes.
    static const char* const kTwoLetter[] = {"ar", "bg", "cs", "da", "de", "el", "en", "es", "et", "fi", "fr",
                                             "he", "hr", "hu", "it", "ja", "ko", "lt", "lv", "nb", "nl", "pl",
                                             "pt", "ro", "ru", "sk", "sl", "sr", "sv", "th", "tr", "uk"};
    for (const char* code : kTwoLetter)
        if (id[0] == code[0] && id[1] == code[1]) return code;
    return "xu";
}

const char* PlatformGetUILanguage()
{
    static const char* const cached = [] {
        const char* name = nullptr;
        // The first variable that is set and not empty decides, even if its language turns out to
        // be unsupported.
        for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* v = std::getenv(variable);
            if (v && *v) {
                name = v;
                break;
            }
        }
        // The first of a list of preferred languages.
        std::string first = name ? name : "";
        first = first.substr(0, first.find(':'));
        char canonical[64];
        PlatformCanonicalLocale(first.c_str(), canonical, sizeof canonical);
        return PlatformLanguageCodeForLocale(canonical);
    }();
    return cached;
}

bool PlatformIsSupportedLanguage(const char* code)
{
    if (!code) return false;
    for (const char* supported : kSupportedLanguages)
        if (std::strcmp(code, supported) == 0) return true;
    return false;
}

double PlatformGetProcessCpuSeconds()
{
    struct rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0.0;
    const double micros = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                          double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    // Dividing by the processors online makes 1.0 mean one second of the whole machine: four busy
    // threads on four processors use 4 CPU seconds in that time. A failed count is taken as one
    // processor.
    return micros * (1e-6 / double(cpus < 1 ? 1 : cpus));
}

int32_t PlatformReadDoubleClickMs(const char* settingsFile)
{
    std::ifstream in(settingsFile ? settingsFile : "");
    std::string line;
    bool inSettings = false;
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#' || line[first] == ';') continue;
        if (line[first] == '[') {
            inSettings = line.compare(first, 10, "[Settings]") == 0;
            continue;
        }
        const size_t equals = line.find('=', first);
        if (!inSettings || equals == std::string::npos) continue;
        std::string key = line.substr(first, equals - first);
        // For a key of blanks alone find_last_not_of gives npos, and npos + 1 is 0, so the whole
        // key is erased.
        key.erase(key.find_last_not_of(" \t") + 1);
        if (key != "gtk-double-click-time") continue;
        const char* value = line.c_str() + equals + 1;
        char* end = nullptr;
        errno = 0;
        const long ms = std::strtol(value, &end, 10);
        while (end && (*end == ' ' || *end == '\t' || *end == '\r')) ++end;
        // The first matching key settles the result, and a bad value ends the search too: "250 "
        // gives 250, but "250ms", "0" or an out-of-range number gives the default.
        if (errno != 0 || end == value || (end && *end) || ms <= 0 || ms > 0x7FFFFFFF) return kDefaultDoubleClickMs;
        return int32_t(ms);
    }
    return kDefaultDoubleClickMs;
}

int32_t PlatformGetDoubleClickMs()
{
    std::string file;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_CONFIG_HOME is ignored and the folder under HOME is used instead.
    if (config && *config == '/') {
        file = config;
    } else if (home && *home) {
        file = std::string(home) + "/.config";
    } else {
        return kDefaultDoubleClickMs;
    }
    return PlatformReadDoubleClickMs((file + "/gtk-3.0/settings.ini").c_str());
}

void PlatformSetRandomDevice(const char* path) { gRandomDevice.store(path ? path : kDefaultRandomDevice); }

bool PlatformReadRandom(void* buffer, int32_t length)
{
    if (length < 0 || (!buffer && length > 0)) return false;
    const int fd = open(gRandomDevice.load(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    auto* p = static_cast<uint8_t*>(buffer);
    int32_t got = 0;
    while (got < length) {
        // A read may deliver fewer bytes than asked, so the loop goes on from where it stopped.
        // End of file or an error other than EINTR ends it, and the buffer may then be partly
        // filled although the result is false.
        const ssize_t n = read(fd, p + got, size_t(length - got));
        if (n > 0) {
            got += int32_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(fd);
    return got == length;
}
