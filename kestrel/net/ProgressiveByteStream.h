#pragma once
// The byte streams a progressive download is played from: an abstract stream whose users take
// its lock in turn, each able to keep its own read position across other users; one that keeps
// the bytes in memory, and two that keep them in a file: a local file read by name, and an
// anonymous temporary file that buffers a download too large to hold in memory.
#include <cstdint>
#include <memory>

#include "core/KestrelFileString.h"
#include "core/PlatformCriticalSection.h"

class FileStream;
class FileSystemBase;

class ProgressiveByteStream {
public:
    ProgressiveByteStream() = default;
    virtual ~ProgressiveByteStream() = default;
    ProgressiveByteStream(const ProgressiveByteStream&) = delete;
    ProgressiveByteStream& operator=(const ProgressiveByteStream&) = delete;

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
    virtual bool Size(int64_t* size) = 0;
    virtual bool IsOpen() const = 0;
    int64_t SavedPosition() const { return savedPosition_; }

protected:
    PlatformCriticalSection lock_;

private:
    int64_t savedPosition_ = -1;
};

// The streams whose bytes are in a file: the operations go to the file once one is open;
// without one, seek and tell answer -1, read and size 0.
class ProgressiveFileBackedStream : public ProgressiveByteStream {
public:
    ~ProgressiveFileBackedStream() override;
    bool Seek(int64_t offset, int32_t origin, int64_t* position) override;
    bool Read(void* buffer, uint32_t length, uint32_t* count) override;
    bool Tell(int64_t* position) override;
    bool Size(int64_t* size) override;
    bool IsOpen() const override { return file_ != nullptr; }

protected:
    explicit ProgressiveFileBackedStream(FileSystemBase* files) : files_(files) {}
    FileStream* file_ = nullptr;
    FileSystemBase* files_;
};

// A local file, opened for reading through the file system. Writing is refused.
class ProgressiveFileStream : public ProgressiveFileBackedStream {
public:
    ProgressiveFileStream(FileSystemBase* files, const KestrelFileString& path);
    bool Open() override;
    bool Write(const void*, uint32_t) override { return false; }

private:
    KestrelFileString path_;
};

// A new temporary file, read and written; it goes with the stream.
class ProgressiveTempFileStream : public ProgressiveFileBackedStream {
public:
    explicit ProgressiveTempFileStream(FileSystemBase* files) : ProgressiveFileBackedStream(files) {}
    bool Open() override;
    bool Write(const void* bytes, uint32_t length) override;
};

// The bytes in memory, in a fixed table of 256 KiB chunks allocated as writes reach them, so
// that an append never moves what is stored and a seek costs nothing. It holds at most 4 GiB;
// a write that would pass that fails and stores nothing.
class ProgressiveMemoryStream : public ProgressiveByteStream {
public:
    static constexpr int64_t kChunkSize = 262144;
    static constexpr int64_t kChunkCount = 16384;

    ProgressiveMemoryStream();
    ~ProgressiveMemoryStream() override;
    bool Open() override
    {
        open_ = true;
        return true;
    }
    bool Seek(int64_t offset, int32_t origin, int64_t* position) override;
    bool Read(void* buffer, uint32_t length, uint32_t* count) override;
    bool Write(const void* bytes, uint32_t length) override;
    bool Tell(int64_t* position) override;
    bool Size(int64_t* size) override;
    bool IsOpen() const override { return open_; }

private:
    std::unique_ptr<uint8_t*[]> chunks_;
    int64_t size_ = 0;
    int64_t position_ = 0;
    bool open_ = true;
};
