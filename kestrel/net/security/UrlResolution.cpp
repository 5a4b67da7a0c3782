/*
 * Splits URL texts into kind, host, port and path, resolves relative texts against a base, and
 * derives the domains and origins that the sandbox compares. UrlResolution::Set runs the steps in
 * order: resolve, normalise the host, store the text in url, then Parse, which fills the other
 * fields from url. SetFromPath takes a platform path through ConvertURLToPath instead and ends in
 * the same Parse. Scans that look for separators step over double-byte characters with one
 * process-wide lead-byte test.
 */
#include "kestrel/net/security/UrlResolution.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/KestrelString.h"
#include "core/PercentEscape.h"
#include "core/TextEncoding.h"
#include "host/PlatformText.h"
#include "kestrel/net/IPAddress.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/security/UrlPatterns.h"

namespace {

// The system code page's own test, so that a double-byte character whose second byte is a
// '\\' or '|' is never cut or read as a separator.
LeadByteTest gLeadByteTest = PlatformSystemCodePageIsLeadByte;

// A double-byte pair starts at p: a lead byte followed by a byte of 0x40 or above. Lead bytes
// are never ASCII, which spares the test for most text.
bool IsUrlDoubleBytePair(const char* p)
{
    // The order of the tests keeps the read inside the text: a terminating zero fails the 0x80
    // test before p[1] is read, and a lead byte at the very end fails the 0x40 test.
    return gLeadByteTest && uint8_t(p[0]) >= 0x80 && gLeadByteTest(uint8_t(p[0])) && uint8_t(p[1]) >= 0x40;
}

// The byte count of the character at p: 2 for a double-byte pair, else 1.
size_t UrlCharLength(const char* p) { return IsUrlDoubleBytePair(p) ? 2 : 1; }

bool IsUrlSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

const char* SkipUrlWrappers(const char* text, bool* blob)
{
    *blob = false;
    // Each round removes at least one prefix or returns, so the loop ends. After a "blob:" the
    // other wrappers are tried again.
    for (;;) {
        bool unwrapped = true;
        while (unwrapped) {
            unwrapped = false;
            for (const char* w : {"pcast:", "feed:", "jar:", "mhtml:"})
                if (const char* behind = SkipPrefixIgnoringCase(text, w)) {
                    text = behind;
                    unwrapped = true;
                    break;
                }
        }
        const char* behind = SkipPrefixIgnoringCase(text, "blob:");
        if (!behind) return text;
        text = behind;
        *blob = true;
    }
}

namespace {

// The local path behind "file://": the host skipped, separators as ':'.
std::string LocalPathOfFileUrl(const char* rest)
{
    // 1. A host is only taken when the scan stops at '/'.
    const char* s = rest;
    // A colon, backslash or bar before the first '/' marks a drive or path rather than a host:
    // "C:/dir" is kept whole, while "server/dir" loses "server".
    bool noHost = false;
    if (*s == '[') {
        bool sawColon = false;
        for (; *s && *s != '/'; s += UrlCharLength(s)) {
            if (IsUrlDoubleBytePair(s)) continue;
            if (*s == '\\' || *s == '|') noHost = true;
            if (*s == ':') sawColon = true;
        }
        // In brackets a colon belongs to an IPv6 address, provided that the ']' stands directly
        // before the place where the scan stopped.
        if (sawColon && (s == rest || s[-1] != ']')) noHost = true;
    } else {
        for (; *s && *s != '/'; s += UrlCharLength(s))
            if (!IsUrlDoubleBytePair(s) && (*s == ':' || *s == '\\' || *s == '|')) noHost = true;
    }
    // If the scan ran to the end without a '/', the whole text is taken as the path.
    const char* start = (!noHost && *s == '/') ? s : rest;
    // 2. One '/' before the path goes; "//" stays for a server path.
    if (start[0] == '/' && start[1] != '/') ++start;
    std::string path;
    bool sawBar = false;
    for (const char* p = start; *p; ++p) {
        // The pair is copied whole, so its second byte is not mistaken for a bar or an escape.
        if (IsUrlDoubleBytePair(p)) {
            path.append(p, 2);
            ++p;
        } else if (*p == '%') {
            // A malformed escape ends the path at that point: "ab%zz/c" gives "ab".
            if (HexDigitValue(p[1]) < 0 || HexDigitValue(p[2]) < 0) break;
            // "%41" gives 4 << 4 | 1 = 0x41, the letter A. The decoded byte is not examined again,
            // so "%2F" yields '/' and not ':'.
            path += char(HexDigitValue(p[1]) << 4 | HexDigitValue(p[2]));
            p += 2;
        } else if (*p == '/') {
            path += ':';
        } else if (*p == '|' && !sawBar) {
            // The first bar stands for a drive colon, so "/C|/a" becomes "C::a"; later bars stay
            // as they are.
            sawBar = true;
            path += ':';
        } else {
            path += *p;
        }
    }
    return path;
}

// The name behind leading separators counts as an internet host: not only dots, and dotted or
// all digits, and no private address.
bool IsInternetHostName(const std::string& name)
{
    // "files.example" passes by its dot and "12345" by its digits. "server" has neither and stays
    // a local network name. An empty name fails because `other` is never set.
    bool other = false, dot = false, allDigits = true;
    for (char c : name) {
        if (c == '.')
            dot = true;
        else
            other = true;
        if (!std::isdigit(static_cast<unsigned char>(c))) allDigits = false;
    }
    if (!other || !(dot || allDigits)) return false;
    IPAddress address;
    return !(address.Parse(name, IPAddress::kBracketed) && address.IsPrivate());
}

// Behind "scheme:", one or two leading slashes go.
const char* SkipAuthoritySlashes(const char* p)
{
    // At most two go: "//a" and "a" both give "a", while "///a" gives "/a".
    if (*p == '/') ++p;
    if (*p == '/') ++p;
    return p;
}

// The base can carry path segments that a relative text replaces.
bool IsPathAwareBase(const UrlResolution& base)
{
    if (base.kind != UrlResolution::kLocalFile) return !base.authority.empty();
    const char* t = base.url.c_str();
    if (SkipPrefixIgnoringCase(t, "file://")) return true;
    if (t[0] == '\\' && t[1] == '\\') return true;
    // The t[0] >= 0 test drops high bytes that a locale may count as letters where char is signed.
    return std::isalpha(static_cast<unsigned char>(t[0])) && t[0] >= 0 && (t[1] == ':' || t[1] == '|');
}

bool BeginsWithNetworkScheme(const std::string& urlText)
{
    for (const char* s : {"http://", "https://", "ftp://", "rtmp://"})
        if (SkipPrefixIgnoringCase(urlText.c_str(), s)) return true;
    return false;
}

}  // namespace

// Replaces the test for the whole process; with a null test each byte counts as one character.
void SetUrlLeadByteTest(LeadByteTest test) { gLeadByteTest = test; }

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The high four bits pick the first digit: 0x2F gives "%2F".
void AppendPercentEscape(std::string& out, uint8_t byte)
{
    static const char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
}

// Returns the text behind the prefix, or null when it does not match or text is null. Leading
// white space in text is skipped first. A text shorter than the prefix stops at its terminating
// zero, which matches no prefix character.
const char* SkipPrefixIgnoringCase(const char* text, const char* prefix)
{
    if (!text) return nullptr;
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    for (; *prefix; ++text, ++prefix)
        if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix)))
            return nullptr;
    return text;
}

