/*
 * Rewrites a URL in place by splitting off its scheme and trying three forms of the rest in turn:
 * a full host, a path or port on the content's host, then a path beside the content. The first
 * form that fits decides, and url is set only on the way to returning true.
 */
#include "kestrel/net/rtmp/ResolveNetURL.h"

#include <cctype>
#include <string>

namespace {

const char* const kStreamingSchemes[] = {"rtmp:", "rtmpt:", "rtmps:", "rtmpe:", "rtmpte:", "rtmpts:", "rtmfp:"};

}  // namespace

bool ResolveNetURL(UrlResolution& url, const UrlResolution& base) {
    std::string text = url.url;
    size_t schemeLength = 0;
    bool streaming = false;
    // The colon belongs to each prefix, so "rtmp:" does not match "rtmpt:" and the order of the
    // list does not matter.
    for (const char* s : kStreamingSchemes)
        if (const char* rest = SkipPrefixIgnoringCase(text.c_str(), s)) {
            schemeLength = size_t(rest - text.c_str());
            streaming = true;
            break;
        }
    if (!streaming) {
        const char* rest = SkipPrefixIgnoringCase(text.c_str(), "https:");
        if (!rest) rest = SkipPrefixIgnoringCase(text.c_str(), "http:");
        if (!rest) {
            text = "http:" + text;
            // The assignment may have moved the text, so the pointer is taken anew, five
            // characters in, after "http:".
            rest = text.c_str() + 5;
        }
        schemeLength = size_t(rest - text.c_str());
    }
    const std::string scheme = text.substr(0, schemeLength);
    const std::string rest = text.substr(schemeLength);
    if (rest.empty()) return false;
    // 1. A host of its own.
    if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
        url.Set(text);
        return true;
    }
    const bool localBase = base.kind == UrlResolution::kLocalFile;
    const std::string host = localBase ? std::string("localhost") : std::string(base.GetDomainPart());
    // 2. "/path", or ":port/path", on the content's host.
    size_t at = 0;
    std::string port;
    if (rest[0] == ':') {
        at = 1;
        while (at < rest.size() && std::isdigit(static_cast<unsigned char>(rest[at]))) port += rest[at++];
    }
    if (at < rest.size() && rest[at] == '/') {
        if (host.empty()) return false;
        url.Set(scheme + "//" + host + (port.empty() ? "" : ":" + port) + rest.substr(at));
        return true;
    }
    // A port with no path after it, as in "rtmp::1936", is refused.
    if (at != 0) return false;
    // 3. A path relative to the content's directory, for web URLs against web content.
    if (streaming || localBase) return false;
    const size_t slash = base.url.rfind('/');
    if (slash == std::string::npos) return false;
    url.Set(base.url.substr(0, slash + 1) + rest);
    return true;
}
