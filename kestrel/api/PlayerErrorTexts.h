// The player's error texts in the user's language.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kestrel_api {

// English, French, Japanese, Simplified Chinese: the rows of the machine's own texts too.
constexpr int32_t kPlayerErrorLanguages = 4;

// The player's text of the id in the language row (English where none is translated); null
// for an id that is not the player's.
const char* PlayerErrorTextIn(int32_t id, int32_t language);
// The language row of a user-interface language code ("en", "fr", "ja", "zh-CN"); any other
// code is English (0).
int32_t PlayerErrorLanguageForCode(const char* code);
// The English text of a player id with %1 ... %8 replaced by the arguments (a missing one by
// nothing), without the "Error #" prefix; empty for an id that is not the player's. For code
// that reports outside a script machine and for the tests.
std::string FormatPlayerErrorText(int32_t id, std::initializer_list<std::string_view> args);
// The translated ids, for the tests that hold them to the English table.
int32_t PlayerTranslatedErrorCount();
int32_t PlayerTranslatedErrorId(int32_t index);

} // namespace kestrel_api