void UrlResolution::Reset()
{
    url.clear();
    authority.clear();
    host.clear();
    path.clear();
    port = 80;
    explicitPort = 80;
    kind = kLocalFile;
    converted = false;
}

// Rebuilds the fields from url. Because kind is kept, a text without a scheme holds on to the kind
// that Reset or a base gave it.
void UrlResolution::Parse()
{
    // 1. host and kind stay as they are.
    authority.clear();
    path.clear();
    port = 80;
    explicitPort = 80;
    // 2. Wrappers stay in `url`.
    bool blob = false;
    // rest and the pointers made from it point into url, so url must not change until the parse is
    // done.
    const char* rest = SkipUrlWrappers(url.c_str(), &blob);
    // 3. Local files.
    if (const char* fileRest = SkipPrefixIgnoringCase(rest, "file://")) {
        kind = kLocalFile;
        path = LocalPathOfFileUrl(fileRest);
    } else {
        const char* s = rest;
        while (*s == '\t' || *s == '\n' || *s == '\r' || *s == ' ') ++s;
        const char* authorityText = nullptr;
        const char* behind = nullptr;
        // The escaped colon is accepted behind "blob:" only; elsewhere "http%3a" names no scheme.
        if ((behind = SkipPrefixIgnoringCase(s, "http:")) || (blob && (behind = SkipPrefixIgnoringCase(s, "http%3a")))) {
            kind = kWeb;
        } else if ((behind = SkipPrefixIgnoringCase(s, "https:")) ||
                   (blob && (behind = SkipPrefixIgnoringCase(s, "https%3a")))) {
            kind = kWeb;
            port = explicitPort = 443;
        } else {
            // Each entry includes its colon, so "rtmp:" cannot match the start of "rtmpt:" and the
            // order does not matter.
            for (const char* scheme : {"rtmp:", "rtmpt:", "rtmps:", "rtmpe:", "rtmpte:", "rtmpts:", "rtmfp:"})
                if ((behind = SkipPrefixIgnoringCase(s, scheme))) break;
            if (behind) {
                kind = kRtmp;
                // -1 means that no port is known, as these schemes get no default here.
                port = explicitPort = -1;
            } else if ((behind = SkipPrefixIgnoringCase(s, "ftp:"))) {
                kind = kFtp;
            }
        }
        if (behind) authorityText = SkipAuthoritySlashes(behind);
        // Without a known scheme the whole text is the path, and kind stays as it was.
        if (!authorityText) {
            path = rest;
        } else {
            // 5. The host behind any user information.
            if (kind == kWeb || kind == kFtp) {
                const char* at = std::strchr(authorityText, '@');
                const char* hostStart = authorityText;
                if (at && at[1]) {
                    const size_t atPos = size_t(at - authorityText);
                    bool first = true;
                    for (char c : {'/', '#', '?'})
                        if (const char* other = std::strchr(authorityText, c); other && size_t(other - authorityText) < atPos)
                            first = false;
                    if (first) hostStart = at + 1;
                }
                int32_t hostPort = -1;
                SplitHostPort(hostStart, &host, &hostPort);
                // explicitPort tells whether the text itself named a port, with -1 for none, while
                // port keeps the scheme's default.
                explicitPort = hostPort;
            }
            std::string splitHost;
            int32_t splitPort = -1;
            // This split starts at the whole authority text, before any user information, so
            // authority can differ from host.
            const size_t consumed = SplitHostPort(authorityText, &splitHost, &splitPort);
            // If the split fails, authority stays empty and everything behind the scheme becomes
            // the path.
            if (consumed == std::string::npos) {
                path = authorityText;
            } else {
                authority = splitHost;
                if (splitPort != -1) port = splitPort;
                path = authorityText + consumed;
            }
        }
    }
    // 6. A path naming an internet host behind two separators is a network host.
    if (kind != kWeb && path.size() >= 2 && IsUrlSeparator(path[0]) && IsUrlSeparator(path[1])) {
        // For "//files.example/a" the name runs from 2 to 15, so authority becomes "files.example"
        // and path becomes "/a".
        size_t nameStart = 0;
        while (nameStart < path.size() && IsUrlSeparator(path[nameStart])) ++nameStart;
        size_t nameEnd = nameStart;
        while (nameEnd < path.size() && !IsUrlSeparator(path[nameEnd]))
            nameEnd += UrlCharLength(path.c_str() + nameEnd);
        nameEnd = std::min(nameEnd, path.size());
        const std::string name = path.substr(nameStart, nameEnd - nameStart);
        if (IsInternetHostName(name)) {
            kind = kNetworkHost;
            authority = name;
            path.erase(0, nameEnd);
        }
    }
}

