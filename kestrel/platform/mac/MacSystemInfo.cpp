/*
 * Gathers what the player reports about its host and finds the texts its interface shows. A text
 * lookup turns a table number and id into a key, lists the folders that may hold the table, then
 * reads a GLib key file per folder and language until one yields a text. The chosen language feeds
 * that lookup as well as the language tag, the capabilities and the server string, so an override
 * changes them together. The strings folder and the override are process-wide state behind one
 * mutex. The rest describes the system and main display and hands URLs to desktop programs.
 */
#include "kestrel/platform/mac/MacSystemInfo.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "host/PlatformSystem.h"
#include "kestrel/swf/LoadUrl.h"

namespace macsysinfo {

namespace {

// Position is meaning here: message id n is entry n - 1, so id 1 is IDS_CONSOLE_CASE and id 4 is
// IDS_CONSOLE_TITLE. A key inserted in the middle shifts the id of every key after it.
const char* const kConsoleKeys[kConsoleMessageCount] = {
    "IDS_CONSOLE_CASE", "IDS_CONSOLE_SANDBOX", "IDS_CONSOLE_NOT_PERMITTED", "IDS_CONSOLE_TITLE",
    "IDS_CONSOLE_FSCOMMAND_HALTED", "IDS_CONSOLE_URL_HALTED", "IDS_CONSOLE_SECURITY_CONTEXT",
    "IDS_CONSOLE_SECURITY_NULL", "IDS_CONSOLE_SECURITY_PLAYER", "IDS_CONSOLE_WARN_NO_PROP",
    "IDS_CONSOLE_WARN_NOT_A_FUNC", "IDS_CONSOLE_WARN_NOT_DEFINED", "IDS_CONSOLE_WARN_400", "IDS_CONSOLE_WARN_401",
    "IDS_CONSOLE_WARN_402", "IDS_CONSOLE_WARN_403", "IDS_CONSOLE_WARN_404", "IDS_CONSOLE_WARN_405",
    "IDS_CONSOLE_WARN_406", "IDS_CONSOLE_WARN_500", "IDS_CONSOLE_WARN_501", "IDS_CONSOLE_WARN_502",
    "IDS_CONSOLE_WARN_503", "IDS_CONSOLE_WARN_504", "IDS_CONSOLE_WARN_505", "IDS_CONSOLE_WARN_NO_CONNECT",
    "IDS_CONSOLE_WARN_FAIL_ALLOCATE_URL", "IDS_CONSOLE_WARN_CORRUPT_DATA", "IDS_CONSOLE_WARN_FAIL_PLACE",
    "IDS_CONSOLE_WARN_FAIL_PLACE_MISSING_CHAR", "IDS_CONSOLE_WARN_FTP_FILE", "IDS_CONSOLE_WARN_HTTP_REQUEST",
    "IDS_CONSOLE_WARN_HTTP_QUERY", "IDS_CONSOLE_WARN_HTTP_SEND", "IDS_CONSOLE_WARN_NET_CONNECT",
    "IDS_CONSOLE_WARN_NET_OPEN", "IDS_CONSOLE_WARN_UNKNOWN_DOWNLOAD_TYPE", "IDS_CONSOLE_WARN_BAD_PORT",
    "IDS_CONSOLE_WARN_WARNING_LIMIT", "IDS_CONSOLE_WARN_UNDECLARED_PROP", "IDS_CONSOLE_WARN_UNDECLARED_VAR",
    "IDS_CONSOLE_WARN_SOCKET_ERROR", "IDS_CONSOLE_WARN_STACK", "IDS_CONSOLE_WARN_HOST",
    "IDS_CONSOLE_WARN_GENERIC_HOST", "IDS_CONSOLE_WARN_EXCEPTION", "IDS_CONSOLE_WARN_HTTP_STATUS",
    "IDS_CONSOLE_WARN_NO_URL", "IDS_CONSOLE_SECURITY_DIALOG", "IDS_CONSOLE_LOCAL_OUTBOUND",
    "IDS_CONSOLE_LOCAL_INBOUND", "IDS_CONSOLE_WARN_AVM1_LOADED_AVM2", "IDS_CONSOLE_WINDOW_HALTED",
    "IDS_CONSOLE_ALLOW_NETWORK", "IDS_CONSOLE_NO_POLICY_FILE", "IDS_CONSOLE_BAD_POLICY_FILE",
    "IDS_CONSOLE_PREFIX_OK", "IDS_CONSOLE_PREFIX_WARNING", "IDS_CONSOLE_PREFIX_ERROR",
    "IDS_CONSOLE_GOOD_POLICY_FILE", "IDS_CONSOLE_BAD_POLICY_FILE_TYPE", "IDS_CONSOLE_NO_POLICY_FILE_TYPE",
    "IDS_CONSOLE_POLICY_FILE_NO_HEADERS", "IDS_CONSOLE_POLICY_FILE_REDIRECT",
    "IDS_CONSOLE_POLICY_FILE_CROSS_DOMAIN", "IDS_CONSOLE_TOP_URL", "IDS_CONSOLE_META_POLICY_HDR_UNKNOWN",
    "IDS_CONSOLE_META_POLICY_HDR_FTP", "IDS_CONSOLE_META_POLICY_HDR_CONFLICT", "IDS_CONSOLE_META_POLICY_HDR_PREV",
    "IDS_CONSOLE_POLICY_FILE_NONE_THIS_RSP", "IDS_CONSOLE_POLICY_FILE_SITE_NONMASTER",
    "IDS_CONSOLE_META_POLICY_BAD_BY_TYPE", "IDS_CONSOLE_META_POLICY_BAD_BY_FTP",
    "IDS_CONSOLE_META_POLICY_BAD_THIS_RESPONSE", "IDS_CONSOLE_META_POLICY_FILE_UNKNOWN",
    "IDS_CONSOLE_META_POLICY_FILE_PREV", "IDS_CONSOLE_META_POLICY_DEFAULT", "IDS_CONSOLE_POLICY_FILE_SOCK_NONE_NO",
    "IDS_CONSOLE_POLICY_FILE_SOCK_TIMEOUT", "IDS_CONSOLE_META_POLICY_IMPLICIT", "IDS_CONSOLE_META_POLICY_REJECT",
    "IDS_CONSOLE_POLICY_FILE_TOO_BIG", "IDS_CONSOLE_MASTER_SELF_INVALIDATED",
    "IDS_CONSOLE_POLICY_FILE_BAD_PORT_SPEC", "IDS_CONSOLE_POLICY_FILE_BAD_ALLOW",
    "IDS_CONSOLE_REQUEST_ALLOWED_BY_POLICY", "IDS_CONSOLE_REQUEST_DENIED_NO_POLICY",
    "IDS_CONSOLE_SOCKET_UNAVAILABLE", "IDS_CONSOLE_NO_ASFUNCTION", "IDS_CONSOLE_POLICY_BAD_SECURE_ATTR",
    "IDS_CONSOLE_POLICY_SOCK_SECURE_ATTR", "IDS_CONSOLE_POLICY_REASON_DATA", "IDS_CONSOLE_POLICY_REASON_HEADERS",
    "IDS_CONSOLE_QUESTIONABLE_SCRIPTING", "IDS_CONSOLE_WARN_ALLOW_NEVER", "IDS_CONSOLE_WARN_ALLOW_SAMEDOM",
    "IDS_CONSOLE_WARN_3D_SURFACE_TOO_BIG", "IDS_CONSOLE_WARN_FILTER_TOO_BIG", "IDS_CONSOLE_FORCE_DOWNLOAD_WAS_SET",
    "IDS_CONSOLE_USER_ACTION_REQUIRED", "IDS_LOCALCONNECTION_USERSCOPED_LOCKED",
    "IDS_CONSOLE_POLICY_FILE_BAD_PF_URL", "IDS_CONSOLE_POLICY_FILE_BAD_DATA_URL",
};
// UIStringKey states the upper bound of 3 itself, so a key added here stays out of reach until
// that bound grows too. The same holds for the next table.
const char* const kChooserKeys[] = {"IDS_FILE_CHOOSER_TITLE", "IDS_DIR_CHOOSER_TITLE", "IDS_CHOOSER_SELECT_BUTTON"};
const char* const kFileTransferKeys[] = {"IDS_FILE_UPLOAD_CHOOSER", "IDS_FILE_UPLOAD_CHOOSER_MULTI_SELECT",
                                         "IDS_FILE_DOWNLOAD_SAVE"};

// The string table's name, its folder below the data folders and its group in each file.
constexpr char kStringTable[] = "PlayerUILocalizable";
constexpr char kDataFolder[] = "kestrel-player";

// Kept apart from the word after it because GetOSName joins the two with either a blank or "%20".
constexpr char kOSName[] = "Mac";
constexpr char kOSWord[] = "OS";

// The 64-bit address size the player reports.
constexpr int32_t kAddressSize = 64;

// Guards the two strings below. It is not recursive, so UILanguage and StringFolders must not be
// called with it held; LocalizedString calls them one after the other, and each takes it for
// itself.
std::mutex gLock;
// Empty means no extra folder is searched.
std::string gStringsFolder;
// Empty means the platform's language is used.
std::string gLanguageOverride;

// Every folder a string table may be in, most specific first. The tests' folder holds the
// interface table; other tables are its siblings.
std::vector<std::string> StringFolders(const char* table)
{
    std::vector<std::string> folders;
    {
        std::lock_guard<std::mutex> hold(gLock);
        if (!gStringsFolder.empty()) {
            if (std::strcmp(table, kStringTable) == 0) {
                folders.push_back(gStringsFolder);
            } else {
                // With the folder "/t/PlayerUILocalizable", a table "Other" is looked for in
                // "/t/Other".
                gchar* parent = g_path_get_dirname(gStringsFolder.c_str());
                gchar* sibling = g_build_filename(parent, table, nullptr);
                folders.push_back(sibling);
                g_free(sibling);
                g_free(parent);
            }
        }
    }
    // The path is copied into the vector's string, so the GLib buffer can be freed at once.
    auto add = [&](const char* base) {
        gchar* path = g_build_filename(base, kDataFolder, table, nullptr);
        folders.push_back(path);
        g_free(path);
    };
    // The user's folder comes before the system's, so a text found there wins.
    add(g_get_user_data_dir());
    for (const gchar* const* d = g_get_system_data_dirs(); *d; ++d) add(*d);
    // Beside the program: <prefix>/bin/kestrel-player reads <prefix>/share.
    if (gchar* self = g_file_read_link("/proc/self/exe", nullptr)) {
        gchar* bin = g_path_get_dirname(self);
        // The ".." stays in the path for the file system to resolve: "/opt/k/bin" gives
        // "/opt/k/bin/../share".
        gchar* share = g_build_filename(bin, "..", "share", nullptr);
        add(share);
        g_free(share);
        g_free(bin);
        g_free(self);
    }
    return folders;
}

// The text of a key in a language's file of a folder; "" when missing.
std::string LookUp(const std::string& folder, const std::string& language, const char* table, const char* key)
{
    gchar* file = g_build_filename(folder.c_str(), (language + ".ini").c_str(), nullptr);
    GKeyFile* keys = g_key_file_new();
    std::string text;
    // A file that is missing or does not parse, or a key that is absent, leaves the text empty,
    // and the caller goes on to its next candidate.
    if (g_key_file_load_from_file(keys, file, G_KEY_FILE_NONE, nullptr)) {
        if (gchar* value = g_key_file_get_string(keys, table, key, nullptr)) {
            // A value that repeats its key is no translation.
            if (std::strcmp(value, key) != 0) text = value;
            g_free(value);
        }
    }
    g_key_file_free(keys);
    g_free(file);
    return text;
}

} // namespace

// Ids count from 1. An unknown table or an id out of range, 0 included, gives null; chooser id 3
// gives entry 2.
const char* UIStringKey(int32_t table, int32_t id)
{
    switch (table) {
    case kConsoleMessageTable: return id >= 1 && id <= kConsoleMessageCount ? kConsoleKeys[id - 1] : nullptr;
    case kChooserTable: return id >= 1 && id <= 3 ? kChooserKeys[id - 1] : nullptr;
    case kFileTransferTable: return id >= 1 && id <= 3 ? kFileTransferKeys[id - 1] : nullptr;
    default: return nullptr;
    }
}

// An empty folder takes the setting back. Nothing is cached, so the next lookup already uses the
// new value.
void SetUIStringsFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> hold(gLock);
    gStringsFolder = folder;
}

