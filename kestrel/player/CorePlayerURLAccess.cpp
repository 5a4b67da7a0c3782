// Whether content of one security context may reach a URL at all: schemes, ports, the
// sandbox kinds and the networking mode decide before any request leaves the player, for
// loads, sends, sockets and pages alike. Refusals are written to the console.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/player/ConsoleMessages.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/swf/LoadUrl.h"

namespace {

constexpr int32_t kNetworkingNone = 2;

// Ports of other protocols that web and ftp requests must not reach: a request to them
// would speak HTTP to a mail, shell or name server.
constexpr int32_t kRestrictedPorts[] = {1,   7,   9,   11,  13,  15,  17,  19,  22,  23,  25,  37,  42,  43,  53,
                                        77,  79,  87,  95,  101, 102, 103, 104, 109, 110, 111, 113, 115, 117, 119,
                                        123, 135, 139, 143, 179, 389, 465, 512, 513, 514, 515, 526, 530, 531, 532,
                                        540, 556, 563, 587, 601, 636, 993, 995, 2049, 4045, 6000};

// Schemes of other programs that local-with-file content could reach through the system.
constexpr const char* kLocalRefusedSchemes[] = {"telnet:", "news:",  "gopher:", "imap:",  "nntp:",   "snews:",
                                                "wais:",   "pop3:",  "rtsp:",   "rlogin:", "mms:",   "view-source:"};

bool IsRestrictedPort(int32_t port, int32_t kind)
{
    if (port == 20 || port == 21) return kind != UrlResolution::kFtp;
    for (int32_t p : kRestrictedPorts)
        if (p == port) return true;
    return false;
}

// The text up to its first NUL, blank, '#', '/', ';', '=', '?' or ':' is a plain scheme unless
// it holds anything but ASCII letters, digits and '-'. True when the scan ended at ':' on
// text that is not a plain scheme.
bool HasMalformedScheme(const std::string& url)
{
    bool marked = false;
    for (char c : url) {
        if (c == '\0' || c == ' ' || c == '#' || c == '/' || c == ';' || c == '=' || c == '?') return false;
        if (c == ':') return marked;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') marked = true;
    }
    return false;
}

// A file URL the resolution can use: "file://", a drive letter and ':' or '|', or two
// backslashes.
bool IsUsableFileURL(const std::string& url)
{
    const char* s = url.c_str();
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    if (SkipPrefixIgnoringCase(s, "file://")) return true;
    if (std::isalpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|')) return true;
    return s[0] == '\\' && s[1] == '\\';
}

// The path (before any '#' or '?') ends in ".url", a shortcut the system would follow.
bool NamesInternetShortcut(const std::string& url)
{
    const std::string path = url.substr(0, url.find_first_of("#?"));
    if (path.size() < 4) return false;
    const char* end = path.c_str() + path.size() - 4;
    return end[0] == '.' && std::tolower(static_cast<unsigned char>(end[1])) == 'u' &&
           std::tolower(static_cast<unsigned char>(end[2])) == 'r' &&
           std::tolower(static_cast<unsigned char>(end[3])) == 'l';
}

}  // namespace

int32_t CorePlayer::CheckGetURLTarget(const std::string& url, const SecurityContext* context, int32_t type)
{
    if (url.empty() || !context || !context->GetSecurityDomain()) return kContentAccessUndecided;
    const std::string origin = context->GetOriginURLString();
    if (!context->IsExactDomainForced() && networkingMode == kNetworkingNone) {
        ReportSecurityMessage(kMsgAllowNetwork, url, origin);
        return kContentAccessNetworkingOff;
    }
    // 3. Mounted volumes have no colon-separated names here.
    if (HasMalformedScheme(url)) {
        ReportSecurityMessage(0, url, origin);
        return kContentAccessMalformedScheme;
    }
    const int32_t sandbox = context->GetSandboxType();
    if (sandbox == kSandboxLocalWithFile) {
        for (const char* scheme : kLocalRefusedSchemes)
            if (SkipPrefixIgnoringCase(url.c_str(), scheme)) {
                ReportSecurityMessage(0, url, origin);
                return kContentAccessRefusedNetwork;
            }
    }
    if (type != kCheckNavigation && loadurl::IsScriptUrl(url)) {
        ReportSecurityMessage(kMsgQuestionableScripting, url, origin);
        return kContentAccessScriptURL;
    }
    // Judged where the request will go: a relative URL against the player's base.
    const std::string resolved = ResolveRequestURLSlot(url);
    UrlResolution target;
    target.Set(resolved);
    const bool isFile = target.kind == UrlResolution::kLocalFile;
    if ((isFile && !IsUsableFileURL(resolved)) || (!isFile && target.authority.empty())) return kContentAccessAllowed;
    if (sandbox != kSandboxLocalTrusted && (target.kind == UrlResolution::kWeb || target.kind == UrlResolution::kFtp) &&
        IsRestrictedPort(target.port, target.kind))
        return kContentAccessRestrictedPort;
    switch (sandbox) {
    case kSandboxLocalTrusted: return kContentAccessAllowed;
    case kSandboxLocalWithFile:
        if (isFile && !NamesInternetShortcut(resolved)) return kContentAccessAllowed;
        if (!isFile)
            contextTable.ShowLocalSecurityWarning(origin, target.GetDomainPart(), false, context->swfVersion,
                                                  context->swfVersion);
        ReportSecurityMessage(kMsgLocalOutbound, url, origin);
        return kContentAccessRefusedNetwork;
    case kSandboxLocalWithNetwork:
        if (!isFile || type == kCheckMovieLoad || type == kCheckSoundLoad) return kContentAccessAllowed;
        if (type == kCheckDataLoad || type == kCheckNavigation) {
            ReportSecurityMessage(0, url, origin);
            return kContentAccessRefusedLocal;
        }
        return kContentAccessUndecided;
    default:
        if (!isFile) return kContentAccessAllowed;
        ReportSecurityMessage(kMsgLocalInbound, url, origin);
        return kContentAccessRefusedLocal;
    }
}

namespace {

// The URL as compared: percent escapes decoded ("+" a blank), one trailing "/" and an explicit
// default port of http or https dropped.
std::string ComparableURL(const std::string& url)
{
    std::string out;
    for (size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '+') {
            out += ' ';
        } else if (url[i] == '%' && i + 2 < url.size() && std::isxdigit(static_cast<unsigned char>(url[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(url[i + 2]))) {
            out += char(std::stoi(url.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += url[i];
        }
    }
    if (!out.empty() && out.back() == '/') out.pop_back();
    for (const auto& [scheme, port] : {std::pair<const char*, const char*>{"http://", ":80"}, {"https://", ":443"}}) {
        const size_t start = std::strlen(scheme);
        if (strncasecmp(out.c_str(), scheme, start) != 0) continue;
        const size_t end = std::min(out.find_first_of("/?#", start), out.size());
        const size_t length = std::strlen(port);
        if (end - start > length && out.compare(end - length, length, port) == 0) out.erase(end - length, length);
    }
    return out;
}

}  // namespace

bool CorePlayer::URLsDiffer(const std::string& a, const std::string& b)
{
    return !EqualsIgnoringAsciiCase(ComparableURL(a), ComparableURL(b));
}

bool CorePlayer::RootUrlHasReservedDomain()
{
    // A machine the maker's signed support settings put in test mode is treated as the maker's
    // own, whatever the movie's host.
    if (PlatformGlobals* g = Globals(); g && g->internalTestMode) return true;
    ScriptPlayer* root = RootScriptMovie();
    if (!root) return false;
    root->AssignSecurityContext();
    const SecurityDomain* domain =
        root->securityContext ? root->securityContext->GetSecurityDomain(SecurityContext::kExactDomain) : nullptr;
    if (!domain) return false;
    const UrlResolution& url = domain->url;
    if (url.kind != UrlResolution::kWeb && url.kind != UrlResolution::kFtp) return false;
    const std::string& host = url.host;
    const std::string& suffix = securityConfig.reservedDomainSuffix;
    if (suffix.empty() || host.size() <= suffix.size()) return false;
    return EqualsIgnoringAsciiCase(host.substr(host.size() - suffix.size()), suffix);
}
