// XMLSocket through the player's sockets against a loopback server of the case's own:
// connect, zero-terminated sends and messages (also split across receives), onXML, the peer's
// close, a quiet close, and the failures: nothing listening (told only at the deadline), a
// port above 65535, a wrong argument count.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/OneConnectionServer.h"
#include "kestrel/avm1/XMLSocketLink.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"

namespace {

namespace at = avm1test;

// A server for one connection: it keeps every message it receives and answers each with the
// chunks the case gives for it (sent with a pause between them); "quit" makes it close.
class MessageServer {
public:
    using Answers = std::vector<std::pair<std::string, std::vector<std::string>>>;
    // On a port of its own of the loopback address given, or on the port given.
    explicit MessageServer(Answers answers, const char* address = "127.0.0.1", int port = 0)
        : answers_(std::move(answers)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, address, &a.sin_addr);
        socklen_t n = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~MessageServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    std::vector<std::string> Received() {
        std::lock_guard<std::mutex> hold(mutex_);
        return received_;
    }

private:
    bool Wait(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) return true;
        }
        return false;
    }
    void Serve() {
        if (!Wait(fd_)) return;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::string pending;
        char buffer[512];
        bool open = true;
        while (open && Wait(c)) {
            const ssize_t n = ::read(c, buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, size_t(n));
            for (size_t zero; open && (zero = pending.find('\0')) != std::string::npos;) {
                const std::string message = pending.substr(0, zero);
                pending.erase(0, zero + 1);
                {
                    std::lock_guard<std::mutex> hold(mutex_);
                    received_.push_back(message);
                }
                if (message == "quit") open = false;
                for (const auto& [asked, chunks] : answers_) {
                    if (asked != message) continue;
                    for (const std::string& chunk : chunks) {
                        if (::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) open = false;
                        std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    }
                }
            }
        }
        ::close(c);
    }

    Answers answers_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> received_;
};

// A socket policy server for one connection: it answers the policy request with `reply` and a
// zero byte.
MessageServer::Answers PolicyAnswer(const std::string& reply) {
    return {{"<policy-file-request/>", {reply + std::string(1, '\0')}}};
}

at::Code SockText(std::string s) {
    return [s](swftest::ActionAssembler& a) { a.Str(s); };
}
at::Code SockJoin(at::Code a, at::Code b) { return at::Op2(std::move(a), std::move(b), avm1::kActionAdd2); }
at::Code SockInt(int32_t v) {
    return [v](swftest::ActionAssembler& a) { a.Int(v); };
}
// A handler that traces `label` and its one argument (or nothing more).
at::Code SockTracer(const std::string& label, bool withArgument) {
    return withArgument ? at::Fn({"v"}, at::Out(SockJoin(SockText(label + " "), at::Var("v"))))
                        : at::Fn({}, at::Out(SockText(label)));
}

