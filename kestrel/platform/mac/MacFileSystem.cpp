/*
 * Gives the player file streams, directory listings and file queries on top of POSIX calls.
 * OpenFileHandle is the one way to a stream: it settles the path, truncates or creates the file,
 * then opens it and hands the descriptor to a MacFileStream, which closes it when destroyed. A
 * stream keeps its own position apart from the descriptor's offset and seeks only when the two
 * differ or an earlier call failed. Listings go from OpenDirectory, which already delivers the
 * first entry, through NextDirectoryEntry to CloseDirectory. Moving items and making temporary
 * files are left to the file manager's functions.
 */
#include "kestrel/platform/mac/MacFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

// An open listing. The folder's path is kept beside the handle because an entry carries only its
// bare name, and a full path is needed when its type has to be looked up.
class DirectoryEnumerator {
public:
    DIR* dir;
    KestrelFileString path;
};

namespace {

constexpr uint32_t kRewriteFlags = kFileOpenWrite | kFileOpenCreate | kFileOpenTruncate | kFileOpenAtEnd;
constexpr uint32_t kAddToFlags = kFileOpenWrite | kFileOpenCreate | kFileOpenAtEnd;
constexpr uint32_t kTempFlags = kFileOpenRead | kFileOpenWrite | kFileOpenCreate | kFileOpenTempPath;
constexpr int32_t kRewriteMode = 1;
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kNewFolderMode = 0777;
constexpr mode_t kPermissionBits = 0777;

// A path without text becomes an empty string, which the callers treat as a failure before any
// system call sees it.
std::string Text(KestrelFileString& path)
{
    const char* utf8 = path.GetUTF8();
    return utf8 ? utf8 : "";
}

bool HasText(KestrelFileString& path)
{
    const char* utf8 = path.GetUTF8();
    return utf8 && *utf8;
}

// Names that come back are composed; bytes that are not UTF-8 are handed back as they are.
void SetComposed(KestrelFileString* out, const char* text)
{
    gchar* composed = g_utf8_normalize(text, -1, G_NORMALIZE_NFC);
    out->SetUTF8(composed ? composed : text);
    g_free(composed);
}

// Follows symbolic links, so a dangling link counts as missing. Code that must see the link itself
// uses lstat instead.
bool Stat(const std::string& path, struct stat* st) { return !path.empty() && stat(path.c_str(), st) == 0; }

bool CreateEmptyFile(const std::string& path)
{
    // Without O_EXCL or O_TRUNC, a file that another process creates in the meantime is accepted
    // and keeps its contents.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kNewFileMode);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// A path written with the old volume separator: "Volume:Users:me" stands for "/Volume/Users/me".
std::string ColonForm(const std::string& path)
{
    std::string slashed = path;
    std::replace(slashed.begin(), slashed.end(), ':', '/');
    return "/" + slashed;
}

// 2 seconds and 500000000 nanoseconds give 2000.0 + 500.0 = 2500.0.
double Milliseconds(const struct statx_timestamp& t) { return t.tv_sec * 1000.0 + t.tv_nsec / 1e6; }

}  // namespace

// The descriptor must arrive positioned at its end, since its offset is recorded as the size. The
// stream's own position starts at 0, so the first read of a file that is not empty has to seek.
MacFileStream::MacFileStream(MacFileSystem* fileSystem, int fd, KestrelFileString& path, int64_t size)
    : fileSystem_(fileSystem), fd_(fd), path_(path), handlePosition_(size), size_(size)
{
}

MacFileStream::~MacFileStream()
{
    close(fd_);
    if (deleteOnClose_) {
        int32_t ignored = 0;
        PlatformRemoveItem(Text(path_), &ignored);
    }
}

bool MacFileStream::GetPosition(int64_t* position)
{
    *position = position_;
    return true;
}

bool MacFileStream::GetSize(int64_t* size)
{
    *size = size_;
    return true;
}

bool MacFileStream::SeekHandle(int64_t to)
{
    if (lseek(fd_, to, SEEK_SET) < 0) return false;
    // Recorded only after the seek worked, so a failure does not claim an offset the descriptor
    // may not have.
    handlePosition_ = to;
    return true;
}

// With a size of 100 and a position of 40, -10 from the current position gives 30, and +50 from
// the end gives 150, cut to 100. An offset of -200 from the end would be -100, so it fails and the
// position goes back to 0. An origin that is neither start nor end counts from the current
// position.
bool MacFileStream::Seek(int64_t offset, int32_t origin, int64_t* position)
{
    const int64_t base = origin == kSeekFromStart ? 0 : origin == kSeekFromEnd ? size_ : position_;
    int64_t target = 0;
    // The sum is checked for overflow because the offset may be any 64-bit value, and signed
    // overflow is undefined.
    if (__builtin_add_overflow(base, offset, &target) || target < 0) {
        error_ = kFileErrorIO;
        position_ = 0;
        *position = 0;
        return false;
    }
    // A seek past the end stops at the end.
    position_ = std::min(size_, target);
    error_ = kFileErrorNone;
    *position = position_;
    return true;
}

bool MacFileStream::Read(void* buffer, uint32_t size, uint32_t* count)
{
    // An earlier failure leaves the descriptor's offset unknown.
    const int32_t remembered = error_;
    error_ = kFileErrorNone;
    *count = 0;
    // Reading at the end succeeds with a count of 0, so callers tell the end from a failure by the
    // return value.
    if (position_ >= size_) return true;
    // Sequential reads skip the system call, because the descriptor already stands where the last
    // read ended.
    if ((remembered || position_ != handlePosition_) && !SeekHandle(position_)) {
        error_ = kFileErrorIO;
        return false;
    }
    const ssize_t got = read(fd_, buffer, size);
    if (got < 0) {
        error_ = FileErrorFromErrno(errno);
        return false;
    }
    *count = static_cast<uint32_t>(got);
    position_ += got;
    handlePosition_ += got;
    return true;
}

// One write may take only part of the bytes, so the loop goes on from where it stopped: 10 bytes
// of which 4 are taken leave 6 for the next round. A failure may leave some bytes written.
bool MacFileStream::WriteAll(const void* bytes, uint32_t length)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        const ssize_t put = write(fd_, p, length);
        if (put < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so one is supplied for Write to translate; otherwise a
        // stale value would decide the error.
        if (put == 0) errno = EIO;
        if (put <= 0) return false;
        p += put;
        length -= static_cast<uint32_t>(put);
    }
    return true;
}

