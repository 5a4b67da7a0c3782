#include "kestrel/platform/mac/MacURLStreamProvider.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cerrno>
#include <functional>
#include <mutex>

#include "host/ProxySettings.h"
#include "kestrel/net/security/UrlTextChecks.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/swf/HttpHeaders.h"
#include "kestrel/swf/LoadUrl.h"

namespace {

class ReportMessage final : public NetworkAsyncMessage {
public:
    ReportMessage(int64_t id, MacURLStreamProvider::Report report)
        : NetworkAsyncMessage(id), report_(std::move(report)) {}
    void Deliver(IdentifiedObject* target) override {
        if (auto* provider = dynamic_cast<MacURLStreamProvider*>(target)) provider->Handle(report_);
    }

private:
    MacURLStreamProvider::Report report_;
};

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// What a libcurl transfer collects on its thread.
struct CurlTransferState {
    MacURLStreamProvider* provider = nullptr;
    std::shared_ptr<std::atomic<bool>> stop;
    std::function<void(MacURLStreamProvider::Report)> post;
    CURL* curl = nullptr;
    std::vector<std::pair<std::string, std::string>> headers;
    bool responded = false;
    bool redirected = false;
    std::string location;
};

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<CurlTransferState*>(user);
    const size_t n = size * count;
    std::string line(data, n);
    if (line.compare(0, 5, "HTTP/") == 0) {
        // A new response (after an interim one) starts its own header block.
        t->headers.clear();
        return n;
    }
    const std::string trimmed = Trim(line);
    if (!trimmed.empty()) {
        const size_t colon = trimmed.find(':');
        if (colon != std::string::npos)
            t->headers.emplace_back(Trim(trimmed.substr(0, colon)), Trim(trimmed.substr(colon + 1)));
        return n;
    }
    // The end of a header block.
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return n;
    // Only these statuses move the resource; any other 3xx (300, 304, 305, ...) is an answer
    // in itself, its body delivered like any other.
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        for (const auto& [name, value] : t->headers)
            if (strcasecmp(name.c_str(), "Location") == 0) t->location = value;
        if (!t->location.empty()) {
            // The redirect goes to the stream's rule; this transfer ends here.
            t->redirected = true;
            return 0;
        }
    }
    curl_off_t total = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    char* effective = nullptr;
    curl_easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &effective);
    MacURLStreamProvider::Report r{MacURLStreamProvider::Event::kResponse};
    r.status = int32_t(status);
    r.total = total;
    r.text = effective ? effective : "";
    r.headers = t->headers;
    t->responded = true;
    t->post(std::move(r));
    return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<CurlTransferState*>(user);
    const size_t n = size * count;
    if (t->stop->load()) return 0;
    t->provider->QueueData(reinterpret_cast<const uint8_t*>(data), n);
    return n;
}

// The request lines of a POST's header text; the content type comes first.
std::vector<std::string> PostHeaderLines(const std::string& text) {
    std::string contentType;
    std::vector<std::string> custom;
    HttpHeaders::SplitRequestText(text, &contentType, &custom);
    std::vector<std::string> lines;
    if (!contentType.empty()) lines.push_back("Content-Type: " + contentType);
    for (std::string& line : custom) lines.push_back(std::move(line));
    return lines;
}

// True when `text`, after leading blanks, begins with `prefix` in any case.
bool BeginsWithScheme(const std::string& text, const char* prefix) {
    size_t at = 0;
    while (at < text.size() && text[at] == ' ') ++at;
    return strncasecmp(text.c_str() + at, prefix, strlen(prefix)) == 0;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<CurlTransferState*>(user)->stop->load() ? 1 : 0;
}

// Runs the transfer to its end; while the socket is quiet, bytes gathered for the player are
// delivered as soon as they are due rather than with the next read.
CURLcode PerformDelivering(CURL* curl, MacURLStreamProvider* provider) {
    CURLM* multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return CURLE_FAILED_INIT;
    }
    CURLMcode status = CURLM_OK;
    int running = 1;
    while (status == CURLM_OK) {
        status = curl_multi_perform(multi, &running);
        if (status != CURLM_OK || !running) break;
        int waitMs = provider->GatheredDueInMs();
        if (waitMs == 0) {
            provider->DeliverGathered();
            waitMs = -1;
        }
        status = curl_multi_poll(multi, nullptr, 0, waitMs < 0 ? 1000 : waitMs, nullptr);
    }
    CURLcode result = status == CURLM_OK             ? CURLE_OK
                      : status == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY
                                                      : CURLE_FAILED_INIT;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) result = message->data.result;
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return result;
}

} // namespace

bool SendsReferrer(const std::string& target, const std::string& referrer) {
    if (target.rfind("http://", 0) != 0 && target.rfind("https://", 0) != 0) return false;
    if (referrer.empty()) return false;
    if (BeginsWithScheme(referrer, "https:")) return BeginsWithScheme(target, "https:");
    return BeginsWithScheme(referrer, "http:");
}

URLStreamProvider* MacURLStreamProvider::Create(CorePlayer* player, URLStreamCallback* callback) {
    auto* provider = new MacURLStreamProvider(player, callback);
    provider->player_ = player;
    return provider;
}

