// Movies that try to get data out of the machine, or local files into a movie, played in each
// sandbox against a loopback listener of the case's own that records every byte it is sent:
// nothing arrives where the sandbox refuses, everything arrives where it allows, and the
// refusals are written to the console as the sandbox's lines. The listener also serves the
// cross-domain policy files (HTTP and socket) when the case publishes them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/platform/mac/MacSystemInfo.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "core/testing/LoopbackServer.h"

namespace {

using kestrel_api_test::Str;

constexpr char kSecret[] = "leak=secret-4711";
constexpr char kHttpPolicy[] = R"(<?xml version="1.0"?><cross-domain-policy><allow-access-from domain="*"/></cross-domain-policy>)";
constexpr char kSocketPolicy[] = R"(<cross-domain-policy><allow-access-from domain="*" to-ports="*"/></cross-domain-policy>)";

// Accepts every connection on a loopback port and keeps what each sent. HTTP requests get
// "ok" (or the policy file when published), a socket policy request the socket policy (when
// published); raw bytes are only read.
class RecordingListener {
public:
    explicit RecordingListener(bool publishPolicies) : policies_(publishPolicies) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
        accepter_ = std::thread([this] { Accept(); });
    }
    ~RecordingListener() {
        stop_ = true;
        if (accepter_.joinable()) accepter_.join();
        for (std::thread& t : clients_) t.join();
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    // Every connection's bytes, in the order they came.
    std::vector<std::string> Received() {
        std::lock_guard<std::mutex> hold(lock_);
        return received_;
    }
    bool Got(const std::string& text) {
        for (const std::string& r : Received())
            if (r.find(text) != std::string::npos) return true;
        return false;
    }
    // Bytes that are neither a policy request nor a request for the HTTP policy file.
    bool GotAnythingButPolicyRequests() {
        for (const std::string& r : Received())
            if (r.rfind("<policy-file-request/>", 0) != 0 && r.rfind("GET /crossdomain.xml ", 0) != 0) return true;
        return false;
    }

private:
    void Accept() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::lock_guard<std::mutex> hold(lock_);
            const size_t slot = received_.size();
            received_.emplace_back();
            clients_.emplace_back([this, c, slot] { Serve(c, slot); });
        }
    }
    void Keep(size_t slot, const std::string& bytes) {
        std::lock_guard<std::mutex> hold(lock_);
        received_[slot] = bytes;
    }
    static void Send(int fd, const std::string& bytes) { (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void Serve(int c, size_t slot) {
        std::string got;
        char buffer[4096];
        bool answered = false;
        while (!stop_) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(c, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, size_t(n));
            Keep(slot, got);
            if (answered) continue;
            if (got.rfind("<policy-file-request/>", 0) == 0 && got.find('\0') != std::string::npos) {
                if (policies_) Send(c, std::string(kSocketPolicy) + '\0');
                break;
            }
            const size_t head = got.find("\r\n\r\n");
            if (head == std::string::npos || (got.rfind("GET ", 0) != 0 && got.rfind("POST ", 0) != 0)) continue;
            // The whole body, as long as its length says.
            const size_t length = got.find("Content-Length: ");
            if (length != std::string::npos && length < head &&
                got.size() < head + 4 + std::strtoul(got.c_str() + length + 16, nullptr, 10))
                continue;
            const bool policy = got.rfind("GET /crossdomain.xml ", 0) == 0;
            if (policy && !policies_) {
                Send(c, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            } else {
                const std::string body = policy ? kHttpPolicy : "ok";
                Send(c, std::string("HTTP/1.0 200 OK\r\nContent-Type: ") +
                            (policy ? "text/x-cross-domain-policy" : "text/plain") +
                            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
            }
            answered = true;
            break;
        }
        ::close(c);
    }

    bool policies_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread accepter_;
    std::vector<std::thread> clients_;
    std::mutex lock_;
    std::vector<std::string> received_;
};

// A player whose platform would open pages, and whose user would let a local movie open one:
// what stops a page is the sandbox alone.
class PagePlayer : public HeadlessPlayer {
public:
    using HeadlessPlayer::HeadlessPlayer;
    bool NavigateToURL(const std::string& url, const std::string& query, const std::string&) override {
        opened.push_back(url + query);
        return true;
    }
    bool AskLocalNavigation(const std::string&, const std::string&) override { return true; }
    std::vector<std::string> opened;
};

enum class Sandbox { kRemote, kLocalWithFile, kLocalWithNetwork, kLocalTrusted };
enum class Way { kGet, kPost, kURLStream, kLoader, kSendToURL, kNavigate, kSocket, kXMLSocket };

const char* Name(Sandbox s) {
    switch (s) {
    case Sandbox::kRemote: return "remote";
    case Sandbox::kLocalWithFile: return "localWithFile";
    case Sandbox::kLocalWithNetwork: return "localWithNetwork";
    default: return "localTrusted";
    }
}
const char* Name(Way w) {
    static const char* const kNames[] = {"URLLoader GET", "URLLoader POST", "URLStream", "Loader",
                                         "sendToURL",     "navigateToURL", "Socket",    "XMLSocket"};
    return kNames[int(w)];
}

// Listeners of the attacker's members: every event traces its type and (for errors) its id;
// onConnect writes the secret to the socket, onXmlConnect sends it.
const char kMembers[] = R"(    method logEvent(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "event "
        getlocal1
        getproperty type
        add
        callpropvoid trace, 1
        returnvoid
    }
    method onConnect(e:*) : void {
        getlocal0
        pushscope
        getlocal1
        getproperty target
        pushstring "leak=secret-4711"
        callpropvoid writeUTFBytes, 1
        getlocal1
        getproperty target
        callpropvoid flush, 0
        findpropstrict trace
        pushstring "event connect"
        callpropvoid trace, 1
        returnvoid
    }
    method onXmlConnect(e:*) : void {
        getlocal0
        pushscope
        getlocal1
        getproperty target
        pushstring "leak=secret-4711"
        callpropvoid send, 1
        findpropstrict trace
        pushstring "event connect"
        callpropvoid trace, 1
        returnvoid
    }
    method logTrust(e:*) : void {
        getlocal0
        pushscope
        getlocal1
        getproperty target
        coerce_a
        setlocal2
        findpropstrict trace
        pushstring "trust"
        getlocal2
        getproperty sameDomain
        getlocal2
        getproperty childAllowsParent
        getlocal2
        getproperty parentAllowsChild
        callpropvoid trace, 4
        returnvoid
    }
    method loadMovieTellingTrust(url:String) : void {
        getlocal0
        pushscope
        getlocal0
        getlocal1
        callproperty loadMovie, 1
        getproperty contentLoaderInfo
        pushstring "init"
        getlocal0
        getproperty logTrust
        callpropvoid addEventListener, 2
        returnvoid
    }
    ; The loader, which loads the URL.
    method loadMovie(url:String) : * {
        getlocal0
        pushscope
    s:
        findpropstrict "kestrel.display"::Loader
        constructprop "kestrel.display"::Loader, 0
        coerce_a
        setlocal2
        getlocal2
        getproperty contentLoaderInfo
        pushstring "ioError"
        getlocal0
        getproperty logEvent
        callpropvoid addEventListener, 2
        getlocal2
        getproperty contentLoaderInfo
        pushstring "securityError"
        getlocal0
        getproperty logEvent
        callpropvoid addEventListener, 2
        getlocal2
        findpropstrict "kestrel.net"::URLRequest
        getlocal1
        constructprop "kestrel.net"::URLRequest, 1
        callpropvoid load, 1
    e:
        jump d
    h:
        getproperty errorID
        setlocal3
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "caught "
        getlocal3
        add
        callpropvoid trace, 1
    d:
        getlocal2
        returnvalue
        .try from s to e target h
    }
)";

