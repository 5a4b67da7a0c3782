// kestrel.net.LocalConnection between players of the test, over a shared segment of the case's
// own: two movies of this machine, and one of them with a movie of the older machine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/testing/ProcessHeap.h"
#include "host/MacLocalConnectionMemory.h"
#include "host/tests/LocalConnectionTestChannel.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/avm1/natives/LocalConnectionNatives.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/avm1/tests/TestSecurityContexts.h"
#include "kestrel/net/LocalConnectionManager.h"
#include "kestrel/net/LocalConnectionMessageFormat.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

using namespace kestrel_api_test;

namespace {

// A segment and semaphore no other case or process uses.
class LcChannel {
public:
    // Every memory object made from one LcChannel opens the same segment, which is how two movies
    // of a case meet. The flag that asks for a per-user scope is ignored, so both scopes share
    // that segment here.
    std::function<std::unique_ptr<LocalConnectionMemory>(bool)> Factory() const
    {
        // The channel is copied into the returned function, so the function does not refer back to
        // this object.
        const LocalConnectionChannel channel = unique_.Get();
        return [channel](bool) -> std::unique_ptr<LocalConnectionMemory> {
            return std::make_unique<MacLocalConnectionMemory>(channel);
        };
    }

private:
    LocalConnectionTestChannel unique_{0x4D};
};

// Creates the connection and stores it in Main's `lc`. It relies on kLcMembers declaring that
// variable, and leaves nothing on the stack, so other code can be appended directly.
const char kLcNew[] = R"(        getlocal0
        findpropstrict "kestrel.net"::LocalConnection
        constructprop "kestrel.net"::LocalConnection, 0
        setproperty lc
)";

// Main's members: the connection, the "greet" method that traces its two arguments, and the
// "status" listener that traces the level.
const char kLcMembers[] = R"(    var lc
    method greet(a:*, b:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "greet"
        callpropvoid trace, 1
        findpropstrict trace
        getlocal1
        callpropvoid trace, 1
        findpropstrict trace
        getlocal2
        callpropvoid trace, 1
        returnvoid
    }
    method onStatus(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "status "
        getlocal1
        getproperty level
        add
        callpropvoid trace, 1
        returnvoid
    }
)";

// Listens on `name` with Main as its client, after `grants` ran on the connection.
std::string LcReceiver(const std::string& name, const std::string& grants = "")
{
    // The order matters: the client and the grants are in place before connect makes the name
    // reachable, so the first message already meets them. "listening" is traced only if connect
    // did not throw.
    return kLcNew + std::string(R"(        getlocal0
        getproperty lc
        getlocal0
        setproperty client
)") + grants + R"(        getlocal0
        getproperty lc
        pushstring ")" + name + R"("
        callpropvoid connect, 1
        findpropstrict trace
        pushstring "listening"
        callpropvoid trace, 1
)";
}

// Sends greet("hi", 3) to `name`, hearing how it went.
std::string LcSender(const std::string& name, const std::string& method = "greet")
{
    // The status listener is added before the send, so the result cannot be missed. send takes the
    // name, the method and then the two values greet traces, four arguments in all.
    return kLcNew + std::string(R"(        getlocal0
        getproperty lc
        pushstring "status"
        getlocal0
        getproperty onStatus
        callpropvoid addEventListener, 2
        getlocal0
        getproperty lc
        pushstring ")") + name + R"("
        pushstring ")" + method + R"("
        pushstring "hi"
        pushint 3
        callpropvoid send, 4
)";
}

// Code for one call on the connection with a single string argument, for instance
// allowDomain("b.example"). It is meant for the `grants` slot of LcReceiver.
std::string LcGrant(const char* call, const char* domain)
{
    return std::string("        getlocal0\n        getproperty lc\n        pushstring \"") + domain +
           "\"\n        callpropvoid " + call + ", 1\n";
}

