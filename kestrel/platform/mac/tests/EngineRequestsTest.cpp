// The requests that take the media engine's HTTP road instead of a URL stream: the script's
// sendToURL (an ActionScript 3 movie) and the policy files that the engine's loads need (for
// an ActionScript 1 movie's context), against loopback servers the cases start. The engine's
// transport names itself in the user agent, so the servers tell which road a request took.
#include <gtest/gtest.h>

#include <strings.h>

#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/LoopbackServer.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/net/security/UrlPermissionRequest.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "kestrel/player/PlayerNetContext.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/HTTPLoader.h"
#include "mediaengine/engine/MediaBuffer.h"

namespace {

using kestrel_api_test::Str;

constexpr char kEngineAgent[] = "User-Agent: Orvane Kestrel Player 32; Orvane Meridane/";
constexpr char kGrantEveryDomain[] = R"(<?xml version="1.0"?><cross-domain-policy><allow-access-from domain="*"/></cross-domain-policy>)";

// Constructor code: sendToURL of `url`; with `data`, a POST of it typed `type` with the custom
// header "X-Note: one".
std::string SendCode(const std::string& url, const std::string& data = "", const std::string& type = "") {
    std::string s = "        findpropstrict \"kestrel.net\"::URLRequest\n" + Str(url.c_str()) +
                    "        constructprop \"kestrel.net\"::URLRequest, 1\n        coerce_a\n        setlocal1\n";
    if (!data.empty()) {
        s += "        getlocal1\n" + Str("POST") + "        setproperty method\n";
        s += "        getlocal1\n" + Str(data.c_str()) + "        setproperty data\n";
        s += "        getlocal1\n" + Str(type.c_str()) + "        setproperty contentType\n";
        s += "        getlocal1\n        findpropstrict \"kestrel.net\"::URLRequestHeader\n" + Str("X-Note") + Str("one") +
             "        constructprop \"kestrel.net\"::URLRequestHeader, 2\n        newarray 1\n"
             "        setproperty requestHeaders\n";
    }
    return s + "        findpropstrict \"kestrel.net\"::sendToURL\n        getlocal1\n"
               "        callpropvoid \"kestrel.net\"::sendToURL, 1\n";
}

class EngineRequests : public LoadingPlayer {
protected:
    explicit EngineRequests(bool trusted = true) : LoadingPlayer(trusted) {}
    void PlayScript(const std::string& ctor) {
        kestrel_api_test::MovieSpec spec;
        spec.source = kestrel_api_test::DocumentSource(ctor);
        spec.version = 10;
        Play(kestrel_api_test::BuildMovie(spec));
    }
    size_t Outstanding() {
        PlayerNetContext* context = player_.NetContextIfMade();
        return context ? context->OutstandingRequests() : 0;
    }
};

TEST_F(EngineRequests, SendToURLGoesDownTheEnginesRoadAndItsRequestsGoOnceDone) {
    LoopbackServer server({{"/get", Ok("ok")}, {"/post", Ok("ok")}});
    ASSERT_NE(0, server.port());
    PlayScript(SendCode(server.Url("/get?a=1")) + SendCode(server.Url("/post"), "a=1&b=2", "text/plain"));
    ServeUntil([&] { return server.Requests().size() >= 2 && Outstanding() == 0; });
    ASSERT_NE(player_.NetContextIfMade(), nullptr);
    std::vector<LoopbackServer::Request> got = server.Requests();
    ASSERT_EQ(got.size(), 2u);
    const LoopbackServer::Request& get = got[0].line.rfind("GET", 0) == 0 ? got[0] : got[1];
    const LoopbackServer::Request& post = got[0].line.rfind("POST", 0) == 0 ? got[0] : got[1];
    EXPECT_EQ(get.line, "GET /get?a=1 HTTP/1.1");
    EXPECT_EQ(get.body, "");
    EXPECT_TRUE(HasHeaderLine(get.headers, kEngineAgent)) << get.headers;
    EXPECT_EQ(post.line, "POST /post HTTP/1.1");
    EXPECT_EQ(post.body, "a=1&b=2");
    EXPECT_TRUE(HasHeaderLine(post.headers, "Content-Type: text/plain")) << post.headers;
    EXPECT_TRUE(HasHeaderLine(post.headers, "X-Note: one")) << post.headers;
    EXPECT_TRUE(HasHeaderLine(post.headers, kEngineAgent)) << post.headers;
}

// Answers that break the rules end their request like any other: a header block of 1 MB, bodies
// shorter and longer than their length, chunks that lie and a redirect loop; the player goes
// on, and every request is let go.
TEST_F(EngineRequests, BrokenAnswersEndTheirRequestAndNothingElse) {
    struct sigaction quiet {}, old {};
    quiet.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &quiet, &old);
    LoopbackServer server(
        {{"/huge", "HTTP/1.0 200 OK\r\nX-Padding: " + std::string(1 << 20, 'p') + "\r\nContent-Length: 2\r\n\r\nok"},
         {"/short", "HTTP/1.0 200 OK\r\nContent-Length: 20\r\n\r\nok"},
         {"/long", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok and more"},
         {"/lying", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n3\r\nokokok\r\n0\r\n\r\n"},
         {"/loop", "HTTP/1.0 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n"},
         {"/after", Ok("ok")}});
    ASSERT_NE(0, server.port());
    const char* paths[] = {"/huge", "/short", "/long", "/lying", "/loop"};
    std::string ctor;
    for (const char* p : paths) ctor += SendCode(server.Url(p));
    PlayScript(ctor);
    ServeUntil([&] {
        for (const char* p : paths)
            if (server.CountFor(p) == 0) return false;
        return Outstanding() == 0;
    });
    // The loop ended after the redirects the engine follows.
    EXPECT_LE(server.CountFor("/loop"), 21u);
    // The road still carries the next request.
    player_.SendToURL(&file_.movie, server.Url("/after"), false, {}, "");
    ServeUntil([&] { return server.CountFor("/after") == 1 && Outstanding() == 0; });
    sigaction(SIGPIPE, &old, nullptr);
}

// A remote ActionScript 1 movie's engine loads reach another host only by its policy file,
// which is fetched down the engine's road and settles the request either way.
class EnginePolicyFiles : public EngineRequests {
protected:
    EnginePolicyFiles() : EngineRequests(false) {}
};

TEST_F(EnginePolicyFiles, ComeDownTheEnginesRoadAndSettleTheRequest) {
    LoopbackServer granting({{"/crossdomain.xml", Reply(200, "text/xml", kGrantEveryDomain)}, {"/data", Ok("ok")}});
    LoopbackServer silent({{"/data", Ok("ok")}});
    ASSERT_NE(0, granting.port());
    ASSERT_NE(0, silent.port());
    swftest::ActionAssembler none;
    Play(Parent(none, 8));
    file_.movie.url = "http://127.0.0.1:1/parent.swf";
    file_.movie.securityContext.reset();
    ASSERT_TRUE(file_.movie.AssignSecurityContext());
    struct Case {
        LoopbackServer* server;
        int verdict = 0;  // 1 allowed, -1 refused
        bool expected;
    } cases[] = {{&granting, 0, true}, {&silent, 0, false}};
    for (Case& c : cases) {
        // The other loopback name: another domain than the movie's.
        const std::string target = "http://localhost:" + std::to_string(c.server->port()) + "/data";
        auto request = std::make_unique<UrlPermissionRequest>(
            player_.contextTable.player, file_.movie.securityContext,
            [&c](UrlPermissionRequest&, bool allowed) { c.verdict = allowed ? 1 : -1; }, file_.movie.url, target,
            file_.movie.securityContext->GetOriginURLString(), target, UrlPermissionRequest::kMatchExact, true, false);
        request->viaNetContext = true;
        ResolveRequestURL(player_.contextTable, std::move(request));
    }
    ServeUntil([&] { return cases[0].verdict != 0 && cases[1].verdict != 0 && Outstanding() == 0; });
    for (Case& c : cases) {
        EXPECT_EQ(c.verdict == 1, c.expected);
        EXPECT_EQ(c.server->CountFor("/crossdomain.xml"), 1u);
        EXPECT_EQ(c.server->CountFor("/data"), 0u);
        for (const LoopbackServer::Request& r : c.server->Requests())
            EXPECT_TRUE(HasHeaderLine(r.headers, kEngineAgent)) << r.headers;
    }
}

// What an engine loader of the player is given.
struct EngineSink final : IDataInput {
    bool OnData(MediaBuffer* b) override {
        bytes.append(reinterpret_cast<const char*>(b->data), size_t(b->length));
        return true;
    }
    void SetSource(IByteSource*) override {}
    std::string bytes;
};

// An engine load of the root movie's that a server sends to another host goes on there only by
// that host's policy file, which comes down the engine's road as well.
TEST_F(EnginePolicyFiles, AnEngineLoadSentElsewhereGoesOnOnlyByThatHostsPolicyFile) {
    LoopbackServer granting({{"/crossdomain.xml", Reply(200, "text/xml", kGrantEveryDomain)}, {"/data", Ok("engine data")}});
    LoopbackServer silent({{"/data", Ok("engine data")}});
    ASSERT_NE(0, granting.port());
    ASSERT_NE(0, silent.port());
    auto elsewhere = [](const LoopbackServer& s) { return "http://localhost:" + std::to_string(s.port()) + "/data"; };
    LoopbackServer home({{"/granting", "HTTP/1.0 302 Found\r\nLocation: " + elsewhere(granting) + "\r\nContent-Length: 0\r\n\r\n"},
                         {"/silent", "HTTP/1.0 302 Found\r\nLocation: " + elsewhere(silent) + "\r\nContent-Length: 0\r\n\r\n"},
                         {"/here", Ok("engine data")}});
    ASSERT_NE(0, home.port());
    swftest::ActionAssembler none;
    Play(Parent(none, 8));
    file_.movie.url = home.Url("/parent.swf");
    file_.movie.securityContext.reset();
    ASSERT_TRUE(file_.movie.AssignSecurityContext());
    ASSERT_EQ(player_.LayerAtLevel(0), &file_.movie);
    INet* net = player_.GetINet();
    ASSERT_NE(net, nullptr);
    IEngine* engine = Engine::Get();
    struct Case {
        const char* path;
        bool arrives;
    } cases[] = {{"/here", true}, {"/granting", true}, {"/silent", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto* loader = static_cast<HTTPLoader*>(engine->CreateComponent(kHTTPLoader));
        ASSERT_NE(loader, nullptr);
        EngineSink sink;
        loader->Attach(&sink);
        loader->SetNetworkContext(net);
        LoadRequest request;
        request.url = UTF8String(home.Url(c.path).c_str());
        ASSERT_EQ(loader->Open(request, nullptr), kSuccess);
        // The loader is read on a thread of its own while the player's thread judges.
        std::atomic<bool> ended{false};
        EngineStatus status = kSuccess;
        std::thread reader([&] {
            while ((status = loader->RequestData(65536)) == kSuccess) {
            }
            ended = true;
        });
        ServeUntil([&] { return ended.load(); });
        reader.join();
        EXPECT_EQ(sink.bytes == "engine data", c.arrives) << sink.bytes;
        EXPECT_EQ(status == kEof, c.arrives) << status;
        loader->Detach(&sink);
        engine->DestroyComponent(loader);
    }
    engine->Release();
    // Each other host was asked for its policy file once, down the engine's road, and only the
    // granting one for its data.
    for (LoopbackServer* s : {&granting, &silent}) {
        EXPECT_EQ(s->CountFor("/crossdomain.xml"), 1u);
        for (const LoopbackServer::Request& r : s->Requests())
            EXPECT_TRUE(HasHeaderLine(r.headers, kEngineAgent)) << r.headers;
    }
    EXPECT_EQ(granting.CountFor("/data"), 1u);
    EXPECT_EQ(silent.CountFor("/data"), 1u);  // the transfer was held at the answer, never read
    EXPECT_EQ(Outstanding(), 0u);
}

}  // namespace
