#pragma once
// The player's own folders, temporary files, volume-qualified paths and the marks a saved
// download carries, and a few free file services. The desktop's Library folders are the XDG
// folders here: preferences under $XDG_CONFIG_HOME, caches under $XDG_CACHE_HOME, the
// machine-wide configuration under the first of $XDG_CONFIG_DIRS. A downloaded file is marked
// with the freedesktop origin attributes (user.xdg.origin.url, user.xdg.referrer.url) where the
// operating system marks it as quarantined.
#include <cstdint>
#include <string>

class CorePlayer;

class MacFileManager {
public:
    // The player's preferences folder ("Tallowick/Kestrel Player" below the user's
    // configuration folder); false when there is no home to put it in.
    bool GetPreferencesFolder(std::string* out) const;
    bool GetPreferencesFolderAppend(std::string* out) const { return GetPreferencesFolder(out); }
    // "Orvane/Kestrel Player" below the user's cache folder.
    bool GetCacheFolder(std::string* out) const;
    // The machine-wide configuration folder ("Tallowick" below the first system configuration
    // folder).
    bool GetConfigurationFolder(std::string* out) const;
    // Where a player may write `in`: itself, or for a sandboxed player the temporary folder and
    // the last component of `in`. Without `player`, the player the calling thread has entered.
    bool MapWritablePath(const std::string& in, std::string* out, CorePlayer* player = nullptr) const;
    // "Volume:rest" becomes "Volume_VOL:rest" (the first ':' only).
    static bool ToVolumePath(std::string* path);
    // Marks a downloaded file with where its data (dataURL) and the page that led to it
    // (originURL) came from, or removes the marks. True when the file ends up as asked.
    bool SetQuarantine(const std::string& file, const std::string& dataURL, const std::string& originURL,
                       bool set) const;
    bool HasQuarantine(const std::string& file) const;
    // A new empty file "KestrelTmp.XXXXXX" in the temporary folder.
    bool CreateTempFile(std::string* out) const;
};

// The script error number of a file I/O failure.
constexpr int32_t kFileIOError = 2038;

// Where standard folders are looked up: the user's own, or the machine's.
enum FolderDomain : int32_t {
    kUserDomain = 1,
    kLocalDomain = 2,
    kNetworkDomain = 4,
    kSystemDomain = 8,
};
// The standard folders by their desktop codes.
enum StandardFolder : int32_t {
    kApplicationsFolder = 1,
    kLibraryFolder = 5,
    kDocumentsFolder = 9,
    kDesktopFolder = 12,
    kCachesFolder = 13,
    kApplicationSupportFolder = 14,
    kDownloadsFolder = 15,
    kMoviesFolder = 17,
    kMusicFolder = 18,
    kPicturesFolder = 19,
    kSharedPublicFolder = 21,
    kTrashFolder = 102,
};
// The path of a standard folder in a domain, in composed form. The desktop's folders are the XDG
// ones: the user's Library and Application Support are $XDG_DATA_HOME, Caches $XDG_CACHE_HOME,
// the machine's Application Support the first of $XDG_CONFIG_DIRS, its Caches /var/cache, its
// Applications /opt; Documents, Desktop, Downloads, Movies, Music, Pictures and the shared folder
// are the user's XDG folders. False for a folder the domain does not have here.
bool PlatformGetFolder(int32_t domain, int32_t directory, std::string* out);

// The local path of a file URL; false for any other URL.
bool PlatformPathFromURL(const std::string& url, std::string* path);
// The file URL of an existing item, symbolic links and relative parts resolved; a directory's
// URL ends in '/'.
bool PlatformMakeFileURL(const std::string& path, bool isDirectory, std::string* url);
// Items here carry no type codes: 0.
uint32_t PlatformGetHFSTypeCode(const std::string& path);
// Removes a file or a whole folder; error 0 or kFileIOError.
bool PlatformRemoveItem(const std::string& path, int32_t* error);
// Moves an item, also across file systems; an existing target is not replaced.
bool PlatformMoveItem(const std::string& from, const std::string& to, int32_t* error);
// True when a mounted volume's folder (with a trailing '/') begins the path: the root volume's
// "/" begins every absolute one.
bool PlatformIsOnMountedVolume(const char* path);
