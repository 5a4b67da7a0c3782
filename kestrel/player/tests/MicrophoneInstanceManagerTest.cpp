#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/media/microphone/CoreMicrophone.h"
#include "kestrel/media/microphone/MicrophoneDeviceList.h"
#include "kestrel/player/MicrophoneInstanceManager.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

struct NamedMicrophones final : MicrophoneEnumerator {
    std::vector<std::string> names{"Built-in", "Headset", "Desk"};
    int32_t systemDefault = 0;
    int32_t Count() override { return int32_t(names.size()); }
    std::string Name(int32_t i) override { return i >= 0 && i < Count() ? names[size_t(i)] : std::string(); }
    int32_t DefaultIndex() override { return systemDefault; }
    std::unique_ptr<AudioCaptureDevice> Open(CoreMicrophone&) override { return nullptr; }
};

// What a language keeps of its own on an instance; counts how many are alive.
struct CountedSide final : MicrophoneInstance::Side {
    explicit CountedSide(int* alive) : alive_(alive) { ++*alive_; }
    ~CountedSide() override { --*alive_; }
    int* alive_;
};

struct Player {
    NamedMicrophones devices;
    MicrophoneDeviceList list{&devices};
    std::string remembered;
    MicrophoneInstanceManager microphones;
    int tag = 0;
    Player()
    {
        MicrophoneServices s;
        s.devices = &list;
        s.enumerator = &devices;
        s.defaultName = [this] { return remembered; };
        s.followerTag = &tag;
        microphones.SetServices(s);
    }
    std::shared_ptr<MicrophoneInstance> Get(int32_t index, std::shared_ptr<const SecurityContext> owner = nullptr)
    {
        const SecurityContext* caller = owner.get();
        return microphones.Get(index, std::move(owner),
                               [caller](const MicrophoneInstance& i) { return i.Owner() == caller; });
    }
};

// Both languages ask the one manager: the instance one made is the one the other finds, and each
// keeps its own side on it.
TEST(MicrophoneInstanceManager, AnInstanceMadeForOneLanguageIsTheOneTheOtherFinds)
{
    Player p;
    int alive = 0;
    std::shared_ptr<MicrophoneInstance> first = p.Get(1);
    ASSERT_NE(first, nullptr);
    first->SetSide(MicrophoneInstance::kActionScript12, std::make_unique<CountedSide>(&alive));
    std::shared_ptr<MicrophoneInstance> second = p.Get(1);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->SideOf(MicrophoneInstance::kActionScript3), nullptr);
    second->SetSide(MicrophoneInstance::kActionScript3, std::make_unique<CountedSide>(&alive));
    EXPECT_EQ(p.microphones.Instances().size(), 1u);
    EXPECT_EQ(first->Microphone(), p.list.Find(1));
    // Made for the default, a device by index, or another movie's: instances of their own.
    EXPECT_NE(p.Get(-1), first);
    // (The context stands for another movie's; it is only compared.)
    int otherMovie = 0;
    const std::shared_ptr<const SecurityContext> other(std::shared_ptr<int>(), reinterpret_cast<const SecurityContext*>(&otherMovie));
    EXPECT_NE(p.Get(1, other), first);
    // Past the devices: none.
    EXPECT_EQ(p.Get(3), nullptr);
    // One language lets go of its objects: the instance stays for the other's.
    p.microphones.DropSides(MicrophoneInstance::kActionScript12);
    EXPECT_TRUE(p.microphones.Holds(first.get()));
    EXPECT_EQ(alive, 1);
    p.microphones.DropSides(MicrophoneInstance::kActionScript3);
    EXPECT_FALSE(p.microphones.Holds(first.get()));
    EXPECT_EQ(alive, 0);
}

// A reset or shutdown of the player frees every instance, and whatever its languages kept on them.
TEST(MicrophoneInstanceManager, ResetAndShutdownFreeEveryInstance)
{
    int alive = 0;
    std::weak_ptr<MicrophoneInstance> kept;
    {
        Player p;
        for (int32_t index : {-1, 0, 2}) {
            std::shared_ptr<MicrophoneInstance> i = p.Get(index);
            ASSERT_NE(i, nullptr);
            i->SetSide(MicrophoneInstance::kActionScript12, std::make_unique<CountedSide>(&alive));
            i->SetSide(MicrophoneInstance::kActionScript3, std::make_unique<CountedSide>(&alive));
        }
        EXPECT_EQ(alive, 6);
        kept = p.microphones.Instances().front();
        p.microphones.Clear();
        EXPECT_TRUE(p.microphones.Instances().empty());
        EXPECT_TRUE(kept.expired());
        EXPECT_EQ(alive, 0);
        // After the reset the player makes new ones, which its shutdown frees.
        std::shared_ptr<MicrophoneInstance> again = p.Get(0);
        ASSERT_NE(again, nullptr);
        again->SetSide(MicrophoneInstance::kActionScript3, std::make_unique<CountedSide>(&alive));
        kept = again;
    }
    EXPECT_TRUE(kept.expired());
    EXPECT_EQ(alive, 0);
}

