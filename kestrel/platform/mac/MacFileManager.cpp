/*
 * Finds the folders a player stores things in, makes temporary files, marks downloads, and moves,
 * removes and converts paths for the rest of the platform layer. Folder requests go through a
 * lookup by domain and folder code in which an empty string means "no such folder";
 * PlatformGetFolder turns that into false and composes the rest. The methods keep no state of
 * their own and report failure by their return value, some with an error number too. Strings that
 * GLib or the C library allocate are copied into std::string and freed on the spot.
 */
#include "kestrel/platform/mac/MacFileManager.h"

#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "kestrel/platform/mac/MacCorePlayer.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/FileOriginMarks.h"
#include "kestrel/platform/host/UserFolders.h"

namespace {

constexpr char kMakerFolder[] = "Tallowick";
constexpr char kCacheMakerFolder[] = "Orvane";
constexpr char kProductFolder[] = "Kestrel Player";
constexpr char kTempTemplate[] = "KestrelTmp.XXXXXX";

// Puts one separator between parts, so "/home/u/.config" and "Tallowick" give
// "/home/u/.config/Tallowick". A later part that is absolute would replace everything before it,
// so parts after the first must be relative.
std::string Join(std::initializer_list<std::string> parts)
{
    std::filesystem::path p;
    for (const std::string& part : parts) p /= part;
    return p.string();
}

} // namespace

bool MacFileManager::GetPreferencesFolder(std::string* out) const
{
    out->clear();
    const char* config = g_get_user_config_dir();
    if (!config || !*config) return false;
    *out = Join({config, kMakerFolder, kProductFolder});
    return true;
}

bool MacFileManager::GetCacheFolder(std::string* out) const
{
    out->clear();
    std::string cache;
    if (!PlatformGetFolder(kUserDomain, kCachesFolder, &cache)) return false;
    *out = Join({cache, kCacheMakerFolder, kProductFolder});
    return true;
}

bool MacFileManager::GetConfigurationFolder(std::string* out) const
{
    out->clear();
    std::string support;
    if (!PlatformGetFolder(kLocalDomain, kApplicationSupportFolder, &support)) return false;
    *out = Join({support, kMakerFolder});
    return true;
}

bool MacFileManager::MapWritablePath(const std::string& in, std::string* out, CorePlayer* player) const
{
    *out = in;
    if (!player) player = MacCorePlayer::EnteredPlayer();
    // With a temporary folder of /tmp, a sandboxed player's "/home/u/save/a.txt" becomes
    // "/tmp/a.txt". With no player given and none entered, the path stays as it came.
    if (player && player->IsSandboxed()) *out = Join({g_get_tmp_dir(), std::filesystem::path(in).filename().string()});
    return true;
}

bool MacFileManager::ToVolumePath(std::string* path) { return ToStoragePath(path); }

bool MacFileManager::HasQuarantine(const std::string& file) const
{
    return HasFileOrigin(file);
}

bool MacFileManager::SetQuarantine(const std::string& file, const std::string& dataURL, const std::string& originURL,
                                   bool set) const
{
    // Already as asked.
    if (HasQuarantine(file) == set) return true;
    // Reached only when the state has to change, so a file that already carries marks keeps the
    // URLs it has.
    return set ? MarkFileOrigin(file, dataURL, originURL) : ClearFileOrigin(file);
}

bool MacFileManager::CreateTempFile(std::string* out) const
{
    std::string path = Join({g_get_tmp_dir(), kTempTemplate});
    // mkstemp writes the chosen name over the X's in place, which is why it gets the string's own
    // buffer, and creates the file in the same step so that no other process can take the name.
    const int fd = mkstemp(path.data());
    if (fd < 0) return false;
    if (close(fd) != 0) return false;
    *out = path;
    return true;
}

namespace {

const char* UserSpecialFolder(int32_t directory)
{
    switch (directory) {
    case kDocumentsFolder: return g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    case kDesktopFolder: return g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
    case kDownloadsFolder: return g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    case kMoviesFolder: return g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS);
    case kMusicFolder: return g_get_user_special_dir(G_USER_DIRECTORY_MUSIC);
    case kPicturesFolder: return g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    case kSharedPublicFolder: return g_get_user_special_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
    default: return nullptr;
    }
}

