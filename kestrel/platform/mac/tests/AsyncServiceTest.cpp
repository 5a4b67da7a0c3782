// Messages from other threads served on the main loop: one service per request, the budget by
// the movie's frame rate, one bounded service at a time, nothing for a player gone meanwhile.
#include <glib.h>

#include <thread>
#include <vector>

#include "gc/EnterFrame.h"
#include "gc/GC.h"
#include "kestrel/net/NetSocket.h"
#include "kestrel/platform/mac/AsyncService.h"
#include "kestrel/platform/mac/PlatformPlayer.h"
#include "kestrel/platform/mac/tests/MainLoop.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

using Target = MessageTarget;

// Delivered values go to the target, or to log where the target may not outlive the test.
class Note : public NetworkAsyncMessage {
public:
    Note(int64_t id, int value, std::vector<int>* log = nullptr) : NetworkAsyncMessage(id), value(value), log(log) {}
    void Deliver(IdentifiedObject* target) override
    {
        (log ? *log : static_cast<Target*>(target)->delivered).push_back(value);
    }
    int value;
    std::vector<int>* log;
};

class AsyncService : public PlayerTest {
protected:
    std::unique_ptr<PlatformPlayer> NewPlayer(TestMovie* movie)
    {
        auto p = std::make_unique<PlatformPlayer>(globals.get(), gc.get(), nullptr);
        p->SetRootMovie(movie);
        ServeMainLoop();
        return p;
    }
};

TEST_F(AsyncService, BudgetsFollowTheFrameRate)
{
    struct Case {
        double rate;
        bool started;
        int32_t budget;
    } cases[] = {{24, true, 126}, {30, true, 101}, {60, true, 50}, {24, false, 3600000}, {0, true, 3600000}};
    for (const Case& c : cases) {
        TestMovie movie(c.rate);
        movie.started = c.started;
        auto player = NewPlayer(&movie);
        EXPECT_EQ(QZ_ServiceASyncOnThread::BudgetFor(player.get()), c.budget) << c.rate << " " << c.started;
        player->Shutdown();
    }
    EXPECT_EQ(QZ_ServiceASyncOnThread::BudgetFor(nullptr), QZ_ServiceASyncOnThread::kUnboundedBudgetMs);
}

TEST_F(AsyncService, MessagesFromAnotherThreadAreServedOnTheMainLoop)
{
    TestMovie movie(24);
    auto player = NewPlayer(&movie);
    auto* target = new Target(player.get());
    const int64_t before = QZ_ServiceASyncOnThread::ServicesRequested();
    std::thread poster([&] {
        player->PostNetworkMessage(new Note(target->id, 1));
        player->PostNetworkMessage(new Note(target->id, 2));
    });
    poster.join();
    // The first message into the empty queue asked for one service; nothing ran yet.
    EXPECT_EQ(QZ_ServiceASyncOnThread::ServicesRequested(), before + 1);
    EXPECT_TRUE(target->delivered.empty());
    ServeMainLoop();
    EXPECT_EQ(target->delivered, (std::vector<int>{1, 2}));
    player->Shutdown();
}

// A socket of the player whose polls note whether they ran inside the player's entry (its
// collector current, an entry frame set up): a service polls the sockets before it delivers.
class PollProbe : public NetSocket {
public:
    PollProbe(CorePlayer* player, corvex::GC* gc, int* polls, int* outside)
        : NetSocket(player), gc_(gc), polls_(polls), outside_(outside)
    {
    }
    bool ConnectByName(const std::string&, uint16_t) override { return false; }
    bool ConnectToAddress(const std::string&, const std::string&, uint16_t) override { return false; }
    void OnConnectResult(bool) override {}
    void OnClosed() override {}
    void OnDataReceived(bool, const uint8_t*, uint32_t) override {}
    std::string GetHost() const override { return ""; }
    int32_t GetPort() const override { return 0; }
    std::string GetAddress() const override { return ""; }
    int32_t WriteRaw(const uint8_t*, int32_t) override { return -1; }
    void Close() override {}
    NetSocket* AsPollable() override { return this; }
    void Poll() override
    {
        ++*polls_;
        if (corvex::GC::getCurrentGC() != gc_ || !corvex::EnterFrame::current()) ++*outside_;
    }

private:
    corvex::GC* gc_;
    int* polls_;
    int* outside_;
};