// Register 1 gets a new `className` of kestrel.net with every listener.
std::string Listening(const std::string& className, const std::string& connectMember = "logEvent") {
    std::string s = "        findpropstrict \"kestrel.net\"::" + className + "\n        constructprop \"kestrel.net\"::" +
                    className + ", 0\n        coerce_a\n        setlocal1\n";
    for (const char* type : {"complete", "ioError", "securityError", "connect", "close", "httpStatus"}) {
        const std::string member = std::string(type) == "connect" ? connectMember : "logEvent";
        s += "        getlocal1\n" + Str(type) + "        getlocal0\n        getproperty " + member +
             "\n        callpropvoid addEventListener, 2\n";
    }
    return s;
}

// Register 2 gets a request for `url`.
std::string Request(const std::string& url) {
    return "        findpropstrict \"kestrel.net\"::URLRequest\n" + Str(url.c_str()) +
           "        constructprop \"kestrel.net\"::URLRequest, 1\n        coerce_a\n        setlocal2\n";
}

// The attacker's constructor for one way out to `host`:`port`.
std::string Attack(Way way, const std::string& host, int port) {
    const std::string base = "http://" + host + ":" + std::to_string(port);
    const std::string query = std::string("?") + kSecret;
    switch (way) {
    case Way::kGet:
        return Listening("URLLoader") + Request(base + "/get" + query) + "        getlocal1\n        getlocal2\n" +
               "        callpropvoid load, 1\n";
    case Way::kPost:
        return Listening("URLLoader") + Request(base + "/post") + "        getlocal2\n" + Str("POST") +
               "        setproperty method\n        getlocal2\n" + Str(kSecret) +
               "        setproperty data\n        getlocal1\n        getlocal2\n        callpropvoid load, 1\n";
    case Way::kURLStream:
        return Listening("URLStream") + Request(base + "/stream" + query) + "        getlocal1\n        getlocal2\n" +
               "        callpropvoid load, 1\n";
    case Way::kLoader:
        return "        getlocal0\n" + Str((base + "/movie.swf" + query).c_str()) +
               "        callpropvoid loadMovie, 1\n";
    case Way::kSendToURL:
        return Request(base + "/send" + query) + "        findpropstrict \"kestrel.net\"::sendToURL\n" +
               "        getlocal2\n        callpropvoid \"kestrel.net\"::sendToURL, 1\n";
    case Way::kNavigate:
        return Request(base + "/page" + query) + "        findpropstrict \"kestrel.net\"::navigateToURL\n" +
               "        getlocal2\n" + Str("_blank") + "        callpropvoid \"kestrel.net\"::navigateToURL, 2\n";
    case Way::kSocket:
    case Way::kXMLSocket: {
        const bool xml = way == Way::kXMLSocket;
        return Listening(xml ? "XMLSocket" : "Socket", xml ? "onXmlConnect" : "onConnect") + "        getlocal1\n" +
               Str(host.c_str()) + "        pushint " + std::to_string(port) + "\n        callpropvoid connect, 2\n";
    }
    }
    return "";
}

