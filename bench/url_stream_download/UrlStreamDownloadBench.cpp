// Downloads one body from a loopback server twice per round: through the player's URL stream
// (a data load of the player core, fetched by the platform's transfer thread and delivered
// through the player's network queue into the load's consumer) and with the `curl` program
// writing to /dev/null. Prints the processor time of each (ours: this process's threads
// during the load; curl's: the child's, from wait4), best of the rounds, and the ratio
// (ours / curl's; at most 1.1 is the goal).
// The server is a child process forked before any thread starts, sending the body from a
// memory file with sendfile, so its work counts for neither side.
//   url_stream_download_bench [megabytes, default 200] [rounds, default 3]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrel/platform/mac/MacURLStreamProvider.h"
#include "kestrel/platform/mac/ScriptedDisplayList.h"
#include "kestrel/player/HeadlessPlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/swf/LoadUrl.h"
#include "kestrel/swf/URLStream.h"
#include "kestrel/swf/tests/support/QuietStreamCallback.h"

namespace {

double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Answers every connection with the whole body, then closes it.
[[noreturn]] void Serve(int listener, int64_t total) {
    const int body = memfd_create("body", 0);
    if (body < 0 || ftruncate(body, total) != 0) _exit(2);
    // Bytes that are not all zero, written once.
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = char('a' + i % 26);
    for (int64_t at = 0; at < total; at += int64_t(block.size()))
        if (pwrite(body, block.data(), size_t(std::min<int64_t>(total - at, int64_t(block.size()))), at) < 0) _exit(2);
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        char request[8192];
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = read(fd, request, sizeof request);
            if (n <= 0) break;
            head.append(request, size_t(n));
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                   std::to_string(total) + "\r\nConnection: close\r\n\r\n";
        if (write(fd, answer.data(), answer.size()) == ssize_t(answer.size())) {
            off_t offset = 0;
            while (offset < total)
                if (sendfile(fd, body, &offset, size_t(total - offset)) <= 0) break;
        }
        close(fd);
    }
}

// The stream's end: counts what the transfer delivers and keeps nothing, as a stream that its
// script reads as the bytes arrive.
class Counter final : public QuietStreamCallback {
public:
    void OnData(const uint8_t*, int32_t length) override { bytes += length; }
    void OnClose() override { End(true); }
    void OnFailed() override { End(false); }

    URLStreamProvider* provider = nullptr;
    int64_t bytes = 0;
    bool done = false;
    bool ok = false;

private:
    void End(bool succeeded) {
        done = true;
        ok = succeeded;
        // Cancelled, the provider is let go by the player's next sweep.
        provider->Cancel();
    }
};

// A player whose network queue is served as soon as the transfer thread posts to it, as the
// windowed player's is.
class ServedPlayer final : public HeadlessPlayer {
public:
    using HeadlessPlayer::HeadlessPlayer;
    void RequestAsyncService() override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            posted_ = true;
        }
        wake_.notify_one();
    }
    void ServeUntil(const bool& done) {
        while (!done) {
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait_for(hold, std::chrono::milliseconds(100), [&] { return posted_; });
                posted_ = false;
            }
            PumpNetworkMessages(1000);
        }
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool posted_ = false;
};

double CurlSeconds(const std::string& url) {
    const pid_t child = fork();
    if (child == 0) {
        execlp("curl", "curl", "-s", "-o", "/dev/null", url.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    const int64_t megabytes = argc > 1 ? atoll(argv[1]) : 200;
    const int rounds = argc > 2 ? atoi(argv[2]) : 3;
    const int64_t total = megabytes << 20;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 8) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fprintf(stderr, "no loopback port\n"), 1;
    const pid_t server = fork();
    if (server == 0) Serve(listener, total);
    close(listener);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/body.bin";

    double ours = 1e30, theirs = 1e30;
    int failed = 0;
    {
        // The streams outlive the player, which lets their providers go.
        std::vector<std::unique_ptr<Counter>> counters;
        ScriptedDisplayList scripts([](const std::string&) {});
        PlatformGlobals globals;
        ServedPlayer player(&globals, scripts.Collector());
        for (int round = 0; round < rounds && !failed; ++round) {
            Counter* counter = counters.emplace_back(std::make_unique<Counter>()).get();
            const double start = ProcessSeconds();
            counter->provider = MacURLStreamProvider::Create(&player, counter);
            counter->provider->url = counter->provider->requestedUrl = url;
            if (!counter->provider->Start()) failed = fprintf(stderr, "the player started no load\n");
            player.ServeUntil(counter->done);
            ours = std::min(ours, ProcessSeconds() - start);
            if (!counter->ok || counter->bytes != total)
                failed = fprintf(stderr, "the player's load ended with %lld bytes\n", static_cast<long long>(counter->bytes));
            const double curl = CurlSeconds(url);
            if (curl < 0) failed = fprintf(stderr, "curl failed\n");
            theirs = std::min(theirs, curl);
        }
        player.Shutdown();
    }
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    if (failed) return 1;
    printf("%lld MB, best of %d\nplayer's URL stream: %.3f s processor time\ncurl:                %.3f s processor time\n"
           "ratio (ours / curl): %.2f\n",
           static_cast<long long>(megabytes), rounds, ours, theirs, ours / theirs);
    return 0;
}
