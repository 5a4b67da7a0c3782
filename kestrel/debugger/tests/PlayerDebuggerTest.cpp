// The debugger agent against a remote debugger of the test's own on 127.0.0.1: the
// handshake, requests answered through the frame service's event pump, the frame hold,
// the reports the player makes, bad input and the end of the connection.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/debugger/PlayerDebugger.h"
#include "kestrel/debugger/tests/FakeRemoteDebugger.h"
#include "kestrel/debugger/tests/RecordingScriptSide.h"
#include "kestrel/player/HeadlessPlayer.h"
#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace debugger;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Runs the debugger agent over a loopback socket against FakeRemoteDebugger and checks what each
// end sees. The fixture points a player's settings at the fake and connects it; the fake's own
// thread records what arrives. Requests are handled on the test's thread while it pumps
// ProcessEvents, runs frames or sits in the break loop, so a test sends first and then pumps until
// the reply is there. Many tests send CmdSetQuiet last: its EvtQuiet shows that the requests
// before it have been handled. The polling helpers give up after 20 seconds and return false, so a
// missing reply fails the test instead of hanging it.
template <class F> bool WaitUntil(F done) {
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Copies by the string's length, so embedded zero bytes survive as long as the caller built the
// string with an explicit count.
Bytes Payload(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Payload(std::initializer_list<uint8_t> b) { return Bytes(b); }

// A test player that records the menu commands the debugger asks for.
class MenuPlayer : public TestPlayer {
public:
    using TestPlayer::TestPlayer;
    // Records the command instead of carrying it out. The context menu point is sampled at this
    // moment, because its state during the command is what the zoom test checks.
    void DoMenuCommand(int32_t command) override {
        menu.push_back(command);
        if (command == kMenuZoomIn) zoomedAboutPoint.push_back(contextMenuPoint.IsSet());
    }
    // For each Zoom In, whether a right-click's point was still there to zoom about.
    std::vector<bool> zoomedAboutPoint;
    // Tests edit view directly to change the menu state that the agent sees at its next pump.
    MenuView GetMenuView() override { return view; }
    std::vector<int32_t> menu;
    MenuView view;
};

// The headless player with its own frame loop.
class HoldingPlayer : public HeadlessPlayer {
public:
    using HeadlessPlayer::HeadlessPlayer;
    // Runs frames for the given time, or until done.
    template <class F> void RunFor(std::chrono::milliseconds limit, F done) {
        // The deadline is part of the stop condition, so the call also returns for a player whose
        // frames are held. It does not say which of the two ended it; callers check their
        // condition again.
        const auto end = Clock::now() + limit;
        RunServices([&] { return done() || Clock::now() >= end; });
    }
};

// A request, the type of the reply it brings and that reply's payload.
struct ReplyCase {
    const char* what;
    WireFrame request;
    uint32_t reply;
    Bytes payload;
};

// Owns the movie, the settings and the players of one test. The players live until TearDown, past
// the test body's locals, so a test that gives a player a pointer to a local object has to take it
// back before it ends.
class PlayerDebuggerTest : public PlayerTest {
protected:
    void SetUp() override {
        // Installed ahead of the base set-up and of the players the tests make: DebuggerOf casts a
        // player's debugger to PlayerDebugger without a check.
        InstallPlayerDebugger();
        PlayerTest::SetUp();
    }
    void TearDown() override {
        // The timeline was built on the player and the player has it registered, so it is
        // unregistered first, then the player goes and the timeline last. Tests without a held
        // player have a null pointer here.
        if (holding) holding->RemoveTimeline(holdingTimeline.get());
        holding.reset();
        holdingTimeline.reset();
        // Players are built on globals and gc, so they go before the base class tears down.
        owned.clear();
        PlayerTest::TearDown();
    }

    static PlayerDebugger* DebuggerOf(CorePlayer* p) { return static_cast<PlayerDebugger*>(p->debugger); }

    // The settings that send the first attempt to the fake debugger's address. The port
    // setting names a port nothing listens on: every attempt goes to the debugger's own.
    void PointAt(CorePlayer* p, const std::string& host) {
        // The store is shared by the whole fixture: pointing one player at another host changes
        // the settings of every player already using it.
        store.values["debuggerLocalhost"] = "0";
        store.values["debuggerMachine"] = host;
        store.values["debuggerPort"] = "1";
        store.values["debuggerDontShow"] = "1";
        p->settingsStore = &store;
    }
    // A movie that enabled debugging: its password and the configured host first.
    static void EnableDebugging(CorePlayer* p) {
        // Without a password Connect refuses to try at all.
        DebuggerOf(p)->SetPassword("pw");
        DebuggerOf(p)->SetConfiguredHostFirst(true);
    }

    // Makes a player with the movie, the settings and the password in place, then connects it. The
    // returned pointer is borrowed from owned and dies when that is cleared. A non-null root is
    // passed to the constructor, as the worker tests do by hand.
    MenuPlayer* Connected(FakeRemoteDebugger& fake, CorePlayer* root = nullptr) {
        owned.push_back(std::make_unique<MenuPlayer>(globals.get(), gc.get(), root));
        MenuPlayer* p = owned.back().get();
        p->SetRootMovie(&movie);
        PointAt(p, fake.Host());
        EnableDebugging(p);
        // EXPECT rather than ASSERT, since the fatal form cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(DebuggerOf(p)->Connect(false));
        return p;
    }

    // Runs the player's event pump until what the debugger received satisfies done.
    template <class F> static bool PumpUntilReceived(CorePlayer* p, FakeRemoteDebugger& fake, F done) {
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < end) {
            // Pumps before it looks, so at least one round of events is handled. Messages returns
            // a copy taken under the fake's lock, so done works on a list that the receiving
            // thread cannot change.
            p->debugger->ProcessEvents();
            if (done(fake.Messages())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Any recorded message of the type counts, including one from before the call. Forget must
    // come first when that type may already have arrived.
    static bool PumpUntil(CorePlayer* p, FakeRemoteDebugger& fake, uint32_t type) {
        return PumpUntilReceived(p, fake, [type](const std::vector<WireMessage>& all) {
            for (const WireMessage& m : all)
                if (m.type == type) return true;
            return false;
        });
    }
    // Sends each request in turn and checks the payload of the reply the pump brings for it.
    static void ExpectReplies(CorePlayer* p, FakeRemoteDebugger& fake, const std::vector<ReplyCase>& cases) {
        for (const ReplyCase& c : cases) {
            // Several cases in a row wait for the same type, such as EvtOption; without this the
            // previous case's reply would match at once.
            fake.Forget();
            fake.Send(c.request);
            ASSERT_TRUE(PumpUntil(p, fake, c.reply)) << c.what;
            WireMessage reply;
            // The reply is known to be there, so no waiting time is needed; the call just fetches
            // the first message of the type.
            fake.WaitForType(c.reply, &reply, 0);
            EXPECT_EQ(reply.payload, c.payload) << c.what;
        }
    }
    // True once debugging has ended, false if it still goes on after 20 seconds. It watches this
    // player's own state, which for a worker can end while the shared connection stays up.
    static bool PumpWhileConnected(CorePlayer* p) {
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < end && DebuggerOf(p)->IsDebugging()) {
            p->debugger->ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return !DebuggerOf(p)->IsDebugging();
    }

    // A connected headless player whose frames run until the first one sent something.
    HoldingPlayer* HeldPlayer(FakeRemoteDebugger& fake) {
        // The timeline is registered before the movie starts, so its frame counter covers the
        // frames that run here. On return the player has normally reported EvtFrameDone, but a
        // timeout is not signalled; callers check for it.
        holding = std::make_unique<HoldingPlayer>(globals.get(), gc.get());
        holdingTimeline = std::make_unique<RecordingTimeline>(holding.get());
        holding->SetRootMovie(&movie);
        holding->AddTimeline(holdingTimeline.get());
        PointAt(holding.get(), fake.Host());
        EnableDebugging(holding.get());
        EXPECT_TRUE(DebuggerOf(holding.get())->Connect(false));
        holding->OnMovieStart();
        // A time limit of 0 makes this a plain look at the recorded messages; waiting here would
        // block the frames that have to produce the message.
        holding->RunFor(std::chrono::seconds(20), [&] { return fake.WaitForType(EvtFrameDone, nullptr, 0); });
        return holding.get();
    }

    // The movie and the store are declared ahead of the players, which hold raw pointers to them,
    // and so are destroyed after them.
    TestMovie movie{60};
    MemorySettingsStore store;
    std::vector<std::unique_ptr<MenuPlayer>> owned;
    std::unique_ptr<HoldingPlayer> holding;
    std::unique_ptr<RecordingTimeline> holdingTimeline;
};

TEST_F(PlayerDebuggerTest, ConnectingSendsTheVersionTheMovieAndItsPasswordFirst) {
    FakeRemoteDebugger fake;
    MenuPlayer* p = Connected(fake);
    // EvtScriptsDone is the last of the six opening messages, and one connection keeps their
    // order, so the other five are recorded by now.
    ASSERT_TRUE(fake.WaitForType(EvtScriptsDone));
    EXPECT_TRUE(p->debugger->IsConnected());
    const std::vector<WireMessage> m = fake.Messages();
    // A lower bound, because further messages may follow the opening six.
    ASSERT_GE(m.size(), 6u);
    const std::vector<uint32_t> firstTypes = {m[0].type, m[1].type, m[2].type, m[3].type, m[4].type, m[5].type};
    EXPECT_EQ(firstTypes, (std::vector<uint32_t>{EvtSwitchPlayer, EvtVersion, EvtParameter, EvtParameter, EvtPlaceObject,
                                                 EvtScriptsDone}));
    EXPECT_EQ(m[0].payload, Payload({1, 0, 0, 0}));  // the root's id, before the first message ever
    EXPECT_EQ(m[1].payload, Payload({10, 0, 0, 0, 8}));
    // The count is given because the text holds zero bytes: "movie" and its zero take 6, the
    // address 23, its own zero 1, together 30. Without it the string would end at the first zero.
    EXPECT_EQ(m[2].payload, Payload(std::string("movie\0file:///movies/test.swf\0", 30)));
    EXPECT_EQ(m[3].payload, Payload(std::string("password\0pw\0", 12)));
    // The first four bytes are 0xFFFFFFFE with the lowest byte first, which is -2 as a signed
    // number; the name and its zero byte follow.
    EXPECT_EQ(m[4].payload, Payload({0xFE, 0xFF, 0xFF, 0xFF, '_', 'g', 'l', 'o', 'b', 'a', 'l', 0}));
    EXPECT_TRUE(m[5].payload.empty());
}

TEST_F(PlayerDebuggerTest, RequestsAreAnsweredThroughTheEventPump) {
    FakeRemoteDebugger fake;
    MenuPlayer* p = Connected(fake);
    ASSERT_TRUE(fake.WaitForType(EvtScriptsDone));
    // The cases run in order on one connection and their effects add up, so the last timeout,
    // 120000, is the one checked at the end. Both "0100" and "0x40" come to 64. Literals are split
    // after a zero byte when a digit follows, because "\0" and "15000" written together would
    // begin with the single octal escape "\015".
    const std::vector<ReplyCase> cases = {
        {"mixed-case name, word ON", WireFrame(CmdSetOption).Str("Break_On_Fault").Str("ON"), EvtOption,
         Payload(std::string("Break_On_Fault\0true\0", 20))},
        {"yes is not true", WireFrame(CmdSetOption).Str("console_errors").Str("yes"), EvtOption,
         Payload(std::string("console_errors\0false\0", 21))},
        {"a capability stays", WireFrame(CmdSetOption).Str("can_terminate").Str("true"), EvtOption,
         Payload(std::string("can_terminate\0false\0", 20))},
        {"no script machine: no getter limit", WireFrame(CmdGetOption).Str("getter_timeout"), EvtOption,
         Payload(std::string("getter_timeout\0" "0\0", 17))},
        {"no script machine: verbose unknown", WireFrame(CmdGetOption).Str("verbose"), EvtOption,
         Payload(std::string("verbose\0undefined\0", 18))},
        {"0 is the platform default", WireFrame(CmdSetOption).Str("script_timeout").Str("0"), EvtOption,
         Payload(std::string("script_timeout\0" "15000\0", 21))},
        // The value is read as a script of version 7 reads a number.
        {"an octal text", WireFrame(CmdSetOption).Str("script_timeout").Str("0100"), EvtOption,
         Payload(std::string("script_timeout\0" "64\0", 18))},
        {"a hexadecimal text", WireFrame(CmdSetOption).Str("script_timeout").Str("0x40"), EvtOption,
         Payload(std::string("script_timeout\0" "64\0", 18))},
        {"a text that is no number", WireFrame(CmdSetOption).Str("script_timeout").Str("12ms"), EvtOption,
         Payload(std::string("script_timeout\0" "15000\0", 21))},
        {"no upper bound from the debugger", WireFrame(CmdSetOption).Str("script_timeout").Str("120000"), EvtOption,
         Payload(std::string("script_timeout\0" "120000\0", 22))},
        {"unknown option", WireFrame(CmdSetOption).Str("no_such").Str("1"), EvtOption,
         Payload(std::string("no_such\0undefined\0", 18))},
        {"quiet off", WireFrame(CmdSetQuiet).U32(0), EvtQuiet, Payload({0, 0, 0, 0})},
        {"player ids", WireFrame(CmdGetPlayerIds), EvtPlayerIds, Payload({1, 0, 0, 0})},
        {"no such frame", WireFrame(CmdGetFrame).U32(0), EvtFrame, Payload({0xFF, 0xFF, 0xFF, 0xFF})},
        {"unknown object", WireFrame(CmdGetValue).U64(0).Str("x"), EvtValue, Bytes()},
        {"unknown player stays unselected", WireFrame(CmdSelectPlayer).U32(7), EvtPlayerSelected, Payload({7, 0, 0, 0, 1})},
        {"all movies: none", WireFrame(CmdGetSwfInfo).U16(0xFFFF).U16(0), EvtSwfInfo, Payload({0, 0})},
        {"watch on nothing", WireFrame(CmdRemoveWatch).U16(5).Str("m"), EvtWatch,
         Payload({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 'm', 0})},
    };
    // An ASSERT inside the helper returns from the helper alone; this wrapper makes the test stop
    // as well.
    ASSERT_NO_FATAL_FAILURE(ExpectReplies(p, fake, cases));
    // Set by the first case, so the option was found despite the mixed case of its name, while the
    // reply repeated the name as it was sent.
    EXPECT_TRUE(DebuggerOf(p)->breakOnFault);
    EXPECT_FALSE(DebuggerOf(p)->quiet);
    EXPECT_EQ(p->GetScriptTimeout(), 120000);
}

TEST_F(PlayerDebuggerTest, ViewAndPlaybackRequestsBecomeMenuCommands) {
    FakeRemoteDebugger fake;
    MenuPlayer* p = Connected(fake);
    for (uint32_t type : {CmdZoomIn, CmdZoomOut, CmdZoom100, CmdHome, CmdTogglePlay, CmdToggleLoop, CmdRewind, CmdForward,
                          CmdBack, CmdPrint})
        fake.Send(WireFrame(type));
    fake.Send(WireFrame(CmdSetQuality).Str("low"));
    fake.Send(WireFrame(CmdSetQuiet).U32(1));
    // None of the requests before it is waited for by itself; once the last one is answered, the
    // earlier ones have been handled too.
    ASSERT_TRUE(PumpUntil(p, fake, EvtQuiet));
    // The codes stand in the order the requests were sent, so the list checks both the mapping and
    // the sequence.
    EXPECT_EQ(p->menu, (std::vector<int32_t>{7, 8, 9, 10, 16, 17, 18, 19, 20, 22}));
    EXPECT_EQ(p->quality, 0);

    // A right-click whose menu was left without Zoom In: the debugger's zoom is still about
    // the middle of the view, by either form of the request.
    for (bool framed : {true, false}) {
        p->SetContextMenuPoint(40, 30);
        p->zoomedAboutPoint.clear();
        if (framed) {
            // The EvtQuiet of the first part is still recorded and would end the pumping before
            // this zoom was handled.
            fake.Forget();
            fake.Send(WireFrame(CmdZoomIn));
            fake.Send(WireFrame(CmdSetQuiet).U32(1));
            ASSERT_TRUE(PumpUntil(p, fake, EvtQuiet));
        } else {
            // This call runs on the spot, so there is nothing to pump for.
            DebuggerOf(p)->HandleControlCommand("<ZOOMIN/>");
        }
        // A single false means that one zoom came through and that the right-click's point was
        // already gone when it did.
        EXPECT_EQ(p->zoomedAboutPoint, std::vector<bool>{false}) << (framed ? "framed" : "as an element");
    }
}

TEST_F(PlayerDebuggerTest, FramesWaitForTheDebuggerAfterAFrameThatSentSomething) {
    FakeRemoteDebugger fake;
    HoldingPlayer* p = HeldPlayer(fake);
    ASSERT_TRUE(fake.WaitForType(EvtFrameDone, nullptr, 0));
    EXPECT_TRUE(DebuggerOf(p)->IsHolding());
    const int32_t held = holdingTimeline->frame;
    // The condition never holds, so the services run for the full 300 milliseconds; an unchanged
    // frame number then means held, not merely slow.
    p->RunFor(std::chrono::milliseconds(300), [] { return false; });
    EXPECT_EQ(holdingTimeline->frame, held);

    fake.Send(WireFrame(CmdContinueFrame));
    // Waiting for three more frames shows that play goes on, not just that the held frame was let
    // go.
    p->RunFor(std::chrono::seconds(20), [&] { return holdingTimeline->frame >= held + 3; });
    EXPECT_GE(holdingTimeline->frame, held + 3);
    EXPECT_TRUE(p->debugger->IsConnected());
}

TEST_F(PlayerDebuggerTest, ALostConnectionReleasesAHeldPlayerAndItPlaysOn) {
    FakeRemoteDebugger fake;
    HoldingPlayer* p = HeldPlayer(fake);
    ASSERT_TRUE(DebuggerOf(p)->IsHolding());
    const int32_t held = holdingTimeline->frame;

    fake.CloseClient();
    // No request releases the player here; it has to notice the end of the connection while it is
    // holding.
    p->RunFor(std::chrono::seconds(20), [&] { return holdingTimeline->frame >= held + 3; });
    EXPECT_GE(holdingTimeline->frame, held + 3);
    EXPECT_FALSE(p->debugger->IsConnected());
    EXPECT_FALSE(DebuggerOf(p)->IsHolding());
    // Losing a connection that stood turns the alerts off. An attempt that never connected leaves
    // them on, as the failed-attempt test checks.
    EXPECT_FALSE(p->scriptErrorAlerts);
}

TEST_F(PlayerDebuggerTest, ConsoleLinesLimitsAndTimeoutsReachTheDebuggerAsEvents) {
    globals->errorReportingEnable = true;
    FakeRemoteDebugger fake;
    MenuPlayer* p = Connected(fake);
    // Without console_errors a console line goes nowhere.
    p->OutputMessage(CorePlayer::kConsoleWarning, 12, "dropped");
    fake.Send(WireFrame(CmdSetOption).Str("console_errors").Str("on"));
    // The reply shows that the option is in force before the next console line is written.
    ASSERT_TRUE(PumpUntil(p, fake, EvtOption));
    p->OutputMessage(CorePlayer::kConsoleWarning, 12, "a");
    // Reaching the nesting limit produces two events: the depth report and a console line of its
    // own.
    p->SetActionDepth(p->nestingLimit);
    p->scriptAbort = false;
    // With the start at 0 and the clock at 100000 the script is far past the default limit, which
    // the options test shows as 15000, without any real waiting.
    p->avm1ScriptStart = 0;
    p->now.store(100000);
    p->continueWithoutAsking = true;
    p->CheckScriptTimeLimit();
    ASSERT_TRUE(fake.WaitForType(EvtScriptStuck));

    std::vector<WireMessage> events;
    // The connection's opening reports and the option reply share the list, so the three types of
    // interest are picked out in order of arrival.
    for (const WireMessage& m : fake.Messages())
        if (m.type == EvtConsoleError || m.type == EvtCallDepthExceeded || m.type == EvtScriptStuck) events.push_back(m);
    ASSERT_EQ(events.size(), 4u);  // the nesting limit writes its own console line too
    EXPECT_EQ(events[0].type, EvtConsoleError);
    EXPECT_EQ(events[0].payload, Payload(std::string("msg 12 a\0", 9)));  // the line feed goes
    EXPECT_EQ(events[1].type, EvtCallDepthExceeded);
    EXPECT_TRUE(events[1].payload.empty());
    EXPECT_EQ(events[2].type, EvtConsoleError);
    EXPECT_EQ(events[2].payload, Payload(std::string("msg 43\0", 7)));
    EXPECT_EQ(events[3].type, EvtScriptStuck);
    // The console lines went to the debugger and not to the trace writer.
    EXPECT_TRUE(writer.traces.empty());
}

TEST_F(PlayerDebuggerTest, MalformedAndSplitMessagesDoNotDerailTheConnection) {
    FakeRemoteDebugger fake;
    MenuPlayer* p = Connected(fake);
    ASSERT_TRUE(fake.WaitForType(EvtScriptsDone));
    fake.Forget();
    fake.Send(WireFrame(CmdSetOption).Raw("name"));  // its string never ends: nothing happens
    fake.Send(WireFrame(CmdGetValue).U32(1));        // identifier cut short, no name
    fake.Send(WireFrame(47));
    fake.Send(WireFrame(99).U32(5));
    fake.Send(WireFrame(CmdGetFrame));  // no depth: depth 0
    fake.Send(WireFrame(CmdZoomIn));    // length 0
    // This message is 12 bytes: length, type and a 4-byte value. It is sent as 3, 6 and 3 bytes,
    // so the first cut falls inside the length and the second one byte into the value. The last
    // piece also carries two whole messages, so a single read may hold the end of one request and
    // all of the next.
    const Bytes quiet = WireFrame(CmdSetQuiet).U32(1).Bytes();
    fake.Send(Bytes(quiet.begin(), quiet.begin() + 3));
    // The pause makes it likely that each piece is received by itself; the expected result is the
    // same if it is not.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fake.Send(Bytes(quiet.begin() + 3, quiet.begin() + 9));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Bytes two(quiet.begin() + 9, quiet.end());
    const Bytes ids = WireFrame(CmdGetPlayerIds).Bytes();
    const Bytes quietOff = WireFrame(CmdSetQuiet).U32(0).Bytes();
    two.insert(two.end(), ids.begin(), ids.end());
    two.insert(two.end(), quietOff.begin(), quietOff.end());
    fake.Send(two);
    // Menu state reports are left out of the count, since the pump may send them at any time.
    ASSERT_TRUE(PumpUntilReceived(p, fake, [](const std::vector<WireMessage>& all) {
        size_t replies = 0;
        for (const WireMessage& w : all) replies += w.type != EvtMenuState;
        return replies >= 4;
    }));
    const std::vector<WireMessage> m = fake.Messages();
    std::vector<uint32_t> replies;
    for (const WireMessage& w : m)
        if (w.type != EvtMenuState) replies.push_back(w.type);
    // CmdSetOption without an end to its string, CmdGetValue without a name and the types 47 and
    // 99 bring no reply, yet everything after them is still read at the right place.
    EXPECT_EQ(replies, (std::vector<uint32_t>{EvtFrame, EvtQuiet, EvtPlayerIds, EvtQuiet}));
    EXPECT_EQ(p->menu, std::vector<int32_t>{7});
    EXPECT_TRUE(p->debugger->IsConnected());

    // A length that no request can have ends the connection; the player goes on alone.
    fake.Send(Bytes{0xFF, 0xFF, 0xFF, 0x7F, CmdSetQuiet, 0, 0, 0});
    ASSERT_TRUE(PumpWhileConnected(p));
    EXPECT_FALSE(p->debugger->IsConnected());
    // With the connection gone, pumping is still allowed and returns false.
    EXPECT_FALSE(p->debugger->ProcessEvents());
    EXPECT_TRUE(WaitUntil([&] { return fake.ClientClosed(); }));
}

TEST_F(PlayerDebuggerTest, TheBreakLoopServesTheDebuggerUntilItResumesThePlayer) {
    FakeRemoteDebugger fake;
    MenuPlayer* p = Connected(fake);
    // Both requests go out before the stop, because EnterBreak keeps this thread until something
    // resumes the player.
    fake.Send(WireFrame(CmdSetQuiet).U32(0));
    fake.Send(WireFrame(CmdContinue));
    p->EnterBreak();  // returns once the continue has been handled
    EXPECT_FALSE(p->stoppedInBreak);
    EXPECT_TRUE(fake.WaitForType(EvtQuiet));
    EXPECT_TRUE(fake.WaitForType(EvtResumed));

    // A connection that ends also ends the stop.
    fake.CloseClient();
    p->EnterBreak();
    EXPECT_FALSE(p->stoppedInBreak);
    EXPECT_FALSE(p->debugger->IsConnected());
}

TEST_F(PlayerDebuggerTest, AttemptsNeedThePasswordAndAFailedOneIsNotRepeatedAutomatically) {
    {
        FakeRemoteDebugger listening;
        owned.push_back(std::make_unique<MenuPlayer>(globals.get(), gc.get()));
        MenuPlayer* p = owned.back().get();
        PointAt(p, listening.Host());
        DebuggerOf(p)->SetConfiguredHostFirst(true);
        EXPECT_FALSE(DebuggerOf(p)->Connect(false));  // no password
        // The refusal comes before any connection is made, so the listening debugger never sees
        // one.
        EXPECT_EQ(listening.Accepted(), 0);
    }
    owned.push_back(std::make_unique<MenuPlayer>(globals.get(), gc.get()));
    MenuPlayer* p = owned.back().get();
    // The address belonged to a listener that is already closed.
    PointAt(p, FakeRemoteDebugger::NobodyListening());
    EnableDebugging(p);
    EXPECT_FALSE(DebuggerOf(p)->Connect(false));
    EXPECT_FALSE(p->debugger->IsConnected());
    EXPECT_FALSE(p->waitForDebugger);
    // A connection that never stood does not also end: script-error alerts stay allowed.
    for (int i = 0; i < 20; ++i) {
        p->debugger->ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(p->scriptErrorAlerts);
    // The next automatic attempt does nothing; the user's forced one tries again.
    FakeRemoteDebugger later;
    PointAt(p, later.Host());
    DebuggerOf(p)->SetConfiguredHostFirst(true);
    // A debugger is now listening at the configured host, so this refusal comes from the
    // remembered failure and not from the network.
    EXPECT_FALSE(DebuggerOf(p)->Connect(false));
    EXPECT_TRUE(DebuggerOf(p)->Connect(true));
    EXPECT_TRUE(later.WaitForType(EvtVersion));
}

TEST_F(PlayerDebuggerTest, WorkersShareTheConnectionAndSpeakOnlyWhenConcurrentDebuggingIsOn) {
    FakeRemoteDebugger fake;
    MenuPlayer* root = Connected(fake);
    ASSERT_TRUE(fake.WaitForType(EvtScriptsDone));
    owned.push_back(std::make_unique<MenuPlayer>(globals.get(), gc.get(), root));
    MenuPlayer* worker = owned.back().get();
    // Ids follow the order of creation: the root has 1 and its first worker 2.
    EXPECT_EQ(DebuggerOf(worker)->PlayerId(), 2u);
    EXPECT_TRUE(DebuggerOf(worker)->Connect(false));  // the agent is connected already
    // Concurrent debugging is still off, so this trace is dropped. Forget runs before the real
    // checks, but the expected list further down would show it if it were merely delayed.
    DebuggerOf(worker)->SendTrace("unheard");

    fake.Forget();
    fake.Send(WireFrame(CmdGetPlayerIds));
    fake.Send(WireFrame(CmdSetOption).Str("concurrent_debugger").Str("true"));
    // The option has to be in force before the worker speaks, and its reply proves that it is.
    ASSERT_TRUE(PumpUntil(root, fake, EvtOption));
    DebuggerOf(worker)->SendTrace("heard");
    fake.Send(WireFrame(CmdSetQuiet).U32(1));
    ASSERT_TRUE(PumpUntil(root, fake, EvtQuiet));

    const std::vector<WireMessage> m = fake.Messages();
    std::vector<uint32_t> types;
    for (const WireMessage& w : m)
        if (w.type != EvtMenuState) types.push_back(w.type);
    // A switch message goes out when the speaker changes: one to 2 before the worker's trace and
    // one to 1 before the root's next reply. The first two replies need none, since the root spoke
    // last.
    EXPECT_EQ(types, (std::vector<uint32_t>{EvtPlayerIds, EvtOption, EvtSwitchPlayer, EvtTrace, EvtSwitchPlayer, EvtQuiet}));
    for (const WireMessage& w : m) {
        if (w.type == EvtPlayerIds) {
            EXPECT_EQ(w.payload, Payload({1, 0, 0, 0, 2, 0, 0, 0}));
        }
        if (w.type == EvtTrace) {
            EXPECT_EQ(w.payload, Payload(std::string("heard\0", 6)));
        }
    }
    std::vector<Bytes> switches;
    for (const WireMessage& w : m)
        if (w.type == EvtSwitchPlayer) switches.push_back(w.payload);
    EXPECT_EQ(switches, (std::vector<Bytes>{Payload({2, 0, 0, 0}), Payload({1, 0, 0, 0})}));
}

TEST_F(PlayerDebuggerTest, APlayerThatEndsSaysGoodbyeAndClosesTheConnection) {
    FakeRemoteDebugger fake;
    MenuPlayer* p = Connected(fake);
    ASSERT_TRUE(fake.WaitForType(EvtScriptsDone));
    // Destroying the player is what sends the farewell and closes the socket; p dangles from here
    // on.
    owned.clear();
    (void)p;
    EXPECT_TRUE(fake.WaitForType(EvtExit));
    EXPECT_TRUE(WaitUntil([&] { return fake.ClientClosed(); }));
}

TEST_F(PlayerDebuggerTest, TheMenuStateGoesOutWhenItChanges) {
    FakeRemoteDebugger fake;
    MenuPlayer* p = Connected(fake);
    ASSERT_TRUE(fake.WaitForType(EvtScriptsDone));
    // Reads the fake's list anew at each call and keeps the payloads in order of arrival.
    auto states = [&] {
        std::vector<Bytes> sent;
        for (const WireMessage& m : fake.Messages())
            if (m.type == EvtMenuState) sent.push_back(m.payload);
        return sent;
    };
    // Before the header has been read: both masks 0, as they started, so nothing is sent.
    p->debugger->ProcessEvents();
    p->view.ready = true;
    p->view.frameCount = 4;
    p->view.currentFrame = 1;
    p->view.playing = true;
    // The second pump sees the same view, so it must add no message.
    p->debugger->ProcessEvents();
    p->debugger->ProcessEvents();  // unchanged: not again
    p->view.looping = true;
    p->debugger->ProcessEvents();
    p->view.looping = false;
    p->view.zoomed = true;
    p->debugger->ProcessEvents();
    // The reply travels behind the menu states on the same connection, so they are all recorded
    // once it has arrived.
    fake.Send(WireFrame(CmdSetQuiet).U32(1));
    ASSERT_TRUE(PumpUntil(p, fake, EvtQuiet));
    // enabled: zoom in, 100%, show all, the qualities, print, play, loop, rewind, forward, back.
    const uint32_t enabled = 0x1FFD;
    const uint32_t high = 1u << 6, play = 1u << 7, loop = 1u << 8, showAll = 1u << 3;
    // Borrows the frame builder for its byte order, then cuts off the 8 bytes of length and type,
    // which leaves the two masks.
    auto masks = [](uint32_t e, uint32_t c) {
        WireFrame f(0);
        f.U32(e).U32(c);
        Bytes b = f.Bytes();
        return Bytes(b.begin() + 8, b.end());
    };
    // Three states for five pumps: the one before the view was ready and the repeated one sent
    // nothing. In the last change looping went off and zooming on together, and one message covers
    // both.
    EXPECT_EQ(states(), (std::vector<Bytes>{masks(enabled, showAll | high | play), masks(enabled, showAll | high | play | loop),
                                           masks(enabled | 2u, high | play)}));
}

TEST_F(PlayerDebuggerTest, ControlCommandsWrittenAsAnElementDoWhatTheirFramedTwinsDo) {
    struct Case {
        const char* text;
        std::vector<int32_t> menu;
    };
    // Element names and ids match in any case, and a bare word works like an element. The command
    // must stand at the very start: leading spaces or a declaration make the whole text do
    // nothing, as do a closing tag, a missing or unknown id and an element without its end.
    const std::vector<Case> cases = {
        {"<zoomin/>", {CorePlayer::kMenuZoomIn}},
        {"<ZOOMOUT></ZOOMOUT>", {CorePlayer::kMenuZoomOut}},
        {"<Home/>", {CorePlayer::kMenuShowAll}},
        {"<TOGGLE ID=\"play\"/>", {CorePlayer::kMenuTogglePlay}},
        {"<TOGGLE ID=\"LOOP\"/>", {CorePlayer::kMenuToggleLoop}},
        {"<![CDATA[PRINT]]>", {CorePlayer::kMenuPrint}},
        {"REWIND", {CorePlayer::kMenuRewind}},
        {"  <ZOOMIN/>", {}},                           // text comes first
        {"<?xml version=\"1.0\"?><ZOOMIN/>", {}},      // a declaration comes first
        {"</ZOOMIN>", {}},
        {"<TOGGLE/>", {}},
        {"<TOGGLE ID=\"REWIND\"/>", {}},
        {"<NOSUCH/>", {}},
        {"<ZOOMIN", {}},
        {"", {}},
    };
    // The player is never connected; these commands act on it directly.
    owned.push_back(std::make_unique<MenuPlayer>(globals.get(), gc.get()));
    MenuPlayer* p = owned.back().get();
    for (const Case& c : cases) {
        // Emptied for each case, so an empty expectation proves that this text asked for nothing.
        p->menu.clear();
        DebuggerOf(p)->HandleControlCommand(c.text);
        EXPECT_EQ(p->menu, c.menu) << c.text;
    }

    DebuggerOf(p)->HandleControlCommand("<SETQUALITY VALUE=\"medium\"/>");
    EXPECT_EQ(p->quality, 1);
    // The toggle depends on the quality it finds: from medium, 1, it goes up to 2, and from 2 down
    // to 0.
    DebuggerOf(p)->HandleControlCommand("<TOGGLE ID=\"HighQuality\"/>");
    EXPECT_EQ(p->quality, 2);
    DebuggerOf(p)->HandleControlCommand("<TOGGLE ID=\"HighQuality\"/>");
    EXPECT_EQ(p->quality, 0);
    DebuggerOf(p)->HandleControlCommand("<SETFOCUS OBJECT=\"12\"/>");
    EXPECT_EQ(DebuggerOf(p)->FocusId(), 12u);
    // Text that is no number clears the focus to 0 instead of leaving the earlier 12.
    DebuggerOf(p)->HandleControlCommand("<SETFOCUS OBJECT=\"x\"/>");
    EXPECT_EQ(DebuggerOf(p)->FocusId(), 0u);
}

TEST_F(PlayerDebuggerTest, TheExitWordEndsTheConnection) {
    FakeRemoteDebugger fake;
    MenuPlayer* p = Connected(fake);
    ASSERT_TRUE(fake.WaitForType(EvtScriptsDone));
    DebuggerOf(p)->HandleControlCommand("EXIT");
    EXPECT_FALSE(p->debugger->IsConnected());
    // The player's side is closed as soon as the command returns, but the fake's thread learns of
    // it a little later, hence the wait.
    EXPECT_TRUE(WaitUntil([&] { return fake.ClientClosed(); }));
}

// CmdExit handled by a worker ends that worker's debugging only: the root keeps the shared
// connection and answers as before.
TEST_F(PlayerDebuggerTest, AnExitAWorkerReceivesLeavesTheSharedConnectionUp) {
    FakeRemoteDebugger fake;
    MenuPlayer* root = Connected(fake);
    ASSERT_TRUE(fake.WaitForType(EvtScriptsDone));
    owned.push_back(std::make_unique<MenuPlayer>(globals.get(), gc.get(), root));
    MenuPlayer* worker = owned.back().get();
    ASSERT_TRUE(DebuggerOf(worker)->Connect(false));
    // Requests after a selection go to the selected player, so the exit that follows is the
    // worker's.
    fake.Send(WireFrame(CmdSelectPlayer).U32(2));
    fake.Send(WireFrame(CmdExit));
    // The worker is pumped here, not the root, because the request is addressed to it.
    ASSERT_TRUE(PumpWhileConnected(worker));
    EXPECT_FALSE(worker->scriptErrorAlerts);
    EXPECT_TRUE(DebuggerOf(root)->IsDebugging());
    fake.Forget();
    // The root is selected again; otherwise the next request would still be meant for the worker
    // that left.
    fake.Send(WireFrame(CmdSelectPlayer).U32(1));
    fake.Send(WireFrame(CmdSetQuiet).U32(0));
    ASSERT_TRUE(PumpUntil(root, fake, EvtQuiet));
    EXPECT_FALSE(fake.ClientClosed());
    EXPECT_TRUE(root->debugger->IsConnected());
}

// The root ending the connection at the debugger's request leaves no worker believing
// that it is connected.
TEST_F(PlayerDebuggerTest, AfterTheDebuggerExitsAWorkerDoesNotConnectToTheClosedConnection) {
    FakeRemoteDebugger fake;
    MenuPlayer* root = Connected(fake);
    ASSERT_TRUE(fake.WaitForType(EvtScriptsDone));
    fake.Send(WireFrame(CmdExit));
    ASSERT_TRUE(PumpWhileConnected(root));
    // The worker is made after the root has left, so it finds an agent that was connected once and
    // no longer is.
    owned.push_back(std::make_unique<MenuPlayer>(globals.get(), gc.get(), root));
    MenuPlayer* worker = owned.back().get();
    EXPECT_FALSE(DebuggerOf(worker)->Connect(false));
    EXPECT_FALSE(DebuggerOf(worker)->IsDebugging());
}

}  // namespace

TEST_F(PlayerDebuggerTest, ScriptExceptionsGoOutWithTheirValueRecordOrWithoutOne) {
    FakeRemoteDebugger fake;
    MenuPlayer* p = Connected(fake);
    const std::vector<uint8_t> record = {1, 9, 9};
    // After four zero bytes and the text comes a flag: 1 with the record's bytes behind it, or 0
    // with nothing more. The record itself starts with 1, so its payload ends in 1, 1, 9, 9.
    p->debugger->ScriptException("boom", &record);
    p->debugger->ScriptException("Error #1023", nullptr);
    // Waits for a count of two, because waiting for the type alone would be satisfied by the first
    // exception.
    ASSERT_TRUE(PumpUntilReceived(p, fake, [](const std::vector<WireMessage>& all) {
        int n = 0;
        for (const WireMessage& m : all) n += m.type == EvtException;
        return n == 2;
    }));
    std::vector<Bytes> payloads;
    for (const WireMessage& m : fake.Messages())
        if (m.type == EvtException) payloads.push_back(m.payload);
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[0], Payload({0, 0, 0, 0, 'b', 'o', 'o', 'm', 0, 1, 1, 9, 9}));
    Bytes overflow = {0, 0, 0, 0};
    for (char c : std::string("Error #1023")) overflow.push_back(uint8_t(c));
    overflow.push_back(0);
    // The first zero ends the text and this second one is the flag for a missing record.
    overflow.push_back(0);
    EXPECT_EQ(payloads[1], overflow);
}

namespace {

// The text and its closing zero byte, as a string stands in a message.
Bytes Text0(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// Appends the lowest n bytes of v, lowest first: 77 with n = 8 gives 77 and seven zeros. n must
// not exceed 8.
void AppendLe(Bytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

TEST_F(PlayerDebuggerTest, TheScriptMachinesSideAnswersItsRequests) {
    FakeRemoteDebugger fake;
    MenuPlayer* p = Connected(fake);
    RecordingScriptSide script;
    // The agent is connected already, so attaching the side has to turn it on by itself; the
    // opposite order has a test of its own.
    DebuggerOf(p)->SetScriptRequests(&script);
    EXPECT_EQ(script.connects, 1) << "a connected agent turns the side on at once";
    // The expected reply repeats the 2 and 5 of the request, then the object 77 in eight bytes and
    // the member's name.
    Bytes watch = {1, 0, 2, 0, 6, 0, 2, 0, 5, 0};
    AppendLe(watch, 77, 8);
    watch.push_back('m');
    watch.push_back(0);
    const std::vector<ReplyCase> cases = {
        {"a line with code", WireFrame(CmdSetBreakpoint).U32(0).U32(11u << 16 | 1), EvtBreakpoints,
         Payload({1, 0, 0, 0, 1, 0, 11, 0})},
        {"value without flags lists members", WireFrame(CmdGetValue).U64(0).Str("this"), EvtValue, Text0("v")},
        {"value with flags", WireFrame(CmdGetValueInvoke).U64(9).Str("x").U32(1), EvtValue, Text0("v")},
        {"flags cut short read as 0", WireFrame(CmdGetValue).U64(4).Str("y").U16(7), EvtValue, Text0("v")},
        {"frame", WireFrame(CmdGetFrame).U32(3), EvtFrame, Payload({103, 0, 0, 0})},
        {"watch on one of its objects", WireFrame(CmdAddWatchWide).U64(77).Str("m").U16(2).U16(5), EvtWatchWide, watch},
        {"watch on anything else", WireFrame(CmdRemoveWatch).U16(5).Str("m"), EvtWatch,
         Payload({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 'm', 0})},
        {"a call", WireFrame(CmdCallFunction).U32(1).U32(0).Str("object").Str("0x79").Str("f").U32(2).Str("number")
             .Str("1").Str("string").Str("a"), EvtCallFunctionResult, Payload({2})},
        {"a count the message cannot hold", WireFrame(CmdCallFunction).U32(0).U32(2).Str("").Str("").Str("g")
             .U32(0x7FFFFFFF).Str("number").Str("5"), EvtCallFunctionResult, Payload({1})},
        {"an operator", WireFrame(CmdEvaluate).U32(42).U8(3).Str("object").Str("9").Str("object").Str("17"),
         EvtEvaluateResult, Payload({42, 0, 0, 0, 3})},
        {"a number set, reported when not quiet", WireFrame(CmdSetVariable).U64(9).Str("n").Str("number").Str("2.5"),
         EvtVariable, Payload({9, 0, 0, 0, 0, 0, 0, 0, 'n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0x40})},
        {"a string set", WireFrame(CmdSetVariable).U64(0).Str("s").Str("String").Str("hi"), EvtVariableText,
         Payload({0, 0, 0, 0, 0, 0, 0, 0, 's', 0, 2, 0, 0, 0, 0, 0, 'h', 'i', 0})},
        {"the machine's option", WireFrame(CmdGetOption).Str("getter_timeout"), EvtOption,
         Payload(std::string("getter_timeout\0" "1500\0", 20))},
        {"the machine's option set", WireFrame(CmdSetOption).Str("getter_timeout").Str("250"), EvtOption,
         Payload(std::string("getter_timeout\0" "250\0", 19))},
        {"an option of the agent's", WireFrame(CmdGetOption).Str("console_errors"), EvtOption,
         Payload(std::string("console_errors\0false\0", 21))},
        {"caught exceptions reported too", WireFrame(CmdBreakOnAllExceptions).U8(1), EvtBreakOnAllExceptions,
         Payload({1})},
    };
    // Setting a variable is reported back just when the agent is not quiet, and the two set cases
    // wait for that report.
    DebuggerOf(p)->quiet = false;
    ASSERT_NO_FATAL_FAILURE(ExpectReplies(p, fake, cases));
    // The fake side writes down each call, so this list shows which flags and arguments reached
    // it, in the order of the cases.
    EXPECT_EQ(script.values, (std::vector<std::string>{"this@0/2", "x@9/1", "y@4/0", "new 0x79.f@0 number:1 string:a",
                                                        "call .g@2 number:5", "op3 9 17", "set n@9=number:2.5",
                                                        "set s@0=String:hi"}));
    // Clearing reaches the side; a step with nothing stopped is left to the older scripts.
    fake.Send(WireFrame(CmdClearBreakpoint).U32(0).U32(11u << 16 | 1));
    fake.Send(WireFrame(CmdClearAllBreakpoints));
    fake.Send(WireFrame(CmdStepInto));
    fake.Send(WireFrame(CmdSetQuiet).U32(1));
    ASSERT_TRUE(PumpUntil(p, fake, EvtQuiet));
    EXPECT_EQ(script.cleared, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 11}, {0, 0}})) << "then all";
    EXPECT_EQ(script.steps, std::vector<ScriptDebugRequests::StepKind>{ScriptDebugRequests::kStepInto});
    EXPECT_TRUE(script.reportCaught);
    // The side is a local object and the player lives on until TearDown, so the agent must let go
    // of it before the test ends.
    DebuggerOf(p)->SetScriptRequests(nullptr);
    // Without the machine nothing answers it.
    fake.Forget();
    fake.Send(WireFrame(CmdBreakOnAllExceptions).U8(0));
    fake.Send(WireFrame(CmdSetQuiet).U32(1));
    ASSERT_TRUE(PumpUntil(p, fake, EvtQuiet));
    for (const WireMessage& m : fake.Messages()) EXPECT_NE(m.type, uint32_t(EvtBreakOnAllExceptions));
    // Still true although the request asked for 0: the detached side was not called.
    EXPECT_TRUE(script.reportCaught);
    // break_on_fault stops the machine's code at a reported exception, unless the debugger's
    // own evaluation threw it.
    EXPECT_FALSE(DebuggerOf(p)->ScriptFaultStops());
    fake.Send(WireFrame(CmdSetOption).Str("break_on_fault").Str("on"));
    ASSERT_TRUE(PumpUntil(p, fake, EvtOption));
    EXPECT_TRUE(DebuggerOf(p)->ScriptFaultStops());
    // Set by hand to stand for an evaluation in progress, during which a fault must not stop the
    // code.
    DebuggerOf(p)->evaluating = true;
    EXPECT_FALSE(DebuggerOf(p)->ScriptFaultStops());
    DebuggerOf(p)->evaluating = false;
}

// Code a request runs may send messages of its own (a getter's trace) while the reply is
// being written: they go out whole before the reply, and the reply whole after them.
TEST_F(PlayerDebuggerTest, WhatCodeARequestRunsSendsGoesOutBeforeItsWholeReply) {
    FakeRemoteDebugger fake;
    MenuPlayer* p = Connected(fake);
    ASSERT_TRUE(fake.WaitForType(EvtScriptsDone));
    RecordingScriptSide script;
    // Makes the side send a trace while it answers, which puts a second message in the middle of
    // the first one's making. The replies expected here end in 0xEE, a byte that the same requests
    // do not bring in the test before.
    script.tracesTo = DebuggerOf(p);
    DebuggerOf(p)->SetScriptRequests(&script);
    const std::vector<ReplyCase> cases = {
        {"a value through its getters", WireFrame(CmdGetValueInvoke).U64(9).Str("x"), EvtValue, Payload({'v', 0, 0xEE})},
        {"a frame", WireFrame(CmdGetFrame).U32(1), EvtFrame, Payload({101, 0, 0, 0, 0xEE})},
        {"a call", WireFrame(CmdCallFunction).U32(0).U32(0).Str("").Str("").Str("f").U32(0), EvtCallFunctionResult,
         Payload({0, 0xEE})},
        {"an operator", WireFrame(CmdEvaluate).U32(42).U8(3).Str("object").Str("9").Str("object").Str("17"),
         EvtEvaluateResult, Payload({42, 0, 0, 0, 3, 0xEE})},
    };
    for (const ReplyCase& c : cases) {
        fake.Forget();
        fake.Send(c.request);
        // Its reply closes the case, so a message torn apart or sent late would show up as a wrong
        // count, order or payload among the three.
        fake.Send(WireFrame(CmdSetQuiet).U32(1));
        ASSERT_TRUE(PumpUntil(p, fake, EvtQuiet)) << c.what;
        std::vector<WireMessage> got;
        for (const WireMessage& m : fake.Messages())
            if (m.type != EvtMenuState) got.push_back(m);
        ASSERT_EQ(got.size(), 3u) << c.what;
        EXPECT_EQ(got[0].type, uint32_t(EvtTrace)) << c.what;
        EXPECT_EQ(got[0].payload, Payload(std::string("during\0", 7))) << c.what;
        EXPECT_EQ(got[1].type, c.reply) << c.what;
        EXPECT_EQ(got[1].payload, c.payload) << c.what;
        EXPECT_EQ(got[2].type, uint32_t(EvtQuiet)) << c.what;
        EXPECT_EQ(got[2].payload, Payload({1, 0, 0, 0})) << c.what;
    }
    DebuggerOf(p)->SetScriptRequests(nullptr);
}

TEST_F(PlayerDebuggerTest, AScriptStopSendsTheHitAndTheCallStackAndNewFilesStopBeforeTheyRun) {
    FakeRemoteDebugger fake;
    MenuPlayer* p = Connected(fake);
    ASSERT_TRUE(fake.WaitForType(EvtScriptsDone));
    fake.Forget();
    // Cleared so that the check further down can tell that loading the new file set it.
    p->waitForDebugger = false;
    // The second entry has -1 for both file and line: a caller without a known place.
    p->debugger->ScriptBreakpointHit({{1, 11, "Main/f2"}, {-1, -1, "outer"}});
    p->debugger->ScriptFilesLoaded({{2, "second.as"}}, true, false);
    // EvtScript is the last of the four messages expected, so the others have arrived when it has.
    ASSERT_TRUE(fake.WaitForType(EvtScript));
    // The hit holds the packed place, an eight-byte 1 and a single text with every frame's name,
    // each followed by "()" and a line feed.
    Bytes hit;
    AppendLe(hit, 11u << 16 | 1, 4);
    AppendLe(hit, 1, 8);
    const Bytes text = Text0("Main/f2()\nouter()\n");
    hit.insert(hit.end(), text.begin(), text.end());
    // The stack holds the place, the number of frames and then, for each frame, its own place, an
    // eight-byte 1 and its name.
    Bytes stack;
    AppendLe(stack, 11u << 16 | 1, 4);
    AppendLe(stack, 2, 4);
    AppendLe(stack, 11u << 16 | 1, 4);
    AppendLe(stack, 1, 8);
    for (uint8_t b : Text0("Main/f2()")) stack.push_back(b);
    // A file and line of -1 fill both halves of the packed place with ones.
    AppendLe(stack, 0xFFFFFFFF, 4);
    AppendLe(stack, 1, 8);
    for (uint8_t b : Text0("outer()")) stack.push_back(b);
    Bytes script = {2, 0, 0, 0, 0, 0, 0, 0};
    for (uint8_t b : Text0("second.as")) script.push_back(b);
    script.push_back(0);
    AppendLe(script, 0, 4);
    std::vector<WireMessage> got = fake.Messages();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].type, EvtBreakpointHit);
    EXPECT_EQ(got[0].payload, hit);
    EXPECT_EQ(got[1].type, EvtCallStack);
    EXPECT_EQ(got[1].payload, stack);
    EXPECT_EQ(got[2].type, EvtScriptCount);
    EXPECT_EQ(got[2].payload, Payload({1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(got[3].type, EvtScript);
    EXPECT_EQ(got[3].payload, script);
    EXPECT_EQ(DebuggerOf(p)->stopReason, 7);
    EXPECT_TRUE(p->waitForDebugger);
    // A movie's first code: its files are then all told.
    fake.Forget();
    // The last argument now says that this is the movie's first code, so the list of scripts is
    // closed with EvtScriptsDone. That makes three messages, with the script in the middle.
    p->debugger->ScriptFilesLoaded({{3, "first.as"}}, true, true);
    ASSERT_TRUE(fake.WaitForType(EvtScriptsDone));
    got = fake.Messages();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].type, EvtScript);
}

TEST_F(PlayerDebuggerTest, AStepAtAScriptStopIsTakenThereAndResumesThePlayer) {
    FakeRemoteDebugger fake;
    MenuPlayer* p = Connected(fake);
    RecordingScriptSide script;
    // The fake side claims to be stopped, so the step belongs to it; a step may otherwise be left
    // to the older scripts.
    script.stopped = true;
    DebuggerOf(p)->SetScriptRequests(&script);
    // Sent before the stop, because EnterBreak blocks this thread until the step resumes the
    // player.
    fake.Send(WireFrame(CmdStepOver));
    p->EnterBreak();  // returns once the step has been handled
    EXPECT_EQ(script.steps, std::vector<ScriptDebugRequests::StepKind>{ScriptDebugRequests::kStepOver});
    EXPECT_TRUE(DebuggerOf(p)->stepArmed);
    DebuggerOf(p)->SetScriptRequests(nullptr);
}

TEST_F(PlayerDebuggerTest, ADebuggerThatConnectsTurnsTheScriptSideOn) {
    FakeRemoteDebugger fake;
    // Built by hand rather than by Connected, since the side has to be attached before the
    // connection is made.
    owned.push_back(std::make_unique<MenuPlayer>(globals.get(), gc.get(), nullptr));
    MenuPlayer* p = owned.back().get();
    p->SetRootMovie(&movie);
    PointAt(p, fake.Host());
    EnableDebugging(p);
    RecordingScriptSide script;
    script.announceTo = DebuggerOf(p);
    DebuggerOf(p)->SetScriptRequests(&script);
    // Attaching to an agent without a connection does not turn the side on yet.
    EXPECT_EQ(script.connects, 0);
    ASSERT_TRUE(DebuggerOf(p)->Connect(false));
    EXPECT_EQ(script.connects, 1);
    // Its source files go out with the connection's reports, before the list is said done.
    ASSERT_TRUE(fake.WaitForType(EvtScriptsDone));
    std::vector<uint32_t> types;
    for (const WireMessage& m : fake.Messages()) types.push_back(m.type);
    const auto scriptAt = std::find(types.begin(), types.end(), uint32_t(EvtScript));
    ASSERT_NE(scriptAt, types.end());
    // Compares positions in the order of arrival; a list closed before the file was announced
    // would fail here.
    EXPECT_LT(scriptAt - types.begin(), std::find(types.begin(), types.end(), uint32_t(EvtScriptsDone)) - types.begin());
    DebuggerOf(p)->SetScriptRequests(nullptr);
}

namespace {

// "debuggerLocalhost" sends the first attempt to localhost, on the debugger's port whatever
// "debuggerPort" holds.
TEST_F(PlayerDebuggerTest, TheLocalhostSettingReachesTheDebuggersPortOnLocalhost) {
    FakeRemoteDebugger local(FakeRemoteDebugger::kLocalhost);
    if (!local.Listening()) GTEST_SKIP() << "127.0.0.1 port 7935 stayed taken";
    owned.push_back(std::make_unique<MenuPlayer>(globals.get(), gc.get()));
    MenuPlayer* p = owned.back().get();
    p->SetRootMovie(&movie);
    PointAt(p, FakeRemoteDebugger::NobodyListening());
    // Must follow PointAt, which sets this to "0". The configured host has no listener, so the
    // fake can be reached through localhost alone.
    store.values["debuggerLocalhost"] = "1";
    EnableDebugging(p);
    ASSERT_TRUE(DebuggerOf(p)->Connect(false));
    EXPECT_TRUE(local.WaitForType(EvtVersion));
}

// A movie's debug password turns the script machine's debugger on, once per password.
TEST_F(PlayerDebuggerTest, APasswordTurnsTheScriptMachinesDebuggerOn) {
    owned.push_back(std::make_unique<MenuPlayer>(globals.get(), gc.get()));
    MenuPlayer* p = owned.back().get();
    RecordingScriptSide script;
    DebuggerOf(p)->SetScriptRequests(&script);
    // The menu offers the debugger to a movie that allows it.
    EXPECT_FALSE(DebuggerOf(p)->IsDebugEnabled());
    DebuggerOf(p)->SetPassword("pw");
    EXPECT_TRUE(DebuggerOf(p)->IsDebugEnabled());
    EXPECT_EQ(script.enables, 1);
    // The same password again must not enable the machine a second time; a different one counts as
    // new.
    DebuggerOf(p)->SetPassword("pw");
    EXPECT_EQ(script.enables, 1);
    DebuggerOf(p)->SetPassword("other");
    EXPECT_EQ(script.enables, 2);
    DebuggerOf(p)->SetScriptRequests(nullptr);
}

// The player's movies that arrived before the debugger are asked for their debug information
// when it connects.
TEST_F(PlayerDebuggerTest, ConnectingAsksForTheDebugInformationOfMoviesNotYetKnown) {
    // Stands in for the display list and notes the addresses asked for without loading anything.
    struct RecordingList : DisplayList {
        void QueueDebugInfoRequest(ScriptPlayer*, const std::string& url) override { asked.push_back(url); }
        std::vector<std::string> asked;
    } list;
    FakeRemoteDebugger fake;
    owned.push_back(std::make_unique<MenuPlayer>(globals.get(), gc.get()));
    MenuPlayer* p = owned.back().get();
    p->SetRootMovie(&movie);
    p->SetDisplayHost(&list);
    {
        // The clip lives in its own block so that it ends while the player is still there, which
        // the check on the layers after the block relies on.
        ScriptPlayer root(p);
        root.url = "http://h.example/movie.swf";
        swftest::SwfBuilder b(8);
        b.FileAttributes(0).ShowFrame().End();
        const std::vector<uint8_t> bytes = b.Build();
        root.PushStreamData(bytes.data(), int32_t(bytes.size()));
        root.FinishStreamData();
        root.StreamComplete(true);
        ASSERT_EQ(p->Layers(), std::vector<ScriptPlayer*>{&root});
        // Nothing is asked for while no debugger is connected, even though the movie has fully
        // arrived.
        EXPECT_TRUE(list.asked.empty());
        PointAt(p, fake.Host());
        EnableDebugging(p);
        ASSERT_TRUE(DebuggerOf(p)->Connect(false));
        // The debug information is looked for beside the movie, with the extension swf replaced by
        // swd.
        EXPECT_EQ(list.asked, std::vector<std::string>{"http://h.example/movie.swd"});
    }
    // The root movie went with its root clip; the player holds no layer of it.
    EXPECT_TRUE(p->Layers().empty());
    // The list is a local object and the player outlives it, so the player must forget it first.
    p->SetDisplayHost(nullptr);
}

}  // namespace

// The connection reads the debugger's bytes in pieces of at most 1024 for movies of version 8
// and older, of at most 65536 for later ones.
TEST_F(PlayerDebuggerTest, TheConnectionReadsInPiecesSizedByTheMovieVersion) {
    const struct {
        int32_t version;
        uint32_t limit;
    } cases[] = {{6, 1024}, {8, 1024}, {9, 65536}, {10, 65536}};
    for (const auto& c : cases) {
        // Changed before the player connects, because the limit is read right after the connection
        // is up.
        movie.version = c.version;
        FakeRemoteDebugger fake;
        MenuPlayer* p = Connected(fake);
        ASSERT_TRUE(fake.WaitForType(EvtScriptsDone)) << c.version;
        EXPECT_EQ(DebuggerOf(p)->Agent()->Remote()->ReceiveLimit(), c.limit) << c.version;
        // The fake goes at the end of each round while the player stays in owned, so its
        // connection is ended here and the next round starts with a fresh one.
        DebuggerOf(p)->Detach(true);
    }
}

namespace {

// A player whose host prompt hands out the given hosts in turn, then declines.
class PromptingPlayer : public MenuPlayer {
public:
    using MenuPlayer::MenuPlayer;
    // Each prompt uses up one answer. Once they are gone it declines, which keeps a test whose
    // hosts all fail from being asked without end.
    std::optional<std::string> PromptDebuggerHost() override {
        ++prompts;
        if (answers.empty()) return std::nullopt;
        std::string host = answers.front();
        answers.erase(answers.begin());
        return host;
    }
    void ShowDebuggerConnectFailed() override { ++failedNotices; }
    std::vector<std::string> answers;
    int prompts = 0, failedNotices = 0;
};

}  // namespace

// "debuggerDontShow" keeps the prompt away from automatic attempts only; a host the prompt gives
// that cannot be reached leaves a notice for the player and the prompt asks again.
TEST_F(PlayerDebuggerTest, ThePromptIsForForcedAttemptsWhenTheSettingsSayDontShow) {
    FakeRemoteDebugger fake;
    // A local player rather than one in owned; being declared after the fake, it is destroyed
    // before it.
    PromptingPlayer p(globals.get(), gc.get());
    p.SetRootMovie(&movie);
    PointAt(&p, FakeRemoteDebugger::NobodyListening());  // "debuggerDontShow" true
    EnableDebugging(&p);
    p.answers = {fake.Host()};
    EXPECT_FALSE(DebuggerOf(&p)->Connect(false));
    // The answer was there and would have worked, so a count of 0 shows that the prompt was never
    // shown.
    EXPECT_EQ(p.prompts, 0);

    // The first answer cannot be reached and the second can, so the forced attempt has to ask
    // twice.
    p.answers = {FakeRemoteDebugger::NobodyListening(), fake.Host()};
    ASSERT_TRUE(DebuggerOf(&p)->Connect(true));
    EXPECT_EQ(p.prompts, 2);
    EXPECT_TRUE(fake.WaitForType(EvtVersion));
    // The notice for the failed host is not shown inside Connect; the next pump delivers it,
    // exactly once.
    EXPECT_EQ(p.failedNotices, 0);
    p.debugger->ProcessEvents();
    EXPECT_EQ(p.failedNotices, 1);
    DebuggerOf(&p)->Detach(true);
}
