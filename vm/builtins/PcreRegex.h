// The one door to PCRE2 (8-bit code units, UTF mode): compiling a pattern with its own
// contexts, matching, and reading captured text and pattern information. Its memory
// comes from the non-collected data partition.
#pragma once

#include <cstddef>
#include <cstdint>

struct pcre2_real_code_8;
struct pcre2_real_general_context_8;
struct pcre2_real_compile_context_8;
struct pcre2_real_match_context_8;
struct pcre2_real_match_data_8;

namespace corvex {

class PcreRegex {
public:
    // Options every compilation adds: UCP, MATCH_UNSET_BACKREF, ALT_BSUX and
    // ALLOW_EMPTY_CLASS.
    static constexpr uint32_t kAlwaysOptions = 0x20203;
    static constexpr uint32_t kUtf = 0x80000;
    static constexpr uint32_t kNoUtfCheck = 0x40000000;

    // The per-call match record. The caller releases it at the end of the call.
    struct MatchState {
        uint32_t pairCount = 0;
        pcre2_real_match_data_8* matchData = nullptr;
        size_t* ovector = nullptr;
        void release();
    };

    PcreRegex() = default;
    PcreRegex(const PcreRegex&) = delete;
    PcreRegex& operator=(const PcreRegex&) = delete;

    // Makes the general, compile and match contexts; false when memory is short.
    bool createContexts();
    // Compiles with options | kAlwaysOptions; false when PCRE2 rejects the pattern, when
    // the contexts are missing, or when compiling went too deep for the machine's stack
    // (stackExhausted then tells).
    bool compile(const char* pattern, size_t length, uint32_t options);
    // From byte start: the pair count on a match, PCRE2's negative code otherwise.
    int match(const char* subject, size_t length, size_t start, uint32_t options, MatchState* state) const;
    int patternInfo(uint32_t what, void* where) const;
    // The text of group number as a new NUL-terminated block of the data partition
    // (freed with freeSubstring), or -1.
    int copySubstring(MatchState* state, uint32_t number, char** out) const;
    static void freeSubstring(char* text);
    pcre2_real_code_8* code() const { return m_code; }
    // Frees the code and contexts unless this adapter only borrows them.
    void release();
    void setNotOwner(bool v) { m_notOwner = v; }
    // Uses owner's code and contexts without owning them; owner must outlive this.
    void borrowFrom(const PcreRegex& owner) {
        m_code = owner.m_code;
        m_general = owner.m_general;
        m_compile = owner.m_compile;
        m_match = owner.m_match;
        m_notOwner = true;
    }
    bool stackExhausted() const { return m_stackExhausted; }

    // PCRE2's compile-time nesting callback: stops compiling when the native stack is
    // below the limit of the machine marked on this thread.
    static int recursionGuard(uint32_t depth, void* data);

private:
    bool m_notOwner = false;
    bool m_stackExhausted = false;
    pcre2_real_code_8* m_code = nullptr;
    pcre2_real_general_context_8* m_general = nullptr;
    pcre2_real_compile_context_8* m_compile = nullptr;
    pcre2_real_match_context_8* m_match = nullptr;
};

}  // namespace corvex
