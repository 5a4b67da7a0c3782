#include "mediaengine/host/CurlHTTPConnection.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <ctime>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>

#include "mediaengine/kernel/IKernel.h"
#include "mediaengine/net/CookieStore.h"
#include "mediaengine/net/HTTPHeaderCollection.h"
#include "mediaengine/net/ParsedURL.h"

namespace {

const int64_t kForever = kWaitForever;

std::mutex& CookieLock() {
    static std::mutex lock;
    return lock;
}

CookieStore& Cookies() {
    static CookieStore store;
    return store;
}

// When stored cookies run out (seconds since the epoch), by host and name;
// a cookie without Max-Age or Expires lasts as long as the process.
std::map<std::pair<std::string, std::string>, time_t>& Expiries() {
    static std::map<std::pair<std::string, std::string>, time_t> expiries;
    return expiries;
}

std::string HostText(const UTF8String& host) { return std::string(host.data ? host.data : "", host.length); }

UTF8String HostOf(const char* url) { return ParsedURLRef::Create(UTF8String(url))->GetHost(); }

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    size_t n = strlen(prefix);
    return s.size() >= n && strncasecmp(s.data(), prefix, n) == 0;
}

// When a Set-Cookie value's cookie runs out: Max-Age, which wins, or
// Expires; false when it names neither (or no date that can be read).
bool ExpiryOf(const std::string& value, time_t now, time_t* when) {
    bool dated = false;
    size_t at = value.find(';');
    while (at != std::string::npos) {
        size_t next = value.find(';', at + 1);
        std::string attr = value.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        attr.erase(0, attr.find_first_not_of(' '));
        if (StartsWithNoCase(attr, "max-age=")) {
            const long long age = strtoll(attr.c_str() + 8, nullptr, 10);
            const long long room = static_cast<long long>(std::numeric_limits<time_t>::max() - now);
            *when = age <= 0 ? 0 : now + static_cast<time_t>(std::min(age, room));
            return true;
        }
        if (!dated && StartsWithNoCase(attr, "expires=")) {
            time_t date = curl_getdate(attr.c_str() + 8, nullptr);
            if (date != -1) {
                *when = date;
                dated = true;
            }
        }
        at = next;
    }
    return dated;
}

// Keeps the "name=value" of a Set-Cookie value in the process-wide store, or
// drops the stored cookie of that name when the value has expired.
void StoreSetCookie(const UTF8String& host, const std::string& value) {
    std::string pair = value.substr(0, value.find(';'));
    while (!pair.empty() && pair.back() == ' ') pair.pop_back();
    size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) return;
    const time_t now = time(nullptr);
    time_t when = 0;
    const bool dated = ExpiryOf(value, now, &when);
    std::lock_guard<std::mutex> lock(CookieLock());
    Latin1String stored = Cookies().GetCookies(host);
    const std::pair<std::string, std::string> id{HostText(host), pair.substr(0, eq)};
    if (!dated || when > now) {
        Cookies().SetCookies(host, MergeCookieStrings(stored, Latin1String(pair.c_str())));
        if (dated) Expiries()[id] = when;
        else Expiries().erase(id);
        return;
    }
    Expiries().erase(id);
    std::string all(stored.data, stored.length), kept, key = pair.substr(0, eq + 1);
    for (size_t start = 0; start < all.size();) {
        size_t semi = all.find(';', start);
        if (semi == std::string::npos) semi = all.size();
        std::string item = all.substr(start, semi - start);
        start = semi + 1;
        if (item.find_first_not_of(' ') != std::string::npos && item.substr(item.find_first_not_of(' ')).starts_with(key))
            continue;
        if (!item.empty()) kept += (kept.empty() ? "" : ";") + item;
    }
    Cookies().ReplaceCookies(host, Latin1String(kept.c_str()));
}

// Where a redirect's Location leads from `base`, resolved as curl resolves it when it follows;
// empty when it names no usable URL.
std::string RedirectTarget(const char* base, const std::string& location) {
    std::string target;
    CURLU* url = curl_url();
    const unsigned int flags = CURLU_URLENCODE | CURLU_ALLOW_SPACE;
    char* text = nullptr;
    if (url && curl_url_set(url, CURLUPART_URL, base, 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_URL, location.c_str(), flags) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK)
        target = text;
    curl_free(text);
    curl_url_cleanup(url);
    return target;
}