// A movie of this machine from `host`, meeting others over the channel.
struct LcMovie {
    LcMovie(TestSecurityContexts& contexts, const LcChannel& channel, const std::string& host,
               const std::string& ctor)
    {
        // The security table, the memory and the URL must all be set before Load, because the
        // document's constructor connects or sends while loading. The host in the URL decides the
        // domain the movie speaks for.
        m.host.securityTable = &contexts.table;
        m.host.localConnectionMemory = channel.Factory();
        m.movie.url = "http://" + host + "/movie.swf";
        MovieSpec spec;
        spec.source = DocumentSource(ctor, kLcMembers);
        m.Load(BuildMovie(spec));
    }
    Movie m;
};

// Joins the lines with a newline after each, also the last, so no lines give an empty string and
// one line gives "listening\n".
std::string LcLines(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// The older machine's player allocates from the player's heap before a newer movie's
// collector makes it.
class LocalConnectionClass : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kestrel::testing::EnsureProcessHeap(); }
};

// Runs a receiver and a sender for each case and compares what both traced, so a refusal has to
// show on the receiving side while the sender's status is checked separately.
TEST_F(LocalConnectionClass, TwoMoviesExchangeCallsThroughTheSharedSegment)
{
    struct ExchangeCase {
        const char* name;
        const char* receiverHost;
        std::string receiver;
        const char* senderHost;
        std::string sender;
        const char* receiverOut;
        const char* senderOut;
    };
    // The sender hears "status" whenever somebody listens on the name, even if the listener's
    // policy then refuses the call. Only a name nobody holds gives "error". A plain name belongs
    // to the movie's domain, so the cases across domains use a name with a leading underscore,
    // which does not.
    const std::vector<ExchangeCase> cases = {
        {"same domain: the default policy admits, arguments in order", "a.example", LcReceiver("chat"), "a.example",
         LcSender("chat"), "listening\ngreet\nhi\n3\n", "status status\n"},
        {"another domain's sender is refused without a grant", "a.example", LcReceiver("_chat"), "b.example",
         LcSender("_chat"), "listening\n", "status status\n"},
        {"allowDomain admits that domain", "a.example", LcReceiver("_chat", LcGrant("allowDomain", "b.example")),
         "b.example", LcSender("_chat"), "listening\ngreet\nhi\n3\n", "status status\n"},
        {"a wildcard grant admits any domain", "a.example", LcReceiver("_chat", LcGrant("allowDomain", "*")),
         "www.c.example", LcSender("_chat"), "listening\ngreet\nhi\n3\n", "status status\n"},
        {"a grant of another domain does not", "a.example", LcReceiver("_chat", LcGrant("allowDomain", "c.example")),
         "b.example", LcSender("_chat"), "listening\n", "status status\n"},
        {"a name in another case reaches the listener", "a.example", LcReceiver("Chat"), "a.example",
         LcSender("a.example:CHAT"), "listening\ngreet\nhi\n3\n", "status status\n"},
        {"nobody listens: an error status", "a.example", LcReceiver("other"), "a.example", LcSender("chat"),
         "listening\n", "status error\n"},
    };
    for (const ExchangeCase& c : cases) {
        TestSecurityContexts contexts;
        // A new segment for each case lets them reuse "chat" and "_chat" without meeting a
        // listener of an earlier case.
        LcChannel channel;
        LcMovie receiver(contexts, channel, c.receiverHost, c.receiver);
        // The sender's frame posts the message; the receiver's next frame takes it.
        LcMovie sender(contexts, channel, c.senderHost, c.sender);
        // The first round's receiver frame finds nothing and the sender then posts. The second
        // round's receiver frame takes the message, and the frames after it give the sender time
        // to hear the result.
        for (int round = 0; round < 3; ++round) {
            receiver.m.Frame();
            sender.m.Frame();
        }
        EXPECT_EQ(LcLines(receiver.m.lines), c.receiverOut) << c.name;
        EXPECT_EQ(LcLines(sender.m.lines), c.senderOut) << c.name;
    }
}

