// What the ActionScript 1 and 2 objects load: LoadVars and XML data and MovieClipLoader movies,
// from files in the case's scratch folder and from a loopback HTTP server the case starts,
// through the platform's transfers, the streams and the player core, with their script events.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "core/testing/LoopbackServer.h"
#include "core/KestrelString.h"
#include "host/PlatformText.h"
#include "core/testing/OneConnectionServer.h"
#include "kestrel/platform/mac/MacURLStreamProvider.h"
#include "kestrel/player/IntervalMgr.h"

namespace {

using avm1test::Code;
using avm1test::Fn;
using avm1test::Get;
using avm1test::Let;
using avm1test::New;
using avm1test::Op2;
using avm1test::Out;
using avm1test::Put;
using avm1test::Return;
using avm1test::Seq;
using avm1test::Var;

Code T(std::string s) {
    return [s](swftest::ActionAssembler& a) { a.Str(s); };
}
Code Cat(Code a, Code b) { return Op2(std::move(a), std::move(b), avm1::kActionAdd2); }
Code Cat(Code a, Code b, Code c) { return Cat(Cat(std::move(a), std::move(b)), std::move(c)); }
Code Call(Code on, const char* method, std::vector<Code> args = {}) {
    return avm1test::Call(std::move(on), method, std::move(args));
}
Code Do(Code c) { return avm1test::Do(std::move(c)); }
// A handler that traces its name and its arguments.
Code Tracer(const std::string& name, std::vector<std::string> params) {
    Code line = T(name);
    for (const std::string& p : params) line = Cat(line, T(" "), [p](swftest::ActionAssembler& a) { a.GetVar(p); });
    return Fn(params, Out(line));
}

class ScriptLoads : public LoadingPlayer {
protected:
    // Plays a movie whose first frame runs `script`, and serves its loads until, for each
    // of `last`, a trace line starts with it.
    void Run(Code script, std::vector<std::string> last, int version = 8) {
        swftest::ActionAssembler a;
        script(a);
        Play(Parent(a, version));
        ServeUntil([&] {
            for (const std::string& want : last) {
                bool seen = false;
                for (const std::string& line : traces) seen |= line.rfind(want, 0) == 0;
                if (!seen) return false;
            }
            return true;
        });
    }
    void Run(Code script, const std::string& last) { Run(std::move(script), std::vector<std::string>{last}); }
    // Plays a movie whose first frame runs `script` as if it had come from `url`.
    void PlayAsIfFrom(const Code& script, const std::string& url) {
        swftest::ActionAssembler a;
        script(a);
        ASSERT_EQ("", LoadMovieFile(Write("parent.swf", Parent(a)), file_, 0));
        file_.movie.url = url;
        file_.movie.securityContext.reset();
        ASSERT_TRUE(file_.movie.AssignSecurityContext());
        scripts_.FirstFrameDone();
    }
    // The traces (those that start with the prefix and a blank, without them), with
    // repeated progress lines once; lines equal to `except` are left out.
    std::vector<std::string> Lines(const std::string& prefix = "", const std::string& except = "") const {
        std::vector<std::string> out;
        for (std::string line : traces) {
            if (!prefix.empty()) {
                if (line.rfind(prefix + " ", 0) != 0) continue;
                line = line.substr(prefix.size() + 1);
            }
            if (!except.empty() && line == except) continue;
            if (out.empty() || out.back() != line) out.push_back(line);
        }
        return out;
    }
};

// A LoadVars `name` that reports its end, status and one variable, each line led by its name.
Code LoadVarsFrom(const std::string& name, const std::string& url) {
    const std::string lv = "lv" + name;
    Code self = [lv](swftest::ActionAssembler& a) { a.GetVar(lv); };
    return Seq({[lv](swftest::ActionAssembler& a) { Let(lv.c_str(), New("LoadVars", {}))(a); },
                Put(self, T("onLoad"),
                    Fn({"ok"}, Seq({Out(Cat(T(name + " onLoad "), Var("ok"))),
                                    Out(Cat(T(name + " greet "), Get(Var("this"), T("greet")))),
                                    Out(Cat(T(name + " bytes "), Call(Var("this"), "getBytesLoaded")))}))),
                Put(self, T("onHTTPStatus"), Tracer(name + " status", {"s"})),
                Out(Cat(T(name + " load "), Call(self, "load", {T(url)})))});
}

TEST_F(ScriptLoads, LoadVarsFromFilesAndAServer) {
    Write("vars.txt", {'g', 'r', 'e', 'e', 't', '=', 'h', 'i', '+', 'y', 'o', 'u'});
    LoopbackServer server({{"/vars", Ok(std::string("greet=over+http"))},
                           {"/moved", "HTTP/1.0 302 Found\r\nLocation: /vars\r\nContent-Length: 0\r\n\r\n"}});
    ASSERT_NE(0, server.port());
    const std::string elsewhere = "http://localhost:" + std::to_string(server.port()) + "/vars";
    LoopbackServer redirecting({{"/away", "HTTP/1.0 302 Found\r\nLocation: " + elsewhere + "\r\n\r\n"}});
    struct Case {
        const char* name;
        std::string url;
        std::vector<std::string> lines;
    } cases[] = {
        {"file", "vars.txt", {"load true", "onLoad true", "greet hi you", "bytes 12"}},
        {"missing", "missing.txt", {"load true", "onLoad false", "greet undefined", "bytes 0"}},
        {"http", server.Url("/vars"), {"load true", "status 200", "onLoad true", "greet over http", "bytes 15"}},
        {"notfound", server.Url("/none"), {"load true", "status 404", "onLoad false", "greet undefined", "bytes 0"}},
        {"samehost", server.Url("/moved"), {"load true", "status 200", "onLoad true", "greet over http", "bytes 15"}},
        {"otherhost",
         redirecting.Url("/away"),
         {"load true", "status 0", "onLoad false", "greet undefined", "bytes 0"}},
    };
    std::vector<Code> script;
    std::vector<std::string> ends;
    for (const Case& c : cases) {
        script.push_back(LoadVarsFrom(c.name, c.url));
        ends.push_back(std::string(c.name) + " bytes");
    }
    Run(Seq(script), ends);
    for (const Case& c : cases) EXPECT_EQ(c.lines, Lines(c.name)) << c.name;
}

// An error status fails a load; from version 10 the error page is read first (its bytes count),
// before it the load fails on the status line, without the page.
class ErrorStatusLoads : public ScriptLoads, public ::testing::WithParamInterface<int> {};

TEST_P(ErrorStatusLoads, FailTheLoadAndThePageArrivesFromVersionTen) {
    LoopbackServer server({{"/gone", Reply(404, "text/plain", "greet=gone")},
                           {"/broken", Reply(500, "text/plain", "greet=oops")},
                           {"/vars", Ok(std::string("greet=hi"))}});
    ASSERT_NE(0, server.port());
    const bool page = GetParam() >= 10;
    struct Case {
        const char* name;
        const char* path;
        std::vector<std::string> lines;
    } cases[] = {
        {"gone", "/gone", {"load true", "status 404", "onLoad false", "greet undefined", page ? "bytes 10" : "bytes 0"}},
        {"broken", "/broken", {"load true", "status 500", "onLoad false", "greet undefined", page ? "bytes 10" : "bytes 0"}},
        {"vars", "/vars", {"load true", "status 200", "onLoad true", "greet hi", "bytes 8"}},
    };
    std::vector<Code> script;
    std::vector<std::string> ends;
    for (const Case& c : cases) {
        script.push_back(LoadVarsFrom(c.name, server.Url(c.path)));
        ends.push_back(std::string(c.name) + " bytes");
    }
    Run(Seq(script), ends, GetParam());
    for (const Case& c : cases) EXPECT_EQ(c.lines, Lines(c.name)) << c.name;
    EXPECT_EQ(PlatformGlobals::kResponseHadHeaders, globals_.lastResponseHeaders);
}

INSTANTIATE_TEST_SUITE_P(Versions, ErrorStatusLoads, ::testing::Values(8, 9, 10));

// Answers that break the rules fail the load (or are read as far as their length says), and
// nothing else happens: a header block past the transport's limit, bodies shorter or longer than
// their length, chunks that lie, a redirect to a local file, a redirect loop.
TEST_F(ScriptLoads, BrokenAnswersFailTheLoadAndNothingElse) {
    // A client that stops reading must not end the process.
    struct sigaction quiet {}, old {};
    quiet.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &quiet, &old);
    const std::string secret = Write("secret.txt", {'g', 'r', 'e', 'e', 't', '=', 'l', 'o', 'c', 'a', 'l'});
    LoopbackServer server({{"/huge", "HTTP/1.0 200 OK\r\nX-Padding: " + std::string(1 << 20, 'p') +
                                         "\r\nContent-Length: 8\r\n\r\ngreet=hi"},
                           {"/short", "HTTP/1.0 200 OK\r\nContent-Length: 20\r\n\r\ngreet=hi"},
                           {"/long", "HTTP/1.0 200 OK\r\nContent-Length: 8\r\n\r\ngreet=hi&more=1"},
                           {"/lying", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                      "3\r\ngreet=hi\r\n0\r\n\r\n"},
                           {"/tolocal", "HTTP/1.0 302 Found\r\nLocation: " + secret + "\r\nContent-Length: 0\r\n\r\n"},
                           {"/loop", "HTTP/1.0 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n"}});
    ASSERT_NE(0, server.port());
    struct Case {
        const char* name;
        const char* path;
        std::vector<std::string> lines;
    } cases[] = {
        {"huge", "/huge", {"load true", "status 0", "onLoad false", "greet undefined", "bytes 0"}},
        {"short", "/short", {"load true", "status 200", "onLoad false", "greet undefined", "bytes 8"}},
        {"long", "/long", {"load true", "status 200", "onLoad true", "greet hi", "bytes 8"}},
        {"lying", "/lying", {"load true", "status 200", "onLoad false", "greet undefined", "bytes 3"}},
        {"tolocal", "/tolocal", {"load true", "status 0", "onLoad false", "greet undefined", "bytes 0"}},
        {"loop", "/loop", {"load true", "status 0", "onLoad false", "greet undefined", "bytes 0"}},
    };
    std::vector<Code> script;
    std::vector<std::string> ends;
    for (const Case& c : cases) {
        script.push_back(LoadVarsFrom(c.name, server.Url(c.path)));
        ends.push_back(std::string(c.name) + " bytes");
    }
    Run(Seq(script), ends);
    for (const Case& c : cases) EXPECT_EQ(c.lines, Lines(c.name)) << c.name;
    // The loop ended after the redirects a request may take.
    EXPECT_LE(server.CountFor("/loop"), size_t(MacURLStreamProvider::kMaxRedirects) + 1);
    sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(ScriptLoads, ARemoteMovieCannotLoadALocalFile) {
    const std::string local = Write("vars.txt", {'a', '=', '1'});
    swftest::ActionAssembler a;
    LoadVarsFrom("local", local)(a);
    ASSERT_EQ("", LoadMovieFile(Write("parent.swf", Parent(a)), file_, 0));
    // The movie came from the network: its sandbox is the remote one of that URL.
    file_.movie.url = "http://127.0.0.1:1/parent.swf";
    file_.movie.securityContext.reset();
    ASSERT_TRUE(file_.movie.AssignSecurityContext());
    ASSERT_EQ(kSandboxRemote, file_.movie.securityContext->GetSandboxType());
    scripts_.FirstFrameDone();
    ServeUntil([&] { return Lines("local").size() >= 4; });
    EXPECT_EQ((std::vector<std::string>{"load true", "onLoad false", "greet undefined", "bytes 0"}), Lines("local"));
    ASSERT_FALSE(player_.refusedLoads.empty());
    EXPECT_EQ(51, player_.refusedLoads.back().id);
}

// Without a policy file a remote movie reads data of its own host only.
TEST_F(ScriptLoads, ARemoteMovieReadsDataOfItsOwnDomainOnly) {
    LoopbackServer server({{"/vars", Ok(std::string("greet=own+host"))}});
    ASSERT_NE(0, server.port());
    const std::string port = std::to_string(server.port());
    swftest::ActionAssembler a;
    Seq({LoadVarsFrom("own", "http://127.0.0.1:" + port + "/vars"),
         LoadVarsFrom("other", "http://localhost:" + port + "/vars")})(a);
    ASSERT_EQ("", LoadMovieFile(Write("parent.swf", Parent(a)), file_, 0));
    file_.movie.url = "http://127.0.0.1:1/parent.swf";
    file_.movie.securityContext.reset();
    ASSERT_TRUE(file_.movie.AssignSecurityContext());
    scripts_.FirstFrameDone();
    ServeUntil([&] { return Lines("own").size() >= 5 && Lines("other").size() >= 5; });
    EXPECT_EQ((std::vector<std::string>{"load true", "status 200", "onLoad true", "greet own host", "bytes 14"}),
              Lines("own"));
    EXPECT_EQ((std::vector<std::string>{"load true", "status 0", "onLoad false", "greet undefined", "bytes 0"}),
              Lines("other"));
    ASSERT_FALSE(player_.refusedLoads.empty());
    EXPECT_EQ(3, player_.refusedLoads.back().id);
}

// An authority holding an escaped separator or a control character is never fetched: the
// sandbox and the transfer could read different hosts out of it.
TEST_F(ScriptLoads, AnAuthorityThatParsersWouldReadApartIsNeverFetched) {
    LoopbackServer server({{"/vars", Ok(std::string("greet=own+host"))}});
    ASSERT_NE(0, server.port());
    const std::string port = std::to_string(server.port());
    swftest::ActionAssembler a;
    Seq({LoadVarsFrom("plain", "http://user@127.0.0.1:" + port + "/vars"),
         LoadVarsFrom("slash", "http://user%2fx@127.0.0.1:" + port + "/vars"),
         LoadVarsFrom("at", "http://user%40x@127.0.0.1:" + port + "/vars")})(a);
    ASSERT_EQ("", LoadMovieFile(Write("parent.swf", Parent(a)), file_, 0));
    file_.movie.url = "http://127.0.0.1:1/parent.swf";
    file_.movie.securityContext.reset();
    ASSERT_TRUE(file_.movie.AssignSecurityContext());
    scripts_.FirstFrameDone();
    ServeUntil([&] { return Lines("plain").size() >= 5 && Lines("slash").size() >= 4 && Lines("at").size() >= 4; });
    EXPECT_EQ((std::vector<std::string>{"load true", "status 200", "onLoad true", "greet own host", "bytes 14"}),
              Lines("plain"));
    for (const char* name : {"slash", "at"}) {
        const std::vector<std::string> lines = Lines(name, "status 0");
        EXPECT_EQ((std::vector<std::string>{"load true", "onLoad false", "greet undefined", "bytes 0"}), lines)
            << name;
    }
    EXPECT_EQ(1u, server.Requests().size());
}

// Another domain's data is read exactly where that host's policy file grants it: each case's
// server is a host of its own (its port) that serves its master policy file.
TEST_F(ScriptLoads, CrossDomainDataFollowsTheTargetsPolicyFile) {
    auto policy = [](const std::string& type, const std::string& body, const std::string& extra = "") {
        return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\n" + extra +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string grant = "<cross-domain-policy><allow-access-from domain=\"127.0.0.1\"/></cross-domain-policy>";
    const std::string other =
        "<cross-domain-policy><allow-access-from domain=\"elsewhere.example\"/></cross-domain-policy>";
    const std::string kPolicyType = "text/x-cross-domain-policy";
    const std::string vars = Ok(std::string("greet=across"));
    LoopbackServer granting({{"/crossdomain.xml", policy(kPolicyType, grant)}, {"/vars", vars}});
    LoopbackServer denying({{"/crossdomain.xml", policy(kPolicyType, other)}, {"/vars", vars}});
    LoopbackServer malformed(
        {{"/crossdomain.xml", policy(kPolicyType, "<cross-domain-policy><allow")}, {"/vars", vars}});
    // The host's header asks for the policy type; this file comes as text/xml.
    LoopbackServer wrongType(
        {{"/crossdomain.xml", policy("text/xml", grant, "X-Permitted-Cross-Domain-Policies: by-content-type\r\n")},
         {"/vars", vars}});
    // The master moves within its host: it governs its new directory only.
    LoopbackServer moving(
        {{"/crossdomain.xml", "HTTP/1.0 302 Found\r\nLocation: /p/crossdomain.xml\r\n\r\n"},
         {"/p/crossdomain.xml", policy(kPolicyType, grant, "X-Permitted-Cross-Domain-Policies: all\r\n")},
         {"/p/vars", vars}});
    auto at = [](const LoopbackServer& s, const std::string& path) {
        return "http://localhost:" + std::to_string(s.port()) + path;
    };
    const std::vector<std::string> loaded = {"load true", "status 200", "onLoad true", "greet across", "bytes 12"};
    const std::vector<std::string> refused = {"load true", "status 0", "onLoad false", "greet undefined", "bytes 0"};
    struct Case {
        const char* name;
        std::string url;
        std::vector<std::string> lines;
    } cases[] = {
        {"granting", at(granting, "/vars"), loaded},    {"denying", at(denying, "/vars"), refused},
        {"malformed", at(malformed, "/vars"), refused}, {"wrongtype", at(wrongType, "/vars"), refused},
        {"moved", at(moving, "/p/vars"), loaded},
    };
    std::vector<Code> loads;
    for (const Case& c : cases) loads.push_back(LoadVarsFrom(c.name, c.url));
    PlayAsIfFrom(Seq(loads), "http://127.0.0.1:1/parent.swf");
    ServeUntil([&] {
        for (const Case& c : cases)
            if (Lines(c.name).size() < 5) return false;
        return true;
    });
    for (const Case& c : cases) EXPECT_EQ(c.lines, Lines(c.name)) << c.name;
    // What was refused was never fetched.
    for (const LoopbackServer* s : {&denying, &malformed, &wrongType})
        for (const auto& r : const_cast<LoopbackServer*>(s)->Requests())
            EXPECT_EQ(std::string::npos, r.line.find("/vars"));
    auto logged = [&](const std::string& prefix) {
        for (const std::string& l : player_.policyLog)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(logged("3 88 " + at(denying, "/vars")));
    EXPECT_TRUE(logged("3 56 " + at(malformed, "/crossdomain.xml")));
    EXPECT_TRUE(logged("3 82 " + at(wrongType, "/crossdomain.xml") + "|by-content-type"));
    EXPECT_TRUE(logged("2 64 " + at(moving, "/crossdomain.xml") + "|" + at(moving, "/p/crossdomain.xml")));
}

// A PolicyFileResolver asks whether the movie may read at a URL, the target's policy file read
// first, and tells its answer through its broadcastMessage: to the listeners, or to the
// movie's own broadcastMessage when one stands in its place. A number is no URL.
TEST_F(ScriptLoads, APolicyFileResolverTellsItsAnswerThroughItsBroadcastMessage) {
    const std::string type = "HTTP/1.0 200 OK\r\nContent-Type: text/x-cross-domain-policy\r\nContent-Length: ";
    auto policy = [&](const std::string& domain) {
        const std::string body = "<cross-domain-policy><allow-access-from domain=\"" + domain +
                                 "\"/></cross-domain-policy>";
        return type + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    LoopbackServer granting({{"/crossdomain.xml", policy("127.0.0.1")}});
    LoopbackServer denying({{"/crossdomain.xml", policy("elsewhere.example")}});
    ASSERT_NE(0, granting.port());
    ASSERT_NE(0, denying.port());
    auto at = [](const LoopbackServer& s, const std::string& path) {
        return "http://localhost:" + std::to_string(s.port()) + path;
    };
    const Code resolver = Get(Get(Var("System"), T("security")), T("PolicyFileResolver"));
    PlayAsIfFrom(Seq({Let("PFR", resolver), Let("heard", avm1test::Obj({})),
                      Put(Var("heard"), T("onResolveSuccess"), Tracer("yes", {"u"})),
                      Put(Var("heard"), T("onResolveFailure"), Tracer("no", {"u"})),
                      Let("r", New("PFR", {})), Do(Call(Var("r"), "addListener", {Var("heard")})),
                      Do(Call(Var("r"), "resolve", {T(at(granting, "/a"))})),
                      Do(Call(Var("r"), "resolve", {T(at(denying, "/b"))})),
                      Do(Call(Var("r"), "resolve", {avm1test::I(7)})),
                      Let("own", New("PFR", {})), Put(Var("own"), T("broadcastMessage"), Tracer("own", {"n", "u"})),
                      Do(Call(Var("own"), "resolve", {T(at(granting, "/c"))}))}),
                 "http://127.0.0.1:1/parent.swf");
    ServeUntil([&] { return Lines("yes").size() + Lines("no").size() + Lines("own").size() >= 3; });
    EXPECT_EQ(std::vector<std::string>{at(granting, "/a")}, Lines("yes"));
    EXPECT_EQ(std::vector<std::string>{at(denying, "/b")}, Lines("no"));
    EXPECT_EQ(std::vector<std::string>{"onResolveSuccess " + at(granting, "/c")}, Lines("own"));
}

// A remoting call to another domain whose policy file does not admit the movie is never posted;
// the connection hears that the sandbox prohibited it.
TEST_F(ScriptLoads, ARemotingCallTheSandboxRefusesIsProhibited) {
    const std::string other =
        "<cross-domain-policy><allow-access-from domain=\"elsewhere.example\"/></cross-domain-policy>";
    LoopbackServer gateway({{"/crossdomain.xml", "HTTP/1.0 200 OK\r\nContent-Type: text/x-cross-domain-policy\r\n"
                                                 "Content-Length: " + std::to_string(other.size()) + "\r\n\r\n" + other}});
    ASSERT_NE(0, gateway.port());
    const std::string url = "http://localhost:" + std::to_string(gateway.port()) + "/gateway";
    Code nc = Var("nc");
    PlayAsIfFrom(Seq({Let("nc", New("NetConnection", {})),
                      Put(nc, T("onStatus"),
                          Fn({"info"}, Out(Cat(T("nc "), Get(Var("info"), T("code")),
                                               Cat(T(" "), Get(Var("info"), T("description"))))))),
                      Do(Call(nc, "connect", {T(url)})), Do(Call(nc, "call", {T("svc.any")}))}),
                 "http://127.0.0.1:1/parent.swf");
    ServeUntil([&] { return !Lines("nc").empty(); });
    EXPECT_EQ((std::vector<std::string>{"NetConnection.Call.Prohibited undefined"}), Lines("nc"));
    for (const LoopbackServer::Request& r : gateway.Requests()) EXPECT_EQ(std::string::npos, r.line.find("/gateway"));
}

// One host's policy variants, each served by a server of its own to a movie of another host
// (a.localhost): the data is read exactly where the policy admits the movie, and the
// policy-file log says why.
struct PolicyVariant {
    const char* name;
    std::map<std::string, std::string> answers;  // "{port}" is replaced by the server's port
    const char* vars;                             // the data's path
    const char* named;                            // a policy location the movie names first, or ""
    bool loaded;
    const char* logged;  // a log line that starts so, "{port}" replaced
};

std::string PolicyResponse(const std::string& type, const std::string& body, const std::string& extra = "") {
    return "HTTP/1.0 200 OK\r\n" + (type.empty() ? std::string() : "Content-Type: " + type + "\r\n") + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const char* const kPolicyMediaType = "text/x-cross-domain-policy";

const PolicyVariant kPolicyVariants[] = {
    {"wildcard",
     {{"/crossdomain.xml", PolicyResponse(kPolicyMediaType, "<cross-domain-policy><allow-access-from "
                                                            "domain=\"*.localhost\"/></cross-domain-policy>")}},
     "/vars", "", true, "0 87 http://localhost:{port}/vars|http://a.localhost:1/parent.swf"},
    {"wildcardelsewhere",
     {{"/crossdomain.xml", PolicyResponse(kPolicyMediaType, "<cross-domain-policy><allow-access-from "
                                                            "domain=\"*.b.localhost\"/></cross-domain-policy>")}},
     "/vars", "", false, "3 88 http://localhost:{port}/vars"},
    // secure="false" means nothing in a file that came in the clear: the entry admits the movie
    // as it would without it.
    {"insecureoverhttp",
     {{"/crossdomain.xml",
       PolicyResponse(kPolicyMediaType, "<cross-domain-policy><allow-access-from domain=\"a.localhost\" "
                                        "secure=\"false\"/></cross-domain-policy>")}},
     "/vars", "", true, "2 91 http://localhost:{port}/crossdomain.xml"},
    // The master moves to another host (the same server under its address): the stream does
    // not follow a redirect off its host, so the master is not there and nothing is granted.
    {"redirectelsewhere",
     {{"/crossdomain.xml",
       "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:{port}/elsewhere/crossdomain.xml\r\n\r\n"},
      {"/elsewhere/crossdomain.xml",
       PolicyResponse(kPolicyMediaType, "<cross-domain-policy><allow-access-from domain=\"*\"/></cross-domain-policy>")}},
     "/vars", "", false,
     "2 55 http://localhost:{port}/crossdomain.xml"},
    // The master says "none" and still grants: it contradicts itself and grants nothing.
    {"sitecontrolnone",
     {{"/crossdomain.xml",
       PolicyResponse(kPolicyMediaType, "<cross-domain-policy><site-control permitted-cross-domain-policies=\"none\"/>"
                                        "<allow-access-from domain=\"*\"/></cross-domain-policy>")}},
     "/vars", "", false, "3 84 http://localhost:{port}/crossdomain.xml"},
    // A master that allows itself only: the named file of the data's directory is refused.
    {"masteronly",
     {{"/crossdomain.xml",
       PolicyResponse(kPolicyMediaType,
                      "<cross-domain-policy><site-control permitted-cross-domain-policies=\"master-only\"/>"
                      "</cross-domain-policy>")},
      {"/d/policy.xml", PolicyResponse(kPolicyMediaType, "<cross-domain-policy><allow-access-from domain=\"*\"/>"
                                                         "</cross-domain-policy>")}},
     "/d/vars", "http://localhost:{port}/d/policy.xml", false,
     "3 82 http://localhost:{port}/d/policy.xml|master-only"},
    {"sitecontrolall",
     {{"/crossdomain.xml",
       PolicyResponse(kPolicyMediaType, "<cross-domain-policy><site-control permitted-cross-domain-policies=\"all\"/>"
                                        "</cross-domain-policy>")},
      {"/d/policy.xml", PolicyResponse("text/xml", "<cross-domain-policy><allow-access-from domain=\"*\"/>"
                                                   "</cross-domain-policy>")}},
     "/d/vars", "http://localhost:{port}/d/policy.xml", true, "0 60 http://localhost:{port}/d/policy.xml"},
    {"notype",
     {{"/crossdomain.xml", PolicyResponse("", "<cross-domain-policy><allow-access-from domain=\"*\"/>"
                                              "</cross-domain-policy>")}},
     "/vars", "", false, "3 62 http://localhost:{port}/crossdomain.xml"},
    {"nonethisresponse",
     {{"/crossdomain.xml",
       PolicyResponse(kPolicyMediaType, "<cross-domain-policy><allow-access-from domain=\"*\"/></cross-domain-policy>",
                      "X-Permitted-Cross-Domain-Policies: none-this-response\r\n")}},
     "/vars", "", false, "3 71 http://localhost:{port}/crossdomain.xml"},
    // 200 kilobytes of markup that never closes, and binary junk: refused as a whole, nothing
    // granted, nothing else hurt.
    {"oversized",
     {{"/crossdomain.xml",
       PolicyResponse(kPolicyMediaType, "<cross-domain-policy>" + std::string(200000, ' ') +
                                            "<allow-access-from domain=\"*\"")}},
     "/vars", "", false, "3 56 http://localhost:{port}/crossdomain.xml"},
    {"binary",
     {{"/crossdomain.xml", PolicyResponse(kPolicyMediaType, std::string("\x00\xff\xfe<\x01cross", 9))}},
     "/vars", "", false, "3 56 http://localhost:{port}/crossdomain.xml"},
};

void PrintTo(const PolicyVariant& v, std::ostream* out) { *out << v.name; }

class PolicyVariants : public ScriptLoads, public ::testing::WithParamInterface<PolicyVariant> {};

std::string WithPort(std::string text, int port) {
    for (size_t at; (at = text.find("{port}")) != std::string::npos;) text.replace(at, 6, std::to_string(port));
    return text;
}

TEST_P(PolicyVariants, DataIsReadExactlyWhereThePolicyAdmitsTheMovie) {
    const PolicyVariant& v = GetParam();
    LoopbackServer server({});
    ASSERT_NE(0, server.port());
    for (const auto& [path, text] : v.answers) server.Answer(path, WithPort(text, server.port()));
    server.Answer(v.vars, Ok(std::string("greet=across")));
    const std::string data = "http://localhost:" + std::to_string(server.port()) + v.vars;
    std::vector<Code> script;
    if (*v.named)
        script.push_back(Do(Call(Get(Var("System"), T("security")), "loadPolicyFile",
                                 {T(WithPort(v.named, server.port()))})));
    script.push_back(LoadVarsFrom("v", data));
    PlayAsIfFrom(Seq(script), "http://a.localhost:1/parent.swf");
    ServeUntil([&] { return Lines("v").size() >= 5; });
    EXPECT_EQ(Lines("v"), (v.loaded ? std::vector<std::string>{"load true", "status 200", "onLoad true",
                                                                  "greet across", "bytes 12"}
                                     : std::vector<std::string>{"load true", "status 0", "onLoad false",
                                                                "greet undefined", "bytes 0"}));
    if (!v.loaded)
        for (const auto& r : server.Requests()) EXPECT_EQ(std::string::npos, r.line.find(v.vars)) << r.line;
    const std::string want = WithPort(v.logged, server.port());
    bool seen = false;
    std::string all;
    for (const std::string& l : player_.policyLog) {
        seen = seen || l.rfind(want, 0) == 0;
        all += l + "\n";
    }
    EXPECT_TRUE(seen) << want << " in\n" << all;
}

INSTANTIATE_TEST_SUITE_P(Hosts, PolicyVariants, ::testing::ValuesIn(kPolicyVariants),
                         [](const ::testing::TestParamInfo<PolicyVariant>& info) { return info.param.name; });

// A POST with custom headers to another domain goes out only where that host's policy file
// grants those headers too.
TEST_F(ScriptLoads, CustomHeadersToAnotherDomainNeedTheirGrant) {
    const std::string body =
        "<cross-domain-policy><allow-access-from domain=\"127.0.0.1\"/>"
        "<allow-http-request-headers-from domain=\"127.0.0.1\" headers=\"X-Granted\"/>"
        "</cross-domain-policy>";
    LoopbackServer server({{"/crossdomain.xml",
                            "HTTP/1.0 200 OK\r\nContent-Type: text/x-cross-domain-policy\r\n"
                            "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body},
                           {"/ok", Ok(std::string("echo=sent"))},
                           {"/no", Ok(std::string("echo=sent"))}});
    ASSERT_NE(0, server.port());
    const std::string host = "http://localhost:" + std::to_string(server.port());
    // The names stay alive with the code: they are literals.
    auto post = [&](const char* name, const char* sender, const char* reply, const std::string& header,
                    const std::string& path) {
        return Seq(
            {Let(sender, New("LoadVars", {})), Do(Call(Var(sender), "addRequestHeader", {T(header), T("1")})),
             Let(reply, New("LoadVars", {})),
             Put(Var(reply), T("onLoad"),
                 Fn({"ok"}, Out(Cat(T(std::string(name) + " "), Cat(Var("ok"), T(" "), Get(Var("this"), T("echo"))))))),
             Do(Call(Var(sender), "sendAndLoad", {T(host + path), Var(reply), T("POST")}))});
    };
    swftest::ActionAssembler a;
    Seq({post("granted", "lvGranted", "reGranted", "X-Granted", "/ok"),
         post("denied", "lvDenied", "reDenied", "X-Denied", "/no")})(a);
    ASSERT_EQ("", LoadMovieFile(Write("parent.swf", Parent(a)), file_, 0));
    file_.movie.url = "http://127.0.0.1:1/parent.swf";
    file_.movie.securityContext.reset();
    ASSERT_TRUE(file_.movie.AssignSecurityContext());
    scripts_.FirstFrameDone();
    ServeUntil([&] { return !Lines("granted").empty() && !Lines("denied").empty(); });
    EXPECT_EQ((std::vector<std::string>{"true sent"}), Lines("granted"));
    EXPECT_EQ((std::vector<std::string>{"false undefined"}), Lines("denied"));
    for (const auto& r : server.Requests()) EXPECT_EQ(std::string::npos, r.line.find("/no")) << r.line;
}

TEST_F(ScriptLoads, XmlLoadsParseAndOnDataSeesTheRawText) {
    Write("doc.xml", {'<', 'a', '>', 'b', '<', '/', 'a', '>'});
    Run(Seq({Let("x", New("XML", {})),
             Put(Var("x"), T("onLoad"),
                 Fn({"ok"}, Seq({Out(Cat(T("onLoad "), Var("ok"))),
                                 Out(Cat(T("name "), Get(Get(Var("this"), T("firstChild")), T("nodeName")))),
                                 Out(Cat(T("loaded "), Get(Var("this"), T("loaded"))))}))),
             Do(Call(Var("x"), "load", {T("doc.xml")})), Let("raw", New("XML", {})),
             Put(Var("raw"), T("onData"), Tracer("raw", {"src"})), Do(Call(Var("raw"), "load", {T("doc.xml")}))}),
        "raw");
    ServeUntil([&] { return Lines().size() >= 4; });
    std::vector<std::string> lines = Lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ((std::vector<std::string>{"loaded true", "name a", "onLoad true", "raw <a>b</a>"}), lines);
}

// Over HTTP an XML load hears the status first, then parses the page; a page the server does
// not have fails the load and leaves the document empty.
TEST_F(ScriptLoads, XmlLoadsFromALoopbackServerTellTheStatusAndParse) {
    LoopbackServer server({{"/doc.xml", Ok(std::string("<a>over http</a>"))}});
    ASSERT_NE(0, server.port());
    auto loader = [&](const std::string& name, const std::string& path) {
        const std::string doc = "x" + name;
        Code self = [doc](swftest::ActionAssembler& a) { a.GetVar(doc); };
        return Seq({[doc](swftest::ActionAssembler& a) { Let(doc.c_str(), New("XML", {}))(a); },
                    Put(self, T("onHTTPStatus"), Tracer(name + " status", {"s"})),
                    Put(self, T("onLoad"),
                        Fn({"ok"}, Seq({Out(Cat(T(name + " onLoad "), Var("ok"))),
                                        Out(Cat(T(name + " text "), Get(Var("this"), T("firstChild"))))}))),
                    Do(Call(self, "load", {T(server.Url(path))}))});
    };
    Run(Seq({loader("found", "/doc.xml"), loader("missing", "/none.xml")}),
        std::vector<std::string>{"found text", "missing text"});
    EXPECT_EQ((std::vector<std::string>{"status 200", "onLoad true", "text <a>over http</a>"}), Lines("found"));
    EXPECT_EQ((std::vector<std::string>{"status 404", "onLoad false", "text null"}), Lines("missing"));
    EXPECT_EQ(2u, server.Requests().size());
}

TEST_F(ScriptLoads, SendAndLoadPostsTheVariablesWithTheScriptsHeaders) {
    LoopbackServer server({{"/post", Ok(std::string("echo=got+it"))}});
    ASSERT_NE(0, server.port());
    Run(Seq({Let("lv", New("LoadVars", {})), Put(Var("lv"), T("a"), T("1")), Put(Var("lv"), T("b"), T("x y")),
             Do(Call(Var("lv"), "addRequestHeader", {T("X-Test"), T("yes")})),
             Do(Call(Var("lv"), "addRequestHeader", {T("Cookie"), T("stolen")})), Let("reply", New("LoadVars", {})),
             Put(Var("reply"), T("onLoad"), Fn({"ok"}, Out(Cat(T("echo "), Get(Var("this"), T("echo")))))),
             Out(Call(Var("lv"), "sendAndLoad", {T(server.Url("/post")), Var("reply"), T("POST")})),
             // A string is no target.
             Out(Call(Var("lv"), "sendAndLoad", {T(server.Url("/post")), T("reply")}))}),
        "echo");
    EXPECT_EQ((std::vector<std::string>{"true", "false", "echo got it"}), Lines());
    std::vector<LoopbackServer::Request> requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(0u, requests[0].line.rfind("POST /post ", 0)) << requests[0].line;
    EXPECT_EQ("b=x%20y&a=1", requests[0].body);
    EXPECT_NE(std::string::npos, requests[0].headers.find("X-Test: yes")) << requests[0].headers;
    EXPECT_NE(std::string::npos, requests[0].headers.find("Content-Type: application/x-www-form-urlencoded"));
    EXPECT_EQ(std::string::npos, requests[0].headers.find("stolen")) << requests[0].headers;
}

// The status goes to the XML and LoadVars objects that load; any other object that takes the
// answer hears only of its text.
TEST_F(ScriptLoads, OnlyDataObjectsHearTheHTTPStatus) {
    LoopbackServer server({{"/post", Ok(std::string("echo=1"))}});
    ASSERT_NE(0, server.port());
    auto target = [&](const char* name, Code made) {
        Code self = [name](swftest::ActionAssembler& a) { a.GetVar(name); };
        return Seq({Let(name, std::move(made)), Put(self, T("onHTTPStatus"), Tracer(std::string(name) + " status", {"s"})),
                    Put(self, T("onData"), Tracer(std::string(name) + " data", {"d"})),
                    Do(Call(Var("lv"), "sendAndLoad", {T(server.Url("/post")), self}))});
    };
    Run(Seq({Let("lv", New("LoadVars", {})), target("plain", avm1test::Obj({})), target("vars", New("LoadVars", {})),
             target("doc", New("XML", {}))}),
        std::vector<std::string>{"plain data", "vars data", "doc data"});
    EXPECT_EQ((std::vector<std::string>{"data echo=1"}), Lines("plain"));
    EXPECT_EQ((std::vector<std::string>{"status 200", "data echo=1"}), Lines("vars"));
    EXPECT_EQ((std::vector<std::string>{"status 200", "data echo=1"}), Lines("doc"));
}

TEST_F(ScriptLoads, GetSendsTheVariablesInTheQuery) {
    LoopbackServer server({});
    ASSERT_NE(0, server.port());
    Run(Seq({Let("lv", New("LoadVars", {})), Put(Var("lv"), T("a"), T("1")), Let("reply", New("LoadVars", {})),
             Put(Var("reply"), T("onLoad"), Tracer("onLoad", {"ok"})),
             Do(Call(Var("lv"), "sendAndLoad", {T(server.Url("/get?q=2")), Var("reply"), T("get")}))}),
        "onLoad");
    EXPECT_EQ((std::vector<std::string>{"onLoad false"}), Lines());
    ASSERT_EQ(1u, server.Requests().size());
    // The URL's own query and the data are two pairs, not "q=2?a=1".
    EXPECT_EQ(0u, server.Requests()[0].line.rfind("GET /get?q=2&a=1 ", 0)) << server.Requests()[0].line;
}

// A send without a window still goes to the server (its answer is dropped): by POST with the
// variables as the form, or by GET with them in the query.
TEST_F(ScriptLoads, ASendWithoutAWindowReachesTheServer) {
    LoopbackServer server({{"/post", Ok(std::string("r=1"))}, {"/get", Ok(std::string("r=2"))}});
    ASSERT_NE(0, server.port());
    Run(Seq({Let("lv", New("LoadVars", {})), Put(Var("lv"), T("a"), T("1")),
             Out(Cat(T("post "), Call(Var("lv"), "send", {T(server.Url("/post"))}))),
             Out(Cat(T("get "), Call(Var("lv"), "send", {T(server.Url("/get")), avm1test::Var("undefined"), T("get")})))}),
        std::vector<std::string>{"get"});
    ServeUntil([&] { return server.Requests().size() >= 2; });
    EXPECT_EQ((std::vector<std::string>{"post true", "get true"}), Lines());
    std::vector<LoopbackServer::Request> requests = server.Requests();
    ASSERT_EQ(2u, requests.size());
    std::sort(requests.begin(), requests.end(), [](const auto& x, const auto& y) { return x.line < y.line; });
    EXPECT_EQ(0u, requests[0].line.rfind("GET /get?a=1 ", 0)) << requests[0].line;
    EXPECT_EQ(0u, requests[1].line.rfind("POST /post ", 0)) << requests[1].line;
    EXPECT_EQ("a=1", requests[1].body);
}

// With System.useCodepage on, a movie of version 6 or later sends its data in the system code
// page; with it off, as UTF-8.
TEST_F(ScriptLoads, SentDataFollowsTheCodePageSetting) {
    LoopbackServer server({{"/post", Ok(std::string("r=1"))}});
    ASSERT_NE(0, server.port());
    const std::string markup = "<a>caf\xC3\xA9</a>";
    Run(Seq({Put(Var("System"), T("useCodepage"), [](swftest::ActionAssembler& a) { a.Bool(true); }),
             Let("x", New("XML", {T(markup)})), Let("reply", New("LoadVars", {})),
             Put(Var("reply"), T("onLoad"), Tracer("coded", {"ok"})),
             Do(Call(Var("x"), "sendAndLoad", {T(server.Url("/post")), Var("reply")})),
             Put(Var("System"), T("useCodepage"), [](swftest::ActionAssembler& a) { a.Bool(false); }),
             Let("y", New("XML", {T(markup)})), Let("back", New("LoadVars", {})),
             Put(Var("back"), T("onLoad"), Tracer("plain", {"ok"})),
             Do(Call(Var("y"), "sendAndLoad", {T(server.Url("/post")), Var("back")}))}),
        std::vector<std::string>{"coded", "plain"});
    char* system = PlatformConvertToSystemEncoding(markup.c_str(), true);
    const std::string inCodePage = system;
    StrFree(system);
    ASSERT_NE(markup, inCodePage);
    std::vector<std::string> bodies;
    for (const LoopbackServer::Request& r : server.Requests()) bodies.push_back(r.body);
    std::sort(bodies.begin(), bodies.end());
    std::vector<std::string> want{markup, inCodePage};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, bodies);
}

// loadVariables with a method sends the calling clip's variables (those not led by "$", in
// the order they were made, spaces as '+'): in the query for GET, joined to the URL's own, and
// as a form for POST.
TEST_F(ScriptLoads, LoadVariablesSendsTheClipsVariablesByItsMethod) {
    LoopbackServer server({{"/get", Ok(std::string("got=1"))}, {"/post", Ok(std::string("posted=1"))}});
    ASSERT_NE(0, server.port());
    swftest::ActionAssembler a;
    Seq({Let("a", T("1")), Let("b", T("x y")), Let("$kept", T("2")),
         Do(Call(Var("_root"), "loadVariables", {T(server.Url("/get?k=v")), T("GET")})),
         Do(Call(Var("_root"), "loadVariables", {T(server.Url("/post")), T("POST")}))})(a);
    ASSERT_EQ("", LoadMovieFile(Write("parent.swf", Parent(a)), file_, 0));
    file_.movie.url = "http://127.0.0.1:1/parent.swf";
    file_.movie.securityContext.reset();
    ASSERT_TRUE(file_.movie.AssignSecurityContext());
    scripts_.FirstFrameDone();
    ServeUntil([&] { return server.Requests().size() >= 2; });
    std::vector<LoopbackServer::Request> requests = server.Requests();
    ASSERT_EQ(2u, requests.size());
    std::sort(requests.begin(), requests.end(), [](const auto& x, const auto& y) { return x.line < y.line; });
    EXPECT_EQ(0u, requests[0].line.rfind("GET /get?k=v&a=1&b=x+y ", 0)) << requests[0].line;
    EXPECT_EQ(0u, requests[1].line.rfind("POST /post ", 0)) << requests[1].line;
    EXPECT_EQ("a=1&b=x+y", requests[1].body);
    EXPECT_NE(std::string::npos, requests[1].headers.find("Content-Type: application/x-www-form-urlencoded"))
        << requests[1].headers;
}

// Every request names the player and its version; a movie from a web page names that page as
// the referrer, where a local one names nothing; a POST with nothing to send goes as a GET.
class RequestHeaderLines : public ScriptLoads {
protected:
    // The request an empty LoadVars posts, from a movie at `movieUrl` (empty: the local file).
    LoopbackServer::Request PostedFrom(const std::string& movieUrl) {
        LoopbackServer server({{"/post", Ok(std::string("posted=1"))}});
        EXPECT_NE(0, server.port());
        swftest::ActionAssembler a;
        Seq({Let("lv", New("LoadVars", {})), Let("reply", New("LoadVars", {})),
             Do(Call(Var("lv"), "sendAndLoad", {T(server.Url("/post")), Var("reply"), T("POST")}))})(a);
        EXPECT_EQ("", LoadMovieFile(Write("parent.swf", Parent(a)), file_, 0));
        if (!movieUrl.empty()) {
            file_.movie.url = movieUrl;
            file_.movie.securityContext.reset();
            EXPECT_TRUE(file_.movie.AssignSecurityContext());
        }
        scripts_.FirstFrameDone();
        ServeUntil([&] { return !server.Requests().empty(); });
        const LoopbackServer::Request r = server.Requests().at(0);
        EXPECT_EQ(0u, r.line.rfind("GET /post ", 0)) << r.line;
        EXPECT_NE(std::string::npos, r.headers.find("User-Agent: Orvane Kestrel Player 32\r\n")) << r.headers;
        EXPECT_NE(std::string::npos, r.headers.find("x-kestrel-version: 32,0,0,371")) << r.headers;
        return r;
    }
};

TEST_F(RequestHeaderLines, AWebPagesMovieNamesItsPage) {
    const LoopbackServer::Request r = PostedFrom("http://127.0.0.1:1/parent.swf?x=1");
    EXPECT_NE(std::string::npos, r.headers.find("Referer: http://127.0.0.1:1/parent.swf?x=1")) << r.headers;
}

TEST_F(RequestHeaderLines, ALocalMovieNamesNoPage) {
    const LoopbackServer::Request r = PostedFrom("");
    EXPECT_EQ(std::string::npos, r.headers.find("Referer")) << r.headers;
}

TEST(RequestReferrer, OnlyWebTargetsHearOfWebPagesAndPlainOnesNeverOfSecureOnes) {
    struct Case {
        const char* target;
        const char* referrer;
        bool sent;
    };
    const Case cases[] = {
        {"http://a.example/x", "http://b.example/m.swf", true},
        {"https://a.example/x", "http://b.example/m.swf", true},
        {"https://a.example/x", "https://b.example/m.swf", true},
        {"http://a.example/x", "https://b.example/m.swf", false},
        {"http://a.example/x", "  HTTPS://b.example/m.swf", false},
        {"http://a.example/x", " Http://b.example/m.swf", true},
        {"http://a.example/x", "file:///home/u/m.swf", false},
        {"http://a.example/x", "", false},
        // The target's scheme is taken as written.
        {"HTTP://a.example/x", "http://b.example/m.swf", false},
        {"ftp://a.example/x", "http://b.example/m.swf", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.sent, SendsReferrer(c.target, c.referrer)) << c.target << " " << c.referrer;
}

// A clip loader `name` whose listener traces every event, each line led by its name.
Code ClipLoader(
    const std::string& name, const std::string& url, Code target, Code more = [](swftest::ActionAssembler&) {}) {
    auto line = [name](const char* event, Code rest) { return Out(Cat(T(name + " " + event), std::move(rest))); };
    Code none = T("");
    return Seq({Let("mcl", New("MovieClipLoader", {})), Let("l", avm1test::Obj({})),
                Put(Var("l"), T("onLoadStart"), Fn({"t"}, line("start ", avm1test::TypeOf(Var("t"))))),
                Put(Var("l"), T("onLoadProgress"), Fn({"t", "a", "b"}, line("progress", none))),
                Put(Var("l"), T("onLoadComplete"), Fn({"t", "s"}, line("complete ", Var("s")))),
                Put(Var("l"), T("onLoadInit"), Fn({"t"}, line("init ", avm1test::TypeOf(Var("t"))))),
                Put(Var("l"), T("onLoadError"), Fn({"t", "e", "s"}, line("error ", Cat(Var("e"), T(" "), Var("s"))))),
                more, Do(Call(Var("mcl"), "addListener", {Var("l")})),
                line("loadClip ", Call(Var("mcl"), "loadClip", {T(url), std::move(target)}))});
}

TEST_F(ScriptLoads, MovieClipLoaderEventsInOrder) {
    std::vector<uint8_t> truncated = ChildMovie("never");
    truncated.resize(truncated.size() / 2);
    Write("clip.swf", ChildMovie("clip child here"));
    Write("level.swf", ChildMovie("level child here"));
    Write("cut.swf", truncated);
    auto level = [](int n) { return Code([n](swftest::ActionAssembler& a) { a.Int(n); }); };
    // The loader's events, in order; a loaded movie's first frame runs once its bytes are in,
    // which may be before or after the end of the transfer is heard, but always before the
    // init event.
    struct Case {
        const char* name;
        const char* url;
        Code target;
        std::vector<std::string> lines;
        bool runs = false;
    } cases[] = {
        {"clip",
         "clip.swf",
         T("holder"),
         {"loadClip true", "start movieclip", "progress", "complete 0", "init movieclip"},
         true},
        {"level",
         "level.swf",
         level(4),
         {"loadClip true", "start movieclip", "progress", "complete 0", "init movieclip"},
         true},
        {"missing", "missing.swf", level(5), {"loadClip true", "error URLNotFound 0"}},
        {"truncated",
         "cut.swf",
         level(6),
         {"loadClip true", "start movieclip", "progress", "error LoadNeverCompleted 0"}},
        {"nowhere", "clip.swf", T("nowhere"), {"loadClip false"}},
    };
    std::vector<Code> script;
    std::vector<std::string> ends;
    for (const Case& c : cases) {
        script.push_back(ClipLoader(c.name, c.url, c.target));
        ends.push_back(std::string(c.name) + " " + c.lines.back());
    }
    Run(Seq(script), ends);
    const std::string child = "child here";
    for (const Case& c : cases) {
        EXPECT_EQ(c.lines, Lines(c.name, child)) << c.name;
        const std::vector<std::string> all = Lines(c.name);
        const auto ran = std::find(all.begin(), all.end(), child);
        EXPECT_EQ(c.runs ? 1 : 0, std::count(all.begin(), all.end(), child)) << c.name;
        if (ran == all.end()) continue;
        EXPECT_TRUE(std::find(all.begin(), ran, "progress") != ran) << c.name;
        EXPECT_TRUE(std::find(ran, all.end(), "init movieclip") != all.end()) << c.name;
    }
}

// A loader whose checkPolicyFile is true has the target host's policy file read before the
// movie; without it only the movie is asked for.
TEST_F(ScriptLoads, AClipLoaderThatChecksThePolicyFileAsksForItFirst) {
    const std::string policy = "<cross-domain-policy><allow-access-from domain=\"127.0.0.1\"/></cross-domain-policy>";
    LoopbackServer checked({{"/crossdomain.xml", Ok(policy)}, {"/child.swf", Ok(ChildMovie("child here"))}});
    LoopbackServer unchecked({{"/crossdomain.xml", Ok(policy)}, {"/child.swf", Ok(ChildMovie("child here"))}});
    ASSERT_NE(0, checked.port());
    ASSERT_NE(0, unchecked.port());
    auto childAt = [](const LoopbackServer& s) { return "http://localhost:" + std::to_string(s.port()) + "/child.swf"; };
    auto checks = [](bool on) {
        return Put(Var("mcl"), T("checkPolicyFile"), [on](swftest::ActionAssembler& a) { a.Bool(on); });
    };
    PlayAsIfFrom(Seq({Do(Call(Var("_root"), "createEmptyMovieClip", {T("other"), avm1test::I(5)})),
                      ClipLoader("checked", childAt(checked), T("holder"), checks(true)),
                      ClipLoader("unchecked", childAt(unchecked), T("other"), checks(false))}),
                 "http://127.0.0.1:1/parent.swf");
    auto ended = [&](const char* name) {
        const std::vector<std::string> lines = Lines(name);
        return !lines.empty() && (lines.back() == "init movieclip" || lines.back().rfind("error", 0) == 0);
    };
    ServeUntil([&] { return ended("checked") && ended("unchecked"); });
    auto asked = [](LoopbackServer& s) {
        std::vector<std::string> out;
        for (const auto& r : s.Requests()) out.push_back(r.line.substr(0, r.line.find(" HTTP")));
        return out;
    };
    EXPECT_EQ("init movieclip", Lines("checked").back());
    EXPECT_EQ("init movieclip", Lines("unchecked").back());
    EXPECT_EQ((std::vector<std::string>{"GET /crossdomain.xml", "GET /child.swf"}), asked(checked));
    EXPECT_EQ((std::vector<std::string>{"GET /child.swf"}), asked(unchecked));
}

// The loader's events go through its own broadcastMessage: a script that replaces it hears each
// event's name and the clip, and the listeners hear only what it passes on.
TEST_F(ScriptLoads, ClipLoaderEventsGoThroughItsBroadcastMessage) {
    Write("clip.swf", ChildMovie("clip child here"));
    Code replace = Put(Var("mcl"), T("broadcastMessage"),
                       Fn({"m", "t"}, Out(Cat(T("over told "), Cat(Var("m"), Cat(T(" "), avm1test::TypeOf(Var("t"))))))));
    Run(ClipLoader("over", "clip.swf", T("holder"), replace), "over told onLoadInit");
    EXPECT_EQ((std::vector<std::string>{"loadClip true", "told onLoadStart movieclip", "told onLoadProgress movieclip",
                                        "told onLoadComplete movieclip", "told onLoadInit movieclip"}),
              Lines("over", "clip child here"));
}

// What the sandbox refuses is refused when the queue serves the request, before anything is
// fetched: a clip loader hears "IllegalRequest", not of a file that is missing.
TEST_F(ScriptLoads, ARefusedClipLoadIsAnIllegalRequest) {
    const std::string local = Write("clip.swf", ChildMovie("never shown"));
    // The listener hears it with the clip the load was to go into.
    Code withClip = Put(Var("l"), T("onLoadError"),
                        Fn({"t", "e", "s"}, Out(Cat(T("remote error "), avm1test::TypeOf(Var("t")), Cat(T(" "), Var("e"))))));
    PlayAsIfFrom(ClipLoader("remote", "file://" + local, T("holder"), withClip), "http://127.0.0.1:1/parent.swf");
    ServeUntil([&] { return Lines("remote").size() >= 2; });
    EXPECT_EQ((std::vector<std::string>{"loadClip true", "error movieclip IllegalRequest"}), Lines("remote"));
    EXPECT_FALSE(player_.refusedLoads.empty()) << "the refusal is reported";
}

// Variables loaded into a level answer to the movie shown there when the asking code may
// script it: a movie of another host that lets every movie script it reads its own host's data
// without a policy file. Into one that the asking code may not script no variables go: the
// request is dropped as it is made, and neither its data nor a policy file is fetched.
TEST_F(ScriptLoads, VariablesLoadedIntoALevelAnswerToTheMovieShownThere) {
    auto child = [](bool open) {
        swftest::ActionAssembler a;
        if (open) Do(Call(Get(Var("System"), T("security")), "allowDomain", {T("*")}))(a);
        swftest::SwfBuilder b(8, {0, 2000, 0, 2000});
        b.DoAction(a.Bytes());
        b.ShowFrame().End();
        return b.Build();
    };
    LoopbackServer server({{"/open.swf", Ok(child(true))},
                           {"/closed.swf", Ok(child(false))},
                           {"/vars1", Ok(std::string("greet=across"))},
                           {"/vars2", Ok(std::string("greet=across"))}});
    ASSERT_NE(0, server.port());
    const std::string other = "http://localhost:" + std::to_string(server.port());
    auto into = [&](const std::string& name, int level, const std::string& vars) {
        Code number = [level](swftest::ActionAssembler& a) { a.Int(level); };
        const std::string url = other + vars;
        const std::string target = "_level" + std::to_string(level);
        Code loadVariables = [url, target](swftest::ActionAssembler& a) {
            a.Str(url).Str(target).Op(avm1::kActionGetURL2, {0x80});
        };
        return ClipLoader(name, other + "/" + name + ".swf", number,
                          Put(Var("l"), T("onLoadInit"), Fn({"t"}, Seq({loadVariables, Out(T(name + " asked"))}))));
    };
    PlayAsIfFrom(Seq({into("open", 1, "/vars1"), into("closed", 2, "/vars2")}),
                 "http://127.0.0.1:" + std::to_string(server.port()) + "/parent.swf");
    // Some rounds of the queue after the second asked, in which a queued request would go out.
    int32_t roundsAfter = 0;
    ServeUntil([&] {
        const std::vector<std::string> closed = Lines("closed");
        if (std::find(closed.begin(), closed.end(), "asked") != closed.end()) ++roundsAfter;
        return server.CountFor("/vars1") == 1 && roundsAfter >= 20;
    });
    EXPECT_EQ(0u, server.CountFor("/vars2")) << "dropped before it was fetched";
    // The first needed no policy file, the second asked for nothing.
    EXPECT_EQ(0u, server.CountFor("/crossdomain.xml"));
}

// A function of a movie that lets every movie script it loads variables into its own level from
// its own host, run by that movie or called from a timer another movie set: either way it acts
// for the movie that made it, and the data is read. The timer's own code acts for the movie that
// set the timer, whose host may not read the other host's data (there is no policy file): its
// load is refused without being fetched.
TEST_F(ScriptLoads, ATimerActsForItsMovieAndTheFunctionsItCallsForTheirs) {
    LoopbackServer server({{"/vars3", Ok(std::string("greet=timed"))},
                           {"/vars4", Ok(std::string("greet=own"))},
                           {"/vars5", Ok(std::string("greet=timer"))}});
    ASSERT_NE(0, server.port());
    const std::string other = "http://localhost:" + std::to_string(server.port());
    swftest::ActionAssembler c;
    Seq({Do(Call(Get(Var("System"), T("security")), "allowDomain", {T("*")})),
         Put(Var("this"), T("fn"), Fn({"u"}, [](swftest::ActionAssembler& a) {
                 a.GetVar("u").Str("_level1").Op(avm1::kActionGetURL2, {0x80});
             })),
         Do(Call(Var("this"), "fn", {T(other + "/vars4")}))})(c);
    swftest::SwfBuilder b(8, {0, 2000, 0, 2000});
    b.DoAction(c.Bytes());
    b.ShowFrame().End();
    server.Answer("/timed.swf", Ok(b.Build()));
    const std::string url3 = other + "/vars3";
    const std::string url5 = other + "/vars5";
    // The parent's timer loads into its own level, and calls the child's function once the
    // child is there.
    Code tick = Fn({}, [url3, url5](swftest::ActionAssembler& a) {
        a.GetVar("_level1").Str("fn").Op(0x4E).Undefined().Op(0x49).If("end");
        a.GetVar("iv").Int(1).Str("clearInterval").Op(0x3D).Op(0x17);
        a.Str(url5).Str("_level0").Op(avm1::kActionGetURL2, {0x80});
        a.Str(url3).Int(1).GetVar("_level1").Str("fn").Op(0x52).Op(0x17);
        a.Label("end");
    });
    Code every = [tick](swftest::ActionAssembler& a) {
        a.Int(10);
        tick(a);
        a.Int(2).Str("setInterval").Op(0x3D);
    };
    Code one = [](swftest::ActionAssembler& a) { a.Int(1); };
    PlayAsIfFrom(Seq({Let("iv", every), ClipLoader("timed", other + "/timed.swf", one)}),
                 "http://127.0.0.1:" + std::to_string(server.port()) + "/parent.swf");
    auto refused = [&](const char* path) {
        for (const CorePlayer::RefusedLoad& r : player_.refusedLoads)
            if (r.url.find(path) != std::string::npos) return true;
        return false;
    };
    ServeUntil([&] {
        player_.Intervals()->ServiceAll();
        return server.CountFor("/vars4") == 1 && server.CountFor("/vars3") == 1 && refused("/vars5");
    });
    EXPECT_FALSE(refused("/vars3")) << "the child's function acts for the child";
    EXPECT_EQ(0u, server.CountFor("/vars5")) << "refused before it was fetched";
}

// A function runs in the sandbox of the movie that made it, whoever calls it: a movie of one
// host calling a function of a movie of another host lends it none of its rights, and the
// other way round. Each line names what is judged and by whose sandbox: the domain a
// LocalConnection made inside reports, whether the caller's own data is reachable, which loads
// are fetched and which refused. An exception out of the callee, and a nested call back into
// the caller's code, leave the caller's sandbox in force when they return.
TEST_F(ScriptLoads, AFunctionRunsInTheSandboxOfTheMovieThatMadeIt) {
    LoopbackServer server({{"/own", Ok(std::string("greet=own"))}, {"/aside", Ok(std::string("greet=aside"))}});
    ASSERT_NE(0, server.port());
    const std::string other = "http://localhost:" + std::to_string(server.port());
    const std::string parent = "http://127.0.0.1:" + std::to_string(server.port());
    Code domain = Call(New("LocalConnection", {}), "domain");
    Code callerData = Get(Get(Var("_level0"), T("box")), T("word"));
    Code self = Var("this");
    // The movie of the other host lets every movie script it, and offers these functions.
    swftest::ActionAssembler c;
    Seq({Do(Call(Get(Var("System"), T("security")), "allowDomain", {T("*")})),
         Put(self, T("probe"), Fn({}, Return(Cat(domain, T(" "), callerData)))),
         Put(self, T("bare"), avm1test::Bare("", Return(domain))),
         Put(self, T("fetch"), Fn({"u"}, Do(Call(New("LoadVars", {}), "load", {Var("u")})))),
         Put(self, T("thrower"), Fn({}, [](swftest::ActionAssembler& a) { a.Str("thrown").Op(avm1::kActionThrow); })),
         Put(self, T("back"), Fn({"f"}, Return(Cat(avm1test::Global("f", {}), T(" "), domain)))),
         Put(self, T("hand"), Fn({"f", "u"}, Do(avm1test::Global("f", {Var("u")})))),
         Out(T("child ready"))})(c);
    swftest::SwfBuilder b(8, {0, 2000, 0, 2000});
    b.DoAction(c.Bytes());
    b.ShowFrame().End();
    server.Answer("/child.swf", Ok(b.Build()));
    Code kid = Var("_level1");
    auto line = [](const std::string& what, Code value) { return Out(Cat(T("x " + what + " "), std::move(value))); };
    swftest::ActionAssembler caught;
    line("caught", Var("e"))(caught);
    swftest::ActionAssembler tried;
    Do(Call(kid, "thrower"))(tried);
    Code tryThrow = [tried, caught](swftest::ActionAssembler& a) { a.Try(tried, &caught, "e", -1, nullptr); };
    Code checks = Seq({line("probe", Call(kid, "probe")), line("bare", Call(kid, "bare")),
                       Do(Call(kid, "fetch", {T(other + "/own")})), tryThrow,
                       line("after", Cat(domain, T(" "), callerData)),
                       line("nested", Call(kid, "back", {Var("mine")})),
                       Do(Call(kid, "hand", {Var("fetchMine"), T(other + "/aside")})), line("done", T(""))});
    Code one = [](swftest::ActionAssembler& a) { a.Int(1); };
    PlayAsIfFrom(Seq({Let("box", avm1test::Obj({{"word", T("a-only")}})), Let("mine", Fn({}, Return(domain))),
                      Let("fetchMine", Fn({"u"}, Do(Call(New("LoadVars", {}), "load", {Var("u")})))),
                      ClipLoader("kid", other + "/child.swf", one, Put(Var("l"), T("onLoadInit"), Fn({"t"}, checks)))}),
                 parent + "/parent.swf");
    auto refused = [&](const char* path) {
        for (const CorePlayer::RefusedLoad& r : player_.refusedLoads)
            if (r.url.find(path) != std::string::npos) return true;
        return false;
    };
    ServeUntil([&] { return server.CountFor("/own") == 1 && refused("/aside"); });
    EXPECT_EQ((std::vector<std::string>{"probe localhost undefined", "bare localhost", "caught thrown",
                                        "after 127.0.0.1 a-only", "nested 127.0.0.1 localhost", "done "}),
              Lines("x"));
    EXPECT_FALSE(refused("/own")) << "the callee's own host is its to read";
    EXPECT_EQ(0u, server.CountFor("/aside")) << "the caller's function is judged by the caller's sandbox";
}

// A remoting connection posts its calls in the sandbox of the movie that made it, not the root's:
// a loaded movie of another host reaches its own host's gateway without a policy file, and is
// refused the root's host, which has none.
TEST_F(ScriptLoads, RemotingCallsAreJudgedByTheMovieThatMadeTheConnection) {
    LoopbackServer server({});
    ASSERT_NE(0, server.port());
    const std::string other = "http://localhost:" + std::to_string(server.port());
    const std::string parent = "http://127.0.0.1:" + std::to_string(server.port());
    auto connection = [](const char* name, const std::string& gateway) {
        return Seq({Let(name, New("NetConnection", {})), Do(Call(Var(name), "connect", {T(gateway)})),
                    Do(Call(Var(name), "call", {T("svc.any")}))});
    };
    swftest::ActionAssembler c;
    Seq({connection("own", other + "/gateway"), connection("far", parent + "/far"), Out(T("child ready"))})(c);
    swftest::SwfBuilder b(8, {0, 2000, 0, 2000});
    b.DoAction(c.Bytes());
    b.ShowFrame().End();
    server.Answer("/child.swf", Ok(b.Build()));
    Code one = [](swftest::ActionAssembler& a) { a.Int(1); };
    PlayAsIfFrom(ClipLoader("kid", other + "/child.swf", one), parent + "/parent.swf");
    auto refused = [&](const char* path) {
        for (const CorePlayer::RefusedLoad& r : player_.refusedLoads)
            if (r.url.find(path) != std::string::npos) return true;
        return false;
    };
    ServeUntil([&] { return server.CountFor("/gateway") == 1 && refused("/far"); });
    EXPECT_FALSE(refused("/gateway")) << "the connection's own host is its to call";
    EXPECT_EQ(0u, server.CountFor("/far")) << "the root's host is not the child's to call";
}

// An XMLSocket belongs to the movie that made it: when another movie's code connects it, the
// socket's own movie gives the default host and its sandbox is the one the host's socket policy
// must grant. The policy here grants the child's host name only, which the parent's is not.
TEST_F(ScriptLoads, AnXMLSocketConnectsInTheSandboxOfTheMovieThatMadeIt) {
    LoopbackServer server({});
    ASSERT_NE(0, server.port());
    OneConnectionServer target([](int fd, OneConnectionServer& self) {
        char buffer[256];
        while (self.Wait(fd)) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            self.Keep(std::string(buffer, size_t(n)));
        }
    });
    ASSERT_NE(0, target.port());
    const std::string grant = "<cross-domain-policy><allow-access-from domain=\"localhost\" to-ports=\"" +
                              std::to_string(target.port()) + "\"/></cross-domain-policy>";
    OneConnectionServer policy([grant](int fd, OneConnectionServer& self) {
        std::string asked;
        char buffer[256];
        while (asked.find('\0') == std::string::npos && self.Wait(fd)) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            asked.append(buffer, size_t(n));
        }
        self.Keep(asked);
        OneConnectionServer::Send(fd, grant + std::string(1, '\0'));
    });
    ASSERT_NE(0, policy.port());
    player_.policyFiles.masterSocketPort = policy.port();
    const std::string other = "http://localhost:" + std::to_string(server.port());
    const std::string parent = "http://127.0.0.1:" + std::to_string(server.port());
    swftest::ActionAssembler c;
    Seq({Do(Call(Get(Var("System"), T("security")), "allowDomain", {T("*")})), Let("s", New("XMLSocket", {})),
         Put(Var("s"), T("timeout"), [](swftest::ActionAssembler& a) { a.Int(3000); }),
         Put(Var("s"), T("onConnect"), Fn({"ok"}, Out(Cat(T("sock "), Var("ok")))))})(c);
    swftest::SwfBuilder b(8, {0, 2000, 0, 2000});
    b.DoAction(c.Bytes());
    b.ShowFrame().End();
    server.Answer("/child.swf", Ok(b.Build()));
    const int32_t port = target.port();
    // The parent calls the child's socket as a user would: connect is inherited from the
    // child's XMLSocket.prototype, and the child's grant opens it with the socket.
    Code connect = Out(Cat(T("call "), Call(Get(Var("_level1"), T("s")), "connect",
                                            {[](swftest::ActionAssembler& a) { a.Null(); },
                                             [port](swftest::ActionAssembler& a) { a.Int(port); }})));
    Code one = [](swftest::ActionAssembler& a) { a.Int(1); };
    PlayAsIfFrom(ClipLoader("kid", other + "/child.swf", one, Put(Var("l"), T("onLoadInit"), Fn({"t"}, connect))),
                 parent + "/parent.swf");
    ServeUntil([&] { return !Lines("sock").empty(); });
    EXPECT_EQ((std::vector<std::string>{"true"}), Lines("call"));
    EXPECT_EQ((std::vector<std::string>{"true"}), Lines("sock"));
    EXPECT_EQ(std::string("<policy-file-request/>", 23), policy.Received());
}

TEST_F(ScriptLoads, UnloadClipTakesTheLoadedMovieAway) {
    Write("child.swf", ChildMovie("child here"));
    Code four = [](swftest::ActionAssembler& a) { a.Int(4); };
    Run(ClipLoader(
            "a", "child.swf", four,
            Put(Var("l"), T("onLoadInit"), Fn({"t"}, Out(Cat(T("unload "), Call(Var("mcl"), "unloadClip", {four})))))),
        "unload");
    EXPECT_EQ("unload true", Lines().back());
    EXPECT_EQ(nullptr, player_.MovieAtLevel(4));
}

// An old movie loaded into a level reads the player's version from its own "$version", as the
// root movie does, in its first frame.
TEST_F(ScriptLoads, AMovieLoadedIntoALevelReadsThePlayersVersion) {
    swftest::ActionAssembler child;
    child.Str("child ").GetVar("$version").Op(avm1::kActionAdd2).Trace();
    swftest::SwfBuilder b(5, {0, 2000, 0, 2000});
    b.DoAction(child.Bytes()).ShowFrame().End();
    Write("old.swf", b.Build());
    Code loadLevel = [](swftest::ActionAssembler& a) { a.Str("old.swf").Str("_level2").Op(avm1::kActionGetURL2, {0x40}); };
    Run(Seq({loadLevel, Out(T("asked"))}), "child");
    EXPECT_EQ(std::vector<std::string>{"child MAC 32,0,0,371"}, Lines("", "asked"));
}

// An empty URL loaded into a level (unloadMovieNum) or a clip's unloadMovie takes the movie
// loaded there away.
TEST_F(ScriptLoads, UnloadMovieTakesTheLoadedMovieAway) {
    Write("child.swf", ChildMovie("child here"));
    Code four = [](swftest::ActionAssembler& a) { a.Int(4); };
    Code unloadLevel = [](swftest::ActionAssembler& a) {
        a.Str("").Str("_level4").Op(avm1::kActionGetURL2, {0x40});
    };
    Run(Seq({ClipLoader("a", "child.swf", four,
                        Put(Var("l"), T("onLoadInit"), Fn({"t"}, Seq({unloadLevel, Out(T("a unloaded"))})))),
             ClipLoader("b", "child.swf", T("holder"),
                        Put(Var("l"), T("onLoadInit"),
                            Fn({"t"}, Seq({Do(Call(Var("t"), "unloadMovie")), Out(T("b unloaded"))}))))}),
        std::vector<std::string>{"a unloaded", "b unloaded"});
    EXPECT_EQ(nullptr, player_.MovieAtLevel(4));
    EXPECT_EQ(nullptr, player_.MovieInClip(Named("holder")));
}

// unloadMovie on a clip that holds no loaded movie empties it (as a load into it would) and
// leaves the clip in its place.
TEST_F(ScriptLoads, UnloadMovieEmptiesAClipOfTheTimeline) {
    Run(Seq({Do(Call(Var("holder"), "createEmptyMovieClip", {T("kid"), [](swftest::ActionAssembler& a) { a.Int(1); }})),
             Out(Cat(T("kids "), avm1test::TypeOf(Get(Var("holder"), T("kid"))))),
             Do(Call(Var("holder"), "unloadMovie")), Out(T("asked"))}),
        "asked");
    player_.ProcessURLQueue(false);
    SObject* holder = Named("holder");
    ASSERT_NE(nullptr, holder);
    EXPECT_EQ(nullptr, holder->firstChild);
    EXPECT_EQ("kids movieclip", Lines().front());
}

// What a frame's scripts ask to load is made at the frame's end: from version 8 a second load
// of one LoadVars in the frame takes the first one's place, and the first is never asked for;
// before, both are made.
class OneFramesLoads : public ScriptLoads, public ::testing::WithParamInterface<int> {};

TEST_P(OneFramesLoads, ASecondLoadOfOneObjectReplacesTheFirstFromVersionEight) {
    LoopbackServer server({{"/first", Ok(std::string("greet=first"))}, {"/second", Ok(std::string("greet=second"))}});
    ASSERT_NE(0, server.port());
    const bool replaced = GetParam() >= 8;
    Run(Seq({LoadVarsFrom("same", server.Url("/first")),
             Out(Cat(T("same again "), Call(Var("lvsame"), "load", {T(server.Url("/second"))})))}),
        {"same bytes"}, GetParam());
    auto count = [&](const std::string& line) { return std::count(traces.begin(), traces.end(), line); };
    if (!replaced) ServeUntil([&] { return count("same bytes 11") + count("same bytes 12") >= 2; });
    const std::vector<std::string> lines = Lines("same");
    EXPECT_EQ(replaced ? 0u : 1u, server.CountFor("/first"));
    EXPECT_EQ(1u, server.CountFor("/second"));
    EXPECT_EQ(replaced ? 1 : 2, count("same onLoad true")) << ::testing::PrintToString(traces);
    if (replaced)
        EXPECT_EQ((std::vector<std::string>{"load true", "again true", "status 200", "onLoad true", "greet second",
                                            "bytes 12"}),
                  lines);
}

INSTANTIATE_TEST_SUITE_P(Versions, OneFramesLoads, ::testing::Values(7, 8));

// A text field's "asfunction:" link calls the function on its movie's main timeline at the
// frame's end, with everything after the first comma as its one argument; a getURL of such a
// URL from a script calls nothing.
TEST_F(ScriptLoads, AScriptLinkCallsItsFunctionAndAGetURLOfOneDoesNot) {
    Run(Seq({Let("show", Fn({"a"}, Out(Cat(T("show "), Get(Var("arguments"), T("length")), Cat(T(" "), Var("a")))))),
             [](swftest::ActionAssembler& a) { a.Str("asfunction:show,from,script").Str("").Op(0x9A, {0x00}); },
             Out(T("ready"))}),
        "ready");
    scripts_.FollowTextFieldLink(nullptr, "asfunction:show,a,b", "");
    scripts_.FollowTextFieldLink(nullptr, " asfunction:show", "_blank");
    EXPECT_EQ(2u, player_.QueuedURLRequests());
    ServeUntil([&] { return Lines("show").size() >= 2; });
    EXPECT_EQ((std::vector<std::string>{"1 a,b", "0 undefined"}), Lines("show"));
    EXPECT_EQ(0u, player_.QueuedURLRequests());
}

}  // namespace