// "scheme://host:port" of a URL, the port given even where it is the scheme's default, lower
// case; empty for a URL without one.
std::string OriginOf(const std::string& urlText) {
    std::string origin;
    CURLU* url = curl_url();
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (url && curl_url_set(url, CURLUPART_URL, urlText.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        origin = std::string(scheme) + "://" + host + ":" + port;
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(url);
    std::transform(origin.begin(), origin.end(), origin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return origin;
}

}  // namespace

// The curl side of one open connection; owned by the connection, only ever
// touched by the transfer thread between Open and Cleanup.
struct CurlTransfer {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headerList = nullptr;
    std::atomic<bool> isRunning{true};
    std::atomic<CurlHTTPConnection*> loader{nullptr};
    // Redirects are followed within the request's origin only.
    bool keepsOrigin = false;
    int32_t err = 1;  // stays 1 until a response with a usable status arrives
    // The header block being received.
    int64_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;

    ~CurlTransfer() {
        if (multi && easy) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        curl_slist_free_all(headerList);
    }

    const char* EffectiveURL() const {
        char* u = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &u);
        return u ? u : "";
    }

    // A whole header block has arrived: interim and followed redirect
    // responses only leave their cookies behind. False stops the transfer:
    // no credentials are ever offered, so a request that asks for them fails.
    bool EndOfBlock() {
        UTF8String host = HostOf(EffectiveURL());
        bool hasLocation = false, challenge = false;
        std::string location;
        for (const auto& h : headers) {
            const char* name = h.first.c_str();
            if (strcasecmp(name, "Set-Cookie") == 0) StoreSetCookie(host, h.second);
            if (strcasecmp(name, "Location") == 0) {
                hasLocation = true;
                location = h.second;
            }
            if ((status == 401 && strcasecmp(name, "WWW-Authenticate") == 0) ||
                (status == 407 && strcasecmp(name, "Proxy-Authenticate") == 0))
                challenge = true;
        }
        if (challenge) return false;
        bool followed = hasLocation && (status == 301 || status == 302 || status == 303 || status == 307 || status == 308);
        CurlHTTPConnection* l = loader;
        // Stopped here, curl sends nothing to where the redirect leads.
        if (followed && keepsOrigin) {
            const std::string target = RedirectTarget(EffectiveURL(), location);
            const std::string origin = OriginOf(target);
            if (origin.empty()) return false;
            if (origin != OriginOf(EffectiveURL())) {
                if (l && isRunning) l->OnPlatformRedirectRefused(target);
                return false;
            }
        }
        if (status < 200 || followed || !isRunning || !l) return true;
        if (status >= 200 && status <= 206) err = 0;
        else if (status >= 309) err = 13;
        l->OnPlatformResponse(status, EffectiveURL(), std::move(headers));
        headers.clear();
        return true;
    }

    static size_t OnHeader(char* bytes, size_t size, size_t count, void* user) {
        auto* t = static_cast<CurlTransfer*>(user);
        size_t n = size * count;
        std::string line(bytes, n);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (StartsWithNoCase(line, "HTTP/")) {
            size_t space = line.find(' ');
            t->status = space == std::string::npos ? 0 : strtol(line.c_str() + space + 1, nullptr, 10);
            t->headers.clear();
        } else if (line.empty()) {
            if (!t->EndOfBlock()) return 0;
        } else {
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
                size_t v = line.find_first_not_of(" \t", colon + 1);
                t->headers.emplace_back(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
            }
        }
        return n;
    }

    static size_t OnBody(char* bytes, size_t size, size_t count, void* user) {
        auto* t = static_cast<CurlTransfer*>(user);
        CurlHTTPConnection* l = t->loader;
        if (!t->isRunning || !l) return 0;  // stops the transfer
        l->OnPlatformData(bytes, size * count);
        return size * count;
    }
};

CurlHTTPConnection::CurlHTTPConnection(INetImpl*, HttpConnectionListener* listener) : listener_(listener) {
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    thread_.Create();
    transferThread_.Create();
    wakeEvent_.Init(true);
    lentReady_.Init(true);
    dataMutex_.Init();
    limiterMutex_.Init();
}

CurlHTTPConnection::~CurlHTTPConnection() {
    Abort();
    ioLimiter_ = RefCountPtr<net::IOLimiter>();
    limiterMutex_.Destroy();
    dataMutex_.Destroy();
    wakeEvent_.Destroy();
    lentReady_.Destroy();
    transferThread_.Destroy();
    thread_.Destroy();
}

Latin1String CurlHTTPConnection::StoredCookies(const UTF8String& host) {
    std::lock_guard<std::mutex> lock(CookieLock());
    return Cookies().GetCookies(host);
}

void CurlHTTPConnection::StoreCookies(const UTF8String& host, const Latin1String& cookies) {
    std::lock_guard<std::mutex> lock(CookieLock());
    Cookies().ReplaceCookies(host, cookies);
    const std::string h = HostText(host);
    auto& expiries = Expiries();
    for (auto it = expiries.lower_bound({h, std::string()}); it != expiries.end() && it->first.first == h;)
        it = expiries.erase(it);
}

int32_t CurlHTTPConnection::Open(const SharedRef<HTTPRequestRecord>& request) {
    if (!request) return 3;
    std::lock_guard<std::mutex> hold(openLock_);
    if (aborted_) return 3;
    Cleanup();
    ParsedURLRef url = request->GetURL();
    if (!url) return 3;
    UTF8String source = url->GetSource();
    url_.assign(source.data, source.length);
    host_ = url->GetHost();
    hold_ = listener_->IsApprovalRequired();
    SharedRef<HTTPRequestBody> body = request->GetBody();
    if (!BuildRequest(body.get())) return 3;
    transfer_->keepsOrigin = request->KeepsOrigin();
    Latin1String text;
    if (HTTPHeaderCollection* headers = request->GetHeaders()) text = headers->Serialize();
    ApplyHeaders(text.data);
    for (const auto& f : fields_) {
        // curl asks for the encoding and decodes the body, as a platform
        // transport does: the listener always gets the resource's own bytes.
        if (strcasecmp(f.first.c_str(), "Accept-Encoding") == 0) {
            curl_easy_setopt(transfer_->easy, CURLOPT_ACCEPT_ENCODING, f.second.c_str());
            continue;
        }
        // curl gives the body's length itself; a line of ours would go on with the GET that
        // a 301, 302 or 303 turns a POST into, and leave the server waiting for a body.
        if (strcasecmp(f.first.c_str(), "Content-Length") == 0) continue;
        std::string line = f.first + ": " + f.second;
        curl_slist* next = curl_slist_append(transfer_->headerList, line.c_str());
        if (!next) return 3;
        transfer_->headerList = next;
    }
    curl_easy_setopt(transfer_->easy, CURLOPT_HTTPHEADER, transfer_->headerList);
    if (curl_multi_add_handle(transfer_->multi, transfer_->easy) != CURLM_OK) return 3;
    wakeEvent_.Reset();
    running_ = true;
    finished_ = false;
    errorCode_ = 3;
    if (!transferThread_.Start("HttpTransferCurl", TransferMain, this)) {
        running_ = false;
        return 3;
    }
    thread_.Start("HttpReaderMacNSURL", DeliveryMain, this);
    return 0;
}

bool CurlHTTPConnection::BuildRequest(const HTTPRequestBody* body) {
    CURLU* parsed = curl_url();
    bool usable = parsed && curl_url_set(parsed, CURLUPART_URL, url_.c_str(), 0) == CURLUE_OK;
    curl_url_cleanup(parsed);
    if (!usable) return false;
    transfer_ = new CurlTransfer;
    transfer_->loader = this;
    transfer_->easy = curl_easy_init();
    transfer_->multi = curl_multi_init();
    CURL* e = transfer_->easy;
    if (!e || !transfer_->multi) return false;
    curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Fewer, larger writes: each one takes the data lock and wakes the
    // delivery thread.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlTransfer::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, transfer_);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlTransfer::OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, transfer_);
    if (body && body->length > 0) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->length));
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body->data);
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    return true;
}

