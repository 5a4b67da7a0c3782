#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KernelTestSupport.h"
#include "LoopbackHTTPServer.h"
#include "RecordingLimiter.h"
#include "mediaengine/host/CurlHTTPConnection.h"

namespace {

using Server = LoopbackHTTPServer;

// Everything a connection tells its listener, in order.
class RecordingListener : public HttpConnectionListener {
public:
    explicit RecordingListener(bool approval, int32_t lend = 4096) : approval_(approval), lend_(lend) {}

    bool IsApprovalRequired() override { return approval_; }
    void OnError(IHttpConnection*, int32_t type) override { Note("error:" + std::to_string(type), true); }
    void OnResponse(IHttpConnection*, SharedRef<HTTPResponseRecord> r) override {
        std::lock_guard<std::mutex> l(m_);
        status = r->GetStatus();
        UTF8String u = r->GetURL()->GetSource();
        responseURL.assign(u.data, u.length);
        Latin1String text = r->GetHeaders()->Serialize();
        headerText.assign(text.data, text.length);
        events.push_back("response");
    }
    void OnRedirect(IHttpConnection*, const UTF8String& url, bool ok) override {
        std::lock_guard<std::mutex> l(m_);
        finalURL.assign(url.data, url.length);
        redirectOk = ok;
        events.push_back("redirect");
        cv_.notify_all();
    }
    void OnRedirectRefused(IHttpConnection*, const UTF8String& url) override {
        std::lock_guard<std::mutex> l(m_);
        refusedURL.assign(url.data, url.length);
        events.push_back("refused");
    }
    void GetWriteBuffer(IHttpConnection*, int32_t wanted, uint8_t** buffer, int32_t* length) override {
        *buffer = buffer_;
        *length = lend_ < wanted ? lend_ : wanted;
    }
    void OnData(IHttpConnection*, uint8_t** buffer, int32_t length) override {
        std::lock_guard<std::mutex> l(m_);
        body.append(reinterpret_cast<char*>(*buffer), static_cast<size_t>(length));
        if (events.empty() || events.back() != "data") events.push_back("data");
    }
    void OnComplete(IHttpConnection*, int64_t total) override {
        std::lock_guard<std::mutex> l(m_);
        completeTotal = total;
        events.push_back("complete");
    }
    void OnFinished(IHttpConnection*) override { Note("finished", true); }

    void Note(const std::string& e, bool end) {
        std::lock_guard<std::mutex> l(m_);
        events.push_back(e);
        if (end) ended_ = true;
        cv_.notify_all();
    }
    // Waits for the transfer's last call (OnFinished or an error). The limit
    // only keeps a broken connection from hanging the run.
    bool WaitEnd() {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::minutes(2), [&] { return ended_; });
    }
    bool WaitRedirect() {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::minutes(2), [&] { return !finalURL.empty(); });
    }
    std::string Events() {
        std::lock_guard<std::mutex> l(m_);
        std::string s;
        for (const auto& e : events) s += (s.empty() ? "" : " ") + e;
        return s;
    }

    int32_t status = 0;
    std::string responseURL, headerText, finalURL, refusedURL, body;
    bool redirectOk = false;
    int64_t completeTotal = -1;
    std::vector<std::string> events;

private:
    bool approval_;
    int32_t lend_;
    uint8_t buffer_[4096];
    std::mutex m_;
    std::condition_variable cv_;
    bool ended_ = false;
};

SharedRef<HTTPRequestRecord> Get(const std::string& url) {
    return HTTPRequestRecord::Create(ParsedURLRef::Create(UTF8String(url.c_str())), 1, false);
}

class HTTPConnectionTest : public KernelFixture {};