// Neither text nor base may belong to this object, because Reset clears the fields before they are
// read. Without resolve, base lends just its kind.
void UrlResolution::Set(const std::string& text, const UrlResolution* base, bool resolve)
{
    // 1, 2.
    Reset();
    std::string working = text;
    if (base) {
        kind = base->kind;
        if (resolve) working = ResolveRelativeURL(base->url.c_str(), text, IsPathAwareBase(*base));
    }
    // 3, 4.
    NormalizeURLHost(working);
    url = std::move(working);
    Parse();
}

bool UrlResolution::IsHierarchical() const { return IsPathAwareBase(*this); }

void UrlResolution::SetFromPath(const std::string& pathOrURL, int32_t encoding, bool keepQueryCharacters)
{
    Reset();
    // Writes straight into url, so pathOrURL must not be this object's own url.
    ConvertURLToPath(pathOrURL, url, encoding, keepQueryCharacters);
    Parse();
}

// Joins relative to base by its leading characters: network path, absolute text, rooted path, then
// plain relative path. The order matters, since "//b.example" also begins with the '/' of a rooted
// path.
std::string ResolveRelativeURL(const char* base, const std::string& relative, bool pathAware)
{
    const char* rel = relative.c_str();
    // 1. A network-path reference takes the base's scheme.
    if (IsUrlSeparator(rel[0]) && IsUrlSeparator(rel[1]) && base && !SkipPrefixIgnoringCase(base, "file:")) {
        size_t n = 0;
        while (std::isalnum(static_cast<unsigned char>(base[n])) || base[n] == '+' || base[n] == '-' || base[n] == '.')
            ++n;
        // "//b.example/x" against a base that begins with "https:" takes those six characters in
        // front. A base without a scheme falls through to the cases below.
        if (n > 0 && base[n] == ':') return std::string(base, n + 1) + relative;
    }
    // 2, 3. UNC paths and texts that name a scheme are absolute.
    if (rel[0] == '\\' && rel[1] == '\\') return relative;
    // A colon counts as a scheme mark only when no '/' or '?' precedes it: "mailto:x" is absolute,
    // "a/b:c" is relative.
    const size_t firstMark = relative.find_first_of(":/?");
    if (firstMark != std::string::npos && relative[firstMark] == ':') return relative;
    // 4. Where the base's path starts.
    std::string out = base ? base : "";
    size_t pathStart = 0;
    const bool hasAuthority = out.find("//") != std::string::npos;
    if (hasAuthority) {
        const size_t slashes = out.find("//");
        const size_t slash = out.find('/', slashes + 2);
        if (slash == std::string::npos) {
            out += '/';
            pathStart = out.size();
        } else {
            pathStart = slash + 1;
        }
    }
    if (rel[0] == '/') {
        out.resize(pathStart);
        out += hasAuthority ? relative.substr(1) : relative;
        return out;
    }
    // The query goes before the last segment is sought, or a '/' inside it would be taken for a
    // path separator.
    if (const size_t q = out.find('?'); q != std::string::npos) out.resize(q);
    if (out.size() < pathStart) pathStart = out.size();
    std::string tail = relative;
    if (pathAware) {
        // The last segment goes; each leading "../" takes one more, never past the path start.
        auto backToSlash = [&](size_t end) {
            while (end > pathStart && out[end - 1] != '/') --end;
            out.resize(end);
        };
        backToSlash(out.size());
        while (tail.compare(0, 3, "../") == 0) {
            tail.erase(0, 3);
            // Starting one character earlier steps over the closing '/', at which the search would
            // otherwise stop at once.
            if (out.size() > pathStart) backToSlash(out.size() - 1);
        }
        out += tail;
        return out;
    }
    if (!out.empty() && !tail.empty() && out.back() != '/' && tail.back() != '/') out += '/';
    return out + tail;
}

