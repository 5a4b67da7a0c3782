// LocalConnection between two players of the test, over a shared segment of the case's own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "host/PlatformLocalConnectionMemory.h"
#include "host/tests/LocalConnectionTestChannel.h"
#include "kestrel/avm1/natives/LocalConnectionNatives.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/avm1/tests/TestSecurityContexts.h"
#include "kestrel/net/LocalConnectionManager.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1test;
using swftest::SwfBuilder;

// A segment and semaphore no other case or process uses.
class TestChannel {
public:
    const LocalConnectionChannel& Channel() const { return unique_.Get(); }
    avm1::LocalConnectionMemoryFactory Factory() const {
        const LocalConnectionChannel channel = unique_.Get();
        return [channel](bool) -> std::unique_ptr<LocalConnectionMemory> {
            return std::make_unique<PlatformLocalConnectionMemory>(channel);
        };
    }

private:
    LocalConnectionTestChannel unique_{0x4C};
};

// The script runs on the second frame, once the test has given the movie its context.
std::vector<uint8_t> LocalConnectionMovie(int version, const Code& script) {
    ActionAssembler a;
    script(a);
    SwfBuilder swf{uint8_t(version)};
    swf.ShowFrame();
    swf.DoAction(a.Bytes()).ShowFrame();
    ActionAssembler stop;
    stop.Op(kActionStop);
    swf.DoAction(stop.Bytes()).ShowFrame();
    return swf.Build();
}

// One player of a test: its movie from `host`, its local connections over the channel.
struct LocalPlayer {
    LocalPlayer(TestSecurityContexts& contexts, const TestChannel& channel, const std::string& host, const Code& script,
                int version = 8)
        : player(LocalConnectionMovie(version, script)) {
        auto context = contexts.Remote(host);
        context->swfVersion = version;
        player.movie->securityContext = context;
        avm1::SetLocalConnectionMemory(player.runner.Interp(), channel.Factory());
    }
    MoviePlayer<> player;
};

Code Lc(const char* var) { return Var(var); }
Code Traced(const char* text, std::vector<std::string> params) {
    return [=](ActionAssembler& a) {
        ActionAssembler body;
        body.Str(text).Trace();
        for (const std::string& p : params) body.GetVar(p).Trace();
        a.DefineFunction("", params, body);
    };
}
// lc = new LocalConnection(), with a method "greet" that traces its arguments.
Code Receiver(const char* name, Code extra = Seq({})) {
    return Seq({Let("lc", New("LocalConnection", {})), Put(Lc("lc"), S("greet"), Traced("greet", {"a", "b"})),
                std::move(extra), Out(Call(Lc("lc"), "connect", {S(name)}))});
}
// s = new LocalConnection() with onStatus tracing the level, sending greet("hi", 3) to `name`.
Code Sender(const char* name, const char* method = "greet") {
    return Seq({Let("s", New("LocalConnection", {})),
                Put(Lc("s"), S("onStatus"), Fn({"i"}, Out(Op2(S("status "), Get(Var("i"), S("level")), kActionAdd2)))),
                Out(Call(Lc("s"), "send", {S(name), S(method), S("hi"), I(3)}))});
}

TEST(LocalConnectionNatives, TwoPlayersExchangeCallsThroughTheSharedSegment) {
    struct ExchangeCase {
        const char* name;
        const char* receiverHost;
        Code receiver;
        const char* senderHost;
        Code sender;
        const char* receiverOut;
        const char* senderOut;
    };
    const Code allowAll = Put(Lc("lc"), S("allowDomain"),
                              Fn({"d"}, Seq({Out(Op2(S("asked "), Var("d"), kActionAdd2)), Return(B(true))})));
    const Code allowNone = Put(Lc("lc"), S("allowDomain"), Fn({"d"}, Return(B(false))));
    const std::vector<ExchangeCase> cases = {
        {"same domain: the default policy admits, arguments in order", "a.example", Receiver("chat"), "a.example",
         Sender("chat"), "true\ngreet\nhi\n3\n", "true\nstatus status\n"},
        {"another domain's sender is refused by default", "a.example", Receiver("_chat"), "b.example", Sender("_chat"),
         "true\n", "true\nstatus status\n"},
        {"allowDomain admits it, told the sender's domain", "a.example", Receiver("_chat", allowAll), "www.b.example",
         Sender("_chat"), "true\nasked www.b.example\ngreet\nhi\n3\n", "true\nstatus status\n"},
        {"allowDomain refusing", "a.example", Receiver("_chat", allowNone), "a.example", Sender("_chat"), "true\n",
         "true\nstatus status\n"},
        {"a name in another case reaches the listener", "a.example", Receiver("Chat"), "a.example",
         Sender("a.example:CHAT"), "true\ngreet\nhi\n3\n", "true\nstatus status\n"},
        {"nobody listens: queued, then an error", "a.example", Receiver("other"), "a.example", Sender("chat"), "true\n",
         "true\nstatus error\n"},
        {"a reserved method is never sent", "a.example", Receiver("chat"), "a.example", Sender("chat", "Send"),
         "true\n", "false\n"},
        {"no method", "a.example", Receiver("chat"), "a.example", Sender("chat", ""), "true\n", "false\n"},
    };
    for (const ExchangeCase& c : cases) {
        TestChannel channel;
        TestSecurityContexts contexts;
        LocalPlayer receiver(contexts, channel, c.receiverHost, c.receiver);
        LocalPlayer sender(contexts, channel, c.senderHost, c.sender);
        receiver.player.Frames(1);
        sender.player.Frames(1);
        for (int round = 0; round < 3; ++round) {
            receiver.player.Frames(1);
            sender.player.Frames(1);
        }
        EXPECT_EQ(receiver.player.out, c.receiverOut) << c.name;
        EXPECT_EQ(sender.player.out, c.senderOut) << c.name;
    }
}

