/*
 * Turns a requester's URL and an object name into the places on disk where that object is stored,
 * and guards, measures and deletes such places. BuildSharedObjectPaths is the centre: it takes the
 * root folders from StorageRoots::Get and the domain from StorageSettingsDomain, checks and
 * escapes the name, then settles on plain paths or the long-path scheme. The tree functions ask
 * IsProtectedStorageDirectory before they touch a folder, and that in turn runs
 * BuildSharedObjectPaths on the settings URL. StorageRoots keeps a root once it is found, so later
 * calls agree on the same folders.
 */
#include "kestrel/net/storage/SharedObjectPaths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "host/PlatformSystem.h"
#include "kestrel/net/IPAddress.h"
#include "kestrel/net/rtmp/ResolveNetURL.h"
#include "kestrel/net/security/UrlResolution.h"
#include "kestrel/net/storage/SolFile.h"
#include "kestrel/net/storage/StorageFiles.h"
#include "kestrel/platform/host/UserFolders.h"

const char kReservedSettingsDomain[] = "settings.tallowick.info";
const char kSettingsScope[] = "/support/kestrelplayer/sys";

namespace {

constexpr char kSharedObjectsFolder[] = "#SharedObjects";
// Exactly 32 characters, so the low five bits of a random byte pick one evenly and never run past
// the end. I, O, 0 and 1 are left out.
constexpr char kRootAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr size_t kRootNameLength = 8;
// Storage of the player's own pages that the former maker's players kept for applications.
constexpr char kReservedAppStoragePath[] = "/support/kestrelplayer/app";
// Paths this long are too long for some file systems: they go by the long-path scheme.
constexpr size_t kLongPathLength = 256;
// The characters one path component may hold before SplitLongComponents breaks it up.
constexpr size_t kLongComponent = 31;

// Folds A to Z alone and ignores the locale, so the bytes of multi-byte characters pass through
// unchanged.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

size_t FindNoCase(std::string_view text, std::string_view what, size_t from) {
    for (size_t i = from; i + what.size() <= text.size(); ++i)
        if (EqualsNoCase(text.substr(i, what.size()), what)) return i;
    return std::string_view::npos;
}

// The parts of a URL that storage needs.
struct StorageUrl {
    // The URL up to its first '?'; a fragment may still be on it.
    std::string text;
    // Lower case, and empty when the text has no scheme.
    std::string scheme;
    // Lower case, without user part or port; the brackets of an IPv6 address stay.
    std::string host;
    // Case as written, cut at '#'.
    std::string path;
    bool IsFile() const { return scheme == "file"; }
};

StorageUrl ParseStorageUrl(std::string_view text) {
    StorageUrl u;
    const size_t query = text.find('?');
    // The query goes first, so that a ':', '/' or '@' inside it cannot pass for part of the scheme
    // or host.
    if (query != std::string_view::npos) text = text.substr(0, query);
    u.text = std::string(text);
    const size_t colon = text.find(':');
    bool hasScheme = colon != std::string_view::npos && colon > 0;
    for (size_t i = 0; hasScheme && i < colon; ++i) {
        const char c = text[i];
        hasScheme = std::isalpha(static_cast<unsigned char>(c)) ||
                    (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    }
    if (!hasScheme) {
        u.path = std::string(text.substr(0, text.find('#')));
        return u;
    }
    for (size_t i = 0; i < colon; ++i) u.scheme.push_back(LowerAscii(text[i]));
    std::string_view rest = text.substr(colon + 1);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const size_t end = rest.find_first_of("/\\#");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        // The last '@' counts, so a user part that itself holds an '@' is dropped whole.
        const size_t at = authority.rfind('@');
        if (at != std::string_view::npos) authority.remove_prefix(at + 1);
        // Colons inside brackets belong to the address; without brackets the first colon starts
        // the port.
        if (!authority.empty() && authority.front() == '[') {
            const size_t close = authority.find(']');
            authority = authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1);
        } else {
            authority = authority.substr(0, authority.find(':'));
        }
        for (char c : authority) u.host.push_back(LowerAscii(c));
    }
    const size_t fragment = rest.find('#');
    u.path = std::string(rest.substr(0, fragment));
    return u;
}

// Looks at the shape alone: four groups of digits between three dots. The size of a group is not
// checked, and a trailing dot fails because no digit follows it.
bool IsIpv4Literal(std::string_view host) {
    int dots = 0;
    bool digit = false;
    for (char c : host) {
        if (c == '.') {
            if (!digit) return false;
            ++dots;
            digit = false;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            digit = true;
        } else {
            return false;
        }
    }
    return dots == 3 && digit;
}

