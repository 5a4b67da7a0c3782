#include "kestrel/player/EngineURLStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kestrel/net/security/UrlTextChecks.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/swf/HttpHeaders.h"
#include "kestrel/swf/LoadUrl.h"
#include "mediaengine/net/HTTPHeaderCollection.h"
#include "mediaengine/net/HTTPRecords.h"
#include "mediaengine/net/NetContext.h"
#include "mediaengine/net/ParsedURL.h"

namespace {

constexpr int32_t kMessageTraversal = 0;
// What the engine's listener reports as the end of a transport failure.
constexpr int32_t kEngineFailure = 3;

Latin1String Latin(const std::string& s) {
    Latin1String out;
    out.InitFromBytes(s.size(), s.data());
    return out;
}

std::string Text(const Latin1String& s) { return s.data ? std::string(s.data, size_t(s.length)) : std::string(); }
std::string Text(const UTF8String& s) { return s.data ? std::string(s.data, size_t(s.length)) : std::string(); }

// The provider of an engine stream: the request's record and life cycle only, the transfer
// being the engine's.
class EngineStreamProvider final : public URLStreamProvider {
public:
    using URLStreamProvider::URLStreamProvider;
    bool Start() override { return false; }
};

}  // namespace

// The engine's listener calls, turned into the stream's operations.
class EngineURLStream::Listener final : public HttpConnectionListener {
public:
    explicit Listener(EngineURLStream* stream) : stream_(stream) {}

private:
    // The response's URL is checked before any of its bytes are handed out.
    bool IsApprovalRequired() override { return true; }
    void OnError(IHttpConnection*, int32_t type) override { stream_->SetEndState(type ? type : kEngineFailure); }
    void OnResponse(IHttpConnection*, SharedRef<HTTPResponseRecord> response) override {
        if (!response) return;
        SharedRef<IHTTPHeaderReader> headers = response->GetHeaders();
        const std::string cookie = headers ? Text(headers->GetById(kHeaderSetCookie)) : std::string();
        const std::string length = headers ? Text(headers->GetById(kHeaderContentLength)) : std::string();
        const long long total = length.empty() ? 0 : strtoll(length.c_str(), nullptr, 10);
        stream_->OnResponse(response->GetStatus(), cookie, total > 0 ? int64_t(total) : 0);
    }
    void OnRedirect(IHttpConnection*, const UTF8String& finalURL, bool ok) override {
        stream_->AskOpen(Text(finalURL), ok);
    }
    void OnRedirectRefused(IHttpConnection*, const UTF8String& url) override { stream_->OnRedirectRefused(Text(url)); }
    void GetWriteBuffer(IHttpConnection*, int32_t wanted, uint8_t** buffer, int32_t* length) override {
        *length = 0;
        *buffer = wanted > 0 ? stream_->GetWriteBuffer(wanted, length) : nullptr;
        if (!*buffer) *length = 0;
    }
    void OnData(IHttpConnection*, uint8_t**, int32_t length) override { stream_->CommitWrite(length); }
    void OnComplete(IHttpConnection*, int64_t) override {}
    void OnFinished(IHttpConnection*) override { stream_->SetEndState(0); }

    EngineURLStream* stream_;
};

EngineURLStream::EngineURLStream(URLStreamHost* host)
    : URLStream(host,
                [host](URLStreamCallback* callback) {
                    return host ? new EngineStreamProvider(host->StreamPlayer(), callback) : nullptr;
                }),
      player_(host ? host->StreamPlayer() : nullptr) {
    if (player_) {
        player_->mediaComponents.AddComponent(this);
        registered_ = true;
    }
}

EngineURLStream::~EngineURLStream() {
    StopTransfer();
    if (Provider()) Provider()->Cancel();
    if (registered_) player_->mediaComponents.RemoveComponent(this);
    free(buffer_);
}

void EngineURLStream::StopTransfer() {
    // Abort waits for the engine's delivery thread: nothing calls the listener afterwards.
    if (transaction_) transaction_->Abort();
    transaction_ = SharedRef<IHttpConnection>();
    delete listener_;
    listener_ = nullptr;
}

