// The player's camera manager over test-pattern cameras: the instances its movies ask for, the
// default camera chosen and remembered in the player's settings, the user's new choice moving
// the default instances, and every instance gone with the player's reset and its end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/media/camera/CoreCamera.h"
#include "kestrel/net/rtmp/AMFValue.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/platform/host/CameraCaptureSource.h"
#include "kestrel/platform/host/CameraDeviceList.h"
#include "kestrel/player/CameraInstance.h"
#include "kestrel/player/CameraInstanceManager.h"
#include "kestrel/player/SettingsDialogManager.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

using CameraEntry = CameraInstanceManager::Entry;

struct TestCameraList {
    explicit TestCameraList(std::vector<std::string> names)
        : list([names] {
              CameraSourceList l;
              for (const std::string& n : names)
                  l.push_back(MakeTestPatternCamera(n, n));
              return l;
          })
    {
    }
    CameraManagerServices Services()
    {
        CameraManagerServices s;
        s.directory = &list;
        s.accessDenied = [](bool, const SecurityContext*) { return false; };
        s.loadDefault = [this] { return saved; };
        s.saveDefault = [this](const std::string& name) { saved = name; };
        return s;
    }
    CameraDeviceList list;
    std::string saved;
};

struct DefaultCase {
    std::vector<std::string> names;
    std::string saved;
    std::string index;
    std::string savedAfter;
};

TEST(CameraInstanceManager, TheDefaultCameraIsTheRememberedOneOrTheFirstOfNoOldDriver)
{
    const DefaultCase cases[] = {
        {{"Webcam", "Other"}, "", "0", "Webcam"},
        {{"USB VFW Capture", "Webcam"}, "", "1", "Webcam"},
        {{"ATI Tuner", "Webcam"}, "", "1", "Webcam"},
        {{"Webcam", "Other"}, "Other", "1", "Other"},
        // A remembered camera that is not there: camera 0, and the choice stays.
        {{"Webcam", "Other"}, "Missing", "0", "Missing"},
        {{}, "", "0", ""},
    };
    for (const DefaultCase& c : cases) {
        TestCameraList cameras(c.names);
        cameras.saved = c.saved;
        CameraInstanceManager manager;
        manager.SetServices(cameras.Services());
        EXPECT_EQ(manager.DefaultCameraIndex(), c.index) << c.saved;
        EXPECT_EQ(cameras.saved, c.savedAfter) << c.saved;
    }
}

TEST(CameraInstanceManager, EachCameraHasOneInstanceForTheDefaultAndOneByIndex)
{
    TestCameraList cameras({"Webcam", "Other"});
    CameraInstanceManager manager;
    manager.SetServices(cameras.Services());
    const std::shared_ptr<CameraEntry> byDefault = manager.Get(nullptr, nullptr);
    ASSERT_NE(byDefault, nullptr);
    EXPECT_EQ(manager.Get(nullptr, nullptr), byDefault);
    const std::string zero = "0";
    const std::shared_ptr<CameraEntry> byIndex = manager.Get(&zero, nullptr);
    ASSERT_NE(byIndex, nullptr);
    EXPECT_NE(byIndex, byDefault);
    EXPECT_EQ(byIndex->instance->Camera(), byDefault->instance->Camera());
    EXPECT_EQ(manager.FindCamera(byIndex.get()), byIndex->instance.get());
    for (const char* missing : {"2", "01", "-1", "x"}) {
        const std::string index = missing;
        EXPECT_EQ(manager.Get(&index, nullptr), nullptr) << missing;
    }
    EXPECT_EQ(manager.InstanceCount(), 2u);
    // Another player's manager knows none of these.
    CameraInstanceManager other;
    other.SetServices(cameras.Services());
    EXPECT_EQ(other.FindCamera(byDefault.get()), nullptr);
}

class CameraManagerOfPlayer : public PlayerTest {
protected:
    kestrel::testing::ScratchFolder settings;
    // Outlives the players, which go at the case's end.
    TestCameraList cameras{{"Webcam", "Other"}};
};

// The default camera is remembered in the player's settings; the user's choice of another
// moves the instances made for the default, which hand a camera nobody used their settings.
TEST_F(CameraManagerOfPlayer, TheUsersChoiceOfDefaultCameraMovesTheDefaultInstances)
{
    globals->settingsFolder = settings.path();
    TestPlayer* p = MakePlayer();
    SettingsDialogManager* dialogs = p->SettingsDialogs();
    ASSERT_NE(dialogs, nullptr);
    SettingsStore& store = dialogs->Store();
    CameraManagerServices services = cameras.Services();
    services.loadDefault = [&store] { return store.GetGlobalString("defaultcamera"); };
    services.saveDefault = [&store](const std::string& name) {
        store.SetGlobalSetting("defaultcamera", AMFValue::String(name));
    };
    p->Cameras().SetServices(services);

    const std::shared_ptr<CameraEntry> byDefault = p->Cameras().Get(nullptr, nullptr);
    ASSERT_NE(byDefault, nullptr);
    EXPECT_EQ(store.GetGlobalString("defaultcamera"), "Webcam");
    const std::string zero = "0";
    const std::shared_ptr<CameraEntry> byIndex = p->Cameras().Get(&zero, nullptr);
    ASSERT_NE(byIndex, nullptr);
    CoreCamera* webcam = byDefault->instance->Camera();
    webcam->SetMode(320, 240, 30, true);
    webcam->SetQuality(9000, 70);

    // What the settings panel does with the user's choice.
    store.SetGlobalSetting("defaultcamera", AMFValue::String("Other"));
    ASSERT_TRUE(dialogs->devices.defaultCameraChanged);
    dialogs->devices.defaultCameraChanged();
    CoreCamera* other = byDefault->instance->Camera();
    EXPECT_EQ(other->Index(), "1");
    EXPECT_EQ(other->Width(), 320);
    EXPECT_EQ(other->Settings().quality, 70);
    EXPECT_EQ(byIndex->instance->Camera(), webcam);
    // The next default lookup finds the moved instance.
    EXPECT_EQ(p->Cameras().Get(nullptr, nullptr), byDefault);
}

TEST_F(CameraManagerOfPlayer, TheResetAndTheEndOfThePlayerFreeEveryInstance)
{
    TestPlayer* p = MakePlayer();
    p->Cameras().SetServices(cameras.Services());
    std::weak_ptr<CameraEntry> first = p->Cameras().Get(nullptr, nullptr);
    ASSERT_FALSE(first.expired());
    p->ResetPlayer(false);
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(p->Cameras().InstanceCount(), 0u);

    // A script layer may hold the manager past the player's end: it holds no instance then.
    std::weak_ptr<CameraEntry> second = p->Cameras().Get(nullptr, nullptr);
    ASSERT_FALSE(second.expired());
    const std::shared_ptr<CameraInstanceManager> held = p->CameraManager();
    p->Shutdown();
    EXPECT_TRUE(second.expired());
    EXPECT_EQ(held->InstanceCount(), 0u);
}

}  // namespace
