#pragma once
// Plain and rich text on the desktop's clipboard (the CLIPBOARD selection of the default
// display), for the classic clipboard services of scripts and text fields. Texts handed out
// are blocks of FixedMalloc's data partition; the caller keeps them until it frees them.
#include <cstdint>

// The private clipboard type of the player's own rich text (a text field's markup).
constexpr const char kRichTextClipboardType[] = "OrvaneKestrelPlayerRichText";

bool PlatformClipboardHasText();
// Frees the previous text held in *buffer and stores there a copy of the clipboard's text (null
// when there is none): UTF-8, or the system code page for movies of version 5 and below.
// Returns *buffer.
const char* PlatformGetClipboardText(char** buffer, int32_t movieVersion);
// Puts text on the clipboard: UTF-8 for movies of version 6 and above, the system code page
// below. Null or empty text changes nothing.
void PlatformSetClipboardText(const char* text, int32_t movieVersion);
// A copy of the rich text the player put on the clipboard, or null.
char* PlatformGetClipboardRichText();
// Puts the rich text under the private type and the plain text as the clipboard's text.
void PlatformSetClipboardRichText(const char* richText, const char* plainText);
// Frees a text the functions above handed out; null is allowed.
void PlatformFreeClipboardText(char* text);
