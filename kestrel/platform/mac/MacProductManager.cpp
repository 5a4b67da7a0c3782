/*
 * Installs, locates, versions and launches the player's add-on products, which lie on disk either
 * as an .app bundle or as a plain file with a companion file holding its resource fork. A package
 * goes through VerifyMessage first; then its header selects the kind, its data is inflated, and
 * the result is either unpacked by the system's unzip program or written out directly. Launching
 * and version queries begin with LocateProduct, which reports whether the product is a bundle.
 * Paths are built from the product's name by two helpers that return an empty string for an
 * invalid name or a missing root folder, and callers take that as failure. Helper programs and
 * products are started through one spawn function, without a shell.
 */
#include "kestrel/platform/mac/MacProductManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "kestrel/net/storage/StorageFiles.h"
#include "kestrel/platform/host/UserFolders.h"
#include "kestrel/platform/mac/MacFileManager.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/ProductManager.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr char kAddInsFolder[] = "Orvane/Kestrel Player/AddIns";
// The legacy products' folder is named after the former maker's web host.
constexpr char kLegacyFolder[] = "www.tallowick.info/bin";
constexpr char kUnzipProgram[] = "/usr/bin/unzip";
constexpr char kDigestFile[] = "digest.s";
// Added to a plain product's path to name the ordinary file that keeps its resource fork: product
// `x` has its fork in `x_rsrc`.
constexpr char kCompanionSuffix[] = "_rsrc";
constexpr char kSelfUpgradeInstaller[] = "install_all_mac_pl_sgn";
constexpr char kSelfUpgradeVersionURL[] =
    "https://update.tallowick.info/get/kestrelplayer/update/current/xml/express/version_mac_pl.xml";

// The package kinds and the resource fork's marker, as big-endian words.
constexpr uint32_t kZipPackage = 0x5A7A6970;     // "Zzip"
constexpr uint32_t kSinglePackage = 0x54726F79;  // "Troy"
constexpr uint32_t kForkMarker = 0x52737263;     // "Rsrc"
// Four bytes of kind or marker, then four bytes giving the inflated size. The optional fork
// section behind the first stream begins with a header of the same shape.
constexpr size_t kPackageHeader = 8;
constexpr uint32_t kVersionType = 0x76657273;  // 'vers'
constexpr uint16_t kShortVersionId = 2;
constexpr uint32_t kDataType = 0x64617461;  // 'data'
constexpr uint16_t kArchiveId = 128;
// A zip archive's opening bytes. LaunchProduct uses them to tell a plain product that carries a
// packed bundle from one that is itself the program.
constexpr uint8_t kZipMagic[] = {'P', 'K', 3, 4};

// These readers assemble the value byte by byte, so neither alignment nor the host's byte order
// matters. They check no bounds; the caller must know the bytes are there. Widening before the
// shift keeps a high first byte from overflowing a signed int.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