// A leading "[...]" literal not followed by a port: its length, else 0.
size_t LeadingIpv6Literal(std::string_view text) {
    if (text.empty() || text.front() != '[') return 0;
    const size_t close = text.find(']');
    // A closing bracket at position 1 means the empty "[]", which is no address.
    if (close == std::string_view::npos || close < 2) return 0;
    for (size_t i = 1; i < close; ++i) {
        const char c = text[i];
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return 0;
    }
    if (close + 1 < text.size() && text[close + 1] == ':') return 0;
    return close + 1;
}

// The part of a local movie's path its files are filed under: the path in its storage form, less
// its leading '/' and its first component.
std::string TrimmedPathFromFileUrl(const StorageUrl& u) {
    // A storage form of "/home/movies/a.swf" gives "movies/a.swf". A path with a single component
    // has nothing left and gives an empty string.
    std::string storage = u.path;
    ToStoragePath(&storage);
    std::string_view p = storage;
    for (int i = 0; i < 2 && !p.empty() && p.front() == '/'; ++i) p.remove_prefix(1);
    const size_t slash = p.find('/');
    if (slash == std::string_view::npos) return {};
    return std::string(p.substr(slash + 1));
}

// Cuts one component per level: "/a/b/c.sol" with 2 levels gives "/a". Empty when the slashes run
// out first.
std::string DirectoryOf(const std::string& path, int levels) {
    std::string out = path;
    for (int i = 0; i < levels; ++i) {
        const size_t slash = out.rfind('/');
        if (slash == std::string::npos) return {};
        out.erase(slash);
    }
    return out;
}

// stat follows links, so a link to a regular file counts as a file here, unlike in
// ListStorageFolder.
bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The entries of a folder, without "." and "..": name and whether it is a folder; entries that
// are neither file nor folder come with kind 2.
struct StorageEntry {
    std::string name;
    // 0 for a regular file, 1 for a folder.
    int kind = 0;
};

bool ListStorageFolder(const std::string& folder, std::vector<StorageEntry>* out) {
    out->clear();
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        int kind = 2;
        // lstat reports a link as a link, which leaves it with kind 2. The tree functions
        // therefore neither descend through links nor count what they point to.
        if (lstat((folder + "/" + name).c_str(), &info) == 0) {
            if (S_ISREG(info.st_mode))
                kind = 0;
            else if (S_ISDIR(info.st_mode))
                kind = 1;
        }
        out->push_back({name, kind});
    }
    closedir(dir);
    return true;
}

// The long-named file of a relative path in the hash folder: the matching file, and the highest
// number any file there carries.
bool FindLongNamedFile(const std::string& domainDir, const std::string& hash, std::string_view extension,
                       const std::string& rawRelativePath, std::string* found, uint32_t* highest) {
    *highest = 0;
    // Different paths can share a hash, so a file is recognised by the path record inside it, not
    // by its name. The loop goes on after a match so that the highest number covers the whole
    // folder.
    const std::string folder = domainDir + "/" + hash;
    std::vector<StorageEntry> entries;
    // A folder that does not exist yet leaves the highest number at 0, so the first file in it
    // becomes 00000001.
    if (!ListStorageFolder(folder, &entries)) return false;
    bool matched = false;
    for (const StorageEntry& e : entries) {
        if (e.kind != 0 || e.name.size() <= extension.size() ||
            !EqualsNoCase(std::string_view(e.name).substr(e.name.size() - extension.size()), extension))
            continue;
        const std::string stem = e.name.substr(0, e.name.size() - extension.size());
        char* end = nullptr;
        // A stem counts as a number when strtoul consumes all of it: "0000000A" gives 10, while
        // "copy1" stops at the 'o' and is ignored.
        const unsigned long number = std::strtoul(stem.c_str(), &end, 16);
        if (end && *end == 0 && number > *highest && number <= 0xFFFFFFFFul) *highest = uint32_t(number);
        if (matched) continue;
        std::vector<uint8_t> bytes;
        if (!ReadEntireFile(folder + "/" + e.name, &bytes) || bytes.size() < 10) continue;
        std::string raw;
        if (FindSolPathRecord(bytes.data(), bytes.size(), &raw) && EqualsNoCase(raw, rawRelativePath)) {
            *found = folder + "/" + e.name;
            matched = true;
        }
    }
    return matched;
}

// The last component kept below a root stays inside it: a second guard behind the name and
// dot-segment rules.
bool StaysInside(const std::string& root, const std::string& path) {
    // An empty path is a place that is not in use, such as the settings file the long-path scheme
    // did not find, and an empty root belongs to a remote object without a local copy. Neither has
    // anything to compare.
    if (root.empty() || path.empty()) return true;
    // Both sides are normalised as text, without touching the disk: below "/store",
    // "/store/a/../../x" becomes "/x" and is refused. The '/' required after the root keeps
    // "/store2/x" from passing as part of "/store".
    const std::string normal = std::filesystem::path(path).lexically_normal().string();
    const std::string base = std::filesystem::path(root).lexically_normal().string();
    return normal.size() > base.size() + 1 && normal.compare(0, base.size(), base) == 0 && normal[base.size()] == '/';
}

}  // namespace

