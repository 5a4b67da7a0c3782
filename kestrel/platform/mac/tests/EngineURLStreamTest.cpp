// Loads of content whose sandbox came down the media engine's road go down it as well: the
// request the engine sends, the bytes a video download's sink and a level's movie get, and the
// ends a status or a refused URL make, against loopback servers the cases start.
#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/LoopbackServer.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "kestrel/player/EngineURLStream.h"

namespace {

constexpr char kEngineAgent[] = "User-Agent: Orvane Kestrel Player 32; Orvane Meridane/";

struct Sink : VideoDownloadSink {
    void OnData(const uint8_t* data, int64_t length, int64_t total) override {
        if (!data && total < 0) {
            ended = true;
            return;
        }
        bytes.append(reinterpret_cast<const char*>(data), size_t(length));
    }
    std::string bytes;
    bool ended = false;
};

// A sink that runs `onFirstBytes` (once) as the first bytes reach it.
struct HookedSink : Sink {
    void OnData(const uint8_t* data, int64_t length, int64_t total) override {
        Sink::OnData(data, length, total);
        if (onFirstBytes) std::exchange(onFirstBytes, nullptr)();
    }
    std::function<void()> onFirstBytes;
};

class EngineStreams : public LoadingPlayer {
protected:
    // The movie's sandbox came down the engine's road.
    void PlayFromEngine() {
        swftest::ActionAssembler none;
        Play(Parent(none, 10));
        ASSERT_TRUE(file_.movie.AssignSecurityContext());
        file_.movie.securityContext->mediaLoaderContext = true;
    }
    // A video download of `url` through the load path; the sink hears the bytes and the end.
    URLStream* Download(const std::string& url, Sink* sink, const std::vector<uint8_t>& body = {},
                        const std::string& headerText = {}) {
        auto target = std::make_shared<VideoLoadTarget>();
        target->sink = sink;
        targets_.push_back(target);
        return player_.LoadURL(url, LoadTarget::Video(target), loadflags::kVideoDownload, &file_.movie, nullptr,
                               false, body, headerText);
    }
    std::vector<std::shared_ptr<VideoLoadTarget>> targets_;
};

TEST_F(EngineStreams, AVideoDownloadComesDownTheEnginesRoadWholeOrNotAtAll) {
    const std::string file(300000, 'v');
    LoopbackServer server({{"/clip.flv", Reply(200, "video/x-flv", file)},
                           {"/missing.flv", Reply(404, "text/html", "<html>not here</html>")},
                           {"/moved.flv", "HTTP/1.0 302 Found\r\nLocation: /clip.flv\r\nContent-Length: 0\r\n\r\n"}});
    ASSERT_NE(0, server.port());
    PlayFromEngine();
    struct Case {
        const char* path;
        bool whole;
    } cases[] = {{"/clip.flv", true}, {"/missing.flv", false}, {"/moved.flv", true}};
    for (const Case& c : cases) {
        Sink sink;
        URLStream* stream = Download(server.Url(c.path), &sink);
        ASSERT_NE(stream, nullptr) << c.path;
        EXPECT_NE(dynamic_cast<EngineURLStream*>(stream), nullptr) << c.path;
        ServeUntil([&] { return sink.ended; });
        // An error page is never taken for the file.
        EXPECT_EQ(sink.bytes, c.whole ? file : std::string()) << c.path;
    }
    // Nothing listens on port 1: the download ends with no bytes.
    {
        Sink sink;
        ASSERT_NE(Download("http://127.0.0.1:1/clip.flv", &sink), nullptr);
        ServeUntil([&] { return sink.ended; });
        EXPECT_EQ(sink.bytes, "");
    }
    for (const LoopbackServer::Request& r : server.Requests()) {
        EXPECT_TRUE(HasHeaderLine(r.headers, kEngineAgent)) << r.headers;
        EXPECT_TRUE(HasHeaderLine(r.headers, "Content-Type: application/x-www-form-urlencoded")) << r.headers;
    }
}

// The engine's request carries the load's custom headers and sends a body as text: up to a
// NUL it holds, with the length of what is sent.
TEST_F(EngineStreams, APostSendsItsBodyUpToANulWithItsCustomHeaders) {
    LoopbackServer server({{"/post.flv", Reply(200, "video/x-flv", "flv")}});
    ASSERT_NE(0, server.port());
    PlayFromEngine();
    Sink sink;
    const std::vector<uint8_t> body = {'a', '=', '1', 0, 'b', '=', '2'};
    ASSERT_NE(Download(server.Url("/post.flv"), &sink, body, "text/plain\r\nX-Note: one"), nullptr);
    ServeUntil([&] { return sink.ended; });
    std::vector<LoopbackServer::Request> got = server.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].line, "POST /post.flv HTTP/1.1");
    EXPECT_EQ(got[0].body, "a=1");
    EXPECT_TRUE(HasHeaderLine(got[0].headers, "Content-Length: 3")) << got[0].headers;
    EXPECT_TRUE(HasHeaderLine(got[0].headers, "X-Note: one")) << got[0].headers;
    // The request's own content type gives way to the form's.
    EXPECT_TRUE(HasHeaderLine(got[0].headers, "Content-Type: application/x-www-form-urlencoded")) << got[0].headers;
    EXPECT_EQ(sink.bytes, "flv");
}

