// The virtual machine's error ids and their message texts in the four languages of
// error messages. Templates use %1, %2 and %3 for the message arguments.
#pragma once

#include <cstdint>

namespace corvex {

constexpr int32_t kErrorMessageCount = 168;

// kErrorMessageCount (id, index) pairs, sorted by ascending id.
extern const int32_t kErrorIdIndexPairs[2 * kErrorMessageCount];
// UTF-8 texts, language-major: the text of an index in language l is at
// l * kErrorMessageCount + index (0 English, 1 French, 2 Japanese, 3 Simplified Chinese).
extern const char* const kErrorMessageTexts[4 * kErrorMessageCount];

}  // namespace corvex