std::string SettingsUrl() { return std::string("https://") + kReservedSettingsDomain + kSettingsScope + "/"; }

// The settings root is the storage folder itself. The shared root is a folder with an
// eight-character name below "#SharedObjects": the first one found there is taken again, otherwise
// one is made with a random name. A failure returns an empty string and stores nothing, so the
// next call tries again.
std::string StorageRoots::Get(bool sharedObjects) {
    if (!sharedObjects) {
        if (settingsRoot_.empty()) settingsRoot_ = storageFolder_;
        return settingsRoot_;
    }
    if (!sharedRoot_.empty() || storageFolder_.empty()) return sharedRoot_;
    std::string base = storageFolder_;
    AppendPathComponent(&base, kSharedObjectsFolder);
    if (!CreateDirectories(base)) return {};
    std::vector<StorageEntry> entries;
    if (!ListStorageFolder(base, &entries)) return {};
    for (const StorageEntry& e : entries) {
        // Names are counted in UTF-16 units: bytes that do not start a character do not count.
        size_t units = 0;
        // A lead byte of 0xF0 or more starts a four-byte character, which takes two UTF-16 units,
        // so it counts twice.
        for (unsigned char c : e.name) {
            if ((c & 0xC0) != 0x80) ++units;
            if (c >= 0xF0) ++units;
        }
        if (e.kind == 1 && units == kRootNameLength) {
            sharedRoot_ = base + "/" + e.name;
            return sharedRoot_;
        }
    }
    // Reached when no folder fits. The name is stored in sharedRoot_ after the folder exists, so a
    // failed creation is not remembered.
    uint8_t random[kRootNameLength];
    if (!PlatformReadRandom(random, int32_t(kRootNameLength))) return {};
    std::string name;
    for (uint8_t b : random) name.push_back(kRootAlphabet[b & 31]);
    const std::string root = base + "/" + name;
    if (!CreateDirectories(root)) return {};
    sharedRoot_ = root;
    return sharedRoot_;
}

// Checks the name as the script gave it, before EscapeSharedObjectName changes it. Slashes are
// allowed and make subfolders, but empty components and components that are "../" are not.
bool IsValidSharedObjectName(std::string_view name) {
    if (name.empty()) return false;
    // The scan starts behind a leading IPv6 literal, whose colons would otherwise be refused.
    size_t i = LeadingIpv6Literal(name);
    static constexpr std::string_view kRefused = "~&\\;:\"',<>? #";
    for (size_t k = i; k < name.size(); ++k) {
        const unsigned char c = static_cast<unsigned char>(name[k]);
        if (c < 0x20 || kRefused.find(char(c)) != std::string_view::npos) return false;
        if (c == '/' && k + 1 < name.size() && name[k + 1] == '/') return false;
        // Dots matter at the start of a component: "a/../b" is refused, while "a../b" is an
        // ordinary name.
        const bool componentStart = k == i || name[k - 1] == '/';
        if (componentStart && name.substr(k, 3) == "../") return false;
    }
    return true;
}

// Gives the form of a name used in files and identities. "[::1]" becomes "[__1]", "./score"
// becomes "score" and "a/b" becomes "#a/b".
std::string EscapeSharedObjectName(std::string name) {
    const size_t literal = LeadingIpv6Literal(name);
    for (size_t i = 0; i < literal; ++i)
        if (name[i] == ':') name[i] = '_';
    size_t start = 0;
    // Runs until neither prefix is left, so mixed runs such as ".//./x" come down to "x".
    for (;;) {
        if (name.compare(start, 2, "./") == 0) {
            start += 2;
        } else if (start < name.size() && name[start] == '/') {
            ++start;
        } else {
            break;
        }
    }
    name.erase(0, start);
    // The '#' keeps a name with slashes apart from the URL's folders: "a/b" at the top of a domain
    // files as "#a/b", while the object "b" under the path "/a" files as "a/b".
    if (name.find('/') != std::string::npos) name.insert(0, "#");
    return name;
}

// Two rotate-and-add sums, by 5 and by 6 bits, over the lower-cased bytes; overflow wraps. "ab"
// and "AB" both give "##00000C82000018A2". Existing files lie in folders named this way, so any
// change to the sums or the folding would lose them.
std::string HashLongPath(std::string_view rawRelativePath) {
    uint32_t h1 = 0;
    uint32_t h2 = 0;
    for (char ch : rawRelativePath) {
        const uint32_t b = static_cast<unsigned char>(LowerAscii(ch));
        h1 = ((h1 << 5) | (h1 >> 27)) + b;
        h2 = ((h2 << 6) | (h2 >> 26)) + b;
    }
    char text[20];
    std::snprintf(text, sizeof text, "##%08X%08X", h1, h2);
    return text;
}