// A movie loaded into a level plays from what the engine brought, and hears the response's
// cookie; a URL that climbs above its root (in encoded dots, which the transport leaves as
// they are) is refused before a byte is taken, unless the
// administrator lets the engine's loads go unchecked.
TEST_F(EngineStreams, ALevelMoviePlaysAndATraversalIsRefused) {
    LoopbackServer server({{"/child.swf", "HTTP/1.0 200 OK\r\nSet-Cookie: id=7\r\nContent-Type: "
                                          "application/octet-stream\r\n\r\n" +
                                              [] {
                                                  std::vector<uint8_t> m = ChildMovie("engine child");
                                                  return std::string(m.begin(), m.end());
                                              }()},
                           {"/x/%2e%2e/%2E%2e/up.flv", Reply(200, "video/x-flv", "up")}});
    ASSERT_NE(0, server.port());
    PlayFromEngine();
    URLStream* stream = player_.LoadURL(server.Url("/child.swf"), LoadTarget::Level(3), 0, &file_.movie);
    ASSERT_NE(dynamic_cast<EngineURLStream*>(stream), nullptr);
    ServeUntil([&] {
        ScriptPlayer* level = player_.LayerAtLevel(3);
        return level && level->loadComplete;
    });
    ScriptPlayer* level = player_.LayerAtLevel(3);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->error, 0);
    bool cookie = false;
    for (const auto& h : level->responseHeaders) cookie |= h.first == "Set-Cookie" && h.second == "id=7";
    EXPECT_TRUE(cookie);

    for (bool unchecked : {false, true}) {
        globals_.hlsSecurityRestrictionDisable = unchecked;
        player_.refusedLoads.clear();
        Sink sink;
        ASSERT_NE(Download("http://127.0.0.1:" + std::to_string(server.port()) + "/x/%2e%2e/%2E%2e/up.flv", &sink), nullptr);
        ServeUntil([&] { return sink.ended; });
        EXPECT_EQ(sink.bytes, unchecked ? "up" : "") << unchecked;
        EXPECT_EQ(player_.refusedLoads.size(), unchecked ? 0u : 1u) << unchecked;
    }
}

// The settings service's pages are for content of the service's own host: the rule every
// content load's open check asks, and an engine load refused by it.
TEST_F(EngineStreams, TheSettingsLocationServesContentOfItsOwnHostOnly) {
    LoopbackServer server({{"/support/kestrelplayer/sys/panel.flv", Reply(200, "video/x-flv", "panel")}});
    ASSERT_NE(0, server.port());
    PlayFromEngine();
    player_.securityConfig.settingsURL = server.Url("/support/kestrelplayer/sys/");
    const std::string here = server.Url("/parent.swf");
    struct Case {
        std::string requester;
        std::string target;
        bool refused;
    } cases[] = {{here, server.Url("/support/kestrelplayer/sys/panel.flv"), false},
                 {"http://elsewhere.test/parent.swf", server.Url("/support/kestrelplayer/sys/panel.flv"), true},
                 {"http://elsewhere.test/parent.swf", server.Url("/support/other.flv"), false},
                 {"http://elsewhere.test/parent.swf", "http://elsewhere.test/support/kestrelplayer/sys/x", false}};
    for (const Case& c : cases) {
        file_.movie.url = c.requester;
        UrlStreamSecurity security(UrlStreamSecurity::kContentLoad, &file_.movie);
        EXPECT_EQ(URLStream::RefusedSettingsLocation(&security, c.target), c.refused) << c.requester << " " << c.target;
    }
    for (const std::string& requester : {here, std::string("http://elsewhere.test/parent.swf")}) {
        file_.movie.url = requester;
        file_.movie.securityContext.reset();
        ASSERT_TRUE(file_.movie.AssignSecurityContext());
        file_.movie.securityContext->mediaLoaderContext = true;
        Sink sink;
        ASSERT_NE(Download(server.Url("/support/kestrelplayer/sys/panel.flv"), &sink), nullptr);
        ServeUntil([&] { return sink.ended; });
        EXPECT_EQ(sink.bytes, requester == here ? "panel" : "") << requester;
    }
}

// The engine lends the next region of the buffer ahead and its transfer thread fills it later:
// bytes the player's thread hands on meanwhile leave that region where it is, whether it is
// filled while they are handed on or after.
TEST_F(EngineStreams, BytesHandedOnWhileARegionIsLentLeaveItInPlace) {
    PlayFromEngine();
    for (bool whileHandedOn : {true, false}) {
        auto* stream = new EngineURLStream(&player_);
        HookedSink sink;
        auto target = std::make_shared<VideoLoadTarget>();
        target->sink = &sink;
        targets_.push_back(target);
        stream->Provider()->target = LoadTarget::Video(target);
        stream->AskOpen("http://127.0.0.1/clip.flv", true);
        stream->service();

        int32_t available = 0;
        uint8_t* at = stream->GetWriteBuffer(4, &available);
        ASSERT_EQ(available, 4);
        memcpy(at, "abcd", 4);
        stream->CommitWrite(4);
        uint8_t* ahead = stream->GetWriteBuffer(4, &available);
        ASSERT_EQ(available, 4);
        const auto fill = [&] {
            memcpy(ahead, "efgh", 4);
            stream->CommitWrite(4);
        };
        if (whileHandedOn) sink.onFirstBytes = fill;
        stream->service();
        if (!whileHandedOn) fill();
        stream->service();
        EXPECT_EQ(sink.bytes, "abcdefgh") << whileHandedOn;
        stream->Provider()->Cancel();
    }
}

// What a server announces never makes the stream reserve it: the buffer grows ahead only to a
// bound, and with the bytes past it.
TEST_F(EngineStreams, AnAnnouncedLengthReservesNoMoreThanItsBound) {
    auto* stream = new EngineURLStream(&player_);
    stream->OnContentLength(int64_t(1) << 42);
    int32_t available = 0;
    uint8_t* at = stream->GetWriteBuffer(1000, &available);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(available, 1000);
    stream->CommitWrite(1000);
    EXPECT_EQ(stream->Received(), 1000);
    stream->Provider()->Cancel();
}

}  // namespace
