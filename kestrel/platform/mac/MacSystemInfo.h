#pragma once
// The platform half of what the player reports about the system (the OS name, the server-string
// tail of the capabilities report, the language tag of web addresses), the player's localized
// interface strings, and opening a URL in the user's browser. Computed on request.
#include <cstdint>
#include <string>

#include "kestrel/player/Capabilities.h"

namespace macsysinfo {

// Tables of localized interface strings, by id.
constexpr int32_t kConsoleMessageTable = 1250;
constexpr int32_t kChooserTable = 1270;
constexpr int32_t kFileTransferTable = 1280;
constexpr int32_t kConsoleMessageCount = 104;

// The string key of an id in a table; null for an unknown table or id.
const char* UIStringKey(int32_t table, int32_t id);
// The localized text of an id in a table; "" when there is none (unknown table or id, or no
// translation of its key for the interface language or English).
std::string GetLocalizedUIString(int32_t table, int32_t id);
// The localized text of a key of the interface string table; the default value when the table
// has no translation of the key for the interface language or English.
std::string LocalizedString(const char* key, const char* defaultValue);
// The same for a key of another string table ("StandalonePlayerLocalizable", the menus of the
// standalone player), kept beside the interface table.
std::string LocalizedString(const char* table, const char* key, const char* defaultValue);
// Where the string tables are looked up first (tests); "" restores the usual places.
void SetUIStringsFolder(const std::string& folder);

// A language chosen over the system's; null or "" clears it.
void SetLanguageOverride(const char* code);
// The interface language: a supported override, else "en" for an unsupported one; without an
// override the system's.
std::string UILanguage();
// The language as web addresses carry it.
std::string GetLanguageTag();

// "Mac OS " and the OS version numbers; with urlEncoded the spaces are "%20".
std::string GetOSName(bool urlEncoded);
// Whether this machine runs 64-bit processes.
bool Supports64BitProcesses();
// The platform part of the capabilities server string for a screen of the given size.
std::string GetServerStringTail(int32_t screenWidth, int32_t screenHeight);
// The size of the main display; 0 by 0 without one.
void MainDisplaySize(int32_t* width, int32_t* height);

// The platform's properties of the capabilities report, in the order scripts list them; the
// maker's name depends on the version of the root movie's file.
void FillCapabilities(CapabilitySink& sink, int32_t rootMovieVersion);

// The URL a browser is sent: leading blanks skipped, "?" and the query appended unless the URL
// already ends with it.
std::string BrowserURL(const char* url, const char* query);
// Opens the URL in the user's web browser (a mailto: URL with the mail program); false for a URL
// that does not parse, no browser, or a launch that failed.
bool OpenURLInDefaultBrowser(const char* url, const char* query);

}  // namespace macsysinfo