// The last piece of a component is the full one and the remainder stands in front: 40 characters
// become the first 9, "#/", and the last 31. With 62 characters the pieces hold 1, 30 and 31 of
// them.
std::string SplitLongComponents(std::string_view path) {
    // Backwards: after 31 characters of one component, the next character (in front of them)
    // closes a piece with "#/".
    std::string reversed;
    size_t count = 0;
    for (size_t i = path.size(); i-- > 0;) {
        const char c = path[i];
        if (c == '/') {
            count = 0;
            reversed.push_back(c);
            continue;
        }
        if (count == kLongComponent) {
            reversed.push_back('/');
            reversed.push_back('#');
            // The '#' just added is the first of the new piece's 31 characters.
            count = 1;
        }
        reversed.push_back(c);
        ++count;
    }
    return std::string(reversed.rbegin(), reversed.rend());
}

// Each byte from 0x80 up becomes three ASCII characters, its two hex digits around a '#': the
// UTF-8 bytes C3 A9 turn into "C#3A#9".
std::string EscapeHighBytes(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char ch : path) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(kHex[c >> 4]);
            out.push_back('#');
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// Walks the components and keeps the depth below the root, where the domain is depth 1.
// "localhost/a/../b.sol" goes 1, 2, 1, 2 and stays inside; "localhost/../b.sol" meets ".." at
// depth 1 and climbs out. Separators and dots count in their percent-encoded spellings too.
bool ClimbsOutOfDomain(std::string_view path) {
    int32_t counting = 0;
    size_t dots = 0;
    bool other = false;
    auto endSegment = [&]() {
        bool climbs = false;
        // Exactly two dots and nothing else go up a level. Empty components and a single dot leave
        // the depth alone, and three or more dots are an ordinary name.
        if (!other && dots == 2) {
            if (counting < 2)
                climbs = true;
            else
                --counting;
        } else if (other || dots > 2) {
            ++counting;
        }
        dots = 0;
        other = false;
        return climbs;
    };
    size_t i = 0;
    while (i < path.size()) {
        const std::string_view rest = path.substr(i);
        if (rest[0] == '/' || rest[0] == '\\' || StartsNoCase(rest, "%2F") || StartsNoCase(rest, "%5C")) {
            if (endSegment()) return true;
            i += rest[0] == '%' ? 3 : 1;
        } else if (rest[0] == '.') {
            ++dots;
            ++i;
        } else if (StartsNoCase(rest, "%2E")) {
            ++dots;
            i += 3;
        } else if (StartsNoCase(rest, "%u002E")) {
            ++dots;
            i += 6;
        } else if (StartsNoCase(rest, "%C0%AE")) {
            ++dots;
            i += 6;
        } else {
            other = true;
            ++i;
        }
    }
    // The last component has no separator behind it, so it is judged here.
    return endSegment();
}

// Both sides get a slash at each end, so whole components are compared: "/app" is a prefix of
// "/app/x" but not of "/apple/x". A path is a prefix of itself, "/" is one of any absolute path,
// and ASCII case is ignored.
bool IsPathPrefix(std::string_view path, std::string_view prefix) {
    if (path.empty() || prefix.empty()) return false;
    auto surround = [](std::string_view p) {
        std::string s(p);
        if (s.front() != '/') s.insert(0, "/");
        if (s.back() != '/') s.push_back('/');
        return s;
    };
    return StartsNoCase(surround(path), surround(prefix));
}

// Gives the name a URL's storage settings go under, "local" for every file URL. A false answer
// leaves `out` untouched: the scheme is not a streaming or web one, the host is empty or has
// characters outside the accepted set, or the sandbox finds no domain.
bool StorageSettingsDomain(const std::string& url, bool exact, std::string* out) {
    const StorageUrl u = ParseStorageUrl(url);
    if (u.IsFile()) {
        *out = "local";
        return true;
    }
    static constexpr std::string_view kWebSchemes[] = {"http",  "https", "ftp",    "rtmp",
                                                       "rtmpe", "rtmpt", "rtmpte", "rtmps"};
    bool web = false;
    for (std::string_view s : kWebSchemes) web = web || u.scheme == s;
    if (!web || u.host.empty()) return false;
    // Works on a copy, from which trailing dots are then dropped, so "example.com." and
    // "example.com" share one domain.
    std::string host = u.host;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) &&
            std::string_view("-._[]:%").find(c) == std::string_view::npos)
            return false;
    while (!host.empty() && host.back() == '.') host.pop_back();
    if (host.empty()) return false;
    // A numeric host is filed as written: it is never cut, and the sandbox's canonical spelling
    // ("010.0.0.1" as "10.0.0.1") would move files that exist.
    if (host.front() == '[' || IsIpv4Literal(host)) {
        *out = host;
        return true;
    }
    // Otherwise the sandbox's settings domain of that host.
    UrlResolution hostURL;
    // The host goes into a fresh URL, so the original scheme, port and path have no say in the
    // domain.
    hostURL.Set("http://" + host + "/");
    std::string domain;
    hostURL.GetSettingsDomain(domain, nullptr, exact);
    if (domain.empty()) return false;
    *out = domain;
    return true;
}