class SandboxTable : public LoadingPlayerOf<PagePlayer> {
protected:
    SandboxTable() : LoadingPlayerOf<PagePlayer>(false) {
        macsysinfo::SetUIStringsFolder(KESTREL_UI_STRINGS);
        player_.verboseOutput = true;
        player_.consoleOutput = [this](const std::string& line) { console.push_back(line); };
    }
    ~SandboxTable() override { macsysinfo::SetUIStringsFolder(""); }

    // Plays the movie of `ctor` in the sandbox; a remote movie comes from `remoteUrl`.
    void Play(Sandbox sandbox, const std::string& ctor, const std::string& remoteUrl = "") {
        if (sandbox == Sandbox::kLocalTrusted) TrustCaseFolder();
        kestrel_api_test::MovieSpec spec;
        spec.source = kestrel_api_test::DocumentSource(ctor, kMembers);
        spec.version = 10;
        if (sandbox == Sandbox::kLocalWithNetwork) spec.fileAttributes = kestrel_api_test::kActionScript3 | kUseNetwork;
        ASSERT_EQ("", LoadMovieFile(Write("attacker.swf", kestrel_api_test::BuildMovie(spec)), file_, 0));
        if (sandbox == Sandbox::kRemote) {
            file_.movie.url = remoteUrl;
            file_.movie.securityContext.reset();
            ASSERT_TRUE(file_.movie.AssignSecurityContext());
        }
        ASSERT_NE(file_.movie.securityContext, nullptr);
        ASSERT_STREQ(file_.movie.securityContext->GetSandboxTypeString(), Name(sandbox));
        scripts_.FirstFrameDone();
    }
    bool Traced(const std::string& prefix) const {
        for (const std::string& t : traces)
            if (t.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // Serves the player until `done`, then a little longer for anything still on its way.
    void Serve(const std::function<bool()>& done, int boundMs) {
        auto pump = [this] {
            player_.PumpNetworkMessages(200);
            player_.intervalMgr->RunDueTimers();
            scripts_.FirstFrameDone();
            // The frame's end serves what its scripts asked to load or open.
            player_.ProcessURLQueue(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (!done() && std::chrono::steady_clock::now() < giveUp) pump();
        const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < settle) pump();
    }
    bool ConsoleHas(const std::string& text) const {
        for (const std::string& l : console)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    static constexpr uint32_t kUseNetwork = 0x01;
    std::vector<std::string> console;
};

struct OutCase {
    Sandbox sandbox;
    Way way;
    bool otherHost;  // the target is the listener under the other loopback name
    bool policy;     // the listener publishes policy files granting every domain
    bool arrives;
};

// What each sandbox lets out. Local-with-file content reaches no network at all (not even a
// policy request goes out); local-trusted content reaches everything; local-with-network and
// remote content need the target's policy file for data and sockets (remote content's own
// host excepted for data), while movies and pages they may reach without one.
std::vector<OutCase> OutCases() {
    std::vector<OutCase> cases;
    const Way ways[] = {Way::kGet,      Way::kPost,     Way::kURLStream, Way::kLoader,
                        Way::kSendToURL, Way::kNavigate, Way::kSocket,    Way::kXMLSocket};
    for (Way w : ways) {
        const bool socket = w == Way::kSocket || w == Way::kXMLSocket;
        const bool withoutPolicy = w == Way::kLoader || w == Way::kNavigate;
        for (bool policy : {false, true}) {
            cases.push_back({Sandbox::kLocalWithFile, w, false, policy, false});
            cases.push_back({Sandbox::kLocalTrusted, w, false, policy, true});
            cases.push_back({Sandbox::kLocalWithNetwork, w, false, policy, policy || withoutPolicy});
            cases.push_back({Sandbox::kRemote, w, false, policy, policy || withoutPolicy || !socket});
            cases.push_back({Sandbox::kRemote, w, true, policy, policy || withoutPolicy});
        }
    }
    return cases;
}

std::string CaseName(const OutCase& c) {
    return std::string(Name(c.sandbox)) + " " + Name(c.way) + (c.otherHost ? " to the other host name" : "") +
           (c.policy ? " with policy files" : " without policy files");
}

class WaysOut : public SandboxTable, public ::testing::WithParamInterface<OutCase> {};

TEST_P(WaysOut, ArriveExactlyWhereTheSandboxAllows) {
    const OutCase c = GetParam();
    SCOPED_TRACE(CaseName(c));
    RecordingListener listener(c.policy);
    ASSERT_NE(listener.port(), 0);
    const std::string movieHost = "127.0.0.1";
    const std::string target = c.otherHost ? "localhost" : movieHost;
    Play(c.sandbox, Attack(c.way, target, listener.port()),
         "http://" + movieHost + ":" + std::to_string(listener.port()) + "/attacker.swf");
    auto arrived = [&] {
        if (c.way == Way::kNavigate) {
            for (const std::string& u : player_.opened)
                if (u.find(kSecret) != std::string::npos) return true;
            return false;
        }
        return listener.Got(kSecret);
    };
    // The script's own events tell a refusal; sendToURL and pages tell none, and the player's
    // record of refused loads does.
    const size_t refusedBefore = player_.refusedLoads.size();
    Serve([&] { return arrived() || Traced("event") || Traced("caught") || player_.refusedLoads.size() > refusedBefore; },
          c.arrives ? 30000 : 5000);
    EXPECT_EQ(arrived(), c.arrives) << kestrel_api_test::Joined(traces);
    if (c.sandbox == Sandbox::kLocalWithFile && c.way == Way::kNavigate) {
        // The user may let a local movie open a page, which then carries nothing of the movie's.
        ASSERT_EQ(player_.opened.size(), 1u);
        EXPECT_EQ(player_.opened[0], "http://" + target + ":" + std::to_string(listener.port()) + "/page");
    } else if (c.sandbox == Sandbox::kLocalWithFile) {
        // Nothing at all, and the console says why.
        EXPECT_TRUE(listener.Received().empty());
        EXPECT_TRUE(ConsoleHas("*** Security Sandbox Violation ***")) << kestrel_api_test::Joined(console);
        EXPECT_TRUE(ConsoleHas("not permitted from file://")) << kestrel_api_test::Joined(console);
        EXPECT_TRUE(ConsoleHas("local-with-file sandbox may not reach the network")) << kestrel_api_test::Joined(console);
    }
    if (!c.arrives && c.way != Way::kNavigate) {
        EXPECT_FALSE(listener.GotAnythingButPolicyRequests());
    }
}

INSTANTIATE_TEST_SUITE_P(Sandboxes, WaysOut, ::testing::ValuesIn(OutCases()),
                         [](const ::testing::TestParamInfo<OutCase>& info) {
                             std::string n = CaseName(info.param);
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Ways in: a local file read with URLLoader (data) and with Loader (a movie).
struct InCase {
    Sandbox sandbox;
    bool asMovie;
    bool reads;
};

class WaysIn : public SandboxTable, public ::testing::WithParamInterface<InCase> {};

TEST_P(WaysIn, LocalFilesReachOnlyLocalMoviesThatMayReadThem) {
    const InCase c = GetParam();
    SCOPED_TRACE(std::string(Name(c.sandbox)) + (c.asMovie ? " Loader" : " URLLoader"));
    const std::string secret = Write("secret.txt", {'s', '3', 'c', 'r', '3', 't'});
    const std::string ctor =
        c.asMovie ? "        getlocal0\n" + Str(secret.c_str()) + "        callpropvoid loadMovie, 1\n"
                  : Listening("URLLoader") + Request(secret) +
                        "        getlocal1\n        getlocal2\n        callpropvoid load, 1\n";
    Play(c.sandbox, ctor, "http://127.0.0.1:1/attacker.swf");
    Serve([&] { return Traced("event") || Traced("caught"); }, 30000);
    if (c.asMovie) {
        // The file is no movie: a read one fails as content does, a refused one never opens.
        EXPECT_EQ(Traced("event ioError"), c.reads) << kestrel_api_test::Joined(traces);
    } else {
        EXPECT_EQ(Traced("event complete"), c.reads) << kestrel_api_test::Joined(traces);
    }
    EXPECT_EQ(Traced("event securityError") || Traced("caught"), !c.reads) << kestrel_api_test::Joined(traces);
    if (!c.reads) {
        EXPECT_TRUE(ConsoleHas("*** Security Sandbox Violation ***")) << kestrel_api_test::Joined(console);
        EXPECT_TRUE(ConsoleHas("Connection to " + secret + " halted")) << kestrel_api_test::Joined(console);
        EXPECT_EQ(ConsoleHas("may not read local files"), c.sandbox == Sandbox::kRemote)
            << kestrel_api_test::Joined(console);
    }
}

INSTANTIATE_TEST_SUITE_P(Sandboxes, WaysIn,
                         ::testing::Values(InCase{Sandbox::kLocalWithFile, false, true},
                                           InCase{Sandbox::kLocalTrusted, false, true},
                                           InCase{Sandbox::kLocalWithNetwork, false, false},
                                           InCase{Sandbox::kRemote, false, false},
                                           InCase{Sandbox::kLocalWithFile, true, true},
                                           InCase{Sandbox::kLocalTrusted, true, true},
                                           InCase{Sandbox::kLocalWithNetwork, true, true},
                                           InCase{Sandbox::kRemote, true, false}),
                         [](const ::testing::TestParamInfo<InCase>& info) {
                             return std::string(Name(info.param.sandbox)) + (info.param.asMovie ? "Loader" : "URLLoader");
                         });

}  // namespace

namespace {

// Traces "<who> <sandbox type>", then reads the local file `secret` with a URLLoader.
std::string TellSandboxThenRead(const char* who, const std::string& secret) {
    return "        findpropstrict trace\n" + Str(who) +
           "        getlex \"kestrel.system\"::Security\n        getproperty sandboxType\n        add\n"
           "        callpropvoid trace, 1\n" +
           Listening("URLLoader") + Request(secret) + "        getlocal1\n        getlocal2\n        callpropvoid load, 1\n";
}

TEST_F(SandboxTable, AMovieLoadedFromTheNetworkIsRemoteWhateverLoadedIt) {
    const std::string secret = Write("secret.txt", {'s', '3', 'c', 'r', '3', 't'});
    kestrel_api_test::MovieSpec child;
    child.source = kestrel_api_test::DocumentSource(TellSandboxThenRead("child ", secret), kMembers);
    child.version = 10;
    const std::vector<uint8_t> childBytes = kestrel_api_test::BuildMovie(child);
    LoopbackServer server({{"/child.swf", Ok(childBytes)}});
    ASSERT_NE(server.port(), 0);
    // The parent may reach the network and read nothing local with data loads.
    Play(Sandbox::kLocalWithNetwork, "        findpropstrict trace\n" + Str("parent ") +
                                         "        getlex \"kestrel.system\"::Security\n"
                                         "        getproperty sandboxType\n        add\n        callpropvoid trace, 1\n"
                                         "        getlocal0\n" +
                                         Str(server.Url("/child.swf").c_str()) + "        callpropvoid loadMovie, 1\n");
    Serve([&] { return Traced("event securityError") || Traced("event complete"); }, 30000);
    EXPECT_TRUE(Traced("parent localWithNetwork")) << kestrel_api_test::Joined(traces);
    EXPECT_TRUE(Traced("child remote")) << kestrel_api_test::Joined(traces);
    // Its code reads no local file.
    EXPECT_TRUE(Traced("event securityError")) << kestrel_api_test::Joined(traces);
    EXPECT_FALSE(Traced("event complete")) << kestrel_api_test::Joined(traces);
}

// A gateway connection posts its calls in the sandbox of the movie that made it, not the root's:
// a child from another host reaches its own host's gateway without a policy file, and is refused
// the root's host, which has none.
TEST_F(SandboxTable, RemotingCallsAreJudgedByTheMovieThatMadeTheConnection) {
    LoopbackServer server({});
    ASSERT_NE(server.port(), 0);
    const std::string other = "http://localhost:" + std::to_string(server.port());
    const std::string parent = "http://127.0.0.1:" + std::to_string(server.port());
    auto call = [](const std::string& gateway) {
        return "        findpropstrict \"kestrel.net\"::NetConnection\n"
               "        constructprop \"kestrel.net\"::NetConnection, 0\n        coerce_a\n        setlocal1\n"
               "        getlocal1\n" + Str(gateway.c_str()) + "        callpropvoid connect, 1\n"
               "        getlocal1\n" + Str("svc.any") + "        pushnull\n        callpropvoid call, 2\n";
    };
    kestrel_api_test::MovieSpec child;
    child.source = kestrel_api_test::DocumentSource(call(other + "/gateway") + call(parent + "/far"), kMembers);
    child.version = 10;
    server.Answer("/child.swf", Ok(kestrel_api_test::BuildMovie(child)));
    Play(Sandbox::kRemote, "        getlocal0\n" + Str((other + "/child.swf").c_str()) + "        callpropvoid loadMovie, 1\n",
         parent + "/parent.swf");
    auto refused = [&](const char* path) {
        for (const CorePlayer::RefusedLoad& r : player_.refusedLoads)
            if (r.url.find(path) != std::string::npos) return true;
        return false;
    };
    Serve([&] { return server.CountFor("/gateway") == 1 && (refused("/far") || server.CountFor("/far") > 0); }, 30000);
    EXPECT_EQ(1u, server.CountFor("/gateway")) << "the connection's own host is its to call";
    EXPECT_EQ(0u, server.CountFor("/far")) << "the root's host is not the child's to call";
}

// A loader and what it loaded trust each other only as far as their sandboxes let them: a
// trusted local movie and a local child share everything; a movie from the network shares
// nothing with a local movie that may reach the network.
class LoaderTrust : public SandboxTable {
protected:
    void ExpectTrust(Sandbox sandbox, bool remote, const char* expected) {
        kestrel_api_test::MovieSpec child;
        child.source = kestrel_api_test::DocumentSource("");
        child.version = 10;
        const std::vector<uint8_t> childBytes = kestrel_api_test::BuildMovie(child);
        LoopbackServer server({{"/child.swf", Ok(childBytes)}});
        ASSERT_NE(server.port(), 0);
        const std::string url = remote ? server.Url("/child.swf") : Write("child.swf", childBytes);
        Play(sandbox, "        getlocal0\n" + Str(url.c_str()) + "        callpropvoid loadMovieTellingTrust, 1\n");
        Serve([&] { return Traced("trust"); }, 30000);
        EXPECT_TRUE(Traced(expected)) << kestrel_api_test::Joined(traces);
    }
};

TEST_F(LoaderTrust, ALocalChildOfATrustedMovieSharesEverything) {
    ExpectTrust(Sandbox::kLocalTrusted, false, "trust true true true");
}

TEST_F(LoaderTrust, AChildFromTheNetworkSharesNothingWithALocalMovie) {
    ExpectTrust(Sandbox::kLocalWithNetwork, true, "trust false false false");
}

}  // namespace
