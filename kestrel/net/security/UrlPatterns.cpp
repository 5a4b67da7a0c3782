#include "kestrel/net/security/UrlPatterns.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace {

// One compiled pattern for the process. Matching only reads it, each call with match data of
// its own, so any thread may match. It takes the C heap, not the collector's partitions: the
// sandbox reads addresses before a movie's heap exists and after it has gone.
class CompiledPattern {
public:
    explicit CompiledPattern(const char* pattern) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_EXTENDED, &error,
                              &offset, nullptr);
    }
    ~CompiledPattern() { pcre2_code_free(code_); }
    CompiledPattern(const CompiledPattern&) = delete;
    CompiledPattern& operator=(const CompiledPattern&) = delete;

    // The pair count of a match (0 when none), with the ends of the first two pairs.
    int Match(const std::string& text, size_t* wholeEnd, size_t* groupEnd) const {
        if (!code_) return 0;
        pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_, nullptr);
        if (!data) return 0;
        const int pairs = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data, nullptr);
        if (pairs > 0) {
            const PCRE2_SIZE* ends = pcre2_get_ovector_pointer(data);
            *wholeEnd = ends[1];
            if (pairs > 1 && groupEnd) *groupEnd = ends[3];
        }
        pcre2_match_data_free(data);
        return pairs > 0 ? pairs : 0;
    }

private:
    pcre2_code* code_ = nullptr;
};

}  // namespace

size_t MatchOriginPrefix(const std::string& text)
{
    static const CompiledPattern origin(" ^ [A-Za-z0-9]+ :// [^/?#]+ ");
    size_t end = 0;
    return origin.Match(text, &end, nullptr) == 1 ? end : 0;
}

bool MatchImportPrefix(const std::string& text, size_t* groupEnd, size_t* wholeEnd)
{
    static const CompiledPattern prefix("^ ( [A-Za-z0-9]+ : /* ) [^/]+ /");
    return prefix.Match(text, wholeEnd, groupEnd) == 2;
}