void EngineURLStream::Wake() {
    if (player_) player_->RequestAsyncService();
}

// ---- the engine's side

uint8_t* EngineURLStream::GetWriteBuffer(int32_t wanted, int32_t* available) {
    std::lock_guard<std::mutex> hold(lock_);
    *available = 0;
    // A new ask gives up whatever region was lent before it.
    lent_ = false;
    if (wanted <= 0) return nullptr;
    const int64_t needed = pending_ + wanted;
    if (capacity_ - start_ < needed) {
        if (capacity_ >= needed) {
            memmove(buffer_, buffer_ + start_, size_t(pending_));
        } else {
            // What is announced and not yet handed on is taken ahead, up to a bound; past it the
            // buffer grows with the bytes, which the player's thread takes out at every turn.
            const int64_t announced =
                std::min<int64_t>(expectedTotal_.load() - (received_ - pending_), kMaxAheadGrowth);
            int64_t size = std::max<int64_t>(capacity_ << growShift_, needed);
            if (announced > needed) size = std::max(size, announced);
            auto* grown = static_cast<uint8_t*>(malloc(size_t(size)));
            if (!grown) return nullptr;
            if (copyOnGrow_ && buffer_ && pending_ > 0) memcpy(grown, buffer_ + start_, size_t(pending_));
            free(buffer_);
            buffer_ = grown;
            capacity_ = size;
        }
        start_ = 0;
    }
    *available = int32_t(std::min<int64_t>(wanted, capacity_ - start_ - pending_));
    lent_ = true;
    return buffer_ + start_ + pending_;
}

void EngineURLStream::CommitWrite(int32_t count) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        const int64_t n = std::clamp<int64_t>(count, 0, capacity_ - start_ - pending_);
        pending_ += n;
        received_ += n;
        lent_ = false;
    }
    Wake();
}

int64_t EngineURLStream::Received() {
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
}

void EngineURLStream::SetEndState(int32_t code) {
    // The first end counts: a failure reported after the finish changes nothing.
    int32_t running = -1;
    endState_.compare_exchange_strong(running, code);
    Wake();
}

void EngineURLStream::OnResponse(int32_t status, const std::string& cookie, int64_t contentLength) {
    httpStatus_ = status;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!cookie.empty()) cookie_ = cookie;
    }
    responsePending_ = true;
    OnContentLength(contentLength);
}

void EngineURLStream::OnContentLength(int64_t total) {
    expectedTotal_ = total;
    if (Provider() && !Provider()->cancelled.load()) totalPending_ = true;
    Wake();
}

void EngineURLStream::OnOpened(bool ok) {
    if (ok) NotifyPlayer(0);
    if (transaction_) transaction_->Approve(true);
}

void EngineURLStream::AskOpen(const std::string& urlText, bool ok) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        openUrl_ = urlText;
        openOk_ = ok;
    }
    openAsked_ = true;
    Wake();
}

void EngineURLStream::OnRedirectRefused(const std::string& urlText) {
    std::lock_guard<std::mutex> hold(lock_);
    refusedRedirect_ = urlText;
}

// ---- the player's side

bool EngineURLStream::Start() {
    if (!Provider()) return false;
    return StartEngineRequest(std::string());
}