int32_t MacFileStream::WriteFailureError(int error)
{
    // A quota that is used up is a full disk to the writer as much as a full volume is.
    return error == ENOSPC || error == EDQUOT ? kFileErrorNoSpace : kFileErrorIO;
}

bool MacFileStream::Write(const void* bytes, uint32_t length)
{
    const int32_t remembered = error_;
    error_ = kFileErrorNone;
    // A position beyond the end extends the file up to it first.
    bool ok = true;
    if (size_ < position_)
        ok = ftruncate(fd_, position_) == 0 && SeekHandle(position_);
    else if (remembered || position_ != handlePosition_)
        ok = SeekHandle(position_);
    if (ok) handlePosition_ = position_;
    ok = ok && WriteAll(bytes, length);
    if (ok) {
        position_ += length;
        // The size is read back from the file, which leaves the descriptor at the end. Writing 5
        // bytes at position 10 of a 100-byte file gives position 15, size 100 and a descriptor
        // offset of 100, so the next write seeks back to 15.
        const off_t end = lseek(fd_, 0, SEEK_END);
        ok = end >= 0;
        if (ok) size_ = handlePosition_ = end;
    }
    if (!ok) error_ = WriteFailureError(errno);
    return ok;
}

bool MacFileStream::Append(const void* bytes, uint32_t length)
{
    error_ = kFileErrorNone;
    // The end is asked of the file and not taken from size_, so bytes added through another
    // descriptor are not overwritten. Position and descriptor offset are then equal, and Write
    // starts there.
    const off_t end = lseek(fd_, 0, SEEK_END);
    if (end < 0) {
        error_ = kFileErrorIO;
        return false;
    }
    position_ = handlePosition_ = end;
    return Write(bytes, length);
}

bool MacFileStream::Flush()
{
    fsync(fd_);
    error_ = kFileErrorNone;
    return true;
}