void CurlHTTPConnection::SetField(const std::string& name, const std::string& value) {
    for (auto& f : fields_) {
        if (strcasecmp(f.first.c_str(), name.c_str()) == 0) {
            f.second = value;
            return;
        }
    }
    fields_.emplace_back(name, value);
}

// curl keeps no response cache, so the cache rules of Range and no-cache
// lines have nothing to act on: every request reaches the server.
void CurlHTTPConnection::ApplyHeaders(const char* text) {
    fields_.clear();
    SetField("User-Agent", "Orvane Kestrel Player ");
    cookieText_.clear();
    bool cookieLine = false;
    const char* p = text ? text : "";
    while (*p) {
        const char* end = p;
        while (*end && *end != '\r' && *end != '\n') ++end;
        const char* colon = static_cast<const char*>(memchr(p, ':', static_cast<size_t>(end - p)));
        if (colon) {
            const char* v = colon + 1;
            while (v < end && *v == ' ') ++v;
            UTF8String name = UTF8String::Sanitize(UTF8String(static_cast<uint64_t>(colon - p), p));
            UTF8String value = UTF8String::Sanitize(UTF8String(static_cast<uint64_t>(end - v), v));
            if (name.length > 0 && value.length > 0) {
                std::string n(name.data, name.length), val(value.data, value.length);
                if (n.find("Cookie") == std::string::npos) {
                    SetField(n, val);
                } else {
                    cookieText_ = val;
                    cookieLine = true;
                    MergeStoredCookies();
                }
            }
        }
        p = end;
        while (*p == '\r' || *p == '\n') ++p;
    }
    // Stored cookies go out with every request, as a browser's would.
    if (!cookieLine) MergeStoredCookies();
}

