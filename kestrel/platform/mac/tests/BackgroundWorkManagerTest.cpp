// A player's work thread: jobs run in order away from the main thread and complete on it,
// closing abandons what has not completed, and an idle thread goes until the next job.
#include <glib.h>

#include <atomic>
#include <chrono>
#include <csetjmp>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "gc/EnterFrame.h"
#include "host/RunInEntryFrame.h"
#include "kestrel/platform/mac/BackgroundWorkManager.h"
#include "kestrel/platform/mac/MacFileManager.h"
#include "kestrel/platform/mac/PlatformPlayer.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

// What happened to the jobs, in order.
struct Journal {
    std::vector<std::string> events;
    std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<bool> ranOffMain{true};
};

class Job : public BackgroundJob {
public:
    Job(Journal& journal, std::string name, std::shared_future<void> gate = {})
        : journal_(journal), name_(std::move(name)), gate_(std::move(gate))
    {
    }
    ~Job() override { destroyed++; }
    void Run(BackgroundJobContext& context) override
    {
        if (std::this_thread::get_id() == journal_.mainThread) journal_.ranOffMain = false;
        if (!context.GetFileManager() || context.GetFileManager() != context.GetFileManager())
            journal_.ranOffMain = false;
        started = true;
        if (gate_.valid()) gate_.wait();
        ran = true;
    }
    void Complete(CorePlayer*) override { journal_.events.push_back("complete " + name_); }
    void Abandon() override { journal_.events.push_back("abandon " + name_); }

    static inline std::atomic<int> destroyed{0};
    std::atomic<bool> started{false};
    std::atomic<bool> ran{false};

private:
    Journal& journal_;
    std::string name_;
    std::shared_future<void> gate_;
};

// Serves the main loop until `done` holds; false when it never does.
template <class Done> bool ServeUntil(Done done)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class BackgroundWork : public PlayerTest {
protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        player = std::make_unique<PlatformPlayer>(globals.get(), gc.get(), nullptr);
        player->SetRootMovie(&movie);
    }
    void TearDown() override
    {
        player->Shutdown();
        player.reset();
        PlayerTest::TearDown();
    }
    TestMovie movie{24};
    std::unique_ptr<PlatformPlayer> player;
    Journal journal;
};

TEST_F(BackgroundWork, JobsRunInOrderOffTheMainThreadAndCompleteOnIt)
{
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    EnqueueBackgroundJob(new Job(journal, "a", gate), player.get());
    BackgroundWorkManager* manager = player->backgroundWorkManager;
    ASSERT_NE(manager, nullptr);
    // A job queued while another runs waits for it, on the same thread.
    EnqueueBackgroundJob(new Job(journal, "b"), player.get());
    EXPECT_EQ(player->backgroundWorkManager, manager);
    open.set_value();
    ASSERT_TRUE(ServeUntil([&] { return journal.events.size() == 2; }));
    EXPECT_EQ(journal.events, (std::vector<std::string>{"complete a", "complete b"}));
    EXPECT_TRUE(journal.ranOffMain);
}

TEST_F(BackgroundWork, ClosingAbandonsWhatHasNotCompleted)
{
    const int destroyedBefore = Job::destroyed;
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    auto* running = new Job(journal, "running", gate);
    EnqueueBackgroundJob(running, player.get());
    ASSERT_TRUE(ServeUntil([&] { return running->started.load(); }));
    EnqueueBackgroundJob(new Job(journal, "queued 1"), player.get());
    EnqueueBackgroundJob(new Job(journal, "queued 2"), player.get());
    BackgroundWorkManager* manager = player->backgroundWorkManager;
    // An idle notice that arrives while there is work keeps the thread.
    manager->HandleIdleNotice();
    EXPECT_EQ(player->backgroundWorkManager, manager);
    manager->Close();
    EXPECT_EQ(player->backgroundWorkManager, nullptr);
    EXPECT_EQ(journal.events, (std::vector<std::string>{"abandon running", "abandon queued 1", "abandon queued 2"}));
    open.set_value();
    // The running job finishes, is destroyed, and never completes.
    ASSERT_TRUE(ServeUntil([&] { return Job::destroyed == destroyedBefore + 3; }));
    ASSERT_TRUE(ServeUntil([&] { return manager->idle.load(); }));
    EXPECT_EQ(journal.events.size(), 3u);
    // The next job makes a new thread.
    EnqueueBackgroundJob(new Job(journal, "later"), player.get());
    EXPECT_NE(player->backgroundWorkManager, nullptr);
    ASSERT_TRUE(ServeUntil([&] { return journal.events.size() == 4; }));
    EXPECT_EQ(journal.events.back(), "complete later");
}

