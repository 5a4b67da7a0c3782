/*
 * Takes URLs and level names apart as plain text: it classifies them, cuts or adds queries, and
 * turns file URLs into paths. Scheme is the base of much of this, since its result has the same
 * length as the scheme in the URL and so serves as an offset to what follows the colon. Only
 * Resolve hands the work to another class, UrlResolution. No state is kept between calls. The two
 * level parsers write their result only on success, while StripLocalURL writes its output in
 * either case.
 */
#include "kestrel/swf/LoadUrl.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <vector>

#include "core/PercentEscape.h"
#include "kestrel/net/security/UrlResolution.h"

namespace loadurl {

namespace {

// Only s is lowered, so prefix must be given in lower case.
bool StartsWithCase(const std::string& s, size_t at, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    // With `at` past the end the subtraction wraps to a large number; the second test catches that
    // case before anything is indexed.
    if (s.size() - at < n || at > s.size())
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[at + i])) != prefix[i])
            return false;
    return true;
}

// Where the path starts: after "scheme:" and, when "//" follows, after the authority.
size_t PathStart(const std::string& url)
{
    const std::string scheme = Scheme(url);
    size_t at = scheme.empty() ? 0 : scheme.size() + 1;
    if (url.compare(at, 2, "//") == 0) {
        const size_t slash = url.find('/', at + 2);
        at = slash == std::string::npos ? url.size() : slash;
    }
    return at;
}

size_t QueryStart(const std::string& url, size_t from)
{
    const size_t end = url.find_first_of("?#", from);
    return end == std::string::npos ? url.size() : end;
}

} // namespace

