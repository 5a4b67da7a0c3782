#include "kestrel/net/security/UrlTextChecks.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "core/PercentEscape.h"
#include "kestrel/net/security/UrlResolution.h"

namespace {

// More segments than this before the query are refused rather than collapsed.
constexpr size_t kMostCollapsedSlashes = 98;

char AsciiLower(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

bool MatchesIgnoringCase(const std::string& s, size_t at, const char* pattern)
{
    const size_t n = std::strlen(pattern);
    if (at > s.size() || s.size() - at < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (AsciiLower(s[at + i]) != AsciiLower(pattern[i])) return false;
    return true;
}

// The length of a separator at `at` ('/', '\', %2F, %5C), or 0.
size_t DotDotSeparatorAt(const std::string& s, size_t at)
{
    if (s[at] == '/' || s[at] == '\\') return 1;
    if (MatchesIgnoringCase(s, at, "%2f") || MatchesIgnoringCase(s, at, "%5c")) return 3;
    return 0;
}

// The length of a dot token at `at` ('.', %2E, %U002E, %C0%AE), or 0.
size_t DotTokenAt(const std::string& s, size_t at)
{
    if (s[at] == '.') return 1;
    if (MatchesIgnoringCase(s, at, "%u002e") || MatchesIgnoringCase(s, at, "%c0%ae")) return 6;
    if (MatchesIgnoringCase(s, at, "%2e")) return 3;
    return 0;
}

// A segment of exactly two dots, each "." or %2E.
bool IsCollapsibleDotDot(const std::string& segment)
{
    size_t i = 0, dots = 0;
    while (i < segment.size()) {
        if (segment[i] == '.') {
            ++i;
        } else if (MatchesIgnoringCase(segment, i, "%2e")) {
            i += 3;
        } else {
            return false;
        }
        ++dots;
    }
    return dots == 2;
}

}  // namespace

bool ConvertURLToFilePath(const std::string& text, std::string& out, bool lowerCase, bool decode)
{
    out.clear();
    if (text.empty()) return false;
    std::string copy = text;
    if (lowerCase)
        for (char& c : copy) c = AsciiLower(c);
    std::string result;
    if (const char* behind = SkipPrefixIgnoringCase(copy.c_str(), "file://")) {
        // 3. The host, if any, goes.
        const char* slash = std::strchr(behind, '/');
        const std::string rest = slash ? std::string(slash) : std::string();
        for (size_t i = 0; i < rest.size(); ++i) {
            char byte;
            if (decode && PercentEscapeAt(rest, i, rest.size(), &byte)) {
                result += byte;
                i += 2;
            } else {
                result += rest[i];
            }
        }
    } else if (copy.find(':') != std::string::npos) {
        // 4. A colon path: every ':' a '/', behind a leading '/'.
        result.assign(1, '/');
        for (char c : copy) result += c == ':' ? '/' : c;
    } else {
        result = copy;
    }
    if (!result.empty() && result.back() == '/') result.pop_back();
    out = std::move(result);
    return true;
}

bool CollapseDotDotSegments(const std::string& url, std::string& out)
{
    out.clear();
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return false;
    // 2. Segment 0 is the host; later ones start with their '/'; the query stays whole.
    const size_t restStart = scheme + 3;
    // The query or the fragment ends the path: neither is sent as a place on the server.
    const size_t query = url.find_first_of("?#", restStart);
    std::vector<std::string> segments;
    size_t start = restStart;
    size_t slashes = 0;
    for (;;) {
        size_t next = url.find('/', start + (start == restStart ? 0 : 1));
        if (next != std::string::npos && query != std::string::npos && next > query) next = std::string::npos;
        if (next == std::string::npos) {
            segments.push_back(url.substr(start));
            break;
        }
        segments.push_back(url.substr(start, next - start));
        if (++slashes > kMostCollapsedSlashes) return false;
        start = next;
    }
    // The last segment holds the query; only its part in front of it is a place.
    std::string tail;
    if (query != std::string::npos) {
        std::string& last = segments.back();
        const size_t at = query - (url.size() - last.size());
        tail = last.substr(at);
        last.resize(at);
    }
    // 3, 5.
    std::vector<const std::string*> stack;
    for (size_t i = 0; i < segments.size(); ++i) {
        const std::string& s = segments[i];
        // A host of ".." would climb above the authority just as a path segment would.
        const bool dotDot = IsCollapsibleDotDot(i == 0 ? s : s.substr(1));
        if (!dotDot) {
            stack.push_back(&s);
            continue;
        }
        if (stack.size() < 2) return false;
        stack.pop_back();
        // A climb in the last place leaves the folder it climbed to, as "a/.." reads "/".
        if (i + 1 == segments.size() && !tail.empty()) tail.insert(tail.begin(), '/');
    }
    out = url.substr(0, restStart);
    for (const std::string* s : stack) out += *s;
    out += tail;
    return true;
}

std::string DecodeDotAndSlashEscapes(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (MatchesIgnoringCase(text, i, "%2e")) {
            out += '.';
            i += 2;
        } else if (MatchesIgnoringCase(text, i, "%2f")) {
            out += '/';
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool HasDotDotSegment(const std::string& text, bool strict)
{
    int32_t realSegments = 0;
    size_t dots = 0, ordinary = 0;
    // Judges the segment just ended: true when it decides the answer.
    auto segmentEnds = [&]() {
        const bool dotDot = dots == 2 && ordinary == 0;
        bool found = false;
        if (strict) {
            found = dotDot;
        } else if (dotDot) {
            if (realSegments < 2)
                found = true;
            else
                --realSegments;
        } else if (ordinary > 0 || dots > 1) {
            ++realSegments;
        }
        dots = ordinary = 0;
        return found;
    };
    size_t i = 0;
    while (i < text.size()) {
        // The query ends the path, and with it the segment it stands behind.
        if (strict && text[i] == '?') return segmentEnds();
        if (const size_t n = DotDotSeparatorAt(text, i)) {
            if (segmentEnds()) return true;
            i += n;
        } else if (const size_t d = DotTokenAt(text, i)) {
            ++dots;
            i += d;
        } else {
            ++ordinary;
            ++i;
        }
    }
    return segmentEnds();
}

std::string NormalizeURLFileString(const std::string& url)
{
    UrlResolution parsed;
    parsed.Set(url);
    if (SkipPrefixIgnoringCase(url.c_str(), "http:") && parsed.port == 80 && url.find(":80") != std::string::npos)
        return "http://" + parsed.authority + parsed.path;
    if (SkipPrefixIgnoringCase(url.c_str(), "https:") && parsed.port == 443 && url.find(":443") != std::string::npos)
        return "https://" + parsed.authority + parsed.path;
    return url;
}

bool HasNonASCIIBeforeQuery(const std::string& url)
{
    for (char c : url) {
        if (c == '?') return false;
        if (uint8_t(c) >= 0x80) return true;
    }
    return false;
}

bool NormalizeLocalURL(const std::string& url, std::string& out)
{
    // 1, 2.
    out.clear();
    std::string copy = url.substr(0, url.find('?'));
    copy = copy.substr(0, copy.find('#'));
    // 3. The prefix.
    size_t prefixLength = 0;
    if (copy.size() >= 2 && std::isalpha(static_cast<unsigned char>(copy[0])) && (copy[1] == ':' || copy[1] == '|')) {
        prefixLength = 0;
    } else if (copy.compare(0, 2, "\\\\") == 0) {
        prefixLength = 2;
    } else {
        for (char& c : copy)
            if (c == '\\') c = '/';
        for (const char* p : {"file:////", "file:///", "file://"})
            if (MatchesIgnoringCase(copy, 0, p)) {
                prefixLength = std::strlen(p);
                break;
            }
        if (prefixLength == 0)
            if (const size_t s = copy.find("://"); s != std::string::npos) prefixLength = s + 3;
    }
    for (size_t i = 0; i < prefixLength; ++i) out += AsciiLower(copy[i]);
    // 5. Of a run of separators, plain or escaped, only the first is written.
    bool inRun = false;
    for (size_t i = prefixLength; i < copy.size(); ++i) {
        char separator = 0;
        size_t length = 1;
        if (copy[i] == '/' || copy[i] == '\\') {
            separator = copy[i];
        } else if (MatchesIgnoringCase(copy, i, "%2f")) {
            separator = '/';
            length = 3;
        } else if (MatchesIgnoringCase(copy, i, "%5c")) {
            separator = '\\';
            length = 3;
        }
        if (separator) {
            if (!inRun) out += separator;
            inRun = true;
            i += length - 1;
        } else {
            out += copy[i];
            inRun = false;
        }
    }
    return true;
}

std::string EscapeDomainForURL(const std::string& text)
{
    std::string out;
    for (char ch : text) {
        const uint8_t c = uint8_t(ch);
        if (c < 0x80 && (std::isalnum(c) || c == '-' || c == '.'))
            out += ch;
        else
            AppendPercentEscape(out, c);
    }
    return out;
}

bool HasUnsafeAuthority(const std::string& url)
{
    const char* s = url.c_str();
    for (bool unwrapped = true; unwrapped;) {
        unwrapped = false;
        for (const char* w : {"pcast:", "feed:", "jar:"})
            if (const char* behind = SkipPrefixIgnoringCase(s, w)) {
                s = behind;
                unwrapped = true;
            }
    }
    const char* authority = nullptr;
    for (const char* scheme : {"http://", "https://", "ftp://"})
        if ((authority = SkipPrefixIgnoringCase(s, scheme))) break;
    if (!authority) return false;
    // An escaped separator reads as part of a name to one parser and as a separator to the
    // next: the host checked would not be the host reached.
    const std::string text(authority, std::strcspn(authority, "#/?"));
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t c = uint8_t(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        char byte;
        if (PercentEscapeAt(text, i, text.size(), &byte) && byte && std::strchr(":/?#[]@", byte)) return true;
    }
    return false;
}