bool BuildSharedObjectPaths(StorageRoots& roots, const StorageRequester* requester, const std::string& overrideUrl,
                            const std::string* localPath, const std::string& name, bool checkFiles, bool secure,
                            bool wantLegacy, bool wantRaw, SharedObjectPaths* out, const std::string* remoteUri) {
    *out = SharedObjectPaths();
    // The URLs and the sandbox.
    std::string domainText;
    std::string pathText;
    int32_t sandbox = kStorageSandboxRemote;
    bool exact = true;
    if (!overrideUrl.empty()) {
        domainText = pathText = StartsNoCase(overrideUrl, "file://") ? std::string("file:///") : overrideUrl;
        if (overrideUrl == "file:///local")
            sandbox = kStorageSandboxLocalWithFile;
        else if (overrideUrl == "file:///localWithNet")
            sandbox = kStorageSandboxLocalWithNetwork;
    } else {
        if (!requester) return false;
        domainText = requester->url;
        // The origin is what a remote URI is resolved against; the domain and the file path come
        // from the requester's own URL.
        pathText = requester->originUrl.empty() ? requester->url : requester->originUrl;
        sandbox = requester->sandbox;
        exact = requester->exactDomain;
    }
    const bool system = requester && requester->systemContext;
    // One numeric host, one store: http://010.0.0.1/ and http://10.0.0.1/ are the same host,
    // and [0:0::1] files as [__1] like [::1].
    domainText = domainText.substr(0, domainText.find('?'));
    pathText = pathText.substr(0, pathText.find('?'));
    NormalizeURLHost(domainText);
    NormalizeURLHost(pathText);
    const StorageUrl domainUrl = ParseStorageUrl(domainText);
    const StorageUrl pathUrl = ParseStorageUrl(pathText);
    const StorageUrl local = ParseStorageUrl(localPath ? *localPath : std::string());
    std::string remotePath;
    if (remoteUri && (!IsValidRemoteURI(*remoteUri, pathText) || !RemoteUriPath(*remoteUri, pathText, &remotePath)))
        return false;
    // The leading '/' is relied on further down, where the identity is read from its second
    // character.
    out->identity = "/";
    const std::string settingsRoot = roots.Get(false);
    // A remote object without a local copy needs no folder: none is made for it.
    const std::string sharedRoot = checkFiles || !remoteUri ? roots.Get(true) : std::string();
    // A caller that wants files checked needs both roots; with one empty the paths would start at
    // no folder.
    if (checkFiles && (settingsRoot.empty() || sharedRoot.empty())) return false;
    // The player's own settings path is for the system context alone.
    if (requester && !system && StartsNoCase(domainUrl.path, std::string(kSettingsScope) + "/")) {
        std::string settingsDomain;
        if (StorageSettingsDomain(domainUrl.text, exact || !overrideUrl.empty(), &settingsDomain) &&
            EqualsNoCase(settingsDomain, kReservedSettingsDomain))
            return false;
    }
    // The domain component.
    std::string relative;
    std::string domain;
    if (domainUrl.IsFile()) {
        // Local movies with network access get a folder of their own, apart from the one that the
        // other local sandboxes share.
        domain = sandbox == kStorageSandboxLocalWithNetwork ? "#localWithNet" : "localhost";
    } else {
        if (!StorageSettingsDomain(domainUrl.text, exact || !overrideUrl.empty(), &domain)) return false;
        // Plain "localhost" is the folder of local files, so a web server of that name gets
        // "#localhost" and does not share their store. An IPv6 host has its colons replaced.
        if (domain.front() == '[')
            domain = EscapeSharedObjectName(domain);
        else if (domain == "localhost")
            domain = "#localhost";
    }
    AppendPathComponent(&relative, domain);
    AppendPathComponent(&out->identity, domain);
    // Kept before the path is added, for the domain folders built below.
    const std::string domainPart = relative;
    if (!IsValidSharedObjectName(name)) return false;
    const std::string escapedName = EscapeSharedObjectName(name);
    // The identity puts the name in front of the path, the file the other way round:
    // "/domain/score/games" against "domain/games/score.sol".
    AppendPathComponent(&out->identity, escapedName);
    // The path part.
    if (domainUrl.IsFile()) {
        // A local path must be a prefix of the trimmed movie path, which then files the object
        // under that local path, or of the whole file URL, which keeps the movie's own path.
        // Anything else is refused.
        const std::string p = TrimmedPathFromFileUrl(domainUrl);
        bool appendedLocal = false;
        if (!localPath) {
            AppendPathComponent(&relative, p);
        } else if (IsPathPrefix(p, *localPath)) {
            AppendPathComponent(&relative, *localPath);
            appendedLocal = true;
        } else if (IsPathPrefix(domainUrl.text, *localPath)) {
            AppendPathComponent(&relative, p);
        } else {
            return false;
        }
        // A remote object is identified by the path on its server, whatever local path was asked
        // for.
        AppendPathComponent(&out->identity, remoteUri ? remotePath : appendedLocal ? local.path : p);
        if (remoteUri) AppendPathComponent(&relative, remotePath);
    } else {
        // The base is the full URL path with the movie's file name. A local path may shorten it to
        // one of its leading parts but not point elsewhere.
        std::string base = domainUrl.path;
        if (localPath) {
            if (!IsPathPrefix(base, local.path)) return false;
            base = local.path;
        }
        AppendPathComponent(&relative, base);
        AppendPathComponent(&out->identity, remoteUri ? remotePath : base);
        if (remoteUri) AppendPathComponent(&relative, remotePath);
    }
    AppendPathComponent(&relative, escapedName);
    // The extension separates the four kinds, so a secure object and a plain one of the same name
    // never use the same file.
    const std::string extension = remoteUri ? (secure ? ".ssr" : ".sor") : (secure ? ".ssl" : ".sol");
    relative += extension;
    // Must run before the path is split, since every "#/" adds a component and would make the
    // depth look greater than it is.
    if (ClimbsOutOfDomain(relative)) return false;
    // The unsplit and unescaped form is what the long-path hash is made from and what the path
    // records in files are compared with.
    const std::string rawRelative = relative;
    if (wantLegacy) {
        out->legacyFile = settingsRoot;
        AppendPathComponent(&out->legacyFile, rawRelative);
    }
    // Bytes are escaped before the split because escaping makes the text longer; in the other
    // order a component could exceed 31 characters again.
    const std::string domainSplit = SplitLongComponents(EscapeHighBytes(domainPart));
    const std::string relativeSplit = SplitLongComponents(EscapeHighBytes(relative));
    out->settingsDomainDir = settingsRoot;
    AppendPathComponent(&out->settingsDomainDir, domainSplit);
    out->primaryDomainDir = sharedRoot;
    AppendPathComponent(&out->primaryDomainDir, domainSplit);
    out->settingsFile = settingsRoot;
    AppendPathComponent(&out->settingsFile, relativeSplit);
    out->primaryFile = sharedRoot;
    AppendPathComponent(&out->primaryFile, relativeSplit);
    // Existing files, and the long-path scheme.
    if (!checkFiles || out->primaryFile.size() < kLongPathLength) {
        // The shared folder wins over the settings folder. A file found only in the latter is
        // reported as existing while primaryFile still names the new place, which is how
        // FinishLoad can tell that it has to move.
        if (checkFiles) {
            if (IsRegularFile(out->primaryFile))
                out->existingFile = out->primaryFile;
            else if (IsRegularFile(out->settingsFile))
                out->existingFile = out->settingsFile;
        }
    } else if (wantRaw) {
        // A path of 256 bytes or more goes to a numbered file in a folder named by its hash.
        // Without `wantRaw` the long path stays as built and no existing file is reported.
        out->rawRelativePath = rawRelative;
        const std::string hash = HashLongPath(rawRelative);
        std::string found;
        uint32_t highest = 0;
        const bool inPrimary = FindLongNamedFile(out->primaryDomainDir, hash, extension, rawRelative, &found, &highest);
        if (inPrimary) {
            out->primaryFile = found;
            out->existingFile = found;
        }
        // The settings path may be short enough to be used as it is even when the primary one is
        // not. If it is long too and no file there matches, it is emptied, which StaysInside
        // accepts.
        if (out->settingsFile.size() >= kLongPathLength) {
            std::string settingsFound;
            uint32_t ignored = 0;
            out->settingsFile =
                FindLongNamedFile(out->settingsDomainDir, hash, extension, rawRelative, &settingsFound, &ignored)
                    ? settingsFound
                    : std::string();
        }
        if (!inPrimary) {
            if (!out->settingsFile.empty() && IsRegularFile(out->settingsFile)) out->existingFile = out->settingsFile;
            // Eight hex digits and the terminator fit. With 00000001 and 0000000A in the folder
            // the new file is 0000000B, so no numbered file is overwritten.
            char number[12];
            std::snprintf(number, sizeof number, "%08X", highest + 1);
            out->primaryFile = out->primaryDomainDir + "/" + hash + "/" + number + extension;
            if (out->existingFile.empty() && IsRegularFile(out->primaryFile)) out->existingFile = out->primaryFile;
        }
    }
    // The settings identity, for the system context alone.
    if (requester && !system) {
        // The identity is searched for the three words of the settings scope in this order,
        // anywhere behind the reserved domain. That also catches a scope put together from the
        // name and the path. The offsets 7 and 13 are the lengths of the words just found.
        const std::string_view id = std::string_view(out->identity).substr(1);
        if (StartsNoCase(id, kReservedSettingsDomain)) {
            size_t at = FindNoCase(id, "support", std::string_view(kReservedSettingsDomain).size());
            if (at != std::string_view::npos) at = FindNoCase(id, "kestrelplayer", at + 7);
            if (at != std::string_view::npos) at = FindNoCase(id, "sys", at + 13);
            if (at != std::string_view::npos) return false;
        }
    }
    // The last check sees the final paths, after escaping, splitting and the long-path scheme.
    if (!StaysInside(settingsRoot, out->settingsFile) || !StaysInside(sharedRoot, out->primaryFile)) return false;
    return true;
}

