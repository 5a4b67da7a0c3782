// The local channels of ASnative(2341, ...) against a peer of the test on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/avm1/tests/TestSecurityContexts.h"

namespace {

using namespace avm1test;

// A peer on 127.0.0.1 that answers each zero-ended request with "re:" and the request, and a
// zero byte; a request "quiet" gets "half" without the zero byte, and the peer closes; a
// request "mute" gets nothing, and the peer waits for the other side to close.
class ChannelPeer {
public:
    ChannelPeer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), n) == 0 && ::listen(listener_, 4) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ChannelPeer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }

private:
    void Serve() {
        for (;;) {
            const int s = ::accept(listener_, nullptr, nullptr);
            if (s < 0) return;
            ++accepted_;
            std::string request;
            char c = 0;
            while (::recv(s, &c, 1, 0) == 1) {
                if (c != '\0') {
                    request.push_back(c);
                    continue;
                }
                if (request == "mute") {
                    while (::recv(s, &c, 1, 0) > 0) {
                    }
                    break;
                }
                const bool quiet = request == "quiet";
                const std::string reply = quiet ? std::string("half") : "re:" + request + std::string(1, '\0');
                ::send(s, reply.data(), reply.size(), MSG_NOSIGNAL);
                request.clear();
                if (quiet) break;
            }
            ::close(s);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// ASnative(2341, index)(args...).
Code Channel(int32_t index, std::vector<Code> args) {
    return [=](ActionAssembler& a) {
        for (size_t i = args.size(); i-- > 0;) args[i](a);
        a.Int(int32_t(args.size()));
        Call(Var("ASnative"), "call", {N, I(2341), I(index)})(a);
        a.Undefined().Op(kActionCallMethod);
    };
}

TEST(LocalChannelNatives, RequestsGetTheirRepliesOverTheLocalChannel) {
    ChannelPeer peer;
    ASSERT_NE(peer.port(), 0);
    const int port = peer.port();
    ActionAssembler a;
    Seq({Out(TypeOf(Call(Var("ASnative"), "call", {N, I(2341), I(5)}))),
         Out(TypeOf(Call(Var("ASnative"), "call", {N, I(99), I(0)}))), Out(Channel(5, {I(80)})),
         Out(Channel(19, {I(port), S("early")})), Out(Channel(5, {I(port)})), Out(Channel(5, {I(port)})),
         Out(Channel(19, {I(port), S("ping")})), Out(Channel(19, {D(port + 0.7), I(12)})),
         Out(Channel(19, {I(port), S("quiet")})), Out(Channel(1, {I(port)})), Out(Channel(5, {I(port)})),
         Out(Channel(1, {I(port)})), Out(Channel(1, {I(port)})), Out(Channel(7, {I(port)}))})(a);
    // The channel is open, then taken again; a reply without its zero byte ends with the peer's
    // close, and the channel with it.
    EXPECT_EQ(RunProgram(a, 8),
              "function\nundefined\nfalse\n\ntrue\nfalse\nre:ping\nre:12\nhalf\nfalse\ntrue\ntrue\nfalse\nundefined\n");
}

// A movie from the web (or any sandbox but local-trusted) opens no channel and sends nothing
// over one.
TEST(LocalChannelNatives, OnlyTrustedContentReachesThePrograms) {
    ChannelPeer peer;
    ASSERT_NE(peer.port(), 0);
    TestSecurityContexts contexts;
    ActionAssembler a;
    Seq({Out(Channel(5, {I(peer.port())})), Out(TypeOf(Channel(19, {I(peer.port()), S("ping")})))})(a);
    std::string out;
    avm1::Interpreter in([&](const std::string& line) { out += line + "\n"; });
    in.SetCurrentSecurityContext(contexts.Remote("example.org"));
    ASSERT_TRUE(in.RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 8, nullptr));
    EXPECT_EQ(out, "false\nstring\n");
    EXPECT_EQ(peer.accepted(), 0);
}

TEST(LocalChannelNatives, APeerThatNeverAnswersEndsWithTheScriptsTimeLimit) {
    ChannelPeer peer;
    ASSERT_NE(peer.port(), 0);
    ActionAssembler a;
    Seq({Out(Channel(5, {I(peer.port())})), Out(Channel(19, {I(peer.port()), S("mute")})), Out(S("after"))})(a);
    // The wait ends with the limit: the script stops there, its message on the trace.
    const Result r = RunBytes(a.Bytes(), 8, 300);
    EXPECT_EQ(r.out.rfind("true\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("time limit"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("after"), std::string::npos) << r.out;
}

// A request without anything answers the empty string; one without its text is no request:
// it answers the empty string and sends nothing, and its channel stays open for the next.
TEST(LocalChannelNatives, ARequestWithoutItsTextSendsNothingAndKeepsItsChannel) {
    ChannelPeer peer;
    ASSERT_NE(peer.port(), 0);
    const int port = peer.port();
    ActionAssembler a;
    Seq({Out(TypeOf(Channel(19, {}))), Out(TypeOf(Channel(19, {I(port)}))), Out(Channel(5, {I(port)})),
         Out(Op2(S("<"), Op2(Channel(19, {I(port)}), S(">"), kActionAdd2), kActionAdd2)),
         Out(Op2(S("<"), Op2(Channel(19, {I(port), S("ping")}), S(">"), kActionAdd2), kActionAdd2)),
         Out(Channel(1, {I(port)})), Out(Channel(5, {I(port)})), Out(Channel(19, {I(port), S("ping")}))})(a);
    EXPECT_EQ(RunProgram(a, 8), "string\nstring\ntrue\n<>\n<re:ping>\ntrue\ntrue\nre:ping\n");
    EXPECT_EQ(peer.accepted(), 2);
}

}  // namespace
