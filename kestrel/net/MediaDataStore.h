#pragma once
// The stores a progressive download is played from: an abstract store whose users take its lock
// in turn, each able to keep its own read position across other users; one that keeps the bytes
// in memory, and two that keep them in a file: a local file read by name, and an anonymous
// temporary file that buffers a download too large to hold in memory.
#include <cstdint>
#include <memory>

#include "core/KestrelFileString.h"
#include "core/PlatformCriticalSection.h"

class FileStream;
class FileSystemBase;

class MediaDataStore {
public:
    MediaDataStore() = default;
    virtual ~MediaDataStore() = default;
    MediaDataStore(const MediaDataStore&) = delete;
    MediaDataStore& operator=(const MediaDataStore&) = delete;

    // Takes the lock; with `restore` a position saved before is sought again (from the start),
    // or, when none is saved yet, the current one is saved.
    void Lock(bool restore);
    // With `save` the current position is kept for the next Lock(true); then the lock goes.
    void Unlock(bool save);
    virtual bool Open() = 0;
    // `origin`: 0 the current position, 1 the start, 2 the end.
    virtual bool Seek(int64_t offset, int32_t origin, int64_t* position) = 0;
    virtual bool Read(void* buffer, uint32_t length, uint32_t* count) = 0;
    virtual bool Write(const void* bytes, uint32_t length) = 0;
    virtual bool Tell(int64_t* position) = 0;
    virtual bool GetSize(int64_t* size) = 0;
    virtual bool IsOpen() const = 0;
    int64_t GetSavedPosition() const { return savedPosition_; }
    // A bounded view onto another store rather than a store of its own.
    virtual bool IsView() const { return false; }
    void SeekTo(int64_t offset, int32_t origin)
    {
        int64_t ignored = 0;
        Seek(offset, origin, &ignored);
    }

protected:
    PlatformCriticalSection lock_;

private:
    int64_t savedPosition_ = -1;
};

// The streams whose bytes are in a file: the operations go to the file once one is open;
// without one, seek and tell answer -1, read and size 0.
class FileBackedDataStore : public MediaDataStore {
public:
    ~FileBackedDataStore() override;
    bool Seek(int64_t offset, int32_t origin, int64_t* position) override;
    bool Read(void* buffer, uint32_t length, uint32_t* count) override;
    bool Tell(int64_t* position) override;
    bool GetSize(int64_t* size) override;
    bool IsOpen() const override { return file_ != nullptr; }

protected:
    explicit FileBackedDataStore(FileSystemBase* files) : files_(files) {}
    FileStream* file_ = nullptr;
    FileSystemBase* files_;
};

// A local file, opened for reading through the file system. Writing is refused.
class LocalFileDataStore : public FileBackedDataStore {
public:
    LocalFileDataStore(FileSystemBase* files, const KestrelFileString& path);
    bool Open() override;
    bool Write(const void*, uint32_t) override { return false; }

private:
    KestrelFileString path_;
};

// A new temporary file, read and written; it goes with the store.
class TempFileDataStore : public FileBackedDataStore {
public:
    explicit TempFileDataStore(FileSystemBase* files) : FileBackedDataStore(files) {}
    bool Open() override;
    bool Write(const void* bytes, uint32_t length) override;
    // Starts over on a new empty temporary file (the old one goes); true without a file.
    bool Reset();
};

// The bytes in memory, in a fixed table of 256 KiB chunks allocated as writes reach them, so
// that an append never moves what is stored and a seek costs nothing. It holds at most 4 GiB;
// a write that would pass that fails and stores nothing.
class MemoryDataStore : public MediaDataStore {
public:
    static constexpr int64_t kChunkSize = 262144;
    static constexpr int64_t kChunkCount = 16384;

    MemoryDataStore();
    ~MemoryDataStore() override;
    bool Open() override
    {
        open_ = true;
        return true;
    }
    bool Seek(int64_t offset, int32_t origin, int64_t* position) override;
    bool Read(void* buffer, uint32_t length, uint32_t* count) override;
    bool Write(const void* bytes, uint32_t length) override;
    bool Tell(int64_t* position) override;
    bool GetSize(int64_t* size) override;
    bool IsOpen() const override { return open_; }

private:
    std::unique_ptr<uint8_t*[]> chunks_;
    int64_t size_ = 0;
    int64_t position_ = 0;
    bool open_ = true;
};
