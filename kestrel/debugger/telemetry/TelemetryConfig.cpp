/*
 * Fills the settings record from a small text file in a folder. The load picks one of two file
 * names and reads the whole file, then the parser converts the bytes to UTF-8 and walks the text
 * line by line. A line that starts with a known key goes to SetKey under the spelling in the key
 * table. Nothing is reported on failure: an unreadable file, an unknown key or a refused address
 * leaves the fields as they were.
 */
#include "kestrel/debugger/telemetry/TelemetryConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/TextEncoding.h"
#include "kestrel/platform/host/UserFolders.h"

namespace {

// In the order a line is tested against them: the first that is a prefix wins.
const char* const kKeys[] = {"TelemetryAddress",
                             "TelemetryPassword",
                             "SamplerEnabled",
                             "Stage3DCapture",
                             "DisplayObjectCapture",
                             "CPUCapture",
                             "ScriptObjectAllocationTraces",
                             "AllGCAllocationTraces",
                             "GCAllocationTracesThreshold"};

// The match is exact and case-sensitive, unlike that of the key names: "true" is on, while "True"
// or "2" is off.
bool IsTrueWord(const char* v) {
    return std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0 || std::strcmp(v, "yes") == 0 ||
           std::strcmp(v, "on") == 0;
}

// Optional '-', then decimal digits up to the first non-digit; 0 without digits.
int64_t DecimalPrefix(const char* s) {
    bool negative = *s == '-';
    if (negative) s++;
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        v = v * 10 + (*s - '0');
        // Saturates: a huge threshold stays huge instead of wrapping round to "trace everything",
        // and is still outside every port.
        if (v > 0xFFFFFFFFLL) v = 0xFFFFFFFFLL;
    }
    return negative ? -v : v;
}

// Folds ASCII letters only, so the result does not depend on the locale. A text shorter than the
// prefix fails at its NUL, so nothing beyond it is read.
bool StartsWithIgnoringCase(const char* text, const char* prefix) {
    for (; *prefix; text++, prefix++) {
        char a = *text, b = *prefix;
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b || !*text) return false;
    }
    return true;
}

// Whole regular files only: anything else (a folder, a device) counts as unreadable, and a
// failed read is an answer rather than an exception at start-up.
bool ReadFile(const std::string& path, std::string* out) {
    out->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    // Checks the descriptor rather than the path, so the file examined is the one that is read.
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    char chunk[4096];
    while (ok) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        // A signal can interrupt a read before any data arrives; that is retried, not treated as a
        // failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        else out->append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    // A read that fails midway leaves no partial text for the caller to parse.
    if (!ok) out->clear();
    return ok;
}

// Takes ownership of the converter's buffer: copies it, then frees it. Null gives an empty string.
std::string TakeConverted(char* text) {
    std::string out = text ? text : "";
    StrFree(text);
    return out;
}

// The file's text as UTF-8: a UTF-8 mark is dropped, UTF-16 of either order converted, and
// any other text is in the system's code page.
std::string ToUtf8(const std::string& bytes) {
    // Plain char may be signed, in which case 0xEF would compare as a negative number; the cast
    // avoids that.
    auto b = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    if (bytes.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return bytes.substr(3);
    if (bytes.size() >= 2 && ((b(0) == 0xFE && b(1) == 0xFF) || (b(0) == 0xFF && b(1) == 0xFE))) {
        bool bigEndian = b(0) == 0xFE;
        std::vector<uint16_t> units;
        // Starts behind the two-byte mark. The bytes FE FF 00 41 and FF FE 41 00 both give the
        // unit 0x0041; an odd last byte is dropped.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            units.push_back(static_cast<uint16_t>(bigEndian ? (b(i) << 8) | b(i + 1) : (b(i + 1) << 8) | b(i)));
        // One unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
        // units. The extra byte keeps the buffer from being empty when there are no units.
        std::string out(units.size() * 3 + 1, '\0');
        int32_t n = UTF16ToUTF8N(units.data(), static_cast<int32_t>(units.size()), out.data(),
                                 static_cast<int32_t>(out.size()));
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    }
    // The converter reads up to the first NUL, where scanning stops anyway.
    return TakeConverted(ConvertTextToUTF8(bytes.c_str(), kEncodingSystem, false));
}

}  // namespace

