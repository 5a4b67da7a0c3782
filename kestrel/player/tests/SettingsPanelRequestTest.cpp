// The settings dialogs' requests: the process counts those that exist, a request frees the
// load it carries, and the queue refuses equivalent requests and orders the rest.
#include <memory>
#include <string>

#include "core/testing/ScratchFolder.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/security/UrlResolution.h"
#include "kestrel/player/SettingsDialogManager.h"
#include "kestrel/player/SettingsPanelRequest.h"
#include "kestrel/player/URLRequest.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

class SettingsPanelRequestTest : public PlayerTest {
protected:
    std::shared_ptr<SecurityContext> ContextOf(TestPlayer* p, const std::string& url) {
        UrlResolution u;
        u.Set(url);
        return p->contextTable.FindOrCreateContext(u, 10);
    }
    std::unique_ptr<SettingsPanelRequest> Request(TestPlayer* p, int32_t kind, const std::string& url = "http://a.example/m.swf") {
        return std::make_unique<SettingsPanelRequest>(p, kind, ContextOf(p, url));
    }
};

TEST_F(SettingsPanelRequestTest, TheLiveCountFollowsTheRequestsAndALoadGoesWithItsRequest) {
    TestPlayer* p = MakePlayer();
    const int32_t before = globals->liveSettingsPanelRequests;
    auto first = Request(p, SettingsPanelRequest::kRequestMessage);
    auto second = Request(p, SettingsPanelRequest::kMessage);
    EXPECT_EQ(globals->liveSettingsPanelRequests, before + 2);
    // The carried load is destroyed with its request: its destructor takes its URL away.
    first->request = std::make_unique<URLRequest>();
    first->request->url = "http://b.example/data.txt";
    first.reset();
    EXPECT_EQ(globals->liveSettingsPanelRequests, before + 1);
    second.reset();
    EXPECT_EQ(globals->liveSettingsPanelRequests, before);
}

// A reset closes the panels, and the focus the dialog kept aside is forgotten: the nodes it
// names go with the reset, so neither the reset nor a later service gives it back.
TEST_F(SettingsPanelRequestTest, AResetClosesThePanelsAndForgetsTheFocusKeptAside) {
    DisplayList list;
    kestrel::testing::ScratchFolder settings;
    globals->settingsFolder = settings.path();
    TestPlayer* p = MakePlayer();
    p->SetDisplayHost(&list);
    SettingsDialogManager* dialogs = p->SettingsDialogs();
    ASSERT_NE(dialogs, nullptr);
    ASSERT_TRUE(dialogs->QueueDialog(Request(p, SettingsPanelRequest::kMessage)));
    const int32_t queued = globals->liveSettingsPanelRequests;
    list.EnterSettingsDialogFocus();
    list.highlightBeforeDialog = true;
    ASSERT_TRUE(list.settingsDialogActive);

    p->ResetPlayer(false);
    EXPECT_EQ(dialogs->DialogCount(), 0u);
    EXPECT_EQ(globals->liveSettingsPanelRequests, queued - 1);
    EXPECT_FALSE(list.settingsDialogActive);
    EXPECT_FALSE(list.highlightBeforeDialog);
    EXPECT_EQ(list.focusBeforeDialog, nullptr);
    dialogs->Service();
    list.LeaveSettingsDialogFocus();
    EXPECT_EQ(list.tabFocus, nullptr);
    p->SetDisplayHost(nullptr);
}

TEST_F(SettingsPanelRequestTest, TheQueueRefusesEquivalentRequestsAndPutsOthersInFront) {
    using R = SettingsPanelRequest;
    TestPlayer* p = MakePlayer();
    SettingsDialogManager dialogs(testing::TempDir() + "/settings-" + std::to_string(getpid()));
    const int32_t before = globals->liveSettingsPanelRequests;

    auto storage = Request(p, R::kLocalStorage);
    storage->requestId = 4;
    ASSERT_TRUE(dialogs.QueueDialog(std::move(storage)));
    auto sameStorage = Request(p, R::kLocalStorage);
    sameStorage->requestId = 4;
    EXPECT_FALSE(dialogs.QueueDialog(std::move(sameStorage)));
    auto otherStorage = Request(p, R::kLocalStorage);
    otherStorage->requestId = 5;
    EXPECT_TRUE(dialogs.QueueDialog(std::move(otherStorage)));
    // Camera requests of one settings domain are one question; another domain asks again.
    EXPECT_TRUE(dialogs.QueueDialog(Request(p, R::kCameraAndMicrophone, "http://a.example/one.swf")));
    EXPECT_FALSE(dialogs.QueueDialog(Request(p, R::kCameraAndMicrophone, "http://a.example/two.swf")));
    EXPECT_TRUE(dialogs.QueueDialog(Request(p, R::kCameraAndMicrophone, "http://c.example/m.swf")));
    ASSERT_EQ(dialogs.DialogCount(), 4u);
    EXPECT_EQ(dialogs.CurrentDialog()->kind, R::kLocalStorage);
    EXPECT_EQ(globals->liveSettingsPanelRequests, before + 4);

    // The settings panel goes in front and puts the current request back; a second panel
    // while it is current is refused, and so is one while an overlay is current.
    auto panel = Request(p, R::kSettingsPanel);
    panel->panel = 2;
    ASSERT_TRUE(dialogs.QueueDialog(std::move(panel)));
    EXPECT_EQ(dialogs.CurrentDialog()->kind, R::kSettingsPanel);
    EXPECT_EQ(dialogs.DialogAt(1)->state, R::kPutBack);
    EXPECT_FALSE(dialogs.QueueDialog(Request(p, R::kSettingsPanel)));
    auto overlay = Request(p, R::kOverlay);
    overlay->panel = 7;
    ASSERT_TRUE(dialogs.QueueDialog(std::move(overlay)));
    EXPECT_EQ(dialogs.CurrentDialog()->state, R::kOverlayWaiting);
    EXPECT_EQ(dialogs.DialogAt(1)->state, R::kPutBack);
    EXPECT_FALSE(dialogs.QueueDialog(Request(p, R::kProductDownload)));

    dialogs.RemoveDialog(dialogs.CurrentDialog());
    EXPECT_EQ(dialogs.CurrentDialog()->kind, R::kSettingsPanel);
    EXPECT_EQ(globals->liveSettingsPanelRequests, before + 5);
    dialogs.CloseAll();
    EXPECT_EQ(dialogs.DialogCount(), 0u);
    EXPECT_EQ(globals->liveSettingsPanelRequests, before);
}

// Content imported into a loader's domain asks its questions under that domain: the address
// it was really fetched from is not where its answers are kept.
TEST_F(SettingsPanelRequestTest, AnImportedMovieAsksUnderItsLoadersDomain) {
    using R = SettingsPanelRequest;
    TestPlayer* p = MakePlayer();
    SettingsDialogManager dialogs(testing::TempDir() + "/settings-import-" + std::to_string(getpid()));
    auto imported = Request(p, R::kCameraAndMicrophone, "http://a.example/main.swf");
    imported->context->useAltURL = true;
    imported->context->altURL.Set("http://c.example/lib.swf");
    ASSERT_TRUE(dialogs.QueueDialog(std::move(imported)));
    EXPECT_FALSE(dialogs.QueueDialog(Request(p, R::kCameraAndMicrophone, "http://a.example/other.swf")));
    EXPECT_TRUE(dialogs.QueueDialog(Request(p, R::kCameraAndMicrophone, "http://c.example/lib2.swf")));
    EXPECT_EQ(dialogs.DialogCount(), 2u);
    dialogs.CloseAll();
}

}  // namespace
