/*
 * Wraps the POSIX file calls in one reference-counted service that hands out path entries, open
 * files and directory iterators. An entry resolves its path when it is set, and its later checks,
 * copies and moves work on that resolved text. Opening an entry makes a File that shares the
 * entry's descriptor; the two point at one another, and the one destroyed first unhooks itself, so
 * that the File closes the descriptor. Copies go through the helpers at the top, and a move falls
 * back to copy and remove across file systems. System errors are translated from errno into small
 * codes.
 */
#include "mediaengine/engine/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "mediaengine/kernel/Atomic.h"

namespace {

// New files get the usual 0666 (less the umask): a media file is never
// created executable.
constexpr mode_t kNewFileMode = 0666;

// Guards gService. The destructor takes this non-recursive lock too, so the last reference must
// not be dropped while it is held.
std::mutex gServiceLock;
FileSystem* gService = nullptr;

std::string Str(const UTF8String& s) { return std::string(s.data, s.length); }

UTF8String FromStd(const std::string& s) { return UTF8String(s.size(), s.data()); }

UTF8String Sanitized(const std::string& s) {
    UTF8StringBuilder b;
    b.AppendSanitizedBytes(s.size(), s.data());
    UTF8String out;
    out.InitFromBuilder(b);
    return out;
}

// stat follows symbolic links, so a link whose target is gone counts as missing. st is filled in
// only when the answer is true.
bool Exists(const std::string& path, struct stat* st) { return !path.empty() && ::stat(path.c_str(), st) == 0; }

// Whether the process may read (mode 0), write (1) or both (2) at path, judged
// from the path or, for a missing one, from its parent directory's bits.
bool PermissionPreCheck(FileSystem* fs, const UTF8String& path, int mode) {
    struct stat st;
    // Whatever exists passes without a look at its bits, and so does a stat failure other than a
    // missing path; the system call made later then decides.
    if (::stat(Str(path).c_str(), &st) == 0 || errno != ENOENT || path.length == 1) return true;
    UTF8String parent;
    fs->GetParentPath(path, &parent);
    // A parent that is missing as well gives no verdict and passes, since CopyTo() makes missing
    // parents later. The parent of "/x" comes back as an empty string and passes the same way.
    if (::stat(Str(parent).c_str(), &st) != 0) return true;
    const bool user = st.st_uid == getuid(), group = st.st_gid == getgid();
    // One matching class is enough. For a 0750 parent where only the group matches, read is true
    // and write is false, so mode 0 passes while modes 1 and 2 do not.
    const bool read = (group && (st.st_mode & S_IRGRP)) || (user && (st.st_mode & S_IRUSR)) || (st.st_mode & S_IROTH);
    const bool write = (group && (st.st_mode & S_IWGRP)) || (user && (st.st_mode & S_IWUSR)) || (st.st_mode & S_IWOTH);
    if (mode == 0) return read;
    if (mode == 1) return write;
    if (mode == 2) return read && write;
    return true;
}

// The path as it resolves now, or for a missing one as it will once made: its nearest
// existing ancestor resolved, the missing rest appended as written.
std::string ResolvedAhead(const UTF8String& path) {
    std::string full = Str(path);
    if (full.empty()) return full;
    if (full[0] != '/') {
        std::vector<char> cwd(FileSystem::PathLimit() + 1);
        if (!::getcwd(cwd.data(), cwd.size())) return full;
        full = std::string(cwd.data()) + "/" + full;
    }
    std::string head = full, rest;
    struct stat st;
    // With /a present and /a/b/c missing, head shrinks to /a/b and then /a while rest grows to /c
    // and then /b/c. full starts with a slash here, so rfind finds one as long as head is not
    // empty.
    while (!head.empty() && ::stat(head.c_str(), &st) != 0) {
        const size_t slash = head.rfind('/');
        rest = head.substr(slash) + rest;
        head.erase(slash);
    }
    UTF8String resolved = FromStd(head.empty() ? "/" : head);
    FileSystem::Normalize(&resolved);
    std::string out = Str(resolved);
    // The root resolves to "/", and rest begins with a slash of its own: without this the result
    // would be "//x" instead of "/x".
    if (!out.empty() && out.back() == '/' && !rest.empty()) out.pop_back();
    return out + rest;
}

// Whether outer names the same file as inner or a directory above it: both as they
// resolve, the file itself also by its identity (another link to it).
bool IsOrHolds(const UTF8String& outer, const UTF8String& inner) {
    struct stat a, b;
    if (Exists(Str(outer), &a) && Exists(Str(inner), &b) && a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
    const std::string path = ResolvedAhead(inner);
    std::string dir = ResolvedAhead(outer);
    // An empty outer names nothing, and the code below needs at least one character to look at.
    if (dir.empty()) return false;
    if (path == dir) return true;
    // The closing slash keeps /media from holding /media2/x: the prefix compared is "/media/".
    if (dir.back() != '/') dir += '/';
    return path.rfind(dir, 0) == 0;
}

// Writes all of count bytes; false with errno set when a write fails.
bool WriteAll(int fd, const char* p, size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 does not set errno, yet callers read errno after a false
            // result.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        // write may take fewer bytes than offered, so the loop goes on with the rest.
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Copies one file; a copy that could not be finished is removed again and
// reported, never taken for a success.
int32_t CopyFile(const std::string& source, const std::string& target) {
    struct stat st;
    if (::stat(source.c_str(), &st) != 0) return media::FileErrorFromErrno(errno);
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return media::FileErrorFromErrno(errno);
    // There is no O_TRUNC here, so a longer file already at target would keep its tail. CopyTo()
    // removes an existing target first, and CopyDirectory() fills a directory it has just made.
    int out = ::open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        // close may change errno, so the reason open failed is kept first.
        int e = errno;
        ::close(in);
        return media::FileErrorFromErrno(e);
    }
    std::vector<char> block(st.st_blksize > 0 ? static_cast<size_t>(st.st_blksize) : 4096);
    int error = 0;
    for (;;) {
        ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        if (!WriteAll(out, block.data(), static_cast<size_t>(n))) {
            error = errno;
            break;
        }
    }
    ::close(in);
    // Some file systems report a delayed write failure only at close, so this too makes the copy a
    // failed one. An error found earlier is the one reported.
    if (::close(out) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(target.c_str());
        return media::FileErrorFromErrno(error);
    }
    return kFsOk;
}

// Copies depth first and stops at the first failure, leaving in place what was copied so far.
// Entries are looked at with stat, so a link is copied as the file or directory it points to.
int32_t CopyDirectory(const std::string& source, mode_t mode, const std::string& target) {
    // mkdir doubles as the test that target is not there yet: an existing target or a missing
    // parent fails it, and either way the caller gets the same code.
    if (::mkdir(target.c_str(), mode) != 0) return kFsCopyTargetNotCreated;
    DIR* dir = ::opendir(source.c_str());
    if (!dir) return media::FileErrorFromErrno(errno);
    int32_t result = kFsOk;
    while (struct dirent* e = ::readdir(dir)) {
        // Following "." would copy the directory into itself, and ".." would climb out of the
        // source tree.
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        std::string from = source + "/" + e->d_name, to = target + "/" + e->d_name;
        struct stat st;
        if (::stat(from.c_str(), &st) != 0) {
            result = media::FileErrorFromErrno(errno);
        } else if (S_ISDIR(st.st_mode)) {
            result = CopyDirectory(from, st.st_mode & 07777, to);
        } else {
            result = CopyFile(from, to);
        }
        if (result != kFsOk) break;
    }
    ::closedir(dir);
    return result;
}

}  // namespace

// Values without a case of their own, such as the EINVAL that CopyTo() passes, become
// kFsOtherError. Callers must hand over errno before another library call can change it.
int32_t media::FileErrorFromErrno(int error) {
    switch (error) {
        case 0: return kFsOk;
        case ENAMETOOLONG: return kFsNameTooLong;
        case EACCES: return kFsAccessDenied;
        case EEXIST: return kFsExists;
        case ENOENT: return kFsNotFound;
        case ENOSPC: return kFsNoSpace;
        case ENOTDIR: return kFsNotDirectory;
        case EISDIR: return kFsIsDirectory;
        default: return kFsOtherError;
    }
}

// ---- the service ----

FileSystem* FileSystem::Get() {
    std::lock_guard<std::mutex> lock(gServiceLock);
    if (!gService) {
        gService = new FileSystem();
        // The process-wide reference is dropped at exit.
        static bool registered = false;
        // The flag outlives the service: if that is deleted and built again, no second handler is
        // added, and the first one releases whichever instance gService holds at exit.
        if (!registered) {
            registered = true;
            std::atexit([] {
                FileSystem* fs = nullptr;
                {
                    // The lock covers just the read of the pointer. Release() may run the
                    // destructor, which takes the same lock and would otherwise block for good.
                    std::lock_guard<std::mutex> l(gServiceLock);
                    fs = gService;
                }
                if (fs) fs->Release();
            });
        }
    }
    // refCount starts at 1 for gService itself, so the first caller leaves it at 2, and the object
    // outlasts the callers' releases until the exit handler runs.
    AtomicIncrement(&gService->refCount);
    return gService;
}

void FileSystem::Release() {
    if (AtomicDecrement(&refCount) == 0) Destroy(this);
}

FileSystem::~FileSystem() {
    std::lock_guard<std::mutex> lock(gServiceLock);
    if (gService == this) gService = nullptr;
}

uint64_t FileSystem::PathLimit() {
    // Asked once per process. pathconf gives -1 both for no limit and for a failure, and 4096
    // stands in then. Callers add one byte for the terminating zero.
    static const uint64_t limit = [] {
        long v = ::pathconf("/", _PC_PATH_MAX);
        return v > 0 ? static_cast<uint64_t>(v) : uint64_t{4096};
    }();
    return limit;
}

// A missing path keeps its cleaned text and counts as success, so that files still to be created
// can be named: a missing "media\clip.ts" becomes "media/clip.ts" and stays relative. Other
// realpath failures leave the cleaned text as well, but return a code.
int32_t FileSystem::Normalize(UTF8String* path) {
    std::string s = Str(*path);
    for (char& c : s)
        if (c == '\\') c = '/';
    *path = Sanitized(s);
    std::vector<char> buffer(PathLimit() + 1);
    if (::realpath(path->data, buffer.data())) {
        *path = Sanitized(buffer.data());
        return kFsOk;
    }
    return errno == ENOENT ? kFsOk : media::FileErrorFromErrno(errno);
}

// The entry keeps a plain pointer to this service and adds no reference, so the service must
// outlive the entries it makes.
SharedRef<FileEntry> FileSystem::NewEntry() { return SharedRef<FileEntry>::Adopt(new FileEntry(this)); }

SharedRef<DirectoryIterator> FileSystem::NewDirectoryIterator() {
    return SharedRef<DirectoryIterator>::Adopt(new DirectoryIterator(this));
}

// directory is both input and output: it comes in as the folder and goes out as the full path of
// the new file. When mkstemp fails it holds the normalized folder and the result is empty.
SharedRef<File> FileSystem::CreateTempFile(UTF8String* directory, int32_t flags) {
    Normalize(directory);
    std::string pattern = Str(*directory) + "/XXXXXX";
    // mkstemp creates the file and writes the unique name into pattern. Its descriptor is not
    // kept, because the entry opens the file again with the caller's flags.
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return {};
    ::close(fd);
    *directory = FromStd(pattern);
    SharedRef<FileEntry> entry = NewEntry();
    entry->SetPath(*directory);
    // The local entry ends with this call, and its destructor hands the descriptor to the returned
    // File, which then works without an entry.
    return entry->Open(flags);
}

int32_t FileSystem::GetCurrentDirectory(UTF8String* out) {
    std::vector<char> buffer(PathLimit() + 1);
    if (!::getcwd(buffer.data(), buffer.size())) return media::FileErrorFromErrno(errno);
    *out = UTF8String(buffer.data());
    return kFsOk;
}

int32_t FileSystem::SetCurrentDirectory(const UTF8String& path) {
    if (path.length == 0) return kFsOk;
    UTF8String p = path;
    Normalize(&p);
    return ::chdir(p.data) == 0 ? kFsOk : media::FileErrorFromErrno(errno);
}

int32_t FileSystem::CreateDirectories(const UTF8String& path) {
    if (path.length == 0) return kFsNameTooLong;
    UTF8String full = path;
    // The loop below builds each prefix from the root, so a relative path has to be made absolute
    // first.
    if (path.data[0] != '/') {
        UTF8String cwd;
        GetCurrentDirectory(&cwd);
        full = FromStd(Str(cwd) + "/" + Str(path));
    }
    Normalize(&full);
    std::string text = Str(full), prefix;
    int32_t result = kFsOk;
    SharedRef<FileEntry> entry = NewEntry();
    // For "/a//b" the empty pieces before the first slash and between the double ones are skipped,
    // and prefix becomes /a and then /a/b. start ends one past the size, which also covers a last
    // piece without a slash after it.
    for (size_t start = 0; start <= text.size();) {
        size_t slash = text.find('/', start);
        if (slash == std::string::npos) slash = text.size();
        if (slash > start) {
            prefix += "/" + text.substr(start, slash - start);
            entry->SetPath(FromStd(prefix));
            // result is the code of the last level that had to be made; levels already present
            // leave it unchanged.
            if (!entry->Exists()) result = CreateDirectory(FromStd(prefix));
        }
        start = slash + 1;
    }
    return result;
}

int32_t FileSystem::CreateDirectory(const UTF8String& path) {
    UTF8String p = path;
    Normalize(&p);
    // Makes a single level, with 0777 less the umask. A directory that is already there is
    // reported as kFsExists.
    return ::mkdir(p.data, 0777) == 0 ? kFsOk : media::FileErrorFromErrno(errno);
}

int32_t FileSystem::RemoveRecursively(const UTF8String& path, int32_t* counter) {
    UTF8String p = path;
    Normalize(&p);
    DIR* dir = ::opendir(p.data);
    if (!dir) {
        // opendir tells the kinds apart: ENOTDIR means a file, which is unlinked and counted. For
        // other failures, a missing path among them, the answer is kFsOk with nothing counted.
        if (errno != ENOTDIR) return kFsOk;
        if (::unlink(p.data) != 0) return media::FileErrorFromErrno(errno);
        ++*counter;
        return kFsOk;
    }
    std::string prefix = Str(p);
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    while (struct dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        std::string child = prefix + e->d_name;
        struct stat st;
        // lstat rather than stat: a link to a directory has to be unlinked itself, or the walk
        // would empty the directory it points to.
        if (::lstat(child.c_str(), &st) != 0) break;
        if (S_ISDIR(st.st_mode)) {
            if (RemoveRecursively(FromStd(child), counter) != kFsOk) break;
        } else {
            if (::unlink(child.c_str()) != 0) break;
            ++*counter;
        }
    }
    ::closedir(dir);
    // The directory counts as well, so one that holds two files raises counter by 3.
    ++*counter;
    // A child that could not be removed ends the loop without a code of its own. It still fills
    // the directory, so rmdir fails, and that failure is what the caller sees.
    return ::rmdir(p.data) == 0 ? kFsOk : media::FileErrorFromErrno(errno);
}

// "/a/b" gives "/a", "/a" gives an empty string rather than "/", and a name without a slash comes
// back as it is. Links are resolved first, so the parent of an existing path is that of the real
// file.
void FileSystem::GetParentPath(const UTF8String& path, UTF8String* out) {
    UTF8String p = path;
    Normalize(&p);
    std::string s = Str(p);
    size_t slash = s.rfind('/');
    *out = slash == std::string::npos ? p : FromStd(s.substr(0, slash));
}

// ---- entries ----

FileEntry::~FileEntry() {
    // A File is still open on this entry. It takes over the descriptor and forgets the entry, or
    // its next call would follow a dangling pointer.
    if (file_) {
        file_->ownFd_ = fd_;
        file_->entry_ = nullptr;
    }
}

bool FileEntry::Stat(struct stat* st) {
    // An open entry is judged by its descriptor, which stays with the same file even after the
    // path was renamed or removed.
    if (fd_ != -1) return ::fstat(fd_, st) == 0;
    // The leading :: is needed, because the member Exists() hides the helper of that name.
    return ::Exists(Str(resolved_), st);
}

int32_t FileEntry::SetPath(const UTF8String& path) {
    if (IsOpen()) return kFsEntryOpen;
    // An empty path counts as success and leaves the earlier one in place.
    if (path.length == 0) return kFsOk;
    path_ = path;
    resolved_ = path;
    int32_t code = FileSystem::Normalize(&resolved_);
    // Both texts are emptied on failure, so that later calls find no path instead of one that did
    // not resolve.
    if (code != kFsOk) {
        path_ = UTF8String("");
        resolved_ = UTF8String("");
    }
    return code;
}

bool FileEntry::GetPath(UTF8String* out) {
    *out = path_;
    return path_.length != 0;
}

bool FileEntry::GetResolvedPath(UTF8String* out) {
    *out = resolved_;
    return resolved_.length != 0;
}

SharedRef<File> FileEntry::Open(int32_t flags) {
    if (IsOpen()) return {};
    int mode = O_RDONLY;
    // The other bits count only together with kOpenWrite. Flags 9, write and create, open with
    // O_RDWR | O_CREAT, so the File can read as well.
    if (flags & kOpenWrite) {
        mode = O_RDWR;
        if (flags & kOpenTruncate) mode |= O_TRUNC;
        if (flags & kOpenCreate) mode |= O_CREAT;
        if ((flags & kOpenCreate) && (flags & kOpenCreateParents)) {
            UTF8String parent;
            owner_->GetParentPath(resolved_, &parent);
            owner_->CreateDirectories(parent);
        }
    }
    // Opening a directory read-only would succeed, so it has to be turned away before open.
    if (IsDirectory()) return {};
    std::string p = Str(resolved_);
    if (p.compare(0, 7, "file://") == 0) {
        // The directory test above saw the URL, not the path it names.
        p.erase(0, 7);
        struct stat st;
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    }
    int fd = ::open(p.c_str(), mode | O_CLOEXEC, kNewFileMode);
    if (fd < 0) return {};
    fd_ = fd;
    // Kept whole, so OpenFlags() also gives back bits that have no effect here, such as
    // kOpenRecordOnly.
    openFlags_ = flags;
    File* file = new File(this);
    // A plain pointer for the handover in the destructors; the reference belongs to the caller.
    file_ = file;
    return SharedRef<File>::Adopt(file);
}

int32_t FileEntry::Delete() {
    if (IsOpen()) return kFsEntryOpen;
    return ::unlink(resolved_.data) == 0 ? kFsOk : media::FileErrorFromErrno(errno);
}

// Tests run from the most rights to the least. A file that can be written but not read fails the
// first two, is found by the third and gets 2.
int8_t FileEntry::GetAccess() {
    if (resolved_.length == 0) return 2;
    if (::access(resolved_.data, R_OK | W_OK) == 0) return 4;
    if (::access(resolved_.data, R_OK) == 0) return 3;
    if (::access(resolved_.data, F_OK) != 0) return 1;
    return 2;
}

bool FileEntry::Exists() {
    struct stat st;
    return IsOpen() || ::Exists(Str(resolved_), &st);
}

bool FileEntry::IsRegularFile() {
    struct stat st;
    return Stat(&st) && S_ISREG(st.st_mode);
}

bool FileEntry::IsDirectory() {
    struct stat st;
    return Stat(&st) && S_ISDIR(st.st_mode);
}

bool FileEntry::IsHidden() {
    const std::string p = Str(resolved_);
    if (p.size() < 3) return false;
    size_t slash = p.rfind('/');
    // The last slash must be at index 2 or later: "/a/.b" is hidden, while "/.b" directly under
    // the root is not.
    return slash != std::string::npos && slash >= 2 && slash + 1 < p.size() && p[slash + 1] == '.';
}

bool FileEntry::IsSymbolicLink() {
    struct stat st;
    return resolved_.length != 0 && ::lstat(resolved_.data, &st) == 0 && S_ISLNK(st.st_mode);
}

// Whole seconds scaled to nanoseconds, so an st_ctime of 5 gives 5000000000; 0 stands for a failed
// stat. This time also moves when only the mode or owner changes.
int64_t FileEntry::GetStatusChangeTime() {
    struct stat st;
    return Stat(&st) ? static_cast<int64_t>(st.st_ctime) * 1000000000 : 0;
}

int64_t FileEntry::GetModificationTime() {
    struct stat st;
    return Stat(&st) ? static_cast<int64_t>(st.st_mtime) * 1000000000 : 0;
}

int32_t FileEntry::CopyTo(const UTF8String& destination, bool overwrite) {
    SharedRef<FileEntry> target = owner_->NewEntry();
    target->SetPath(destination);
    if (!PermissionPreCheck(owner_, resolved_, 0) || !PermissionPreCheck(owner_, target->resolved_, 1))
        return kFsAccessDenied;
    const bool exists = target->Exists();
    if (exists && !overwrite) return kFsExists;
    // Removing the source itself, or a directory that holds it, would leave nothing to copy.
    if (exists && IsOrHolds(target->resolved_, resolved_)) return kFsCopyTargetNotRemoved;
    // A directory copied into itself would meet its own copy in every listing, without end.
    if (IsDirectory() && IsOrHolds(resolved_, target->resolved_)) return media::FileErrorFromErrno(EINVAL);
    if (exists) {
        // Removal comes after the checks above, since nothing restores the old target if the copy
        // then fails.
        int32_t removed = 0;
        if (owner_->RemoveRecursively(target->resolved_, &removed) != kFsOk) return kFsCopyTargetNotRemoved;
    }
    UTF8String parent;
    owner_->GetParentPath(target->resolved_, &parent);
    // The result is not looked at: without its parent the target cannot be created either, and the
    // copy reports that.
    owner_->CreateDirectories(parent);
    struct stat st;
    if (!Stat(&st)) return media::FileErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode)) return CopyDirectory(Str(resolved_), st.st_mode & 07777, Str(target->resolved_));
    return CopyFile(Str(resolved_), Str(target->resolved_));
}

