#pragma once
// The desktop's file system for the player: files as streams over descriptors, with positioned
// reads and writes that keep the error id of their last failure, file and folder operations,
// non-recursive folder listings, and the home, current and temporary places. Paths are UTF-8;
// names coming back are in Unicode composed form (NFC). A file system and its streams are used
// by one thread at a time.
#include <cstdint>

#include "kestrel/net/FileSystemBase.h"
#include "kestrel/platform/mac/MacFileManager.h"

class MacFileSystem;

class MacFileStream : public FileStream, public FileAppender {
public:
    // Takes the descriptor; `size` is where it stands, at the end of the file.
    MacFileStream(MacFileSystem* fileSystem, int fd, KestrelFileString& path, int64_t size);
    ~MacFileStream() override;
    MacFileStream(const MacFileStream&) = delete;
    MacFileStream& operator=(const MacFileStream&) = delete;

    bool GetPosition(int64_t* position) override;
    bool GetSize(int64_t* size) override;
    bool Seek(int64_t offset, int32_t origin, int64_t* position) override;
    bool Read(void* buffer, uint32_t size, uint32_t* count) override;
    KestrelFileString& GetPath() override { return path_; }
    bool Flush() override;
    bool Write(const void* bytes, uint32_t length) override;
    bool Append(const void* bytes, uint32_t length) override;
    void SetDeleteOnClose(int32_t deleteOnClose) override { deleteOnClose_ = deleteOnClose; }
    int32_t GetError() const override { return error_; }
    bool AppendBytes(const void* bytes, uint32_t length) override { return Append(bytes, length); }

    // The error id a failed write keeps for the errno it failed with: only a full disk has its own.
    static int32_t WriteFailureError(int error);

private:
    bool SeekHandle(int64_t to);
    bool WriteAll(const void* bytes, uint32_t length);

    MacFileSystem* fileSystem_;
    int fd_;
    KestrelFileString path_;
    int32_t deleteOnClose_ = 0;
    int64_t position_ = 0;
    int64_t handlePosition_;
    int64_t size_;
    int32_t error_ = kFileErrorNone;
};

class MacFileSystem : public FileSystemBase {
public:
    FileStream* OpenTempFile() override;
    FileAppender* OpenFile(KestrelFileString& path, int32_t mode) override;
    FileStream* OpenFileForReading(KestrelFileString& path) override;
    bool Exists(KestrelFileString& path) override;
    bool GetFileSize(KestrelFileString& path, int64_t* size) override;
    bool DeleteFile(KestrelFileString& path) override;
    bool RenameFile(KestrelFileString& newPath, KestrelFileString& oldPath) override;
    bool GetFileTimes(KestrelFileString& path, double* creation, double* modification) override;
    int32_t GetAccess(KestrelFileString& path) override;
    DirectoryEnumerator* OpenDirectory(KestrelFileString& path, DirectoryEntry* first) override;
    bool NextDirectoryEntry(DirectoryEnumerator* enumerator, DirectoryEntry* entry) override;
    bool CloseDirectory(DirectoryEnumerator* enumerator) override;
    bool GetCurrentDirectory(KestrelFileString* path) override;
    bool CreateDirectories(KestrelFileString& path) override;
    bool RemoveDirectory(KestrelFileString& path) override;
    bool GetHomeDirectory(KestrelFileString* path) override;
    // Files here carry no creator codes: 0.
    uint32_t GetHFSCreatorCode(KestrelFileString& path) override;
    bool GetVolumeSpace(KestrelFileString& path, double* freeBytes, double* totalBytes) override;
    bool MakeTempPath(KestrelFileString* path) override;

    // The path of a URL, in composed form; false when it has none.
    static bool GetURLPath(const char* url, KestrelFileString* path);

    // Behind every open: a stream, or null for invalid flags or a file that cannot be opened.
    MacFileStream* OpenFileHandle(KestrelFileString& path, uint32_t flags);

private:
    MacFileManager fileManager_;
};