bool EngineURLStream::StartEngineRequest(const std::string& cookie) {
    URLStreamProvider* provider = Provider();
    INet* net = player_ ? player_->GetINet() : nullptr;
    if (!provider || !net || transaction_) return false;
    // The engine's road reaches web servers only, and only the host the sandbox judged.
    const std::string scheme = loadurl::Scheme(provider->url);
    if ((scheme != "http" && scheme != "https") || HasUnsafeAuthority(provider->url)) return false;
    SharedRef<HTTPHeaderCollection> headers = net->CreateRequestHeaders();
    if (!headers) return false;
    // The request's own custom lines, its content type left out.
    HttpHeaders custom;
    custom.Set(provider->headerText, HttpHeaders::kCustomLines);
    const bool keepsOrigin = KeepsToApprovedOrigin();
    if (std::optional<std::vector<std::string>> names = custom.SplitLines()) {
        for (const std::string& name : *names) {
            std::string value;
            custom.GetValue(name, &value);
            headers->Set(Latin(name), Latin(value));
        }
    }
    headers->SetById(kHeaderUserAgent, net->GetUserAgent());
    if (!cookie.empty()) headers->SetById(kHeaderCookie, Latin(cookie));
    headers->SetById(kHeaderContentType, Latin("application/x-www-form-urlencoded"));
    // A body is sent as text, up to its first NUL.
    const auto nul = std::find(provider->body.begin(), provider->body.end(), uint8_t(0));
    const std::string body(provider->body.begin(), nul);
    if (!body.empty()) headers->SetById(kHeaderContentLength, Latin(std::to_string(body.size())));
    UTF8String url;
    const bool high = std::any_of(provider->url.begin(), provider->url.end(), [](char c) { return uint8_t(c) > 127; });
    if (high)
        url.InitFromLatin1(provider->url.c_str());
    else
        url.InitFromBytes(provider->url.size(), provider->url.data());
    ParsedURLRef parsed = ParsedURLRef::Create(url);
    if (!parsed) return false;
    SharedRef<HTTPRequestRecord> record = net->CreateRequest(parsed, body.empty() ? 1 : 3, true);
    if (!record) return false;
    record->SetHeaders(headers);
    record->SetKeepsOrigin(keepsOrigin);
    if (!body.empty()) record->SetBody(HTTPRequestBody::Copy(body.data(), uint32_t(body.size())));
    listener_ = new Listener(this);
    transaction_ = SharedRef<IHttpConnection>::Adopt(net->OpenConnectionViaOwner(listener_, record));
    if (!transaction_ || transaction_->Open(record) != 0) {
        StopTransfer();
        return false;
    }
    return true;
}

bool EngineURLStream::KeepsToApprovedOrigin() {
    URLStreamProvider* provider = Provider();
    return provider && !HttpHeaders::CustomHeaderNames(provider->headerText).empty();
}

bool EngineURLStream::Open(const std::string& urlText) {
    URLStreamProvider* provider = Provider();
    if (Cancelled()) return true;
    provider->currentUrlText = urlText;
    if (!HasConsumer()) {
        provider->Cancel();
        return false;
    }
    // An administrator may let the engine's loads go unchecked.
    if (player_ && player_->Globals() && player_->Globals()->hlsSecurityRestrictionDisable) return true;
    const std::string effective = EffectiveUrl(urlText, provider->requestedUrl);
    if (RefusedTraversal(effective)) return false;
    if (provider->security && RefusedSettingsLocation(provider->security.get(), effective)) {
        OnFailed();
        return false;
    }
    return TakeAnsweredUrl(effective);
}

bool EngineURLStream::TakeAnsweredUrl(const std::string& effective) {
    if (ScriptPlayer* consumer = Consumer()) consumer->url = effective;
    return true;
}

bool EngineURLStream::RefusedTraversal(const std::string& effective) {
    if (!loadurl::ClimbsAboveRoot(effective)) return false;
    URLStreamProvider* provider = Provider();
    if (Host())
        Host()->ReportSecurityMessage(kMessageTraversal, effective,
                                      provider && provider->security ? provider->security->requesterUrl : std::string());
    OnFailed();
    return true;
}

int EngineURLStream::NotifyPlayer(int) {
    if (Cancelled()) return 0;
    openPending_ = true;
    Wake();
    return 1;
}

bool EngineURLStream::HasConsumer() {
    URLStreamProvider* provider = Provider();
    if (!provider) return false;
    // A video download's consumer is its sink, which lets go when its stream stops listening.
    if (provider->target.kind == LoadTarget::kVideo) return provider->target.video && provider->target.video->sink;
    if (!Consumer()) ResolveTarget();
    return Consumer() != nullptr;
}

