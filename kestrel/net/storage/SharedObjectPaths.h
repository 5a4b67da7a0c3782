#pragma once
// Where local shared objects live and how they are named: the two storage roots, the rules that
// turn a movie's URL, a shared object's name and an optional local path into the object's files
// and into the identity under which live objects are found again, and the walks that measure and
// delete a domain's storage. Names and paths come from movies and are untrusted: every path made
// here stays inside its storage root or is refused.
#include <cstdint>
#include <string>
#include <string_view>

// The storage folder and the two roots below it, computed on first use; a root that could not
// be made is tried again on the next request.
class StorageRoots {
public:
    explicit StorageRoots(std::string storageFolder) : storageFolder_(std::move(storageFolder)) {}
    const std::string& StorageFolder() const { return storageFolder_; }
    // The settings root (the storage folder itself, not created) or the shared-object root
    // ("#SharedObjects" and a folder of eight random characters, created); empty on failure.
    std::string Get(bool sharedObjects);

private:
    std::string storageFolder_;
    std::string settingsRoot_;
    std::string sharedRoot_;
};

// Sandbox kinds of a movie, as its security context gives them.
enum StorageSandbox : int32_t {
    kStorageSandboxRemote = 0,
    kStorageSandboxLocalWithFile = 1,
    kStorageSandboxLocalWithNetwork = 2,
    kStorageSandboxLocalTrusted = 3,
};

// Who asks for a shared object: the movie's URL (the domain URL), the URL its path comes from
// (the origin; the movie's URL when empty), its sandbox, whether its settings domain is the
// exact host, and whether it is the player's own system context.
struct StorageRequester {
    std::string url;
    std::string originUrl;
    int32_t sandbox = kStorageSandboxRemote;
    bool exactDomain = true;
    bool systemContext = false;
};

struct SharedObjectPaths {
    std::string settingsFile;
    std::string primaryFile;
    // The primary file when it exists, else the settings file when that exists, else empty.
    std::string existingFile;
    std::string settingsDomainDir;
    std::string primaryDomainDir;
    // "/" domain "/" escaped name "/" path: live objects with the same identity are one.
    std::string identity;
    // The settings root and the relative path before escaping: where older players kept it.
    std::string legacyFile;
    // Set only when the file is named by the long-path scheme; written into the file.
    std::string rawRelativePath;
};

// The paths of the shared object `name` for the requester; `overrideUrl` (may be empty) stands
// for the requester's URLs, `localPath` (null when absent) is the script's local path. With
// `checkFiles` both roots must exist and `existingFile` is found. False when the combination is
// refused (bad name, a local path that is no prefix of the movie's path, a path that climbs out
// of its root, a missing root, a reserved settings path); the outputs are then meaningless.
bool BuildSharedObjectPaths(StorageRoots& roots, const StorageRequester* requester, const std::string& overrideUrl,
                            const std::string* localPath, const std::string& name, bool checkFiles, bool secure,
                            bool wantLegacy, bool wantRaw, SharedObjectPaths* out,
                            const std::string* remoteUri = nullptr);

// Equal but for the case of ASCII letters.
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

// A remote shared object's URI (`remoteUri` above, null for a local object) is a connection's
// URI without its query: the last streaming URL inside the text, up to its '?' (a text with
// none is kept whole).
std::string StripRtmpQuery(const std::string& uri);
// The URI completes against the origin URL to a streaming URL whose path, less its first
// character, is a valid shared object name.
bool IsValidRemoteURI(const std::string& uri, const std::string& originUrl);
// The URI's path once completed against the origin URL; false when it does not complete.
bool RemoteUriPath(const std::string& uri, const std::string& originUrl, std::string* path);

bool IsValidSharedObjectName(std::string_view name);
// The file-name form of a name: ':' inside a leading bracketed IPv6 literal becomes '_',
// leading "./" pairs and '/' are dropped, and a name that still holds a '/' gets a leading '#'.
std::string EscapeSharedObjectName(std::string name);
// "##" and sixteen upper-case hexadecimal digits: two rotating sums over the lower-cased bytes.
std::string HashLongPath(std::string_view rawRelativePath);
// Components longer than 31 characters are cut into pieces of 30 characters, each closed by
// '#' and '/', keeping the last 31 together.
std::string SplitLongComponents(std::string_view path);
// Every byte 0x80 or above becomes its high hexadecimal digit, '#' and its low digit.
std::string EscapeHighBytes(std::string_view path);
// A path whose ".." segments (also written with escapes of '.', '/' and '\') climb above its
// first two segments.
bool ClimbsOutOfDomain(std::string_view path);
// Both non-empty, and the path, with '/' around it, begins (ASCII case-insensitively) with the
// prefix with '/' around it.
bool IsPathPrefix(std::string_view path, std::string_view prefix);

// The domain a movie's shared objects are filed under, from its URL: "local" for file URLs,
// else the sandbox's settings domain of the host (less its first label when not exact and it
// has at least two dots; numeric hosts whole, as written). False for a URL without a host
// fit for a path.
bool StorageSettingsDomain(const std::string& url, bool exact, std::string* out);

// The requester of a movie loaded from `url` with that file version, in the sandbox kind of its
// security context (`sandbox`, a kStorageSandbox value; -1 for a movie without one, whose local
// files are then local-with-file); exactSettings starts true from version 7 on.
StorageRequester MovieStorageRequester(const std::string& url, int32_t version, int32_t sandbox);
// The URL begins with "https:" (after white space, ASCII case-insensitively): secure shared
// objects are for such movies alone.
bool IsSecureStorageUrl(const std::string& url);
// Whether deleteAll and getDiskUsage of `url` reach the requester's own domain (the only one they
// may reach; the system context reaches every one).
bool IsOwnStorageDomain(const StorageRequester& requester, const std::string& url);

// Bytes stored under a folder: every file counts at least 1024 bytes, the excluded file
// (compared case-insensitively) not at all; clamped to 0..2147483647. 0 for a protected folder.
int32_t StorageTreeSize(StorageRoots& roots, const std::string& folder, const std::string& excludedFile,
                        bool recursive);
// Deletes the folder's files (and subfolders when recursive) and the folder; nothing for a
// protected folder. True when anything was removed.
bool DeleteStorageTree(StorageRoots& roots, const std::string& folder, bool recursive);
// The folders of the player's own settings, which movies can neither delete nor count.
bool IsProtectedStorageDirectory(StorageRoots& roots, const std::string& folder);

// The domain of the player's own settings pages, and the path below it they store under.
extern const char kReservedSettingsDomain[];
extern const char kSettingsScope[];
// The URL the player's settings are stored for: its shared objects are the settings host's.
std::string SettingsUrl();
