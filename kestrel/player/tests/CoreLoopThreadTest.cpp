// The real CoreLoop thread on the platform clock: order and hand-shake only,
// never how long anything takes.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/platform/host/PlatformTime.h"

#include "kestrel/player/HeadlessPlayer.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

// The count lives in the test, reached by pointer, so it can still be read after the player is
// destroyed. The counter must therefore outlive the player.
class CountingHeadless : public HeadlessPlayer {
public:
    CountingHeadless(PlatformGlobals* g, corvex::GC* gc, std::atomic<int>* exits) : HeadlessPlayer(g, gc), exits_(exits) {}
    void CoreLoopExit() override { exits_->fetch_add(1); }

private:
    std::atomic<int>* exits_;
};

TEST_F(PlayerTest, CoreLoopThreadPacesServicesOnTheMainThread) {
    std::atomic<int> exits{0};
    auto p = std::make_unique<CountingHeadless>(globals.get(), gc.get(), &exits);
    TestMovie movie(60);
    RecordingTimeline timeline(p.get());
    p->SetRootMovie(&movie);
    p->AddTimeline(&timeline);
    const std::thread::id mainThread = std::this_thread::get_id();
    struct SameThread : CorePlayer::FrameListener {
        // The flag latches: one service on another thread leaves onMain false for good, whatever
        // the later ones do.
        void OnService(CorePlayer*) override { onMain = onMain && std::this_thread::get_id() == main; }
        std::thread::id main;
        bool onMain = true;
    } listener;
    // Set before the listener is added. A default thread id matches no running thread, so a
    // service heard earlier would turn onMain false.
    listener.main = mainThread;
    p->AddFrameListener(&listener);

    p->OnMovieStart();
    ASSERT_TRUE(p->timerStarted);
    ASSERT_TRUE(p->threadInUse.load());
    p->RunServices([&] { return timeline.frame >= 5; });
    EXPECT_GE(p->ServicesRequested(), 5);
    EXPECT_TRUE(listener.onMain);
    // Starts at 1 because each time is compared with the one before it. Equal times pass, since
    // two frames may fall on the same clock reading.
    for (size_t i = 1; i < timeline.advancedAt.size(); ++i)
        EXPECT_LE(timeline.advancedAt[i - 1], timeline.advancedAt[i]);
    EXPECT_EQ(p->serviceDepth, 0);

    // The player is declared before the movie, timeline and listener, so at the end of the scope
    // it would go after them. Shutting down and resetting here ends it while they still exist.
    p->Shutdown();
    EXPECT_EQ(p->coreLoop, nullptr);
    EXPECT_EQ(exits.load(), 1);
    p.reset();
    // Destroying a player that was already shut down must not run the exit hook a second time.
    EXPECT_EQ(exits.load(), 1);
}