void EngineURLStream::TellOpened() {
    if (ScriptPlayer* consumer = Consumer()) consumer->OnStreamOpened();
}

void EngineURLStream::TellTotal(int64_t total) { URLStream::OnTotalLength(total); }

void EngineURLStream::TellResponse() {
    URLStreamProvider* provider = Provider();
    std::string cookie;
    {
        std::lock_guard<std::mutex> hold(lock_);
        cookie = cookie_;
    }
    if (!cookie.empty()) provider->SetResponseHeaders({{"Set-Cookie", cookie}});
    provider->httpStatus = httpStatus_;
}

bool EngineURLStream::service() {
    URLStreamProvider* provider = Provider();
    if (Cancelled()) {
        // A refused or ended load lets its transfer go now rather than at the sweep.
        if (transaction_ && endState_.load() == -1) StopTransfer();
        return false;
    }
    // The engine waits for the verdict on the URL that answered.
    if (openAsked_.exchange(false)) {
        std::string url;
        bool ok = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            url = openUrl_;
            ok = openOk_;
        }
        if (!Open(url)) {
            StopTransfer();
            return true;
        }
        openChecked_ = true;
        OnOpened(ok);
        if (Cancelled()) return true;
    }
    if (!HasConsumer()) return false;
    // The response is told once its URL has passed the check and the stream opened: the
    // engine reports it a moment before it asks about the URL. A transfer that ended without
    // asking (nothing answered) goes straight to its end.
    if (!openChecked_ && endState_.load() == -1) return false;
    bool worked = false;
    if (openPending_.exchange(false)) {
        TellOpened();
        worked = true;
    }
    if (Cancelled()) return true;
    if (totalPending_.exchange(false)) {
        TellTotal(expectedTotal_.load());
        worked = true;
    }
    if (responsePending_.exchange(false)) {
        TellResponse();
        worked = true;
    }
    // The end is read before the bytes: every byte committed before it is handed on first.
    const int32_t end = endState_.load();
    // The bytes are taken out of the buffer under the lock and handed on outside it: what the
    // consumer runs (a script's listener) never keeps the engine waiting. While the engine
    // holds a region of the buffer lent (it lends the next one ahead and fills it from its
    // transfer thread), the buffer stays where it is and the bytes are copied out instead.
    uint8_t* bytes = nullptr;
    int64_t offset = 0, count = 0, size = 0;
    bool copied = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (pending_ > 0 && lent_) {
            if (auto* copy = static_cast<uint8_t*>(malloc(size_t(pending_)))) {
                memcpy(copy, buffer_ + start_, size_t(pending_));
                bytes = copy;
                count = pending_;
                copied = true;
                start_ += pending_;
                pending_ = 0;
            }
        } else if (pending_ > 0) {
            bytes = buffer_;
            offset = start_;
            count = pending_;
            size = capacity_;
            buffer_ = nullptr;
            capacity_ = start_ = pending_ = 0;
        }
    }
    if (bytes) {
        for (int64_t at = 0; at < count && !Cancelled(); at += INT32_MAX)
            OnData(bytes + offset + at, int32_t(std::min<int64_t>(count - at, INT32_MAX)));
        worked = true;
        std::lock_guard<std::mutex> hold(lock_);
        // The buffer is used again unless the engine made a new one meanwhile.
        if (!copied && !buffer_) {
            buffer_ = bytes;
            capacity_ = size;
            bytes = nullptr;
        }
    }
    free(bytes);
    if (end == -1 || Cancelled()) return worked;
    const int32_t status = httpStatus_;
    provider->httpStatus = status;
    std::string refused;
    {
        // Recorded before the end it caused.
        std::lock_guard<std::mutex> hold(lock_);
        refused.swap(refusedRedirect_);
    }
    if (end != 0 && !refused.empty())
        OnHeadersRefused(refused);
    else if (end != 0 || status < 200 || status > 399)
        OnFailed();
    else
        OnClose();
    endState_ = -1;
    return true;
}