// Empty both when the id has no key and when no folder has a text for it.
std::string GetLocalizedUIString(int32_t table, int32_t id)
{
    const char* key = UIStringKey(table, id);
    return key ? LocalizedString(key, "") : "";
}

std::string LocalizedString(const char* key, const char* defaultValue)
{
    return LocalizedString(kStringTable, key, defaultValue);
}

// Folders are the outer loop, so an English text in an earlier folder wins over a translated one
// in a later folder. For "fr" the order is fr.ini then en.ini of the first folder, then fr.ini of
// the second. The default must not be null, since a string is built from it.
std::string LocalizedString(const char* table, const char* key, const char* defaultValue)
{
    const std::string language = UILanguage();
    for (const std::string& folder : StringFolders(table)) {
        for (const std::string& lang : {language, std::string("en")}) {
            std::string text = LookUp(folder, lang, table, key);
            if (!text.empty()) return text;
        }
    }
    return defaultValue;
}

// Null or "" removes the override. The code is stored unchecked; UILanguage tests it on each call.
void SetLanguageOverride(const char* code)
{
    std::lock_guard<std::mutex> hold(gLock);
    gLanguageOverride = code ? code : "";
}

std::string UILanguage()
{
    std::string chosen;
    {
        // Copied out so that the platform is asked without the lock held.
        std::lock_guard<std::mutex> hold(gLock);
        chosen = gLanguageOverride;
    }
    if (chosen.empty()) return PlatformGetUILanguage();
    // An unsupported override gives English, not the platform's language.
    return PlatformIsSupportedLanguage(chosen.c_str()) ? chosen : "en";
}

