// Downloads the same body from a loopback server with CurlHTTPConnection
// (transfer thread, delivery thread, one copy into the 1 MiB buffers the
// listener lends, as the HTTP loader does)
// and through the HTTP loader component read in 1 MiB requests, and with a
// bare libcurl easy handle, and prints the rates and the ratios.
// Usage: mediaengine_http_bench [megabytes, default 200]
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <condition_variable>
#include <string>
#include <vector>

#include "LoopbackHTTPServer.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/HTTPLoader.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/host/CurlHTTPConnection.h"
#include "mediaengine/kernel/Kernel.h"

namespace {

// Either way a transfer ends, finished or failed, it goes through End(), which lets the thread
// blocked in Wait() go on. The byte count is a plain integer with no lock of its own. Reading it
// after Wait() returns relies on the data calls coming before the End() that set the flag under
// the mutex.
class CountingListener : public HttpConnectionListener {
public:
    bool IsApprovalRequired() override { return false; }
    void OnError(IHttpConnection*, int32_t) override { End(); }
    void OnResponse(IHttpConnection*, SharedRef<HTTPResponseRecord>) override {}
    void OnRedirect(IHttpConnection*, const UTF8String&, bool) override {}
    // The same memory is lent for each call, so a new chunk overwrites the last one; only lengths
    // matter here. A request for 3 MiB gets 1 MiB, and one for 4096 bytes gets 4096.
    void GetWriteBuffer(IHttpConnection*, int32_t wanted, uint8_t** buffer, int32_t* length) override {
        // Lends as the HTTP loader does: up to a whole 1 MiB buffer at a time.
        *buffer = buffer_.data();
        *length = wanted < kLend ? wanted : kLend;
    }
    void OnData(IHttpConnection*, uint8_t**, int32_t length) override { bytes += length; }
    void OnComplete(IHttpConnection*, int64_t) override {}
    void OnFinished(IHttpConnection*) override { End(); }
    // Repeated calls do no harm, since the flag only ever goes to true. Notifying with the lock
    // held keeps the waiter from returning, and the condition variable from being destroyed,
    // before notify_all is done.
    void End() {
        std::lock_guard<std::mutex> l(m_);
        done_ = true;
        cv_.notify_all();
    }
    // The predicate covers both a spurious wake-up and a transfer that ended before this call,
    // which then returns at once.
    void Wait() {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return done_; });
    }
    int64_t bytes = 0;

private:
    static constexpr int32_t kLend = 1 << 20;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kLend);
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
};

// Counts what the HTTP loader pushes.
struct CountingSink : IDataInput {
    bool OnData(MediaBuffer* b) override {
        bytes += b->length;
        return true;
    }
    void SetSource(IByteSource*) override {}
    int64_t bytes = 0;
};

// libcurl takes a return value that differs from the size it offered as a write error and aborts
// the transfer, so the full size is returned.
size_t Discard(char*, size_t size, size_t count, void* user) {
    *static_cast<int64_t*>(user) += static_cast<int64_t>(size * count);
    return size * count;
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t megabytes = argc > 1 ? atoll(argv[1]) : 200;
    // Megabytes here are units of 2^20 bytes: the default 200 gives a body of 209715200 bytes.
    const int64_t total = megabytes << 20;
    const std::string block(1 << 20, 'k');
    LoopbackHTTPServer server;
    // The handler captures the block and the sizes by reference. They are declared before the
    // server, so they outlive it. It sends the block once per megabyte, which adds up to exactly
    // the announced Content-Length.
    server.Route("/big", [&](int fd, const LoopbackHTTPServer::Request&, const LoopbackHTTPServer&) {
        LoopbackHTTPServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\nConnection: close\r\n\r\n");
        for (int64_t i = 0; i < megabytes; ++i) LoopbackHTTPServer::Send(fd, block);
    });
    server.Start();
    IEngine* engine = Engine::Get();
    const std::string url = server.URL("/big");
    // Slot 0 is the connection, slot 1 plain libcurl and slot 2 the loader. All three run in each
    // round, so a slow spell on the machine is less likely to fall on one of them alone, and the
    // fastest round of each counts.
    double best[3] = {1e30, 1e30, 1e30};
    for (int round = 0; round < 3; ++round) {
        {
            CountingListener listener;
            // Declared after the listener and so destroyed before it, because the connection is
            // given a pointer to it.
            CurlHTTPConnection connection(nullptr, &listener);
            auto start = std::chrono::steady_clock::now();
            if (connection.Open(HTTPRequestRecord::Create(ParsedURLRef::Create(UTF8String(url.c_str())), 1, false)) != 0) return 1;
            listener.Wait();
            double s = Seconds(start);
            // A failed transfer also ends the wait, so the byte count is what tells it from a
            // complete one. The comma expression prints the message and then returns 1.
            if (listener.bytes != total) return fprintf(stderr, "connection got %lld bytes\n", static_cast<long long>(listener.bytes)), 1;
            if (s < best[0]) best[0] = s;
        }
        {
            int64_t got = 0;
            CURL* e = curl_easy_init();
            curl_easy_setopt(e, CURLOPT_URL, url.c_str());
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Discard);
            curl_easy_setopt(e, CURLOPT_WRITEDATA, &got);
            auto start = std::chrono::steady_clock::now();
            CURLcode rc = curl_easy_perform(e);
            double s = Seconds(start);
            curl_easy_cleanup(e);
            if (rc != CURLE_OK || got != total) return fprintf(stderr, "libcurl got %lld bytes\n", static_cast<long long>(got)), 1;
            if (s < best[1]) best[1] = s;
        }
        {
            // The whole engine road: the loader's queue, read in 1 MiB requests.
            CountingSink sink;
            auto* loader = static_cast<HTTPLoader*>(engine->CreateComponent(kHTTPLoader));
            loader->Attach(&sink);
            LoadRequest request;
            request.url = UTF8String(url.c_str());
            auto start = std::chrono::steady_clock::now();
            // Each request is made only after the one before it returned success. End of file is
            // the one good way out of the loop; any other status is reported as a failure below.
            EngineStatus status = loader->Open(request, nullptr);
            while (status == kSuccess) status = loader->RequestData(1 << 20);
            double s = Seconds(start);
            // The loader is attached to the sink on the stack, so it is destroyed while the sink
            // still exists.
            engine->DestroyComponent(loader);
            if (status != kEof || sink.bytes != total)
                return fprintf(stderr, "loader ended with %d after %lld bytes\n", status, static_cast<long long>(sink.bytes)), 1;
            if (s < best[2]) best[2] = s;
        }
    }
    engine->Release();
    Kernel::Release();
    double mb = static_cast<double>(megabytes);
    // The ratios divide libcurl's time by ours, so above 1 means ours is faster: 0.10 s against
    // 0.125 s prints 0.800.
    printf("CurlHTTPConnection: %.0f MB/s\nHTTPLoader:         %.0f MB/s\nplain libcurl:      %.0f MB/s\n"
           "ratio (ours / libcurl): %.3f\nratio (loader / libcurl): %.3f\n",
           mb / best[0], mb / best[2], mb / best[1], best[1] / best[0], best[1] / best[2]);
    return 0;
}
