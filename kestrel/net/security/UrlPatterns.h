#pragma once
// The URL patterns the sandbox reads addresses by, matched by the regular-expression engine
// in extended mode (blanks in a pattern carry no meaning), on the bytes of the text.
#include <cstddef>
#include <string>

// The origin of a URL: scheme, "://" and authority (user information and port included).
// The end of the match, or 0 when the text has none.
size_t MatchOriginPrefix(const std::string& text);
// The prefix of a URL that an import context keeps: scheme, ":" and slashes (their end in
// groupEnd), then the host and its "/" (the whole match's end in wholeEnd).
bool MatchImportPrefix(const std::string& text, size_t* groupEnd, size_t* wholeEnd);
