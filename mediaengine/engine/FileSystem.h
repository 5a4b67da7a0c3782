#pragma once
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>

#include "mediaengine/kernel/UTF8String.h"
#include "mediaengine/net/SharedRef.h"

class File;
class FileEntry;
class DirectoryIterator;

// Small file-error codes the service reports (0 is success).
enum FileError : int32_t {
    kFsOk = 0,
    kFsNameTooLong = 1,
    kFsAccessDenied = 2,
    kFsExists = 3,
    kFsNotFound = 4,
    kFsNoSpace = 5,
    kFsNotDirectory = 8,
    kFsIsDirectory = 9,
    kFsCopyTargetNotCreated = 12,
    kFsCopyTargetNotRemoved = 13,
    kFsEntryOpen = 14,
    kFsOtherError = 15,
};

// In the engine's namespace: the player's network layer has its own, with other codes.
namespace media {
int32_t FileErrorFromErrno(int error);
}  // namespace media

// Bits of FileEntry::Open.
enum FileOpenFlags : int32_t {
    kOpenWrite = 1,
    kOpenTruncate = 2,
    kOpenCreate = 8,
    kOpenCreateParents = 16,
    kOpenRecordOnly = 32,
};

// The engine's process-wide service over the POSIX file API. Every path that
// enters it is normalized: backslashes become slashes, the text ends at the
// first ill-formed UTF-8 sequence, and an existing path becomes its real
// absolute path.
class FileSystem {
public:
    // The service with one reference added for the caller; release it with
    // Release().
    static FileSystem* Get();
    void Release();

    virtual ~FileSystem();
    static void Destroy(FileSystem* fs) { delete fs; }
    virtual SharedRef<FileEntry> NewEntry();
    virtual SharedRef<DirectoryIterator> NewDirectoryIterator();
    virtual SharedRef<File> CreateTempFile(UTF8String* directory, int32_t flags);
    virtual UTF8String GetPathSeparator() { return UTF8String("/"); }
    virtual int32_t GetCurrentDirectory(UTF8String* out);
    virtual int32_t SetCurrentDirectory(const UTF8String& path);
    virtual int32_t CreateDirectories(const UTF8String& path);
    virtual int32_t CreateDirectory(const UTF8String& path);
    virtual int32_t RemoveRecursively(const UTF8String& path, int32_t* counter);
    virtual void GetParentPath(const UTF8String& path, UTF8String* out);

    // In-place normalization; 0, or the code of a failing realpath other than
    // a missing path.
    static int32_t Normalize(UTF8String* path);
    static uint64_t PathLimit();

    int32_t refCount = 1;

private:
    FileSystem() = default;
};

class FileEntry {
public:
    explicit FileEntry(FileSystem* owner) : owner_(owner) {}
    virtual ~FileEntry();
    FileEntry(const FileEntry&) = delete;
    FileEntry& operator=(const FileEntry&) = delete;

    virtual SharedRef<File> Open(int32_t flags);
    virtual int32_t CopyTo(const UTF8String& destination, bool overwrite);
    virtual int32_t MoveTo(const UTF8String& destination);
    virtual int32_t Delete();
    // 4 read and write, 3 read only, 2 not readable (or no path), 1 missing.
    virtual int8_t GetAccess();
    virtual bool Exists();
    virtual bool IsOpen() { return fd_ != -1; }
    virtual bool IsRegularFile();
    virtual bool IsDirectory();
    virtual bool IsHidden();
    virtual bool IsSymbolicLink();
    virtual int32_t SetPath(const UTF8String& path);
    virtual bool GetPath(UTF8String* out);
    virtual bool GetResolvedPath(UTF8String* out);
    virtual int64_t GetStatusChangeTime();
    virtual int64_t GetModificationTime();

    int32_t OpenFlags() const { return openFlags_; }

private:
    friend class File;
    bool Stat(struct stat* st);

    FileSystem* owner_;
    UTF8String path_;
    UTF8String resolved_;
    int32_t fd_ = -1;
    int32_t openFlags_ = 0;
    File* file_ = nullptr;
};

// An open file. It works on its entry's descriptor and closes it when
// destroyed; an entry destroyed first hands the descriptor over.
class File {
public:
    explicit File(FileEntry* entry) : entry_(entry) {}
    virtual ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // origin 2 from the current position, 3 from the end, else from the start.
    virtual int32_t Seek(int64_t offset, int32_t origin);
    virtual int64_t Read(uint64_t size, void* buffer);
    virtual int64_t Write(uint64_t size, const void* data);
    virtual int64_t GetSize();
    virtual int64_t Tell();
    virtual bool Truncate();
    virtual int32_t Sync();

private:
    friend class FileEntry;
    int Descriptor() const { return entry_ ? entry_->fd_ : ownFd_; }

    FileEntry* entry_;
    int ownFd_ = -1;
};

class DirectoryIterator {
public:
    explicit DirectoryIterator(FileSystem* owner) : owner_(owner) {}
    virtual ~DirectoryIterator();
    DirectoryIterator(const DirectoryIterator&) = delete;
    DirectoryIterator& operator=(const DirectoryIterator&) = delete;

    virtual DIR* Open(const UTF8String& directory);
    // A closed entry set to the next bare name ("." and ".." included).
    virtual SharedRef<FileEntry> Next();

private:
    FileSystem* owner_;
    UTF8String directory_;
    DIR* stream_ = nullptr;
};