TEST_F(HTTPConnectionTest, DownloadDeliversEveryByte) {
    const std::string file = Server::Payload(300000);
    struct Case {
        const char* name;
        const char* headers;  // what reaches the client, under a fixed status line
        Server::Handler handler;
    } cases[] = {
        {"content-length", "Content-Type: video/mp4\r\nContent-Length: 300000\r\n",
         [&](int fd, const Server::Request&, const Server&) {
             Server::Send(fd, Server::Response(200, "OK", "Content-Type: video/mp4\r\nX-Other: 1\r\n", file));
         }},
        {"chunked", "Content-Type: video/mp4\r\n",
         [&](int fd, const Server::Request&, const Server&) {
             Server::Send(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: video/mp4\r\n"
                              "Connection: close\r\n\r\n");
             for (size_t at = 0; at < file.size(); at += 7777) {
                 std::string part = file.substr(at, 7777);
                 char size[16];
                 snprintf(size, sizeof size, "%zx\r\n", part.size());
                 Server::Send(fd, size + part + "\r\n");
             }
             Server::Send(fd, "0\r\n\r\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        server.Route("/file", c.handler);
        server.Start();
        RecordingListener listener(false);
        RefCountPtr<RecordingLimiter> limiter(new RecordingLimiter);
        CurlHTTPConnection connection(nullptr, &listener);
        connection.SetIOLimiter(limiter.get());
        ASSERT_EQ(connection.Open(Get(server.URL("/file"))), 0);
        ASSERT_TRUE(listener.WaitEnd());
        EXPECT_EQ(listener.Events(), "response redirect data complete finished");
        EXPECT_TRUE(listener.body == file);
        EXPECT_EQ(listener.completeTotal, static_cast<int64_t>(file.size()));
        EXPECT_EQ(listener.status, 200);
        EXPECT_TRUE(listener.redirectOk);
        EXPECT_EQ(listener.headerText, c.headers);
        EXPECT_EQ(limiter->Calls(), "begin response:7 end:7:0");
        EXPECT_EQ(limiter->bytes, static_cast<int64_t>(file.size()));
    }
}

TEST_F(HTTPConnectionTest, ErrorStatusDropsHoldAndFailsOnce) {
    Server server;
    server.Route("/missing", [](int fd, const Server::Request&, const Server&) {
        Server::Send(fd, Server::Response(404, "Not Found", "Etag: \"x\"\r\n", "error page"));
    });
    server.Start();
    RecordingListener listener(true);
    RefCountPtr<RecordingLimiter> limiter(new RecordingLimiter);
    CurlHTTPConnection connection(nullptr, &listener);
    connection.SetIOLimiter(limiter.get());
    ASSERT_EQ(connection.Open(Get(server.URL("/missing"))), 0);
    ASSERT_TRUE(listener.WaitEnd());
    EXPECT_EQ(listener.Events(), "response redirect data error:3");
    EXPECT_EQ(listener.body, "error page");
    EXPECT_EQ(listener.status, 404);
    EXPECT_FALSE(listener.redirectOk);
    EXPECT_EQ(listener.headerText, "Etag: \"x\"\r\nContent-Length: 10\r\n");
    EXPECT_EQ(limiter->Calls(), "begin response:7 end:7:13");
}

// A 206 whose whole body has been sent: held until the owner decides.
TEST_F(HTTPConnectionTest, HeldBodyWaitsForApproval) {
    const std::string file = Server::Payload(50000);
    struct Case {
        bool allow;
        const char* events;
        const char* limiterCalls;
    } cases[] = {
        {true, "response redirect data complete finished", "begin response:7 end:7:0"},
        // The refusal is reported once; nothing held is handed out after it.
        {false, "response redirect error:12", "begin response:7 end:7:12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.allow);
        Server server;
        std::atomic<bool> sent{false};
        server.Route("/part", [&](int fd, const Server::Request&, const Server&) {
            Server::Send(fd, Server::Response(206, "Partial Content", "Content-Range: bytes 0-49999/90000\r\n", file));
            sent = true;
        });
        server.Start();
        RecordingListener listener(true);
        RefCountPtr<RecordingLimiter> limiter(new RecordingLimiter);
        CurlHTTPConnection connection(nullptr, &listener);
        connection.SetIOLimiter(limiter.get());
        ASSERT_EQ(connection.Open(Get(server.URL("/part"))), 0);
        ASSERT_TRUE(listener.WaitRedirect());
        while (!sent) std::this_thread::yield();
        EXPECT_EQ(listener.Events(), "response redirect");
        connection.Approve(c.allow);
        if (c.allow) {
            ASSERT_TRUE(listener.WaitEnd());
            EXPECT_TRUE(listener.body == file);
        }
        connection.Abort();
        EXPECT_EQ(listener.Events(), c.events);
        EXPECT_EQ(limiter->Calls(), c.limiterCalls);
    }
}

TEST_F(HTTPConnectionTest, FailuresReachTheListenerOnce) {
    std::atomic<bool> asked{false};
    struct Case {
        const char* name;
        Server::Handler handler;
        bool abort;
        const char* events;
        const char* limiterCalls;
    } cases[] = {
        {"abort before any response",
         [&](int, const Server::Request&, const Server& s) {
             asked = true;
             while (!s.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
         },
         true, "error:3", "end:7:4"},
        // A failure drops what is still undelivered, so how much of the
        // response is handed out before the error depends on timing.
        {"closed mid-body",
         [&](int fd, const Server::Request&, const Server&) {
             Server::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + Server::Payload(5000));
         },
         false, "error:3", "end:7:1"},
        {"chunked stream cut short",
         [&](int fd, const Server::Request&, const Server&) {
             Server::Send(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n");
         },
         false, "error:3", "end:7:1"},
        {"credentials asked for",
         [&](int fd, const Server::Request&, const Server&) {
             Server::Send(fd, Server::Response(401, "Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n", "no"));
         },
         false, "error:3", "end:7:1"},
        {"connection refused at once",
         [&](int, const Server::Request&, const Server&) {}, false, "error:3", "end:7:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asked = false;
        Server server;
        server.Route("/x", c.handler);
        server.Start();
        RecordingListener listener(false);
        RefCountPtr<RecordingLimiter> limiter(new RecordingLimiter);
        {
            CurlHTTPConnection connection(nullptr, &listener);
            connection.SetIOLimiter(limiter.get());
            ASSERT_EQ(connection.Open(Get(server.URL("/x"))), 0);
            if (c.abort) {
                while (!asked) std::this_thread::yield();
                connection.Abort();
            }
            ASSERT_TRUE(listener.WaitEnd());
        }
        // Exactly one failure, last, and no completion.
        std::string events = listener.Events(), calls = limiter->Calls();
        EXPECT_TRUE(events.size() >= strlen(c.events) && events.ends_with(c.events)) << events;
        EXPECT_EQ(events.find("error"), events.size() - strlen("error:3")) << events;
        EXPECT_EQ(events.find("complete"), std::string::npos) << events;
        EXPECT_TRUE(calls.starts_with("begin") && calls.ends_with(c.limiterCalls)) << calls;
        EXPECT_EQ(calls.find("end"), calls.size() - strlen(c.limiterCalls)) << calls;
    }
}

// A listener that never lends a buffer must not keep Abort waiting.
TEST_F(HTTPConnectionTest, AbortReturnsWhenNoBufferIsLent) {
    Server server;
    std::atomic<bool> sent{false};
    server.Route("/x", [&](int fd, const Server::Request&, const Server&) {
        Server::Send(fd, Server::Response(200, "OK", "", "body bytes"));
        sent = true;
    });
    server.Start();
    RecordingListener listener(false, 0);
    CurlHTTPConnection connection(nullptr, &listener);
    ASSERT_EQ(connection.Open(Get(server.URL("/x"))), 0);
    ASSERT_TRUE(listener.WaitRedirect());
    while (!sent) std::this_thread::yield();
    connection.Abort();
    EXPECT_EQ(listener.Events(), "response redirect error:3");
}

TEST_F(HTTPConnectionTest, RedirectReportsTheFinalURL) {
    Server server;
    server.Route("/start", [](int fd, const Server::Request&, const Server& s) {
        Server::Send(fd, Server::Response(302, "Found", "Location: " + s.URL("/final") + "\r\n", "moved"));
    });
    server.Route("/final", [](int fd, const Server::Request&, const Server&) {
        Server::Send(fd, Server::Response(200, "OK", "", "arrived"));
    });
    server.Start();
    RecordingListener listener(false);
    CurlHTTPConnection connection(nullptr, &listener);
    ASSERT_EQ(connection.Open(Get(server.URL("/start"))), 0);
    ASSERT_TRUE(listener.WaitEnd());
    EXPECT_EQ(listener.Events(), "response redirect data complete finished");
    EXPECT_EQ(listener.finalURL, server.URL("/final"));
    EXPECT_EQ(listener.responseURL, server.URL("/final"));
    EXPECT_EQ(listener.body, "arrived");
}

// A request that keeps to its origin follows redirects within it (its headers and body along),
// and stops at one to another origin (another port, host or scheme), which then sees nothing;
// the listener hears where it led before the failure. Other requests follow anywhere.
TEST_F(HTTPConnectionTest, ARequestThatKeepsToItsOriginFollowsNoRedirectAway) {
    struct Seen {
        std::mutex lock;
        std::vector<Server::Request> requests;
        void Add(const Server::Request& r) {
            std::lock_guard<std::mutex> l(lock);
            requests.push_back(r);
        }
    };
    Server home, away;
    Seen homeSeen, awaySeen;
    std::string location;
    int32_t status = 302;
    home.Route("/start", [&](int fd, const Server::Request& r, const Server&) {
        homeSeen.Add(r);
        std::string answer;
        {
            std::lock_guard<std::mutex> l(homeSeen.lock);
            answer = Server::Response(status, "Moved", "Location: " + location + "\r\n", "moved");
        }
        Server::Send(fd, answer);
    });
    auto arrive = [](Seen& seen) {
        return [&seen](int fd, const Server::Request& r, const Server&) {
            seen.Add(r);
            Server::Send(fd, Server::Response(200, "OK", "", "arrived"));
        };
    };
    home.Route("/final", arrive(homeSeen));
    away.Route("/final", arrive(awaySeen));
    home.Start();
    away.Start();
    const std::string otherPort = away.URL("/final");
    std::string otherHost = home.URL("/final");
    otherHost.replace(otherHost.find("127.0.0.1"), 9, "localhost");
    const std::string otherScheme = "https" + home.URL("/final").substr(4);
    const std::string schemeRelative = otherPort.substr(5);
    struct Case {
        const char* name;
        bool keepsOrigin;
        int32_t status;
        std::string location;
        // Where the request is to arrive (the empty string: it stops at the redirect).
        std::string arrivesAt;
    } cases[] = {
        {"same origin", true, 302, home.URL("/final"), home.URL("/final")},
        {"same origin, relative", true, 307, "/final", home.URL("/final")},
        {"another port", true, 302, otherPort, ""},
        {"another port, body kept", true, 307, otherPort, ""},
        {"another port, scheme-relative", true, 308, schemeRelative, ""},
        {"another host", true, 301, otherHost, ""},
        {"another scheme", true, 303, otherScheme, ""},
        {"not kept", false, 307, otherPort, otherPort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> h(homeSeen.lock), a(awaySeen.lock);
            location = c.location;
            status = c.status;
            homeSeen.requests.clear();
            awaySeen.requests.clear();
        }
        auto request = HTTPRequestRecord::Create(ParsedURLRef::Create(UTF8String(home.URL("/start").c_str())), 3, false);
        auto headers = HTTPHeaderCollection::Create(0);
        headers->ParseBlock("GET / HTTP/1.1\r\nX-Granted: 1\r\nContent-Length: 3\r\n\r\n");
        request->SetHeaders(headers);
        request->SetBody(HTTPRequestBody::Copy("a=1", 3));
        request->SetKeepsOrigin(c.keepsOrigin);
        RecordingListener listener(false);
        CurlHTTPConnection connection(nullptr, &listener);
        ASSERT_EQ(connection.Open(request), 0);
        ASSERT_TRUE(listener.WaitEnd());
        std::lock_guard<std::mutex> h(homeSeen.lock), a(awaySeen.lock);
        if (c.arrivesAt.empty()) {
            EXPECT_EQ(listener.Events(), "refused error:3");
            EXPECT_EQ(listener.refusedURL, c.location.rfind("//", 0) == 0 ? "http:" + c.location : c.location);
            EXPECT_TRUE(awaySeen.requests.empty());
            ASSERT_EQ(homeSeen.requests.size(), 1u);
            continue;
        }
        EXPECT_EQ(listener.Events(), "response redirect data complete finished");
        EXPECT_EQ(listener.finalURL, c.arrivesAt);
        EXPECT_EQ(listener.body, "arrived");
        std::vector<Server::Request>& there = c.arrivesAt == home.URL("/final") ? homeSeen.requests : awaySeen.requests;
        ASSERT_FALSE(there.empty());
        EXPECT_EQ(there.back().path, "/final");
        EXPECT_EQ(there.back().headers["x-granted"], "1");
        // A 307 sends the body on; a 302 makes the request a GET.
        EXPECT_EQ(there.back().body, c.status == 307 ? "a=1" : "");
    }
}

// The request as the server sees it: agent, method, header rules and the
// cookies merged from the process-wide store.
TEST_F(HTTPConnectionTest, RequestCarriesAppliedHeaders) {
    Server server;
    LoopbackHTTPServer::Request seen;
    server.Route("/echo", [&](int fd, const Server::Request& r, const Server&) {
        seen = r;
        Server::Send(fd, Server::Response(200, "OK",
                                          "Set-Cookie: fresh=9; Path=/; HttpOnly\r\n"
                                          "Set-Cookie: a=gone; Max-Age=0\r\n"
                                          "Set-Cookie: b=gone; Expires=Thu, 01 Jan 1970 00:00:01 GMT\r\n",
                                          "ok"));
    });
    server.Start();
    UTF8String host("127.0.0.1");
    CurlHTTPConnection::StoreCookies(host, Latin1String("a=2;b=3"));
    struct Case {
        const char* headers;
        const char* body;  // null: no body at all
        const char* method;
        std::map<std::string, std::string> expect;
    } cases[] = {
        {"Range: bytes=0-99\r\nCookie: a=1\r\nEmpty:\r\nno colon here\r\nX-Pad:    v\r\n", "", "GET",
         {{"user-agent", "Orvane Kestrel Player "}, {"range", "bytes=0-99"}, {"cookie", "a=1;b=3"}, {"x-pad", "v"}}},
        {"Cache-Control: no-cache\r\n", nullptr, "GET", {{"cache-control", "no-cache"}}},
        {"User-Agent: other\r\n", "k=v", "POST",
         {{"user-agent", "other"}, {"cookie", "fresh=9"}, {"content-length", "3"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        auto request = Get(server.URL("/echo"));
        auto headers = HTTPHeaderCollection::Create(0);
        headers->ParseBlock((std::string("GET / HTTP/1.1\r\n") + c.headers + "\r\n").c_str());
        request->SetHeaders(headers);
        if (c.body) request->SetBody(HTTPRequestBody::Copy(c.body, static_cast<uint32_t>(strlen(c.body))));
        RecordingListener listener(false);
        CurlHTTPConnection connection(nullptr, &listener);
        ASSERT_EQ(connection.Open(request), 0);
        ASSERT_TRUE(listener.WaitEnd());
        EXPECT_EQ(seen.method, c.method);
        for (const auto& [name, value] : c.expect) EXPECT_EQ(seen.headers[name], value) << name;
        EXPECT_EQ(seen.headers.count("empty"), 0u);
        EXPECT_EQ(seen.body, c.body ? c.body : "");
    }
}

// A stored cookie stops going out once its Max-Age or Expires has passed;
// one with time left, or none given, still goes.
TEST_F(HTTPConnectionTest, StoredCookiesAreNotSentOnceTheyRunOut) {
    Server server;
    std::mutex m;
    std::string cookie;
    server.Route("/jar", [](int fd, const Server::Request&, const Server&) {
        Server::Send(fd, Server::Response(200, "OK",
                                          "Set-Cookie: short=1; Max-Age=1\r\n"
                                          "Set-Cookie: long=2; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=3600\r\n"
                                          "Set-Cookie: session=3; Path=/\r\n",
                                          "ok"));
    });
    server.Route("/echo", [&](int fd, const Server::Request& r, const Server&) {
        {
            std::lock_guard<std::mutex> l(m);
            cookie = r.headers.count("cookie") ? r.headers.at("cookie") : "";
        }
        Server::Send(fd, Server::Response(200, "OK", "", "ok"));
    });
    server.Start();
    const UTF8String host("127.0.0.1");
    CurlHTTPConnection::StoreCookies(host, Latin1String(""));
    for (const char* path : {"/jar", "/echo"}) {
        if (std::string(path) == "/echo") std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        RecordingListener listener(false);
        CurlHTTPConnection connection(nullptr, &listener);
        ASSERT_EQ(connection.Open(Get(server.URL(path))), 0);
        ASSERT_TRUE(listener.WaitEnd());
    }
    {
        std::lock_guard<std::mutex> l(m);
        EXPECT_EQ(cookie, "long=2;session=3");
    }
    CurlHTTPConnection::StoreCookies(host, Latin1String(""));
}

TEST_F(HTTPConnectionTest, UnusableRequestIsRefused) {
    RecordingListener listener(false);
    CurlHTTPConnection connection(nullptr, &listener);
    EXPECT_EQ(connection.Open(SharedRef<HTTPRequestRecord>()), 3);
    EXPECT_EQ(connection.Open(Get("not a url at all")), 3);
    EXPECT_EQ(listener.Events(), "");
}

}  // namespace

// A loader opens on its download thread while a seek aborts it from another: the abort waits
// for the open's set-up (which used to have its transfer freed under it) and an abort that
// came first leaves nothing to open.
TEST_F(HTTPConnectionTest, AnAbortFromAnotherThreadMeetsAnOpenUnderWay) {
    Server server;
    server.Route("/x", [&](int fd, const Server::Request&, const Server&) {
        Server::Send(fd, Server::Response(200, "OK", "", "body bytes"));
    });
    server.Start();
    auto request = Get(server.URL("/x"));
    auto headers = HTTPHeaderCollection::Create(0);
    std::string block = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 400; ++i) block += "X-Field-" + std::to_string(i) + ": value\r\n";
    headers->ParseBlock((block + "\r\n").c_str());
    request->SetHeaders(headers);
    int opened = 0;
    for (int round = 0; round < 60; ++round) {
        RecordingListener listener(false);
        CurlHTTPConnection connection(nullptr, &listener);
        std::atomic<bool> go{false};
        std::thread aborter([&] {
            while (!go) std::this_thread::yield();
            connection.Abort();
        });
        go = true;
        opened += connection.Open(request) == 0;
        aborter.join();
        // Opened or not, an aborted connection opens nothing more.
        EXPECT_EQ(connection.Open(request), 3);
    }
    RecordProperty("opened", opened);
}
