#pragma once
// The player's own menu and dialog texts, by id (4000 up) and language row.
#include <cstdint>

constexpr int32_t kLanguageRows = 36;

// The row of a user language code ("en-GB" and "pt-PT" are looked up in
// lower case, and so are "en_gb" and "pt_pt", as the desktop's settings and
// the administrator's DefaultLanguage write them); 0 (English) for a code
// that is not in the table.
int32_t PlayerUILanguageRow(const char* code);
// Null for an id that is not in the table or a row out of range.
const char* PlayerUIText(int32_t id, int32_t row);