void ConvertURLToPath(const std::string& text, std::string& out, int32_t encoding, bool keepQueryCharacters)
{
    out.clear();
    const char* t = text.c_str();
    // 1. URLs stay.
    for (const char* prefix : {"http://", "https://", "ftp://", "file://", "mk:@MSITStore:", "Ms-its:", "mhtml:",
                               "wmhtml:", "vnd.ms.wmhtml:", "etc:", "ms-help:", "hcp:", "msencdata:"})
        if (SkipPrefixIgnoringCase(t, prefix)) {
            out = text;
            return;
        }
    // 2. A POSIX path.
    if (text.find(':') == std::string::npos && t[0] != '\\') {
        out = "file://" + text;
        return;
    }
    out = "file:///";
    const char* p = t;
    if (t[0] == '\\' && t[1] == '\\') {
        const char* name = t + 2;
        const char* nameEnd = name + std::strcspn(name, "/\\");
        uint8_t bytes[16];
        if (IPAddress::ParseIPv6(name, nameEnd, IPAddress::kBare, bytes) ||
            IPAddress::ParseIPv6(name, nameEnd, IPAddress::kBracketed, bytes)) {
            // An IPv6 server name is copied as it is, because the loop below would turn its colons
            // into '/'.
            out.append(name, size_t(nameEnd - name));
            p = nameEnd;
        } else {
            p = t + 1;
        }
    }
    while (*p) {
        const uint8_t c = uint8_t(*p);
        if (encoding == UrlResolution::kUTF8 && c >= 0x80) {
            const int32_t n = UTF8SequenceLength(c);
            if (n > 1) {
                // A sequence cut short by the end of the text ends the conversion, and what was
                // written so far stays in out.
                if (std::strlen(p) < size_t(n)) return;  // cut short
                out.append(p, size_t(n));
                p += n;
                continue;
            }
        } else if (encoding != UrlResolution::kUTF8 && IsUrlDoubleBytePair(p)) {
            out.append(p, 2);
            p += 2;
            continue;
        }
        // Letters, digits, dots and high bytes pass; other characters are escaped, so "a-b"
        // becomes "a%2Db".
        if (c == ':')
            out += '/';
        else if (std::isalnum(c) || c == '.' || c >= 0x80 || (keepQueryCharacters && (c == '&' || c == '=' || c == '?')))
            out += char(c);
        else
            AppendPercentEscape(out, c);
        ++p;
    }
}

