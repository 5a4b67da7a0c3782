#pragma once
// The platform-independent file-system interface of the player: file streams, file and folder
// operations, and the few operations every platform shares (the log folder, the standard
// error stream sent to a log file). A platform derives its file system from it.
#include <cstdint>

#include "core/KestrelFileString.h"

// Bits of an open's flag word.
enum FileOpenFlag : uint32_t {
    kFileOpenRead = 0x01,
    kFileOpenWrite = 0x02,
    kFileOpenCreate = 0x10,
    kFileOpenTruncate = 0x20,
    kFileOpenAtEnd = 0x40,
    kFileOpenTempPath = 0x80,
};

// Read or write set, no bit outside 0xF3, and the bits 0x10 to 0x80 only together with write.
bool IsValidOpenFlags(uint32_t flags);

// Where a seek counts from.
enum FileSeekOrigin : int32_t {
    kSeekFromCurrent = 0,
    kSeekFromStart = 1,
    kSeekFromEnd = 2,
};

// The script error ids a file failure is reported with.
enum FileErrorId : int32_t {
    kFileErrorNone = 0,
    kFileErrorInvalidPath = 3000,
    kFileErrorAccessDenied = 3001,
    kFileErrorNotFound = 3003,
    kFileErrorNoSpace = 3004,
    kFileErrorNotPermitted = 3006,
    kFileErrorNotDirectory = 3007,
    kFileErrorReadOnly = 3008,
    kFileErrorNotEmpty = 3010,
    kFileErrorExists = 3011,
    kFileErrorBusy = 3013,
    kFileErrorIO = 2038,
};

// The error id of an errno value; kFileErrorIO for any that has no id of its own.
int32_t FileErrorFromErrno(int error);

// The byte sink a file opened for output is handed out as: it only appends.
class FileAppender {
public:
    virtual bool AppendBytes(const void* bytes, uint32_t length) = 0;
    virtual ~FileAppender() = default;
};

// An open file. After a failed operation it stays usable; GetError keeps the failure's id.
class FileStream {
public:
    virtual ~FileStream() = default;
    virtual bool GetPosition(int64_t* position) = 0;
    virtual bool GetSize(int64_t* size) = 0;
    virtual bool Seek(int64_t offset, int32_t origin, int64_t* position) = 0;
    virtual bool Read(void* buffer, uint32_t size, uint32_t* count) = 0;
    virtual KestrelFileString& GetPath() = 0;
    bool WriteBytes(const void* bytes, uint32_t length) { return Write(bytes, length); }
    virtual bool Flush() = 0;
    virtual bool Write(const void* bytes, uint32_t length) = 0;
    virtual bool Append(const void* bytes, uint32_t length) = 0;
    virtual void SetDeleteOnClose(int32_t deleteOnClose) = 0;
    virtual int32_t GetError() const = 0;
};

// One entry of a folder listing.
struct DirectoryEntry {
    int32_t isDirectory = 0;
    KestrelFileString name;
};

class DirectoryEnumerator;

class FileSystemBase {
public:
    virtual ~FileSystemBase() = default;

    virtual FileStream* OpenTempFile() = 0;
    // Mode 1 starts the file afresh; any other mode keeps it and adds to its end.
    virtual FileAppender* OpenFile(KestrelFileString& path, int32_t mode) = 0;
    virtual FileStream* OpenFileForReading(KestrelFileString& path) = 0;
    virtual bool Exists(KestrelFileString& path) = 0;
    virtual bool GetFileSize(KestrelFileString& path, int64_t* size) = 0;
    virtual bool DeleteFile(KestrelFileString& path) = 0;
    virtual bool RenameFile(KestrelFileString& newPath, KestrelFileString& oldPath) = 0;
    // Milliseconds since 1970.
    virtual bool GetFileTimes(KestrelFileString& path, double* creation, double* modification) = 0;
    // 0 missing, 1 present but not readable, 2 readable, 3 readable and writable.
    virtual int32_t GetAccess(KestrelFileString& path) = 0;
    virtual DirectoryEnumerator* OpenDirectory(KestrelFileString& path, DirectoryEntry* first) = 0;
    virtual bool NextDirectoryEntry(DirectoryEnumerator* enumerator, DirectoryEntry* entry) = 0;
    virtual bool CloseDirectory(DirectoryEnumerator* enumerator) = 0;
    virtual bool GetCurrentDirectory(KestrelFileString* path) = 0;
    virtual bool CreateDirectories(KestrelFileString& path) = 0;
    virtual bool RemoveDirectory(KestrelFileString& path) = 0;
    virtual bool GetHomeDirectory(KestrelFileString* path) = 0;
    virtual uint32_t GetHFSCreatorCode(KestrelFileString& path) = 0;
    virtual bool GetVolumeSpace(KestrelFileString& path, double* freeBytes, double* totalBytes) = 0;
    // Replaces `path` with a new unique temporary file's path.
    virtual bool MakeTempPath(KestrelFileString* path) = 0;

    // The "Logs" folder below a base folder, made with its parents when missing; false when it
    // cannot be made (`logs` still names it).
    static bool GetLogsFolder(KestrelFileString& base, KestrelFileString* logs);
    // Sends the standard error stream to a log file, started afresh or added to; false when the
    // file cannot be opened (the stream is then left as it was).
    static bool RedirectStandardError(KestrelFileString& logFile, bool append);
};
