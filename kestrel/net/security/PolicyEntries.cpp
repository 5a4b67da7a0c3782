#include "kestrel/net/security/PolicyEntries.h"

#include <cctype>
#include <cstring>

#include "kestrel/net/IPAddress.h"
#include "kestrel/net/security/UrlResolution.h"
#include "kestrel/net/security/UrlTextChecks.h"

namespace {

constexpr int32_t kFirstUnprivilegedPort = 1024;
constexpr int32_t kHighestPort = 65535;

bool BeginsWithIgnoringCasePolicy(const std::string& text, const std::string& prefix)
{
    return !prefix.empty() && text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

bool HasLetterOrDash(const std::string& s)
{
    for (char c : s)
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '-') return true;
    return false;
}

// A header-name byte: "!" to ")", "+", "-" to "9", ";" to "~".
bool IsHeaderNameByte(char ch)
{
    const uint8_t c = uint8_t(ch);
    return (c >= '!' && c <= ')') || c == '+' || (c >= '-' && c <= '9') || (c >= ';' && c <= '~');
}

bool ParseSocketUrl(const char* scheme, const std::string& url, std::string* host, int32_t* port)
{
    host->clear();
    *port = 0;
    // Leading blanks are skipped as by every other scheme test of a request URL.
    const char* rest = SkipPrefixIgnoringCase(url.c_str(), scheme);
    if (!rest) return false;
    // 2. Nothing may follow the port.
    std::string name;
    int32_t p = -1;
    const size_t consumed = SplitHostPort(rest, &name, &p);
    if (consumed == std::string::npos || rest[consumed] != '\0') return false;
    IPAddress address;
    if (address.Parse(name, IPAddress::kBracketed))
        name = address.ToString();
    else if (!IsPolicyHostName(name))
        return false;
    if (p < 1 || p > kHighestPort) return false;
    *host = name;
    *port = p;
    return true;
}

}  // namespace

bool IsPolicyHostName(const std::string& name)
{
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '.' && (i == 0 || i + 1 == name.size() || name[i - 1] == '.')) return false;
        if (c == '[' && i == 0) return false;
        if (c == ']' && i + 1 == name.size()) return false;
        if (c == ':') return false;
    }
    return HasLetterOrDash(name);
}

bool ParseXMLSocketURL(const std::string& url, std::string* host, int32_t* port)
{
    return ParseSocketUrl("xmlsocket://", url, host, port);
}

bool ParseTLSSocketURL(const std::string& url, std::string* host, int32_t* port)
{
    return ParseSocketUrl("tlssocket://", url, host, port);
}

std::string MasterPolicyURL(const std::string& url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const size_t slash = url.find('/', scheme + 3);
    return url.substr(0, slash) + "/crossdomain.xml";
}

std::string PolicyScope(const std::string& url)
{
    const std::string decoded = DecodeDotAndSlashEscapes(url);
    const size_t scheme = decoded.find("://");
    const size_t from = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = decoded.find_first_of("?#", from);
    const size_t stop = end == std::string::npos ? decoded.size() : end;
    const size_t slash = decoded.rfind('/', stop == 0 ? 0 : stop - 1);
    if (slash != std::string::npos && slash >= from && slash < stop) return decoded.substr(0, slash + 1);
    return decoded.substr(0, stop) + "/";
}

namespace {

// A scope that names a host without a path (a socket file's) reaches no longer host name:
// the host must end where the scope does.
bool ScopeCovers(const std::string& normal, const std::string& scope)
{
    if (!BeginsWithIgnoringCasePolicy(normal, scope)) return false;
    if (scope.back() == '/' || normal.size() == scope.size()) return true;
    const char next = normal[scope.size()];
    return next == ':' || next == '/';
}

}  // namespace

bool PolicyCovers(const std::string& scope, const std::string& altScope, const std::string& target)
{
    std::string collapsed;
    if (!CollapseDotDotSegments(DecodeDotAndSlashEscapes(target), collapsed)) return false;
    std::string normal = NormalizeURLFileString(collapsed) + "/";
    NormalizeURLHost(normal);
    return ScopeCovers(normal, scope) || ScopeCovers(normal, altScope);
}

bool ParseHeaderNameList(const char* text, std::vector<std::string>* out)
{
    out->clear();
    if (!text || !*text) return false;
    if (std::strcmp(text, "*") == 0) {
        out->push_back("*");
        return true;
    }
    const char* p = text;
    for (;;) {
        const char* start = p;
        while (IsHeaderNameByte(*p)) ++p;
        if (p == start) break;
        if (*p == '*') ++p;
        out->emplace_back(start, size_t(p - start));
        if (*p == '\0') return true;
        if (*p != ',') break;
        ++p;
    }
    out->clear();
    return false;
}

PolicyEntries::PolicyEntries(std::string fileURL, bool socketFile, int32_t servedFromPort)
    : url_(std::move(fileURL)), socket_(socketFile), port_(servedFromPort)
{
}

void PolicyEntries::Warn(int32_t id, const std::string& a, const std::string& b) const
{
    if (warn) warn(id, a, b);
}

