#pragma once
// The player's parsed form of a URL: the text, the authority, host and path cut out of it, the
// port, and the kind of resource it names, on which the sandbox rules are built. Also the
// operations that make URLs: relative resolution, local paths as "file:" URLs, the origin of a
// web URL and the domain that per-domain settings are filed under. Knows nothing of the player
// or the script machines; values are plain and may be used on any thread that owns them.
#include <cstdint>
#include <string>

class SecurityContext;

class UrlResolution {
public:
    enum Kind : int32_t { kWeb = 0, kFtp = 1, kLocalFile = 2, kRtmp = 3, kNetworkHost = 4 };
    enum Encoding : int32_t { kSystemEncoding = 0, kUTF8 = 1 };

    UrlResolution() { Reset(); }

    void Reset();
    void Assign(const UrlResolution& source)
    {
        if (this != &source) *this = source;
    }
    // Resolves `text` against `base` when asked (the kind starts as the base's), writes a numeric
    // host in its canonical form, and parses.
    void Set(const std::string& text, const UrlResolution* base = nullptr, bool resolve = false);
    // Recomputes every part from `url`.
    void Parse();
    // A local path or URL text, made a URL by ConvertURLToPath, then parsed.
    void SetFromPath(const std::string& pathOrURL, int32_t encoding, bool keepQueryCharacters);

    // The value can serve as the base of a path-relative resolution.
    bool IsHierarchical() const;
    // The text domain comparisons use: the host of web and ftp URLs, else the authority.
    const std::string& GetDomainPart() const { return kind == kWeb || kind == kFtp ? host : authority; }
    // The domain per-domain settings are filed under ("local" for local files); the output
    // is left alone for a value without text.
    void GetSettingsDomain(std::string& out, SecurityContext* context, bool forceExact) const;
    // Web URLs only: scheme, "://", authority (user information and port kept) and "/".
    bool GetOrigin(UrlResolution& out) const;
    // url, authority and path between the system code page and UTF-8, once.
    void ConvertToUTF8(bool markConverted);
    void ConvertToSystemEncoding(bool markConverted);
    // The text with every byte of 0x80 and above escaped as "%XX".
    // `convert` is the movie's version: from 6 on, UTF-8 text goes to the system code page
    // before its high bytes are escaped.
    std::string GetEscapedText(int32_t convert) const;

    std::string url;
    std::string authority;
    std::string host;
    std::string path;
    int32_t port = 80;
    int32_t explicitPort = 80;
    int32_t kind = kLocalFile;
    bool converted = false;
};

// The domain part of a URL text parsed without a base: the host of a web or ftp URL, the
// authority of an rtmp URL or network host, empty for a local file.
std::string UrlDomainPart(const std::string& urlText);

// `relative` read against the URL text `base` (null for none); `pathAware` lets "../" and
// plain names replace path segments.
std::string ResolveRelativeURL(const char* base, const std::string& relative, bool pathAware);
// A URL for a local path (or a URL text, kept): "/Users/me/a.swf" becomes
// "file:///Users/me/a.swf", the colon path "My Disk:a.swf" "file:///My%20Disk/a.swf".
void ConvertURLToPath(const std::string& text, std::string& out, int32_t encoding, bool keepQueryCharacters);

// The domain of a URL text for domain comparisons: its host, or in superdomain mode the host
// less its first label when it has two dots or more; an IP address (canonical form) or a host
// with '%' stays whole. Texts that are no network URL come back unchanged.
std::string GetURLDomain(const std::string& urlText, bool exact);
// `urlText` is a network URL (http, https, ftp, rtmp or a network host) of the domain of
// `other`, ignoring case.
bool IsSameDomainURL(const std::string& urlText, const std::string& other, bool exact);

// Equal texts, ignoring ASCII letter case.
bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b);
// Appends the byte as "%" and two upper-case hexadecimal digits.
void AppendPercentEscape(std::string& out, uint8_t byte);

// A text beginning, after white space, with `prefix` in any ASCII case: the position behind it,
// else null.
const char* SkipPrefixIgnoringCase(const char* text, const char* prefix);

// Behind any "pcast:", "feed:", "jar:", "mhtml:" and "blob:" wrappers; `blob` tells whether a
// blob wrapper was among them.
const char* SkipUrlWrappers(const char* text, bool* blob);

// The double-byte lead-byte test of the system code page; the platform's by default. A
// caller may put another in place before any URL is parsed (null: a single-byte code page).
using LeadByteTest = bool (*)(uint8_t);
void SetUrlLeadByteTest(LeadByteTest test);