void CurlHTTPConnection::MergeStoredCookies() {
    std::string all;
    std::vector<std::string> expired;
    {
        // A cookie whose time has run out is not sent.
        std::lock_guard<std::mutex> lock(CookieLock());
        Latin1String stored = Cookies().GetCookies(host_);
        all.assign(stored.data ? stored.data : "", stored.length);
        const time_t now = time(nullptr);
        const std::string host = HostText(host_);
        for (const auto& [id, when] : Expiries())
            if (id.first == host && when <= now) expired.push_back(id.second + "=");
    }
    size_t start = 0;
    while (start < all.size()) {
        size_t semi = all.find(';', start);
        if (semi == std::string::npos) semi = all.size();
        std::string pair = all.substr(start, semi - start);
        start = semi + 1;
        while (!pair.empty() && pair[0] == ' ') pair.erase(0, 1);
        size_t eq = pair.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        const std::string key = pair.substr(0, eq + 1);
        if (std::find(expired.begin(), expired.end(), key) != expired.end()) continue;
        if (cookieText_.find(key) != std::string::npos) continue;
        if (!cookieText_.empty() && cookieText_.back() != ';') cookieText_ += ';';
        cookieText_ += pair;
    }
    if (!cookieText_.empty()) SetField("Cookie", cookieText_);
    cookieText_.clear();
}

void CurlHTTPConnection::TransferMain(Thread*, void* argument) {
    auto* self = static_cast<CurlHTTPConnection*>(argument);
    CurlTransfer* t = self->transfer_;
    while (t->isRunning) {
        int active = 0;
        curl_multi_perform(t->multi, &active);
        self->OnPlatformRoundEnd();
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(t->multi, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            if (t->isRunning) self->OnPlatformEnd(m->data.result == CURLE_OK ? t->err : 1);
            t->isRunning = false;
        }
        if (t->isRunning) curl_multi_poll(t->multi, nullptr, 0, 100, nullptr);
    }
}

void CurlHTTPConnection::OnPlatformResponse(int64_t status, std::string finalURL,
                                            std::vector<std::pair<std::string, std::string>> headers) {
    MutexLocker lock(&dataMutex_);
    statusCode_ = status;
    if (status < 200 || status > 399) hold_ = false;
    finalURL_ = std::move(finalURL);
    responseHeaders_ = std::move(headers);
    responsePending_ = true;
    wakeEvent_.Signal();
}