// Codes written with an underscore become hyphenated tags; those not listed pass through
// unchanged.
std::string GetLanguageTag()
{
    const std::string language = UILanguage();
    if (language == "en_gb") return "en-GB";
    if (language == "pt_pt") return "pt-PT";
    if (language == "xu") return "en";
    return language;
}

// The packed version holds three 16-bit fields, lowest first: 0x0003000F000A gives 10, 15 and 3,
// hence "Mac OS 10.15.3", or "Mac%20OS%2010.15.3" when encoded.
std::string GetOSName(bool urlEncoded)
{
    const uint64_t v = PlatformGetOSVersionPacked();
    const std::string space = urlEncoded ? "%20" : " ";
    return std::string(kOSName) + space + kOSWord + space + std::to_string(v & 0xFFFF) + "." +
           std::to_string((v >> 16) & 0xFFFF) + "." + std::to_string((v >> 32) & 0xFFFF);
}

bool Supports64BitProcesses()
{
    // This program is one.
    return sizeof(void*) == 8;
}

// Starts with "&" so that it can follow earlier parameters, and its blanks are already written as
// "%20". The screen size is the caller's, not read from the display here.
std::string GetServerStringTail(int32_t screenWidth, int32_t screenHeight)
{
    auto flag = [](bool b) { return b ? "t" : "f"; };
    return "&M=Orvane%20Macintosh&R=" + std::to_string(screenWidth) + "x" + std::to_string(screenHeight) +
           "&COL=color&AR=1.0&OS=" + GetOSName(true) + "&ARCH=x86&L=" + UILanguage() + "&PR32=" + flag(true) +
           "&PR64=" + flag(Supports64BitProcesses()) + "&CAS=" + std::to_string(kAddressSize);
}