std::string UrlDomainPart(const std::string& urlText)
{
    UrlResolution parsed;
    parsed.Set(urlText);
    return parsed.GetDomainPart();
}

// Yields the text by which two URLs are compared. Network URLs give their domain part; xmlsocket
// URLs and network hosts are rewritten as http and go through the same rules once more.
std::string GetURLDomain(const std::string& urlText, bool exact)
{
    if (BeginsWithNetworkScheme(urlText)) {
        UrlResolution parsed;
        parsed.Set(urlText);
        const std::string& part = parsed.GetDomainPart();
        IPAddress address;
        // An address is returned in one canonical spelling and is not shortened, as its dots do
        // not separate domain labels.
        if (address.Parse(part, IPAddress::kBracketed)) return address.ToString();
        if (exact || part.find('%') != std::string::npos) return part;
        size_t end = part.size();
        while (end > 0 && part[end - 1] == '.') --end;
        size_t dots = 0;
        for (size_t i = 0; i < end; ++i) dots += part[i] == '.';
        return dots < 2 ? part : part.substr(part.find('.') + 1);
    }
    if (const char* behind = SkipPrefixIgnoringCase(urlText.c_str(), "xmlsocket://"))
        return GetURLDomain("http://" + std::string(behind) + "/", exact);
    UrlResolution parsed;
    parsed.Set(urlText);
    if (parsed.kind == UrlResolution::kNetworkHost) return GetURLDomain("http://" + parsed.authority + "/", exact);
    // Anything else stands for itself, so two local files match only when their texts do.
    return urlText;
}

bool IsSameDomainURL(const std::string& urlText, const std::string& other, bool exact)
{
    if (!BeginsWithNetworkScheme(urlText)) {
        UrlResolution parsed;
        parsed.Set(urlText);
        // Local content has no domain, so the answer is no even when both texts are equal.
        if (parsed.kind != UrlResolution::kNetworkHost) return false;
    }
    return EqualsIgnoringAsciiCase(GetURLDomain(urlText, exact), GetURLDomain(other, exact));
}

void UrlResolution::GetSettingsDomain(std::string& out, SecurityContext* context, bool forceExact) const
{
    // 1, 2.
    if (kind == kLocalFile) {
        out = "local";
        return;
    }
    // out keeps its former value here, so the caller should set it beforehand.
    if (url.empty()) return;
    // 3. The first lookup fixes the context's exactSettings.
    bool exact = forceExact;
    if (!forceExact && context && !context->IsExactDomainForced()) {
        // Locking comes before reading, so that the value used is the one that stays.
        context->LockExactSettings();
        exact = context->GetExactSettings();
    }
    if (kind == kWeb || kind == kFtp) {
        // A copy is needed because DomainToURL changes its argument and this method is const.
        std::string hostURL = host;
        DomainToURL(hostURL);
        out = GetURLDomain(hostURL, exact);
    } else {
        out = GetURLDomain(url, exact);
    }
}

bool UrlResolution::GetOrigin(UrlResolution& out) const
{
    if (kind != kWeb) return false;
    const size_t end = MatchOriginPrefix(url);
    if (!end) return false;
    out.Set(url.substr(0, end) + "/");
    return true;
}

namespace {

// Converts url, authority and path one by one. A conversion that returns null or an empty text
// leaves that string as it was, and converted is set only if at least one string was replaced.
void ConvertUrlStrings(UrlResolution& u, bool toUTF8, bool markConverted)
{
    for (std::string* s : {&u.url, &u.authority, &u.path}) {
        if (s->empty()) continue;
        char* result = toUTF8 ? PlatformEncodingToUTF8(s->c_str(), kCodePageSystem, true)
                              : PlatformConvertToSystemEncoding(s->c_str(), true);
        if (!result) continue;
        if (*result) {
            *s = result;
            if (markConverted) u.converted = true;
        }
        // The converters hand over ownership of the buffer, so it is freed after the copy, also
        // when it was empty.
        StrFree(result);
    }
}

}  // namespace

void UrlResolution::ConvertToUTF8(bool markConverted) { ConvertUrlStrings(*this, true, markConverted); }

void UrlResolution::ConvertToSystemEncoding(bool markConverted) { ConvertUrlStrings(*this, false, markConverted); }

std::string UrlResolution::GetEscapedText(int32_t convert) const
{
    KestrelString escaped;
    escaped.AppendEscapedHighBytes(url.c_str(), convert);
    // The result is copied into a std::string before the local buffer goes; url itself is not
    // changed.
    return escaped.c_str();
}
