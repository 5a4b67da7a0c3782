#pragma once
#include <cstdint>
#include <thread>

#include "mediaengine/engine/EngineComponent.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/FileSystem.h"
#include "mediaengine/kernel/Mutex.h"
#include "mediaengine/kernel/UTF8String.h"
#include "mediaengine/net/HttpConnection.h"
#include "mediaengine/net/SharedRef.h"

class IByteSource;
class MediaBuffer;
class MediaBufferPool;
struct NetworkingParams;
class INet;
class ThroughputMeter;

// A consumer of pushed bytes. Buffers pushed to OnData may be reused by the
// source once OnData returns: keep a reference or copy.
class IDataInput {
public:
    virtual ~IDataInput() = default;
    virtual bool OnData(MediaBuffer* buffer) = 0;
    virtual void SetSource(IByteSource* source) = 0;
    // Narrows what the consumer may do with the bytes (a parser: which sinks it feeds).
    virtual void UpdateCapabilities(uint16_t mask) { (void)mask; }
    virtual void OnSourceOpened() {}
};

// An output that takes every byte and keeps none: a loader read only to learn
// whether its resource can be read (the network probe).
class NullByteSink : public IDataInput {
public:
    bool OnData(MediaBuffer*) override { return true; }
    void SetSource(IByteSource*) override {}
};

// The pull side of a loader: a consumer attaches, then asks for bytes, which
// arrive in its OnData before the request returns.
class IByteSource {
public:
    virtual ~IByteSource() = default;
    static void Destroy(IByteSource* source) { delete source; }
    virtual void Abort() {}
    // Tells the previous sink it lost its source and the new one its source.
    virtual bool Attach(IDataInput* sink);
    virtual void Detach(IDataInput* sink);
    virtual EngineStatus RequestData(int32_t n) = 0;
    virtual EngineStatus RequestAll() { return kNotImplemented; }
    virtual uint16_t QueryCapabilities() { return 0; }
    virtual bool CanSeek() { return false; }
    virtual bool Seek(int64_t position) = 0;
    virtual EngineStatus GetSize(int64_t* size) {
        (void)size;
        return kNotImplemented;
    }
    virtual EngineStatus GetPosition(int64_t* position) = 0;

protected:
    IDataInput* sink_ = nullptr;
};

struct LoadRequest {
    UTF8String url;
    uint8_t wholeFile = 0;
    uint8_t acceptGzip = 0;
    int64_t rangeStart = 0;
    int64_t rangeLength = INT64_MAX;
    uint8_t allowCaching = 1;
    uint8_t sendCookies = 0;
    int64_t timeout = 0;
    // The range is read as a resource of its own: sizes, positions and seeks
    // count from its start (a segment inside a larger file).
    uint8_t rangeAsResource = 0;
};

// Where a loader's window over its file starts, and how long it is.
struct ByteWindow {
    int64_t start = 0;
    int64_t length = INT64_MAX;
    bool active = false;

    // The absolute end of a window of limited length, else INT64_MAX.
    int64_t End() const { return active && length != INT64_MAX && start <= INT64_MAX - length ? start + length : INT64_MAX; }

    void Set(const LoadRequest& r) {
        active = r.rangeAsResource && (r.rangeStart != 0 || r.rangeLength != INT64_MAX);
        start = active ? r.rangeStart : 0;
        length = active ? r.rangeLength : INT64_MAX;
    }
    // A size of the whole file seen through the window.
    int64_t Size(int64_t fileSize) const {
        if (!active) return fileSize;
        const int64_t rest = fileSize > start ? fileSize - start : 0;
        return length < rest ? length : rest;
    }
};

// Base of the loader components: the control interface with its defaults.
class LoaderComponent : public EngineComponent, public IByteSource {
public:
    ~LoaderComponent() override;
    virtual EngineStatus Open(const LoadRequest& request, NetworkingParams* params) = 0;
    virtual int64_t GetBytesLoaded() { return 0; }
    virtual int32_t GetDownloadTimeMs() { return 0; }
    virtual int32_t GetTimeToFirstByteMs() { return 0; }
    virtual UTF8String GetURL() = 0;
    virtual UTF8String GetLastModified() { return UTF8String("0"); }
    virtual UTF8String GetETag() { return UTF8String("0"); }
    virtual void SetLastModified(const UTF8String&) {}
    virtual void SetETag(const UTF8String&) {}
    virtual void SetNetworkContext(INet*) {}
    virtual bool Pause(bool force) {
        (void)force;
        return false;
    }
    virtual void Resume() {}
    virtual UTF8String GetTraceHeader() { return UTF8String("0"); }
    virtual void SetThroughputMeter(ThroughputMeter*) {}
};