void CurlHTTPConnection::OnPlatformRedirectRefused(std::string url) {
    MutexLocker lock(&dataMutex_);
    refusedRedirectURL_ = std::move(url);
}

void CurlHTTPConnection::OnPlatformData(const char* bytes, size_t count) {
    MutexLocker lock(&dataMutex_);
    totalBytes_ += count;
    size_t done = 0;
    bool waited = false;
    while (done < count) {
        // Straight into the buffer the listener lent, unless older bytes
        // still wait: those go first.
        if (lentData_ && lentFilled_ < lentCapacity_ && bodyStart_ == bodyBuffer_.size()) {
            size_t n = std::min(count - done, static_cast<size_t>(lentCapacity_ - lentFilled_));
            memcpy(lentData_ + lentFilled_, bytes + done, n);
            lentFilled_ += static_cast<int32_t>(n);
            pendingBytes_ += static_cast<int64_t>(n);
            done += n;
            if (lentFilled_ == lentCapacity_) wakeEvent_.Signal();  // full: hand it on
            else unsignalled_ = true;                               // the end of the round tells
            continue;
        }
        // A full lent buffer is being handed on: the next one is a moment
        // away. Held or refused, the bytes are kept instead.
        if (!waited && lentData_ && !hold_ && running_) {
            waited = true;
            dataMutex_.Unlock();
            lentReady_.Wait(&kLendWaitNs);
            dataMutex_.Lock();
            continue;
        }
        break;
    }
    if (done < count) {
        bodyBuffer_.append(bytes + done, count - done);
        pendingBytes_ += static_cast<int64_t>(count - done);
        wakeEvent_.Signal();
    }
}

// The end of a round of reads: bytes written into the lent buffer since the
// last wake-up go out now.
void CurlHTTPConnection::OnPlatformRoundEnd() {
    if (unsignalled_.exchange(false)) wakeEvent_.Signal();
}

void CurlHTTPConnection::OnPlatformEnd(int32_t code) {
    // Under the lock, so that an end Abort has already recorded stays.
    MutexLocker lock(&dataMutex_);
    if (!running_ || finished_) return;
    errorCode_ = code;
    finished_ = true;
    wakeEvent_.Signal();
}

void CurlHTTPConnection::HandOverResponse() {
    MutexLocker lock(&dataMutex_);
    urlReportPending_ = true;
    std::string text = "HTTP/1.1 200 OK\r\n";
    // Beside the validators and the type, the length, range and encoding
    // lines go through: a loader cannot check lengths, know the resource's
    // size or seek by ranges without them.
    for (const char* key : {"Set-Cookie", "Last-Modified", "Etag", "Content-Type", "Content-Length", "Content-Range",
                            "Accept-Ranges", "Content-Encoding", "Date", "Age"}) {
        std::string value;
        for (const auto& h : responseHeaders_) {
            if (strcasecmp(h.first.c_str(), key) != 0 || h.second.empty()) continue;
            if (!value.empty()) value += ", ";
            value += h.second;
        }
        if (!value.empty()) text += std::string(key) + ": " + value + "\r\n";
    }
    text += "\r\n";
    SharedRef<HTTPHeaderCollection> headers = HTTPHeaderCollection::Create(1);
    headers->ParseBlock(text.c_str());
    UTF8String url;
    url.InitFromLatin1(finalURL_.c_str());
    SharedRef<HTTPResponseRecord> record = HTTPResponseRecord::Create(ParsedURLRef::Create(url), static_cast<int32_t>(statusCode_));
    record->SetHeaders(headers);
    reportedURL_ = finalURL_;
    reportedStatus_ = statusCode_;
    listener_->OnResponse(this, record);
    responsePending_ = false;
}

void CurlHTTPConnection::EndTransfer(int32_t code) {
    MutexLocker lock(&limiterMutex_);
    if (ioLimiter_ && transferId_ != 0) ioLimiter_->EndTransfer(transferId_, code);
    transferId_ = 0;
}