int32_t FileEntry::MoveTo(const UTF8String& destination) {
    UTF8String dest = destination;
    FileSystem::Normalize(&dest);
    if (!PermissionPreCheck(owner_, resolved_, 1)) return kFsAccessDenied;
    // An open entry, or one with nothing to move, is reported as not moved.
    if (IsOpen()) return kFsEntryOpen;
    if (resolved_.length == 0 || dest.length == 0) return kFsNotFound;
    SharedRef<FileEntry> target = owner_->NewEntry();
    int32_t code = target->SetPath(destination);
    if (code != kFsOk) return code;
    if (!Exists()) return kFsNotFound;
    if (::rename(resolved_.data, target->resolved_.data) == 0) {
        // The entry follows the file to its new name, so later calls on it keep working.
        path_ = destination;
        resolved_ = target->resolved_;
        return kFsOk;
    }
    // EXDEV alone leads to the copy below; after another failure of rename both paths are as they
    // were.
    if (errno != EXDEV) return media::FileErrorFromErrno(errno);
    // Across file systems: copy, and remove the source only once the copy is
    // complete.
    code = CopyTo(destination, true);
    if (code != kFsOk) return code;
    int32_t removed = 0;
    return owner_->RemoveRecursively(resolved_, &removed);
}

// ---- open files ----

