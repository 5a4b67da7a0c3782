/*
 * Drives the HTTP loader, the file reader and the network context against a loopback server whose
 * handlers choose each answer byte by byte, so stalls, cut bodies and odd statuses can be produced
 * on demand. A typical test routes a path, starts the server, opens a loader from the fixture and
 * pulls with RequestData or RequestAll, while a sink gathers what is pushed and the server side
 * logs what was asked for. Handlers and transports may run beside the test body, which is why the
 * shared logs are locked. Loaders keep pointers to sinks, tracers and contexts, so teardown has an
 * order: loaders first, then the engine, then the kernel. The later tests check the context's
 * sharing, ownership, provider and limiter rules, and the watch for address changes.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackHTTPServer.h"
#include "RecordingLimiter.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/FileReader.h"
#include "mediaengine/engine/HTTPLoader.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/engine/NetworkingParams.h"
#include "mediaengine/kernel/IKernel.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/net/HTTPRecords.h"
#include "mediaengine/net/NetContext.h"
#include "mediaengine/net/ParsedURL.h"
#include "mediaengine/tests/KernelStrings.h"

namespace {

using Server = LoopbackHTTPServer;

// Holds the connection open without sending until the client goes away.
void StallUntilClosed(int fd, const Server& server) {
    char c;
    // Polls in slices of 50 ms so that a stopping server is noticed even when the client neither
    // sends nor closes. Bytes that do arrive are read and dropped; a recv of 0 (closed) or below
    // (error) ends the wait.
    while (!server.Stopping()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && recv(fd, &c, 1, 0) <= 0) return;
    }
}

// Serves body with byte ranges. A request without a range gets only its
// first stallAfter bytes and then silence (0: the whole body).
struct RangeServer {
    // Offsets and the total in Content-Range are computed from this, so it has to be set before
    // the first request and left alone while requests are served.
    std::string body;
    size_t stallAfter = 0;
    size_t stallRangedAfter = 0;  // the same for partial answers
    bool advertiseRanges = true;  // "Accept-Ranges" on partial answers
    std::mutex m;
    // One entry per request in order of arrival, so its size tells a test whether a seek was met
    // from memory or cost another request.
    std::vector<std::string> ranges;  // "" for a request without one

    // Answers one request. The range is logged before anything is sent, so a client that has
    // received data can rely on its request being in the log.
    void Handle(int fd, const Server::Request& r, const Server& server) {
        auto it = r.headers.find("range");
        {
            std::lock_guard<std::mutex> l(m);
            ranges.push_back(it == r.headers.end() ? "" : it->second);
        }
        if (it == r.headers.end()) {
            Server::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n");
            if (stallAfter == 0) return Server::Send(fd, body);
            // Content-Length has already promised the whole body, so after this prefix the client
            // goes on waiting instead of seeing an end.
            Server::Send(fd, body.substr(0, stallAfter));
            return StallUntilClosed(fd, server);
        }
        // The 6 skips "bytes=". For "bytes=1000-1499" start is 1000 and the dash at index 10 is
        // followed by the end, 1499. For "bytes=1000-" nothing follows the dash, so end stays at
        // the last byte of the body.
        size_t start = strtoull(it->second.c_str() + 6, nullptr, 10), end = body.size() - 1;
        size_t dash = it->second.find('-');
        if (dash + 1 < it->second.size()) end = strtoull(it->second.c_str() + dash + 1, nullptr, 10);
        // Both ends of a byte range are inclusive, hence the +1: 1000-1499 is 500 bytes.
        Server::Send(fd, "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(end + 1 - start) +
                             "\r\nContent-Range: bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                             std::to_string(body.size()) + (advertiseRanges ? "\r\nAccept-Ranges: bytes" : "") +
                             "\r\nConnection: close\r\n\r\n");
        const std::string part = body.substr(start, end + 1 - start);
        // A part that fits within the limit is sent whole and the handler returns; only longer
        // parts stall.
        if (stallRangedAfter == 0 || part.size() <= stallRangedAfter) return Server::Send(fd, part);
        Server::Send(fd, part.substr(0, stallRangedAfter));
        StallUntilClosed(fd, server);
    }
    std::vector<std::string> Ranges() {
        // Returns a copy made under the lock, so the caller can index it while further requests
        // are being logged.
        std::lock_guard<std::mutex> l(m);
        return ranges;
    }
};

// Compresses in one call, for handlers that answer with Content-Encoding: gzip.
std::string Gzip(const std::string& in) {
    z_stream z{};
    // A windowBits of 31 is the largest window, 15, plus 16, which makes zlib write a gzip header
    // and trailer instead of its own format.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // The output is sized for the worst case up front, so the single deflate call with Z_FINISH
    // can complete without a loop that grows the buffer. It is cut to total_out afterwards.
    std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Collects everything a loader pushes. The bytes are copied out during the call, so nothing here
// depends on the buffer afterwards.
struct Sink : IDataInput {
    std::string bytes;
    int pushes = 0;
    int opened = 0;
    // Tracks the storage behind the pushed buffers, not their length, which shows whether a huge
    // request led to a huge allocation.
    int32_t largestCapacity = 0;
    bool OnData(MediaBuffer* b) override {
        bytes.append(reinterpret_cast<const char*>(b->data), static_cast<size_t>(b->length));
        largestCapacity = std::max(largestCapacity, b->capacity);
        ++pushes;
        // True is the answer throughout, so these tests do not exercise a sink that declines data.
        return true;
    }
    void SetSource(IByteSource*) override {}
    void OnSourceOpened() override { ++opened; }
};

// Records the name and detail of each trace that begins. The lock is needed because a loader may
// trace while the test reads the lists.
struct Tracer : RequestTracer {
    std::mutex m;
    std::vector<std::string> names;
    std::vector<std::string> details;
    int64_t BeginTrace(const char* name, const char* detail, const int64_t*) override {
        std::lock_guard<std::mutex> l(m);
        names.push_back(name);
        // A null detail is stored as an empty one, since building a std::string from a null
        // pointer is undefined.
        details.push_back(std::string(name) + " " + (detail ? detail : ""));
        // Ids count from 1: the first trace gets 1 because its name is already in the list.
        return static_cast<int64_t>(names.size());
    }
    void EndTrace(int64_t, const int64_t*) override {}
};

// The requests a route has seen. A ranged request is answered 206 with the
// given Content-Range and body, any other with 200 and "whole".
struct SeenRequests {
    // The route's handler holds a pointer to this object, so it must outlive the requests made to
    // that path.
    std::mutex m;
    std::vector<Server::Request> all;
    void Serve(Server& server, const std::string& path, const std::string& contentRange, const std::string& rangedBody) {
        // The range and body are captured by value because callers pass temporaries, which are
        // gone by the time a request arrives.
        server.Route(path, [this, contentRange, rangedBody](int fd, const Server::Request& r, const Server&) {
            {
                std::lock_guard<std::mutex> l(m);
                // Logged before the answer goes out, so a test that has drained its loader finds
                // its own request last.
                all.push_back(r);
            }
            if (r.headers.count("range"))
                Server::Send(fd, Server::Response(206, "Partial", "Content-Range: " + contentRange + "\r\n", rangedBody));
            else
                Server::Send(fd, Server::Response(200, "OK", "", "whole"));
        });
    }
    // The headers of the last request; empty when there was none.
    std::map<std::string, std::string> LastHeaders() {
        std::lock_guard<std::mutex> l(m);
        return all.empty() ? std::map<std::string, std::string>() : all.back().headers;
    }
};

// Gives each test an engine, a server that is not yet started, and a list of loaders to clean up.
// Routes are normally added before Start.
class HTTPLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A kernel left behind by an earlier test would be shared silently, so it is reported here
        // before the test runs.
        ASSERT_EQ(GetKernel(), nullptr);
        engine = Engine::Get();
    }
    void TearDown() override {
        // Loaders come from the engine and may still have transfers running, so they go before the
        // engine is released, and the kernel after both. The server is a member and outlives all
        // of this.
        for (HTTPLoader* l : loaders) engine->DestroyComponent(l);
        engine->Release();
        Kernel::Release();
    }
    // Creates a loader that TearDown will destroy. A test that destroys it sooner must also take
    // it out of the list, or it would be destroyed twice. With a null sink nothing is attached and
    // the test attaches its own.
    HTTPLoader* NewLoader(Sink* sink) {
        auto* l = static_cast<HTTPLoader*>(engine->CreateComponent(kHTTPLoader));
        loaders.push_back(l);
        if (sink) l->Attach(sink);
        return l;
    }
    // The defaults ask for the whole resource: start 0 with length INT64_MAX leads to a request
    // without a Range header, and a start of 1000 with that length to "bytes=1000-".
    static LoadRequest Request(const std::string& url, int64_t start = 0, int64_t length = INT64_MAX) {
        LoadRequest r;
        r.url = UTF8String(url.c_str());
        // Set for ranged requests as well, though those go out without Accept-Encoding, as
        // RequestsCarryTheirHeaders checks.
        r.acceptGzip = 1;
        r.rangeStart = start;
        r.rangeLength = length;
        return r;
    }
    // Pulls until the loader answers anything but success.
    static EngineStatus Drain(HTTPLoader* l, int32_t step = 65536) {
        EngineStatus s;
        // The status that ends the loop is the result: kEof for a complete body, otherwise the
        // error. Data pushed along with kEof has reached the sink by then.
        while ((s = l->RequestData(step)) == kSuccess) {
        }
        return s;
    }
    // Serves rs at path and opens a loader on it with the first bytes in.
    HTTPLoader* OpenMediaAt(RangeServer& rs, size_t size, size_t stallAfter, Sink* sink, const std::string& path) {
        // On return the sink holds the first 1000 bytes and the position is 1000; tests that go on
        // reading index the sink from there. The handler refers to rs, so rs has to outlive the
        // transfer.
        rs.body = Server::Payload(size);
        rs.stallAfter = stallAfter;
        server.Route(path, [&rs](int fd, const Server::Request& r, const Server& s) { rs.Handle(fd, r, s); });
        // A test may open a second resource on the same server; its route is then added while the
        // server runs, and Start is not called again.
        if (!started_) server.Start();
        started_ = true;
        HTTPLoader* l = NewLoader(sink);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns a pointer.
        EXPECT_EQ(l->Open(Request(server.URL(path)), nullptr), kSuccess);
        EXPECT_EQ(l->RequestData(1000), kSuccess);
        return l;
    }
    HTTPLoader* OpenMedia(RangeServer& rs, size_t size, size_t stallAfter, Sink* sink) {
        return OpenMediaAt(rs, size, stallAfter, sink, "/media");
    }
    // Only OpenMediaAt keeps this up to date, so a test that calls server.Start itself should not
    // go on to use OpenMedia.
    bool started_ = false;
    IEngine* engine = nullptr;
    // The loaders TearDown still has to destroy, in order of creation; pop_back therefore removes
    // the one made last.
    std::vector<HTTPLoader*> loaders;
    Server server;
};

// The same bytes must come through with a declared length and in chunks. The body is 3145851
// bytes, which is a multiple of neither the chunk size nor the read size, so both end on a short
// piece.
TEST_F(HTTPLoaderTest, WholeDownloads) {
    const std::string body = Server::Payload(3 * 1048576 + 123);
    server.Route("/length", [&](int fd, const Server::Request&, const Server&) {
        Server::Send(fd, Server::Response(200, "OK", "", body));
    });
    server.Route("/chunked", [&](int fd, const Server::Request&, const Server&) {
        Server::Send(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
        // Gives 31 chunks of 100000 bytes, each announced as 186a0 in hex, and a last one of 45851
        // (b31b).
        for (size_t at = 0; at < body.size(); at += 100000) {
            std::string piece = body.substr(at, 100000);
            char size[32];
            snprintf(size, sizeof size, "%zx\r\n", piece.size());
            Server::Send(fd, size + piece + "\r\n");
        }
        // The chunk of size zero is what ends a chunked body; without it the close would look like
        // a cut transfer.
        Server::Send(fd, "0\r\n\r\n");
    });
    server.Start();
    // One loader, opened again for the second resource.
    HTTPLoader* l = NewLoader(nullptr);
    for (const char* path : {"/length", "/chunked"}) {
        SCOPED_TRACE(path);
        Sink sink;
        l->Attach(&sink);
        ASSERT_EQ(l->Open(Request(server.URL(path)), nullptr), kSuccess);
        EXPECT_EQ(Drain(l, 70000), kEof);
        // Compared inside EXPECT_TRUE so that a failure prints the size received and not two
        // bodies of 3 MB.
        EXPECT_TRUE(sink.bytes == body) << sink.bytes.size();
        EXPECT_EQ(sink.opened, 1);
        EXPECT_EQ(l->GetBytesLoaded(), static_cast<int64_t>(body.size()));
        // The end is lasting: asking again answers kEof and does not start over.
        EXPECT_EQ(l->RequestData(10), kEof);
        // The sink lives for one round of the loop while the loader goes on, so it has to be
        // detached before it disappears.
        l->Detach(&sink);
    }
}

TEST_F(HTTPLoaderTest, AfterTheEndTheLastShortPieceIsPushedEvenWhenEmpty) {
    server.Route("/ten", [](int fd, const Server::Request&, const Server&) {
        Server::Send(fd, Server::Response(200, "OK", "", "0123456789"));
    });
    server.Start();
    // Records lengths instead of bytes, since an empty push would leave no trace in collected
    // text.
    struct Pieces : IDataInput {
        std::vector<int32_t> lengths;
        bool OnData(MediaBuffer* b) override {
            lengths.push_back(b->length);
            return true;
        }
        void SetSource(IByteSource*) override {}
    } pieces;
    HTTPLoader* l = NewLoader(nullptr);
    l->Attach(&pieces);
    ASSERT_EQ(l->Open(Request(server.URL("/ten")), nullptr), kSuccess);
    // Four of the ten bytes are there in full, so this succeeds. The next request wants 100 and
    // gets the remaining 6 with kEof, and the one after gets a push of length 0, again with kEof.
    EXPECT_EQ(l->RequestData(4), kSuccess);
    EXPECT_EQ(l->RequestData(100), kEof);
    EXPECT_EQ(l->RequestData(100), kEof);
    EXPECT_EQ(pieces.lengths, (std::vector<int32_t>{4, 6, 0}));
    l->Detach(&pieces);
}

TEST_F(HTTPLoaderTest, GzipBodiesArriveDecoded) {
    // A single repeated character compresses to a small fraction of its 200000 bytes, so the
    // encoded and decoded lengths cannot be mistaken for each other.
    const std::string body(200000, 'z');
    std::string askedFor;
    server.Route("/gz", [&](int fd, const Server::Request& r, const Server&) {
        // Stored before the answer is sent, so it is settled by the time Drain returns.
        askedFor = r.headers.count("accept-encoding") ? r.headers.at("accept-encoding") : "";
        Server::Send(fd, Server::Response(200, "OK", "Content-Encoding: gzip\r\n", Gzip(body)));
    });
    server.Start();
    Sink sink;
    HTTPLoader* l = NewLoader(&sink);
    ASSERT_EQ(l->Open(Request(server.URL("/gz")), nullptr), kSuccess);
    // The decoded length differs from Content-Length: no mismatch for gzip.
    EXPECT_EQ(Drain(l), kEof);
    EXPECT_TRUE(sink.bytes == body) << sink.bytes.size();
    EXPECT_EQ(askedFor, "gzip");
}

// Each case opens the same route with other options and then compares the headers the server saw.
// Ranges and gzip exclude each other here: only the request without a range offers gzip.
TEST_F(HTTPLoaderTest, RequestsCarryTheirHeaders) {
    SeenRequests seen;
    // The total after the slash, 8000, is what GetSize must report, not the 500 bytes of the part.
    seen.Serve(server, "/r", "bytes 1000-1499/8000", std::string(500, 'x'));
    server.Start();
    NetworkingParams params;
    // Two values for one name: only the first, "abc", is expected on the wire and in the trace
    // header.
    params.customHeaders["X-ID"] = {"abc", "def"};
    params.cookieHeader = Latin1String("a=1");
    struct Case {
        int64_t start, length;
        bool allowCaching;
        bool sendCookies;
        const char* range;  // null: none
        bool gzip;
    } cases[] = {
        {1000, 500, true, false, "bytes=1000-1499", false},
        {1000, INT64_MAX, false, true, "bytes=1000-", false},
        {0, INT64_MAX, true, false, nullptr, true},
    };
    for (const Case& c : cases) {
        Sink sink;
        HTTPLoader* l = NewLoader(&sink);
        LoadRequest r = Request(server.URL("/r"), c.start, c.length);
        r.allowCaching = c.allowCaching;
        r.sendCookies = c.sendCookies;
        ASSERT_EQ(l->Open(r, &params), kSuccess);
        if (c.range) {
            // The size is known only from the response, so one byte is read first. The position
            // then is 1001, the range's start plus that byte, because an ordinary range counts
            // from the start of the file.
            ASSERT_EQ(l->RequestData(1), kSuccess);
            int64_t size = 0, position = 0;
            EXPECT_EQ(l->GetSize(&size), kSuccess);
            EXPECT_EQ(size, 8000);
            EXPECT_EQ(l->GetPosition(&position), kSuccess);
            EXPECT_EQ(position, 1001);
        }
        // The status is not compared; this only brings the transfer to its end before the headers
        // are examined.
        Drain(l);
        const auto h = seen.LastHeaders();
        ASSERT_FALSE(h.empty());
        EXPECT_EQ(h.count("range") ? h.at("range") : "", c.range ? c.range : "");
        EXPECT_EQ(h.count("accept-encoding") ? h.at("accept-encoding") : "", c.gzip ? "gzip" : "");
        EXPECT_EQ(h.count("cache-control") ? h.at("cache-control") : "", c.allowCaching ? "" : "no-cache");
        // The transport adds the cookies it keeps itself after the params' ones.
        const std::string cookie = h.count("cookie") ? h.at("cookie") : "";
        // Tests for a prefix, as more cookies may follow the ones from the params.
        EXPECT_EQ(cookie.rfind("a=1", 0) == 0, c.sendCookies) << cookie;
        EXPECT_EQ(h.count("x-id") ? h.at("x-id") : "", "abc");
        EXPECT_EQ(h.count("user-agent") ? h.at("user-agent") : "", "Mac OS X Orvane Meridane/2.3");
        EXPECT_EQ(std::string(l->GetTraceHeader().data, l->GetTraceHeader().length), "X-ID: abc");
    }
}

// A configured trace id goes out as a correlation header whose span (and,
// with one value, parent) is the wall clock in milliseconds; the open trace
// names the range asked for.
TEST_F(HTTPLoaderTest, CorrelationHeadersAndOpenTraces) {
    // The number of values decides the header's shape. With one, the clock fills both parent-id
    // and span-id; with two or more, the second value is the parent, the clock is the span and a
    // third value is ignored.
    SeenRequests seen;
    seen.Serve(server, "/c", "bytes 10-19/100", std::string(10, 'p'));
    server.Start();
    struct Case {
        std::vector<std::string> values;
        int64_t start, length;
        const char* prefix;  // of the header's value, before the milliseconds
        const char* open;    // the open trace's detail before the URL
    } cases[] = {
        {{"t1"}, 0, INT64_MAX, "trace-id=t1;parent-id=", "url="},
        {{"t2", "p2", "ignored"}, 10, 10, "trace-id=t2;parent-id=p2;span-id=", "range=[10..20], url="},
        {{"t3"}, 10, INT64_MAX, "trace-id=t3;parent-id=", "range=[10..], url="},
    };
    // The loaders live to the case's end and may still trace and deliver until then.
    std::deque<Tracer> tracers;
    // A deque keeps its elements in place when it grows at the end, so the pointers held by
    // earlier loaders stay valid.
    std::deque<Sink> sinks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values[0]);
        Tracer& tracer = tracers.emplace_back();
        NetworkingParams params;
        params.tracer = &tracer;
        params.customHeaders["X-MoneyTrace"] = c.values;
        // Present to show the precedence: with the correlation header configured, X-ID is neither
        // sent nor used as the trace header.
        params.customHeaders["X-ID"] = {"not-sent"};
        HTTPLoader* l = NewLoader(&sinks.emplace_back());
        // The clock is read on both sides of Open to bracket the value the header was built from.
        // It is divided down to milliseconds and cut to 32 bits, the width the header's number is
        // compared in.
        const uint32_t before = static_cast<uint32_t>(GetKernel()->GetWallClock() / 1000000);
        ASSERT_EQ(l->Open(Request(server.URL("/c"), c.start, c.length), &params), kSuccess);
        const uint32_t after = static_cast<uint32_t>(GetKernel()->GetWallClock() / 1000000);
        Drain(l);
        const auto h = seen.LastHeaders();
        EXPECT_EQ(h.count("x-id"), 0u);
        ASSERT_EQ(h.count("x-moneytrace"), 1u);
        const std::string value = h.at("x-moneytrace");
        EXPECT_EQ(Text(l->GetTraceHeader()), "X-MoneyTrace: " + value);
        ASSERT_EQ(value.rfind(c.prefix, 0), 0u) << value;
        std::string rest = value.substr(strlen(c.prefix));
        uint32_t ms = 0;
        if (c.values.size() == 1) {
            // parent-id=N;span-id=N with one and the same N.
            const size_t cut = rest.find(";span-id=");
            ASSERT_NE(cut, std::string::npos) << value;
            // The 9 is the length of ";span-id=", so this compares the number after it with the
            // one before.
            EXPECT_EQ(rest.substr(cut + 9), rest.substr(0, cut)) << value;
            rest = rest.substr(0, cut);
        }
        ms = static_cast<uint32_t>(std::stoul(rest));
        // Comparing differences in unsigned arithmetic holds even when the 32-bit counter wraps
        // between the readings. With before 4294967290, ms 2 and after 5, it compares 8 with 11.
        EXPECT_LE(ms - before, after - before) << value;
        std::lock_guard<std::mutex> lock(tracer.m);
        // Start 10 and length 10 are traced as [10..20], so the end is exclusive here, while
        // Content-Range gives the same ten bytes as 10-19.
        EXPECT_NE(std::find(tracer.details.begin(), tracer.details.end(), std::string("http.open ") + c.open + server.URL("/c")),
                  tracer.details.end());
    }
    // The tracers and sinks are locals of this test and vanish before TearDown, so the loaders
    // that point to them go first. Clearing the list keeps TearDown from destroying them again.
    for (HTTPLoader* l : loaders) engine->DestroyComponent(l);
    loaders.clear();
}

// Errors of the transfer come out of RequestData, not Open, which succeeds for every path in the
// table. Only URLs that cannot be requested at all fail in Open, as the last three checks show.
TEST_F(HTTPLoaderTest, FailuresReachTheCallerWithTheirCode) {
    server.Route("/missing-body", [](int fd, const Server::Request&, const Server&) {
        Server::Send(fd, Server::Response(500, "Oops", "", "server error page"));
    });
    server.Route("/whole", [](int fd, const Server::Request&, const Server&) {
        Server::Send(fd, Server::Response(200, "OK", "", std::string(5000, 'w')));
    });
    server.Route("/partial", [](int fd, const Server::Request&, const Server&) {
        Server::Send(fd, Server::Response(206, "Partial", "Content-Range: bytes 0-9/10\r\n", "0123456789"));
    });
    server.Route("/cut", [](int fd, const Server::Request&, const Server&) {
        // Promises 100000 bytes and closes after 40000, which must count as a network failure and
        // not as a short body.
        Server::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + std::string(40000, 'c'));
    });
    server.Start();
    struct Case {
        const char* path;
        int64_t start;
        EngineStatus expected;
    } cases[] = {
        {"/nothing-here", 0, kFileNotFound},  // 404
        {"/missing-body", 0, kFileNotFound},  // 500
        {"/whole", 100, kRangeError},         // 200 to a ranged request
        {"/partial", 0, kRangeError},         // 206 to a whole request
        {"/cut", 0, kNetworkError},           // closed mid-body
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Sink sink;
        HTTPLoader* l = NewLoader(&sink);
        ASSERT_EQ(l->Open(Request(server.URL(c.path), c.start), nullptr), kSuccess);
        // The step of 1 MiB exceeds every body here, so each outcome is decided within one
        // request.
        EXPECT_EQ(Drain(l, 1 << 20), c.expected);
        // Nothing may reach the sink on failure: not the text of an error page, nor the 40000
        // bytes that came before the cut.
        EXPECT_EQ(sink.bytes, "");
        EXPECT_EQ(l->RequestData(1), c.expected);  // the first error stays
    }
    Sink sink;
    // These are turned down before any connection is made, so one sink can serve all three
    // loaders.
    EXPECT_EQ(NewLoader(&sink)->Open(Request("ftp://127.0.0.1/x"), nullptr), kInvalidParameter);
    EXPECT_EQ(NewLoader(&sink)->Open(Request("/local/path"), nullptr), kInvalidParameter);
    EXPECT_EQ(NewLoader(&sink)->Open(Request("http:///x"), nullptr), kFileNotFound);  // no host
}

TEST_F(HTTPLoaderTest, StalledAndOverlongBodies) {
    server.Route("/stall", [](int fd, const Server::Request&, const Server& s) {
        // Only 100 of the declared 5000 bytes ever come, so a request for more has to run into the
        // timeout.
        Server::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n" + std::string(100, 's'));
        StallUntilClosed(fd, s);
    });
    server.Route("/overlong", [](int fd, const Server::Request&, const Server&) {
        Server::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + std::string(1500, 'o'));
    });
    server.Start();
    struct Case {
        const char* path;
        EngineStatus first;  // answer to a request for as much as there is
        size_t pushed;
    } cases[] = {
        {"/stall", kHttpTimeOut, 0},  // after the request's one-second timeout
        {"/overlong", kEof, 1000},     // what follows the declared length is not body
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Sink sink;
        HTTPLoader* l = NewLoader(&sink);
        LoadRequest r = Request(server.URL(c.path));
        // The timeout is in nanoseconds; this is one second.
        r.timeout = 1000000000;
        ASSERT_EQ(l->Open(r, nullptr), kSuccess);
        // INT32_MAX can never be filled, so the answer shows how the transfer ended: kEof with the
        // 1000 declared bytes pushed, or the timeout with nothing pushed, the 100 received bytes
        // included.
        EXPECT_EQ(l->RequestData(INT32_MAX), c.first);
        // A request for far more than comes is not given storage for all of it.
        if (c.first == kEof) {
            EXPECT_LE(sink.largestCapacity, 65536);
        }
        EXPECT_EQ(sink.bytes.size(), c.pushed);
        // Frees the one-at-a-time server from the stalled connection.
        engine->DestroyComponent(l);
        // The loader was the last one added, so this drops exactly the pointer just destroyed.
        loaders.pop_back();
    }
}

// The redirects are followed inside the loader: the sink sees the final body only, and one Open
// covers both requests.
TEST_F(HTTPLoaderTest, RedirectsEndAtTheFinalURL) {
    server.Route("/moved", [](int fd, const Server::Request&, const Server& s) {
        Server::Send(fd, Server::Response(302, "Found", "Location: " + s.URL("/here") + "\r\n", ""));
    });
    server.Route("/temporary", [](int fd, const Server::Request&, const Server& s) {
        Server::Send(fd, Server::Response(307, "Temporary", "Location: " + s.URL("/here") + "\r\n", ""));
    });
    server.Route("/here", [](int fd, const Server::Request&, const Server&) {
        Server::Send(fd, Server::Response(200, "OK", "", "landed"));
    });
    server.Start();
    struct Case {
        const char* path;
        const char* finalPath;
    } cases[] = {{"/moved", "/here"}, {"/temporary", "/here"}};
    for (const Case& c : cases) {
        Sink sink;
        HTTPLoader* l = NewLoader(&sink);
        ASSERT_EQ(l->Open(Request(server.URL(c.path)), nullptr), kSuccess);
        EXPECT_EQ(Drain(l), kEof);
        EXPECT_EQ(sink.bytes, "landed");
        // GetURL reports where the data came from, not the URL that was opened.
        UTF8String u = l->GetURL();
        EXPECT_EQ(std::string(u.data, u.length), server.URL(c.finalPath));
    }
}

TEST_F(HTTPLoaderTest, SeeksServeBufferedDataOrAskForARange) {
    RangeServer rs;
    Sink sink;
    // 1000 bytes are read, up to 100000 have arrived, and the 4 MiB download then hangs. Each seek
    // below falls into a different region relative to those marks.
    HTTPLoader* l = OpenMedia(rs, 4 << 20, 100000, &sink);
    EXPECT_TRUE(l->CanSeek());
    // Back into data already read: served from memory.
    EXPECT_TRUE(l->Seek(990));
    ASSERT_EQ(l->RequestData(20), kSuccess);
    // The sink's first 1000 bytes are from opening, so the data read after the seek starts at
    // index 1000. Seeking to 990 and reading 20 crosses the old position.
    EXPECT_EQ(sink.bytes.substr(1000), rs.body.substr(990, 20));
    EXPECT_EQ(rs.Ranges().size(), 1u);
    // Far past what has arrived: a new request from there.
    const int64_t far = 3 << 20;
    EXPECT_TRUE(l->Seek(far));
    sink.bytes.clear();
    // Partial answers do not stall on this server, so the second request runs to the end and
    // delivers the last 1 MiB.
    EXPECT_EQ(Drain(l), kEof);
    EXPECT_TRUE(sink.bytes == rs.body.substr(far)) << sink.bytes.size();
    ASSERT_EQ(rs.Ranges().size(), 2u);
    EXPECT_EQ(rs.Ranges()[1], "bytes=" + std::to_string(far) + "-");
    // Just ahead of a download that has stalled: the wait gives up and a
    // range request fetches it instead of waiting forever.
    RangeServer stalled;
    Sink other;
    // Offset 150000 lies 50000 bytes past what this download will ever send, near enough for the
    // loader to try waiting for it first.
    HTTPLoader* s = OpenMediaAt(stalled, 1 << 20, 100000, &other, "/stalled");
    EXPECT_TRUE(s->Seek(150000));
    ASSERT_EQ(s->RequestData(100), kSuccess);
    EXPECT_EQ(other.bytes.substr(1000), stalled.body.substr(150000, 100));
    ASSERT_EQ(stalled.Ranges().size(), 2u);
    EXPECT_EQ(stalled.Ranges()[1], "bytes=150000-");
    // Past the end of the resource: no request, the transfer is over.
    EXPECT_FALSE(l->Seek(int64_t{5} << 20));
    // The refused seek must not have cost a request: there are still only the opening one and the
    // one from 3 MiB.
    EXPECT_EQ(rs.Ranges().size(), 2u);
}

// A segment inside a larger file is its reader's whole input: sizes,
// positions and seeks count from the range's start, its end included.
TEST_F(HTTPLoaderTest, ARangeReadAsAResourceCountsFromItsStart) {
    RangeServer rs;
    rs.body = Server::Payload(4096);
    rs.advertiseRanges = false;  // so no seek can fall back to a new request
    server.Route("/file", [&rs](int fd, const Server::Request& r, const Server& srv) { rs.Handle(fd, r, srv); });
    server.Start();
    Sink sink;
    HTTPLoader* l = NewLoader(&sink);
    // Bytes 1000 to 1499 of a 4096-byte file, presented as a resource of 500 bytes that begins at
    // 0.
    LoadRequest r = Request(server.URL("/file"), 1000, 500);
    r.rangeAsResource = 1;
    ASSERT_EQ(l->Open(r, nullptr), kSuccess);
    // 500 is seven steps of 64 and a rest of 52, so the end of the range falls inside a step.
    EXPECT_EQ(Drain(l, 64), kEof);
    EXPECT_TRUE(sink.bytes == rs.body.substr(1000, 500)) << sink.bytes.size();
    int64_t size = 0, position = 0;
    ASSERT_EQ(l->GetSize(&size), kSuccess);
    EXPECT_EQ(size, 500);
    ASSERT_EQ(l->GetPosition(&position), kSuccess);
    EXPECT_EQ(position, 500);
    // Back inside the finished range, then to its end: served from memory.
    EXPECT_TRUE(l->Seek(100));
    sink.bytes.clear();
    ASSERT_EQ(l->RequestData(10), kSuccess);
    EXPECT_EQ(sink.bytes, rs.body.substr(1100, 10));
    // A position equal to the size is valid: it stands behind the last byte, and nothing is left
    // to read.
    EXPECT_TRUE(l->Seek(500));
    ASSERT_EQ(l->GetPosition(&position), kSuccess);
    EXPECT_EQ(position, 500);
    EXPECT_EQ(rs.Ranges().size(), 1u);
}

// A seek that restarts a range read as a resource of its own asks for the
// rest of that range only, and one to its end or past it asks for nothing.
TEST_F(HTTPLoaderTest, ARestartedRangeStillEndsWhereItsResourceEnds) {
    RangeServer rs;
    rs.body = Server::Payload(3 << 20);
    // Both requests in this test carry a range, so both stall after 100000 bytes. That covers the
    // small reads and leaves the far seek out of reach of the first transfer.
    rs.stallRangedAfter = 100000;
    server.Route("/file", [&rs](int fd, const Server::Request& r, const Server& srv) { rs.Handle(fd, r, srv); });
    server.Start();
    Sink sink;
    HTTPLoader* l = NewLoader(&sink);
    const int64_t start = 1000, length = 2 << 20;
    LoadRequest r = Request(server.URL("/file"), start, length);
    r.rangeAsResource = 1;
    ASSERT_EQ(l->Open(r, nullptr), kSuccess);
    ASSERT_EQ(l->RequestData(1000), kSuccess);
    const int64_t far = 1 << 20;  // well past what has come
    EXPECT_TRUE(l->Seek(far));
    sink.bytes.clear();
    ASSERT_EQ(l->RequestData(100), kSuccess);
    EXPECT_TRUE(sink.bytes == rs.body.substr(start + far, 100));
    ASSERT_EQ(rs.Ranges().size(), 2u);
    // With start 1000, length 2 MiB and a seek to 1 MiB this is "bytes=1049576-2098151". The end
    // is that of the resource, although the file itself goes on to 3 MiB.
    EXPECT_EQ(rs.Ranges()[1], "bytes=" + std::to_string(start + far) + "-" + std::to_string(start + length - 1));
    // The file does have bytes at this offset, 2103152, but the resource has ended before it, so
    // the seek fails without a request.
    EXPECT_FALSE(l->Seek(length + 5000));
    EXPECT_EQ(rs.Ranges().size(), 2u);
}

TEST_F(HTTPLoaderTest, PauseAndResumeContinueWhereTheDataStopped) {
    RangeServer rs;
    Sink sink;
    // The server falls silent after 1 MiB of 6, so the rest can only come from a second request.
    HTTPLoader* l = OpenMedia(rs, 6 << 20, 1 << 20, &sink);
    EXPECT_TRUE(l->Pause(false));
    EXPECT_TRUE(l->Pause(false));  // already paused
    // Reading on resumes once little is left unread.
    EXPECT_EQ(Drain(l, 100000), kEof);
    EXPECT_TRUE(sink.bytes == rs.body) << sink.bytes.size();
    auto ranges = rs.Ranges();
    ASSERT_EQ(ranges.size(), 2u);
    // Skips "bytes=" and reads the offset of the second request. It cannot lie beyond the 1 MiB
    // that was sent, and it must not be 0, which would mean starting over.
    int64_t resumedAt = strtoll(ranges[1].c_str() + 6, nullptr, 10);
    EXPECT_GT(resumedAt, 0);
    EXPECT_LE(resumedAt, 1 << 20);
    // Nothing left to fetch: not worth pausing.
    EXPECT_FALSE(l->Pause(false));
}

TEST_F(HTTPLoaderTest, SmallRemaindersAreNotPaused) {
    RangeServer rs;
    Sink sink;
    HTTPLoader* l = OpenMedia(rs, 2 << 20, 100000, &sink);
    // With 2 MiB in all, the plain call declines where the 6 MiB download above was paused;
    // passing true pauses regardless of how little is left.
    EXPECT_FALSE(l->Pause(false));
    EXPECT_TRUE(l->Pause(true));
}

TEST_F(HTTPLoaderTest, ManyDownloadsAtOnce) {
    // Handlers look their body up by index when a request comes, so the vector must be complete
    // before the server starts; growing it later would move the strings under them.
    std::vector<std::string> bodies;
    for (int i = 0; i < 8; ++i) {
        bodies.push_back(Server::Payload(50000 + i * 7777));
        server.Route("/f" + std::to_string(i), [&bodies, i](int fd, const Server::Request&, const Server&) {
            Server::Send(fd, Server::Response(200, "OK", "", bodies[static_cast<size_t>(i)]));
        });
    }
    server.Start();
    // Held through pointers because the loaders keep the address of their sink while this vector
    // grows.
    std::vector<std::unique_ptr<Sink>> sinks;
    std::vector<HTTPLoader*> open;
    for (int i = 0; i < 8; ++i) {
        sinks.push_back(std::make_unique<Sink>());
        open.push_back(NewLoader(sinks.back().get()));
        // All eight are opened before the first is drained. Their sizes differ, from 50000 to
        // 104439 bytes, so data delivered to the wrong loader would show.
        ASSERT_EQ(open.back()->Open(Request(server.URL("/f" + std::to_string(i))), nullptr), kSuccess);
    }
    for (size_t i = 0; i < open.size(); ++i) {
        EXPECT_EQ(Drain(open[i], 30000), kEof);
        EXPECT_TRUE(sinks[i]->bytes == bodies[i]) << i;
    }
}

TEST_F(HTTPLoaderTest, AbortStopsAStalledTransfer) {
    server.Route("/stall", [](int fd, const Server::Request&, const Server& s) {
        Server::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\nabc");
        StallUntilClosed(fd, s);
    });
    server.Start();
    // Aborting must end both ways of reading, in pieces and as a whole file.
    for (bool whole : {false, true}) {
        Sink sink;
        HTTPLoader* l = NewLoader(&sink);
        LoadRequest r = Request(server.URL("/stall"));
        r.wholeFile = whole;
        ASSERT_EQ(l->Open(r, nullptr), kSuccess);
        l->Abort();
        // Three bytes were promised to come and ten are asked for, so without the abort this would
        // wait. Whatever had arrived is not pushed.
        EXPECT_EQ(whole ? l->RequestAll() : l->RequestData(10), kOperationAborted);
        EXPECT_EQ(sink.bytes, "");
    }
    // Destroyed in the middle of a transfer.
    Sink sink;
    // Created without NewLoader, so it is not in the list and the test destroys it itself.
    HTTPLoader* l = static_cast<HTTPLoader*>(engine->CreateComponent(kHTTPLoader));
    l->Attach(&sink);
    ASSERT_EQ(l->Open(Request(server.URL("/stall")), nullptr), kSuccess);
    engine->DestroyComponent(l);
}

TEST_F(HTTPLoaderTest, WholeFileModeHandsOverOneBlock) {
    const std::string body = Server::Payload(300000);
    server.Route("/doc", [&](int fd, const Server::Request&, const Server&) {
        Server::Send(fd, Server::Response(200, "OK", "", body));
    });
    server.Route("/silent", [](int fd, const Server::Request&, const Server& s) { StallUntilClosed(fd, s); });
    server.Start();
    Tracer tracer;
    NetworkingParams params;
    params.tracer = &tracer;
    Sink sink;
    HTTPLoader* l = NewLoader(&sink);
    LoadRequest r = Request(server.URL("/doc"));
    // Switches the loader to delivering everything in one push. RequestData is then refused with
    // kInvalidOperation, and the refusal does not harm the RequestAll that follows.
    r.wholeFile = 1;
    ASSERT_EQ(l->Open(r, &params), kSuccess);
    EXPECT_EQ(l->RequestData(10), kInvalidOperation);
    // A whole file ends in kSuccess, not in kEof as reading in pieces does.
    EXPECT_EQ(l->RequestAll(), kSuccess);
    EXPECT_EQ(sink.pushes, 1);
    EXPECT_TRUE(sink.bytes == body);
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> lock(tracer.m);
        // Copied under the lock, so the searches below need not hold it.
        names = tracer.names;
    }
    for (const char* name : {"http.open", "http.response", "http.finished", "http.requestWholeFile"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;

    Sink quiet;
    HTTPLoader* q = NewLoader(&quiet);
    LoadRequest s = Request(server.URL("/silent"));
    s.wholeFile = 1;
    // This server accepts the request and sends not even a status line, so the one-second timeout
    // also has to cover the wait for the response.
    s.timeout = 1000000000;
    ASSERT_EQ(q->Open(s, nullptr), kSuccess);
    EXPECT_EQ(q->RequestAll(), kHttpTimeOut);
    EXPECT_EQ(quiet.pushes, 0);
}

TEST_F(HTTPLoaderTest, FileReaderReadsOverHTTP) {
    const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:6\n";
    server.Route("/old.m3u8", [](int fd, const Server::Request&, const Server& s) {
        Server::Send(fd, Server::Response(301, "Moved", "Location: " + s.URL("/list.m3u8") + "\r\n", ""));
    });
    server.Route("/list.m3u8", [&](int fd, const Server::Request&, const Server&) {
        Server::Send(fd, Server::Response(200, "OK", "ETag: \"v1\"\r\nLast-Modified: Fri, 18 Dec 2026 08:00:00 GMT\r\n",
                                          playlist));
    });
    server.Start();
    FileReaderSettings settings;
    settings.loaderType = kHTTPLoader;
    settings.engine = engine;
    FileReader reader(settings);
    LoadRequest r = Request(server.URL("/old.m3u8"));
    r.wholeFile = 1;
    // Starts at a value that is not expected back, so a read that never sets the status is
    // noticed.
    int32_t status = -1;
    MediaBuffer* got = reader.ReadFile(r, &status);
    ASSERT_EQ(status, kSuccess);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got->data), static_cast<size_t>(got->length)), playlist);
    // The buffer is handed to the caller, who has to release it.
    got->Release();
    // The reader keeps facts about the response next to the data: the URL after the redirect, and
    // the ETag with its quotes as sent.
    EXPECT_EQ(std::string(reader.effectiveUrl.data, reader.effectiveUrl.length), server.URL("/list.m3u8"));
    EXPECT_EQ(std::string(reader.etag.data, reader.etag.length), "\"v1\"");
}

TEST_F(HTTPLoaderTest, SetCookieIsMergedIntoTheParams) {
    server.Route("/c", [](int fd, const Server::Request&, const Server&) {
        Server::Send(fd, Server::Response(200, "OK", "Set-Cookie: b=2; Path=/\r\n", "x"));
    });
    server.Start();
    NetworkingParams params;
    params.cookieHeader = Latin1String("a=1;b=1");
    Sink sink;
    HTTPLoader* l = NewLoader(&sink);
    ASSERT_EQ(l->Open(Request(server.URL("/c")), &params), kSuccess);
    EXPECT_EQ(Drain(l), kEof);
    // The cookie b is replaced in place, a is kept, the Path attribute is dropped and each pair
    // ends in a semicolon. The loader writes this into the caller's params, so they have to live
    // as long as the transfer.
    EXPECT_EQ(std::string(params.cookieHeader.data, params.cookieHeader.length), "a=1;b=2;");
}

// ---- the network context ----

struct Owner : NetContext {
    UTF8String GetUserAgent() override { return UTF8String("Player/1"); }
    // With null here the context uses its own transport, so an owner can decide on URLs without
    // supplying connections.
    IHttpConnection* OpenConnection(HttpConnectionListener*, const SharedRef<HTTPRequestRecord>&) override { return nullptr; }
    void ApproveRedirect(const UTF8String&, const UTF8String&, const SharedRef<IHttpConnection>& c) override {
        // The verdict is given through the connection, not as a return value. The counter is
        // atomic because the call need not come on the test's thread.
        ++approvals;
        c->Approve(allow);
    }
    void ReleaseConnection(IHttpConnection*) override {}
    // Changed by tests between transfers, before the next Open.
    bool allow = true;
    std::atomic<int> approvals{0};
};

TEST(NetContextTest, AcquireSharesTheDefaultAndOwnedContexts) {
    // Tests of the context have no fixture, so they create and release the kernel themselves where
    // they need one.
    Kernel::Create(0, nullptr, nullptr);
    // With false and no owner, callers share one default context, each call adding a reference.
    // With true a separate one is made.
    INetImpl* a = INetImpl::Acquire(false, nullptr);
    INetImpl* b = INetImpl::Acquire(false, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->RefCount(), 2);
    Owner owner;
    INetImpl* mine = INetImpl::Acquire(true, &owner);
    EXPECT_NE(mine, a);
    // This call also takes a reference on the default, which the Release after it gives back. An
    // owner is found only once SetOwner has bound it.
    EXPECT_EQ(INetImpl::Acquire(false, &owner), a);  // not bound yet: the default
    a->Release();
    mine->SetOwner(&owner);
    INetImpl* again = INetImpl::Acquire(false, &owner);
    EXPECT_EQ(again, mine);
    again->Release();
    // The owner's agent comes first and the engine's follows after a semicolon.
    EXPECT_EQ(Text(mine->GetUserAgent()), "Player/1; Orvane Meridane/2.3");
    mine->Release();
    // The default goes with its last reference; the next ask makes a new one.
    a->Release();
    b->Release();
    INetImpl* fresh = INetImpl::Acquire(false, nullptr);
    // A count of 1 shows that the earlier default is gone and that no reference to it was left
    // over.
    EXPECT_EQ(fresh->RefCount(), 1);
    EXPECT_EQ(Text(fresh->GetUserAgent()), "Mac OS X Orvane Meridane/2.3");
    fresh->SetUserAgent(Latin1String("X"));
    EXPECT_EQ(Text(fresh->GetUserAgent()), "X");
    fresh->SetUserAgent(Latin1String(""));
    EXPECT_EQ(Text(fresh->GetUserAgent()), "Mac OS X Orvane Meridane/2.3");
    // Cookies are kept by host, compared exactly: what is stored for "h" is not returned for "H".
    fresh->SetCookies(UTF8String("h"), Latin1String("id=7;"));
    EXPECT_EQ(Text(fresh->GetCookies(UTF8String("h"))), "id=7;");
    EXPECT_EQ(Text(fresh->GetCookies(UTF8String("H"))), "");
    fresh->Release();
    Kernel::Release();
}

// A provider of the caller's: counts how often it is given up.
class CountingProvider final : public INetProvider {
public:
    // The counter lives outside the object, since it has to be readable after the object has
    // deleted itself.
    explicit CountingProvider(int* destroyed) : destroyed_(destroyed) {}
    void Destroy() override {
        ++*destroyed_;
        // Instances must come from new, and nobody may touch one after Destroy returns.
        delete this;
    }
    // The state 5 and version 9 differ from the built-in 0 and 2, so an answer tells which
    // provider gave it.
    int32_t GetState() override { return 5; }
    int32_t GetVersion() override { return 9; }
    TextPair GetPair() override { return {Latin1String("a"), Latin1String("b")}; }
    Latin1String GetName() override { return Latin1String("mine"); }
    Latin1String GetDescription() override { return {}; }
    int32_t GetOptions() override { return 0; }
    Latin1String GetIdentifier() override { return {}; }
    int32_t GetTimeout() override { return 0; }
    bool IsAvailable() override { return false; }

private:
    int* destroyed_;
};

// Called before and after the built-in provider is given up, to show that it still answers the
// same. A null pointer ends only this helper, not the calling test.
void ExpectBuiltInAnswers(INetProvider* p) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetState(), 0);
    EXPECT_EQ(p->GetVersion(), 2);
    const INetProvider::TextPair pair = p->GetPair();
    EXPECT_EQ(Text(pair.first), "");
    EXPECT_EQ(Text(pair.second), "");
    EXPECT_EQ(Text(p->GetName()), "");
    EXPECT_EQ(Text(p->GetDescription()), "");
    EXPECT_EQ(p->GetOptions(), 0);
    EXPECT_EQ(Text(p->GetIdentifier()), "");
    EXPECT_EQ(p->GetTimeout(), 0);
    EXPECT_TRUE(p->IsAvailable());
}

TEST(NetContextTest, BuiltInProviderUntilOneIsSet) {
    INetImpl* net = INetImpl::Acquire(true, nullptr);
    INetProvider* builtIn = net->GetProvider();
    ExpectBuiltInAnswers(builtIn);
    // The built-in provider lives inside the context: giving it up must not free it.
    builtIn->Destroy();
    EXPECT_EQ(net->GetProvider(), builtIn);
    ExpectBuiltInAnswers(net->GetProvider());

    int destroyed = 0;
    auto* mine = new CountingProvider(&destroyed);
    // SetProvider is called through the base interface, the way a user of the context would reach
    // it.
    INet* asInterface = net;
    asInterface->SetProvider(mine);
    EXPECT_EQ(net->GetProvider(), mine);
    EXPECT_EQ(net->GetProvider()->GetVersion(), 9);
    asInterface->SetProvider(nullptr);  // null brings the built-in one back
    EXPECT_EQ(net->GetProvider(), builtIn);
    asInterface->SetProvider(mine);
    // Released while the caller's provider is still set, which is the case where a context that
    // owned it would destroy it.
    net->Release();
    // The context never owned it: still alive, given up once by its owner.
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(Text(mine->GetName()), "mine");
    mine->Destroy();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(HTTPLoaderTest, TransfersAreReportedToTheContextsLimiter) {
    server.Route("/doc", [](int fd, const Server::Request&, const Server&) {
        Server::Send(fd, Server::Response(200, "OK", "", std::string(70000, 'd')));
    });
    server.Start();
    // Holds the test's own reference, so the log can still be read after the loaders and the
    // context are gone.
    RefCountPtr<RecordingLimiter> limiter(new RecordingLimiter);
    INetImpl* net = INetImpl::Acquire(true, nullptr);
    net->SetIOLimiter(limiter.get());
    struct Case {
        const char* path;
        EngineStatus end;
        const char* calls;
    } cases[] = {
        {"/doc", kEof, "begin response:7 end:7:0"},
        {"/none", kFileNotFound, "begin response:7 end:7:13"},
    };
    for (const Case& c : cases) {
        Sink sink;
        HTTPLoader* l = NewLoader(&sink);
        l->SetNetworkContext(net);
        // Marks in the log where this case begins, as one limiter serves both cases.
        limiter->Note("|");
        ASSERT_EQ(l->Open(Request(server.URL(c.path)), nullptr), kSuccess);
        EXPECT_EQ(Drain(l), c.end);
        // Destroyed before the log is read, so that no call of this transfer can come later.
        engine->DestroyComponent(l);
        loaders.pop_back();
        std::string calls = limiter->Calls();
        // Takes what follows the last mark; the 2 skips the bar and the space after it.
        EXPECT_EQ(calls.substr(calls.rfind('|') + 2), c.calls);
    }
    // The total runs over both cases, and the body of an error answer counts although the sink
    // never gets it.
    EXPECT_EQ(limiter->bytes, 70000 + 12);  // the body and the 404 page
    net->Release();
}

TEST_F(HTTPLoaderTest, AnOwnerApprovesOrRefusesTheFinalURL) {
    server.Route("/doc", [](int fd, const Server::Request&, const Server&) {
        Server::Send(fd, Server::Response(200, "OK", "", "approved body"));
    });
    server.Start();
    Owner owner;
    INetImpl* net = INetImpl::Acquire(true, &owner);
    // Creating the context with an owner does not bind it; this call does, and only then is the
    // owner asked.
    net->SetOwner(&owner);
    for (bool allow : {true, false}) {
        owner.allow = allow;
        Sink sink;
        HTTPLoader* l = NewLoader(&sink);
        l->SetNetworkContext(net);
        ASSERT_EQ(l->Open(Request(server.URL("/doc")), nullptr), kSuccess);
        // A refusal turns a good 200 answer into kSecurityError, and no byte of the body reaches
        // the sink.
        EXPECT_EQ(Drain(l), allow ? kEof : kSecurityError);
        EXPECT_EQ(sink.bytes, allow ? "approved body" : "");
    }
    // Once per transfer, even though neither was redirected.
    EXPECT_EQ(owner.approvals, 2);
    // The owner is a local and is called through the context, so the loaders go before either of
    // them does.
    for (HTTPLoader* l : loaders) engine->DestroyComponent(l);
    loaders.clear();
    net->Release();
}

// A transport of the owner's that only records what its loader asks of it;
// the test speaks for it through the listener it was given.
struct SilentConnection : IHttpConnection {
    // Reports success and then does nothing, so no event reaches the loader except those the test
    // sends.
    int32_t Open(const SharedRef<HTTPRequestRecord>&) override { return 0; }
    void Close() override {}
    void Abort() override {}
    void SetIOLimiter(net::IOLimiter*) override {}
    bool IsAvailable() override { return true; }
    void Approve(bool) override {}
};

struct TransportOwner : Owner {
    IHttpConnection* OpenConnection(HttpConnectionListener* l, const SharedRef<HTTPRequestRecord>&) override {
        // Both pointers are kept so that the test can play the transport. They describe the latest
        // connection only.
        listener = l;
        connection = new SilentConnection;
        return connection;
    }
    HttpConnectionListener* listener = nullptr;
    IHttpConnection* connection = nullptr;
};

// The listener calls a transport may make beyond the curl transport's own:
// a connect tells the sink once (the response after it does not again), a
// length hint is held against the body, a cancel is an abort and a close the
// end of the body.
TEST_F(HTTPLoaderTest, ListenerCallsOfOtherTransports) {
    // The loader is driven without a socket: Open hands its listener to the owner, and the test
    // makes the calls in the order a transport would.
    TransportOwner owner;
    INetImpl* net = INetImpl::Acquire(true, &owner);
    net->SetOwner(&owner);
    NetworkingParams params;
    const ParsedURLRef url = ParsedURLRef::Create(UTF8String("http://h.invalid/x"));
    struct Case {
        const char* name;
        bool connect;
        int32_t lengthHint;
        // The call that ends the transfer. It is null in the hint case, which ends through
        // OnComplete instead.
        void (HttpConnectionListener::*end)(IHttpConnection*);
        EngineStatus result;
    } cases[] = {
        {"closed", true, 0, &HttpConnectionListener::OnClosed, kEof},
        {"cancelled", false, 0, &HttpConnectionListener::OnCancelled, kOperationAborted},
        {"short of the hint", true, 5, nullptr, kContentLengthMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sink sink;
        HTTPLoader* l = NewLoader(&sink);
        l->SetNetworkContext(net);
        ASSERT_EQ(l->Open(Request("http://h.invalid/x"), &params), kSuccess);
        ASSERT_NE(owner.listener, nullptr);
        HttpConnectionListener* listener = owner.listener;
        IHttpConnection* connection = owner.connection;
        EXPECT_EQ(listener->GetPollInterval(), 10000000);
        if (c.connect) listener->OnConnected(connection);
        // A connect already counts as opened; without one the sink hears of it at the response.
        // Either way the count is 1 after OnResponse.
        EXPECT_EQ(sink.opened, c.connect ? 1 : 0);
        listener->OnResponse(connection, HTTPResponseRecord::Create(url, 200));
        EXPECT_EQ(sink.opened, 1) << "once per transfer";
        if (c.lengthHint) {
            // Five bytes are announced and none delivered, so even a completion without error has
            // to end in a length mismatch.
            listener->OnLengthHint(connection, c.lengthHint);
            listener->OnComplete(connection, 0);
        } else {
            (listener->*c.end)(connection);
        }
        EXPECT_EQ(l->RequestData(10), c.result);
        // Reset so that the next round's check cannot pass on the listener of this one.
        owner.listener = nullptr;
    }
    for (HTTPLoader* l : loaders) engine->DestroyComponent(l);
    loaders.clear();
    net->Release();
}

// Whole-file reads (manifests, playlists) go through the reader's network
// context like every other request: its owner decides on them.
TEST_F(HTTPLoaderTest, AFileReadersRequestsGoThroughItsNetworkContext) {
    server.Route("/list.m3u8", [](int fd, const Server::Request&, const Server&) {
        Server::Send(fd, Server::Response(200, "OK", "", "#EXTM3U\n"));
    });
    server.Start();
    // A default context exists apart from the owner's, as in the player.
    INetImpl* plain = INetImpl::Acquire(false, nullptr);
    Owner owner;
    INetImpl* net = INetImpl::Acquire(true, &owner);
    // If the two were the same context, the test could not tell which one the reader had used.
    ASSERT_NE(net, plain);
    net->SetOwner(&owner);
    FileReaderSettings settings;
    settings.loaderType = kHTTPLoader;
    settings.engine = engine;
    settings.network = net;
    LoadRequest r = Request(server.URL("/list.m3u8"));
    r.wholeFile = 1;
    for (bool allow : {true, false}) {
        owner.allow = allow;
        // A new reader for each round, so the refused read cannot draw on anything the approved
        // one kept.
        FileReader reader(settings);
        int32_t status = -1;
        MediaBuffer* got = reader.ReadFile(r, &status);
        EXPECT_EQ(status, allow ? kSuccess : kSecurityError) << allow;
        // A refused read returns no buffer, so there is something to release only in the approved
        // round.
        EXPECT_EQ(got != nullptr, allow);
        if (got) got->Release();
    }
    {
        owner.allow = false;
        FileReader reader(settings);
        // Hands out an opened loader instead of reading with it. The caller attaches the sink and
        // destroys the loader through the engine.
        LoaderComponent* loader = reader.OpenLoader(r);
        ASSERT_NE(loader, nullptr);
        Sink sink;
        loader->Attach(&sink);
        EXPECT_EQ(loader->RequestAll(), kSecurityError) << "a loader handed out is refused too";
        EXPECT_EQ(sink.bytes, "");
        engine->DestroyComponent(loader);
    }
    // Two reads and one loader, each decided by the owner exactly once.
    EXPECT_EQ(owner.approvals, 3);
    net->Release();
    plain->Release();
}

}  // namespace

namespace {

TEST(AddressChangeWatchTest, OnlyThePlaceholderAddressMeansNoNetwork) {
    struct Case {
        std::vector<std::string> addresses;
        // The placeholder adds nothing to the count: alone it gives 0, as an empty list does, and
        // next to a real address the result is 1.
        int count;
    } cases[] = {
        {{}, 0},
        {{"10.64.64.64"}, 0},
        {{"192.168.1.20"}, 1},
        {{"10.64.64.64", "10.0.0.7"}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(AddressChangeWatch::CountAddresses(c.addresses), c.count);
}

// Remembers each report and lets a test wait for it. The reports come from another thread than the
// one waiting.
struct Heard {
    std::mutex m;
    std::condition_variable cv;
    std::vector<bool> calls;
    // Static because the listener is a plain function; the object travels through the context
    // pointer.
    static void Note(void* context, bool connected) {
        auto* h = static_cast<Heard*>(context);
        std::lock_guard<std::mutex> l(h->m);
        h->calls.push_back(connected);
        h->cv.notify_all();
    }
    size_t WaitFor(size_t n) {
        std::unique_lock<std::mutex> l(m);
        // Checks the condition before sleeping, so a report that came early is not missed. If a
        // minute passes the current count is returned, and the caller's comparison fails instead
        // of the test hanging.
        cv.wait_for(l, std::chrono::minutes(1), [&] { return calls.size() >= n; });
        return calls.size();
    }
};

TEST(AddressChangeWatchTest, ChangesReachTheLatestListener) {
    Kernel::Create(0, nullptr, nullptr);
    // One end is given to the watch and the other is written to by the test, so a single byte
    // plays the part of an address change.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Heard first, second;
    {
        AddressChangeWatch watch(pair[0]);
        EXPECT_TRUE(watch.SetListener(&Heard::Note, &first));
        ASSERT_EQ(write(pair[1], "x", 1), 1);
        EXPECT_EQ(first.WaitFor(1), 1u);
        // The value depends on the machine's own addresses, so it is compared with the same
        // calculation and not with a constant.
        EXPECT_EQ(first.calls[0], AddressChangeWatch::CountAddresses(AddressChangeWatch::IPv4Addresses()) != 0);
        // Replaces the first listener, so only the second may hear of the next byte.
        watch.SetListener(&Heard::Note, &second);
        ASSERT_EQ(write(pair[1], "y", 1), 1);
        EXPECT_EQ(second.WaitFor(1), 1u);
    }
    // Read after the watch has been destroyed, when no more reports can come. The count is still
    // 1, so the second change did not go to the first listener.
    EXPECT_EQ(first.calls.size(), 1u);
    close(pair[1]);
    // The context's own watch reads the routing socket.
    INetImpl* net = INetImpl::Acquire(true, nullptr);
    // No change is provoked here; this checks that the watch accepts a listener, and then another
    // in its place.
    EXPECT_TRUE(net->SetNetworkChangeListener(&Heard::Note, &first));
    EXPECT_TRUE(net->SetNetworkChangeListener(&Heard::Note, &second));
    net->Release();
    Kernel::Release();
}

}  // namespace
