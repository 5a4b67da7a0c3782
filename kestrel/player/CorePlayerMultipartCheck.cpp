// The check of a request body's multipart framing and part headers, all by patterns, so that
// a form that uploads a file (or a body that cannot be read as a form) needs a user action.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PatternMatcher.h"

namespace multipartcheck {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
const uint8_t* Bytes(const std::vector<uint8_t>& v) { return v.data(); }

// True when the pattern finds the text (given in the same way as the subject); a failure of
// the engine counts as found, so that the caller refuses.
bool Contains(const std::vector<uint8_t>& subject, const char* options, const char* pattern) {
    PatternMatcher::State state;
    return PatternMatcher::Match(Bytes(subject), subject.size(), options, &state, "%s", pattern) != 0;
}

// The boundary parameter of the content type; false when there is none.
bool Boundary(const char* contentType, std::string* out) {
    const auto* type = reinterpret_cast<const uint8_t*>(contentType);
    const size_t length = std::strlen(contentType);
    PatternMatcher::State state;
    std::vector<uint8_t> group;
    if (PatternMatcher::Match(type, length, "ix", &state, "%s",
                              " ; \\s* boundary \\s* = \\s*  ( [\\'\\+\\-\\.0-9A-Z\\_a-z]{1,70} )  ( ; | $ ) ") > 0 &&
        PatternMatcher::CopyGroup(type, state, 1, &group) > 0) {
        out->assign(group.begin(), group.end());
        return true;
    }
    if (PatternMatcher::Match(type, length, "ix", &state, "%s",
                              " ; \\s* boundary \\s* = \\s*  \" ( [\\ \\'\\(\\)\\+\\,\\-\\.\\/0-9\\:\\=\\?A-Z\\_a-z]{1,70} ) \"  ( ; | $ ) ") >
            0 &&
        PatternMatcher::CopyGroup(type, state, 1, &group) > 0 && group.back() != ' ') {
        out->assign(group.begin(), group.end());
        return true;
    }
    return false;
}

// The delimiter lines: never glued to text before them (a boundary of dashes only may follow
// "\r\n-"), and only the closing delimiter with text behind it, and that text only "--".
bool FramingIsSound(const uint8_t* body, size_t length, const std::string& boundary, const std::string& escaped) {
    const bool dashes = boundary.find_first_not_of('-') == std::string::npos;
    {
        PatternMatcher::State state;
        const int32_t found = PatternMatcher::Match(body, length, "sx", &state, " (?<= [^\\x0D\\x0A] ) -- %s ", escaped.c_str());
        if (found < 0) return false;
        if (found > 0) {
            if (!dashes) return false;
            // Every such match must sit behind "\r\n-"; look on from each one's end.
            const char* text = reinterpret_cast<const char*>(body);
            for (;;) {
                const size_t start = state.match.ovector[0];
                if (start < 3 || std::memcmp(body + start - 3, "\r\n-", 3) != 0) return false;
                const int rc = state.regex.match(text, length, state.match.ovector[1], 0, &state.match);
                if (rc == PCRE2_ERROR_NOMATCH) break;
                if (rc <= 0) return false;
            }
        }
    }
    {
        PatternMatcher::State state;
        const int32_t found =
            PatternMatcher::Match(body, length, "sx", &state, " -- %s ( [\\ \\t]* [^\\x0D\\x0A\\ \\t]+ ) ", escaped.c_str());
        if (found < 0) return false;
        std::vector<uint8_t> tail;
        if (found > 0 && (PatternMatcher::CopyGroup(body, state, 1, &tail) != 2 || tail[0] != '-' || tail[1] != '-'))
            return false;
    }
    PatternMatcher::State state;
    return PatternMatcher::Match(body, length, "sx", &state, " -- %s -- [\\ \\t]* [^\\x0D\\x0A\\ \\t]+ ",
                                 escaped.c_str()) == 0;
}

// One part between delimiters: its header lines well ended, each with a colon, none naming a
// nested multipart, and no disposition with a file name.
bool PartPasses(const std::vector<uint8_t>& part) {
    PatternMatcher::State state;
    const int32_t bare = PatternMatcher::Match(Bytes(part), part.size(), "sx", &state, "%s", " ^ \\x0D\\x0A ");
    if (bare < 0) return false;
    if (bare > 0) return true;
    std::vector<uint8_t> headers;
    if (PatternMatcher::Match(Bytes(part), part.size(), "sx", &state, "%s", " ^ ( .+? \\x0D\\x0A )  ( \\x0D\\x0A | $ ) ") <= 0 ||
        PatternMatcher::CopyGroup(Bytes(part), state, 1, &headers) < 0)
        return false;
    if (Contains(headers, "sx", " \\x0D (?! \\x0A) ") || Contains(headers, "sx", " (?<! \\x0D) \\x0A ")) return false;
    std::vector<uint8_t> unfolded;
    static const uint8_t kBlank = ' ';
    if (PatternMatcher::Replace(Bytes(headers), headers.size(), "sx", &kBlank, 1, &unfolded, "%s",
                                "  \\x0D\\x0A [\\ \\t]+ ") < 0)
        return false;
    if (Contains(unfolded, "sx", " \\x0D\\x0A [^\\:\\x0D\\x0A]+ \\x0D\\x0A ")) return false;
    std::vector<std::vector<uint8_t>> lines;
    if (PatternMatcher::Split(Bytes(unfolded), unfolded.size(), "s", &lines, "%s", "\\x0D\\x0A") < 0) return false;
    for (const std::vector<uint8_t>& line : lines) {
        if (Contains(line, "i", "multipart")) return false;
        const int32_t disposition = PatternMatcher::Match(Bytes(line), line.size(), "ix", &state, "%s",
                                                          " ^ \\s* Content-Disposition \\s* : \\s* ( .* ) ");
        if (disposition < 0) return false;
        std::vector<uint8_t> value;
        if (disposition > 0 && (PatternMatcher::CopyGroup(Bytes(line), state, 1, &value) < 0 ||
                                Contains(value, "i", "filename")))
            return false;
    }
    return true;
}

}  // namespace multipartcheck

bool CorePlayer::IsRestrictedMultipartBody(const char* contentType, const uint8_t* body, size_t length) {
    using namespace multipartcheck;
    if (!length) return false;
    if (!contentType || !*contentType || !body) return true;
    {
        PatternMatcher::State state;
        const int32_t multipart = PatternMatcher::Match(reinterpret_cast<const uint8_t*>(contentType),
                                                        std::strlen(contentType), "i", &state, "%s", "multipart");
        if (multipart == 0) return false;
        if (multipart < 0) return true;
    }
    std::string boundary, escaped;
    if (!Boundary(contentType, &boundary)) return true;
    if (PatternMatcher::EscapeLiteral(Bytes(boundary), boundary.size(), &escaped) < 0) return true;
    if (!FramingIsSound(body, length, boundary, escaped)) return true;
    std::vector<std::vector<uint8_t>> pieces;
    if (PatternMatcher::Split(body, length, "sx", &pieces,
                              " ( \\x0D\\x0A )?  -- %s  ( -- )?  [\\ \\t]*  ( \\x0D\\x0A )? ", escaped.c_str()) < 0)
        return true;
    // The preamble and the epilogue do not count.
    if (pieces.size() < 3) return true;
    for (size_t i = 1; i + 1 < pieces.size(); ++i)
        if (!PartPasses(pieces[i])) return true;
    return false;
}
