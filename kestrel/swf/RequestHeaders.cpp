/*
 * Decides which script-supplied headers may go into a request and joins the accepted ones into one
 * text. The builder and the refusal check share the same two tests, one for values and one for
 * names, so a pair that the first drops is one that the second reports. A caller that wants to
 * refuse a request runs the check before building, since the builder drops bad pairs silently.
 */
#include "kestrel/swf/RequestHeaders.h"

#include <strings.h>

namespace {

constexpr const char* kDefaultContentType = "application/x-www-form-urlencoded";

// Headers the transport or the browser owns, or that would let a script impersonate one.
constexpr const char* kForbidden[] = {"Accept-Ranges",
                                      "Age",
                                      "Allow",
                                      "Allowed",
                                      "Connection",
                                      "Content-Length",
                                      "Content-Location",
                                      "Content-Range",
                                      "ETag",
                                      "Host",
                                      "Last-Modified",
                                      "Location",
                                      "Max-Forwards",
                                      "Proxy-Authenticate",
                                      "Proxy-Authorization",
                                      "Public",
                                      "Range",
                                      "Retry-After",
                                      "Server",
                                      "TE",
                                      "Trailer",
                                      "Transfer-Encoding",
                                      "Upgrade",
                                      "URI",
                                      "Vary",
                                      "Via",
                                      "Warning",
                                      "WWW-Authenticate",
                                      "Referer",
                                      "GET",
                                      "POST",
                                      "PUT",
                                      "DELETE",
                                      "OPTIONS",
                                      "TRACE",
                                      "x-kestrel-version",
                                      "Accept-Charset",
                                      "Accept-Encoding",
                                      "Date",
                                      "Expect",
                                      "Keep-Alive",
                                      "User-Agent",
                                      "CONNECT",
                                      "Cookie",
                                      "HEAD",
                                      "Request-Range",
                                      "Proxy-Connection",
                                      "Origin",
                                      "If-Modified-Since"};

// Accepts codes 32 to 126. Carriage return and line feed fall outside, so a value cannot begin a
// header line of its own. An empty string passes, which is why callers test for emptiness
// themselves.
bool PrintableAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c < 32 || c >= 127) return false;
    return true;
}

}  // namespace

bool IsAllowedRequestHeaderName(const std::string& name) {
    if (name.empty()) return false;
    std::string copy = name;
    for (char& c : copy) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Names are stricter than values: a space is refused too, and a colon would end the name
        // early. With NUL refused as well, the C string comparisons below see the whole name.
        if (u < 33 || u >= 127 || c == ':') return false;
        // Underscores count as hyphens for the comparisons, so "Content_Length" is refused like
        // "Content-Length". The change is made in the copy; an accepted name is sent as it was
        // given.
        if (c == '_') c = '-';
    }
    if (strncasecmp(copy.c_str(), "Sec-", 4) == 0) return false;
    for (const char* f : kForbidden)
        if (strcasecmp(copy.c_str(), f) == 0) return false;
    return true;
}

// The result points into the caller's own strings, so it is valid while the arguments live and
// unchanged.
const std::string* FirstRefusedRequestHeaderText(const std::string& contentType,
                                                 const std::vector<std::pair<std::string, std::string>>& headers) {
    for (const auto& [name, value] : headers) {
        if (name.empty() || value.empty()) continue;
        if (!PrintableAscii(value)) return &value;
        if (!IsAllowedRequestHeaderName(name)) return &name;
    }
    // An empty content type is no refusal, because the builder puts the default in its place.
    return !contentType.empty() && !PrintableAscii(contentType) ? &contentType : nullptr;
}

std::string BuildRequestHeaderText(const std::string& contentType,
                                   const std::vector<std::pair<std::string, std::string>>& headers) {
    // Newest first; a repeated name keeps its place with the later value.
    std::vector<std::pair<std::string, std::string>> accepted;
    // For A: 1, B: 2, a: 3 the list grows to B: 2, A: 1, and the third pair then changes the last
    // entry to A: 3. The first spelling of the name is kept.
    for (const auto& [name, value] : headers) {
        if (name.empty() || value.empty() || !PrintableAscii(value) || !IsAllowedRequestHeaderName(name)) continue;
        bool replaced = false;
        for (auto& entry : accepted)
            if (strcasecmp(entry.first.c_str(), name.c_str()) == 0) {
                entry.second = value;
                replaced = true;
                break;
            }
        if (!replaced) accepted.insert(accepted.begin(), {name, value});
    }
    std::string type = !contentType.empty() && PrintableAscii(contentType) ? contentType : kDefaultContentType;
    std::string groups;
    for (const auto& [name, value] : accepted) {
        // Repeats were merged above, so at most one entry matches here. It becomes the leading
        // type and is not written again as a header line.
        if (strcasecmp(name.c_str(), "Content-Type") == 0)
            type = value;
        else
            groups += "\r\n" + name + ": " + value;
    }
    return type + groups;
}
