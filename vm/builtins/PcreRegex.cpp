/*
 * Compiles patterns and runs matches through PCRE2, using contexts whose memory callbacks draw on
 * the data partition. createContexts has to succeed before compile, and compile before match can
 * return anything but an error code. The outcome of a match lives in a MatchState passed in by the
 * caller: match fills it and copySubstring reads it afterwards.
 */
#include "vm/builtins/PcreRegex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "gc/FixedMalloc.h"
#include "vm/core/AvmCore.h"

namespace corvex {

namespace {

// PCRE2 reports a failed allocation as an error of the call, so its requests may fail
// instead of ending the process.
void* pcreAlloc(size_t size, void*) { return FixedMalloc::allocInPartition(size, FixedMalloc::kCanFail, FixedMalloc::kData); }
void pcreFree(void* p, void*) {
    if (p) FixedMalloc::freeInPartition(p, FixedMalloc::kData);
}

}  // namespace

// ovector points into the matchData block, so both are dropped together; the cleared state can be
// used for another match.
void PcreRegex::MatchState::release() {
    if (matchData) pcre2_match_data_free(matchData);
    matchData = nullptr;
    ovector = nullptr;
    pairCount = 0;
}

// On a partial failure the contexts already made stay in the members, where release finds them.
bool PcreRegex::createContexts() {
    m_general = pcre2_general_context_create(pcreAlloc, pcreFree, nullptr);
    if (!m_general) return false;
    m_compile = pcre2_compile_context_create(m_general);
    m_match = pcre2_match_context_create(m_general);
    return m_compile && m_match;
}

// Compares the address of a local with the stack limit, on a stack that grows downwards. A nonzero
// result makes pcre2_compile give up; a thread without a core has no limit to compare with and
// goes on.
int PcreRegex::recursionGuard(uint32_t, void* data) {
    AvmCore* core = AvmCore::currentThreadCore();
    if (!core) return 0;
    volatile char here = 0;
    if (reinterpret_cast<uintptr_t>(&here) >= core->stackLimit()) return 0;
    // Unwinding through PCRE2 would leak its compile memory: stop it here and let the
    // caller raise the error once PCRE2 has returned.
    static_cast<PcreRegex*>(data)->m_stackExhausted = true;
    return 1;
}

bool PcreRegex::compile(const char* pattern, size_t length, uint32_t options) {
    if (!m_compile) return false;
    m_stackExhausted = false;
    // Borrowers share the compile context, so the guard is set again for each compilation; the
    // flag then lands on the object that is compiling.
    pcre2_set_compile_recursion_guard(m_compile, recursionGuard, this);
    int error = 0;
    PCRE2_SIZE offset = 0;
    m_code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), length, options | kAlwaysOptions, &error, &offset,
                           m_compile);
    return m_code != nullptr;
}

int PcreRegex::match(const char* subject, size_t length, size_t start, uint32_t options, MatchState* state) const {
    if (!m_code) return PCRE2_ERROR_NULL;
    // The block is sized for the first pattern this state meets and then reused, so a state must
    // stay with one pattern.
    if (!state->matchData) {
        state->matchData = pcre2_match_data_create_from_pattern(m_code, m_general);
        if (!state->matchData) return PCRE2_ERROR_NOMEMORY;
    }
    const int rc =
        pcre2_match(m_code, reinterpret_cast<PCRE2_SPTR>(subject), length, start, options, state->matchData, m_match);
    if (rc < 0) return rc;
    state->ovector = pcre2_get_ovector_pointer(state->matchData);
    state->pairCount = pcre2_get_ovector_count(state->matchData);
    // Counts all groups of the pattern, not just those that took part: (a)|(b) on "a" gives 3,
    // although pcre2_match itself returned 2.
    return int(state->pairCount);
}

int PcreRegex::patternInfo(uint32_t what, void* where) const {
    return m_code ? pcre2_pattern_info(m_code, what, where) : PCRE2_ERROR_NULL;
}

int PcreRegex::copySubstring(MatchState* state, uint32_t number, char** out) const {
    *out = nullptr;
    if (!state->matchData) return -1;
    PCRE2_SIZE length = 0;
    // Fails for a group that does not exist or took no part in the match, while a group that
    // matched empty text goes on with length 0.
    if (pcre2_substring_length_bynumber(state->matchData, number, &length) != 0) return -1;
    char* buffer = static_cast<char*>(pcreAlloc(length + 1, nullptr));
    if (!buffer) return -1;
    PCRE2_SIZE size = length + 1;
    if (pcre2_substring_copy_bynumber(state->matchData, number, reinterpret_cast<PCRE2_UCHAR*>(buffer), &size) != 0) {
        pcreFree(buffer, nullptr);
        return -1;
    }
    *out = buffer;
    // size went in as the capacity and came back without the NUL: "abc" allocates 4 bytes and
    // returns 3.
    return int(size);
}

void PcreRegex::freeSubstring(char* text) { pcreFree(text, nullptr); }

void PcreRegex::release() {
    // A borrower keeps its pointers, since the owner frees what they point to.
    if (m_notOwner) return;
    if (m_code) pcre2_code_free(m_code);
    if (m_compile) pcre2_compile_context_free(m_compile);
    if (m_match) pcre2_match_context_free(m_match);
    if (m_general) pcre2_general_context_free(m_general);
    m_code = nullptr;
    m_compile = nullptr;
    m_match = nullptr;
    m_general = nullptr;
}

}  // namespace corvex
