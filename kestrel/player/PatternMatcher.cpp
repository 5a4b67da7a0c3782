#include "kestrel/player/PatternMatcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdarg>
#include <cstdio>

namespace patternmatcher {

// The engine options of the letters; false for a letter that is not one of them.
bool OptionsOf(const char* letters, uint32_t* out) {
    uint32_t options = 0;
    for (const char* c = letters ? letters : ""; *c; ++c) {
        switch (*c) {
            case 'i': options |= PCRE2_CASELESS; break;
            case 'm': options |= PCRE2_MULTILINE | PCRE2_ALLOW_EMPTY_CLASS; break;
            case 's': options |= PCRE2_DOTALL; break;
            case 'x': options |= PCRE2_EXTENDED; break;
            default: return false;
        }
    }
    *out = options;
    return true;
}

bool Expand(const char* format, va_list args, std::string* out) {
    if (!format) return false;
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    if (n < 0) {
        va_end(again);
        return false;
    }
    out->resize(size_t(n) + 1);
    std::vsnprintf(out->data(), out->size(), format, again);
    va_end(again);
    out->resize(size_t(n));
    return true;
}

bool Compile(const char* letters, const char* format, va_list args, PatternMatcher::State* state) {
    uint32_t options = 0;
    std::string pattern;
    if (!OptionsOf(letters, &options) || !Expand(format, args, &pattern)) return false;
    return state->regex.createContexts() && state->regex.compile(pattern.data(), pattern.size(), options);
}

// The matches of a compiled pattern, each search starting where the last match ended: the
// pieces between them. False when the engine fails.
bool Pieces(const uint8_t* subject, size_t length, PatternMatcher::State* state,
            std::vector<std::vector<uint8_t>>* out) {
    out->clear();
    const char* text = reinterpret_cast<const char*>(subject);
    size_t from = 0, pieceStart = 0;
    while (from <= length) {
        const int rc = state->regex.match(text, length, from, 0, &state->match);
        if (rc == PCRE2_ERROR_NOMATCH) break;
        if (rc < 0) return false;
        const size_t start = state->match.ovector[0], end = state->match.ovector[1];
        if (end == start) {
            // An empty match separates nothing; look again one byte on.
            from = start + 1;
            continue;
        }
        out->emplace_back(subject + pieceStart, subject + start);
        pieceStart = from = end;
    }
    out->emplace_back(subject + pieceStart, subject + length);
    return true;
}

bool SplitWith(const uint8_t* subject, size_t length, const char* options, const char* format, va_list args,
               std::vector<std::vector<uint8_t>>* out) {
    PatternMatcher::State state;
    if (!Compile(options, format, args, &state)) return false;
    static const uint8_t kNothing = 0;
    return Pieces(subject ? subject : &kNothing, length, &state, out);
}

}  // namespace patternmatcher

void PatternMatcher::State::Reset() {
    match.release();
    regex.release();
    groups = 0;
}

int32_t PatternMatcher::Match(const uint8_t* subject, size_t length, const char* options, State* state,
                              const char* format, ...) {
    if (!state || (!subject && length)) return -1;
    state->Reset();
    va_list args;
    va_start(args, format);
    const bool compiled = patternmatcher::Compile(options, format, args, state);
    va_end(args);
    if (!compiled) return -1;
    if (!length) return 0;
    const int rc = state->regex.match(reinterpret_cast<const char*>(subject), length, 0, 0, &state->match);
    if (rc == PCRE2_ERROR_NOMATCH) return 0;
    if (rc <= 0) return -1;
    state->groups = rc;
    return rc;
}

int32_t PatternMatcher::CopyGroup(const uint8_t* subject, const State& state, int32_t group,
                                  std::vector<uint8_t>* out) {
    if (!subject || !out || group < 0 || group >= state.groups || !state.match.ovector) return -1;
    const size_t start = state.match.ovector[2 * group], end = state.match.ovector[2 * group + 1];
    if (start == PCRE2_UNSET || end < start) return -1;
    out->assign(subject + start, subject + end);
    return int32_t(end - start);
}

int32_t PatternMatcher::Split(const uint8_t* subject, size_t length, const char* options,
                              std::vector<std::vector<uint8_t>>* out, const char* format, ...) {
    if (!out || (!subject && length)) return -1;
    va_list args;
    va_start(args, format);
    const bool split = patternmatcher::SplitWith(subject, length, options, format, args, out);
    va_end(args);
    return split ? int32_t(out->size()) : -1;
}

int32_t PatternMatcher::Replace(const uint8_t* subject, size_t length, const char* options,
                                const uint8_t* replacement, size_t replacementLength, std::vector<uint8_t>* out,
                                const char* format, ...) {
    if (!out || (!subject && length) || (!replacement && replacementLength)) return -1;
    std::vector<std::vector<uint8_t>> pieces;
    va_list args;
    va_start(args, format);
    const bool split = patternmatcher::SplitWith(subject, length, options, format, args, &pieces);
    va_end(args);
    if (!split) return -1;
    out->clear();
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) out->insert(out->end(), replacement, replacement + replacementLength);
        out->insert(out->end(), pieces[i].begin(), pieces[i].end());
    }
    return int32_t(pieces.size() - 1);
}

int32_t PatternMatcher::EscapeLiteral(const uint8_t* bytes, size_t length, std::string* out) {
    if (!out || (!bytes && length)) return -1;
    out->clear();
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = bytes[i];
        const bool word = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_';
        if (b < 32 || b >= 127) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            *out += hex;
        } else {
            if (!word) *out += '\\';
            *out += char(b);
        }
    }
    return 1;
}
