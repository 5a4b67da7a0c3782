/*
 * Builds folder paths from the environment, taking the home folder from the password database when
 * HOME is unset or relative. An empty string passed up means there is no home to build on; no
 * folder is checked for existence.
 */
#include "kestrel/platform/host/UserFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

std::string UserHomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return entry->pw_dir;
    return {};
}

std::string UserDataFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return data;
    const std::string home = UserHomeFolder();
    return home.empty() ? std::string() : home + "/.local/share";
}

std::string SystemConfigurationFolder() {
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    // "/a:/b" gives "/a"; an empty or relative first entry falls back to /etc/xdg.
    std::string first = dirs ? std::string(dirs).substr(0, std::string(dirs).find(':')) : std::string();
    if (first.empty() || first[0] != '/') first = "/etc/xdg";
    return first + "/Tallowick";
}

std::string PlayerStorageFolder() {
    std::string data = UserDataFolder();
    if (data.empty()) return {};
    return data + "/Tallowick/Kestrel Player";
}

bool ToStoragePath(std::string* path) {
    const size_t colon = path->find(':');
    // "/C:/a" becomes "/C_VOL:/a"; a path without ':' stays as it is.
    if (colon != std::string::npos) path->replace(colon, 1, "_VOL:");
    return true;
}