// Moves kept body bytes into a lent buffer; under dataMutex_.
int32_t CurlHTTPConnection::CopyKeptBytes(uint8_t* buffer, int32_t length) {
    size_t n = std::min(static_cast<size_t>(length), bodyBuffer_.size() - bodyStart_);
    memcpy(buffer, bodyBuffer_.data() + bodyStart_, n);
    bodyStart_ += n;
    // The buffer keeps its capacity for the next bytes.
    if (bodyStart_ == bodyBuffer_.size()) {
        bodyBuffer_.clear();
        bodyStart_ = 0;
    } else if (bodyStart_ > bodyBuffer_.size() / 2) {
        bodyBuffer_.erase(0, bodyStart_);
        bodyStart_ = 0;
    }
    return static_cast<int32_t>(n);
}

// Returns false when the transfer stopped while waiting for a buffer.
bool CurlHTTPConnection::DeliverChunk() {
    uint8_t* buffer = nullptr;
    int32_t length = 0;
    {
        // The transfer thread wrote into the lent buffer: hand it on as is.
        MutexLocker lock(&dataMutex_);
        if (lentFilled_ > 0) {
            buffer = lentData_;
            length = lentFilled_;
            pendingBytes_ -= length;
        }
        lentData_ = nullptr;
        lentCapacity_ = lentFilled_ = 0;
    }
    if (!buffer) {
        for (;;) {
            int64_t pending = pendingBytes_;
            int32_t wanted = pending > INT32_MAX ? INT32_MAX : static_cast<int32_t>(pending);
            buffer = nullptr;
            length = 0;
            listener_->GetWriteBuffer(this, wanted, &buffer, &length);
            if (length > 0 && buffer) break;
            // A failed or aborted transfer drops its bytes, so nobody waits for
            // a buffer the listener may never lend.
            if (!running_ || FailedEnd()) return false;
            const int64_t fiveMs = 5000000;
            GetKernel()->SleepNanoseconds(&fiveMs);
        }
        MutexLocker lock(&dataMutex_);
        length = CopyKeptBytes(buffer, length);
        pendingBytes_ -= length;
    }
    {
        MutexLocker lock(&limiterMutex_);
        if (ioLimiter_ && transferId_ != 0) ioLimiter_->OnTransferBytes(transferId_, length);
    }
    listener_->OnData(this, &buffer, length);
    return true;
}

// While the body is still coming and nothing waits, the listener lends the
// next buffer ahead, so that the transfer thread writes the bytes straight
// into it: one copy per byte, and whole chunks per listener call.
void CurlHTTPConnection::LendAhead() {
    if (finished_ || hold_ || !running_ || pendingBytes_ != 0) return;
    {
        MutexLocker lock(&dataMutex_);
        if (lentData_) return;
    }
    uint8_t* buffer = nullptr;
    int32_t length = 0;
    listener_->GetWriteBuffer(this, kLendSize, &buffer, &length);
    if (!buffer || length <= 0) return;
    MutexLocker lock(&dataMutex_);
    if (!running_) return;
    lentData_ = buffer;
    lentCapacity_ = length;
    // Bytes that came while the buffer was being lent go in first.
    lentFilled_ = CopyKeptBytes(buffer, length);
}

void CurlHTTPConnection::DeliveryMain(Thread*, void* argument) { static_cast<CurlHTTPConnection*>(argument)->DeliveryLoop(); }