// Both results are set to 0 first and stay so without a display or monitor, so neither pointer may
// be null.
void MainDisplaySize(int32_t* width, int32_t* height)
{
    *width = *height = 0;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // A display may name no primary monitor; its first one then stands in.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area{};
    // GDK measures in application pixels: a monitor 3840 pixels wide at scale 2 reports 1920.
    gdk_monitor_get_geometry(monitor, &area);
    *width = area.width;
    *height = area.height;
}

void FillCapabilities(CapabilitySink& sink, int32_t rootMovieVersion)
{
    int32_t width = 0, height = 0;
    MainDisplaySize(&width, &height);
    sink.SetNumber("screenResolutionX", width);
    sink.SetNumber("screenResolutionY", height);
    sink.SetNumber("pixelAspectRatio", 1);
    // Plain blanks here, unlike the encoded form in the server string.
    sink.SetString("os", GetOSName(false));
    sink.SetString("cpuArchitecture", "x86");
    sink.SetNumber("cpuAddressSize", kAddressSize);
    // Movies of version 9 on know the maker by its present name.
    sink.SetString("manufacturer", rootMovieVersion > 8 ? "Orvane Macintosh" : "Tallowick Macintosh");
    sink.SetString("screenColor", "color");
    sink.SetString("language", UILanguage());
    sink.SetBoolean("hasIME", true);
    sink.SetBoolean("supports32BitProcesses", true);
    sink.SetBoolean("supports64BitProcesses", Supports64BitProcesses());
}