bool PolicyEntries::ParsePortRangeList(const char* text, std::vector<PolicyPortRange>* out) const
{
    out->clear();
    if (!text || !*text) return false;
    if (std::strcmp(text, "*") == 0) {
        out->push_back({true, 0, 0});
        return true;
    }
    auto readNumber = [](const char*& p) {
        int64_t v = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            if (v <= kHighestPort) v = v * 10 + (*p - '0');
            ++p;
        }
        return v;
    };
    const bool highPort = port_ >= kFirstUnprivilegedPort;
    const char* p = text;
    while (*p) {
        const char* start = p;
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            out->clear();
            return false;
        }
        int64_t from = readNumber(p), to = from;
        if (*p == '-') {
            ++p;
            if (!std::isdigit(static_cast<unsigned char>(*p))) {
                out->clear();
                return false;
            }
            to = readNumber(p);
        }
        const std::string rangeText(start, size_t(p - start));
        // 2. A file served from an unprivileged port grants no privileged ports.
        if (highPort && from >= 1 && from < kFirstUnprivilegedPort && to >= kFirstUnprivilegedPort)
            from = kFirstUnprivilegedPort;
        const bool refused = from < 1 || from > kHighestPort || to < 1 || to > kHighestPort || to < from ||
                             (highPort && (from < kFirstUnprivilegedPort || to < kFirstUnprivilegedPort));
        if (refused)
            Warn(kMsgPortRangeRefused, rangeText, url_);
        else
            out->push_back({false, int32_t(from), int32_t(to)});
        if (*p == ',') ++p;
    }
    return !out->empty();
}

bool PolicyEntries::AddEntry(int32_t kind, const char* domain, const char* secure, const char* headers,
                             const char* toPorts)
{
    if (!domain) return false;
    // 2. A secure attribute means something only where the file came over a secure channel.
    const bool httpsFile = !socket_ && SkipPrefixIgnoringCase(url_.c_str(), "https:");
    if (secure) {
        if (socket_) {
            if (!serverIsLocal) Warn(kMsgSecureFromRemoteSocket, url_, serverHost);
        } else if (!httpsFile) {
            Warn(kMsgSecureOverHttp, url_);
            secure = nullptr;
        }
    }
    PolicyEntry entry;
    if (!secure || EqualsIgnoringAsciiCase(secure, "default"))
        entry.insecureAllowed = !httpsFile;
    else if (EqualsIgnoringAsciiCase(secure, "true"))
        entry.insecureAllowed = false;
    else if (EqualsIgnoringAsciiCase(secure, "false"))
        entry.insecureAllowed = true;
    else
        return false;
    // 4, 5.
    if (kind == kHeaders && !ParseHeaderNameList(headers, &entry.headerNames)) return false;
    if (socket_ && !ParsePortRangeList(toPorts, &entry.portRanges)) return false;
    const std::string d = domain;
    if (d == "*" || (d.size() > 2 && d.compare(0, 2, "*.") == 0 && IsPolicyHostName(d.substr(2))) ||
        IsPolicyHostName(d)) {
        entry.domain = d;
    } else {
        IPAddress address;
        if (!address.Parse(d, IPAddress::kBracketed) && !address.Parse(d, IPAddress::kBare)) return false;
        entry.domain = address.ToString();
    }
    (kind == kHeaders ? headerEntries : accessEntries).push_back(std::move(entry));
    return true;
}

bool PolicyEntries::Allows(int32_t kind, const std::string& requesterDomain, bool insecureRequester,
                           const std::vector<std::string>* headerNames, int32_t targetPort) const
{
    if (targetPort != 0) {
        if (!socket_) return false;
        if (port_ >= kFirstUnprivilegedPort && targetPort < kFirstUnprivilegedPort) return false;
    }
    for (const PolicyEntry& e : kind == kHeaders ? headerEntries : accessEntries) {
        if (insecureRequester && !e.insecureAllowed) continue;
        if (targetPort != 0) {
            bool inRange = false;
            for (const PolicyPortRange& r : e.portRanges)
                inRange = inRange || r.wildcard || (r.from <= targetPort && targetPort <= r.to);
            if (!inRange) continue;
        }
        if (headerNames) {
            bool all = true;
            for (const std::string& asked : *headerNames) {
                bool granted = false;
                for (const std::string& name : e.headerNames) {
                    if (name == "*")
                        granted = true;
                    else if (!name.empty() && name.back() == '*')
                        granted = granted || BeginsWithIgnoringCasePolicy(asked, name.substr(0, name.size() - 1));
                    else
                        granted = granted || EqualsIgnoringAsciiCase(asked, name);
                }
                all = all && granted;
            }
            if (!all) continue;
        }
        if (e.domain == "*") return true;
        if (requesterDomain == "*") continue;
        if (e.domain.size() > 2 && e.domain.compare(0, 2, "*.") == 0) {
            const std::string suffix = e.domain.substr(2);
            if (EqualsIgnoringAsciiCase(requesterDomain, suffix)) return true;
            if (requesterDomain.size() > suffix.size() + 1 &&
                EqualsIgnoringAsciiCase(requesterDomain.substr(requesterDomain.size() - suffix.size() - 1),
                                         "." + suffix))
                return true;
            continue;
        }
        if (EqualsIgnoringAsciiCase(e.domain, requesterDomain)) return true;
    }
    return false;
}
