/*
 * Builds a block of header lines and answers questions about it by scanning the raw text on each
 * call; no parsed form is kept. Set fills block_, and the const readers GetValue, SplitLines and
 * IsSimpleRequestHeaderSet walk it from the start. GetValue counts on the closing line break that
 * Set guarantees. The two static functions start from a request's raw header text instead:
 * CustomHeaderNames goes through a temporary block, while SplitRequestText has its own scan, in
 * which a NUL also ends a line.
 */
#include "kestrel/swf/HttpHeaders.h"

#include <strings.h>

#include <cstring>

namespace {

bool IsBreak(char c) { return c == '\r' || c == '\n'; }
bool IsSpaceOrBreak(char c) { return c == '\t' || c == ' ' || IsBreak(c); }

// Whether text at `at` begins with `prefix`, ASCII case-insensitive.
bool StartsWithAt(const std::string& text, size_t at, const char* prefix)
{
    // `at` must not exceed the text's size, or the unsigned subtraction wraps and the length test
    // passes. At exactly the size nothing is left, so a non-empty prefix fails.
    const size_t n = std::strlen(prefix);
    return text.size() - at >= n && strncasecmp(text.c_str() + at, prefix, n) == 0;
}

// An HTTP token character; bytes above 127 are not.
bool IsTokenChar(unsigned char c)
{
    // strchr also finds the terminator of its string, so a zero byte has to be ruled out before
    // the call.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// Past the rest of the line at `at` and the run of line breaks after it (the text's size at
// its end).
size_t SkipLine(const std::string& text, size_t at)
{
    while (at < text.size() && !IsBreak(text[at]))
        ++at;
    // The whole run goes at once, so CRLF counts as one break and blank lines never appear as
    // lines of their own.
    while (at < text.size() && IsBreak(text[at]))
        ++at;
    return at;
}

// Where the next line starts, or npos.
size_t NextLine(const std::string& text, size_t at)
{
    at = SkipLine(text, at);
    return at < text.size() ? at : std::string::npos;
}

}  // namespace

void HttpHeaders::Set(const std::string& text, int mode)
{
    // The old block is dropped first, so every early return below leaves none.
    block_.reset();
    if (text.empty())
        return;
    std::string built;
    switch (mode) {
        case kAsIs:
            built = text;
            break;
        case kContentType:
            built = "Content-Type: " + text;
            break;
        case kCustomLines:
            // "text/plain\r\nX-A: 1" keeps "X-A: 1". With a single line SkipLine returns the size,
            // and substr there gives an empty string.
            built = text.substr(SkipLine(text, 0));
            break;
        default:
            return;
    }
    if (built.empty())
        return;
    // A lone CR or LF is enough. GetValue passes over a value that runs to the end of the block,
    // so without this the last header would not be found.
    if (!IsBreak(built.back()))
        built += "\r\n";
    block_ = std::move(built);
}

bool HttpHeaders::GetValue(const std::string& name, std::string* out) const
{
    if (!block_)
        return false;
    const std::string& b = *block_;
    const std::string pattern = name + ":";
    for (size_t at = 0; at < b.size(); ++at) {
        // A line starts at the block's beginning or after an LF. The scan moves on by one
        // character even after a match, so a line whose text was taken as an empty value is still
        // tested itself.
        if (at > 0 && b[at - 1] != '\n')
            continue;
        if (!StartsWithAt(b, at, pattern.c_str()))
            continue;
        size_t start = at + pattern.size();
        // Line breaks are skipped as well: an empty value takes the next line's text.
        while (start < b.size() && IsSpaceOrBreak(b[start]))
            ++start;
        size_t end = start;
        while (end < b.size() && !IsBreak(b[end]))
            ++end;
        // Given the closing break, this happens only when nothing but blanks and breaks follows
        // the name: an empty value on the last line adds nothing.
        if (end == b.size())
            continue;
        // Text the caller left in out counts as an earlier value. With out empty, "X: 1\r\nX:
        // 2\r\n" gives "1, 2".
        if (!out->empty())
            *out += ", ";
        out->append(b, start, end - start);
    }
    return !out->empty();
}

std::optional<std::vector<std::string>> HttpHeaders::SplitLines() const
{
    if (!block_)
        return std::nullopt;
    const std::string& b = *block_;
    std::vector<std::string> names;
    size_t at = 0;
    for (;;) {
        const size_t colon = b.find(':', at);
        if (colon == std::string::npos)
            return std::nullopt;
        names.push_back(b.substr(at, colon - at));
        at = SkipLine(b, colon);
        if (at >= b.size())
            return names;
    }
}

bool HttpHeaders::IsSimpleRequestHeaderSet(bool* multipart) const
{
    if (multipart)
        *multipart = false;
    if (!block_ || block_->empty())
        return true;
    const std::string& b = *block_;
    static const char* const kMediaTypes[] = {"application/x-www-form-urlencoded", "multipart/form-data",
                                              "text/plain"};
    for (size_t at = 0; at != std::string::npos; at = NextLine(b, at)) {
        if (StartsWithAt(b, at, "Accept:") || StartsWithAt(b, at, "Accept-Language:") ||
            StartsWithAt(b, at, "Content-Language:"))
            continue;
        if (!StartsWithAt(b, at, "Content-Type:"))
            return false;
        size_t v = at + std::strlen("Content-Type:");
        // Breaks are skipped as in GetValue, so an empty Content-Type is judged by the next line's
        // text; at the block's end v equals the size and no type matches.
        while (v < b.size() && IsSpaceOrBreak(b[v]))
            ++v;
        bool known = false;
        for (const char* type : kMediaTypes) {
            if (!StartsWithAt(b, v, type))
                continue;
            const size_t after = v + std::strlen(type);
            // The type must end here: "text/plain; charset=x" passes, "text/plainer" does not.
            if (after < b.size() && IsTokenChar(static_cast<unsigned char>(b[after])))
                continue;
            known = true;
            // Comparing pointers is enough, since type is copied from this same array. A later
            // line can still make the result false with the flag already set.
            if (multipart && type == kMediaTypes[1])
                *multipart = true;
            break;
        }
        if (!known)
            return false;
    }
    return true;
}

void HttpHeaders::SplitRequestText(const std::string& text, std::string* contentType,
                                   std::vector<std::string>* customLines) {
    // Both outputs are cleared before the text is read, so text must not be the string contentType
    // points to.
    contentType->clear();
    customLines->clear();
    // Lines end at a NUL, a CR or an LF; a run of line ends is one break, so a bare LF or a
    // stray NUL does not glue two headers into one line.
    auto isBreak = [](char ch) { return ch == '\0' || ch == '\r' || ch == '\n'; };
    size_t at = 0;
    // The first part is the content type even when empty, as when the text begins with a line
    // break. "a/b\nX: 1\njunk" gives "a/b" and the one line "X: 1"; "junk" has no colon and is
    // dropped.
    for (bool first = true; at <= text.size(); first = false) {
        size_t end = at;
        while (end < text.size() && !isBreak(text[end])) ++end;
        std::string part = text.substr(at, end - at);
        if (first)
            *contentType = std::move(part);
        else if (part.find(':') != std::string::npos)
            customLines->push_back(std::move(part));
        if (end >= text.size()) break;
        while (end < text.size() && isBreak(text[end])) ++end;
        at = end;
    }
}

std::vector<std::string> HttpHeaders::CustomHeaderNames(const std::string& headerText) {
    HttpHeaders headers;
    headers.Set(headerText, kCustomLines);
    // A missing block and a last line without a colon both come out as an empty list.
    return headers.SplitLines().value_or(std::vector<std::string>());
}