TEST_F(AsyncService, AServiceRunsInsideThePlayersEntry)
{
    TestMovie movie(24);
    auto player = NewPlayer(&movie);
    auto* target = new Target(player.get());
    int polls = 0, outside = 0;
    new PollProbe(player.get(), gc.get(), &polls, &outside);  // the player's shutdown deletes it
    std::thread poster([&] { player->PostNetworkMessage(new Note(target->id, 1)); });
    poster.join();
    ServeMainLoop();
    EXPECT_EQ(target->delivered, std::vector<int>{1});
    EXPECT_GT(polls, 0);
    EXPECT_EQ(outside, 0);
    player->Shutdown();
}

TEST_F(AsyncService, OneBoundedServiceAtATime)
{
    struct Case {
        bool started;
        int64_t services;  // for two requests in a row
    } cases[] = {{true, 1}, {false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.started);
        TestMovie movie(24);
        movie.started = c.started;
        auto player = NewPlayer(&movie);
        const int64_t before = QZ_ServiceASyncOnThread::ServicesRequested();
        QZ_ServiceASyncOnThread::RequestAsyncService(player.get());
        QZ_ServiceASyncOnThread::RequestAsyncService(player.get());
        EXPECT_EQ(QZ_ServiceASyncOnThread::ServicesRequested(), before + c.services);
        ServeMainLoop();
        // Once served, the next request is made again.
        QZ_ServiceASyncOnThread::RequestAsyncService(player.get());
        EXPECT_EQ(QZ_ServiceASyncOnThread::ServicesRequested(), before + c.services + 1);
        ServeMainLoop();
        player->Shutdown();
    }
}

TEST_F(AsyncService, APlayerGoneBeforeItsServiceIsLeftAlone)
{
    TestMovie movie(24);
    auto player = NewPlayer(&movie);
    // The player's shutdown deletes the objects it owns, the target among them.
    auto* target = new Target(player.get());
    std::vector<int> delivered;
    player->PostNetworkMessage(new Note(target->id, 7, &delivered));
    player->Shutdown();
    ServeMainLoop();  // the pending service finds the player shut down
    EXPECT_TRUE(delivered.empty());
    // A player shut down asks for no service; a bounded request of another player still goes.
    auto other = NewPlayer(&movie);
    const int64_t before = QZ_ServiceASyncOnThread::ServicesRequested();
    QZ_ServiceASyncOnThread::RequestAsyncService(player.get());
    QZ_ServiceASyncOnThread::RequestAsyncService(other.get());
    EXPECT_EQ(QZ_ServiceASyncOnThread::ServicesRequested(), before + 1);
    ServeMainLoop();
    other->Shutdown();
}

// A player on a clock the messages move.
class ClockedPlayer : public PlatformPlayer {
public:
    using PlatformPlayer::PlatformPlayer;
    int32_t GetTime() override { return now; }
    int32_t now = 1000;
};

// A message whose handling takes `cost` milliseconds of the player's clock.
class CostlyNote : public Note {
public:
    CostlyNote(int64_t id, int value, ClockedPlayer* player, int32_t cost) : Note(id, value), player(player), cost(cost)
    {
    }
    void Deliver(IdentifiedObject* target) override
    {
        Note::Deliver(target);
        player->now += cost;
    }
    ClockedPlayer* player;
    int32_t cost;
};

// A bounded service that spends its budget asks for the next one from inside itself: that
// request is not the one in flight, so it is made, and what was left is served after it.
TEST_F(AsyncService, AServiceOutOfBudgetAsksForTheNextOne)
{
    TestMovie movie(24);  // running: a service may take 126 ms
    ClockedPlayer player(globals.get(), gc.get(), nullptr);
    player.SetRootMovie(&movie);
    ServeMainLoop();
    auto* target = new Target(&player);
    player.PostNetworkMessage(new CostlyNote(target->id, 1, &player, 200));
    player.PostNetworkMessage(new Note(target->id, 2));
    ServeMainLoop();
    EXPECT_EQ(target->delivered, (std::vector<int>{1, 2}));
    player.Shutdown();
}

} // namespace