// The default device is the one remembered in the settings (the system's default input while
// none is, or the remembered one is gone); when the user picks another, the default instances
// move to it and those made for an index stay.
TEST(MicrophoneInstanceManager, DefaultInstancesFollowTheRememberedDevice)
{
    Player p;
    p.devices.systemDefault = 2;
    EXPECT_EQ(p.microphones.DefaultIndex(), 2);
    p.remembered = "Headset";
    EXPECT_EQ(p.microphones.DefaultIndex(), 1);
    std::shared_ptr<MicrophoneInstance> byDefault = p.Get(-1);
    std::shared_ptr<MicrophoneInstance> byIndex = p.Get(1);
    ASSERT_NE(byDefault, nullptr);
    ASSERT_NE(byIndex, nullptr);
    EXPECT_EQ(byDefault->Microphone()->Index(), 1);
    EXPECT_EQ(p.microphones.NameOf(*byDefault->Microphone()), "Headset");

    p.remembered = "Desk";
    p.microphones.ReapplyDefaultDevice();
    EXPECT_EQ(byDefault->Microphone()->Index(), 2);
    EXPECT_EQ(byIndex->Microphone()->Index(), 1);
    // The next lookup of the default finds the moved instance.
    EXPECT_EQ(p.Get(-1), byDefault);

    // The process's devices tell the players of a new default: this player's default instances
    // move with it.
    p.list.DefaultDeviceChanged(p.list.GetOrCreate(0, 50, false), &p.tag);
    EXPECT_EQ(byDefault->Microphone()->Index(), 0);
    EXPECT_EQ(byIndex->Microphone()->Index(), 1);

    p.remembered = "Gone";
    EXPECT_EQ(p.microphones.DefaultIndex(), 2);
}

// Once the microphone disposed its users (the process switched between plain and enhanced
// capture), its instances have none and are not handed out again.
TEST(MicrophoneInstanceManager, DisposedInstancesAreNotHandedOutAgain)
{
    Player p;
    std::shared_ptr<MicrophoneInstance> first = p.Get(0);
    ASSERT_NE(first, nullptr);
    first->MadeWith()->DisposeUsers();
    std::shared_ptr<MicrophoneInstance> second = p.Get(0);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_TRUE(first->Disposed());
    EXPECT_EQ(first->Microphone(), nullptr);
    EXPECT_EQ(second->Microphone(), p.list.Find(0));
}

// A disposed instance stays listed until a service has told its sides, then goes with them:
// what a script holds of it (weakly) finds nothing behind it. One a side disposes during the
// pass is told at the next pass, and goes then.
TEST(MicrophoneInstanceManager, ADisposedInstanceGoesAtTheServiceThatToldItsSides)
{
    struct TellingSide final : MicrophoneInstance::Side {
        TellingSide(int* alive, int* told, std::function<void()> onService = nullptr)
            : alive_(alive), told_(told), onService_(std::move(onService))
        {
            ++*alive_;
        }
        ~TellingSide() override { --*alive_; }
        void Service(MicrophoneInstance&) override
        {
            if (onService_)
                std::exchange(onService_, nullptr)();
        }
        void TellDisposed() override { ++*told_; }
        int* alive_;
        int* told_;
        std::function<void()> onService_;
    };
    Player p;
    int alive = 0, told = 0;
    std::weak_ptr<MicrophoneInstance> first, second;
    {
        std::shared_ptr<MicrophoneInstance> a = p.Get(0);
        std::shared_ptr<MicrophoneInstance> b = p.Get(1);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        first = a;
        second = b;
        // The second's own side disposes it during the first pass, after the pass looked at it.
        std::weak_ptr<MicrophoneInstance> later = b;
        a->SetSide(MicrophoneInstance::kActionScript3, std::make_unique<TellingSide>(&alive, &told));
        b->SetSide(MicrophoneInstance::kActionScript12, std::make_unique<TellingSide>(&alive, &told, [later] {
                       if (auto i = later.lock())
                           i->Dispose();
                   }));
    }
    p.microphones.Service();
    EXPECT_EQ(p.microphones.Instances().size(), 2u) << "the second is told at the next pass";
    p.microphones.DisposeAll();
    ASSERT_FALSE(first.expired());
    EXPECT_TRUE(first.lock()->Disposed());
    EXPECT_EQ(first.lock()->Microphone(), nullptr);
    EXPECT_EQ(told, 0) << "sides hear of it at the service";
    p.microphones.Service();
    EXPECT_EQ(told, 2);
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(second.expired());
    EXPECT_EQ(alive, 0);
    EXPECT_TRUE(p.microphones.Instances().empty());
    p.microphones.Service();
    EXPECT_EQ(told, 2);
}

class MicrophonePlayerTest : public PlayerTest {};

// The player holds the manager both languages share; its shutdown frees every instance, even
// while a script machine still holds the manager.
TEST_F(MicrophonePlayerTest, ThePlayersShutdownFreesEveryInstance)
{
    NamedMicrophones devices;
    MicrophoneDeviceList list(&devices);
    TestPlayer* player = MakePlayer();
    ASSERT_NE(player->microphones, nullptr);
    MicrophoneServices s;
    s.devices = &list;
    s.enumerator = &devices;
    player->microphones->SetServices(s);
    std::shared_ptr<MicrophoneInstanceManager> heldByAScript = player->microphones;
    int alive = 0;
    std::weak_ptr<MicrophoneInstance> made = heldByAScript->Get(0, nullptr, nullptr);
    ASSERT_FALSE(made.expired());
    made.lock()->SetSide(MicrophoneInstance::kActionScript12, std::make_unique<CountedSide>(&alive));
    players.clear();
    EXPECT_TRUE(made.expired());
    EXPECT_EQ(alive, 0);
    EXPECT_TRUE(heldByAScript->Instances().empty());
}

} // namespace