// An out-of-memory abort on the main thread while it holds the queue (here in the Abandon of
// the job Close gives up) releases the queue with the frame: the work thread carries on.
TEST_F(BackgroundWork, AnAbortWhileTheQueueIsHeldLeavesItFree)
{
    struct AbortingJob : Job {
        using Job::Job;
        void Abandon() override
        {
            Job::Abandon();
            // What an allocation over the limit does.
            corvex::EnterFrame* frame = corvex::EnterFrame::current();
            frame->unwindAbortObjects();
            std::longjmp(frame->jmpbuf, 1);
        }
    };
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    auto* running = new AbortingJob(journal, "running", gate);
    EnqueueBackgroundJob(running, player.get());
    ASSERT_TRUE(ServeUntil([&] { return running->started.load(); }));
    BackgroundWorkManager* manager = player->backgroundWorkManager;
    EXPECT_FALSE(RunInEntryFrame([&] { manager->Close(); }));
    EXPECT_EQ(journal.events, std::vector<std::string>{"abandon running"});
    open.set_value();
    // The job that ran is handed back: the work thread took the queue again.
    ASSERT_TRUE(ServeUntil([&] { return journal.events.size() == 2; }));
    EXPECT_EQ(journal.events.back(), "complete running");
    manager->Close();
    ASSERT_TRUE(ServeUntil([&] { return manager->idle.load(); }));
}

TEST_F(BackgroundWork, AnIdleThreadGoesOnceEveryCompletionIsHandled)
{
    EnqueueBackgroundJob(new Job(journal, "a"), player.get());
    BackgroundWorkManager* manager = player->backgroundWorkManager;
    ASSERT_NE(manager, nullptr);
    const int64_t id = manager->id;
    // A short wait so that the thread offers to stop soon after its work.
    manager->idleTimeout = 20;
    ASSERT_TRUE(ServeUntil([&] { return player->backgroundWorkManager == nullptr; }));
    // Closed and cancelled: the registry deletes it once its thread has ended.
    EXPECT_EQ(journal.events, std::vector<std::string>{"complete a"});
    EXPECT_EQ(globals->identifiedObjects.FindById(id), nullptr);
}

// While a finished job's completion waits in the player's queue, the thread's waits that time
// out offer nothing: it goes only once the completion has been handled.
TEST_F(BackgroundWork, NoIdleNoticeWhileACompletionWaits)
{
    std::promise<void> open;
    auto* job = new Job(journal, "a", open.get_future().share());
    EnqueueBackgroundJob(job, player.get());
    BackgroundWorkManager* manager = player->backgroundWorkManager;
    ASSERT_NE(manager, nullptr);
    manager->idleTimeout = 5;  // read at each wait, so set before the job ends
    open.set_value();
    // The completion is queued; the main loop does not serve it yet.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (player->QueuedNetworkMessages() == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(player->QueuedNetworkMessages(), 1u);
    // Waits time out meanwhile (however many the machine lets pass): none posts a notice.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(player->QueuedNetworkMessages(), 1u);
    EXPECT_EQ(player->backgroundWorkManager, manager);
    ASSERT_TRUE(ServeUntil([&] { return player->backgroundWorkManager == nullptr; }));
    EXPECT_EQ(journal.events, std::vector<std::string>{"complete a"});
}

TEST_F(BackgroundWork, WithoutAPlayerAJobIsAbandoned)
{
    const int destroyedBefore = Job::destroyed;
    EnqueueBackgroundJob(new Job(journal, "orphan"), nullptr);
    EXPECT_EQ(journal.events, std::vector<std::string>{"abandon orphan"});
    EXPECT_EQ(Job::destroyed, destroyedBefore + 1);
}

}  // namespace