// A null URL counts as empty. "page?x=1" with the query "x=1" already ends in it and stays as it
// is.
std::string BrowserURL(const char* url, const char* query)
{
    // Leading blanks.
    const char* start = url ? url : "";
    while (*start == '\t' || *start == '\n' || *start == '\r' || *start == ' ') ++start;
    std::string text = start;
    // The query, once, joined to one the URL has and kept ahead of its fragment.
    if (query) {
        const size_t q = std::strlen(query);
        // The size test comes first because the subtraction would wrap for a text shorter than the
        // query. An empty query matches any ending, so it adds nothing.
        if (!(text.size() >= q && text.compare(text.size() - q, q, query) == 0))
            text = loadurl::AppendQuery(text, query, false);
    }
    return text;
}

bool OpenURLInDefaultBrowser(const char* url, const char* query)
{
    const std::string text = BrowserURL(url, query);
    // A URL that does not parse is not opened.
    if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr)) return false;
    // The list points into the text without copying it, so the text must outlive the launch, and
    // only the list's cells are freed afterwards.
    GList* uris = g_list_append(nullptr, const_cast<char*>(text.c_str()));
    // Stays false when no program is registered for "http".
    bool opened = false;
    // Schemes ignore case, so "MAILTO:" is taken as mail too.
    if (g_ascii_strncasecmp(text.c_str(), "mailto:", 7) == 0) {
        // Mail goes to the program that handles the scheme.
        opened = g_app_info_launch_default_for_uri(text.c_str(), nullptr, nullptr);
    } else if (GAppInfo* browser = g_app_info_get_default_for_uri_scheme("http")) {
        // Any other URL goes to the browser, whatever program its own scheme or file type names.
        opened = g_app_info_launch_uris(browser, uris, nullptr, nullptr);
        // The lookup handed over a reference, which is released here whether or not the launch
        // succeeded.
        g_object_unref(browser);
    }
    g_list_free(uris);
    return opened;
}

}  // namespace macsysinfo