// Returns the scheme in lower case without its colon, or an empty string when there is none. The
// first character must be a letter, while later ones may also be digits, '+', '-' or '.'.
std::string Scheme(const std::string& url)
{
    size_t i = 0;
    while (i < url.size() && (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' || url[i] == '-' || url[i] == '.'))
        ++i;
    // One letter before a colon is a drive, not a scheme.
    if (i < 2 || i >= url.size() || url[i] != ':' || !std::isalpha(static_cast<unsigned char>(url[0])))
        return "";
    std::string scheme = url.substr(0, i);
    for (char& c : scheme)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

bool IsScriptUrl(const std::string& url)
{
    bool blob = false;
    const char* rest = SkipUrlWrappers(url.c_str(), &blob);
    const char* colon = std::strchr(rest, ':');
    if (!colon)
        return false;
    // Only letters and digits count: browsers drop the blanks, tabs and punctuation a movie
    // may put inside "java script:", so those must not hide the scheme from this test.
    std::string scheme;
    for (const char* c = rest; c < colon; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            scheme += char(std::tolower(static_cast<unsigned char>(*c)));
    // Any scheme ending in "script" counts, such as "javascript" or "vbscript". The size test
    // keeps size() - 6 from wrapping on shorter ones.
    if (scheme.size() > 5 && scheme.compare(scheme.size() - 6, 6, "script") == 0)
        return true;
    // These are prefix tests, so a longer scheme that begins with either word counts as well.
    return StartsWithCase(scheme, 0, "data") || StartsWithCase(scheme, 0, "fscommand");
}

bool ClimbsAboveRoot(const std::string& url)
{
    const size_t start = PathStart(url);
    const size_t end = QueryStart(url, start);
    // Escapes decoded first: "%2e%2e" and "%2f" count as what they stand for.
    std::string path;
    for (size_t i = start; i < end; ++i) {
        char c;
        if (PercentEscapeAt(url, i, end, &c)) {
            path += c;
            // The loop's own step takes the third character of the escape.
            i += 2;
        } else {
            path += url[i];
        }
    }
    // Depth is the number of named segments above the current point. "/a/../b" goes 1, 0, 1 and
    // stays inside; "/a/../../b" goes 1, 0, -1 and is reported at once, whatever follows.
    int depth = 0;
    size_t i = 0;
    // The bound includes the size, so the segment after a final slash, or an empty path, is read
    // as one empty segment; next + 1 then ends the loop.
    while (i <= path.size()) {
        size_t next = path.find_first_of("/\\", i);
        if (next == std::string::npos)
            next = path.size();
        const std::string segment = path.substr(i, next - i);
        if (segment == "..") {
            // Empty and "." segments must not add depth, or "/a//../../b" would appear to stay
            // inside.
            if (--depth < 0)
                return true;
        } else if (!segment.empty() && segment != ".") {
            ++depth;
        }
        i = next + 1;
    }
    return false;
}

bool IsLocalFile(const std::string& url) { return Scheme(url) == "file"; }

// The strict form: "_level" in exactly this case, then one to nine digits and nothing else.
// Leading zeros are accepted, so "_level007" is 7.
bool ParseLevelName(const std::string& name, int32_t* level)
{
    constexpr size_t kPrefix = 6; // "_level"
    // Nine digits reach at most 999999999, which fits in int32_t, so the sum below cannot
    // overflow.
    constexpr size_t kMostDigits = 9;
    if (name.size() <= kPrefix || name.size() > kPrefix + kMostDigits || name.compare(0, kPrefix, "_level") != 0)
        return false;
    int32_t n = 0;
    for (size_t i = kPrefix; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
        n = n * 10 + (name[i] - '0');
    }
    *level = n;
    return true;
}

// The lenient form: either prefix, an optional minus sign, digits with at most one dot, and one
// optional closing slash. "_level5.7/" gives 5, and a bare "_level" gives 0.
bool ParseLevelReference(const std::string& name, bool caseSensitive, int32_t* level)
{
    size_t at = 0;
    for (const char* prefix : {"_kestrel", "_level"}) {
        const size_t n = std::strlen(prefix);
        if (name.size() >= n &&
            (caseSensitive ? name.compare(0, n, prefix) == 0 : strncasecmp(name.c_str(), prefix, n) == 0)) {
            at = n;
            break;
        }
    }
    if (at == 0)
        return false;
    size_t end = name.size();
    if (end > at && name[end - 1] == '/')
        --end;
    const bool negative = at < end && name[at] == '-';
    int dots = 0;
    for (size_t i = at + (negative ? 1 : 0); i < end; ++i) {
        // A dot fails only when it is the second one; any other character must be a digit.
        if (name[i] == '.' ? ++dots > 1 : !std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
    }
    // Reading stops at the dot, which drops the fraction. Clamping after each digit keeps the
    // 64-bit product small however many digits follow, and larger numbers end as INT32_MAX.
    int64_t n = 0;
    for (size_t i = at + (negative ? 1 : 0); i < end && std::isdigit(static_cast<unsigned char>(name[i])); ++i)
        n = std::min<int64_t>(n * 10 + (name[i] - '0'), INT32_MAX);
    // A minus sign is refused only before a whole part above zero, so "_level-0" is level 0.
    if (negative && n > 0)
        return false;
    *level = int32_t(n);
    return true;
}

void SplitQuery(const std::string& url, std::string* beforeQuery, std::string* query)
{
    // The question mark stays with the query, as does a fragment after it: "a?b#c" gives "a" and
    // "?b#c".
    const size_t q = url.find('?');
    *beforeQuery = q == std::string::npos ? url : url.substr(0, q);
    *query = q == std::string::npos ? std::string() : url.substr(q);
}

namespace {

// `query` ahead of the fragment, after the separator `separator` picks for the text before it.
std::string InsertQuery(const std::string& url, const std::string& query, bool rootPath,
                        const char* (*separator)(const std::string& before)) {
    if (query.empty()) return url;
    // Without a '#', find returns npos and min turns it into the size, so the last substr is
    // empty.
    const size_t fragment = std::min(url.find('#'), url.size());
    std::string out = url.substr(0, fragment);
    const std::string scheme = Scheme(out);
    if (rootPath && !scheme.empty() && out.compare(scheme.size() + 1, 2, "//") == 0) {
        const size_t end = std::min(out.find_first_of("/?", scheme.size() + 3), out.size());
        if (end == out.size() || out[end] != '/') out.insert(end, "/");
    }
    return out + separator(out) + query + url.substr(fragment);
}

} // namespace

std::string AppendQuery(const std::string& url, const std::string& query, bool rootPath) {
    return InsertQuery(url, query, rootPath, [](const std::string& before) {
        return before.find('?') == std::string::npos ? "?" : before.back() != '?' && before.back() != '&' ? "&" : "";
    });
}

// Unlike AppendQuery, an '&' or '=' without a question mark also calls for "&", and a closing '?'
// is not treated specially: "a?" with "x=1" gives "a?&x=1".
std::string AppendVariables(const std::string& url, const std::string& pairs) {
    return InsertQuery(url, pairs, true, [](const std::string& before) {
        return before.find_first_of("?&=") == std::string::npos ? "?" : "&";
    });
}

bool StripLocalURL(const std::string& url, std::string* out)
{
    if (url.size() >= 6 && strncasecmp(url.c_str(), "print:", 6) == 0) {
        *out = url;
        return true;
    }
    *out = url.substr(0, url.find('?'));
    // Decided before the fragment is cut, since afterwards "#top" would be as empty as an empty
    // URL. "a.swf?x" gives "a.swf" and true; "?x" and "#top" give an empty string and false.
    const bool keep = !url.starts_with('?') && !out->starts_with('#');
    out->resize(std::min(out->find('#'), out->size()));
    return keep;
}

std::string Resolve(const std::string& base, const std::string& relative)
{
    if (base.empty())
        return relative;
    UrlResolution baseUrl, resolved;
    baseUrl.Set(base);
    resolved.Set(relative, &baseUrl, true);
    return resolved.url;
}

std::string FilePath(const std::string& url)
{
    if (!IsLocalFile(url))
        return "";
    // Skips "file:", whose length is the same in any letter case.
    std::string rest = url.substr(5);
    if (rest.compare(0, 2, "//") == 0) {
        const size_t slash = rest.find('/', 2);
        const std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        if (!host.empty() && host != "localhost")
            return "";
        rest = slash == std::string::npos ? "/" : rest.substr(slash);
    }
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        char c;
        // Escapes are tested before the delimiters, so an escaped question mark stays in the path
        // while a plain one ends it: "/a%3Fb?c" gives "/a?b".
        if (PercentEscapeAt(rest, i, rest.size(), &c)) {
            // A zero byte would end the path early wherever it is used as a C string, so the whole
            // URL is refused.
            if (c == '\0')
                return "";
            path += c;
            i += 2;
        } else if (rest[i] == '?' || rest[i] == '#') {
            break;
        } else {
            path += rest[i];
        }
    }
    return path;
}

} // namespace loadurl
