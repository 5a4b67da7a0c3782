// Pages a movie asks to open in a browser window: the sandbox's say first, then the platform's
// browser. The standalone player is hosted by no page, so there is no page to script and no
// window of the movie's own to navigate.
#include <strings.h>

#include <cstdlib>

#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/net/security/UrlResolution.h"
#include "kestrel/net/security/UrlTextChecks.h"
#include "kestrel/player/ConsoleMessages.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/swf/LoadUrl.h"

namespace {

// Console messages of a refused navigation.
constexpr int32_t kNavigationMsgUrlHalted = 6;
constexpr int32_t kNavigationMsgWindowHalted = 53;

// The browser is handed these only: other schemes name programs of their own (or run script),
// which a movie must not reach through the browser's command line.
bool BrowserMayOpen(const std::string& url)
{
    const std::string scheme = loadurl::Scheme(url);
    if (scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "mailto")
        return true;
    return scheme == "file" && !loadurl::FilePath(url).empty();
}

} // namespace

const char* CorePlayer::GetAllowScriptAccessName() const
{
    switch (allowScriptAccess) {
    case kScriptAccessAlways: return "always";
    case kScriptAccessNever: return "never";
    case kScriptAccessSameDomain: return "sameDomain";
    case kScriptAccessAll: return "all";
    default: return "";
    }
}

bool CorePlayer::ParseBool(const char* text)
{
    if (!text) return false;
    char* end = nullptr;
    const double number = std::strtod(text, &end);
    if (end != text) return number != 0;
    return strcasecmp(text, "true") == 0 || strcasecmp(text, "yes") == 0;
}

bool CorePlayer::IsSameWindowTarget(const std::string& window)
{
    return window.empty() || strcasecmp(window.c_str(), "_self") == 0 || strcasecmp(window.c_str(), "_parent") == 0 ||
           strcasecmp(window.c_str(), "_top") == 0;
}

std::string CorePlayer::GetPrivateWindowName(const std::string& window) {
    for (const auto& [requested, made] : privateWindowNames_)
        if (strcasecmp(requested.c_str(), window.c_str()) == 0) return made;
    // Bytes from the least significant, each high digit first.
    const uint32_t value = uint32_t(RandomNext(&windowNameRandom_)) ^ (uint32_t(RandomNext(&windowNameRandom_)) << 1);
    static const char kDigits[] = "0123456789ABCDEF";
    std::string made = "_kestrel";
    for (int i = 0; i < 4; ++i) {
        const uint32_t byte = (value >> (8 * i)) & 0xFF;
        made += kDigits[byte >> 4];
        made += kDigits[byte & 0xF];
    }
    privateWindowNames_.insert(privateWindowNames_.begin(), {window, made});
    return made;
}

std::shared_ptr<SecurityContext> CorePlayer::GetSecurityContextForURL(int32_t* status, bool alternate)
{
    std::string url;
    *status = alternate ? GetSecurityURL2(&url) : GetSecurityURL(&url);
    if (*status != 0)
        return nullptr;
    UrlResolution page;
    page.Set(url);
    return contextTable.FindOrCreateContext(page, 0);
}

namespace {

bool IsNetworkScheme(const std::string& url)
{
    for (const char* scheme : {"http://", "https://", "ftp://", "rtmp://"})
        if (SkipPrefixIgnoringCase(url.c_str(), scheme))
            return true;
    return false;
}

bool IsHttps(const std::string& url) { return SkipPrefixIgnoringCase(url.c_str(), "https:") != nullptr; }

}  // namespace