File::~File() {
    // With the entry still there its fields are reset, so that it can be opened again. Without
    // one, ownFd_ is the descriptor left to close.
    if (entry_) {
        if (entry_->fd_ != -1) ::close(entry_->fd_);
        entry_->fd_ = -1;
        entry_->file_ = nullptr;
    } else if (ownFd_ != -1) {
        ::close(ownFd_);
    }
}

int32_t File::Seek(int64_t offset, int32_t origin) {
    int fd = Descriptor();
    if (fd == -1) return kFsNotFound;
    int whence = origin == 2 ? SEEK_CUR : origin == 3 ? SEEK_END : SEEK_SET;
    return ::lseek(fd, offset, whence) == -1 ? media::FileErrorFromErrno(errno) : kFsOk;
}

namespace {

// Repeats io (read or write) until size bytes moved, the call returns 0 or it
// fails; the total moved.
template <typename Pointer, typename IO>
int64_t TransferAll(int fd, uint64_t size, Pointer p, IO io) {
    if (!p || size == 0 || fd == -1) return 0;
    // The total is returned as a signed value, so the request is capped to what that can hold.
    uint64_t want = size > static_cast<uint64_t>(SSIZE_MAX) ? static_cast<uint64_t>(SSIZE_MAX) : size;
    uint64_t total = 0;
    while (total < want) {
        ssize_t n = io(fd, p + total, want - total);
        if (n < 0 && errno == EINTR) continue;
        // Callers get no -1: a failure after some bytes shows as a shorter total, and one at the
        // start as 0, just like the end of the file.
        if (n <= 0) break;
        total += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(total);
}

}  // namespace

int64_t File::Read(uint64_t size, void* buffer) {
    return TransferAll(Descriptor(), size, static_cast<char*>(buffer), ::read);
}

int64_t File::Write(uint64_t size, const void* data) {
    return TransferAll(Descriptor(), size, static_cast<const char*>(data), ::write);
}

int64_t File::GetSize() {
    struct stat st;
    int fd = Descriptor();
    if (fd != -1) return ::fstat(fd, &st) == 0 ? st.st_size : 0;
    return entry_ && entry_->Stat(&st) ? st.st_size : 0;
}

int64_t File::Tell() {
    int fd = Descriptor();
    if (fd == -1) return 0;
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    return at < 0 ? 0 : at;
}

bool File::Truncate() {
    int fd = Descriptor();
    // The current position becomes the new length, so the caller seeks to the wanted size first.
    return fd != -1 && ::ftruncate(fd, Tell()) == 0;
}

// Gives back the raw result of fsync, 0 or -1, and not a FileError code.
int32_t File::Sync() { return ::fsync(Descriptor()); }

// ---- directory iteration ----

DirectoryIterator::~DirectoryIterator() {
    if (stream_) ::closedir(stream_);
}

// Opening again closes the earlier stream. The iterator keeps ownership of the one returned, so
// the caller must not close it; after a failure it is null and Next() has nothing to give.
DIR* DirectoryIterator::Open(const UTF8String& directory) {
    directory_ = directory;
    FileSystem::Normalize(&directory_);
    if (stream_) ::closedir(stream_);
    stream_ = ::opendir(directory_.data);
    return stream_;
}

SharedRef<FileEntry> DirectoryIterator::Next() {
    if (!stream_) return {};
    struct dirent* e = ::readdir(stream_);
    // The end of the listing and a read error both give an empty reference.
    if (!e) return {};
    SharedRef<FileEntry> entry = owner_->NewEntry();
    entry->SetPath(UTF8String(e->d_name));
    return entry;
}