// A message's text: as it came before version 6; from then on UTF-16 behind a byte-order mark
// becomes UTF-8 (an odd last byte is no unit), and anything else stays as it came.
TEST(XMLSocketMessageText, FollowsTheMoviesVersionAndTheByteOrderMark) {
    const std::string han = "\xE4\xB8\xAD";
    struct Case {
        std::string bytes;
        int32_t version;
        std::string text;
    } cases[] = {
        {"\xFE\xFF\x4E\x2D", 5, "\xFE\xFF\x4E\x2D"},
        {"\xFE\xFF\x4E\x2D", 6, han},
        {"\xFF\xFE\x2D\x4E", 6, han},
        {"\xFE\xFF\x4E\x2D\x41", 6, han},
        {"\xFE", 6, "\xFE"},
        {"abc", 6, "abc"},
        {"", 6, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, avm1::SocketMessageText(c.bytes, c.version, false)) << c.version << " " << c.bytes.size();
}

class XMLSockets : public LoadingPlayer {
protected:
    explicit XMLSockets(bool trusted = true) : LoadingPlayer(trusted) {}
    void Start(const at::Code& script) {
        swftest::ActionAssembler a;
        script(a);
        Play(::Parent(a));
    }
    // Plays the script as a movie that came from http://127.0.0.1/ (the remote sandbox).
    // `ready` runs once the movie is in place, before its script.
    void StartFromTheNetwork(const at::Code& script, const std::function<void()>& ready = {}, int version = 8) {
        swftest::ActionAssembler a;
        script(a);
        ASSERT_EQ("", LoadMovieFile(Write("parent.swf", ::Parent(a, version)), file_, 0));
        file_.movie.url = "http://127.0.0.1/parent.swf";
        file_.movie.securityContext.reset();
        ASSERT_TRUE(file_.movie.AssignSecurityContext());
        if (ready) ready();
        scripts_.FirstFrameDone();
    }
    bool Seen(const std::string& line) const {
        for (const std::string& t : traces)
            if (t == line) return true;
        return false;
    }
    // A socket "x" with handlers that trace what it hears.
    static at::Code Socket(bool xmlHandler) {
        at::Code x = at::Var("x");
        std::vector<at::Code> parts = {
            at::Let("x", at::New("XMLSocket", {})),
            at::Put(
                x, SockText("onConnect"),
                at::Fn({"ok"},
                       at::Seq({at::Out(SockJoin(SockText("connect "), at::Var("ok"))),
                                at::Do(at::Call(at::Var("this"), "send", {SockText("hello"), SockText(" world")}))}))),
            at::Put(x, SockText("onClose"), SockTracer("close", false))};
        if (xmlHandler)
            parts.push_back(at::Put(
                x, SockText("onXML"),
                at::Fn({"doc"},
                       at::Out(SockJoin(SockText("xml "), at::Get(at::Get(at::Var("doc"), SockText("firstChild")),
                                                                  SockText("nodeName")))))));
        else
            parts.push_back(at::Put(x, SockText("onData"), SockTracer("data", true)));
        return at::Seq(parts);
    }
};

TEST_F(XMLSockets, ExchangesZeroTerminatedMessagesSplitAnyWay) {
    MessageServer server({{"hello world",
                           {"ab", std::string("c\0", 2) + std::string("\0<a>x</a>\0tai", 13), "l", std::string("\0", 1),
                            // UTF-16 with a byte-order mark, big-endian and little-endian.
                            std::string("\xFE\xFF\x4E\x2D\0\xFF\xFE\x2D\x4E\0", 10)}}});
    ASSERT_NE(0, server.port());
    Start(at::Seq({Socket(false), at::Out(SockJoin(SockText("connect call "),
                                                   at::Call(at::Var("x"), "connect",
                                                            {SockText("127.0.0.1"), SockInt(server.port())})))}));
    ServeUntil([&] { return traces.size() >= 8; });
    EXPECT_EQ((std::vector<std::string>{"connect call true", "connect true", "data abc", "data ", "data <a>x</a>",
                                        "data tail", "data \xE4\xB8\xAD", "data \xE4\xB8\xAD"}),
              traces);
    EXPECT_EQ((std::vector<std::string>{"hello world"}), server.Received());
}

TEST_F(XMLSockets, MessagesBecomeXmlForOnXmlAndThePeerCloseIsHeard) {
    MessageServer server({{"hello world", {std::string("<greeting/>\0", 12)}}, {"quit", {}}});
    ASSERT_NE(0, server.port());
    at::Code x = at::Var("x");
    Start(at::Seq(
        {Socket(true),
         // After the document, the socket asks the server to close.
         at::Put(x, SockText("onXML"),
                 at::Fn({"doc"}, at::Seq({at::Out(SockJoin(SockText("xml "),
                                                           at::Get(at::Get(at::Var("doc"), SockText("firstChild")),
                                                                   SockText("nodeName")))),
                                          at::Do(at::Call(at::Var("this"), "send", {SockText("quit")}))}))),
         at::Do(at::Call(x, "connect", {SockText("127.0.0.1"), SockInt(server.port())}))}));
    ServeUntil([&] { return Seen("close"); });
    EXPECT_EQ((std::vector<std::string>{"connect true", "xml greeting", "close"}), traces);
    EXPECT_EQ((std::vector<std::string>{"hello world", "quit"}), server.Received());
}

// While a modal dialog holds the player, its sockets are not served: the connect and what the
// server sent wait, and come once the dialog has gone.
TEST_F(XMLSockets, ASuspendedPlayerLeavesItsSocketsWaiting) {
    MessageServer server({{"hello world", {std::string("hi", 3)}}});
    ASSERT_NE(0, server.port());
    player_.timerSuspendCount = 1;
    Start(at::Seq({Socket(false), at::Do(at::Call(at::Var("x"), "connect", {SockText("127.0.0.1"), SockInt(server.port())}))}));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until) {
        player_.PumpNetworkMessages(10);
        scripts_.FirstFrameDone();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(traces.empty()) << ::testing::PrintToString(traces);
    player_.timerSuspendCount = 0;
    ServeUntil([&] { return Seen("data hi"); });
    EXPECT_EQ((std::vector<std::string>{"connect true", "data hi"}), traces);
}

// A movie that asks for the system code page (here Windows Latin 1) sends its text in it and
// reads the server's messages in it.
TEST_F(XMLSockets, TheSystemCodePageCarriesTheTextWhenTheMovieAsksForIt) {
    const char* all = std::getenv("LC_ALL");
    const std::string savedAll = all ? all : "";
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    MessageServer server({{"caf\xE9", {std::string("\xE9t\xE9\0", 4)}}});
    ASSERT_NE(0, server.port());
    at::Code x = at::Var("x");
    Start(at::Seq({at::Put(at::Var("System"), SockText("useCodepage"), [](swftest::ActionAssembler& a) { a.Bool(true); }), at::Let("x", at::New("XMLSocket", {})),
                   at::Put(x, SockText("onConnect"),
                           at::Fn({"ok"}, at::Do(at::Call(at::Var("this"), "send", {SockText("caf\xC3\xA9")})))),
                   at::Put(x, SockText("onData"), SockTracer("data", true)),
                   at::Do(at::Call(x, "connect", {SockText("127.0.0.1"), SockInt(server.port())}))}));
    ServeUntil([&] { return !traces.empty(); });
    EXPECT_EQ((std::vector<std::string>{"data \xC3\xA9t\xC3\xA9"}), traces);
    EXPECT_EQ((std::vector<std::string>{"caf\xE9"}), server.Received());
    if (all)
        ::setenv("LC_ALL", savedAll.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
}

TEST_F(XMLSockets, AQuietCloseTellsNothing) {
    MessageServer server({{"hello world", {std::string("first\0", 6), std::string("late\0", 5)}}});
    ASSERT_NE(0, server.port());
    at::Code x = at::Var("x");
    // The first message closes the socket: neither the later one nor a close is heard.
    Start(at::Seq({Socket(false),
                   at::Put(x, SockText("onData"),
                           at::Fn({"v"}, at::Seq({at::Out(SockJoin(SockText("data "), at::Var("v"))),
                                                  at::Do(at::Call(at::Var("this"), "close"))}))),
                   at::Do(at::Call(x, "connect", {SockText("127.0.0.1"), SockInt(server.port())}))}));
    ServeUntil([&] { return Seen("data first"); });
    // Time for the later message and the server's close to come, had the socket stayed.
    for (int i = 0; i < 20; ++i) {
        player_.PumpNetworkMessages(10);
        scripts_.FirstFrameDone();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ((std::vector<std::string>{"connect true", "data first"}), traces);
}

// A movie from the network needs the host's socket policy: where no policy server answers
// (the master's port has none, the target port is asked and stays silent) it connects to
// nothing, even where a server listens; that server hears only the policy request.
TEST_F(XMLSockets, AMovieFromTheNetworkConnectsToNothing) {
    MessageServer server({{"hello world", {std::string("never")}}});
    ASSERT_NE(0, server.port());
    player_.policyFiles.masterSocketPort = UnusedPort();
    at::Code x = at::Var("x");
    StartFromTheNetwork(at::Seq({Socket(false), at::Put(x, SockText("timeout"), SockInt(100)),
                                 at::Do(at::Call(x, "connect", {SockText("127.0.0.1"), SockInt(server.port())}))}));
    ServeUntil([&] { return Seen("connect false"); });
    EXPECT_EQ((std::vector<std::string>{"connect false"}), traces);
    EXPECT_EQ((std::vector<std::string>{"<policy-file-request/>"}), server.Received());
}

// The host's master socket policy (served here from a port of the case's own instead of 843)
// grants the movie's port: the movie from the network connects and talks.
TEST_F(XMLSockets, ASocketPolicyServerLetsAMovieFromTheNetworkConnect) {
    MessageServer server({{"hello world", {std::string("hi", 3)}}});
    ASSERT_NE(0, server.port());
    MessageServer policy(PolicyAnswer("<cross-domain-policy><allow-access-from domain=\"127.0.0.1\" to-ports=\"" +
                                      std::to_string(server.port()) + "\"/></cross-domain-policy>"));
    ASSERT_NE(0, policy.port());
    player_.policyFiles.masterSocketPort = policy.port();
    StartFromTheNetwork(at::Seq(
        {Socket(false), at::Do(at::Call(at::Var("x"), "connect", {SockText("127.0.0.1"), SockInt(server.port())}))}));
    ServeUntil([&] { return Seen("data hi"); });
    EXPECT_EQ((std::vector<std::string>{"connect true", "data hi"}), traces);
    EXPECT_EQ((std::vector<std::string>{"<policy-file-request/>"}), policy.Received());
    EXPECT_EQ((std::vector<std::string>{"hello world"}), server.Received());
}

// A master that grants other ports only, and a target port that gives no policy: refused.
TEST_F(XMLSockets, ASocketPolicyForOtherPortsRefuses) {
    MessageServer server({{"hello world", {std::string("hi", 3)}}});
    ASSERT_NE(0, server.port());
    MessageServer policy(
        PolicyAnswer("<cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"1024\"/></cross-domain-policy>"));
    ASSERT_NE(0, policy.port());
    player_.policyFiles.masterSocketPort = policy.port();
    at::Code x = at::Var("x");
    // The target port answers no policy: a deadline shorter than the default ends the wait for
    // one, long enough for the master's answer to come first on a loaded machine.
    StartFromTheNetwork(at::Seq({Socket(false), at::Put(x, SockText("timeout"), SockInt(1000)),
                                 at::Do(at::Call(x, "connect", {SockText("127.0.0.1"), SockInt(server.port())}))}));
    ServeUntil([&] { return Seen("connect false"); });
    EXPECT_EQ((std::vector<std::string>{"connect false"}), traces);
    EXPECT_EQ((std::vector<std::string>{"<policy-file-request/>"}), server.Received());
}

// Master socket policies that cannot be read: refused as soon as that shows, the movie
// connects to nothing, and the log says why.
class SocketPolicyReplies : public XMLSockets {
protected:
    void Run(const std::vector<std::string>& chunks, const std::string& logPrefix) {
        MessageServer server({{"hello world", {std::string("hi", 3)}}});
        ASSERT_NE(0, server.port());
        MessageServer policy({{"<policy-file-request/>", chunks}});
        ASSERT_NE(0, policy.port());
        player_.policyFiles.masterSocketPort = policy.port();
        at::Code x = at::Var("x");
        StartFromTheNetwork(at::Seq({Socket(false), at::Put(x, SockText("timeout"), SockInt(1000)),
                                     at::Do(at::Call(x, "connect", {SockText("127.0.0.1"), SockInt(server.port())}))}));
        const std::string logged = logPrefix + std::to_string(policy.port());
        auto seenLog = [&] {
            return std::find(player_.policyLog.begin(), player_.policyLog.end(), logged) != player_.policyLog.end();
        };
        ServeUntil([&] { return Seen("connect false") && seenLog(); });
        EXPECT_EQ((std::vector<std::string>{"connect false"}), traces);
        EXPECT_TRUE(seenLog()) << logged;
        for (const std::string& m : server.Received()) EXPECT_EQ("<policy-file-request/>", m);
    }
};

// A document that goes on past 20,000 bytes without its zero byte.
TEST_F(SocketPolicyReplies, AnOversizedReplyIsRefused) {
    std::vector<std::string> chunks(30, std::string(1000, ' '));
    chunks.insert(chunks.begin(), "<cross-domain-policy>");
    Run(chunks, "3 83 xmlsocket://127.0.0.1:");
}

// A server that answers like a web server.
TEST_F(SocketPolicyReplies, AWebServersAnswerIsRefusedAtItsFirstChunk) {
    Run({"HTTP/1.1 400 Bad Request\r\n\r\n"}, "2 56 xmlsocket://127.0.0.1:");
}

// A policy location the movie names (System.security.loadPolicyFile) is read once the host's
// master, on a port where nothing listens, has failed; it grants the movie's port.
TEST_F(XMLSockets, APolicyLocationTheMovieNamesIsAsked) {
    MessageServer server({{"hello world", {std::string("hi", 3)}}});
    ASSERT_NE(0, server.port());
    MessageServer policy(PolicyAnswer("<cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"" +
                                      std::to_string(server.port()) + "\"/></cross-domain-policy>"));
    ASSERT_NE(0, policy.port());
    // A port of this case's own that nobody listens on stands for 843.
    player_.policyFiles.masterSocketPort = UnusedPort();
    ASSERT_NE(0, player_.policyFiles.masterSocketPort);
    at::Code security = at::Get(at::Var("System"), SockText("security"));
    StartFromTheNetwork(at::Seq(
        {at::Out(SockJoin(SockText("named "),
                          at::Call(security, "loadPolicyFile",
                                   {SockText("xmlsocket://127.0.0.1:" + std::to_string(policy.port()))}))),
         Socket(false), at::Do(at::Call(at::Var("x"), "connect", {SockText("127.0.0.1"), SockInt(server.port())}))}));
    ServeUntil([&] { return Seen("data hi"); });
    EXPECT_EQ((std::vector<std::string>{"named true", "connect true", "data hi"}), traces);
    EXPECT_EQ((std::vector<std::string>{"<policy-file-request/>"}), policy.Received());
}

// A movie of version 6 whose administrator lets the legacy domain rule decide what no policy
// grants: a privileged port of its own host, which answers no valid policy, is judged by the
// exact rules alone and refused.
TEST_F(XMLSockets, APrivilegedPortIsNeverGrantedByTheLegacyDomainRule) {
    std::unique_ptr<MessageServer> server;
    for (int port = 1023; port >= 900 && (!server || server->port() == 0); --port)
        server = std::make_unique<MessageServer>(
            PolicyAnswer("no policy here"),
            "127.0.0.1", port);
    ASSERT_NE(0, server->port()) << "no privileged port free to listen on";
    player_.policyFiles.masterSocketPort = UnusedPort();
    player_.security.legacyDomainMatching = SecurityDomain::kAllowed;
    at::Code x = at::Var("x");
    StartFromTheNetwork(at::Seq({Socket(false), at::Put(x, SockText("timeout"), SockInt(5000)),
                                 at::Do(at::Call(x, "connect", {SockText("127.0.0.1"), SockInt(server->port())}))}),
                        {}, 6);
    ServeUntil([&] { return Seen("connect false") || Seen("connect true"); });
    EXPECT_EQ((std::vector<std::string>{"connect false"}), traces);
    EXPECT_EQ((std::vector<std::string>{"<policy-file-request/>"}), server->Received());
}

TEST_F(XMLSockets, AFailedConnectIsToldAtTheDeadline) {
    const int port = UnusedPort();
    ASSERT_NE(0, port);
    at::Code x = at::Var("x");
    const auto began = std::chrono::steady_clock::now();
    Start(at::Seq({Socket(false), at::Put(x, SockText("timeout"), SockInt(100)),
                   at::Do(at::Call(x, "connect", {SockText("127.0.0.1"), SockInt(port)}))}));
    ServeUntil([&] { return Seen("connect false"); });
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(250));
    EXPECT_EQ((std::vector<std::string>{"connect false"}), traces);
}

// Only a port above 65535 makes connect say false: a missing port (which converts to 0), one
// that is no number, and a negative one start a connect that reaches nothing, so the movie
// hears of it at the deadline.
TEST_F(XMLSockets, APortNamingNoServerFailsAtTheDeadline) {
    struct Case {
        const char* name;
        at::Code port;
    } cases[] = {
        {"missing", [](swftest::ActionAssembler& a) { a.Undefined(); }},
        {"text", SockText("abc")},
        {"negative", SockInt(-5)},
    };
    std::vector<at::Code> script;
    for (const Case& c : cases) {
        at::Code s = at::Var(c.name);
        script.push_back(at::Let(c.name, at::New("XMLSocket", {})));
        script.push_back(at::Put(s, SockText("timeout"), SockInt(250)));
        script.push_back(at::Put(s, SockText("onConnect"), SockTracer(std::string(c.name) + " connect", true)));
        script.push_back(at::Out(SockJoin(SockText(std::string(c.name) + " call "),
                                          at::Call(s, "connect", {SockText("127.0.0.1"), c.port}))));
    }
    Start(at::Seq(script));
    ServeUntil([&] { return traces.size() >= 2 * std::size(cases); });
    std::vector<std::string> heard = traces;
    std::sort(heard.begin() + std::size(cases), heard.end());
    EXPECT_EQ((std::vector<std::string>{"missing call true", "text call true", "negative call true",
                                        "missing connect false", "negative connect false", "text connect false"}),
              heard);
}

// With sockets turned off by the administrator, a movie connects only to the hosts the
// configuration still names; any other connect fails at its deadline and the server hears
// nothing.
TEST_F(XMLSockets, SocketsTurnedOffReachNoHostTheAdministratorLeftOut) {
    MessageServer server({{"hello world", {std::string("hi\0", 3)}}});
    ASSERT_NE(0, server.port());
    globals_.ApplySetting("DisableSockets", "1");
    globals_.ApplySetting("EnableSocketsTo", "other.example");
    at::Code x = at::Var("x");
    Start(at::Seq({Socket(false), at::Put(x, SockText("timeout"), SockInt(250)),
                   at::Do(at::Call(x, "connect", {SockText("127.0.0.1"), SockInt(server.port())}))}));
    ServeUntil([&] { return Seen("connect false"); });
    EXPECT_EQ((std::vector<std::string>{"connect false"}), traces);
    EXPECT_TRUE(server.Received().empty());
}

TEST_F(XMLSockets, SocketsTurnedOffStillReachTheHostsTheAdministratorNames) {
    MessageServer server({{"hello world", {std::string("hi\0", 3)}}});
    ASSERT_NE(0, server.port());
    globals_.ApplySetting("DisableSockets", "1");
    globals_.ApplySetting("EnableSocketsTo", "other.example");
    globals_.ApplySetting("EnableSocketsTo", "127.0.0.1");
    Start(at::Seq({Socket(false), at::Do(at::Call(at::Var("x"), "connect", {SockText("127.0.0.1"), SockInt(server.port())}))}));
    ServeUntil([&] { return Seen("data hi"); });
    EXPECT_EQ((std::vector<std::string>{"connect true", "data hi"}), traces);
}

// While the sandbox waits for the host's policy, the object keeps its first connect and takes
// no other; the first then goes ahead.
TEST_F(XMLSockets, ASecondConnectWhileTheSandboxWeighsTheFirstIsRefused) {
    MessageServer server({{"hello world", {std::string("hi", 3)}}});
    ASSERT_NE(0, server.port());
    MessageServer policy(PolicyAnswer("<cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"" +
                                      std::to_string(server.port()) + "\"/></cross-domain-policy>"));
    ASSERT_NE(0, policy.port());
    player_.policyFiles.masterSocketPort = policy.port();
    at::Code x = at::Var("x");
    auto connect = [&](const char* label) {
        return at::Out(SockJoin(SockText(std::string(label) + " "),
                                at::Call(x, "connect", {SockText("127.0.0.1"), SockInt(server.port())})));
    };
    StartFromTheNetwork(at::Seq({Socket(false), connect("first"), connect("second")}));
    ServeUntil([&] { return Seen("data hi"); });
    EXPECT_EQ((std::vector<std::string>{"first true", "second false", "connect true", "data hi"}), traces);
    EXPECT_EQ((std::vector<std::string>{"hello world"}), server.Received());
}

// Servers of "localhost" at 127.0.0.2, where the host's record says its policy server was
// reached, and at 127.0.0.1, where the name leads.
class XMLSocketAddresses : public XMLSockets {
protected:
    // A port free on both addresses.
    static int PortOnBoth() {
        for (int tries = 0; tries < 20; ++tries) {
            const int port = UnusedPort();
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
            const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            if (fd >= 0) ::close(fd);
            if (free && port != 0) return port;
        }
        return 0;
    }
    static std::string Grant(int port) {
        return "<cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"" + std::to_string(port) +
               "\"/></cross-domain-policy>";
    }
    void Connect(int port) {
        StartFromTheNetwork(
            at::Seq({Socket(false), at::Do(at::Call(at::Var("x"), "connect", {SockText("localhost"), SockInt(port)}))}),
            [this] {
                // The table keeps a host's record while someone holds it.
                record_ = player_.contextTable.FindOrAddRemoteDomain("localhost");
                record_->address = "127.0.0.2";
            });
    }
    // The policy server of "localhost" at 127.0.0.2 granting a port, the server of that port
    // at `serverAddress`, with `policyWhereTheNameLeads` a policy server granting it at
    // 127.0.0.1 too, and the movie connecting to it by name; what each server received goes
    // to received_ (the policy server at 127.0.0.2, the port's server, the one at 127.0.0.1).
    void Run(const char* serverAddress, bool policyWhereTheNameLeads = false) {
        const int master = PortOnBoth(), port = PortOnBoth();
        ASSERT_NE(0, master);
        ASSERT_NE(0, port);
        port_ = port;
        MessageServer policy(PolicyAnswer(Grant(port)), "127.0.0.2", master);
        MessageServer server({{"hello world", {std::string("hi", 3)}}}, serverAddress, port);
        std::unique_ptr<MessageServer> named;
        if (policyWhereTheNameLeads) named = std::make_unique<MessageServer>(PolicyAnswer(Grant(port)), "127.0.0.1", master);
        ASSERT_EQ(master, policy.port());
        ASSERT_EQ(port, server.port());
        if (named) ASSERT_EQ(master, named->port());
        player_.policyFiles.masterSocketPort = master;
        Connect(port);
        ServeUntil([&] { return Seen("data hi") || Seen("connect false"); });
        received_ = {policy.Received(), server.Received(), named ? named->Received() : std::vector<std::string>{}};
    }
    std::shared_ptr<SecurityDomain> record_;
    std::vector<std::vector<std::string>> received_{3};
    int port_ = 0;
};

// The connection goes where the policy came from, not wherever the name leads now.
TEST_F(XMLSocketAddresses, TheConnectGoesToTheAddressThePolicyCameFrom) {
    Run("127.0.0.2");
    EXPECT_EQ((std::vector<std::string>{"connect true", "data hi"}), traces);
    EXPECT_EQ((std::vector<std::string>{"hello world"}), received_[1]);
}

// A recorded address where the policy server answers but nothing serves the port any more:
// the sandbox is asked again without the record, and the policy of the server the name leads
// to now is read before the connect goes there.
TEST_F(XMLSocketAddresses, AStaleRecordedAddressIsTriedAgainByName) {
    Run("127.0.0.1", true);
    EXPECT_EQ((std::vector<std::string>{"connect true", "data hi"}), traces);
    EXPECT_EQ((std::vector<std::string>{"<policy-file-request/>"}), received_[0]);
    EXPECT_EQ((std::vector<std::string>{"hello world"}), received_[1]);
    EXPECT_EQ((std::vector<std::string>{"<policy-file-request/>"}), received_[2]);
}

// The old server's policy does not speak for the server the name leads to now: without a
// policy there, the socket is refused (the movie hears it at its deadline) and that server
// hears only the policy request.
TEST_F(XMLSocketAddresses, TheOldServersPolicyDoesNotLetTheRetryByNameGo) {
    Run("127.0.0.1");
    EXPECT_EQ((std::vector<std::string>{"connect false"}), traces);
    EXPECT_NE(std::find(player_.policyLog.begin(), player_.policyLog.end(),
                        "3 88 xmlsocket://localhost:" + std::to_string(port_) + "|http://127.0.0.1/parent.swf"),
              player_.policyLog.end());
    EXPECT_EQ((std::vector<std::string>{"<policy-file-request/>"}), received_[0]);
    EXPECT_EQ((std::vector<std::string>{"<policy-file-request/>"}), received_[1]);
}

// A local movie that may not reach the network: connect says false at once, and no onConnect
// comes, not even at the deadline.
class UntrustedXMLSockets : public XMLSockets {
protected:
    UntrustedXMLSockets() : XMLSockets(false) {}
};

TEST_F(UntrustedXMLSockets, AMovieThatMayNotReachTheNetworkIsToldAtOnce) {
    MessageServer server({{"hello world", {std::string("hi", 3)}}});
    ASSERT_NE(0, server.port());
    at::Code x = at::Var("x");
    Start(at::Seq({Socket(false), at::Put(x, SockText("timeout"), SockInt(250)),
                   at::Out(SockJoin(SockText("connect call "),
                                    at::Call(x, "connect", {SockText("127.0.0.1"), SockInt(server.port())})))}));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < until) {
        player_.PumpNetworkMessages(10);
        scripts_.FirstFrameDone();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ((std::vector<std::string>{"connect call false"}), traces);
    EXPECT_TRUE(server.Received().empty());
}

TEST_F(XMLSockets, BadArgumentsAndTheTimeoutMembers) {
    at::Code x = at::Var("x");
    auto out = [](const char* label, at::Code v) {
        return at::Out(SockJoin(SockText(std::string(label) + " "), std::move(v)));
    };
    Start(at::Seq({at::Let("x", at::New("XMLSocket", {})),
                   out("port", at::Call(x, "connect", {SockText("127.0.0.1"), SockInt(70000)})),
                   // The warning names the port as connect read it: the whole number.
                   out("fraction", at::Call(x, "connect",
                                            {SockText("127.0.0.1"), [](swftest::ActionAssembler& a) { a.Double(70001.75); }})),
                   out("one", at::Call(x, "connect", {SockText("127.0.0.1")})), out("none", at::Call(x, "getTimeout")),
                   at::Do(at::Call(x, "setTimeout", {SockInt(500)})), out("set", at::Get(x, SockText("timeout")))}));
    ASSERT_EQ(7u, traces.size()) << ::testing::PrintToString(traces);
    EXPECT_NE(traces[0].find("65535"), std::string::npos) << traces[0];
    EXPECT_NE(traces[0].find("70000"), std::string::npos) << traces[0];
    EXPECT_NE(traces[2].find("65535: 70001"), std::string::npos) << traces[2];
    EXPECT_EQ(traces[2].find("70001.75"), std::string::npos) << traces[2];
    EXPECT_EQ((std::vector<std::string>{"port false", "fraction false", "one false", "none undefined", "set 500"}),
              (std::vector<std::string>{traces[1], traces[3], traces[4], traces[5], traces[6]}));
}

}  // namespace
