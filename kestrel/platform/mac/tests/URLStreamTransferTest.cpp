// The platform's transfer for URL streams, driven with a stream of the test's own: bodies reach
// the stream whole and in order however late the player takes them (the transfer gathers what
// arrived while no delivery was waiting), from a loopback server and from a file; what it
// gathers while bytes keep coming still reaches the stream when the server pauses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/LoopbackServer.h"
#include "core/testing/ScratchFolder.h"
#include "kestrel/platform/mac/MacURLStreamProvider.h"
#include "kestrel/platform/mac/ScriptedDisplayList.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/HeadlessPlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/swf/tests/support/QuietStreamCallback.h"

namespace {

// Keeps what the transfer delivers, and how many deliveries it took.
class KeepingStream final : public QuietStreamCallback {
public:
    void OnTotalLength(int64_t total) override { this->total = total; }
    void OnData(const uint8_t* bytes, int32_t length) override {
        body.append(reinterpret_cast<const char*>(bytes), size_t(length));
        ++deliveries;
    }
    void OnClose() override { End("closed"); }
    void OnFailed() override { End("failed"); }

    URLStreamProvider* provider = nullptr;
    std::string body, end;
    int64_t total = -1;
    int deliveries = 0;

private:
    void End(const char* how) {
        end = how;
        provider->Cancel();
    }
};

std::string Noise(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (char& c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = char(x);
    }
    return s;
}

class URLStreamTransfer : public ::testing::Test {
protected:
    ~URLStreamTransfer() override { player_.Shutdown(); }
    // Fetches `url`; the player's queue is served only after `lateMs`, then until the end.
    KeepingStream& Fetch(const std::string& url, int lateMs) {
        KeepingStream& stream = Begin(url);
        std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
        ServeUntilTheEnd(stream);
        return stream;
    }
    KeepingStream& Begin(const std::string& url) {
        KeepingStream& stream = *streams_.emplace_back(std::make_unique<KeepingStream>());
        stream.provider = MacURLStreamProvider::Create(&player_, &stream);
        stream.provider->url = stream.provider->requestedUrl = url;
        EXPECT_TRUE(stream.provider->Start());
        return stream;
    }
    void ServeUntilTheEnd(KeepingStream& stream) { ServeUntil(stream, stream.body.max_size()); }
    // Serves the player's queue until the stream has `bytes` bytes or has ended.
    void ServeUntil(KeepingStream& stream, size_t bytes) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (stream.body.size() < bytes && stream.end.empty() && std::chrono::steady_clock::now() < giveUp) {
            player_.PumpNetworkMessages(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    kestrel::testing::ScratchFolder folder_;
    std::vector<std::unique_ptr<KeepingStream>> streams_; // outlive the player, which lets their providers go
    ScriptedDisplayList scripts_{[](const std::string&) {}};
    PlatformGlobals globals_;
    HeadlessPlayer player_{&globals_, scripts_.Collector()};
};

TEST_F(URLStreamTransfer, BodiesArriveWholeAndInOrderHoweverLateThePlayerTakesThem) {
    const std::string body = Noise(3 << 20);
    LoopbackServer server({{"/noise", Ok(body)}});
    ASSERT_NE(0, server.port());
    const std::string file = folder_ / "noise.bin";
    std::ofstream(file, std::ios::binary) << body;
    for (const std::string& url : {server.Url("/noise"), "file://" + file})
        for (int late : {0, 1000}) {
            SCOPED_TRACE(url + " served after " + std::to_string(late) + " ms");
            KeepingStream& s = Fetch(url, late);
            EXPECT_EQ("closed", s.end);
            EXPECT_EQ(int64_t(body.size()), s.total);
            EXPECT_TRUE(s.body == body) << s.body.size() << " bytes";
            // What arrived while the player was away came in one delivery, not one per read.
            if (late) EXPECT_LE(s.deliveries, 3);
        }
}

// Reads that follow each other closely are gathered into one delivery; what was gathered when
// the server stops sending must not wait for the rest of the body.
TEST_F(URLStreamTransfer, WhatArrivedBeforeTheServerPausesReachesTheStreamDuringThePause) {
    const std::string body = Noise(3 << 20);
    const size_t before = 2 << 20;
    const std::string answer = Ok(body);
    LoopbackServer server({{"/paused", answer}});
    ASSERT_NE(0, server.port());
    server.HoldAfter(answer.size() - body.size() + before);
    KeepingStream& s = Begin(server.Url("/paused"));
    ServeUntil(s, before);
    EXPECT_EQ("", s.end);
    ASSERT_EQ(before, s.body.size());
    EXPECT_TRUE(s.body == body.substr(0, before));
    server.Release();
    ServeUntilTheEnd(s);
    EXPECT_EQ("closed", s.end);
    EXPECT_TRUE(s.body == body) << s.body.size() << " bytes";
}

// While a modal dialog holds the frames nothing of a load reaches its stream, whose scripts
// would run inside the dialog; once it has closed the load arrives whole and in order.
TEST_F(URLStreamTransfer, ALoadWaitsOutAModalDialogAndArrivesWholeAfterIt) {
    const std::string body = Noise(200000);
    const std::string file = folder_ / "held.bin";
    std::ofstream(file, std::ios::binary) << body;
    player_.SuspendTimer();
    KeepingStream& s = Begin("file://" + file);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (player_.QueuedNetworkMessages() == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(player_.QueuedNetworkMessages(), 0u);
    player_.PumpNetworkMessages(1000);
    EXPECT_GT(player_.QueuedNetworkMessages(), 0u);
    EXPECT_EQ("", s.end);
    EXPECT_EQ(-1, s.total);
    EXPECT_TRUE(s.body.empty());
    player_.ResumeTimer();
    ServeUntilTheEnd(s);
    EXPECT_EQ("closed", s.end);
    EXPECT_EQ(int64_t(body.size()), s.total);
    EXPECT_TRUE(s.body == body) << s.body.size() << " bytes";
}

// A local file's length must fit the stream's 32 bits: one byte more fails the load before any
// byte is read (a sparse file, so nothing is written). An empty file ends normally.
TEST_F(URLStreamTransfer, LocalFilesPastTheLargestLengthFailAndEmptyOnesClose) {
    const std::string empty = folder_ / "empty.bin";
    std::ofstream(empty, std::ios::binary).close();
    const std::string huge = folder_ / "huge.bin";
    const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const bool sized = ::ftruncate(fd, off_t(MacURLStreamProvider::kLargestFile) + 1) == 0;
    ::close(fd);
    if (!sized) GTEST_SKIP() << "the scratch file system takes no file of that size";
    struct Case {
        std::string file;
        const char* end;
    } cases[] = {{empty, "closed"}, {huge, "failed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        KeepingStream& s = Fetch("file://" + c.file, 0);
        EXPECT_EQ(c.end, s.end);
        EXPECT_TRUE(s.body.empty());
    }
}

// A POST carries the player's headers and the request's own: the content type its header text
// names and no other, and no "Expect" (which would hold a larger body back for an answer that
// many servers never give).
TEST_F(URLStreamTransfer, APostSendsOnlyTheContentTypeItsHeaderTextNames) {
    LoopbackServer server({{"/post", Ok("taken")}});
    ASSERT_NE(0, server.port());
    struct Case {
        const char* headerText;
        size_t bodyBytes;
        const char* contentType;  // null: no such header
    } cases[] = {
        {"text/plain", 10, "Content-Type: text/plain"},
        {"", 10, nullptr},
        {"\r\nX-Extra: 1", 5000, nullptr},
        {"application/x-www-form-urlencoded", 2 << 20, "Content-Type: application/x-www-form-urlencoded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("header text \"") + c.headerText + "\"");
        const size_t before = server.Requests().size();
        KeepingStream& s = *streams_.emplace_back(std::make_unique<KeepingStream>());
        s.provider = MacURLStreamProvider::Create(&player_, &s);
        s.provider->url = s.provider->requestedUrl = server.Url("/post");
        s.provider->loadFlags = loadflags::kPost;
        s.provider->body.assign(c.bodyBytes, uint8_t('a'));
        s.provider->headerText = c.headerText;
        ASSERT_TRUE(s.provider->Start());
        ServeUntilTheEnd(s);
        EXPECT_EQ("closed", s.end);
        const std::vector<LoopbackServer::Request> requests = server.Requests();
        ASSERT_EQ(before + 1, requests.size());
        const LoopbackServer::Request& r = requests.back();
        EXPECT_EQ(std::string(c.bodyBytes, 'a'), r.body);
        const std::string& h = r.headers;
        EXPECT_NE(std::string::npos, h.find("User-Agent: " + CorePlayer::UserAgent() + "\r\n")) << h;
        EXPECT_NE(std::string::npos, h.find("x-kestrel-version: 32,0,0,371")) << h;
        EXPECT_EQ(std::string::npos, h.find("Expect:")) << h;
        const size_t type = h.find("Content-Type:");
        if (c.contentType) {
            EXPECT_EQ(type, h.find(c.contentType)) << h;
            EXPECT_EQ(type, h.rfind("Content-Type:")) << "one content type: " << h;
        } else {
            EXPECT_EQ(std::string::npos, type) << h;
        }
    }
}

// Only 301, 302, 303, 307 and 308 send the stream elsewhere; another 3xx with a Location is an
// answer of its own, its body delivered. A 302 is not delivered but followed.
TEST_F(URLStreamTransfer, OnlyTheMovingStatusesRedirect) {
    LoopbackServer server({{"/choices", Reply(300, "", "choose", "Location: /elsewhere\r\n")},
                           {"/unchanged", Reply(304, "", "", "Location: /elsewhere\r\n")},
                           {"/moved", Reply(302, "", "moved", "Location: /elsewhere\r\n")},
                           {"/elsewhere", Ok("arrived")}});
    ASSERT_NE(0, server.port());
    struct Case {
        const char* path;
        const char* body;
    } cases[] = {{"/choices", "choose"}, {"/unchanged", ""}, {"/moved", "arrived"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        KeepingStream& s = Fetch(server.Url(c.path), 0);
        EXPECT_EQ("closed", s.end);
        EXPECT_EQ(c.body, s.body);
    }
}

} // namespace
