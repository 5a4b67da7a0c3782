// The player's one standing answer for cameras and microphones: asked once, kept for the run,
// remembered in the root domain's settings only when the user asked for that, kept apart for
// https roots, under the administrator's switch, and never lent to a movie that may not act
// for the root movie.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/ProcessHeap.h"
#include "core/testing/ScratchFolder.h"
#include "kestrel/net/rtmp/AMFValue.h"
#include "kestrel/net/security/tests/SecurityTestFixture.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/SettingsDialogManager.h"

namespace {

using kestrel::testing::ScratchFolder;

class CameraMicPrivacy : public SecurityTestFixture {
protected:
    // The administrator's globals allocate from the player's heap.
    static void SetUpTestSuite() { kestrel::testing::EnsureProcessHeap(); }
    // A player's manager over the case's settings files, recording what it asks.
    std::unique_ptr<SettingsDialogManager> Player() {
        auto m = std::make_unique<SettingsDialogManager>(folder_.path());
        m->askPrivacy = [this](const std::string& domain) { asked.push_back(domain); };
        return m;
    }
    ScratchFolder folder_;
    std::vector<std::string> asked;
};

TEST_F(CameraMicPrivacy, OneQuestionAnAnswerForTheRunAndOneRememberedAcrossRuns) {
    const auto root = Movie("http://www.example.org/movie.swf", 10);
    {
        auto m = Player();
        // Reading the status asks nobody.
        EXPECT_TRUE(m->IsCameraMicMuted(root.get(), root.get(), false));
        EXPECT_TRUE(asked.empty());
        EXPECT_TRUE(m->IsCameraMicMuted(root.get(), root.get(), true));
        EXPECT_EQ(asked, std::vector<std::string>{"www.example.org"});
        // Pending: muted, and not asked again.
        EXPECT_TRUE(m->IsCameraMicMuted(root.get(), root.get(), true));
        EXPECT_EQ(asked.size(), 1u);
        m->SetPrivacyDecision(true, false, false);
        EXPECT_EQ(m->PrivacyAnswers(), 1u);
        EXPECT_FALSE(m->IsCameraMicMuted(root.get(), root.get(), false));
    }
    {
        // An allow the user did not ask to remember lasts one run.
        auto m = Player();
        EXPECT_TRUE(m->IsCameraMicMuted(root.get(), root.get(), true));
        EXPECT_EQ(asked.size(), 2u);
        m->SetPrivacyDecision(true, true, true);
    }
    auto m = Player();
    EXPECT_FALSE(m->IsCameraMicMuted(root.get(), root.get(), true));
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(m->CameraMicDecision(), SettingsDialogManager::kAllowed);
    // An https root of the same domain has answers of its own.
    const auto secure = Movie("https://www.example.org/movie.swf", 10);
    auto n = Player();
    EXPECT_TRUE(n->IsCameraMicMuted(secure.get(), secure.get(), true));
    EXPECT_EQ(asked.size(), 3u);
    // A refusal is an answer too.
    n->SetPrivacyDecision(false, false, false);
    EXPECT_EQ(n->CameraMicDecision(), SettingsDialogManager::kDenied);
    EXPECT_TRUE(n->IsCameraMicMuted(secure.get(), secure.get(), true));
    EXPECT_EQ(n->PrivacyAnswers(), 1u);
}

// A root whose URL has blanks before "https:" is an https root all the same: it reads and keeps
// the secure pair of answers.
TEST_F(CameraMicPrivacy, BlanksBeforeTheSchemeKeepAnHttpsRootsAnswersApart) {
    {
        const auto secure = Movie("https://www.example.org/movie.swf", 10);
        auto m = Player();
        EXPECT_TRUE(m->IsCameraMicMuted(secure.get(), secure.get(), true));
        m->SetPrivacyDecision(true, true, true);
    }
    for (const char* url : {" https://www.example.org/movie.swf", "\t HTTPS://www.example.org/movie.swf"}) {
        const auto root = Movie(url, 10);
        std::string domain;
        bool secure = false;
        ASSERT_TRUE(RootSettingsDomain(*root, &domain, &secure)) << url;
        EXPECT_EQ(domain, "www.example.org") << url;
        EXPECT_TRUE(secure) << url;
        auto m = Player();
        EXPECT_FALSE(m->IsCameraMicMuted(root.get(), root.get(), true)) << url;
        EXPECT_EQ(asked.size(), 1u) << url;
    }
    // The plain root of the domain was never answered.
    const auto plain = Movie("  http://www.example.org/movie.swf", 10);
    auto m = Player();
    EXPECT_TRUE(m->IsCameraMicMuted(plain.get(), plain.get(), true));
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(CameraMicPrivacy, TheAdministratorsSwitchAndAMovieThatMayNotActForTheRoot) {
    const auto root = Movie("http://www.example.org/movie.swf", 10);
    const auto other = Movie("http://other.example.net/ad.swf", 10);
    auto m = Player();
    m->IsCameraMicMuted(root.get(), root.get(), true);
    m->SetPrivacyDecision(true, false, false);
    EXPECT_FALSE(m->IsCameraMicMuted(root.get(), root.get(), false));
    // A movie of another domain that the root did not let in gets no device by the root's answer;
    // the refusal is reported when it asks, not on every read of its status.
    const size_t reported = reports.size();
    EXPECT_TRUE(m->IsCameraMicMuted(other.get(), root.get(), false));
    EXPECT_EQ(reports.size(), reported);
    EXPECT_TRUE(m->IsCameraMicMuted(other.get(), root.get(), true));
    EXPECT_GT(reports.size(), reported);

    PlatformGlobals admin;
    admin.avHardwareDisable = true;
    m->administrator = &admin;
    EXPECT_TRUE(m->IsCameraMicMuted(root.get(), root.get(), false));
    // A listed domain is spared, whatever its letter case.
    admin.avHardwareDomains = {"WWW.Example.ORG"};
    EXPECT_FALSE(m->IsCameraMicMuted(root.get(), root.get(), false));
    // ... also when its movies' URLs name a user of it.
    const auto named = Movie("http://guest@www.example.org/movie.swf", 10);
    EXPECT_FALSE(m->IsCameraMicMuted(named.get(), named.get(), false));
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(CameraMicPrivacy, TheQuestionWaitsForTheDialogUpAndIsSettledByADecisionMadeMeanwhile) {
    const auto root = Movie("http://www.example.org/movie.swf", 10);
    std::vector<std::string> crossDomain;
    auto withDialogUp = [&](const std::shared_ptr<SecurityContext>& movie) {
        auto m = Player();
        m->askCrossDomain = [&](const std::string& a, const std::string& p) { crossDomain.push_back(a + " " + p); };
        m->RequestCrossDomainAccess(movie, "www.example.org", "media.example.org");
        return m;
    };
    {
        auto m = withDialogUp(root);
        ASSERT_EQ(crossDomain.size(), 1u);
        // Asked only once the dialog up has been answered and has left.
        EXPECT_TRUE(m->IsCameraMicMuted(root.get(), root.get(), true));
        EXPECT_TRUE(asked.empty());
        const std::string allow = "allow";
        m->AnswerCrossDomain(&allow);
        EXPECT_TRUE(asked.empty());
        m->Service();
        EXPECT_EQ(asked, std::vector<std::string>{"www.example.org"});
        m->SetPrivacyDecision(true, false, false);
        EXPECT_EQ(m->DialogCount(), 0u);
        EXPECT_FALSE(m->IsCameraMicMuted(root.get(), root.get(), false));
    }
    asked.clear();
    {
        // The settings panel's answer while the question waits: never asked.
        auto m = withDialogUp(root);
        EXPECT_TRUE(m->IsCameraMicMuted(root.get(), root.get(), true));
        m->SetPrivacyDecision(true, true, true);
        m->AnswerCrossDomain(nullptr);
        for (int frame = 0; frame < 3; ++frame) m->Service();
        EXPECT_TRUE(asked.empty());
        EXPECT_EQ(m->DialogCount(), 0u);
        EXPECT_FALSE(m->IsCameraMicMuted(root.get(), root.get(), true));
    }
    {
        // A refusal the domain came to remember meanwhile (another player's answer): never asked.
        const auto elsewhere = Movie("http://www.example.net/movie.swf", 10);
        auto m = withDialogUp(elsewhere);
        EXPECT_TRUE(m->IsCameraMicMuted(elsewhere.get(), elsewhere.get(), true));
        std::string domain = "www.example.net";
        m->Store().SetSetting(&domain, "always", AMFValue::Boolean(true), true);
        m->Store().SetSetting(&domain, "allow", AMFValue::Boolean(false), true);
        m->AnswerCrossDomain(nullptr);
        for (int frame = 0; frame < 3; ++frame) m->Service();
        EXPECT_TRUE(asked.empty());
        EXPECT_EQ(m->CameraMicDecision(), SettingsDialogManager::kDenied);
        EXPECT_EQ(m->DialogCount(), 0u);
    }
}

// A view too small to hold a dialog centred shows none: the question is refused at once, the
// settings panel does not open, and a view that grew asks again.
TEST_F(CameraMicPrivacy, AViewTooSmallForTheDialogRefusesItsQuestions) {
    struct Size {
        int32_t width, height;
        double scale;
        bool holds;
    };
    for (const Size& c : std::vector<Size>{{215, 138, 1, true}, {214, 400, 1, false}, {400, 137, 1, false},
                                           {430, 276, 2, true}, {429, 276, 2, false}, {1, 1, 1, false}})
        EXPECT_EQ(SettingsDialogManager::ViewHoldsDialog(c.width, c.height, c.scale), c.holds)
            << c.width << "x" << c.height << " at " << c.scale;

    const auto root = Movie("http://www.example.org/movie.swf", 10);
    auto m = Player();
    int32_t width = 100, height = 100;
    m->viewSize = [&](int32_t* w, int32_t* h, double* scale) {
        *w = width;
        *h = height;
        *scale = 1;
        return true;
    };
    std::vector<std::string> others;
    m->askCrossDomain = [&](const std::string& a, const std::string&) { others.push_back("cross " + a); };
    m->askPeerToPeer = [&](const std::string& d) { others.push_back("p2p " + d); };
    // Camera and microphone: refused, not remembered.
    EXPECT_TRUE(m->IsCameraMicMuted(root.get(), root.get(), true));
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(m->CameraMicDecision(), SettingsDialogManager::kDenied);
    std::string domain = "www.example.org";
    EXPECT_FALSE(SettingTruth(m->Store().GetSetting(&domain, "always")));
    // Peer-to-peer uplink: refused.
    bool denied = false;
    EXPECT_TRUE(m->CheckP2PUplink(root.get(), root.get(), true, &denied));
    EXPECT_TRUE(denied);
    // An insecure cross-domain read: refused.
    m->RequestCrossDomainAccess(root, "www.example.org", "media.example.org");
    // The settings panel: not shown.
    bool ran = false;
    EXPECT_FALSE(m->ShowSettings(root, 0, [&](SettingsPanelState&) { return ran = true; }));
    EXPECT_FALSE(ran);
    for (int frame = 0; frame < 3; ++frame) m->Service();
    EXPECT_TRUE(others.empty());
    EXPECT_EQ(m->DialogCount(), 0u);
    // Grown big enough, the view shows the next question.
    width = 300;
    height = 200;
    EXPECT_TRUE(m->AskCameraMicAgain(root.get()));
    EXPECT_EQ(asked, std::vector<std::string>{"www.example.org"});
}

}  // namespace

namespace {

// The devices hear of an answer around it: before it is taken (the microphones that send keep
// on meanwhile) and after (the decision is already the new one when they ask again).
TEST_F(CameraMicPrivacy, TheDevicesHearOfAnAnswerBeforeAndAfterItIsTaken) {
    const auto root = Movie("http://www.example.org/movie.swf", 10);
    auto m = Player();
    EXPECT_TRUE(m->IsCameraMicMuted(root.get(), root.get(), true));
    std::vector<std::string> heard;
    m->devices.privacyChanging = [&] {
        heard.push_back(m->CameraMicDecision() == SettingsDialogManager::kAllowed ? "before: allowed" : "before: not yet");
    };
    m->devices.privacyChanged = [&] {
        heard.push_back(m->CameraMicDecision() == SettingsDialogManager::kAllowed ? "after: allowed" : "after: not yet");
    };
    m->SetPrivacyDecision(true, false, false);
    EXPECT_EQ(heard, (std::vector<std::string>{"before: not yet", "after: allowed"}));
}

}  // namespace