void TelemetryConfig::Load() { LoadFromDirectory(UserHomeFolder()); }

void TelemetryConfig::LoadFromDirectory(const std::string& directory) {
    if (directory.empty()) return;
    std::string base = directory.back() == '/' ? directory : directory + "/";
    std::string bytes;
    // An empty first file still counts as read, so the second name is not tried then.
    if (!ReadFile(base + ".telemetry.cfg", &bytes) && !ReadFile(base + "telemetry.cfg", &bytes)) return;
    Parse(bytes);
}

void TelemetryConfig::Parse(const std::string& fileBytes) {
    std::string text = ToUtf8(fileBytes);
    const char* p = text.c_str();  // scanning stops at a NUL or the end
    auto skipLine = [&] {
        while (*p && *p != '\r' && *p != '\n') p++;
    };
    while (*p) {
        char c = *p;
        if (c == '#') {
            skipLine();
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            for (const char* key : kKeys) {
                if (!StartsWithIgnoringCase(p, key)) continue;
                // "SamplerEnabled = on  " yields "on": any mix of '=' and spaces before the value
                // is skipped, and trailing spaces are cut. A key with nothing behind it yields an
                // empty value.
                const char* v = p + std::strlen(key);
                while (*v == '=' || *v == ' ') v++;
                const char* end = v;
                while (*end && *end != '\r' && *end != '\n') end++;
                while (end > v && end[-1] == ' ') end--;
                // Passes the table's spelling, not the file's, because SetKey compares
                // case-sensitively.
                SetKey(key, std::string(v, end).c_str());
                break;
            }
            skipLine();
        } else {
            // Steps over line ends, indentation and other characters singly, so a key need not
            // begin in the first column.
            p++;
        }
    }
}

void TelemetryConfig::SetKey(const char* key, const char* value) {
    if (!key || !value) return;
    if (std::strcmp(key, "TelemetryAddress") == 0) {
        if (!*value) return;
        // "box:9000" sets both host and port; "box" alone sets the host and keeps the current
        // port.
        const char* colon = std::strchr(value, ':');
        if (!colon) {
            host.Assign(value);
            return;
        }
        // A second colon or an empty host refuses the whole value, so a bare IPv6 address is not
        // accepted.
        if (std::strchr(colon + 1, ':') || colon == value) return;
        int64_t p = DecimalPrefix(colon + 1);
        // Checked before either field is written, so "box:99999" changes neither the host nor the
        // port.
        if (p < 1 || p > 65535) return;
        port = static_cast<int32_t>(p);
        host.Set(value, static_cast<int32_t>(colon - value));
    } else if (std::strcmp(key, "TelemetryPassword") == 0) {
        password.Assign(value);
    } else if (std::strcmp(key, "SamplerEnabled") == 0) {
        // "standby" counts as on here and for Stage3DCapture, but not for the other switches.
        samplerEnabled = IsTrueWord(value) || std::strcmp(value, "standby") == 0;
    } else if (std::strcmp(key, "Stage3DCapture") == 0) {
        stage3DCapture = IsTrueWord(value) || std::strcmp(value, "standby") == 0;
    } else if (std::strcmp(key, "DisplayObjectCapture") == 0) {
        displayObjectCapture = IsTrueWord(value);
    } else if (std::strcmp(key, "CPUCapture") == 0) {
        cpuCapture = IsTrueWord(value);
    } else if (std::strcmp(key, "ScriptObjectAllocationTraces") == 0) {
        scriptObjectAllocationTraces = IsTrueWord(value);
    } else if (std::strcmp(key, "AllGCAllocationTraces") == 0) {
        allGCAllocationTraces = IsTrueWord(value);
    } else if (std::strcmp(key, "GCAllocationTracesThreshold") == 0) {
        // The parser's ceiling is the largest uint32_t, so 5000000000 is stored as 4294967295; a
        // value without digits gives 0.
        gcAllocationTracesThreshold = static_cast<uint32_t>(DecimalPrefix(value));
    }
}