MacURLStreamProvider::~MacURLStreamProvider() {
    stop_->store(true);
    Join();
}

void MacURLStreamProvider::Join() {
    if (thread_.joinable()) thread_.join();
}

void MacURLStreamProvider::OnCancel() { stop_->store(true); }

bool MacURLStreamProvider::Start() {
    if (!player_ || !callback) return false;
    // The sandbox judged the host it parsed out of the URL; libcurl must not reach another.
    if (HasUnsafeAuthority(url)) return false;
    // The access check runs before any byte is read; a refusal has already failed the stream.
    if (!Reopen(url)) return true;
    if (cancelled.load()) return true;
    const std::string scheme = loadurl::Scheme(url);
    if (scheme != "file" && scheme != "http" && scheme != "https") return false;
    Launch();
    return true;
}

void MacURLStreamProvider::Launch() {
    Join();
    const std::string target = url;
    std::vector<std::string> headers = loadurl::IsLocalFile(target) ? std::vector<std::string>() : RequestHeaders(target);
    thread_ = std::thread([this, target, headers = std::move(headers)] {
        if (loadurl::IsLocalFile(target))
            ReadFile(target);
        else
            Fetch(target, headers);
    });
}

bool MacURLStreamProvider::Posts() const {
    // A POST with nothing to send goes as a GET, unless it is a remoting call.
    return (loadFlags & loadflags::kPost) && (!body.empty() || (loadFlags & loadflags::kRemoting));
}

std::vector<std::string> MacURLStreamProvider::RequestHeaders(const std::string& target) const {
    const std::string version = CoreProfiler::kPlayerVersion;
    std::vector<std::string> lines = {"User-Agent: " + CorePlayer::UserAgent()};
    if (security && SendsReferrer(target, security->requesterUrl)) lines.push_back("Referer: " + security->requesterUrl);
    lines.push_back("x-kestrel-version: " + version);
    if (loadFlags & loadflags::kNoCache) lines.push_back("Cache-Control: no-cache");
    // The header text: the content type, then one "\r\n"-separated line per header (the
    // script's headers were checked when the text was built).
    if (Posts()) {
        const std::vector<std::string> post = PostHeaderLines(headerText);
        lines.insert(lines.end(), post.begin(), post.end());
        // Only the request's own headers go out: libcurl would name a form content type for a
        // body whose text names none, and would hold a larger body back for a "100 Continue"
        // that many servers never send.
        if (post.empty() || post.front().rfind("Content-Type: ", 0) != 0) lines.push_back("Content-Type:");
        lines.push_back("Expect:");
    }
    return lines;
}

void MacURLStreamProvider::Resume(bool go) {
    if (!go || cancelled.load()) return;
    if (++redirects_ > kMaxRedirects) {
        Fail();
        return;
    }
    if (HasUnsafeAuthority(url)) {
        Fail();
        return;
    }
    if (!Reopen(url) || cancelled.load()) return;
    Launch();
}

void MacURLStreamProvider::Post(Report report) {
    player_->PostNetworkMessage(new ReportMessage(id, std::move(report)));
}

void MacURLStreamProvider::ReadFile(const std::string& fileUrl) {
    const std::string path = loadurl::FilePath(fileUrl);
    // Only regular files: a directory, a device or a pipe is no movie and may never end.
    int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        Post(Report(Event::kFail));
        return;
    }
    Post(Report(Event::kOpened));
    // Lengths travel as 32 bits: a larger file would be reported short and read past its end.
    if (uint64_t(info.st_size) > kLargestFile) {
        ::close(fd);
        Post(Report(Event::kFail));
        return;
    }
    Report response{Event::kResponse};
    response.total = info.st_size;
    response.text = fileUrl;
    Post(std::move(response));
    bool failed = false;
    std::vector<uint8_t> block(kFileBlock);
    while (!stop_->load()) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed = n < 0;
            break;
        }
        QueueData(block.data(), size_t(n));
    }
    ::close(fd);
    if (stop_->load()) return;
    DeliverGathered();
    Post(Report(failed ? Event::kFail : Event::kClose));
}

std::string SystemProxyFor(const std::string& url) {
    std::string proxy;
    CURLU* parsed = curl_url();
    char* host = nullptr;
    char* scheme = nullptr;
    if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
        std::string name = host;
        // The URL form of an IPv6 host has brackets the settings do not.
        if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
        std::string proxyHost;
        int32_t proxyPort = 0;
        if (ProxySettings::Shared().GetProxy(name, strcasecmp(scheme, "https") == 0, &proxyHost, &proxyPort)) {
            const bool bracket = proxyHost.find(':') != std::string::npos;
            proxy = (bracket ? "[" + proxyHost + "]" : proxyHost) + ":" + std::to_string(proxyPort);
        }
    }
    curl_free(host);
    curl_free(scheme);
    curl_url_cleanup(parsed);
    return proxy;
}