// Tells whether a folder belongs to the player's own pages, which size counts skip and deletion
// leaves alone. It looks up the roots, so a first call can create the shared root.
bool IsProtectedStorageDirectory(StorageRoots& roots, const std::string& folder) {
    StorageRequester system;
    system.url = SettingsUrl();
    system.systemContext = true;
    const std::string scope = kSettingsScope;
    SharedObjectPaths own;
    if (BuildSharedObjectPaths(roots, &system, std::string(), &scope, "dummy", true, false, false, false, &own)) {
        // The file ends in "/kestrelplayer/sys/dummy.sol", so two levels up is the kestrelplayer
        // folder, under either root.
        if (folder == DirectoryOf(own.settingsFile, 2) || folder == DirectoryOf(own.primaryFile, 2)) return true;
    }
    // The shared root is tried first because it normally lies inside the settings root. The other
    // way round, the rest would begin with "#SharedObjects" instead of a domain.
    std::string root = roots.Get(true);
    if (root.empty() || folder.compare(0, root.size() + 1, root + "/") != 0) {
        root = roots.Get(false);
        if (root.empty() || folder.compare(0, root.size() + 1, root + "/") != 0) return false;
    }
    const std::string_view rest = std::string_view(folder).substr(root.size() + 1);
    const size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    const std::string_view reserved = kReservedSettingsDomain;
    // The reserved domain or a subdomain of it: the character in front of the match must be a dot,
    // so a longer name that merely ends the same way is not taken.
    const bool under = EqualsNoCase(host, reserved) ||
                       (host.size() > reserved.size() && host[host.size() - reserved.size() - 1] == '.' &&
                        EqualsNoCase(host.substr(host.size() - reserved.size()), reserved));
    return under && slash != std::string_view::npos && StartsNoCase(rest.substr(slash), kReservedAppStoragePath);
}