// Each case makes one misuse of the connection and names the error it must throw.
TEST_F(LocalConnectionClass, RefusedUsesThrow)
{
    struct ThrowCase {
        std::string code;
        const char* error;
    };
    // Puts the new connection on the stack, so that each case only adds the arguments and the
    // call.
    auto lc = [](const std::string& call) { return kLcNew + ("        getlocal0\n        getproperty lc\n" + call); };
    // A null name or method gives 2007 and an empty one 2085. 2086 covers a name with a colon
    // given to connect and a method name that belongs to the class, such as allowDomain. A second
    // connect gives 2082, also with another name, and close without a connect gives 2083.
    const std::vector<ThrowCase> cases = {
        {lc("        pushnull\n        callpropvoid connect, 1\n"), "Error #2007"},
        {lc("        pushstring \"\"\n        callpropvoid connect, 1\n"), "Error #2085"},
        {lc("        pushstring \"a.example:chat\"\n        callpropvoid connect, 1\n"), "Error #2086"},
        {lc("        pushstring \"one\"\n        callpropvoid connect, 1\n") +
             "        getlocal0\n        getproperty lc\n        pushstring \"two\"\n        callpropvoid connect, 1\n",
         "Error #2082"},
        {lc("        callpropvoid close, 0\n"), "Error #2083"},
        {lc("        pushstring \"chat\"\n        pushstring \"allowDomain\"\n        callpropvoid send, 2\n"),
         "Error #2086"},
        {lc("        pushstring \"chat\"\n        pushstring \"\"\n        callpropvoid send, 2\n"), "Error #2085"},
        {lc("        pushstring \"chat\"\n        pushnull\n        callpropvoid send, 2\n"), "Error #2007"},
        {lc("        pushnull\n        setproperty client\n"), "Error #2007"},
    };
    for (const ThrowCase& c : cases) {
        TestSecurityContexts contexts;
        LcChannel channel;
        // The appended code would trace a line if the refused call returned normally, which is how
        // a missing exception is noticed.
        LcMovie movie(contexts, channel, "a.example", c.code + kTraceNotReached);
        ExpectThrewBeforeTheEnd(movie.m.lines, c.error, c.code);
    }
}

