// What a reset of the player (a quit, a movie loaded into level 0) ends of the scripts' state:
// shared objects the movie wrote reach their files, a clip being dragged is let go and the
// camera the movie showed goes off.
#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/avm1/ActionRunner.h"
#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/natives/SharedObjectNatives.h"
#include "kestrel/media/camera/CoreCamera.h"
#include "kestrel/net/storage/SharedObjectHome.h"
#include "kestrel/platform/host/CameraDeviceList.h"
#include "kestrel/platform/mac/PlatformPlayer.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"

namespace playerresettest {

using swftest::ActionAssembler;

template <class Player>
class PlayerResetOf : public LoadingPlayerOf<Player> {
protected:
    // The shared objects of both languages are stored in the case's folder.
    void StoreInCaseFolder()
    {
        auto home = std::make_shared<SharedObjectHome>(std::string(this->folder_ / "storage"));
        this->scripts_.List().sharedObjects = home;
        avm1::SetSharedObjectHome(this->scripts_.Actions().Interp(), home);
    }
    // The stored file of that name under the case's storage, or "" while there is none.
    std::string StoredFile(const std::string& name)
    {
        const std::filesystem::path root = this->folder_ / "storage";
        if (!std::filesystem::exists(root))
            return "";
        for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
            if (e.path().filename() != name + ".sol")
                continue;
            std::ifstream in(e.path(), std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }
        return "";
    }
};
using PlayerReset = PlayerResetOf<HeadlessPlayer>;

// The desktop shell's player, as a window makes it.
class ShellPlayer : public PlatformPlayer {
public:
    ShellPlayer(PlatformGlobals* globals, corvex::GC* gc) : PlatformPlayer(globals, gc, nullptr) {}
};
using ShellPlayerReset = PlayerResetOf<ShellPlayer>;

// so = SharedObject.getLocal(name); so.data.seen = "stored-value"; and no flush.
std::vector<uint8_t> StoringMovie(const std::string& name)
{
    ActionAssembler a;
    a.Str("so").Str(name).Int(1).GetVar("SharedObject").Str("getLocal").Op(avm1::kActionCallMethod).Op(avm1::kActionSetVariable);
    a.GetVar("so").Str("data").Op(avm1::kActionGetMember).Str("seen").Str("stored-value").Op(avm1::kActionSetMember);
    a.GetVar("so").Str("data").Op(avm1::kActionGetMember).Str("seen").Op(avm1::kActionGetMember).Trace();
    return Parent(a);
}

// The ways the player resets.
struct ResetCase {
    const char* name;
    std::function<void(CorePlayer&)> reset;
};
const ResetCase kResets[] = {
    {"LevelZeroReplaced", [](CorePlayer& p) { p.ResetPlayer(false); }},
    {"Quit", [](CorePlayer& p) {
         p.SetHalted(true);
         EXPECT_TRUE(p.Quit());
     }},
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class PlayerResetStorage : public PlayerReset, public ::testing::WithParamInterface<ResetCase> {};

// What the movie stored without flushing is in its file after the reset, not only once the
// collector finds its objects or the interpreter goes.
TEST_P(PlayerResetStorage, SharedObjectsAMovieWroteReachTheirFiles)
{
    StoreInCaseFolder();
    Play(StoringMovie("kept"));
    ASSERT_EQ(traces, std::vector<std::string>{"stored-value"});
    EXPECT_EQ(StoredFile("kept"), "");
    GetParam().reset(player_);
    EXPECT_NE(StoredFile("kept").find("stored-value"), std::string::npos);
}

// Closing the window shuts its player down as a quit resets it: what the movie stored without
// flushing is in its file at once, and the player takes no frame after it.
TEST_F(ShellPlayerReset, ShutdownSavesWhatTheMovieStored)
{
    StoreInCaseFolder();
    Play(StoringMovie("closed"));
    ASSERT_EQ(traces, std::vector<std::string>{"stored-value"});
    EXPECT_EQ(StoredFile("closed"), "");
    player_.Shutdown();
    EXPECT_NE(StoredFile("closed").find("stored-value"), std::string::npos);
    EXPECT_TRUE(player_.shuttingDown);
    EXPECT_EQ(player_.TextMeasureCache(), nullptr);
}

// cam = Camera.get(); vid.attachVideo(cam), where vid is a Video at depth 12.
std::vector<uint8_t> CameraMovie()
{
    constexpr uint16_t kTagDefineVideoStream = 60;
    swftest::SwfBuilder b(8, {0, 4000, 0, 4000});
    b.Tag(kTagDefineVideoStream, swftest::Writer().U16(30).U16(0).U16(160).U16(120).U8(0).U8(2).bytes);
    const std::string vid = "vid";
    b.PlaceObject2(12, 30, nullptr, &vid);
    ActionAssembler a;
    a.Str("cam").Int(0).GetVar("Camera").Str("get").Op(avm1::kActionCallMethod).Op(avm1::kActionSetVariable);
    a.GetVar("cam").Int(1).GetVar("vid").Str("attachVideo").Op(avm1::kActionCallMethod).Op(avm1::kActionPop);
    b.DoAction(a.Bytes()).ShowFrame().End();
    return b.Build();
}

class PlayerResetDevices : public PlayerReset, public ::testing::WithParamInterface<ResetCase> {};

// The camera a movie showed goes off with the reset, and stays off through later frames.
TEST_P(PlayerResetDevices, TheCameraAMovieShowedGoesOff)
{
    CameraDeviceList cameras([] {
        CameraSourceList l;
        l.push_back(MakeTestPatternCamera("Webcam", "Webcam"));
        return l;
    });
    avm1::CameraServices services;
    services.directory = &cameras;
    services.accessDenied = [](bool, const SecurityContext*) { return false; };
    scripts_.SetCameraServices(services);
    Play(CameraMovie());
    CoreCamera* camera = cameras.FindCamera("0");
    ASSERT_NE(camera, nullptr);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!camera->Capturing() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        scripts_.FirstFrameDone();
    }
    ASSERT_TRUE(camera->Capturing());
    GetParam().reset(player_);
    EXPECT_FALSE(camera->Capturing());
    EXPECT_EQ(camera->UseCount(), 0);
    scripts_.FirstFrameDone();
    EXPECT_FALSE(camera->Capturing());
}

std::string ResetName(const ::testing::TestParamInfo<ResetCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(EachReset, PlayerResetStorage, ::testing::ValuesIn(kResets), ResetName);
INSTANTIATE_TEST_SUITE_P(EachReset, PlayerResetDevices, ::testing::ValuesIn(kResets), ResetName);

// holder.startDrag(true): the clip follows the pointer until the reset, and not after it.
TEST_F(PlayerReset, AClipBeingDraggedIsLetGo)
{
    ActionAssembler a;
    a.Int(1).Int(1).GetVar("holder").Str("startDrag").Op(avm1::kActionCallMethod).Op(avm1::kActionPop);
    Play(Parent(a));
    SObject* holder = Named("holder");
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(scripts_.Actions().Dragged(), nullptr);
    scripts_.DeliverMouse(avm1::MouseEvent::kMove, 1000, 600, 0, 8);
    EXPECT_EQ(holder->matrix.tx, 1000);
    EXPECT_EQ(holder->matrix.ty, 600);
    player_.ResetPlayer(false);
    ASSERT_EQ(Named("holder"), holder);  // level 0 stays the platform's until it loads anew
    EXPECT_EQ(scripts_.Actions().Dragged(), nullptr);
    scripts_.DeliverMouse(avm1::MouseEvent::kMove, 3000, 2000, 0, 8);
    EXPECT_EQ(holder->matrix.tx, 1000);
    EXPECT_EQ(holder->matrix.ty, 600);
}

} // namespace playerresettest
