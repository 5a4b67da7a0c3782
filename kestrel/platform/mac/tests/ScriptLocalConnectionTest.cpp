// kestrel.net.LocalConnection in a player: a player kept off the network refuses to listen and
// to send, and a connection of this machine keeps the frame timer waking while it has work.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/MacLocalConnectionMemory.h"
#include "host/tests/LocalConnectionTestChannel.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/avm1/natives/LocalConnectionNatives.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/avm1/tests/TestSecurityContexts.h"
#include "kestrel/net/LocalConnectionManager.h"
#include "kestrel/net/LocalConnectionScopes.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"

namespace script_local_connection_test {

class ScriptLocalConnection : public LoadingPlayer {
protected:
    ScriptLocalConnection()
    {
        // A segment of the case's own, never the machine's.
        scripts_.List().localConnectionMemory = [this](bool) -> std::unique_ptr<LocalConnectionMemory> {
            return std::make_unique<MacLocalConnectionMemory>(channel_.Get());
        };
    }
    // Plays a movie whose document object keeps a new LocalConnection in `lc`, then runs `code`.
    void PlayWithConnection(const std::string& code, const std::string& members = "")
    {
        kestrel_api_test::MovieSpec spec;
        spec.source = kestrel_api_test::DocumentSource(
            "        getlocal0\n        findpropstrict \"kestrel.net\"::LocalConnection\n"
            "        constructprop \"kestrel.net\"::LocalConnection, 0\n        setproperty lc\n" +
                code,
            "    var lc\n" + members);
        Play(kestrel_api_test::BuildMovie(spec));
    }
    // Plays `movie` from a host of its own and has another player call it between its frames.
    void ExpectCallBetweenFrames(const std::vector<uint8_t>& movie, const std::string& frameLine);
    LocalConnectionTestChannel channel_{0x52};
};

// A method of the document object that runs `call` on the connection and traces "done", or
// the error it threw.
std::string Attempt(const char* method, const std::string& call)
{
    return std::string("    method ") + method +
           "() : void {\n        getlocal0\n        pushscope\n    from:\n        getlocal0\n        getproperty lc\n" +
           call +
           "        findpropstrict trace\n        pushstring \"done\"\n        callpropvoid trace, 1\n"
           "    to:\n        returnvoid\n    caught:\n        getlocal0\n        pushscope\n        setlocal1\n"
           "        findpropstrict trace\n        getlocal1\n        callproperty toString, 0\n"
           "        callpropvoid trace, 1\n        returnvoid\n        .try from from to to target caught\n    }\n";
}

const char kConnectThenSend[] = "        getlocal0\n        callpropvoid listen, 0\n        getlocal0\n"
                                "        callpropvoid post, 0\n";

std::string ListenAndPost()
{
    return Attempt("listen", "        pushstring \"chat\"\n        callpropvoid connect, 1\n") +
           Attempt("post", "        pushstring \"other\"\n        pushstring \"greet\"\n        callpropvoid send, 2\n");
}

TEST_F(ScriptLocalConnection, WithoutNetworkingConnectAndSendThrowTheSecurityError)
{
    player_.networkingMode = 2;
    PlayWithConnection(kConnectThenSend, ListenAndPost());
    ASSERT_EQ(traces.size(), 2u);
    // The caller's URL, then the call.
    for (const auto& [line, call] : {std::pair{traces[0], "LocalConnection.connect"}, {traces[1], "LocalConnection.send"}}) {
        EXPECT_EQ(line.rfind("SecurityError: Error #2146: Security sandbox violation: file:///", 0), 0u) << line;
        EXPECT_NE(line.find(std::string(" cannot call ") + call + "."), std::string::npos) << line;
    }
    // Nothing reached the segment.
    EXPECT_EQ(scripts_.List().core()->localConnections, nullptr);
}

TEST_F(ScriptLocalConnection, WithNetworkingBothGoThrough)
{
    PlayWithConnection(kConnectThenSend, ListenAndPost());
    // (Nobody listens on "other": an unheard error status may follow.)
    ASSERT_GE(traces.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(traces.begin(), traces.begin() + 2), (std::vector<std::string>{"done", "done"}));
}

// A message this machine's connection has yet to send wakes the frame timer at the next tick.
TEST_F(ScriptLocalConnection, AQueuedMessageWakesTheFrameTimer)
{
    PlayWithConnection("        getlocal0\n        callpropvoid listen, 0\n",
                       Attempt("listen", "        pushstring \"chat\"\n        callpropvoid connect, 1\n"));
    ASSERT_EQ(traces, (std::vector<std::string>{"done"}));
    ASSERT_NE(scripts_.List().core()->localConnections, nullptr);
    LocalConnectionManager* manager = scripts_.List().core()->localConnections->First();
    ASSERT_NE(manager, nullptr);
    player_.ComputeNextWakeTime();
    const double idle = player_.nextDueTime.load();

    struct Message final : LocalConnectionMessage {
        Message()
        {
            data = LocalConnectionTestMessage("localhost:nobody", "hello");
            builtForVersion = 4;
            senderSwfVersion = 10;
        }
        void OnResult(bool) override {}
    };
    ASSERT_TRUE(manager->Enqueue(std::make_unique<Message>()));
    player_.ComputeNextWakeTime();
    const double now = double(player_.GetTime());
    EXPECT_LE(player_.nextDueTime.load(), CorePlayer::SixtyHertzFloor(now + CorePlayer::kTick60));
    EXPECT_LT(player_.nextDueTime.load(), idle);
}

// A call from another player reaches a movie between its frames: every service of the player
// serves its connections, so a slow movie hears the call before its next frame begins. The
// movie listens on "chat" from its first frame and traces `frameLine` on its second.
void ScriptLocalConnection::ExpectCallBetweenFrames(const std::vector<uint8_t>& movie, const std::string& frameLine)
{
    const std::string url = "http://a.example/receiver.swf";
    Play(movie, url);
    ASSERT_TRUE(traces.empty()) << traces[0];
    MovieLink movieLink(file_.movie, url);
    int framesPlayed = 1;
    FrameLink frameLink(scripts_.List(), file_.movie, framesPlayed, -1);
    scripts_.Hook(frameLink);
    player_.SetRootMovie(&movieLink);
    player_.AddTimeline(&frameLink);
    player_.OnMovieStart();

    TestSecurityContexts contexts;
    kestrel_api_test::Movie sender;
    sender.host.securityTable = &contexts.table;
    sender.host.localConnectionMemory = [this](bool) -> std::unique_ptr<LocalConnectionMemory> {
        return std::make_unique<MacLocalConnectionMemory>(channel_.Get());
    };
    sender.movie.url = "http://a.example/sender.swf";
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(
        "        getlocal0\n        findpropstrict \"kestrel.net\"::LocalConnection\n"
        "        constructprop \"kestrel.net\"::LocalConnection, 0\n        setproperty lc\n"
        "        getlocal0\n        getproperty lc\n        pushstring \"chat\"\n        pushstring \"greet\"\n"
        "        pushstring \"hi\"\n        callpropvoid send, 3\n",
        "    var lc\n");
    sender.Load(kestrel_api_test::BuildMovie(spec));
    // The sender's next service posts the call.
    sender.Frame();
    ASSERT_TRUE(sender.lines.empty()) << sender.lines[0];

    // A service of the receiver with no frame due.
    player_.DoPlay(true);
    EXPECT_EQ(traces, (std::vector<std::string>{"greet hi"}));
    EXPECT_EQ(framesPlayed, 1);
    // Its next frame comes after the call.
    player_.DoPlay(false);
    EXPECT_EQ(traces, (std::vector<std::string>{"greet hi", frameLine}));
    EXPECT_EQ(framesPlayed, 2);
    player_.RemoveTimeline(&frameLink);
    player_.SetRootMovie(nullptr);
}

constexpr uint16_t kFrameEveryFourSeconds = 1 << 6; // frames per second in 8.8 fixed point

TEST_F(ScriptLocalConnection, ANewerMovieHearsACallBetweenFrames)
{
    kestrel_api_test::MovieSpec receiver;
    receiver.rate88 = kFrameEveryFourSeconds;
    receiver.frames = 2;
    receiver.source = kestrel_api_test::DocumentSource(
        "        getlocal0\n        findpropstrict \"kestrel.net\"::LocalConnection\n"
        "        constructprop \"kestrel.net\"::LocalConnection, 0\n        setproperty lc\n"
        "        getlocal0\n        getproperty lc\n        getlocal0\n        setproperty client\n"
        "        getlocal0\n        getproperty lc\n        pushstring \"chat\"\n        callpropvoid connect, 1\n"
        "        getlocal0\n        pushstring \"enterFrame\"\n        getlocal0\n        getproperty onEnter\n"
        "        callpropvoid addEventListener, 2\n",
        "    var lc\n"
        "    method greet(a:*) : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n"
        "        pushstring \"greet\"\n        getlocal1\n        callpropvoid trace, 2\n        returnvoid\n    }\n"
        "    method onEnter(e:*) : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n"
        "        pushstring \"enterFrame\"\n        getlocal0\n        getproperty currentFrame\n"
        "        callpropvoid trace, 2\n        returnvoid\n    }\n");
    ExpectCallBetweenFrames(kestrel_api_test::BuildMovie(receiver), "enterFrame 2");
}

TEST_F(ScriptLocalConnection, AnOlderMovieHearsACallBetweenFrames)
{
    using namespace avm1test;
    avm1::SetLocalConnectionMemory(scripts_.Actions().Interp(), [this](bool) -> std::unique_ptr<LocalConnectionMemory> {
        return std::make_unique<MacLocalConnectionMemory>(channel_.Get());
    });
    // lc = new LocalConnection(); lc.greet = function (a) { trace("greet " + a); };
    // lc.connect("chat"); and on the second frame trace("frame 2").
    swftest::ActionAssembler first, second;
    Seq({Let("lc", New("LocalConnection", {})),
         Put(Var("lc"), S("greet"), Fn({"a"}, Out(Op2(S("greet "), Var("a"), kActionAdd2)))),
         Do(Call(Var("lc"), "connect", {S("chat")}))})(first);
    Out(S("frame 2"))(second);
    swftest::SwfBuilder b(8, {0, 2000, 0, 2000}, kFrameEveryFourSeconds);
    b.DoAction(first.Bytes()).ShowFrame().DoAction(second.Bytes()).ShowFrame().End();
    ExpectCallBetweenFrames(b.Build(), "frame 2");
}

}  // namespace script_local_connection_test