void MacURLStreamProvider::Fetch(const std::string& httpUrl, const std::vector<std::string>& requestHeaders) {
    InitCurlOnce();
    CURL* curl = curl_easy_init();
    if (!curl) {
        Post(Report(Event::kFail));
        return;
    }
    CurlTransferState t;
    t.provider = this;
    t.stop = stop_;
    t.post = [this](Report r) { Post(std::move(r)); };
    t.curl = curl;
    curl_easy_setopt(curl, CURLOPT_URL, httpUrl.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    // The system's proxy for this host, or none: an empty proxy also keeps libcurl from
    // choosing one of its own from the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, SystemProxyFor(httpUrl).c_str());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeaderLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    // Large reads: each is one message through the player's queue.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, long(kReadBlock));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_slist* headers = nullptr;
    if (Posts()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
    }
    for (const std::string& line : requestHeaders) headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    Post(Report(Event::kOpened));
    const CURLcode result = PerformDelivering(curl, this);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    if (stop_->load()) return;
    DeliverGathered();
    if (t.redirected) {
        Report r{Event::kRedirect};
        r.text = loadurl::Resolve(httpUrl, t.location);
        Post(std::move(r));
        return;
    }
    if (result == CURLE_OK && t.responded) {
        Post(Report(Event::kClose));
        return;
    }
    Report failed{Event::kFail};
    failed.text = result == CURLE_OK ? "the server sent no response" : curl_easy_strerror(result);
    Post(std::move(failed));
}

void MacURLStreamProvider::QueueData(const uint8_t* bytes, size_t count) {
    const auto now = std::chrono::steady_clock::now();
    bool post;
    {
        std::lock_guard<std::mutex> hold(dataLock_);
        // Grown at once to what one delivery gathers, then doubling while the player is away.
        const size_t needed = pendingData_.size() + count;
        if (needed > pendingData_.capacity())
            pendingData_.reserve(std::max({needed, 2 * pendingData_.capacity(), kDeliveryBlock + kReadBlock}));
        pendingData_.insert(pendingData_.end(), bytes, bytes + count);
        post = !dataPosted_ && (pendingData_.size() >= kDeliveryBlock || now - lastDelivery_ >= kDeliveryHold);
        dataPosted_ = dataPosted_ || post;
    }
    if (post) PostData(now);
}

int MacURLStreamProvider::GatheredDueInMs() {
    {
        std::lock_guard<std::mutex> hold(dataLock_);
        if (dataPosted_ || pendingData_.empty()) return -1;
    }
    const auto left = lastDelivery_ + kDeliveryHold - std::chrono::steady_clock::now();
    return left.count() <= 0 ? 0 : int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void MacURLStreamProvider::DeliverGathered() {
    bool post;
    {
        std::lock_guard<std::mutex> hold(dataLock_);
        post = !dataPosted_ && !pendingData_.empty();
        dataPosted_ = dataPosted_ || post;
    }
    if (post) PostData(std::chrono::steady_clock::now());
}

void MacURLStreamProvider::PostData(std::chrono::steady_clock::time_point now) {
    lastDelivery_ = now;
    Post(Report(Event::kData));
}

void MacURLStreamProvider::Handle(Report& report) {
    if (cancelled.load() || !callback) return;
    switch (report.event) {
    case Event::kOpened:
        callback->NotifyPlayer(0);
        break;
    case Event::kResponse:
        httpStatus = report.status;
        // Older movies take an error status as a failed load: no headers, no error page.
        if (httpStatus >= 400 && player_->GetActiveMovieVersion() < 10) {
            stop_->store(true);
            callback->OnFailed();
            return;
        }
        callback->OnTotalLength(report.total);
        // The URL the response came from is checked as the first one was.
        if (!report.text.empty() && report.text != currentUrlText && !Reopen(report.text)) return;
        if (PlatformGlobals* globals = player_->Globals())
            globals->lastResponseHeaders = report.headers.empty() ? PlatformGlobals::kResponseHadNoHeaders
                                                                  : PlatformGlobals::kResponseHadHeaders;
        SetResponseHeaders(std::move(report.headers));
        break;
    case Event::kData: {
        {
            std::lock_guard<std::mutex> hold(dataLock_);
            deliveredData_.swap(pendingData_);
            pendingData_.clear();
            dataPosted_ = false;
        }
        // The stream takes at most 1 GB a call; it may be cancelled by what it is given.
        constexpr size_t kMostPerCall = size_t(1) << 30;
        for (size_t at = 0; at < deliveredData_.size() && !cancelled.load() && callback; at += kMostPerCall)
            callback->OnData(deliveredData_.data() + at, int32_t(std::min(kMostPerCall, deliveredData_.size() - at)));
        // A buffer grown by a stall is not kept.
        if (deliveredData_.capacity() > kKeptBuffer) std::vector<uint8_t>().swap(deliveredData_);
        break;
    }
    case Event::kRedirect:
        OnRedirect(report.text);
        break;
    case Event::kClose:
        // From version 10 the error page arrives, and the load still ends as failed.
        if (httpStatus >= 400 && player_->GetActiveMovieVersion() >= 10)
            callback->OnFailed();
        else
            callback->OnClose();
        break;
    case Event::kFail:
        failureText_ = report.text;
        callback->OnFailed();
        break;
    }
}
