#include "kestrel/platform/host/UserFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

std::string UserDataFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return data;
    const char* home = std::getenv("HOME");
    std::string base;
    if (home && home[0] == '/') {
        base = home;
    } else if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/') {
        base = entry->pw_dir;
    } else {
        return {};
    }
    return base + "/.local/share";
}

std::string PlayerStorageFolder()
{
    std::string data = UserDataFolder();
    if (data.empty()) return {};
    return data + "/Tallowick/Kestrel Player";
}
