// The player's small bookkeeping services: numbered localhost connections against a listener
// of the case's own, the counted gradient ramps, and the stage's colour-correction states.
#include <sys/socket.h>

#include <algorithm>

#include "core/testing/OneConnectionServer.h"
#include "kestrel/net/LocalhostRequestSocket.h"
#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/raster/GradientRampCache.h"

namespace {

// A peer that holds the one connection it takes until the case ends.
OneConnectionServer HoldingPeer() {
    return OneConnectionServer([](int fd, OneConnectionServer& self) {
        char c = 0;
        // recv gives 0 when the client closes and -1 on an error, and either ends the loop. What
        // the client sends is read and dropped.
        while (self.Wait(fd) && ::recv(fd, &c, 1, 0) > 0) {
        }
    });
}

TEST_F(PlayerTest, ALocalhostPortGetsOneConnectionAndSystemPortsNone) {
    TestPlayer* p = MakePlayer();
    OneConnectionServer peer = HoldingPeer();
    const int32_t port = peer.port();
    // With a port below kFirstPort the open would be refused for its number, and the checks of a
    // real connection would prove nothing.
    ASSERT_GE(port, LocalhostRequestSocket::kFirstPort);

    // 1023 is the last system port and 65536 is one past the largest TCP port, so both edges are
    // tried along with 0 and a negative number.
    for (int32_t outside : {80, 0, -1, 1023, 65536}) {
        EXPECT_FALSE(p->OpenLocalhostConnection(outside)) << outside;
        EXPECT_EQ(p->FindLocalhostConnection(outside), nullptr) << outside;
    }
    EXPECT_EQ(p->FindLocalhostConnection(port), nullptr);
    ASSERT_TRUE(p->OpenLocalhostConnection(port));
    LocalhostRequestSocket* first = p->FindLocalhostConnection(port);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(p->OpenLocalhostConnection(port)) << "the port already has its connection";
    // The unchanged pointer shows that the refused second open did not replace the first
    // connection.
    EXPECT_EQ(p->FindLocalhostConnection(port), first);

    // A port nobody listens on: the failed connect is not kept as a connection.
    const int32_t closed = UnusedPort();
    // This must be a port the range check lets through, so that the refusal comes from the failed
    // connect.
    ASSERT_GE(closed, LocalhostRequestSocket::kFirstPort);
    EXPECT_FALSE(p->OpenLocalhostConnection(closed));
    EXPECT_EQ(p->FindLocalhostConnection(closed), nullptr);
}

TEST_F(PlayerTest, GradientRampsAreSharedUntilTheLastReleaseAndReachTheHostedList) {
    TestPlayer* p = MakePlayer();
    GradientRampCache* cache = p->PlayerRampCache();
    ASSERT_NE(cache, nullptr);
    GradientRecord g;
    g.count = 2;
    g.ratios[1] = 255;
    g.colours[0] = 0xFFFF0000;
    g.colours[1] = 0xFF0000FF;
    const uint32_t* a = p->AcquireGradientRamp(g, 0);
    const uint32_t* b = p->AcquireGradientRamp(g, 0);
    ASSERT_NE(a, nullptr);
    // Equal gradients with equal flags share one ramp, and each acquire adds a hold that needs its
    // own release.
    EXPECT_EQ(a, b);
    uint32_t built[257];
    BuildGradientRamp(g, built, 0);
    // The shared ramp must match, in all 257 entries, one built directly from the same gradient
    // and flags.
    EXPECT_TRUE(std::equal(built, built + 257, a));
    const uint32_t* linear = p->AcquireGradientRamp(g, kInterpolateLinearRgb);
    EXPECT_NE(linear, a);
    // Size counts distinct ramps, not holds: three acquires made two ramps, because the
    // interpolation flag helps tell them apart.
    EXPECT_EQ(cache->Size(), 2u);
    CorePlayer::ReleaseGradientRamp(a);
    // b still holds the shared ramp, so releasing a removes nothing.
    EXPECT_EQ(cache->Size(), 2u);
    CorePlayer::ReleaseGradientRamp(b);
    CorePlayer::ReleaseGradientRamp(linear);
    EXPECT_EQ(cache->Size(), 0u);

    // The display list the player hosts draws from the same cache until it is unlinked.
    DisplayList list;
    p->SetDisplayHost(&list);
    EXPECT_EQ(list.PlayerRampCache(), cache);
    // The list is a local of the case, so it is unlinked before it goes out of scope.
    p->SetDisplayHost(nullptr);
    EXPECT_EQ(list.PlayerRampCache(), nullptr);
}

// A platform whose display has a profile (or not), counting the times it was asked.
struct ProfilePlayer : TestPlayer {
    using TestPlayer::TestPlayer;
    struct Profile : ColorCorrector {
        void Convert(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t) override {}
    };
    int32_t GetColorProfile(std::unique_ptr<ColorCorrector>* profile) override {
        ++asked;
        // The out pointer is written on every call, so an answer below 2 or a display without a
        // profile hands back null and not whatever the caller's pointer held before.
        if (answer >= 2 && hasProfile) *profile = std::make_unique<Profile>();
        else profile->reset();
        return answer;
    }
    int32_t answer = 2;
    bool hasProfile = true;
    int asked = 0;
};

TEST_F(PlayerTest, ColourCorrectionTakesTheThreeModesAndAsksForTheProfileOnce) {
    // Modes outside 0 to 2 change nothing and ask nothing.
    ProfilePlayer p(globals.get(), gc.get());
    for (int32_t mode : {3, -1}) {
        p.SetColorCorrection(mode);
        EXPECT_EQ(p.GetColorCorrection(), 0) << mode;
    }
    EXPECT_EQ(p.asked, 0);
    // Mode 1 turns correction on, 2 turns it off and 0 follows colorCorrectionDefaultOn, which
    // takes effect without another SetColorCorrection call.
    p.SetColorCorrection(1);
    EXPECT_EQ(p.GetColorCorrection(), 1);
    EXPECT_EQ(p.GetColorCorrectionSupport(), 2);
    EXPECT_TRUE(p.IsColorCorrectionActive());
    EXPECT_NE(p.GetColorProfileObject(), nullptr);
    p.SetColorCorrection(2);
    EXPECT_FALSE(p.IsColorCorrectionActive());
    p.SetColorCorrection(0);
    EXPECT_FALSE(p.IsColorCorrectionActive()) << "default is off unless the platform turns it on";
    p.colorCorrectionDefaultOn = true;
    EXPECT_TRUE(p.IsColorCorrectionActive());
    p.SetColorCorrection(3);
    EXPECT_EQ(p.GetColorCorrection(), 0);
    // Support, activity and the profile object were all queried above, yet one answer from the
    // platform served them all.
    EXPECT_EQ(p.asked, 1) << "the display is asked once";

    // An answer below 2, or 2 without a profile, or a desktop that manages the colours itself:
    // unavailable, and never active.
    struct Case {
        int32_t answer;
        bool hasProfile;
        bool managedElsewhere;
    } unavailable[] = {{1, true, false}, {2, false, false}, {3, true, true}};
    for (const Case& c : unavailable) {
        ProfilePlayer q(globals.get(), gc.get());
        q.answer = c.answer;
        q.hasProfile = c.hasProfile;
        q.colorManagedElsewhere = c.managedElsewhere;
        EXPECT_EQ(q.GetColorCorrectionSupport(), 1) << c.answer;
        q.SetColorCorrection(1);
        EXPECT_FALSE(q.IsColorCorrectionActive()) << c.answer;
        EXPECT_EQ(q.GetColorProfileObject(), nullptr) << c.answer;
        // A desktop that manages colours itself settles the matter before the platform is asked,
        // so the 3 in that case is never read.
        EXPECT_EQ(q.asked, c.managedElsewhere ? 0 : 1) << c.answer;
    }
}

TEST_F(PlayerTest, AutomationCallbacksRunFromACopyOnlyWhileAutomationIsOn) {
    TestPlayer* p = MakePlayer();
    int view = 0;
    std::vector<std::string> calls;
    p->RunAutomationCallbacks(&view);
    EXPECT_FALSE(p->HasAutomationCallbacks());
    auto record = [&](const char* name) {
        // `name` is captured by value because the parameter is gone by the time the callback runs;
        // `calls` and `view` are locals of the case and outlive it.
        return [&calls, &view, p, name](CorePlayer* player, void* v) {
            EXPECT_EQ(player, p);
            EXPECT_EQ(v, &view);
            calls.push_back(name);
        };
    };
    p->SetAutomationCallback("a", record("a"));
    p->SetAutomationCallback("b", record("b"));
    EXPECT_TRUE(p->HasAutomationCallbacks());
    p->RunAutomationCallbacks(&view);
    EXPECT_TRUE(calls.empty()) << "automation is off";

    p->automationEnabled = true;
    // Each callback removes the other: both still run this time, from the copy.
    p->SetAutomationCallback("a", [&](CorePlayer* player, void*) {
        calls.push_back("a");
        player->RemoveAutomationCallback("b");
    });
    p->SetAutomationCallback("b", [&](CorePlayer* player, void*) {
        calls.push_back("b");
        player->RemoveAutomationCallback("a");
    });
    p->RunAutomationCallbacks(&view);
    // Sorted because the order in which the callbacks run is not checked. Run from the live set,
    // whichever came first would have removed the other and left one name here.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(p->HasAutomationCallbacks());
    calls.clear();
    // The removals made during the last run take effect from this one on.
    p->RunAutomationCallbacks(&view);
    EXPECT_TRUE(calls.empty());

    p->SetAutomationCallback("c", record("c"));
    p->SetAutomationCallback("c", record("c2"));
    p->RunAutomationCallbacks(&view);
    EXPECT_EQ(calls, (std::vector<std::string>{"c2"})) << "a name holds one callback";
    p->RemoveAutomationCallback("c");
    EXPECT_FALSE(p->HasAutomationCallbacks());
}

}  // namespace