// Adds up the files of a folder, leaving out `excludedFile` so that a caller can weigh a new
// version of it without counting the old one. A protected or unreadable folder adds 0.
int32_t StorageTreeSize(StorageRoots& roots, const std::string& folder, const std::string& excludedFile,
                        bool recursive) {
    if (IsProtectedStorageDirectory(roots, folder)) return 0;
    int64_t sum = 0;
    std::vector<std::string> pending{folder};
    while (!pending.empty()) {
        const std::string dir = pending.back();
        pending.pop_back();
        std::vector<StorageEntry> entries;
        if (!ListStorageFolder(dir, &entries)) continue;
        for (const StorageEntry& e : entries) {
            const std::string path = dir + "/" + e.name;
            if (e.kind == 1) {
                // Protected folders are skipped at every depth, not just at the start.
                if (recursive && !IsProtectedStorageDirectory(roots, path)) pending.push_back(path);
            } else if (e.kind == 0 && !EqualsNoCase(path, excludedFile)) {
                struct stat info {};
                // Each file counts at least 1024 bytes: files of 100 and 5000 bytes make 6024.
                // Many tiny files therefore still use up a domain's limit.
                if (stat(path.c_str(), &info) == 0) sum += std::max<int64_t>(int64_t(info.st_size), 1024);
            }
        }
    }
    // The sum is kept in 64 bits and narrowed at the end, so that a large tree does not wrap to a
    // small or negative size.
    int32_t clamped = 0;
    ClampToInt32(sum, &clamped);
    return clamped;
}

