#pragma once
// A small layer of byte-pattern operations over the regular-expression engine, for the checks
// the player makes of request bodies. Patterns are printf formats expanded with the arguments;
// option letters: 'i' caseless, 'm' multi-line, 's' dot matches newlines, 'x' extended. Each
// call compiles its pattern anew; nothing is kept between calls.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vm/builtins/PcreRegex.h"

class PatternMatcher {
public:
    // The compiled pattern and the match of one Match call, kept for CopyGroup.
    struct State {
        corvex::PcreRegex regex;
        corvex::PcreRegex::MatchState match;
        int32_t groups = 0;
        State() = default;
        State(const State&) = delete;
        State& operator=(const State&) = delete;
        ~State() { Reset(); }
        void Reset();
    };

    // 0 when nothing matches (also for an empty subject), the count of captured pairs on a
    // match, -1 on a bad argument, an unknown option letter or a pattern that fails.
    static int32_t Match(const uint8_t* subject, size_t length, const char* options, State* state, const char* format,
                         ...) __attribute__((format(printf, 5, 6)));
    // The bytes of a group of the last match; its length, or -1.
    static int32_t CopyGroup(const uint8_t* subject, const State& state, int32_t group, std::vector<uint8_t>* out);
    // The bytes around the matches, in order: the number of pieces, or -1.
    static int32_t Split(const uint8_t* subject, size_t length, const char* options,
                         std::vector<std::vector<uint8_t>>* out, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    // The pieces joined with the replacement between each two: the number of replacements, or -1.
    static int32_t Replace(const uint8_t* subject, size_t length, const char* options, const uint8_t* replacement,
                           size_t replacementLength, std::vector<uint8_t>* out, const char* format, ...)
        __attribute__((format(printf, 7, 8)));
    // The bytes as a pattern that matches them literally: control and non-ASCII bytes as
    // "\xHH", letters, digits and '_' as they are, every other byte behind a backslash.
    // 1, or -1 for null bytes with a length.
    static int32_t EscapeLiteral(const uint8_t* bytes, size_t length, std::string* out);
};