// Reads a local file (a path or a "file://" URL) and pushes it to its sink.
class LocalFileLoader : public LoaderComponent {
public:
    explicit LocalFileLoader(IEngine* engine);
    ~LocalFileLoader() override;

    EngineStatus Open(const LoadRequest& request, NetworkingParams* params) override;
    int64_t GetBytesLoaded() override { return base_; }
    UTF8String GetURL() override { return url_; }
    // Reports each file read to the context's I/O limiter, as a transfer.
    void SetNetworkContext(INet* net) override;

    // From the reading thread (a sink's callback) the file closes at once; from another thread
    // while a read runs, the read closes it where it stands.
    void Abort() override;
    EngineStatus RequestData(int32_t n) override;
    EngineStatus RequestAll() override;
    uint16_t QueryCapabilities() override { return 0x7F; }
    bool CanSeek() override { return true; }
    bool Seek(int64_t position) override;
    EngineStatus GetSize(int64_t* size) override;
    EngineStatus GetPosition(int64_t* position) override;

    static constexpr int32_t kMinBufferSize = 16384;
    static constexpr int64_t kMaxWholeFile = 0x1000000;

private:
    // The limiter's end codes for an aborted and a failed transfer.
    static constexpr int32_t kTransferAborted = 3;
    static constexpr int32_t kTransferFailed = 1;

    void Close(bool aborted = false);
    // A read marks itself running on its thread; false when an abort came first (closed).
    bool BeginRead();
    void EndRead();
    // An abort asked from another thread during the read: the file is closed now (true).
    bool TakeAbort();
    // Ends the read on every path.
    struct ReadScope {
        LocalFileLoader* loader;
        ~ReadScope() { loader->EndRead(); }
    };
    void DropCurrent();
    int32_t BufferSizeFor(int32_t n);
    void EndTransfer(int32_t code);
    void CountBytes(int64_t count);

    SharedRef<FileEntry> entry_;
    SharedRef<File> file_;
    MediaBuffer* current_ = nullptr;
    MediaBuffer* view_ = nullptr;
    bool wholeFile_ = false;
    int64_t base_ = 0;
    int32_t readPos_ = 0;
    int64_t cachedSize_ = 0;
    // Guards the running read's mark and an abort asked from another thread.
    Mutex lock_;
    bool reading_ = false;
    std::thread::id reader_;
    bool abortAsked_ = false;
    int32_t minBufferSize_ = kMinBufferSize;
    int64_t rangeStart_ = 0;
    int64_t rangeRemaining_ = INT64_MAX;
    // Where the requested range ends in the file (INT64_MAX: at its end); a
    // seek leaves exactly the bytes up to it to be read.
    int64_t rangeEnd_ = INT64_MAX;
    ByteWindow window_;
    MediaBufferPool* pool_ = nullptr;
    UTF8String url_;
    RefCountPtr<net::IOLimiter> limiter_;
    uint64_t transferId_ = 0;
};

// Writes whatever a byte source pushes into a local file.
class LocalFileStream : public EngineComponent, public IDataInput {
public:
    explicit LocalFileStream(IEngine* engine);
    ~LocalFileStream() override;

    EngineStatus Open(const UTF8String& path);
    // Pulls the source in 16384-byte requests until it ends.
    EngineStatus Run();
    bool OnData(MediaBuffer* buffer) override;
    void SetSource(IByteSource* source) override { source_ = source; }

    static constexpr int32_t kRequestSize = 16384;

private:
    IByteSource* source_ = nullptr;
    SharedRef<FileEntry> entry_;
    SharedRef<File> file_;
    int32_t requestSize_ = kRequestSize;
    // A write fell short: the copy lost data.
    bool writeFailed_ = false;
};