// Returns true when anything at all was removed, not when everything was. Each recursive call
// checks protection again, so a protected subfolder stays, and with it the folders above it.
bool DeleteStorageTree(StorageRoots& roots, const std::string& folder, bool recursive) {
    if (IsProtectedStorageDirectory(roots, folder)) return false;
    std::vector<StorageEntry> entries;
    if (!ListStorageFolder(folder, &entries)) return false;
    bool removed = false;
    std::vector<std::string> files;
    for (const StorageEntry& e : entries) {
        const std::string path = folder + "/" + e.name;
        if (e.kind == 1 && recursive)
            removed = DeleteStorageTree(roots, path, true) || removed;
        else if (e.kind == 0)
            files.push_back(path);
    }
    // The removal stands in front of `|| removed`; the other way round, the first success would
    // keep the remaining files from being deleted.
    for (const std::string& f : files) removed = (std::remove(f.c_str()) == 0) || removed;
    // A link standing in for the folder goes itself; what it points to is not removed.
    struct stat info {};
    const bool link = lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    // rmdir takes empty folders only, so a folder that still holds something stays without further
    // checks.
    removed = ((link ? unlink(folder.c_str()) : rmdir(folder.c_str())) == 0) || removed;
    return removed;
}

// A sandbox value outside the known range counts as not given, and the URL then decides: "file:"
// means local with file access, anything else remote.
StorageRequester MovieStorageRequester(const std::string& url, int32_t version, int32_t sandbox)
{
    StorageRequester r;
    r.url = url;
    // The context decides: a local movie that may reach the network must not share the store
    // of local movies that may read files.
    if (sandbox >= kStorageSandboxRemote && sandbox <= kStorageSandboxLocalTrusted)
        r.sandbox = sandbox;
    else
        r.sandbox = StartsNoCase(url, "file:") ? kStorageSandboxLocalWithFile : kStorageSandboxRemote;
    // From version 7 on the exact domain is asked for, which is passed on to the sandbox's
    // GetSettingsDomain.
    r.exactDomain = version >= 7;
    return r;
}

// Leading white space is skipped and case ignored. Only "https:" counts, so an "rtmps:" URL is not
// secure here, and neither is a blank one.
bool IsSecureStorageUrl(const std::string& url)
{
    const size_t start = url.find_first_not_of(" \t\r\n");
    return start != std::string::npos && StartsNoCase(std::string_view(url).substr(start), "https:");
}

// Decides whether a URL's domain is the requester's own. The system context owns every domain, and
// all file URLs count as one.
bool IsOwnStorageDomain(const StorageRequester& requester, const std::string& url)
{
    if (requester.systemContext) return true;
    std::string mine;
    std::string theirs;
    // "file:///" stands for every local domain; numeric hosts compare as they are filed.
    std::string target = url == "file:///" ? std::string("file:///local") : url;
    std::string own = requester.url;
    NormalizeURLHost(target);
    NormalizeURLHost(own);
    // A URL without a settings domain belongs to nobody, so two such URLs do not match each other.
    return StorageSettingsDomain(own, requester.exactDomain, &mine) &&
           StorageSettingsDomain(target, requester.exactDomain, &theirs) && mine == theirs;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) { return EqualsNoCase(a, b); }

std::string StripRtmpQuery(const std::string& uri) {
    // The last streaming scheme ("rtmp", "rtmpe", "rtmpt", "rtmpte", "rtmps") that has no '?'
    // after it ends the search; one with a '?' is remembered and the search goes on after it.
    size_t start = std::string::npos;
    size_t from = 0;
    while (from < uri.size()) {
        size_t match = std::string::npos;
        // Takes the first scheme at or after `from`. The tail must follow "rtmp" directly, so the
        // bare word in a path does not match.
        for (size_t i = from; i + 4 <= uri.size() && match == std::string::npos; ++i) {
            if (!StartsNoCase(std::string_view(uri).substr(i), "rtmp")) continue;
            for (const char* tail : {"://", "e://", "t://", "te://", "s://"})
                if (StartsNoCase(std::string_view(uri).substr(i + 4), tail)) {
                    match = i;
                    break;
                }
        }
        if (match == std::string::npos) break;
        start = match;
        const size_t question = uri.find('?', match);
        if (question == std::string::npos) break;
        from = question + 1;
    }
    // Text without a streaming scheme comes back whole, its query included.
    if (start == std::string::npos) return uri;
    const size_t question = uri.find('?', start);
    return uri.substr(start, question == std::string::npos ? std::string::npos : question - start);
}

// Resolves the URI against the origin, so relative ones work too, and sets `path` only when the
// result is a streaming address. An empty URI is refused.
bool RemoteUriPath(const std::string& uri, const std::string& originUrl, std::string* path) {
    if (uri.empty()) return false;
    UrlResolution base;
    base.Set(originUrl);
    UrlResolution resolved;
    resolved.Set(uri);
    if (!ResolveNetURL(resolved, base) || resolved.kind != UrlResolution::kRtmp) return false;
    *path = resolved.path;
    return true;
}

// The path has to meet the rules for object names once its leading '/' is off, because it becomes
// part of the file path: "/app/room" is checked as "app/room". A path of "/" alone names nothing
// and is refused.
bool IsValidRemoteURI(const std::string& uri, const std::string& originUrl) {
    std::string path;
    return RemoteUriPath(uri, originUrl, &path) && path.size() > 1 && IsValidSharedObjectName(path.substr(1));
}