MacFileStream* MacFileSystem::OpenFileHandle(KestrelFileString& path, uint32_t flags)
{
    // The name may be replaced below by a temporary or a slashed one, and the caller's path must
    // not change with it.
    KestrelFileString copy(path);
    if (!IsValidOpenFlags(flags)) return nullptr;
    if ((flags & kFileOpenTempPath) && !MakeTempPath(&copy)) return nullptr;
    std::string name = Text(copy);
    const bool reading = flags & kFileOpenRead, writing = flags & kFileOpenWrite;
    struct stat st{};
    bool exists = Stat(name, &st);
    // The old separator is tried only for plain reading and only when no item has the literal
    // name, so a file whose name contains ':' is found first and a write never lands in a
    // different place.
    if (reading && !writing && !exists && name.find(':') != std::string::npos) {
        name = ColonForm(name);
        copy.SetUTF8(name.c_str());
        exists = Stat(name, &st);
    }
    // Emptied through a descriptor of its own before the real open, so the size measured further
    // down is already 0.
    if ((flags & kFileOpenTruncate) && exists) {
        const int fd = open(name.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        const bool cut = ftruncate(fd, 0) == 0;
        close(fd);
        if (!cut) return nullptr;
    }
    if (!exists && (flags & kFileOpenCreate)) {
        CreateEmptyFile(name);
        // This second look decides whether creation worked; it also fills st for the new file. The
        // result of the creation itself is not needed.
        if (!Stat(name, &st)) return nullptr;
    }
    const int access = reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    const int fd = name.empty() ? -1 : open(name.c_str(), access | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // The descriptor itself starts at the end; the stream's position at 0.
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) {
        close(fd);
        return nullptr;
    }
    // From here the stream owns the descriptor, and it keeps the path actually opened so that a
    // file to be deleted on close can be found.
    return new MacFileStream(this, fd, copy, end);
}

FileAppender* MacFileSystem::OpenFile(KestrelFileString& path, int32_t mode)
{
    // Mode 1 empties an existing file first; any other mode keeps its contents. Both create a
    // missing file.
    return OpenFileHandle(path, mode == kRewriteMode ? kRewriteFlags : kAddToFlags);
}

FileStream* MacFileSystem::OpenFileForReading(KestrelFileString& path) { return OpenFileHandle(path, kFileOpenRead); }

FileStream* MacFileSystem::OpenTempFile()
{
    KestrelFileString none;
    // The empty path is replaced by a freshly created temporary file, which the stream's
    // destructor removes after closing it.
    MacFileStream* stream = OpenFileHandle(none, kTempFlags);
    if (stream) stream->SetDeleteOnClose(1);
    return stream;
}

bool MacFileSystem::Exists(KestrelFileString& path)
{
    struct stat st{};
    return path.GetUTF8() && Stat(Text(path), &st);
}

bool MacFileSystem::GetFileSize(KestrelFileString& path, int64_t* size)
{
    struct stat st{};
    if (!Stat(Text(path), &st)) return false;
    *size = st.st_size;
    return true;
}

bool MacFileSystem::GetFileTimes(KestrelFileString& path, double* creation, double* modification)
{
    const std::string name = Text(path);
    struct statx sx{};
    if (name.empty() || statx(AT_FDCWD, name.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return false;
    // A file system may leave out fields that were asked for, so the mask tells which times are
    // really filled in.
    if (!(sx.stx_mask & STATX_MTIME)) return false;
    *modification = Milliseconds(sx.stx_mtime);
    // A file system that keeps no birth time gives the modification time as the creation time.
    *creation = (sx.stx_mask & STATX_BTIME) ? Milliseconds(sx.stx_btime) : *modification;
    return true;
}

// 0 means the item is missing, 1 that it exists but cannot be read, 2 that it can only be read, 3
// that it can be read and written. An item that can be written but not read also gives 1.
int32_t MacFileSystem::GetAccess(KestrelFileString& path)
{
    struct stat st{};
    const std::string name = Text(path);
    if (!Stat(name, &st)) return 0;
    if (::access(name.c_str(), R_OK) != 0) return 1;
    return ::access(name.c_str(), W_OK) == 0 ? 3 : 2;
}

bool MacFileSystem::DeleteFile(KestrelFileString& path) { return HasText(path) && unlink(path.GetUTF8()) == 0; }

bool MacFileSystem::RemoveDirectory(KestrelFileString& path)
{
    struct stat st{};
    const std::string name = Text(path);
    if (name.empty() || lstat(name.c_str(), &st) != 0) return false;
    // A link to a folder is removed as a link and its target stays. rmdir takes only an empty
    // folder, so contents are never deleted here.
    return (S_ISLNK(st.st_mode) ? unlink(name.c_str()) : rmdir(name.c_str())) == 0;
}

bool MacFileSystem::RenameFile(KestrelFileString& newPath, KestrelFileString& oldPath)
{
    if (!HasText(newPath) || !HasText(oldPath)) return false;
    const std::string from = Text(oldPath), to = Text(newPath);
    // A bare name renames the item within its own folder.
    std::string target = to;
    // Renaming "/data/a.txt" to "b.txt" gives "/data/b.txt". Without this the bare name would be
    // taken relative to the process's current folder.
    if (to.find('/') == std::string::npos) target = (std::filesystem::path(from).parent_path() / to).string();
    int32_t error = 0;
    return PlatformMoveItem(from, target, &error);
}

bool MacFileSystem::CreateDirectories(KestrelFileString& path)
{
    const std::string name = Text(path);
    if (name.empty()) return false;
    struct stat st{};
    // An existing item counts as success only when it is a folder, or a link to one.
    if (Stat(name, &st)) return S_ISDIR(st.st_mode);
    // Each missing folder takes its parent's owner, group and permissions.
    std::filesystem::path built;
    // "/a/b/" is walked as "/", "a", "b" and an empty last part for the trailing slash, which is
    // skipped. Each step tests or creates the path built so far; if one fails, folders already
    // made stay.
    for (const std::filesystem::path& part : std::filesystem::path(name)) {
        if (part.empty()) continue;
        // The first part of a relative path has the current folder as its parent.
        const std::filesystem::path parent = built.empty() ? std::filesystem::path(".") : built;
        built /= part;
        if (Stat(built.string(), &st)) {
            if (!S_ISDIR(st.st_mode)) return false;
            continue;
        }
        if (mkdir(built.c_str(), kNewFolderMode) != 0) return false;
        struct stat from{};
        if (Stat(parent.string(), &from)) {
            // An owner this process may not give leaves the folder its own; its permissions still follow.
            [[maybe_unused]] const bool owned = chown(built.c_str(), from.st_uid, from.st_gid) == 0;
            // mkdir's mode is narrowed by the process's umask, so the parent's permissions are set
            // explicitly. The mask leaves out the set-id and sticky bits.
            chmod(built.c_str(), from.st_mode & kPermissionBits);
        }
    }
    return true;
}

DirectoryEnumerator* MacFileSystem::OpenDirectory(KestrelFileString& path, DirectoryEntry* first)
{
    if (!path.GetUTF8()) return nullptr;
    DIR* dir = opendir(Text(path).c_str());
    if (!dir) return nullptr;
    auto* enumerator = new DirectoryEnumerator{dir, path};
    // The first entry is delivered with the open, so an empty folder gives null just as one that
    // cannot be opened does.
    if (!NextDirectoryEntry(enumerator, first)) {
        CloseDirectory(enumerator);
        return nullptr;
    }
    return enumerator;
}

bool MacFileSystem::NextDirectoryEntry(DirectoryEnumerator* enumerator, DirectoryEntry* entry)
{
    // Only the folder's own entries are read, so the listing never descends.
    while (dirent* d = readdir(enumerator->dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        bool folder = d->d_type == DT_DIR;
        // Some file systems do not report the type in the listing, so it is looked up. lstat keeps
        // the answer the same as for a reported type: a link to a folder is not a folder.
        if (d->d_type == DT_UNKNOWN) {
            struct stat st{};
            const std::string full = Text(enumerator->path) + "/" + d->d_name;
            folder = lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        entry->isDirectory = folder ? 1 : 0;
        SetComposed(&entry->name, d->d_name);
        return true;
    }
    return false;
}

// Accepts null. The enumerator is freed here and must not be used afterwards.
bool MacFileSystem::CloseDirectory(DirectoryEnumerator* enumerator)
{
    if (enumerator) {
        closedir(enumerator->dir);
        delete enumerator;
    }
    return true;
}

bool MacFileSystem::GetCurrentDirectory(KestrelFileString* path)
{
    std::error_code ec;
    SetComposed(path, std::filesystem::current_path(ec).c_str());
    return true;
}

bool MacFileSystem::GetHomeDirectory(KestrelFileString* path)
{
    SetComposed(path, g_get_home_dir());
    return true;
}

uint32_t MacFileSystem::GetHFSCreatorCode(KestrelFileString&) { return 0; }

// Free space counts the blocks open to ordinary users, not those reserved for the superuser. 1000
// such blocks of 4096 bytes give 4096000; the factors become doubles before multiplying, so a
// large volume cannot overflow an integer.
bool MacFileSystem::GetVolumeSpace(KestrelFileString& path, double* freeBytes, double* totalBytes)
{
    struct statvfs vs{};
    const std::string name = Text(path);
    if (name.empty() || statvfs(name.c_str(), &vs) != 0) return false;
    *freeBytes = static_cast<double>(vs.f_bavail) * static_cast<double>(vs.f_frsize);
    *totalBytes = static_cast<double>(vs.f_blocks) * static_cast<double>(vs.f_frsize);
    return true;
}

bool MacFileSystem::MakeTempPath(KestrelFileString* path)
{
    std::string made;
    if (!fileManager_.CreateTempFile(&made)) return false;
    path->SetUTF8(made.c_str());
    return true;
}

bool MacFileSystem::GetURLPath(const char* url, KestrelFileString* path)
{
    GUri* uri = url ? g_uri_parse(url, G_URI_FLAGS_NONE, nullptr) : nullptr;
    if (!uri) return false;
    const char* p = g_uri_get_path(uri);
    const bool has = p && *p;
    if (has) SetComposed(path, p);
    g_uri_unref(uri);
    return has;
}