// A name another movie holds cannot be taken; once it closes, it can.
TEST_F(LocalConnectionClass, ANameHeldElsewhereIsRefusedUntilClosed)
{
    TestSecurityContexts contexts;
    LcChannel channel;
    LcMovie first(contexts, channel, "a.example", LcReceiver("chat"));
    // The second movie comes from the same host, so its "chat" is the same full name. From another
    // domain it would be a different name and would not clash.
    LcMovie second(contexts, channel, "a.example", LcReceiver("chat") + kTraceNotReached);
    ExpectThrewBeforeTheEnd(second.m.lines, "Error #2082", "the second connect");
    first.m.Frame();
    // Connects, closes and connects again within one constructor, with no frame between them, so
    // close has to free the name at once and leave the same object usable.
    LcMovie third(contexts, channel, "a.example", kLcNew + std::string(R"(        getlocal0
        getproperty lc
        pushstring "other"
        callpropvoid connect, 1
        getlocal0
        getproperty lc
        callpropvoid close, 0
        getlocal0
        getproperty lc
        pushstring "other"
        callpropvoid connect, 1
        findpropstrict trace
        pushstring "connected again"
        callpropvoid trace, 1
)"));
    EXPECT_EQ(LcLines(third.m.lines), "connected again\n");
}

// The domain the movie speaks for, in its exact form; isPerUser is fixed by the first use.
TEST_F(LocalConnectionClass, DomainAndScope)
{
    TestSecurityContexts contexts;
    LcChannel channel;
    LcMovie movie(contexts, channel, "www.a.example", kLcNew + std::string(R"(        findpropstrict trace
        getlocal0
        getproperty lc
        getproperty domain
        callpropvoid trace, 1
        findpropstrict trace
        getlex "kestrel.net"::LocalConnection
        getproperty isSupported
        callpropvoid trace, 1
        getlocal0
        getproperty lc
        pushtrue
        setproperty isPerUser
        getlocal0
        getproperty lc
        pushstring "chat"
        callpropvoid connect, 1
        getlocal0
        getproperty lc
        pushfalse
        setproperty isPerUser
        findpropstrict trace
        getlocal0
        getproperty lc
        getproperty isPerUser
        callpropvoid trace, 1
)"));
    // The last line is still true: setting isPerUser to false after connect changes nothing, and
    // does not throw either, since the trace after it is reached.
    EXPECT_EQ(LcLines(movie.m.lines), "www.a.example\ntrue\ntrue\n");
}

// Older movies' listeners read the older argument format, last first; calls from older movies
// reach listeners of this machine the same way.
const char* const kLcOldMovieHost = "a.example";

std::vector<uint8_t> LcOldMovie(const avm1test::Code& script)
{
    avm1test::ActionAssembler a;
    script(a);
    // Version 8 here is also set on the movie's security context in LcOldPlayer, so that both
    // describe the same kind of movie.
    swftest::SwfBuilder swf{8};
    // The script waits for the second frame. LcOldPlayer sets the security context and the shared
    // memory only after its player is built, and the script needs both.
    swf.ShowFrame();
    swf.DoAction(a.Bytes()).ShowFrame();
    avm1test::ActionAssembler stop;
    // Without the stop the movie would loop back and run the script again, connecting or sending a
    // second time.
    stop.Op(avm1::kActionStop);
    swf.DoAction(stop.Bytes()).ShowFrame();
    return swf.Build();
}

struct LcOldPlayer {
    LcOldPlayer(TestSecurityContexts& contexts, const LcChannel& channel, const avm1test::Code& script)
        : player(LcOldMovie(script))
    {
        // A movie of its own on the newer movie's host: one URL is one movie, and its sandbox
        // keeps the script language of the movie first loaded from it.
        auto context = contexts.Remote(kLcOldMovieHost, "old.swf");
        context->swfVersion = 8;
        player.movie->securityContext = context;
        // The interpreter gets the same channel as the newer movie, and gets it before the frame
        // that runs the script.
        avm1::SetLocalConnectionMemory(player.runner.Interp(), channel.Factory());
    }
    MoviePlayer<> player;
};

TEST_F(LocalConnectionClass, CallsCrossBetweenTheTwoMachines)
{
    using namespace avm1test;
    // The contexts are shared by both halves of the test, while each half has its own channel, so
    // the name "chat" is free again for the second listener.
    TestSecurityContexts contexts;
    {
        LcChannel channel;
        // lc = new LocalConnection(); lc.greet = function (a, b) { trace("old " + a + " " + b) }
        LcOldPlayer old(contexts, channel,
                      Seq({Let("lc", New("LocalConnection", {})),
                           Put(Var("lc"), S("greet"),
                               Fn({"a", "b"}, Out(Op2(Op2(Op2(S("old "), Var("a"), kActionAdd2), S(" "), kActionAdd2),
                                                      Var("b"), kActionAdd2)))),
                           Out(Call(Var("lc"), "connect", {S("chat")}))}));
        // The connect has to run before the newer movie is built, because that one sends from its
        // constructor. Its result is the "true" at the head of the output below.
        old.player.Frames(1);
        LcMovie sender(contexts, channel, kLcOldMovieHost, LcSender("chat"));
        for (int round = 0; round < 3; ++round) {
            old.player.Frames(1);
            sender.m.Frame();
        }
        // "hi" comes before 3, so the arguments arrive in the order they were given although the
        // older format stores them reversed.
        EXPECT_EQ(old.player.out, "true\nold hi 3\n");
        EXPECT_EQ(LcLines(sender.m.lines), "status status\n");
    }
    {
        LcChannel channel;
        // The older movie's player is made before the newer one's collector, as in the first case.
        LcOldPlayer old(contexts, channel, Seq({Let("s", New("LocalConnection", {})),
                                              Out(Call(Var("s"), "send", {S("chat"), S("greet"), S("yo"), I(7)}))}));
        // The receiver connects while it is being built, before the older movie has run the frame
        // that sends, so the name is already held at that time.
        LcMovie receiver(contexts, channel, kLcOldMovieHost, LcReceiver("chat"));
        for (int round = 0; round < 3; ++round) {
            old.player.Frames(1);
            receiver.m.Frame();
        }
        EXPECT_EQ(old.player.out, "true\n");
        // The same order check in the other direction: "yo" was the first argument and 7 the
        // second.
        EXPECT_EQ(LcLines(receiver.m.lines), "listening\ngreet\nyo\n7\n");
    }
}

// A message whose front is damaged, or whose arguments are cut short, calls nothing and leaves
// the listener listening.
TEST_F(LocalConnectionClass, DamagedMessagesAreDropped)
{
    TestSecurityContexts contexts;
    LcChannel channel;
    LcMovie receiver(contexts, channel, "a.example", LcReceiver("chat"));
    LocalConnectionSenderFields f;
    // The full name, domain and colon included, under which a connect("chat") from a.example is
    // found. A sending player would build it from the plain name.
    f.target = "a.example:chat";
    f.exactDomain = f.looseDomain = "a.example";
    f.usesExactDomain = true;
    f.sandboxType = 0;
    f.swfVersion = 11;
    f.argumentEncoding = kLocalConnectionArgumentsAmf3;
    f.method = "greet";
    std::vector<uint8_t> good;
    // Protocol version 4 is used because its header can say that the arguments are in AMF3. `good`
    // is the header alone, and the arguments are appended to copies of it.
    WriteLocalConnectionHeader(f, 4, &good);
    // An AMF3 string "hi", then the integer 3.
    const std::vector<uint8_t> args = {0x06, 0x05, 'h', 'i', 0x04, 0x03};
    std::vector<uint8_t> cut = good;
    // Three of the six argument bytes are kept, so the message ends inside the string, after its
    // first letter. The header before it is whole.
    cut.insert(cut.end(), args.begin(), args.begin() + 3);
    // Twenty bytes end inside the header, so not even the method name can be read.
    std::vector<uint8_t> front(good.begin(), good.begin() + 20);
    std::vector<uint8_t> whole = good;
    whole.insert(whole.end(), args.begin(), args.end());

    // Posts raw bytes as another player would, through a manager of its own on the same channel,
    // and then lets the receiver run a frame. The manager lives until the end of the call, so the
    // message is taken while its sender still exists.
    auto post = [&](const std::vector<uint8_t>& bytes) {
        auto memory = channel.Factory()(false);
        LocalConnectionManager manager(std::move(memory));
        // The message class needs a result handler, and the result is of no interest here.
        struct Result : LocalConnectionMessage {
            void OnResult(bool) override {}
        };
        auto message = std::make_unique<Result>();
        message->data = bytes;
        // The version and the player version repeat what the header bytes were written with, 4 and
        // 11.
        message->builtForVersion = 4;
        message->senderSwfVersion = 11;
        ASSERT_TRUE(manager.Enqueue(std::move(message)));
        ASSERT_TRUE(manager.ProcessOutgoing());
        receiver.m.Frame();
    };
    post(front);
    post(cut);
    // The sound message goes last: its greet proves that the two damaged ones neither stopped the
    // listener nor stayed behind in the segment.
    post(whole);
    EXPECT_EQ(LcLines(receiver.m.lines), "listening\ngreet\nhi\n3\n");
}

// The header's form for each protocol version reads back as it was written.
TEST_F(LocalConnectionClass, MessageFrontsReadBackForEachVersion)
{
    // Every field has a value other than its neighbours', the two domains included, so a field
    // read from the wrong place would show.
    LocalConnectionSenderFields f;
    f.target = "_chat";
    f.exactDomain = "www.a.example";
    f.looseDomain = "a.example";
    f.usesExactDomain = true;
    f.secure = false;
    f.sandboxType = 1;
    f.swfVersion = 12;
    f.senderPath = "/tmp/m.swf";
    f.argumentEncoding = 3;
    f.method = "greet";
    struct Expect {
        int32_t version;
        int32_t level;
        const char* domain;
    };
    for (const Expect& e : {Expect{1, 6, "a.example"}, Expect{2, 7, "www.a.example"}, Expect{3, 8, "www.a.example"},
                            Expect{4, 9, "www.a.example"}}) {
        std::vector<uint8_t> bytes;
        WriteLocalConnectionHeader(f, e.version, &bytes);
        LocalConnectionMessageHeader h;
        // The parser returns the number of bytes the header took. No arguments follow here, so
        // that must be the whole buffer.
        EXPECT_EQ(ParseLocalConnectionHeader(bytes.data(), bytes.size(), &h), bytes.size()) << e.version;
        EXPECT_EQ(h.level, e.level);
        EXPECT_EQ(h.domain, e.domain);
        EXPECT_EQ(h.method, "greet");
        // The sandbox type and the sender's path are in the header from version 3 on, and the
        // argument encoding from version 4, so older versions are not asked for them.
        if (e.version >= 3) {
            EXPECT_EQ(h.senderSandboxType, 1);
            EXPECT_EQ(h.senderPath, "/tmp/m.swf");
        }
        if (e.version >= 4) EXPECT_EQ(h.argumentEncoding, 3);
        // Every shorter prefix is refused.
        for (size_t n = 0; n < bytes.size(); ++n) {
            // A new header for each length keeps values of an earlier parse out of the way. A
            // return of 0 means that no whole header was found, so a cut at any byte, even the
            // last, must give 0.
            LocalConnectionMessageHeader cut;
            EXPECT_EQ(ParseLocalConnectionHeader(bytes.data(), n, &cut), 0u) << e.version << " " << n;
        }
    }
}

}  // namespace

namespace {

// The process ran out of descriptors mapping the scope's segment: the first use of the scope
// throws, and the movie goes on.
TEST_F(LocalConnectionClass, AScopeWithoutDescriptorsThrows)
{
    TestSecurityContexts contexts;
    LcChannel channel;
    // Built by hand and not as an LcMovie, whose constructor would install the plain factory and
    // load the movie before it could be replaced.
    Movie m;
    m.host.securityTable = &contexts.table;
    // Wraps the real factory and marks the memory it returns as failed, so the error path runs
    // without the process really using up its descriptors.
    m.host.localConnectionMemory = [inner = channel.Factory()](bool perUser) {
        std::unique_ptr<LocalConnectionMemory> memory = inner(perUser);
        memory->error = true;
        memory->errorKind = LocalConnectionMemory::kErrorTooManyFiles;
        return memory;
    };
    m.movie.url = "http://a.example/movie.swf";
    MovieSpec spec;
    // Making the connection does not touch the scope yet. The connect is the first use, so the
    // error must be thrown there, and the trace after it must not run.
    const std::string code = kLcNew + std::string("        getlocal0\n        getproperty lc\n        pushstring \"chat\"\n"
                                                  "        callpropvoid connect, 1\n") +
                             kTraceNotReached;
    spec.source = DocumentSource(code, kLcMembers);
    m.Load(BuildMovie(spec));
    ExpectThrewBeforeTheEnd(m.lines, "TypeError: Error #3691", code);
}

}  // namespace