bool CorePlayer::CanScriptPage(const SecurityContext* context, bool sameWindow)
{
    if (!context)
        return false;
    if (context->IsExactDomainForced())
        return true;
    const bool always = allowScriptAccess == kScriptAccessAlways;
    const bool sameDomain = allowScriptAccess == kScriptAccessDefault || allowScriptAccess == kScriptAccessSameDomain;
    if (networkingMode != 0 || allowScriptAccess == kScriptAccessNever)
        return false;
    const int32_t sandbox = context->GetSandboxType();
    if (sandbox == kSandboxLocalTrusted)
        return true;
    int32_t status = 0;
    const std::shared_ptr<SecurityContext> page = GetSecurityContextForURL(&status, false);
    // No page hosts this player: only local-with-file content is kept from it, with the
    // local security warning.
    if (status == 1) {
        if (sandbox != kSandboxLocalWithFile)
            return true;
        contextTable.ShowLocalSecurityWarning(context->GetOriginURLString(), "<unknown>", false, context->swfVersion,
                                              context->swfVersion);
        return false;
    }
    if (status != 0 || !page)
        return false;
    const std::string& mine = context->GetOriginURLString();
    const std::string& theirs = page->GetOriginURLString();
    const int32_t pageSandbox = page->GetSandboxType();
    if (mine == theirs)
        return sameWindow || (sandbox != kSandboxLocalWithFile && sandbox != kSandboxLocalWithNetwork);
    if (sandbox == kSandboxRemote && pageSandbox == kSandboxRemote) {
        if (always)
            return true;
        if (!IsNetworkScheme(mine) || !IsNetworkScheme(theirs) || (IsHttps(theirs) && !IsHttps(mine)))
            return false;
        return EqualsIgnoringAsciiCase(GetURLDomain(mine, true), GetURLDomain(theirs, true));
    }
    if (sameWindow)
        return always || (sameDomain && sandbox == pageSandbox);
    // By the context's sandbox (local-with-file, local-with-network, remote), the page's
    // (local-with-file, local-trusted, remote) and the mode (the default or "sameDomain",
    // "always"): Y allows; N and X refuse; D refuses with the local security warning for the
    // context's side, d for the page's.
    static constexpr char kTable[] = "DDNYDDNNNYNYNdNYXX";
    const int32_t row = sandbox == kSandboxLocalWithFile ? 0 : sandbox == kSandboxLocalWithNetwork ? 1
                        : sandbox == kSandboxRemote     ? 2
                                                        : -1;
    const int32_t column = pageSandbox == kSandboxLocalWithFile ? 0 : pageSandbox == kSandboxLocalTrusted ? 1
                           : pageSandbox == kSandboxRemote     ? 2
                                                               : -1;
    if (row < 0 || column < 0 || (!always && !sameDomain))
        return false;
    const char verdict = kTable[row * 6 + column * 2 + (always ? 1 : 0)];
    const std::string pageSide = pageSandbox == kSandboxRemote ? page->GetOriginURL().GetDomainPart() : theirs;
    if (verdict == 'D')
        contextTable.ShowLocalSecurityWarning(mine, pageSide, false, context->swfVersion, page->swfVersion);
    else if (verdict == 'd')
        contextTable.ShowLocalSecurityWarning(theirs, context->GetOriginURL().GetDomainPart(), false, page->swfVersion,
                                              context->swfVersion);
    return verdict == 'Y';
}

void CorePlayer::RefuseNavigation(int32_t id, const std::string& url, const char* a1, const char* a2, const char* a3)
{
    RecordRefusedLoad(id, url);
    // The movie learns nothing of it; only a developer asking for verbose output does.
    if (!verboseOutput) return;
    ReportMessage(kSecurityMsgSandbox);
    ReportMessage(id, a1, a2, a3);
}

bool CorePlayer::NavigateFromMovie(const std::string& url, const std::string& window, const std::string& query,
                                   ScriptPlayer* requester, const SecurityContext* caller)
{
    SecurityContext* context = requester ? MovieSecurityContext(requester) : nullptr;
    if (!context || url.empty())
        return false;
    const char* modeName = GetAllowScriptAccessName();
    if (loadurl::IsScriptUrl(url) && !CanScriptPage(caller ? caller : context, false)) {
        RefuseNavigation(kNavigationMsgUrlHalted, url, modeName, url.c_str());
        return false;
    }
    if (IsSameWindowTarget(window) && !CanScriptPage(context, true)) {
        RefuseNavigation(kNavigationMsgWindowHalted, url, window.c_str(), modeName, url.c_str());
        return false;
    }
    const bool localWithFile = context->GetSandboxType() == kSandboxLocalWithFile;
    // Local-with-file content names windows of its own only.
    std::string windowName = window;
    if (localWithFile && !window.empty() && !IsSameWindowTarget(window) && strcasecmp(window.c_str(), "_blank") != 0)
        windowName = GetPrivateWindowName(window);
    // Local-with-file content asks for nothing but a query or a fragment: nothing is left to open.
    if (localWithFile && (url.front() == '?' || url.front() == '#'))
        return false;
    std::string absolute = loadurl::Resolve(requester->url, url);
    std::string sent = query;
    if (localWithFile) {
        // Local-with-file content sends nothing along: query and fragment go.
        std::string normal;
        if (!NormalizeLocalURL(absolute, normal))
            return false;
        absolute = normal;
        sent.clear();
    }
    // Content of a player whose networking is restricted opens no page (the privileged
    // player content excepted).
    if (networkingMode != 0 && !context->IsExactDomainForced()) {
        ReportSecurityMessage(kMsgAllowNetwork, url, context->GetOriginURLString());
        return false;
    }
    if (!BrowserMayOpen(absolute)) {
        RefuseNavigation(kNavigationMsgUrlHalted, url, modeName, url.c_str());
        return false;
    }
    // Local-with-file content may not reach the network by itself: the user decides.
    if (localWithFile && !AskLocalNavigation(context->GetOriginURLString(), absolute))
        return false;
    return NavigateToURL(absolute, sent, windowName);
}
