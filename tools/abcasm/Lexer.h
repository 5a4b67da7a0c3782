// Splits assembler source into tokens. Newlines are tokens: instructions end with them.
#pragma once

#include <string>
#include <vector>

namespace abcasm {

struct Token {
    enum Kind { Ident, Directive, Number, String, Punct, Newline, End };
    Kind kind = End;
    std::string text;  // identifier, directive without its dot, number as written, decoded string, punctuation
    int line = 0;
    int column = 0;
    const std::string* file = nullptr;  // the name given to tokenize, which must outlive the token
    bool is(Kind k, const char* t) const { return kind == k && text == t; }
    bool punct(const char* t) const { return is(Punct, t); }
};

// Throws AsmError for a character or literal it cannot read. Tokens point at `file`.
std::vector<Token> tokenize(const std::string& file, const std::string& source);

}  // namespace abcasm