// The sender runs in a process of its own: the call crosses between processes as between
// players on one machine.
TEST(LocalConnectionNatives, ACallFromAnotherProcessArrives) {
    TestChannel channel;
    TestSecurityContexts contexts;
    LocalPlayer receiver(contexts, channel, "a.example", Receiver("chat"));
    receiver.player.Frames(1);
    ASSERT_EQ(receiver.player.out, "true\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Nothing of the parent's is torn down here: the child leaves with _exit.
        TestSecurityContexts senderContexts;
        const LocalConnectionChannel shared = channel.Channel();
        MoviePlayer<> sender(LocalConnectionMovie(8, Sender("chat")));
        auto context = senderContexts.Remote("a.example");
        context->swfVersion = 8;
        sender.movie->securityContext = context;
        avm1::SetLocalConnectionMemory(sender.runner.Interp(),
                                       [shared](bool) -> std::unique_ptr<LocalConnectionMemory> {
                                           return std::make_unique<PlatformLocalConnectionMemory>(shared);
                                       });
        sender.Frames(1);
        ::_exit(sender.out == "true\nstatus status\n" ? 0 : 1);
    }
    // The child posted its message into the slot before it left; the next frame takes it.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    receiver.player.Frames(1);
    EXPECT_EQ(receiver.player.out, "true\ngreet\nhi\n3\n");
}

// A movie from a local file does not even see a listener on the network.
TEST(LocalConnectionNatives, ALocalFileDoesNotReachTheNetwork) {
    TestChannel channel;
    TestSecurityContexts contexts;
    LocalPlayer receiver(contexts, channel, "a.example", Receiver("_chat"));
    MoviePlayer<> sender(LocalConnectionMovie(8, Sender("_chat")));
    UrlResolution file;
    file.Set("file:///tmp/sender.swf");
    auto local = contexts.table.CreateContext(file, 8, false, SecurityContextTable::kLoadNormal, nullptr);
    ASSERT_EQ(local->GetSandboxType(), kSandboxLocalWithFile);
    sender.movie->securityContext = local;
    avm1::SetLocalConnectionMemory(sender.runner.Interp(), channel.Factory());
    receiver.player.Frames(1);
    sender.Frames(1);
    receiver.player.Frames(1);
    EXPECT_EQ(receiver.player.out, "true\n");
    EXPECT_EQ(sender.out, "true\nstatus error\n");
}

TEST(LocalConnectionNatives, NamesAreQualifiedAndHeldOnce) {
    TestChannel channel;
    TestSecurityContexts contexts;
    const Code script =
        Seq({Let("a", New("LocalConnection", {})), Let("b", New("LocalConnection", {})), Out(Call(Lc("a"), "domain")),
             Out(Call(Lc("a"), "connect", {S("x:y")})), Out(Call(Lc("a"), "connect", {S("")})),
             Out(Call(Lc("a"), "connect", {I(5)})), Out(Call(Lc("a"), "connect", {S("chat")})),
             Out(Call(Lc("a"), "connect", {S("other")})), Out(Call(Lc("b"), "connect", {S("CHAT")})),
             Out(Call(Lc("a"), "close")), Out(Call(Lc("a"), "close")), Out(Call(Lc("b"), "connect", {S("chat")})),
             Out(Call(Lc("a"), "send", {S("chat")}))});
    LocalPlayer p(contexts, channel, "www.host.example", script);
    p.player.Frames(1);
    EXPECT_EQ(p.player.out, "www.host.example\nfalse\nfalse\nfalse\ntrue\nfalse\nfalse\ntrue\nfalse\ntrue\nfalse\n");
    LocalConnectionManager* manager = avm1::GetLocalConnectionManager(p.player.runner.Interp(), false, false);
    ASSERT_NE(manager, nullptr);
    // The non-exact domain qualifies the name.
    EXPECT_EQ(manager->GetListenerVersion("host.example:chat", 0), 3);
    EXPECT_EQ(manager->GetListenerVersion("www.host.example:chat", 0), 0);
}

