// The settings panel of the root movie's site: it opens on the panel asked for (or the one last
// shown, remembered across runs), shows what the settings keep, and applies what the user chose:
// the camera and microphone answer, and a storage limit that, lowered below what the site keeps,
// deletes its stored data. Cancelled, nothing changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/testing/ProcessHeap.h"
#include "core/testing/ScratchFolder.h"
#include "kestrel/net/security/tests/SecurityTestFixture.h"
#include "kestrel/net/rtmp/AMFValue.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/net/storage/SharedObjectCore.h"
#include "kestrel/net/storage/SharedObjectPaths.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/SettingsDialogManager.h"
#include "kestrel/player/SettingsPanelRequest.h"

namespace {

using kestrel::testing::ScratchFolder;

class SettingsPanel : public SecurityTestFixture {
protected:
    // The administrator's globals allocate from the player's heap.
    static void SetUpTestSuite() { kestrel::testing::EnsureProcessHeap(); }
    std::unique_ptr<SettingsDialogManager> Player() { return Player(folder.path()); }
    std::unique_ptr<SettingsDialogManager> Player(const std::string& storage) {
        auto m = std::make_unique<SettingsDialogManager>(storage);
        m->askPrivacy = [this](const std::string& domain) { asked.push_back(domain); };
        return m;
    }
    // Stores `bytes` for the site the way its movie's shared object would be stored.
    std::string StoreFor(const std::string& url, size_t bytes) { return StoreFor(folder.path(), url, bytes); }
    std::string StoreFor(const std::string& storage, const std::string& url, size_t bytes) {
        SharedObjectList list(storage);
        StorageRequester who;
        who.url = url;
        SharedObjectPaths paths;
        EXPECT_TRUE(BuildSharedObjectPaths(list.Roots(), &who, std::string(), nullptr, "game", true, false, true,
                                           true, &paths));
        std::filesystem::create_directories(std::filesystem::path(paths.primaryFile).parent_path());
        std::ofstream(paths.primaryFile, std::ios::binary) << std::string(bytes, 'x');
        return paths.primaryFile;
    }
    ScratchFolder folder;
    std::vector<std::string> asked;
};

TEST_F(SettingsPanel, ItOpensOnThePanelAskedForOrTheOneLastShown) {
    const auto root = Movie("http://www.example.org/movie.swf", 10);
    std::vector<int32_t> shown;
    auto look = [&](SettingsPanelState& s) {
        shown.push_back(s.panel);
        EXPECT_EQ(s.domain, "www.example.org");
        return false;
    };
    {
        auto m = Player();
        EXPECT_FALSE(m->ShowSettings(root, 1, nullptr)) << "nobody to show it";
        for (int32_t panel : {-1, 1, -1, 4, 3}) EXPECT_TRUE(m->ShowSettings(root, panel, look));
        // A panel that closed does not hold the next one back; each leaves at a service, one a
        // frame.
        EXPECT_EQ(m->DialogCount(), 5u);
        for (int frame = 0; frame < 5; ++frame) m->Service();
        EXPECT_EQ(m->DialogCount(), 0u);
    }
    auto m = Player();
    EXPECT_TRUE(m->ShowSettings(root, -1, look));
    EXPECT_EQ(shown, (std::vector<int32_t>{0, 1, 1, 1, 3, 3}));
}

TEST_F(SettingsPanel, ALowerLimitDeletesWhatTheSiteKeepsAndCancelChangesNothing) {
    const auto root = Movie("http://www.example.org/movie.swf", 10);
    const std::string stored = StoreFor(root->GetURL().url, 3000);
    auto m = Player();
    SettingsPanelState seen;
    auto choose = [&](int32_t kilobytes, bool ok) {
        return [&seen, kilobytes, ok](SettingsPanelState& s) {
            seen = s;
            s.kilobytes = kilobytes;
            return ok;
        };
    };
    EXPECT_TRUE(m->ShowSettings(root, 1, choose(0, false)));
    EXPECT_EQ(seen.usedKilobytes, 3);
    EXPECT_EQ(seen.kilobytes, 100);
    EXPECT_TRUE(std::filesystem::exists(stored));
    // Still room for what it keeps: kept.
    EXPECT_TRUE(m->ShowSettings(root, 1, choose(10, true)));
    EXPECT_TRUE(std::filesystem::exists(stored));
    EXPECT_TRUE(m->ShowSettings(root, 1, choose(0, true)));
    EXPECT_EQ(seen.kilobytes, 10);
    EXPECT_FALSE(std::filesystem::exists(stored));
    EXPECT_TRUE(m->ShowSettings(root, 1, choose(0, false)));
    EXPECT_EQ(seen.kilobytes, 0);
    EXPECT_EQ(seen.usedKilobytes, 0);
}

// The limit a new choice deletes by is the one the site's shared objects have: the
// administrator's LocalStorageLimit caps it, and a privileged movie has only that cap.
TEST_F(SettingsPanel, ALowerLimitDeletesByTheLimitTheSharedObjectsHave) {
    struct Case {
        const char* name;
        const char* step;  // the administrator's LocalStorageLimit, null for none
        bool privileged;
        size_t storedBytes;
        int32_t chosenKilobytes;
        bool kept;
    } cases[] = {
        {"a cap of 10 KB below the chosen 1000, site above the cap", "2", false, 20000, 1000, false},
        {"a cap of 10 KB below the chosen 1000, site below the cap", "2", false, 3000, 1000, true},
        {"no cap: the chosen 1000 holds the site", nullptr, false, 20000, 1000, true},
        {"a cap of 1000 KB above the chosen 10, site above the choice", "4", false, 20000, 10, false},
        {"no limit chosen under a cap of 10 KB", "2", false, 20000, -2, false},
        {"privileged, cap of 10 KB below what it stores", "2", true, 20000, 1, false},
        {"privileged, cap of 100 KB above what it stores", "3", true, 20000, 1, true},
        {"privileged without a cap: no limit", nullptr, true, 20000, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder storage;
        const auto root = Movie("http://www.example.org/movie.swf", 10);
        // The player's own movies are the privileged ones, and what they store is neither
        // counted nor deleted: a site's record made privileged stands in for one.
        if (c.privileged) root->exactDomain->privileged = true;
        ASSERT_EQ(root->IsExactDomainForced(), c.privileged);
        const std::string stored = StoreFor(storage.path(), root->GetURL().url, c.storedBytes);
        PlatformGlobals administrator;
        if (c.step) administrator.ApplySetting("LocalStorageLimit", c.step);
        auto m = Player(storage.path());
        m->administrator = &administrator;
        EXPECT_TRUE(m->ShowSettings(root, 1, [&c](SettingsPanelState& s) {
            s.kilobytes = c.chosenKilobytes;
            return true;
        }));
        EXPECT_EQ(std::filesystem::exists(stored), c.kept);
    }
}

TEST_F(SettingsPanel, ThePrivacyAnswerIsAppliedAndARefusalCanBeAskedAgain) {
    const auto root = Movie("http://www.example.org/movie.swf", 10);
    {
        auto m = Player();
        EXPECT_TRUE(m->ShowSettings(root, 0, [](SettingsPanelState& s) {
            EXPECT_FALSE(s.allow);
            s.allow = true;
            s.remember = true;
            return true;
        }));
        EXPECT_EQ(m->CameraMicDecision(), SettingsDialogManager::kAllowed);
        EXPECT_EQ(m->PrivacyAnswers(), 1u) << "the devices tell their status";
    }
    {
        auto m = Player();
        EXPECT_FALSE(m->IsCameraMicMuted(root.get(), root.get(), true));
        EXPECT_TRUE(asked.empty()) << "the kept answer serves the next run";
        // Turned off for this run only.
        EXPECT_TRUE(m->ShowSettings(root, 0, [](SettingsPanelState& s) {
            s.allow = false;
            s.remember = false;
            return true;
        }));
        EXPECT_TRUE(m->IsCameraMicMuted(root.get(), root.get(), true));
        // A refusal the user no longer wants: asked again, and the panel opens next on privacy.
        m->Store().SetGlobalSetting("panel", AMFValue::Number(5));
        EXPECT_TRUE(m->AskCameraMicAgain(root.get()));
        // Asked at the next frame, once the panel has left.
        EXPECT_TRUE(asked.empty());
        m->Service();
        EXPECT_EQ(asked, std::vector<std::string>{"www.example.org"});
        EXPECT_EQ(m->Store().GetGlobalInt("panel"), 0);
        EXPECT_TRUE(m->AskCameraMicAgain(root.get())) << "still pending, not asked twice";
        EXPECT_EQ(asked.size(), 1u);
    }
}

// The microphone, camera and display tabs: the devices listed, the player-wide settings shown
// and the user's choices kept for the next run; the microphones hear of a new gain or echo
// suppression, not of other changes.
TEST_F(SettingsPanel, TheDeviceChoicesAreShownAndKeptForTheNextRun) {
    const auto root = Movie("http://www.example.org/movie.swf", 10);
    int reapplied = 0, cameraMoves = 0, microphoneMoves = 0;
    std::vector<std::string> chosenOutputs;
    auto withDevices = [&] {
        auto m = Player();
        m->devices.microphoneNames = [] { return std::vector<std::string>{"Mic A", "Mic B"}; };
        m->devices.cameraNames = [] { return std::vector<std::string>{"Cam"}; };
        m->devices.microphoneSettingsChanged = [&] { ++reapplied; };
        m->devices.defaultCameraChanged = [&] { ++cameraMoves; };
        m->devices.defaultMicrophoneChanged = [&] { ++microphoneMoves; };
        m->devices.audioOutputs = [](SettingsPanelState& s) {
            s.audioOutputNames = {"Speakers"};
            s.audioOutputIds = {"out-1"};
        };
        m->devices.chooseAudioOutput = [&](const std::string& uid) { chosenOutputs.push_back(uid); };
        return m;
    };
    SettingsPanelState seen;
    {
        auto m = withDevices();
        EXPECT_TRUE(m->ShowSettings(root, 2, [&](SettingsPanelState& s) {
            seen = s;
            s.microphone = "Mic B";
            s.camera = "Cam";
            s.audioOutput = "out-1";
            return true;
        }));
        EXPECT_EQ(seen.audioOutputNames, std::vector<std::string>{"Speakers"});
        EXPECT_EQ(chosenOutputs, std::vector<std::string>{"out-1"}) << "the output chosen moves the sound";
        EXPECT_EQ(seen.microphones, (std::vector<std::string>{"Mic A", "Mic B"}));
        EXPECT_EQ(seen.cameras, std::vector<std::string>{"Cam"});
        EXPECT_EQ(seen.microphone, "");
        EXPECT_EQ(seen.gain, 50);
        EXPECT_FALSE(seen.echoSuppression);
        EXPECT_TRUE(seen.hardwareAcceleration);
        EXPECT_EQ(reapplied, 0) << "only the default devices changed";
        EXPECT_EQ(cameraMoves, 1) << "the default camera's objects move to the chosen one";
        EXPECT_EQ(microphoneMoves, 1) << "and the default microphone's";
        EXPECT_TRUE(m->ShowSettings(root, 2, [&](SettingsPanelState& s) {
            s.gain = 80;
            s.echoSuppression = true;
            s.hardwareAcceleration = false;
            return true;
        }));
        EXPECT_EQ(reapplied, 1);
        EXPECT_EQ(cameraMoves, 1);
        EXPECT_EQ(microphoneMoves, 1);
        EXPECT_EQ(m->Store().GetGlobalInt("gain"), 80);
        EXPECT_TRUE(m->Store().GetBooleanSetting("safefullscreen"));
        // Cancelled: nothing changes, nobody hears of it.
        EXPECT_TRUE(m->ShowSettings(root, 5, [&](SettingsPanelState& s) {
            s.gain = 10;
            return false;
        }));
        EXPECT_EQ(reapplied, 1);
    }
    auto m = withDevices();
    EXPECT_TRUE(m->ShowSettings(root, -1, [&](SettingsPanelState& s) {
        seen = s;
        return false;
    }));
    EXPECT_EQ(seen.panel, 5);
    EXPECT_EQ(seen.microphone, "Mic B");
    EXPECT_EQ(seen.camera, "Cam");
    EXPECT_EQ(seen.gain, 80);
    EXPECT_TRUE(seen.echoSuppression);
    EXPECT_FALSE(seen.hardwareAcceleration);
    EXPECT_EQ(m->Store().GetGlobalString("defaultmicrophone"), "Mic B");
    EXPECT_EQ(m->Store().GetGlobalString("defaultcamera"), "Cam");
}

// The notice that full screen began goes in front of a dialog that waits, names the site (or
// says nothing of a local file) and, once it goes, lets the dialog come back.
TEST_F(SettingsPanel, TheFullScreenNoticePutsTheDialogsBackUntilItGoes) {
    using R = SettingsPanelRequest;
    const auto root = Movie("http://www.example.org/movie.swf", 10);
    auto m = Player();
    EXPECT_FALSE(m->ShowOverlay(root, 7)) << "nobody to show it";
    std::vector<std::string> shown;
    int hidden = 0;
    m->showOverlay = [&](int32_t overlay, const std::string& domain) {
        shown.push_back(std::to_string(overlay) + " " + domain);
    };
    m->hideOverlay = [&] { ++hidden; };
    auto panel = std::make_unique<R>(nullptr, R::kSettingsPanel, root);
    R* waiting = panel.get();
    ASSERT_TRUE(m->QueueDialog(std::move(panel)));
    EXPECT_FALSE(m->ShowOverlay(root, 8));
    EXPECT_FALSE(m->ShowOverlay(root, 5));
    ASSERT_TRUE(m->ShowOverlay(root, 7));
    EXPECT_TRUE(m->IsOverlayShown());
    EXPECT_EQ(waiting->state, R::kPutBack);
    // A second notice takes the first one's place: the first leaves at the next service
    // without taking the second off the screen, and the panel it put back waits again at the
    // one after.
    ASSERT_TRUE(m->ShowOverlay(Movie("file:///home/u/a.swf", 10), 6));
    EXPECT_EQ(m->DialogCount(), 3u);
    m->Service();
    EXPECT_EQ(m->DialogCount(), 2u);
    EXPECT_EQ(hidden, 0);
    EXPECT_EQ(waiting->state, R::kPutBack);
    m->Service();
    EXPECT_EQ(waiting->state, R::kWaiting);
    EXPECT_TRUE(m->IsOverlayShown());
    m->CloseOverlay();
    EXPECT_FALSE(m->IsOverlayShown());
    EXPECT_EQ(hidden, 0) << "it leaves the screen at the next service";
    m->Service();
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(m->CurrentDialog(), waiting);
    EXPECT_EQ(waiting->state, R::kWaiting);
    EXPECT_EQ(shown, (std::vector<std::string>{"7 www.example.org", "6 local"})) << "the first never comes back";
    m->CloseOverlay();
    m->Service();
    EXPECT_EQ(m->CurrentDialog(), waiting) << "no notice: nothing goes";
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(OverlayText(6, "local"), "Press Esc to exit full screen mode.");
    EXPECT_EQ(OverlayText(7, "www.example.org"), "www.example.org is now full screen. Press Esc to exit.");
}

// The settings dialog counts as open from its request until it closes: waiting its turn at the
// front or shown, but not while a notice has put it back, nor once it is closing.
TEST_F(SettingsPanel, ADialogAtTheFrontIsOpenWhileItWaitsOrShows) {
    using R = SettingsPanelRequest;
    const auto root = Movie("http://www.example.org/movie.swf", 10);
    auto m = Player();
    m->showOverlay = [](int32_t, const std::string&) {};
    EXPECT_FALSE(m->IsDialogOpen());
    auto panel = std::make_unique<R>(nullptr, R::kSettingsPanel, root);
    R* request = panel.get();
    ASSERT_TRUE(m->QueueDialog(std::move(panel)));
    EXPECT_TRUE(m->IsDialogOpen()) << "waiting";
    request->state = R::kShown;
    EXPECT_TRUE(m->IsDialogOpen()) << "shown";
    ASSERT_TRUE(m->ShowOverlay(root, 6));
    EXPECT_FALSE(m->IsDialogOpen()) << "a notice in front";
    m->CloseOverlay();
    m->Service();
    m->Service();
    ASSERT_EQ(m->CurrentDialog(), request);
    EXPECT_TRUE(m->IsDialogOpen()) << "waiting again";
    request->state = R::kClosing;
    EXPECT_FALSE(m->IsDialogOpen()) << "closing";
    m->Service();
    EXPECT_FALSE(m->IsDialogOpen());
}

// Once a frame the first dialog or notice that ended or was put back leaves the screen; a
// notice put back behind a newer one waits and is shown again once that one goes.
TEST_F(SettingsPanel, EndedAndPutBackDialogsLeaveTheScreenOneAFrame) {
    using R = SettingsPanelRequest;
    const auto root = Movie("http://www.example.org/movie.swf", 10);
    auto m = Player();
    std::vector<int32_t> shown;
    int hidden = 0;
    m->showOverlay = [&](int32_t overlay, const std::string&) { shown.push_back(overlay); };
    m->hideOverlay = [&] { ++hidden; };
    ASSERT_TRUE(m->ShowOverlay(root, 7));
    auto newer = std::make_unique<R>(nullptr, R::kOverlay, root);
    newer->panel = 6;
    R* front = newer.get();
    ASSERT_TRUE(m->QueueDialog(std::move(newer)));
    EXPECT_EQ(m->DialogAt(1)->state, R::kOverlayPutBack);
    m->Service();
    EXPECT_EQ(hidden, 1) << "the notice put back leaves the screen";
    EXPECT_EQ(m->DialogAt(1)->state, R::kOverlayWaiting);
    EXPECT_EQ(front->state, R::kOverlayShown);
    EXPECT_EQ(shown, (std::vector<int32_t>{7, 6}));
    m->CloseOverlay();
    m->Service();
    EXPECT_EQ(hidden, 2);
    EXPECT_EQ(shown, (std::vector<int32_t>{7, 6, 7})) << "the one put back comes back";
    m->CloseOverlay();
    m->Service();
    EXPECT_EQ(m->DialogCount(), 0u);
    EXPECT_EQ(hidden, 3);
    // A panel that closed waits for the service, which writes its domain's settings.
    EXPECT_TRUE(m->ShowSettings(root, 1, [](SettingsPanelState& s) {
        s.kilobytes = 1000;
        return true;
    }));
    ASSERT_EQ(m->DialogCount(), 1u);
    EXPECT_EQ(m->CurrentDialog()->state, R::kClosing);
    m->Service();
    EXPECT_EQ(m->DialogCount(), 0u);
    const std::string domain = "www.example.org";
    EXPECT_EQ(SettingNumber(Player()->Store().GetSetting(&domain, "klimit")), 1000);
}

// Where the notice goes: across the upper part of a full screen (twice its size in the middle
// of one too small for it); in a view at its content scale, smaller in a narrow view.
TEST(OverlayPlacement, FollowsTheScreenOrTheView) {
    struct Case {
        int32_t width, height;
        bool fullScreen;
        double contentScale;
        double scale;
        int32_t x, y;
    } cases[] = {
        {1920, 1080, true, 1, 1, 660, 78},
        {800, 600, true, 1, 1, 100, 35},
        {600, 600, true, 1, 2, -300, 155},
        {500, 400, true, 1, 2, -350, 55},
        {800, 600, false, 1, 1, 100, 36},
        {1600, 1200, false, 2, 2, 200, 72},
        {300, 200, false, 2, 0.5, 0, 9},
    };
    for (const Case& c : cases) {
        const OverlayPlacement p = PlaceOverlay(c.width, c.height, c.fullScreen, c.contentScale);
        EXPECT_DOUBLE_EQ(p.scale, c.scale) << c.width << "x" << c.height;
        EXPECT_EQ(p.x, c.x) << c.width << "x" << c.height;
        EXPECT_EQ(p.y, c.y) << c.width << "x" << c.height;
    }
}

// The peer-to-peer question waits behind a dialog already up, and is asked once that has gone.
TEST_F(SettingsPanel, ThePeerToPeerQuestionWaitsItsTurn) {
    const auto root = Movie("http://www.example.org/movie.swf", 10);
    auto m = Player();
    std::vector<std::string> askedPeers, crossDomain;
    m->askPeerToPeer = [&](const std::string& domain) { askedPeers.push_back(domain); };
    m->askCrossDomain = [&](const std::string& a, const std::string&) { crossDomain.push_back(a); };
    m->RequestCrossDomainAccess(root, "www.example.org", "media.example.org");
    ASSERT_EQ(crossDomain.size(), 1u);
    bool denied = false;
    EXPECT_TRUE(m->CheckP2PUplink(root.get(), root.get(), true, &denied));
    EXPECT_FALSE(denied);
    EXPECT_TRUE(askedPeers.empty()) << "asked over the dialog up";
    EXPECT_TRUE(m->CheckP2PUplink(root.get(), root.get(), true, &denied));
    EXPECT_EQ(m->DialogCount(), 2u) << "asked for once";
    m->AnswerCrossDomain(nullptr);
    m->Service();
    EXPECT_EQ(askedPeers, std::vector<std::string>{"www.example.org"});
    const std::string answer = "allow";
    m->AnswerPeerToPeer(&answer);
    EXPECT_EQ(m->DialogCount(), 0u);
    EXPECT_FALSE(m->CheckP2PUplink(root.get(), root.get(), true, &denied));
}

// Peer-assisted networking: the administrator and the user's player-wide refusal come first; a
// kept answer of the root domain serves every run, another is asked once per run; the
// settings panel's tab shows and changes the answer.
TEST_F(SettingsPanel, PeerAssistedNetworkingFollowsTheRulesAndTheKeptAnswer) {
    const auto root = Movie("http://www.example.org/movie.swf", 10);
    std::vector<std::string> askedPeers;
    std::vector<bool> told;
    auto player = [&] {
        auto m = Player();
        m->askPeerToPeer = [&](const std::string& domain) { askedPeers.push_back(domain); };
        m->peerToPeerDecided = [&](bool allowed) { told.push_back(allowed); };
        return m;
    };
    {
        auto m = player();
        bool denied = false;
        EXPECT_TRUE(m->CheckP2PUplink(root.get(), root.get(), false, &denied));
        EXPECT_FALSE(denied) << "not asked yet: no refusal";
        EXPECT_TRUE(askedPeers.empty());
        EXPECT_TRUE(m->CheckP2PUplink(root.get(), root.get(), true, &denied));
        EXPECT_EQ(askedPeers, std::vector<std::string>{"www.example.org"});
        EXPECT_TRUE(m->CheckP2PUplink(root.get(), root.get(), true, &denied)) << "pending";
        EXPECT_EQ(askedPeers.size(), 1u);
        const std::string answer = "ALWAYS_allow";
        m->AnswerPeerToPeer(&answer);
        EXPECT_FALSE(m->CheckP2PUplink(root.get(), root.get(), true, &denied));
        EXPECT_EQ(told, std::vector<bool>{true});
    }
    {
        auto m = player();
        EXPECT_FALSE(m->CheckP2PUplink(root.get(), root.get(), true, nullptr)) << "the kept answer";
        EXPECT_EQ(askedPeers.size(), 1u);
        // The player-wide refusal wins over it.
        m->Store().SetGlobalSetting("disallowP2PUplink", AMFValue::Boolean(true));
        bool denied = false;
        EXPECT_TRUE(m->CheckP2PUplink(root.get(), root.get(), true, &denied));
        EXPECT_TRUE(denied);
        m->Store().SetGlobalSetting("disallowP2PUplink", AMFValue::Boolean(false));
        // The panel's tab: what is kept, and the user's change.
        EXPECT_TRUE(m->ShowSettings(root, 0, [](SettingsPanelState& s) {
            EXPECT_TRUE(s.peerToPeerAllow);
            EXPECT_TRUE(s.peerToPeerRemember);
            EXPECT_FALSE(s.peerToPeerNever);
            s.peerToPeerAllow = false;
            return true;
        }));
        denied = false;
        EXPECT_TRUE(m->CheckP2PUplink(root.get(), root.get(), true, &denied));
        EXPECT_TRUE(denied);
    }
    {
        auto m = player();
        bool denied = false;
        EXPECT_TRUE(m->CheckP2PUplink(root.get(), root.get(), true, &denied)) << "the kept refusal";
        EXPECT_TRUE(denied);
        EXPECT_EQ(askedPeers.size(), 1u);
        // An answer without "always_" lasts for the run; "allow" must be exact after the prefix.
        m->Store().SetSetting(nullptr, "disallowP2PUplink", AMFValue::Boolean(false), true);
    }
    const auto other = Movie("http://other.example.net/movie.swf", 10);
    {
        auto m = player();
        bool denied = false;
        EXPECT_TRUE(m->CheckP2PUplink(other.get(), other.get(), true, &denied));
        const std::string answer = "Allow";
        m->AnswerPeerToPeer(&answer);
        EXPECT_TRUE(m->CheckP2PUplink(other.get(), other.get(), true, &denied));
        EXPECT_TRUE(denied) << "\"Allow\" is not \"allow\"";
    }
    {
        auto m = player();
        EXPECT_TRUE(m->CheckP2PUplink(other.get(), other.get(), true, nullptr));
        EXPECT_EQ(askedPeers.size(), 3u) << "a refusal that was not kept is asked again next run";
        m->AnswerPeerToPeer(nullptr);
        // The administrator turns groups off for every site.
        PlatformGlobals administrator;
        administrator.ApplySetting("RTMFPGroupsDisable", "1");
        auto a = player();
        a->administrator = &administrator;
        bool denied = false;
        EXPECT_TRUE(a->CheckP2PUplink(root.get(), root.get(), true, &denied));
        EXPECT_TRUE(denied);
        EXPECT_EQ(askedPeers.size(), 3u);
    }
}

}  // namespace