bool Exists(const std::string& path)
{
    struct stat st;
    // lstat looks at the link itself, so a symbolic link whose target is gone still counts as
    // present. RemoveIfPresent relies on this to report that nothing is left at the path.
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Removes a file or a whole folder; true when nothing is left there.
bool RemoveIfPresent(const std::string& path)
{
    std::error_code ec;
    // Removing a path that does not exist is no error, so an absent file counts as success. A
    // symbolic link is removed itself, without following it.
    fs::remove_all(path, ec);
    return !ec && !Exists(path);
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool WriteFile(const std::string& path, const uint8_t* bytes, size_t length)
{
    return WriteWholeFile(path, bytes, length, kWriteReplace);
}

bool AddOwnerExecute(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    // The mask 07777 drops the file-type bits of st_mode and keeps the existing permission bits. A
    // file its owner can already execute is left alone.
    return (st.st_mode & S_IXUSR) || ::chmod(path.c_str(), (st.st_mode & 07777) | S_IXUSR) == 0;
}

// Starts a program with an argument vector (no shell), its input from /dev/null, only the
// standard descriptors open and, when asked, its output into a pipe and its complaints
// nowhere; the process id, or -1.
pid_t Spawn(const std::vector<std::string>& args, int* outputFd, bool quiet = false)
{
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, which must stay alive until posix_spawn
    // returns. The list has to end with a null pointer.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    int pipeFds[2] = {-1, -1};
    if (outputFd) {
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
        // File actions run in the order they were added. The pipe must be put on standard output
        // before the closing action below shuts its original descriptor.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    }
    // The program gets none of the player's files and sockets.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to close its copy of the write end, or the reader would wait forever for an
    // end of file. The read end passes to the caller, who must close it, unless the start failed
    // and it is closed here.
    if (outputFd) {
        ::close(pipeFds[1]);
        if (pid < 0) ::close(pipeFds[0]);
        else *outputFd = pipeFds[0];
    }
    return pid;
}

// The exit status of a helper program run to its end, or -1; its output in `output` when given.
int RunAndWait(const std::vector<std::string>& args, std::string* output = nullptr)
{
    int fd = -1;
    const pid_t pid = Spawn(args, output ? &fd : nullptr, true);
    if (pid < 0) return -1;
    // The output is drained before the wait: a helper that fills the pipe would block, and waiting
    // for it first would hang both processes. An interrupted read is retried; any other read error
    // ends the reading, but the process is still waited for.
    if (output) {
        output->clear();
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            output->append(buffer, size_t(n));
        }
        ::close(fd);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // A helper ended by a signal has no exit status and gives -1, so callers that compare with 0
    // treat it as failed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every member of the archive lands inside the folder it is unpacked into: no absolute name, no
// ".." component and no symbolic link (through which a later member could be written anywhere).
bool ArchiveStaysInside(const std::string& archive)
{
    std::string names, listing;
    // Two listings are needed: `-Z1` prints bare member names for the path checks, and `-Z` prints
    // the modes that reveal links. If either run does not exit with 0, the archive is refused.
    if (RunAndWait({kUnzipProgram, "-Z1", archive}, &names) != 0) return false;
    if (RunAndWait({kUnzipProgram, "-Z", archive}, &listing) != 0) return false;
    std::istringstream nameLines(names);
    for (std::string name; std::getline(nameLines, name);) {
        if (name.empty()) continue;
        if (name[0] == '/' || name.find('\\') != std::string::npos) return false;
        std::istringstream parts(name);
        // Names are compared component by component, so `a/../b` is refused while `a..b/c` is
        // allowed.
        for (std::string part; std::getline(parts, part, '/');)
            if (part == "..") return false;
    }
    // The long listing's member lines begin with the member's mode.
    std::istringstream listingLines(listing);
    for (std::string line; std::getline(listingLines, line);)
        if (!line.empty() && line[0] == 'l') return false;
    return true;
}

// Unpacks the archive into the folder as the unzip program does, once its listing passed.
bool UnpackArchive(const std::string& archive, const std::string& folder)
{
    if (!ArchiveStaysInside(archive)) return false;
    // No overwrite option is given and the program's input is /dev/null, so it cannot ask about
    // files already there. Callers therefore remove the old bundle before they unpack.
    return RunAndWait({kUnzipProgram, "-qq", archive, "-d", folder}) == 0;
}

// Inflates one zlib stream into exactly `size` bytes; `used` tells how many input bytes it took.
bool InflateExactly(const uint8_t* in, size_t inLength, uint32_t size, std::vector<uint8_t>* out, size_t* used)
{
    // The size comes from the package's own header and may be as large as 4 GB, so a failed
    // allocation is turned into an ordinary failure.
    try {
        out->assign(size, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<uint8_t*>(in);
    z.avail_in = uInt(inLength);
    z.next_out = out->data();
    z.avail_out = uInt(size);
    // Z_FINISH asks for the whole stream in one call. If the stream needs more room than `size`,
    // or its input is cut short, the result is not Z_STREAM_END and the function fails.
    // InstallProduct needs `used` to find the fork section that follows the first stream.
    const int r = inflate(&z, Z_FINISH);
    *used = inLength - z.avail_in;
    out->resize(size - z.avail_out);
    inflateEnd(&z);
    return r == Z_STREAM_END;
}

// The process's program path: its executable, else the first word of its command line.
std::string ProcessProgram(const char* pid)
{
    char link[4096];
    const std::string base = std::string("/proc/") + pid;
    const ssize_t n = ::readlink((base + "/exe").c_str(), link, sizeof link - 1);
    // readlink does not terminate the text, so its length is taken from the return value.
    if (n > 0) return std::string(link, size_t(n));
    std::vector<uint8_t> cmdline;
    if (!ReadEntireFile(base + "/cmdline", &cmdline) || cmdline.empty()) return std::string();
    // The command line holds its arguments separated by zero bytes; strnlen stops at the first
    // one, or at the end of the data when there is none.
    return std::string(reinterpret_cast<const char*>(cmdline.data()), strnlen(reinterpret_cast<const char*>(cmdline.data()), cmdline.size()));
}

std::string Lower(std::string s)
{
    // The cast matters: tolower is undefined for negative values, which a plain char may hold for
    // bytes above 127.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The text of a key's string in an XML information list; empty when it has none.
std::string PropertyListString(const std::string& plist, const std::string& key)
{
    // This is a text search, not an XML parse: the first occurrence of the key counts, and only
    // whitespace may stand between it and its string element.
    const std::string keyTag = "<key>" + key + "</key>";
    size_t at = plist.find(keyTag);
    if (at == std::string::npos) return std::string();
    at += keyTag.size();
    while (at < plist.size() && std::isspace(static_cast<unsigned char>(plist[at]))) ++at;
    if (plist.compare(at, 8, "<string>") != 0) return std::string();
    at += 8;
    const size_t end = plist.find("</string>", at);
    if (end == std::string::npos) return std::string();
    std::string value;
    static const std::pair<const char*, char> kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    // Entities are replaced in a single pass, so replaced text is not examined again: `&amp;lt;`
    // becomes `&lt;`, not `<`. An unknown entity is copied as it stands.
    for (size_t i = at; i < end;) {
        bool replaced = false;
        for (const auto& [entity, c] : kEntities) {
            const size_t n = std::strlen(entity);
            if (plist.compare(i, n, entity) == 0) {
                value += c;
                i += n;
                replaced = true;
                break;
            }
        }
        if (!replaced) value += plist[i++];
    }
    return value;
}

}  // namespace

ProductFolders ProductFoldersOf(const PlatformGlobals* globals)
{
    ProductFolders folders;
    std::string applications;
    // When the applications folder is unavailable, addIns stays empty, and ProductPath then
    // returns an empty path for every add-in.
    if (PlatformGetFolder(kLocalDomain, kApplicationsFolder, &applications) && !applications.empty())
        folders.addIns = applications + "/" + kAddInsFolder;
    folders.data = globals && !globals->settingsFolder.empty() ? globals->settingsFolder : PlayerStorageFolder();
    return folders;
}

// Blanks separate arguments, and a quote counts only at an argument's start. `a "b c" d` gives
// `a`, `b c` and `d`, while `x"y z"` gives `x"y` and `z"`. An unclosed quote takes the rest of the
// text, and `""` yields an empty argument.
std::vector<std::string> SplitLaunchArguments(const std::string& parameters)
{
    std::vector<std::string> args;
    const size_t n = parameters.size();
    size_t i = 0;
    const auto blank = [&](size_t k) { return parameters[k] == ' ' || parameters[k] == '\t'; };
    while (i < n) {
        while (i < n && blank(i)) ++i;
        if (i >= n) break;
        std::string arg;
        if (parameters[i] == '"') {
            const size_t close = parameters.find('"', i + 1);
            const size_t end = close == std::string::npos ? n : close;
            arg = parameters.substr(i + 1, end - i - 1);
            i = close == std::string::npos ? n : close + 1;
        } else {
            const size_t start = i;
            while (i < n && !blank(i)) ++i;
            arg = parameters.substr(start, i - start);
        }
        args.push_back(arg);
    }
    return args;
}

bool ReadProductResource(const std::string& companionPath, uint32_t type, uint16_t id, std::vector<uint8_t>* out)
{
    std::vector<uint8_t> fork;
    if (!ReadEntireFile(companionPath, &fork)) return false;
    const size_t size = fork.size();
    // Written with a subtraction after the first test, so that a huge length read from the file
    // cannot wrap the sum and pass. Every offset taken from the fork goes through this before the
    // bytes are read.
    const auto has = [&](size_t at, size_t n) { return at <= size && n <= size - at; };
    if (!has(0, 8)) return false;
    const size_t dataStart = Be32(&fork[0]);
    const size_t map = Be32(&fork[4]);
    if (!has(map, 30)) return false;
    // Offsets inside the map are relative: the type list to the map, and each reference list to
    // the type list. The counts are stored less one, so a stored 0 means one entry.
    const size_t typeList = map + Be16(&fork[map + 24]);
    const size_t typeCount = size_t(Be16(&fork[map + 28])) + 1;
    for (size_t t = 0; t < typeCount; ++t) {
        const size_t entry = map + 30 + t * 8;
        if (!has(entry, 8)) return false;
        if (Be32(&fork[entry]) != type) continue;
        const size_t refCount = size_t(Be16(&fork[entry + 4])) + 1;
        const size_t refList = typeList + Be16(&fork[entry + 6]);
        for (size_t r = 0; r < refCount; ++r) {
            const size_t ref = refList + r * 12;
            if (!has(ref, 12)) return false;
            if (Be16(&fork[ref]) != id) continue;
            // A reference is 12 bytes, with its id at 0 and a three-byte data offset at 5, counted
            // from the start of the data area. The data found there begins with its own four-byte
            // length, which is left out of the result.
            const size_t data = dataStart + Be24(&fork[ref + 5]);
            if (!has(data, 4)) return false;
            const size_t length = Be32(&fork[data]);
            if (!has(data + 4, length)) return false;
            out->assign(fork.begin() + ptrdiff_t(data + 4), fork.begin() + ptrdiff_t(data + 4 + length));
            return true;
        }
        // The type was found but the id was not. The search ends here, without looking for a
        // second entry of the same type.
        return false;
    }
    return false;
}

int32_t WriteProductResourceFork(const std::string& productPath, const uint8_t* bytes, size_t length)
{
    return WriteFile(productPath + kCompanionSuffix, bytes, length) ? kProductInstalled : kProductInstallFailed;
}

bool GetProductArchiveFromResource(const std::string& productPath, std::vector<uint8_t>* out)
{
    return ReadProductResource(productPath + kCompanionSuffix, kDataType, kArchiveId, out);
}

std::string ProductVersionFromShortVersion(const std::string& shortVersion)
{
    std::string version;
    bool spaced = false;
    for (char c : shortVersion) {
        if (c == ' ') {
            if (spaced) break;
            spaced = true;
            version += '.';
        } else if (!std::isalpha(static_cast<unsigned char>(c))) {
            version += c;
        }
    }
    return version + ".0";
}

std::string BundleVersion(const std::string& bundlePath)
{
    std::vector<uint8_t> plist;
    if (!ReadEntireFile(bundlePath + "/Contents/Info.plist", &plist)) return std::string();
    return PropertyListString(std::string(plist.begin(), plist.end()), "CFBundleVersion");
}

MacProductManager::MacProductManager(ProductFolders folders, CodeSignOptions options)
    : folders_(std::move(folders)), options_(std::move(options))
{
}

// For a product `Foo` and suffix ".app" this gives `<addIns>/Foo/Foo.app`, or, in the other
// family, `<data>/<legacy folder>/Foo/Foo.app`. The name is checked before it becomes part of a
// path, so callers need only test for an empty result.
std::string MacProductManager::ProductPath(const std::string& name, bool addIns, const char* suffix) const
{
    const std::string& root = addIns ? folders_.addIns : folders_.data;
    if (!IsValidProductName(name) || root.empty()) return std::string();
    const std::string family = addIns ? root : root + "/" + kLegacyFolder;
    return family + "/" + name + "/" + name + suffix;
}

// This path lies under the data folder even for a product installed as an add-in; InstallProduct
// and SaveProductDigest both take the digest's folder from it.
std::string MacProductManager::LegacyProductPath(const std::string& name) const
{
    if (!IsValidProductName(name) || folders_.data.empty()) return std::string();
    return folders_.data + "/" + kLegacyFolder + "/" + name + "/" + name;
}

bool MacProductManager::IsProductRunning(const std::string& name)
{
    if (!IsValidProductName(name)) return false;
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    const std::string wanted = Lower(name);
    bool running = false;
    while (dirent* e = ::readdir(proc)) {
        // Process folders in /proc have numeric names; the other entries are skipped.
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        const std::string program = Lower(ProcessProgram(e->d_name));
        // Only the end of the program's path is compared, ignoring case, because the path's
        // leading folders vary. A process whose program cannot be read gives an empty string and
        // does not match.
        if (program.size() >= wanted.size() && program.compare(program.size() - wanted.size(), wanted.size(), wanted) == 0) {
            running = true;
            break;
        }
    }
    ::closedir(proc);
    return running;
}

bool MacProductManager::IsProductInstalled(const std::string& name, bool addIns)
{
    const std::string path = ProductPath(name, addIns);
    bool isBundle = false;
    if (path.empty() || !LocateProduct(name, path, options_, &isBundle)) return false;
    return Exists(isBundle ? ProductPath(name, addIns, ".app") : path);
}

std::string MacProductManager::GetInstalledProductVersion(const std::string& name, bool addIns)
{
    const std::string path = ProductPath(name, addIns);
    bool isBundle = false;
    if (path.empty() || !LocateProduct(name, path, options_, &isBundle)) return std::string();
    if (isBundle) return BundleVersion(ProductPath(name, addIns, ".app"));
    return Exists(path) ? GetProductVersionFromResource(name) : std::string();
}

std::string MacProductManager::GetProductVersionFromResource(const std::string& name) const
{
    const std::string path = LegacyProductPath(name);
    std::vector<uint8_t> vers;
    // The short version is a counted string after the numeric version and the region code.
    constexpr size_t kShortVersionAt = 6;
    if (path.empty() || !ReadProductResource(path + kCompanionSuffix, kVersionType, kShortVersionId, &vers) ||
        vers.size() <= kShortVersionAt)
        return std::string();
    // The stored count is cut to the bytes really present. With 12 bytes of data and a count of 9,
    // min(9, 12 - 6 - 1) gives 5, and the text is bytes 7 to 11.
    const size_t length = std::min<size_t>(vers[kShortVersionAt], vers.size() - kShortVersionAt - 1);
    return ProductVersionFromShortVersion(std::string(vers.begin() + kShortVersionAt + 1, vers.begin() + ptrdiff_t(kShortVersionAt + 1 + length)));
}

// False covers both a product that cannot be located or prepared and one that ended at once with a
// failure. A plain file that carries an archive is unpacked again on each launch, replacing the
// bundle from the launch before.
bool MacProductManager::LaunchProduct(const std::string& name, const char* parameters, bool addIns)
{
    // 1. The product as its signed digest has it.
    const std::string path = ProductPath(name, addIns);
    bool isBundle = false;
    if (path.empty() || !LocateProduct(name, path, options_, &isBundle)) return false;
    // 2. The program: the bundle's executable, or the plain file (or the bundle its archive holds).
    const std::string bundle = ProductPath(name, addIns, ".app");
    const std::string bundleProgram = bundle + "/Contents/MacOS/" + name;
    std::string program;
    if (isBundle) {
        if (!IsRegularFile(bundleProgram)) return false;
        program = bundleProgram;
    } else {
        if (!Exists(path)) return false;
        std::vector<uint8_t> archive;
        if (GetProductArchiveFromResource(path, &archive) && archive.size() >= sizeof kZipMagic &&
            std::memcmp(archive.data(), kZipMagic, sizeof kZipMagic) == 0) {
            const std::string zip = path + "_zip";
            if (!RemoveIfPresent(bundle) || !WriteFile(zip, archive.data(), archive.size())) return false;
            // The archive is written beside the product for the unzip program to read and is
            // removed whether or not unpacking worked; the result is examined after that.
            const bool unpacked = UnpackArchive(zip, FolderOf(path));
            RemoveIfPresent(zip);
            if (!unpacked || !IsRegularFile(bundleProgram)) return false;
            MacFileManager().SetQuarantine(bundle, std::string(), std::string(), false);
            program = bundleProgram;
        } else {
            if (!AddOwnerExecute(path)) return false;
            program = path;
        }
    }
    // 3. The arguments.
    std::vector<std::string> args{program};
    if (parameters) {
        for (std::string& a : SplitLaunchArguments(parameters)) args.push_back(std::move(a));
    }
    // 4. Started: it runs, or it has already ended well. Its end is awaited aside.
    const pid_t pid = Spawn(args, nullptr);
    if (pid < 0) return false;
    int status = 0;
    // WNOHANG makes this a glance, not a wait: 0 means the program is still running.
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == 0) {
        // Someone must collect the exit status, or the ended program would remain as a zombie
        // while the player runs. The thread captures just the process id, so it may outlive this
        // object.
        std::thread([pid] {
            int s = 0;
            while (::waitpid(pid, &s, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return true;
    }
    // The program had already ended and was collected by the call above, so no thread is needed.
    // Only a normal exit with status 0 counts as launched.
    return ended == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int32_t MacProductManager::InstallProduct(const std::string& name, const uint8_t* bytes, size_t length, bool addIns)
{
    // 1. The paths, and the legacy folder where the digest is kept.
    const std::string product = ProductPath(name, addIns), zip = ProductPath(name, addIns, ".zip"),
                      bundle = ProductPath(name, addIns, ".app"), legacy = LegacyProductPath(name);
    // Both paths are required, so even an add-in install fails when the data folder is unknown.
    if (product.empty() || legacy.empty()) return kProductInstallFailed;
    std::error_code ec;
    fs::create_directories(FolderOf(legacy), ec);
    // 2. The signature.
    std::vector<uint8_t> content;
    // The signature is checked before the old product is touched, so a rejected package leaves the
    // installed one in place. From here on only `content`, which the check filled in, is read, not
    // the raw bytes.
    if (!VerifyMessage(bytes, length, &content, options_)) return kProductSignatureInvalid;
    // 3. The package's kind.
    if (content.size() < kPackageHeader) return kProductInstallFailed;
    const uint32_t kind = Be32(content.data());
    if (kind != kZipPackage && kind != kSinglePackage) return kProductInstallFailed;
    // 4. What it replaces.
    const std::string target = kind == kZipPackage ? zip : product;
    fs::create_directories(FolderOf(target), ec);
    if (!RemoveIfPresent(target)) return kProductInstallFailed;
    // A bundle package replaces both forms of the product, since a plain file left from an earlier
    // install would sit beside the new bundle.
    if (kind == kZipPackage && (!RemoveIfPresent(bundle) || !RemoveIfPresent(product))) return kProductInstallFailed;
    // The plain file's resource fork goes with the file it belonged to: left behind, it would
    // count in the new product's digest and still hold the old version and packed bundle.
    if (!RemoveIfPresent(product + kCompanionSuffix)) return kProductInstallFailed;
    // 5. The inflated data as the target file.
    std::vector<uint8_t> data;
    size_t used = 0;
    const uint8_t* stream = content.data() + kPackageHeader;
    const size_t streamLength = content.size() - kPackageHeader;
    if (!InflateExactly(stream, streamLength, Be32(content.data() + 4), &data, &used)) return kProductInstallFailed;
    // A failed write may leave part of the file behind, so the target is removed before giving up.
    if (!WriteFile(target, data.data(), data.size())) {
        RemoveIfPresent(target);
        return kProductInstallFailed;
    }
    // 6. Unpacked, or the plain file with its resource fork.
    int32_t result = kProductInstallFailed;
    if (kind == kZipPackage) {
        if (UnpackArchive(target, FolderOf(target))) result = kProductInstalled;
        // The archive never stays behind once unpacking ran.
        RemoveIfPresent(target);
    } else {
        result = kProductInstalled;
        const uint8_t* rest = stream + used;
        const size_t restLength = streamLength - used;
        // The fork section is optional, and without it the plain file alone is a complete install.
        // For example, with 150 bytes after the package header and a first stream of 100, 50
        // remain: 8 of header and 42 of compressed fork. Trailing bytes without the marker are
        // ignored.
        if (restLength > kPackageHeader && Be32(rest) == kForkMarker) {
            std::vector<uint8_t> fork;
            size_t forkUsed = 0;
            if (!InflateExactly(rest + kPackageHeader, restLength - kPackageHeader, Be32(rest + 4), &fork, &forkUsed))
                result = kProductInstallFailed;
            else
                result = WriteProductResourceFork(product, fork.data(), fork.size());
        }
    }
    // 7. Made runnable, or the half-written product gone.
    const MacFileManager files;
    // A plain file that cannot be made executable still counts as installed; LaunchProduct tries
    // again to set the bit and fails there if it cannot.
    if (result == kProductInstalled) {
        if (kind == kZipPackage) {
            files.SetQuarantine(bundle, std::string(), std::string(), false);
        } else if (AddOwnerExecute(product)) {
            files.SetQuarantine(product, std::string(), std::string(), false);
        }
    } else {
        RemoveIfPresent(target);
    }
    return result;
}

// The digest file has a fixed name inside the product's own legacy folder, so each product has one
// and saving again replaces it. The folder is created here too, so this may run before
// InstallProduct.
int32_t MacProductManager::SaveProductDigest(const std::string& name, const uint8_t* bytes, size_t length)
{
    const std::string legacy = LegacyProductPath(name);
    if (legacy.empty()) return kProductInstallFailed;
    std::error_code ec;
    fs::create_directories(FolderOf(legacy), ec);
    return WriteFile(FolderOf(legacy) + "/" + kDigestFile, bytes, length) ? kProductInstalled : kProductInstallFailed;
}

bool MacProductManager::CheckSelfUpgrade(const std::string& osVersion, std::string* installer)
{
    // A decimal number from `at` on: digits only, an optional leading minus; none gives 0.
    const auto numberAt = [&](size_t at, size_t count) {
        if (at >= osVersion.size()) return 0;
        std::string part = osVersion.substr(at, count);
        size_t i = 0;
        const bool negative = !part.empty() && part[0] == '-';
        if (negative) i = 1;
        // The value is capped at 1000000 on every digit, so a long run of digits cannot overflow
        // an int.
        int value = 0;
        for (; i < part.size() && std::isdigit(static_cast<unsigned char>(part[i])); ++i)
            value = std::min(value * 10 + (part[i] - '0'), 1000000);
        return negative ? -value : value;
    };
    // The positions fit text like `Mac OS 10.4`, with the major number at index 7 and the minor at
    // 10. That gives 10 and 4, so an upgrade is offered. `Mac OS 10.3.9` reads as 10 and 3,
    // because the number stops at the dot, and gets none. Shorter text yields 0 and also none.
    const int major = numberAt(7, 2);
    const int minor = numberAt(10, std::string::npos);
    const bool upgrade = major > 10 || (major == 10 && minor > 3);
    *installer = upgrade ? kSelfUpgradeInstaller : "";
    return upgrade;
}

std::string MacProductManager::GetSelfUpgradeVersionURL() { return kSelfUpgradeVersionURL; }

int32_t ProductPackageSteps::InstallPackage(void* target, const uint8_t* data, uint32_t length, DownloadCallbackOwner*)
{
    // `target` must have been passed as a ProductManager pointer, because the cast back from void
    // cannot check it or adjust for another base class.
    return target ? static_cast<ProductManager*>(target)->Install(data, length) : kProductInstallFailed;
}

int32_t ProductPackageSteps::VerifyPackageSignature(void*, const uint8_t* data, uint32_t length, DownloadCallbackOwner*)
{
    std::vector<uint8_t> content;
    // This only answers whether the signature holds; the extracted content is thrown away, and
    // InstallProduct runs its own check on the bytes it receives.
    return VerifyMessage(data, length, &content, options_) ? kProductInstalled : kProductSignatureInvalid;
}

void InstallProductPackageSteps(const CodeSignOptions& options)
{
    // Kept for the process: a download on another thread may still hold the steps a later
    // configuration replaces (a process applies its configuration once or twice).
    static std::mutex lock;
    static std::vector<std::unique_ptr<ProductPackageSteps>> made;
    std::lock_guard<std::mutex> hold(lock);
    // Each set of steps is a separate heap object, so growing the vector moves the owning pointers
    // but not the steps, and addresses handed out earlier remain valid. The lock also covers the
    // SetPackageSteps call, so the last set added is the one in effect.
    made.push_back(std::make_unique<ProductPackageSteps>(options));
    DownloadCallback::SetPackageSteps(made.back().get());
}