TEST(LocalConnectionNatives, MessagesWaitForTheSlotAndArriveInOrder) {
    TestChannel channel;
    TestSecurityContexts contexts;
    LocalPlayer receiver(contexts, channel, "a.example", Receiver("chat"));
    const Code sends = Seq({Let("s", New("LocalConnection", {})),
                            Do(Call(Lc("s"), "send", {S("chat"), S("greet"), S("first"), Obj({{"n", I(1)}})})),
                            Do(Call(Lc("s"), "send", {S("chat"), S("greet"), S("second"), Arr({I(1), I(2)})}))});
    LocalPlayer sender(contexts, channel, "a.example", sends);
    receiver.player.Frames(1);
    sender.player.Frames(1);
    receiver.player.out.clear();
    // The second message is posted only once the first was taken.
    sender.player.Frames(1);
    EXPECT_EQ(receiver.player.out, "");
    receiver.player.Frames(1);
    EXPECT_EQ(receiver.player.out, "greet\nfirst\n[object Object]\n");
    sender.player.Frames(1);
    receiver.player.Frames(1);
    EXPECT_EQ(receiver.player.out, "greet\nfirst\n[object Object]\ngreet\nsecond\n1,2\n");
}

// A movie without a security context has no domain to connect or send under.
TEST(LocalConnectionNatives, WithoutAContextNothingConnects) {
    TestChannel channel;
    MoviePlayer<> p(LocalConnectionMovie(
        8, Seq({Let("a", New("LocalConnection", {})), Out(Call(Lc("a"), "connect", {S("chat")})),
                Out(Call(Lc("a"), "connect", {S("_chat")})), Out(Call(Lc("a"), "send", {S("_chat"), S("greet")})),
                Out(Call(Lc("a"), "domain"))})));
    avm1::SetLocalConnectionMemory(p.runner.Interp(), channel.Factory());
    p.Frames(1);
    EXPECT_EQ(p.out, "false\nfalse\nfalse\nundefined\n");
}

TEST(LocalConnectionNatives, IsPerUserLocksAtFirstUse) {
    TestChannel channel;
    TestSecurityContexts contexts;
    const Code script = Seq({Let("a", New("LocalConnection", {})), Out(Get(Lc("a"), S("isPerUser"))),
                             Put(Lc("a"), S("isPerUser"), B(true)), Out(Get(Lc("a"), S("isPerUser"))),
                             Do(Call(Lc("a"), "connect", {S("chat")})), Put(Lc("a"), S("isPerUser"), B(false)),
                             Out(Get(Lc("a"), S("isPerUser")))});
    LocalPlayer p(contexts, channel, "a.example", script, 10);
    p.player.Frames(1);
    EXPECT_EQ(p.player.out,
              "false\ntrue\nThe value of LocalConnection.isPerUser cannot be changed because it has already been "
              "locked by a call to LocalConnection.connect, .send, or .close.\ntrue\n");
    EXPECT_NE(avm1::GetLocalConnectionManager(p.player.runner.Interp(), true, false), nullptr);
    EXPECT_EQ(avm1::GetLocalConnectionManager(p.player.runner.Interp(), false, false), nullptr);
}

TEST(LocalConnectionNatives, AConnectionOfAnObjectThatWentGivesItsNameUp) {
    TestChannel channel;
    TestSecurityContexts contexts;
    LocalPlayer p(contexts, channel, "a.example",
                  Seq({Let("a", New("LocalConnection", {})), Out(Call(Lc("a"), "connect", {S("chat")})), Let("a", N)}));
    p.player.Frames(1);
    p.player.runner.Interp().Collect();
    LocalConnectionManager* manager = avm1::GetLocalConnectionManager(p.player.runner.Interp(), false, false);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->GetListenerVersion("a.example:chat", 0), 0);
    EXPECT_FALSE(manager->HasListeners());
}

}  // namespace
