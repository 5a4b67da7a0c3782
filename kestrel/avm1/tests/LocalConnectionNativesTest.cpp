// LocalConnection between two players of the test, over a shared segment of the case's own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/MacLocalConnectionMemory.h"
#include "host/tests/LocalConnectionTestChannel.h"
#include "kestrel/avm1/natives/LocalConnectionNatives.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/avm1/tests/TestSecurityContexts.h"
#include "kestrel/net/LocalConnectionManager.h"
#include "kestrel/player/HeadlessPlayer.h"
#include "kestrel/player/PlatformGlobals.h"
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
            return std::make_unique<MacLocalConnectionMemory>(channel);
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
    // Admits the message, but closes the connection it came on first.
    const Code allowClosing =
        Put(Lc("lc"), S("allowDomain"), Fn({"d"}, Seq({Out(Call(Lc("lc"), "close")), Return(B(true))})));
    const std::vector<ExchangeCase> cases = {
        {"same domain: the default policy admits, arguments in order", "a.example", Receiver("chat"), "a.example",
         Sender("chat"), "true\ngreet\nhi\n3\n", "true\nstatus status\n"},
        {"another domain's sender is refused by default", "a.example", Receiver("_chat"), "b.example", Sender("_chat"),
         "true\n", "true\nstatus status\n"},
        {"allowDomain admits it, told the sender's domain", "a.example", Receiver("_chat", allowAll), "www.b.example",
         Sender("_chat"), "true\nasked www.b.example\ngreet\nhi\n3\n", "true\nstatus status\n"},
        {"allowDomain refusing", "a.example", Receiver("_chat", allowNone), "a.example", Sender("_chat"), "true\n",
         "true\nstatus status\n"},
        {"allowDomain closing the connection: the call is for nobody", "a.example", Receiver("_chat", allowClosing),
         "a.example", Sender("_chat"), "true\ntrue\n", "true\nstatus status\n"},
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
                                           return std::make_unique<MacLocalConnectionMemory>(shared);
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

namespace {

// A player that keeps its movies off the network ("none") keeps them from other movies too:
// neither connect nor send does anything, and close finds nothing to give up.
TEST(LocalConnectionNatives, WithoutNetworkingNothingConnectsOrSends) {
    TestChannel channel;
    TestSecurityContexts contexts;
    const Code script = Seq({Let("a", New("LocalConnection", {})), Out(Call(Lc("a"), "connect", {S("chat")})),
                             Out(Call(Lc("a"), "connect", {S("_chat")})),
                             Out(Call(Lc("a"), "send", {S("_chat"), S("greet"), S("hi")})),
                             Out(Call(Lc("a"), "close"))});
    LocalPlayer p(contexts, channel, "a.example", script);
    PlatformGlobals globals;
    HeadlessPlayer none(&globals, p.player.runner.Interp().Heap());
    none.networkingMode = 2;
    p.player.runner.Loads()->streamPlayer = &none;
    p.player.Frames(1);
    p.player.runner.Loads()->streamPlayer = nullptr;
    EXPECT_EQ(p.player.out, "false\nfalse\nfalse\nfalse\n");
    // Nothing reached the shared table.
    MacLocalConnectionMemory segment(channel.Channel());
    EXPECT_EQ(segment.FindValue("a.example:chat", 3), 0);
    EXPECT_EQ(segment.FindValue("_chat", 3), 0);
}

// A string constant the code owns.
Code OwnedStringConstant(std::string text) {
    return [text](ActionAssembler& a) { a.Str(text.c_str()); };
}

// A call whose message would not fit the shared slot is refused at once and never heard of
// again; one just inside the limit arrives in another process whole.
TEST(LocalConnectionNatives, AMessageOverTheSlotsSizeIsRefusedAndOneInsideItArrives) {
    TestChannel channel;
    TestSecurityContexts contexts;
    // What a version 3 message to "a.example:chat" from a.example carries besides its one
    // argument: the target (3 + 14 bytes), the exact domain (3 + 9), the two flags (2 + 2), the
    // sandbox type and the SWF version (9 + 9) and the method "greet" (3 + 5); the argument
    // string has a header of 3 bytes.
    constexpr size_t kFront = 17 + 12 + 4 + 18 + 8;
    const size_t fits = size_t(LocalConnectionManager::kMaxMessageBytes) - kFront - 3;
    const Code receiver =
        Seq({Let("lc", New("LocalConnection", {})),
             Put(Lc("lc"), S("greet"), Fn({"a"}, Out(Op2(S("length "), Get(Var("a"), S("length")), kActionAdd2)))),
             Out(Call(Lc("lc"), "connect", {S("chat")}))});
    LocalPlayer listener(contexts, channel, "a.example", receiver);
    listener.player.Frames(1);
    ASSERT_EQ(listener.player.out, "true\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TestSecurityContexts senderContexts;
        const Code sends = Seq({Let("s", New("LocalConnection", {})),
                                Put(Lc("s"), S("onStatus"), Fn({"i"}, Out(Get(Var("i"), S("level"))))),
                                Out(Call(Lc("s"), "send", {S("chat"), S("greet"), OwnedStringConstant(std::string(fits + 1, 'x'))})),
                                Out(Call(Lc("s"), "send", {S("chat"), S("greet"), OwnedStringConstant(std::string(fits, 'y'))}))});
        LocalPlayer sender(senderContexts, channel, "a.example", sends);
        sender.player.Frames(2);
        ::_exit(sender.player.out == "false\ntrue\nstatus\n" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    listener.player.Frames(1);
    EXPECT_EQ(listener.player.out, "true\nlength " + std::to_string(fits) + "\n");
}

// AMF0 values as an older player writes them.
std::string Amf0Text(const std::string& s) { return std::string{'\x02', char(s.size() >> 8), char(s.size() & 0xFF)} + s; }
std::string Amf0Flag(bool b) { return std::string{'\x01', char(b)}; }

// Players of older protocol versions share the segment. A listener entry of the older form (its
// name alone) gets the short message: target, the sender's non-exact domain, method, arguments
// from the last. Messages of the two oldest forms reach a listener of ours; one whose front has
// the wrong shape is taken out of the slot and dropped.
TEST(LocalConnectionNatives, OlderPlayersListenersAndMessagesInterwork) {
    TestChannel channel;
    TestSecurityContexts contexts;
    MacLocalConnectionMemory segment(channel.Channel());
    ASSERT_NE(segment.Segment(), nullptr);
    ASSERT_GT(segment.Lock(), 0);
    std::memcpy(segment.Segment()->registry, "_old\0", 6);
    segment.Unlock();
    LocalPlayer sender(contexts, channel, "www.a.example", Sender("_old"));
    sender.player.Frames(1);
    EXPECT_EQ(sender.player.out, "true\nstatus status\n");
    const void* data = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(segment.GetMessage(&data, &length));
    const std::string three{'\x00', '\x40', '\x08', '\0', '\0', '\0', '\0', '\0', '\0'};
    EXPECT_EQ(std::string(static_cast<const char*>(data), size_t(length)),
              Amf0Text("_old") + Amf0Text("a.example") + Amf0Text("greet") + three + Amf0Text("hi"));
    segment.ClearMessage();

    const Code allowAll = Put(Lc("lc"), S("allowDomain"),
                              Fn({"d"}, Seq({Out(Op2(S("asked "), Var("d"), kActionAdd2)), Return(B(true))})));
    LocalPlayer receiver(contexts, channel, "a.example", Receiver("chat", allowAll));
    receiver.player.Frames(1);
    ASSERT_EQ(receiver.player.out, "true\n");
    const std::string arguments = Amf0Text("second") + Amf0Text("first");
    const struct {
        const char* what;
        std::string message;
        const char* heard;
    } cases[] = {
        {"level 6", Amf0Text("a.example:chat") + Amf0Text("b.example") + Amf0Text("greet") + arguments,
         "asked b.example\ngreet\nfirst\nsecond\n"},
        {"level 7", Amf0Text("a.example:chat") + Amf0Text("b.example") + Amf0Flag(false) + Amf0Flag(false) +
                        Amf0Text("greet") + arguments,
         "asked b.example\ngreet\nfirst\nsecond\n"},
        {"a number where the domain goes", Amf0Text("a.example:chat") + three + Amf0Text("greet") + arguments, ""},
        {"cut inside the method", (Amf0Text("a.example:chat") + Amf0Text("b.example") + Amf0Text("greet")).substr(0, 30),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        receiver.player.out.clear();
        ASSERT_GT(segment.Lock(), 0);
        LocalConnectionSegment& shared = *segment.Segment();
        std::memcpy(shared.message, c.message.data(), c.message.size());
        shared.postTime = uint32_t(segment.LockTime());
        shared.messageLength = uint32_t(c.message.size());
        segment.Unlock();
        receiver.player.Frames(1);
        EXPECT_EQ(receiver.player.out, c.heard);
        EXPECT_FALSE(segment.GetMessage(&data, &length));
    }
}

// A player that goes gives its names up: once the listening process has torn its player down,
// a call to its name is no longer posted, and the sender hears of the failure.
TEST(LocalConnectionNatives, AListenerWhosePlayerWentIsNoLongerReached) {
    TestChannel channel;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool listened = false;
        {
            TestSecurityContexts contexts;
            LocalPlayer receiver(contexts, channel, "a.example", Receiver("chat"));
            receiver.player.Frames(1);
            listened = receiver.player.out == "true\n";
        }
        ::_exit(listened ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    TestSecurityContexts contexts;
    LocalPlayer sender(contexts, channel, "a.example", Sender("chat"));
    sender.player.Frames(2);
    EXPECT_EQ(sender.player.out, "true\nstatus error\n");
    // And the name is free for a listener of this process.
    LocalPlayer receiver(contexts, channel, "a.example", Receiver("chat"));
    receiver.player.Frames(1);
    EXPECT_EQ(receiver.player.out, "true\n");
}

}  // namespace

namespace {

// The player's reset lets its movies' local connections go: the name a movie held is free for
// another player's movie at once, though the object that held it is still there, and a message
// sent to the name no longer reaches that object.
TEST(LocalConnectionNatives, ThePlayersResetGivesItsMoviesNamesUp) {
    TestChannel channel;
    TestSecurityContexts contexts;
    LocalPlayer first(contexts, channel, "a.example", Receiver("chat"));
    first.player.Frames(1);
    ASSERT_EQ(first.player.out, "true\n");
    LocalPlayer second(contexts, channel, "a.example", Receiver("chat"));
    second.player.Frames(1);
    ASSERT_EQ(second.player.out, "false\n");

    PlatformGlobals globals;
    HeadlessPlayer player(&globals, first.player.runner.Interp().Heap());
    player.SetDisplayHost(&first.player.list);
    player.ResetPlayer(false);
    player.SetDisplayHost(nullptr);
    EXPECT_EQ(avm1::FirstLocalConnectionManager(first.player.runner.Interp()), nullptr);

    ActionAssembler again;
    Out(Call(Lc("lc"), "connect", {S("chat")}))(again);
    second.player.out.clear();
    second.player.runner.Interp().RunBlock(again.Bytes().data(), int32_t(again.Bytes().size()), 8,
                                           second.player.movie.get());
    EXPECT_EQ(second.player.out, "true\n");
    LocalPlayer sender(contexts, channel, "a.example", Sender("chat"));
    sender.player.Frames(1);
    for (int round = 0; round < 3; ++round) {
        first.player.Frames(1);
        second.player.Frames(1);
        sender.player.Frames(1);
    }
    EXPECT_EQ(first.player.out, "true\n");
    EXPECT_EQ(second.player.out, "true\ngreet\nhi\n3\n");
}

}  // namespace
