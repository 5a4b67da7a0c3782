/*
 * Downloads one http or https resource and hands its bytes to a sink, in pieces or as one block.
 * Open() records the request and StartRequest() builds the headers and connects; the connection
 * then calls back on its delivery thread, taking space from GetWriteBuffer(), announcing bytes to
 * OnData() and ending in Finish(). The consumer pulls pieces from the queue with RequestData() or
 * waits for the whole block in RequestAll(). Pause and seek drop the connection, and a new range
 * request carries on from the wanted position. Both threads share the transfer state under
 * stateLock_, and a nonzero error_ is what later data requests answer.
 */
#include "mediaengine/engine/HTTPLoader.h"
#include "mediaengine/engine/TraceSpan.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/engine/MediaUtilities.h"
#include "mediaengine/engine/NetworkingParams.h"
#include "mediaengine/engine/ThroughputMeter.h"
#include "mediaengine/kernel/IKernel.h"
#include "mediaengine/net/HTTPHeaderCollection.h"
#include "mediaengine/net/HTTPRecords.h"
#include "mediaengine/net/NetContext.h"
#include "mediaengine/net/ParsedURL.h"

namespace {

// Longer URLs are cut in the trace text only; the request itself uses url_ in full.
constexpr size_t kDetailSize = 2048;
constexpr size_t kHeaderValueSize = 500;
// A whole-file block is not grown ahead of the data beyond this on the
// server's word alone.
constexpr int64_t kMaxPresize = 64LL << 20;

// std::string must not be built from a null pointer, so null data becomes an empty text.
std::string Text(const Latin1String& s) { return std::string(s.data ? s.data : "", s.length); }
std::string Text(const UTF8String& s) { return std::string(s.data ? s.data : "", s.length); }

UTF8String FromLatin1(const Latin1String& s) {
    UTF8String u;
    u.InitFromLatin1(Text(s).c_str());
    return u;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

Latin1String Latin(const char* text) { return Latin1String(text); }

}  // namespace

HTTPLoader::HTTPLoader(IEngine* owner) {
    dataEvent_.Init(false);
    stateLock_.Init();
    connectionLock_.Init();
    pool_ = owner ? owner->GetBufferPool() : nullptr;
}

HTTPLoader::~HTTPLoader() {
    // From here on Finish() returns at once, so an end reported during the teardown changes no
    // state and signals nobody.
    destroying_ = true;
    Abort();
    // Waits for the delivery thread even after a completed transfer, so that
    // no listener call is still running when the loader goes.
    DropConnection();
    {
        MutexLocker lock(&connectionLock_);
        connection_ = SharedRef<IHttpConnection>();
        paused_ = false;
        Finish(kOperationAborted);
    }
    // Released only if Open() acquired it; a context given through SetNetworkContext() stays with
    // its giver.
    if (ownsNet_ && net_) net_->Release();
    net_ = nullptr;
    if (writeBuffer_) writeBuffer_->Release();
    free(wholeFileData_);
    connectionLock_.Destroy();
    stateLock_.Destroy();
    dataEvent_.Destroy();
}

RequestTracer* HTTPLoader::Tracer() const { return params_ ? params_->tracer : nullptr; }

EngineStatus HTTPLoader::Open(const LoadRequest& request, NetworkingParams* params) {
    const std::string url = Text(request.url);
    if (!StartsWith(url, "http://") && !StartsWith(url, "HTTP://") && !StartsWith(url, "https://") &&
        !StartsWith(url, "HTTPS://"))
        return kInvalidParameter;
    url_ = request.url;
    effectiveURL_ = request.url;
    wholeFile_ = request.wholeFile != 0;
    acceptGzip_ = request.acceptGzip != 0;
    rangeStart_ = request.rangeStart;
    rangeLength_ = request.rangeLength;
    window_.Set(request);
    allowCaching_ = request.allowCaching != 0;
    sendCookies_ = request.sendCookies != 0;
    timeout_ = request.timeout;
    params_ = params;
    // A loader opened again starts from a clean transfer.
    DropConnection();
    {
        // The old connection is already gone at this point; otherwise its late callbacks could
        // write into the state cleared here.
        MutexLocker lock(&stateLock_);
        complete_ = finished_ = paused_ = restarting_ = temporaryRedirect_ = acceptsRanges_ = gzipEncoded_ = false;
        status_ = 0;
        delivered_ = serverRangeStart_ = fileSize_ = expectedLength_ = 0;
        writeOffset_ = 0;
        if (writeBuffer_) writeBuffer_->Release();
        writeBuffer_ = nullptr;
        free(wholeFileData_);
        wholeFileData_ = nullptr;
        wholeFileCapacity_ = 0;
    }
    // A timeout of 0 or a very short one is raised to kMinWaitNs.
    queue_.SetWaitTimeout(std::max(timeout_, kMinWaitNs));
    // Queue positions are offsets in the resource, so a ranged load starts at rangeStart_ and not
    // at 0.
    queue_.Reset(rangeStart_);
    if (!net_) {
        net_ = INetImpl::Acquire(false, nullptr);
        ownsNet_ = true;
    }
    resumePosition_ = rangeStart_;
    // Left set by an earlier Abort(), this would make the next one return without doing anything.
    aborted_ = false;
    return StartRequest();
}

// Shared by Open(), Seek() and Resume(), which set rangeStart_, rangeLength_ and resumePosition_
// beforehand. Clears the timers, builds the headers and replaces the connection.
EngineStatus HTTPLoader::StartRequest() {
    char detail[kDetailSize];
    const std::string url = Text(url_);
    if (!Ranged())
        snprintf(detail, sizeof detail, "url=%s", url.c_str());
    else if (rangeLength_ != INT64_MAX)
        snprintf(detail, sizeof detail, "range=[%" PRId64 "..%" PRId64 "], url=%s", rangeStart_, rangeStart_ + rangeLength_,
                 url.c_str());
    else
        snprintf(detail, sizeof detail, "range=[%" PRId64 "..], url=%s", rangeStart_, url.c_str());
    TraceSpan span(Tracer(), "http.open", detail);

    firstByteMs_ = 0;
    finishMs_ = 0;
    startMs_ = EngineClockMillis();
    // Counts the bytes of this request alone, because OnComplete() compares it with the length
    // announced for this response.
    received_ = 0;
    UTF8String host;
    GetUrlHost(host, url_, false);
    if (host.length == 0) return kFileNotFound;

    SharedRef<HTTPHeaderCollection> headers = net_->CreateRequestHeaders();
    char value[kHeaderValueSize];
    if (Ranged()) {
        // INT64_MAX marks an open end. An HTTP range includes its last byte, so start 100 with
        // length 50 asks for "bytes=100-149".
        if (rangeLength_ == INT64_MAX)
            snprintf(value, sizeof value, "bytes=%" PRId64 "-", rangeStart_);
        else
            snprintf(value, sizeof value, "bytes=%" PRId64 "-%" PRId64, rangeStart_, rangeStart_ + rangeLength_ - 1);
        headers->SetById(kHeaderRange, Latin(value));
    } else if (acceptGzip_) {
        // Offered only without a range, since positions in a compressed body do not match
        // positions in the resource.
        headers->SetById(kHeaderAcceptEncoding, Latin("gzip"));
    }
    headers->SetById(kHeaderUserAgent, net_->GetUserAgent());
    bool cookieSet = false;
    if (params_) {
        MutexLocker lock(&params_->cookieLock);
        if (params_->cookieHeader.length > 0 && (params_->useCookieHeaderForAllRequests || sendCookies_)) {
            headers->SetById(kHeaderCookie, params_->cookieHeader);
            cookieSet = true;
        }
    }
    if (!allowCaching_) headers->SetById(kHeaderCacheControl, Latin("no-cache"));
    if (params_ && params_->keepAlive) headers->SetById(kHeaderConnection, Latin("Keep-Alive"));

    if (params_) {
        std::vector<std::string> values;
        if (params_->FindCustomHeader("X-MoneyTrace", &values)) {
            IKernel* k = GetKernel();
            // The clock divided down to milliseconds and cut to 32 bits, or 0 without a kernel. It
            // fills the ids that the stored values do not supply: the span with two values, parent
            // and span with one, and the whole set with none.
            auto ms = static_cast<uint32_t>((k ? k->GetWallClock() : 0) / 1000000);
            if (values.size() >= 2)
                snprintf(value, sizeof value, "trace-id=%s;parent-id=%s;span-id=%u", values[0].c_str(), values[1].c_str(), ms);
            else if (values.size() == 1)
                snprintf(value, sizeof value, "trace-id=%s;parent-id=%u;span-id=%u", values[0].c_str(), ms, ms);
            else
                snprintf(value, sizeof value, "trace-id=%u;parent-id=%u;span-id=%u", ms, ms, ms);
            headers->Set(Latin("X-MoneyTrace"), Latin(value));
            traceHeader_ = UTF8String((std::string("X-MoneyTrace: ") + value).c_str());
        } else if (params_->FindCustomHeader("X-ID", &values) && !values.empty()) {
            headers->Set(Latin("X-ID"), Latin(values[0].c_str()));
            traceHeader_ = UTF8String(("X-ID: " + values[0]).c_str());
        }
    }

    DropConnection();
    ParsedURLRef parsed = ParsedURLRef::Create(url_);
    if (!parsed) return kNetworkError;
    SharedRef<HTTPRequestRecord> record = net_->CreateRequest(parsed, 1, true);
    if (!record) return kNetworkError;
    // The Cookie header was already filled in above, so the record is told not to handle cookies
    // itself.
    if (cookieSet) record->SetHandleCookies(false);
    if (engine) record->SetClientName(engine->GetName());
    record->SetHeaders(headers);

    IHttpConnection* made = (!params_ || params_->forceNativeNetworking) ? net_->OpenConnection(this, record)
                                                                         : net_->OpenConnectionViaOwner(this, record);
    if (!made) return kNetworkError;
    // Adopt takes over the reference that came with the new connection.
    SharedRef<IHttpConnection> connection = SharedRef<IHttpConnection>::Adopt(made);
    {
        MutexLocker lock(&stateLock_);
        // Set before the connection is opened, so that a callback arriving at once finds it:
        // OnRedirect() and Finish() both read it.
        connection_ = connection;
        if (meter_) meterHandle_ = meter_->BeginDownload();
        error_ = 0;
        openedReported_ = false;
    }
    // The local reference keeps the connection alive through this call even if another thread
    // clears connection_ meanwhile.
    if (connection->Open(record) != 0) return kNetworkError;
    return kSuccess;
}

// Takes the connection out under the lock but aborts it after the lock is released: the abort may
// wait for the delivery thread, whose callbacks need stateLock_ to finish. A second call finds
// nothing and returns.
void HTTPLoader::DropConnection() {
    SharedRef<IHttpConnection> old;
    {
        MutexLocker lock(&stateLock_);
        old = connection_;
        connection_ = SharedRef<IHttpConnection>();
    }
    if (!old) return;
    old->Abort();
    // A redirect check the owner still holds for it ends here.
    if (NetContext* owner = net_ ? net_->GetOwner() : nullptr) owner->ReleaseConnection(old.get());
}

// ---- listener side (delivery thread) ----

bool HTTPLoader::IsApprovalRequired() { return net_ && net_->GetOwner() != nullptr; }

void HTTPLoader::OnError(IHttpConnection*, int32_t type) {
    Finish(type == 12 ? kSecurityError : type == 13 ? kFileNotFound : kNetworkError);
}

void HTTPLoader::OnResponse(IHttpConnection*, SharedRef<HTTPResponseRecord> response) {
    const int32_t status = response->GetStatus();
    SharedRef<IHTTPHeaderReader> headers = response->GetHeaders();
    auto header = [&](int32_t id) { return headers ? headers->GetById(id) : Latin1String(""); };
    const Latin1String contentLength = header(kHeaderContentLength), encoding = header(kHeaderContentEncoding),
                       setCookie = header(kHeaderSetCookie), lastModified = header(kHeaderLastModified),
                       date = header(kHeaderDate), age = header(kHeaderAge), etag = header(kHeaderETag),
                       type = header(kHeaderContentType), range = header(kHeaderContentRange),
                       acceptRanges = header(kHeaderAcceptRanges);
    // A missing or unreadable header parses as 0, which stands for an unknown length from here on.
    const int64_t length = strtoll(Text(contentLength).c_str(), nullptr, 10);
    char detail[512];
    snprintf(detail, sizeof detail, "code=%d, mime=%s, range=%s, length=%" PRId64 ", acceptRanges=%s", status,
             Text(type).c_str(), Text(range).c_str(), length, Text(acceptRanges).c_str());
    TraceSpan span(Tracer(), "http.response", detail);
    bool notSatisfiable = false;
    {
        MutexLocker lock(&stateLock_);
        status_ = status;
    }
    ReportOpened();
    // A server that ignores the range sends the body from byte 0, which would be queued at the
    // wrong position. A part that was not asked for is refused as well.
    if ((status == 200 && Ranged()) || (status == 206 && !Ranged())) {
        Finish(kRangeError);
        return;
    }
    // These answers describe the redirect and not the resource, so lengths and tags stay as they
    // were. 307 is not in the list: it goes on and is remembered for OnRedirect().
    if (status == 301 || status == 302 || status == 303 || status == 308) return;
    {
        MutexLocker lock(&stateLock_);
        if (status == 307) temporaryRedirect_ = true;
        expectedLength_ = fileSize_ = length;
        serverRangeStart_ = rangeStart_;
        delivered_ = 0;
        if (status == 206) {
            // From "bytes 100-149/5000" the text after the slash gives fileSize_ 5000, while
            // parsing from index 6, behind "bytes ", gives 100 and stops at the dash. A total of
            // "*" parses as 0, so GetSize() reports it as unknown. expectedLength_ keeps the
            // length of this part, 50.
            const std::string r = Text(range);
            size_t slash = r.rfind('/');
            if (slash != std::string::npos) fileSize_ = strtoll(r.c_str() + slash + 1, nullptr, 10);
            if (r.size() > 6) serverRangeStart_ = strtoll(r.c_str() + 6, nullptr, 10);
        }
        acceptsRanges_ = Text(acceptRanges) == "bytes";
        gzipEncoded_ = Text(encoding) == "gzip";
        lastModified_ = FromLatin1(lastModified);
        etag_ = FromLatin1(etag);
        date_ = FromLatin1(date);
        age_ = strtoll(Text(age).c_str(), nullptr, 10);
        notSatisfiable = status == 416;
    }
    if (params_ && params_->readSetCookieHeader && setCookie.length > 0) SetCookieHeader(params_, setCookie, true);
    if (notSatisfiable) {
        {
            MutexLocker lock(&stateLock_);
            // Cleared so that the call below is not dropped as a second end of the same transfer.
            finished_ = false;
        }
        Finish(kSuccess);
    }
}

void HTTPLoader::OnRedirect(IHttpConnection*, const UTF8String& finalURL, bool ok) {
    OnRedirect(finalURL.data ? Text(finalURL).c_str() : nullptr, ok);
}

void HTTPLoader::OnRedirect(const char* url, bool ok) {
    SharedRef<IHttpConnection> connection;
    {
        MutexLocker lock(&stateLock_);
        // After a 307 GetURL() goes on giving the address that was asked for; after other
        // redirects it gives the new one.
        effectiveURL_ = (temporaryRedirect_ || !url) ? url_ : UTF8String(url);
        connection = connection_;
    }
    if (!url || !ok || !net_ || !connection) return;
    // With an owner context the decision is left to it, and it gets the connection along with both
    // addresses. Without one the redirect is accepted here.
    if (NetContext* owner = net_->GetOwner())
        owner->ApproveRedirect(url_, UTF8String(url), connection);
    else
        connection->Approve(true);
}

// Lends the transport space for at most wanted bytes; length may come back smaller, and a null
// buffer means there is none. In piece mode the space is the rest of the current pooled buffer, in
// whole-file mode the tail of one growing block. The bytes count once OnData() reports them.
void HTTPLoader::GetWriteBuffer(IHttpConnection*, int32_t wanted, uint8_t** buffer, int32_t* length) {
    *buffer = nullptr;
    *length = 0;
    if (wanted <= 0) return;
    MutexLocker lock(&stateLock_);
    if (!wholeFile_) {
        if (writeBuffer_ && writeOffset_ < writeBuffer_->capacity) {
            *buffer = writeBuffer_->data + writeOffset_;
            *length = std::min(wanted, writeBuffer_->capacity - writeOffset_);
            return;
        }
        // Trimming and allocating run without the lock, so other threads may change the state
        // meanwhile; writeBuffer_ is therefore read afresh afterwards. The lock must be held again
        // before returning, because the MutexLocker above will unlock it.
        stateLock_.Unlock();
        queue_.TrimHistory();
        MediaBuffer* fresh = AllocateMediaBuffer(pool_, kPooledBufferSize);
        stateLock_.Lock();
        if (writeBuffer_) writeBuffer_->Release();
        writeBuffer_ = fresh;
        writeOffset_ = 0;
        *buffer = fresh->data;
        *length = std::min(wanted, kPooledBufferSize);
        return;
    }
    // Summed in 64 bits, so that a size past INT32_MAX is noticed below instead of wrapping
    // around.
    const int64_t need = static_cast<int64_t>(writeOffset_) + wanted;
    if (need > wholeFileCapacity_) {
        if (delivered_ != 0 || need > INT32_MAX) {
            // Data after the block was handed out, or more than one block
            // can hold: the transfer cannot be kept whole.
            if (error_ == 0) error_ = kOverflow;
            aborted_ = true;
            SharedRef<IHttpConnection> connection = connection_;
            stateLock_.Unlock();
            // Called without the lock, like the abort in DropConnection(). With error_ and
            // aborted_ already set, the signal below lets RequestAll() leave its loop.
            if (connection) connection->Abort();
            queue_.SetClosed(true);
            dataEvent_.Signal();
            stateLock_.Lock();
            return;
        }
        // With an empty block, 16384 bytes wanted and 1000000 announced, the block is made 1000000
        // long at once. If 100 MiB are announced, which is above kMaxPresize, it grows by doubling
        // instead. The cap at INT32_MAX cannot fall below need, which was checked above.
        int64_t grown = std::max<int64_t>(static_cast<int64_t>(wholeFileCapacity_) * 2, need);
        if (expectedLength_ <= kMaxPresize) grown = std::max(grown, expectedLength_);
        grown = std::min<int64_t>(grown, INT32_MAX);
        auto* data = static_cast<uint8_t*>(realloc(wholeFileData_, static_cast<size_t>(grown)));
        // A failed realloc leaves the old block valid and still owned; the transport just gets no
        // space.
        if (!data) return;
        wholeFileData_ = data;
        wholeFileCapacity_ = static_cast<int32_t>(grown);
    }
    *buffer = wholeFileData_ + writeOffset_;
    *length = std::min(wanted, wholeFileCapacity_ - writeOffset_);
}

void HTTPLoader::OnData(IHttpConnection*, uint8_t** buffer, int32_t length) {
    MutexLocker lock(&stateLock_);
    // In whole-file mode the bytes already lie in the block, so only the counters below move.
    if (!wholeFile_ && writeBuffer_) queue_.Append(MakeBufferView(writeBuffer_, *buffer, length));
    // resumePosition_ is an offset in the resource, from which Resume() goes on; writeOffset_ is
    // the fill level of the current buffer; received_ starts again with each request.
    resumePosition_ += length;
    writeOffset_ += length;
    received_ += length;
    if (firstByteMs_ == 0) firstByteMs_ = EngineClockMillis();
    if (meter_ && meterHandle_) meter_->AddBytes(meterHandle_, static_cast<uint32_t>(length));
    dataEvent_.Signal();
}

void HTTPLoader::OnComplete(IHttpConnection*, int64_t) {
    bool mismatch;
    {
        MutexLocker lock(&stateLock_);
        // The announced length counts encoded bytes, so a gzip body is not compared, nor is one
        // without a known length.
        mismatch = !gzipEncoded_ && expectedLength_ != 0 && expectedLength_ != received_;
    }
    Finish(mismatch ? kContentLengthMismatch : kSuccess);
}

void HTTPLoader::OnFinished(IHttpConnection*) { Finish(kSuccess); }

// Reached from both OnConnected() and OnResponse(), and openedReported_ lets just the first one
// through to the sink. After a seek restarting_ holds that call back, since the sink has heard of
// this source before, and is used up here.
void HTTPLoader::ReportOpened() {
    bool tellSink;
    {
        MutexLocker lock(&stateLock_);
        tellSink = !openedReported_ && !restarting_ && sink_;
        if (!openedReported_) restarting_ = false;
        openedReported_ = true;
    }
    // The sink is called without the lock, so it can call into the loader from there.
    if (tellSink) sink_->OnSourceOpened();
}

void HTTPLoader::OnConnected(IHttpConnection*) { ReportOpened(); }

void HTTPLoader::OnCancelled(IHttpConnection*) { Finish(kOperationAborted); }

void HTTPLoader::OnClosed(IHttpConnection*) { Finish(kSuccess); }

void HTTPLoader::OnLengthHint(IHttpConnection*, int32_t length) { RaiseExpectedLength(length); }

void HTTPLoader::Finish(int32_t code) {
    SharedRef<IHttpConnection> connection;
    {
        MutexLocker lock(&stateLock_);
        // Several callbacks can report an end, for example OnComplete() and then OnClosed(). The
        // first one counts, until finished_ is cleared for a new request.
        if (finished_ || destroying_) return;
        finished_ = true;
        connection = connection_;
    }
    char detail[kDetailSize];
    snprintf(detail, sizeof detail, "%s", Text(url_).c_str());
    TraceSpan span(Tracer(), "http.finished", detail);
    bool failed;
    bool endMeter = true;
    {
        MutexLocker lock(&stateLock_);
        finishMs_ = EngineClockMillis();
        // A failing status outranks the code passed in: for 404 even kSuccess turns into
        // kFileNotFound. 0 means that no response came, so the code stands.
        if (status_ != 0 && status_ != 200 && status_ != 204 && status_ != 206) code = kFileNotFound;
        // An error stored earlier, such as the one from Abort(), stays the one reported.
        if (error_ == 0) error_ = code;
        failed = error_ != 0;
        if (!failed) {
            complete_ = true;
            queue_.MarkEnded();
            if (writeBuffer_) writeBuffer_->Release();
            writeBuffer_ = nullptr;
            // restarting_ is still set while a request made by Seek() has not opened yet; an end
            // in that state neither signals nor closes the meter entry.
            endMeter = !restarting_;
        } else if (!complete_ && !paused_) {
            queue_.SetClosed(true);
        }
    }
    // Stops the transfer; safe on the transport's own delivery thread.
    if (failed && !complete_ && connection) connection->Abort();
    if (!endMeter) return;
    dataEvent_.Signal();
    MutexLocker lock(&stateLock_);
    if (meter_ && meterHandle_) {
        if (failed) meter_->AbortDownload(meterHandle_);
        else meter_->EndDownload(meterHandle_);
    }
    meterHandle_ = nullptr;
}

// ---- control side (consumer thread) ----

void HTTPLoader::Abort() {
    if (aborted_) return;
    SharedRef<IHttpConnection> connection;
    {
        // connectionLock_ is taken before stateLock_, the same order as in the destructor; the
        // reverse order elsewhere could deadlock.
        MutexLocker lock(&connectionLock_);
        MutexLocker state(&stateLock_);
        // Set before the transport stops, so that the end it reports does not put another code in
        // its place.
        error_ = kOperationAborted;
        aborted_ = true;
        paused_ = false;
        connection = connection_;
    }
    if (connection) {
        if (!complete_) {
            char detail[kDetailSize];
            snprintf(detail, sizeof detail, "%s", Text(url_).c_str());
            TraceSpan span(Tracer(), "http.abort", detail);
            connection->Abort();
        }
        if (net_ && net_->GetOwner()) net_->GetOwner()->ReleaseConnection(connection.get());
    }
    // Closing the queue is meant for a reader in RequestData(), the event for one in RequestAll().
    queue_.SetClosed(true);
    dataEvent_.Signal();
}

// Reads n bytes from the queue, waiting if need be, and passes them to the sink. kEof comes with
// the call that delivers the last bytes, not with the one after it. A stored error is answered
// before anything is read.
EngineStatus HTTPLoader::RequestData(int32_t n) {
    bool fetchMore;
    {
        MutexLocker lock(&stateLock_);
        if (error_ != 0) return static_cast<EngineStatus>(error_);
        if (n <= 0 || wholeFile_ || !sink_) return kInvalidOperation;
        fetchMore = paused_ && !complete_;
    }
    // Paused with too little left to serve this read: without a new request the wait below could
    // not be met.
    if (fetchMore && queue_.UnreadBytes() < n) Resume();
    bool timedOut = false;
    // Read without stateLock_, because OnData() needs that lock to append the bytes waited for.
    MediaBuffer* answer = queue_.Read(n, &timedOut);
    int32_t got = answer ? answer->length : 0;
    {
        MutexLocker lock(&stateLock_);
        // A short piece is accepted only once the transfer is complete. Before that it is released
        // without reaching the sink, and a timeout is recorded unless an error is already there.
        if ((!complete_ && got < n) || error_ != 0) {
            if (answer) answer->Release();
            if (timedOut && error_ == 0) error_ = kHttpTimeOut;
            return static_cast<EngineStatus>(error_);
        }
        delivered_ += got;
    }
    // Past the end the sink still hears the last piece, empty when nothing was left.
    if (!answer) answer = AllocateMediaBuffer(nullptr, 0);
    if (answer) {
        if (sink_) sink_->OnData(answer);
        answer->Release();
    }
    MutexLocker lock(&stateLock_);
    if (complete_ && queue_.ReadThrough()) {
        if (expectedLength_ == 0) expectedLength_ = received_;
        return kEof;
    }
    return kSuccess;
}

EngineStatus HTTPLoader::RequestAll() {
    char detail[kDetailSize];
    snprintf(detail, sizeof detail, "%s", Text(url_).c_str());
    TraceSpan span(Tracer(), "http.requestWholeFile", detail);
    {
        MutexLocker lock(&stateLock_);
        if (!sink_) return kWaitingForInit;
        if (error_ != 0) return static_cast<EngineStatus>(error_);
        if (!wholeFile_) return kInvalidOperation;
    }
    dataEvent_.Reset();
    // Cut to whole milliseconds: 2500000 becomes 2000000.
    const int64_t wait = timeout_ > 0 ? timeout_ / 1000000 * 1000000 : kWholeFileWaitNs;
    for (;;) {
        {
            MutexLocker lock(&stateLock_);
            if (error_ != 0 || complete_ || aborted_) break;
            // Test and reset share one hold of the lock. Finish() stores its outcome under the
            // same lock and signals afterwards, so its signal cannot be wiped out here unseen.
            dataEvent_.Reset();
        }
        // OnData() signals as well, so the wait limits the silence between arrivals and not the
        // length of the whole download.
        if (!dataEvent_.Wait(&wait)) {
            Abort();
            MutexLocker lock(&stateLock_);
            // Replaces the kOperationAborted that Abort() has just stored, so later calls report
            // the timeout.
            error_ = kHttpTimeOut;
            return kHttpTimeOut;
        }
    }
    MutexLocker lock(&stateLock_);
    // Bytes that came in before a transfer error are still handed over; the return value then
    // carries the error.
    if (!aborted_ && writeOffset_ > 0) {
        if (expectedLength_ == 0) expectedLength_ = delivered_ = writeOffset_;
        if (!sink_) return kWaitingForInit;
        // An empty buffer object takes over the block. The members are cleared afterwards, so that
        // neither Open() nor the destructor frees the same memory again.
        MediaBuffer* whole = AllocateMediaBuffer(nullptr, 0);
        whole->data = wholeFileData_;
        whole->capacity = wholeFileCapacity_;
        whole->length = std::min(wholeFileCapacity_, writeOffset_);
        wholeFileData_ = nullptr;
        wholeFileCapacity_ = 0;
        // A nonzero value also tells GetWriteBuffer() that the block was handed out and must not
        // be grown.
        if (delivered_ == 0) delivered_ = whole->length;
        // Unlike in RequestData(), the sink runs with stateLock_ held, so it must not wait for the
        // delivery thread.
        sink_->OnData(whole);
        whole->Release();
    }
    return complete_ ? kSuccess : static_cast<EngineStatus>(error_);
}

bool HTTPLoader::Seek(int64_t position) {
    // Callers count from the start of the window; from here on position is an offset in the
    // resource. With a window at 1000, a seek to 50 becomes 1050.
    position += window_.start;
    char detail[kDetailSize];
    snprintf(detail, sizeof detail, "pos=%" PRId64 ", fileSize=%" PRId64 ", url=%s", position, fileSize_, Text(url_).c_str());
    TraceSpan span(Tracer(), "http.seek", detail);
    // If the queue can move there itself, the running transfer goes on and no request is made.
    if (queue_.Seek(position)) {
        MutexLocker lock(&stateLock_);
        delivered_ = position - serverRangeStart_;
        return true;
    }
    // A new request has to start in mid-file, which needs a server that said it takes byte ranges.
    if (!acceptsRanges_) return false;
    const int64_t windowEnd = window_.End();
    if ((fileSize_ != 0 && fileSize_ < position) || (windowEnd != INT64_MAX && position >= windowEnd)) {
        {
            MutexLocker lock(&stateLock_);
            // Past the end nothing is requested. The flag is cleared so that Finish() runs once
            // more instead of returning as already done.
            finished_ = false;
        }
        Finish(kSuccess);
        return false;
    }
    // Done before stateLock_ is taken: StartRequest() below then finds no connection that it would
    // have to abort while the lock is held.
    DropConnection();
    MutexLocker lock(&stateLock_);
    restarting_ = true;
    complete_ = paused_ = finished_ = false;
    if (writeBuffer_) writeBuffer_->Release();
    writeBuffer_ = nullptr;
    queue_.Reset(position);
    // A range read as a resource of its own is never fetched past its end.
    rangeLength_ = windowEnd != INT64_MAX ? windowEnd - position : INT64_MAX;
    rangeStart_ = position;
    resumePosition_ = position;
    // StartRequest() takes stateLock_ again on this thread, so the lock has to allow re-entry.
    StartRequest();
    return true;
}

bool HTTPLoader::Pause(bool force) {
    SharedRef<IHttpConnection> connection;
    {
        MutexLocker lock(&stateLock_);
        if (paused_) return true;
        // Resume() fetches the rest with a range request, so the server must support ranges. A
        // whole-file load does not pause.
        if (complete_ || error_ != 0 || wholeFile_ || !acceptsRanges_ || !connection_) return false;
        // Unless forced, a transfer with little left runs to its end instead of paying for a new
        // connection.
        if (!force && expectedLength_ - received_ <= kPauseThreshold) return false;
    }
    char detail[kDetailSize];
    snprintf(detail, sizeof detail, "%s", Text(url_).c_str());
    TraceSpan span(Tracer(), "http.pause", detail);
    // Paused before the transport stops, so that the failure its abort
    // reports does not close the queue.
    {
        MutexLocker lock(&stateLock_);
        paused_ = true;
    }
    DropConnection();
    MutexLocker lock(&stateLock_);
    queue_.SetClosed(false);
    // The end reported by the dropped connection may have stored an error. Kept, it would make
    // RequestData() refuse the bytes still in the queue.
    error_ = 0;
    return true;
}

void HTTPLoader::Resume() {
    // Enough is still buffered, so the transfer stays paused until the reader has used up more.
    if (queue_.UnreadBytes() > kPauseThreshold) return;
    {
        MutexLocker lock(&stateLock_);
        if (!paused_) return;
        char detail[kDetailSize];
        snprintf(detail, sizeof detail, "%s", Text(url_).c_str());
        TraceSpan span(Tracer(), "http.resume", detail);
        // The length must be worked out before rangeStart_ moves. Start 100, length 50 and a
        // resume position of 120 leave 50 + 100 - 120 = 30, which asks for bytes 120 to 149.
        if (rangeLength_ != INT64_MAX) rangeLength_ = rangeLength_ + rangeStart_ - resumePosition_;
        rangeStart_ = resumePosition_;
        // With finished_ left set, the end of the new request would be ignored.
        paused_ = finished_ = false;
    }
    StartRequest();
}

int64_t HTTPLoader::GetBytesLoaded() { return queue_.BufferedEnd(); }

int32_t HTTPLoader::GetDownloadTimeMs() {
    MutexLocker lock(&stateLock_);
    if (finishMs_ == 0) return 0;
    int32_t t = static_cast<int32_t>(finishMs_ - firstByteMs_);
    // 0 is kept for a download that has not finished, so one done within a millisecond reports 1.
    return t == 0 ? 1 : t;
}

int32_t HTTPLoader::GetTimeToFirstByteMs() {
    MutexLocker lock(&stateLock_);
    return firstByteMs_ == 0 ? 0 : static_cast<int32_t>(firstByteMs_ - startMs_);
}

UTF8String HTTPLoader::GetURL() {
    MutexLocker lock(&stateLock_);
    return effectiveURL_;
}

UTF8String HTTPLoader::GetLastModified() {
    MutexLocker lock(&stateLock_);
    return lastModified_;
}

UTF8String HTTPLoader::GetETag() {
    MutexLocker lock(&stateLock_);
    return etag_;
}

void HTTPLoader::SetETag(const UTF8String& etag) {
    MutexLocker lock(&stateLock_);
    etag_ = etag;
}

UTF8String HTTPLoader::GetTraceHeader() { return traceHeader_; }

UTF8String HTTPLoader::GetDate() {
    MutexLocker lock(&stateLock_);
    return date_;
}

int32_t HTTPLoader::GetAge() {
    MutexLocker lock(&stateLock_);
    return static_cast<int32_t>(age_);
}

// The loader does not release a context given here, so it must stay alive while the loader uses
// it. Open() acquires one of its own only when net_ is null.
void HTTPLoader::SetNetworkContext(INet* net) {
    if (ownsNet_ && net_) net_->Release();
    ownsNet_ = false;
    net_ = net;
}

// Moves the length upward only. The raised value also counts in the length check of OnComplete()
// and in sizing the whole-file block.
void HTTPLoader::RaiseExpectedLength(int64_t n) {
    MutexLocker lock(&stateLock_);
    expectedLength_ = std::max(expectedLength_, n);
}

EngineStatus HTTPLoader::GetSize(int64_t* size) {
    MutexLocker lock(&stateLock_);
    if (fileSize_ == 0) return kSizeUnknown;
    *size = window_.Size(fileSize_);
    return kSuccess;
}

// Turns the offset back into one relative to the window. After a seek to 50 in a window at 1000,
// with the server's range starting there too, this gives 1000 + 50 - 1000 = 50.
EngineStatus HTTPLoader::GetPosition(int64_t* position) {
    MutexLocker lock(&stateLock_);
    *position = serverRangeStart_ + delivered_ - window_.start;
    return kSuccess;
}
