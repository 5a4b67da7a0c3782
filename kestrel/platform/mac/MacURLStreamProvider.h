#pragma once
// The platform's transfers for URL streams: "file:" URLs read from the local file system and
// "http:"/"https:" URLs fetched with libcurl, each on a thread of its own. The thread only
// reads and posts what happened (opened, response, bytes, redirect, end, failure) to the
// player's network queue; the player's thread finds the provider by its id and makes every
// call into the stream. Only regular files are read, and the transfer refuses every scheme
// but these three; redirects are handed to the stream's redirect rule, never followed here.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestrel/swf/URLStream.h"

// "host:port" of the proxy the system names for the URL's host, or "" for none (libcurl's form).
std::string SystemProxyFor(const std::string& url);
// Whether a request for `target` names the page `referrer` it was made from: only web targets
// hear of web pages, and a secure page is never told to a plain target.
bool SendsReferrer(const std::string& target, const std::string& referrer);

class MacURLStreamProvider final : public URLStreamProvider {
public:
    // Bytes read from a file per posted block.
    static constexpr size_t kFileBlock = 64 * 1024;
    // The largest local file a stream takes whole: its length must fit the stream's 32 bits.
    static constexpr uint64_t kLargestFile = 0xFFFFFFFFull;
    // Bytes a network read takes at most.
    static constexpr size_t kReadBlock = 256 * 1024;
    // The size up to which a delivered buffer is kept for the next delivery.
    static constexpr size_t kKeptBuffer = 4 * 1024 * 1024;
    // While bytes keep arriving they are gathered for the player up to this many, or for at most
    // kDeliveryHold after the last delivery: every delivery wakes the player's thread, which a
    // fast body would otherwise do once per read.
    static constexpr size_t kDeliveryBlock = 1024 * 1024;
    static constexpr std::chrono::milliseconds kDeliveryHold{4};
    // Redirects followed for one request before it fails.
    static constexpr int kMaxRedirects = 10;

    static URLStreamProvider* Create(CorePlayer* player, URLStreamCallback* callback);
    ~MacURLStreamProvider() override;

    bool Start() override;
    void Resume(bool go) override;
    // Stops the transfer thread at its next step.
    void OnCancel() override;

    // What the transfer thread posts.
    enum class Event { kOpened, kResponse, kData, kRedirect, kClose, kFail };
    struct Report {
        explicit Report(Event e) : event(e) {}
        Event event;
        int32_t status = 0;
        int64_t total = -1;
        std::string text; // the response's URL, or the redirect's location
        std::vector<std::pair<std::string, std::string>> headers;
    };
    // On the player's thread.
    void Handle(Report& report);
    // On the transfer thread: the bytes join those not yet delivered, and a message goes to the
    // player's queue only when none is waiting there, so a busy player takes them in one call,
    // and once the gathered bytes are due (see kDeliveryBlock).
    void QueueData(const uint8_t* bytes, size_t count);
    // On the transfer thread: milliseconds until gathered bytes that no message carries yet are
    // due, 0 when they are, -1 when there are none.
    int GatheredDueInMs();
    // On the transfer thread: posts the gathered bytes now, unless a message already carries them.
    void DeliverGathered();
    // Why the transfer failed, as the transport told ("" when it did not say).
    const std::string& FailureText() const { return failureText_; }

private:
    MacURLStreamProvider(CorePlayer* player, URLStreamCallback* callback) : URLStreamProvider(player, callback) {}
    void Launch();
    void Join();
    void Post(Report report);
    // A message for the gathered bytes, posted at `now`.
    void PostData(std::chrono::steady_clock::time_point now);
    void ReadFile(const std::string& url);
    void Fetch(const std::string& url, const std::vector<std::string>& requestHeaders);
    // Whether the request goes as a POST.
    bool Posts() const;
    // The request's header lines: the player's own, the referring page where it may be told,
    // then the request's (made on the player's thread, where the security record lives).
    std::vector<std::string> RequestHeaders(const std::string& target) const;

    CorePlayer* player_ = nullptr;
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    int redirects_ = 0;
    std::string failureText_;
    std::mutex dataLock_;
    std::vector<uint8_t> pendingData_;   // under dataLock_
    bool dataPosted_ = false;            // under dataLock_
    std::chrono::steady_clock::time_point lastDelivery_; // the transfer thread's
    std::vector<uint8_t> deliveredData_; // the player's thread's
};
