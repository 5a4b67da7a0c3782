/*
 * Joins two roles in one object: the engine drives the loader through the public LoaderComponent
 * calls, while the transport reports back through a privately inherited listener, so outside code
 * cannot convert a loader to that listener. The two sides run on different threads and meet in the
 * members below, which is why the class carries two mutexes and an event. The default member
 * values describe an idle loader: no connection, no error, nothing received, and a range that
 * covers the whole resource.
 */
#pragma once
#include <cstdint>

#include "mediaengine/engine/DownloadQueue.h"
#include "mediaengine/engine/Loader.h"
#include "mediaengine/kernel/Event.h"
#include "mediaengine/kernel/Mutex.h"
#include "mediaengine/kernel/UTF8String.h"
#include "mediaengine/net/HttpConnection.h"
#include "mediaengine/net/SharedRef.h"

// Forward declarations are enough here because these types appear only as pointers. DownloadQueue
// is held by value, so its header has to be included.
class INet;
class ThroughputMeter;
struct DownloadRecord;
class RequestTracer;

// The engine's byte source for HTTP and HTTPS resources. The transport's
// delivery thread writes the body into buffers the loader lends it; the
// consumer pulls it from the download queue on its own thread.
class HTTPLoader : public LoaderComponent, private HttpConnectionListener {
public:
    explicit HTTPLoader(IEngine* engine);
    ~HTTPLoader() override;

    EngineStatus Open(const LoadRequest& request, NetworkingParams* params) override;
    int64_t GetBytesLoaded() override;
    int32_t GetDownloadTimeMs() override;
    int32_t GetTimeToFirstByteMs() override;
    UTF8String GetURL() override;
    UTF8String GetLastModified() override;
    UTF8String GetETag() override;
    void SetETag(const UTF8String& etag) override;
    void SetNetworkContext(INet* net) override;
    bool Pause(bool force) override;
    void Resume() override;
    UTF8String GetTraceHeader() override;
    void SetThroughputMeter(ThroughputMeter* meter) override { meter_ = meter; }

    void Abort() override;
    EngineStatus RequestData(int32_t n) override;
    EngineStatus RequestAll() override;
    // False on a new loader, since acceptsRanges_ starts out false.
    bool CanSeek() override { return acceptsRanges_; }
    bool Seek(int64_t position) override;
    EngineStatus GetSize(int64_t* size) override;
    EngineStatus GetPosition(int64_t* position) override;

    // A separate overload from the private three-argument listener callback; the argument list
    // decides which one a call reaches.
    void OnRedirect(const char* url, bool ok);
    void RaiseExpectedLength(int64_t n);
    UTF8String GetDate();
    int32_t GetAge();

    // Not worth pausing for, and the most a paused loader may hold unread
    // before it fetches again.
    static constexpr int64_t kPauseThreshold = 2097152;
    // These three are in nanoseconds: 20 s, 1 s and 10 ms. kPauseThreshold above is in bytes, 2 *
    // 1024 * 1024.
    static constexpr int64_t kWholeFileWaitNs = 20000000000LL;
    static constexpr int64_t kMinWaitNs = 1000000000LL;
    static constexpr int64_t kPollIntervalNs = 10000000LL;

private:
    // HttpConnectionListener, called on the transport's delivery thread.
    bool IsApprovalRequired() override;
    void OnError(IHttpConnection* connection, int32_t type) override;
    void OnResponse(IHttpConnection* connection, SharedRef<HTTPResponseRecord> response) override;
    void OnRedirect(IHttpConnection* connection, const UTF8String& finalURL, bool ok) override;
    void GetWriteBuffer(IHttpConnection* connection, int32_t wanted, uint8_t** buffer, int32_t* length) override;
    void OnData(IHttpConnection* connection, uint8_t** buffer, int32_t length) override;
    void OnComplete(IHttpConnection* connection, int64_t totalBytes) override;
    void OnFinished(IHttpConnection* connection) override;
    void OnConnected(IHttpConnection* connection) override;
    int64_t GetPollInterval() override { return kPollIntervalNs; }
    void OnCancelled(IHttpConnection* connection) override;
    void OnClosed(IHttpConnection* connection) override;
    void OnLengthHint(IHttpConnection* connection, int32_t length) override;
    // The sink hears of each transfer's start once: from the connect when the
    // transport reports one, else from the first response.
    void ReportOpened();

    EngineStatus StartRequest();
    void Finish(int32_t code);
    // Aborts and lets go of the transport; never with stateLock_ held.
    void DropConnection();
    // Either bound alone makes the request ranged: start 500 with the default length does, and so
    // does start 0 with length 100. Only start 0 with length INT64_MAX counts as the whole
    // resource.
    bool Ranged() const { return rangeStart_ != 0 || rangeLength_ != INT64_MAX; }
    RequestTracer* Tracer() const;

    Event dataEvent_;
    Mutex stateLock_;
    Mutex connectionLock_;
    UTF8String effectiveURL_;
    INet* net_ = nullptr;
    bool ownsNet_ = false;
    SharedRef<IHttpConnection> connection_;
    MediaBuffer* writeBuffer_ = nullptr;
    int64_t delivered_ = 0;
    int64_t serverRangeStart_ = 0;
    bool acceptsRanges_ = false;
    bool restarting_ = false;
    bool openedReported_ = false;
    bool complete_ = false;
    int32_t error_ = 0;
    NetworkingParams* params_ = nullptr;
    UTF8String url_;
    bool wholeFile_ = false;
    bool acceptGzip_ = true;
    int64_t rangeStart_ = 0;
    // INT64_MAX means no upper bound. Check for it before computing rangeStart_ + rangeLength_,
    // because with any positive start that sum overflows a signed 64-bit value.
    int64_t rangeLength_ = INT64_MAX;
    ByteWindow window_;
    bool allowCaching_ = true;
    bool sendCookies_ = false;
    int64_t timeout_ = 0;
    DownloadQueue queue_;
    int32_t writeOffset_ = 0;
    int64_t fileSize_ = 0;
    int64_t expectedLength_ = 0;
    int64_t received_ = 0;
    bool gzipEncoded_ = false;
    uint8_t* wholeFileData_ = nullptr;
    // Only 32 bits wide, unlike fileSize_ and received_, so this capacity cannot express more than
    // 2147483647 bytes.
    int32_t wholeFileCapacity_ = 0;
    bool aborted_ = false;
    bool finished_ = false;
    bool temporaryRedirect_ = false;
    // Unsigned, so subtracting two readings stays right across a wrap: 5 - 4294967290 gives 11.
    uint32_t startMs_ = 0, firstByteMs_ = 0, finishMs_ = 0;
    UTF8String lastModified_, date_, etag_;
    int64_t age_ = 0;
    UTF8String traceHeader_;
    bool paused_ = false;
    int64_t resumePosition_ = 0;
    int32_t status_ = 0;
    ThroughputMeter* meter_ = nullptr;
    DownloadRecord* meterHandle_ = nullptr;
    bool destroying_ = false;
    MediaBufferPool* pool_ = nullptr;
};
