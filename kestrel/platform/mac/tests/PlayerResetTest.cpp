// What a reset of the player (a quit, a movie loaded into level 0) ends of the scripts' state:
// shared objects the movie wrote reach their files and a clip being dragged is let go.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kestrel/avm1/ActionRunner.h"
#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/natives/SharedObjectNatives.h"
#include "kestrel/net/storage/SharedObjectHome.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"

namespace playerresettest {

using swftest::ActionAssembler;

class PlayerReset : public LoadingPlayer {
protected:
    // The shared objects of both languages are stored in the case's folder.
    void StoreInCaseFolder()
    {
        auto home = std::make_shared<SharedObjectHome>(std::string(folder_ / "storage"));
        scripts_.List().sharedObjects = home;
        avm1::SetSharedObjectHome(scripts_.Actions().Interp(), home);
    }
    // The stored file of that name under the case's storage, or "" while there is none.
    std::string StoredFile(const std::string& name)
    {
        const std::filesystem::path root = folder_ / "storage";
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

INSTANTIATE_TEST_SUITE_P(EachReset, PlayerResetStorage, ::testing::ValuesIn(kResets),
                         [](const ::testing::TestParamInfo<ResetCase>& info) { return std::string(info.param.name); });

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