void CurlHTTPConnection::DeliveryLoop() {
    {
        MutexLocker lock(&limiterMutex_);
        if (ioLimiter_) transferId_ = ioLimiter_->BeginTransfer(url_.c_str());
    }
    while (running_) {
        bool idle = !responsePending_ && !urlReportPending_;
        // While held, only Approve, Abort or new events move things on.
        if (idle && ((!finished_ && pendingBytes_ == 0) || (hold_ && !FailedEnd()))) wakeEvent_.Wait(&kForever);
        if (!responsePending_ && !urlReportPending_ && pendingBytes_ == 0 && !finished_) continue;
        if (FailedEnd()) {
            EndTransfer(errorCode_);
            std::string refused;
            {
                MutexLocker lock(&dataMutex_);
                refused.swap(refusedRedirectURL_);
            }
            if (!refused.empty()) {
                UTF8String url;
                url.InitFromLatin1(refused.c_str());
                listener_->OnRedirectRefused(this, url);
            }
            listener_->OnError(this, 3);
            running_ = false;
            break;
        }
        if (responsePending_) HandOverResponse();
        if (!running_) break;
        if (urlReportPending_) {
            {
                MutexLocker lock(&limiterMutex_);
                if (ioLimiter_ && transferId_ != 0) ioLimiter_->OnTransferResponse(transferId_);
            }
            UTF8String finalURL;
            finalURL.InitFromLatin1(reportedURL_.c_str());
            listener_->OnRedirect(this, finalURL, reportedStatus_ >= 200 && reportedStatus_ < 400);
            urlReportPending_ = false;
            // Refused while the listener decided: nothing held goes out.
            if (!running_) break;
        }
        if (pendingBytes_ > 0 && !hold_ && !DeliverChunk()) continue;
        LendAhead();
        lentReady_.Signal();
        // The end may have been recorded since the check above: only a
        // transfer that ended well completes.
        if (finished_ && errorCode_ == 0 && !hold_ && pendingBytes_ == 0) {
            EndTransfer(0);
            uint64_t total = 0;
            {
                MutexLocker lock(&dataMutex_);
                total = totalBytes_;
            }
            listener_->OnComplete(this, static_cast<int64_t>(total));
            listener_->OnFinished(this);
            break;
        }
    }
}

void CurlHTTPConnection::Close() {
    EndTransfer(0);
    Abort();
}

void CurlHTTPConnection::Abort() {
    if (Thread::Current() == &thread_) {
        // From a listener call: the delivery thread cannot wait for itself.
        // The transfer stops now; its error path runs once the listener call
        // returns, and the next Open or the destructor cleans up.
        {
            MutexLocker lock(&dataMutex_);
            if (running_ && !finished_) {
                errorCode_ = 4;
                finished_ = true;
            }
            lentData_ = nullptr;
            lentCapacity_ = lentFilled_ = 0;
        }
        hold_ = false;
        if (transfer_) {
            transfer_->isRunning = false;
            if (transfer_->multi) curl_multi_wakeup(transfer_->multi);
        }
        return;
    }
    std::lock_guard<std::mutex> hold(openLock_);
    aborted_ = true;
    // Even a transfer that has ended stops delivering: bytes still buffered
    // would otherwise keep Abort waiting on a listener that lends no buffer.
    {
        MutexLocker lock(&dataMutex_);
        if (running_) {
            errorCode_ = 4;
            finished_ = true;
        }
    }
    hold_ = false;
    wakeEvent_.Signal();
    thread_.Join(&kForever);
    EndTransfer(4);
    Cleanup();
}

void CurlHTTPConnection::Approve(bool allowed) {
    if (allowed) {
        hold_ = false;
        wakeEvent_.Signal();
        return;
    }
    // The refusal is the one failure the listener hears of: the delivery
    // thread stops before it could report another or hand out held bytes.
    running_ = false;
    wakeEvent_.Signal();
    thread_.Join(&kForever);
    EndTransfer(12);
    listener_->OnError(this, 12);
    Abort();
}

void CurlHTTPConnection::SetIOLimiter(net::IOLimiter* limiter) {
    MutexLocker lock(&limiterMutex_);
    ioLimiter_ = RefCountPtr<net::IOLimiter>(limiter);
}

void CurlHTTPConnection::Cleanup() {
    running_ = false;
    urlReportPending_ = false;
    responsePending_ = false;
    if (transfer_) {
        transfer_->isRunning = false;
        transfer_->loader = nullptr;
        lentReady_.Signal();
        if (transfer_->multi) curl_multi_wakeup(transfer_->multi);
        transferThread_.Join(&kForever);
        delete transfer_;
        transfer_ = nullptr;
    }
    MutexLocker lock(&dataMutex_);
    refusedRedirectURL_.clear();
    pendingBytes_ = 0;
    totalBytes_ = 0;
    bodyBuffer_.clear();
    bodyStart_ = 0;
    lentData_ = nullptr;
    lentCapacity_ = lentFilled_ = 0;
}