TEST_F(PlayerTest, TheCoreLoopThreadTicksTheProfilerWhichWritesItsLogFile) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/kestrel-profiler-loop-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string logs = std::string(folder) + "/Logs";
    CoreProfiler::SetLogsFolder(logs.c_str());
    CoreProfiler::SetLogFileName("loop.txt");
    CoreProfiler::SetLogToFile(true);
    CoreProfiler::SetLogCategoryLevel(CoreProfiler::kProfilerCategory, 1);
    CoreProfiler::LogText(CoreProfiler::kProfilerCategory, 1, "before the first tick");

    auto p = std::make_unique<HeadlessPlayer>(globals.get(), gc.get());
    TestMovie movie(60);
    RecordingTimeline timeline(p.get());
    p->SetRootMovie(&movie);
    p->AddTimeline(&timeline);
    p->OnMovieStart();
    // A bound for a broken tick only; a working one writes at its first wake.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    p->RunServices([&] {
        return std::filesystem::exists(logs + "/loop.txt") || std::chrono::steady_clock::now() > giveUp;
    });
    // The file may exist before its text is complete, so the player is stopped before the file is
    // read. After a time-out with no file, the read gives an empty string and the search below
    // fails instead of hanging.
    p->Shutdown();
    p.reset();
    // Binary mode keeps the "\r\n" as written, which the search below relies on.
    std::ifstream in(logs + "/loop.txt", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("|Profile.1|        |before the first tick\r\n"), std::string::npos) << text;
    // These settings are static and would carry over into later tests in the same process.
    CoreProfiler::SetLogToFile(false);
    CoreProfiler::SetLogCategoryLevel(CoreProfiler::kProfilerCategory, CoreProfiler::kLevelOff);
    CoreProfiler::SetLogsFolder(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST_F(PlayerTest, StopTimerWaitAsksForAServiceFromAnotherThread) {
    std::atomic<int> exits{0};
    auto p = std::make_unique<CountingHeadless>(globals.get(), gc.get(), &exits);
    TestMovie movie(0.5);  // a frame every two seconds: the thread mostly sleeps
    p->SetRootMovie(&movie);
    p->OnMovieStart();
    // Past the fast start the thread sleeps until the frame or a request.
    p->RunServices([&] { return p->ServicesRequested() > CorePlayer::kFastStartSteps; });
    // Read before the other thread starts, so that a request made before join returns still counts
    // as a rise.
    const int64_t before = p->ServicesRequested();
    std::thread other([&] { p->StopTimerWait(); });
    // This thread serves nothing while it sits in join, so StopTimerWait has to return without
    // waiting for a service.
    other.join();
    p->RunServices([&] { return p->ServicesRequested() > before; });
    EXPECT_GT(p->ServicesRequested(), before);
    p->Shutdown();
    p.reset();
    EXPECT_EQ(exits.load(), 1);
}

TEST_F(PlayerTest, ThreadGoesOnWhenTheMainThreadNeverServes) {
    TestPlayer* p = MakePlayer();
    p->useThread = true;
    ASSERT_TRUE(p->StartTimer(1667));
    // Nobody runs the services: each wait for one ends by time-out.
    while (p->serviceRequests.load() < 3) PlatformSleepMs(10);
    p->Shutdown();
    EXPECT_EQ(p->exits.load(), 1);
    EXPECT_EQ(p->coreLoop, nullptr);
}

TEST_F(PlayerTest, AHaltedHeadlessPlayerAsksToQuit) {
    HeadlessPlayer p(globals.get(), gc.get());
    TestMovie movie(60);
    RecordingTimeline timeline(&p);
    p.SetRootMovie(&movie);
    p.AddTimeline(&timeline);
    p.OnMovieStart();
    p.RunServices([&] { return timeline.frame >= 2; });
    // Set between two runs of the services, with the timeline at frame 2. The later run must lead
    // to the quit request without moving it to frame 3.
    p.halted = true;
    p.RunServices([&] { return p.QuitRequested(); });
    EXPECT_TRUE(p.quitSent);
    EXPECT_EQ(timeline.frame, 2);
}

TEST_F(PlayerTest, DestroyingAPlayerMarkedShuttingDownStillTearsItDown) {
    auto* p = new CorePlayer(globals.get(), gc.get(), nullptr);
    ASSERT_TRUE(p->StartTimer(3333));
    ASSERT_TRUE(p->threadInUse.load());
    ASSERT_TRUE(isPlayerAlive(p));
    // Marked by a platform whose own teardown never ran.
    p->shuttingDown = true;
    // Kept only as an address to look up; nothing is read through it after the delete.
    const CorePlayer* gone = p;
    delete p;
    EXPECT_FALSE(isPlayerAlive(gone));
}

// A platform whose service request hangs until the test lets it go.
class StuckPlatform : public CorePlayer {
public:
    StuckPlatform(PlatformGlobals* g, corvex::GC* gc) : CorePlayer(g, gc, nullptr) {}
    // Stops the thread while this class is still whole. By the time the base destructor runs, the
    // lock, the condition and the overrides the thread uses would be gone.
    ~StuckPlatform() override { Shutdown(); }
    void RequestFrameService(TThreadWait*) override {
        std::unique_lock<std::mutex> hold(lock);
        entered = true;
        changed.notify_all();
        // The wait gives up the lock, so the test can see entered and Release can get in. Since
        // released stays true, later requests return at once.
        changed.wait(hold, [this] { return released; });
    }
    void CoreLoopExit() override { exits.fetch_add(1); }
    void Release() {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
        changed.notify_all();
    }

    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::atomic<int> exits{0};
};

TEST_F(PlayerTest, ShutdownOutwaitsAThreadStuckInThePlatform) {
    StuckPlatform p(globals.get(), gc.get());
    ASSERT_TRUE(p.StartTimer(3333));
    {
        std::unique_lock<std::mutex> hold(p.lock);
        p.changed.wait(hold, [&] { return p.entered; });
    }
    // Let go only after the stop waits (the player's and the thread
    // object's, two seconds each) have given up; the thread then
    // still uses its waits on the way out.
    std::thread releaser([&] {
        // Two waits of 2000 ms end at about 4000 ms, so 4500 leaves some 500 ms in which both have
        // given up and the thread is still stuck.
        PlatformSleepMs(4500);
        p.Release();
    });
    p.Shutdown();
    releaser.join();
    EXPECT_EQ(p.coreLoop, nullptr);
    EXPECT_EQ(p.exits.load(), 1);
}

}  // namespace