// An empty result stands for a folder the domain does not have, and the network and system domains
// have none.
std::string FolderOf(int32_t domain, int32_t directory)
{
    if (domain == kUserDomain) {
        switch (directory) {
        case kApplicationsFolder:
        case kLibraryFolder:
        case kApplicationSupportFolder: return g_get_user_data_dir();
        case kCachesFolder: return g_get_user_cache_dir();
        case kTrashFolder: return Join({g_get_user_data_dir(), "Trash"});
        default: {
            const char* special = UserSpecialFolder(directory);
            // GLib gives null for a user folder that is not configured, and a std::string must not
            // be built from null.
            return special ? special : "";
        }
        }
    }
    if (domain == kLocalDomain) {
        switch (directory) {
        case kApplicationsFolder: return "/opt";
        case kApplicationSupportFolder: {
            // The list ends with a null pointer, so a null first element means it is empty.
            const gchar* const* dirs = g_get_system_config_dirs();
            return dirs && dirs[0] ? dirs[0] : "";
        }
        case kLibraryFolder: {
            const gchar* const* dirs = g_get_system_data_dirs();
            return dirs && dirs[0] ? dirs[0] : "";
        }
        case kCachesFolder: return "/var/cache";
        default: return "";
        }
    }
    return "";
}

} // namespace

bool PlatformGetFolder(int32_t domain, int32_t directory, std::string* out)
{
    const std::string folder = FolderOf(domain, directory);
    if (folder.empty()) return false;
    // Normalizing gives null when the path is not valid UTF-8; the bytes are then passed on
    // unchanged, and g_free accepts the null.
    gchar* composed = g_utf8_normalize(folder.c_str(), -1, G_NORMALIZE_NFC);
    *out = composed ? composed : folder;
    g_free(composed);
    return true;
}

bool PlatformPathFromURL(const std::string& url, std::string* path)
{
    gchar* name = g_filename_from_uri(url.c_str(), nullptr, nullptr);
    if (!name) return false;
    *path = name;
    g_free(name);
    return true;
}

bool PlatformMakeFileURL(const std::string& path, bool isDirectory, std::string* url)
{
    if (path.empty()) return false;
    // Fails for an item that does not exist. The buffer comes from malloc, so it is released with
    // free and not g_free.
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return false;
    std::string resolved = real;
    free(real);
    if (isDirectory && resolved.back() != '/') resolved += '/';
    gchar* uri = g_filename_to_uri(resolved.c_str(), nullptr, nullptr);
    if (!uri) return false;
    *url = uri;
    g_free(uri);
    return true;
}

uint32_t PlatformGetHFSTypeCode(const std::string&) { return 0; }

bool PlatformRemoveItem(const std::string& path, int32_t* error)
{
    std::error_code ec;
    // remove_all counts what it removed, so a missing item gives 0 and is reported as a failure.
    // On an error the count is the largest value of its type, which also passes "> 0", so ec has
    // to be tested as well.
    const bool removed = !path.empty() && std::filesystem::remove_all(path, ec) > 0 && !ec;
    *error = removed ? 0 : kFileIOError;
    return removed;
}

bool PlatformMoveItem(const std::string& from, const std::string& to, int32_t* error)
{
    *error = kFileIOError;
    std::error_code ec;
    // symlink_status looks at a link itself, so a dangling link can be moved and also counts as an
    // existing target. The target check is needed because rename would silently replace a file.
    if (from.empty() || to.empty() || !std::filesystem::exists(std::filesystem::symlink_status(from, ec)) ||
        std::filesystem::exists(std::filesystem::symlink_status(to, ec)))
        return false;
    std::filesystem::rename(from, to, ec);
    if (ec == std::errc::cross_device_link) {
        // Another file system: a copy, then the original goes.
        ec.clear();
        std::filesystem::copy(from, to, std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, ec);
        // The original is removed only after a complete copy, so a failed copy does not lose it.
        if (!ec) std::filesystem::remove_all(from, ec);
    }
    if (ec) return false;
    *error = 0;
    return true;
}

bool PlatformIsOnMountedVolume(const char* path)
{
    // The process's root is a mounted volume for as long as the process runs, and its folder "/"
    // begins every absolute path. The kernel's mount table cannot tell that: in a chroot it names
    // the mount point of the chroot's parent, not "/".
    return path && path[0] == '/';
}
