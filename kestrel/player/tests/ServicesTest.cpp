#include <chrono>
#include <thread>

#include "gc/tests/GCHeapTestAccess.h"
#include "kestrel/text/render/DeviceFace.h"
#include "kestrel/player/IntervalMgr.h"
#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "kestrel/swf/tests/RecordingHost.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "vm/builtins/SafepointManager.h"

namespace {

struct LanguageCase {
    const char* code;
    int32_t row;
};

class UILanguages : public PlayerTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(UILanguages, UserLanguagePicksItsRow) {
    TestPlayer* p = MakePlayer();
    p->language = GetParam().code;
    EXPECT_STREQ(p->GetUIString(4046), "OK");
    EXPECT_EQ(p->uiLanguageIndex, GetParam().row);
}

INSTANTIATE_TEST_SUITE_P(Codes, UILanguages,
                         ::testing::Values(LanguageCase{"en", 0}, LanguageCase{"en-GB", 22}, LanguageCase{"pt-PT", 17},
                                           LanguageCase{"en_gb", 22}, LanguageCase{"pt_pt", 17},
                                           LanguageCase{"zh-TW", 15}, LanguageCase{"EN", 0},
                                           LanguageCase{"xx-YY", 0}, LanguageCase{"", 0}));

// A command's boolean argument: numbers by their value, words by their spelling in any case.
TEST(CorePlayerParseBool, NumbersAndWords) {
    const std::pair<const char*, bool> cases[] = {
        {"1", true},     {"-2.5", true}, {"0", false},   {"0.0", false},  {"true", true},   {"TRUE", true},
        {"Yes", true},   {"no", false},  {"on", false},  {"false", false}, {"", false},     {"truthy", false},
        {nullptr, false},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(CorePlayer::ParseBool(text), value) << (text ? text : "null");
}

TEST_F(PlayerTest, UIStringsByIdAndUnknownIds) {
    TestPlayer* p = MakePlayer();
    EXPECT_STREQ(p->GetUIString(4000), "Zoom In");
    EXPECT_STREQ(p->GetUIString(4054), "No");
    EXPECT_STREQ(p->GetUIString(4021), "About Orvane Kestrel Player %s...");
    for (int32_t id : {3999, 4038, 4047, 4055, -1}) EXPECT_EQ(p->GetUIString(id), nullptr) << id;
}

TEST_F(PlayerTest, RootAndChildPlayers) {
    TestPlayer* root = MakePlayer();
    TestPlayer* child = MakePlayer(root);
    EXPECT_TRUE(root->IsRootPlayer());
    EXPECT_FALSE(child->IsRootPlayer());
    EXPECT_EQ(child->rootPlayer, root);
    EXPECT_EQ(root->nestingLimit, 256);
    EXPECT_EQ(child->nestingLimit, 175);
}

TEST_F(PlayerTest, NestingLimitStopsTheScriptWithoutStoringTheDepth) {
    globals->errorReportingEnable = true;
    TestPlayer* p = MakePlayer();
    p->SetActionDepth(255);
    EXPECT_EQ(p->actionDepth, 255);
    EXPECT_FALSE(p->scriptAbort);
    p->SetActionDepth(256);
    EXPECT_EQ(p->actionDepth, 255);
    EXPECT_TRUE(p->scriptAbort);
    ASSERT_EQ(writer.traces.size(), 1u);
    EXPECT_EQ(writer.traces[0], "msg 43\n");
}

TEST_F(PlayerTest, ShouldAbortFollowsTheRequestAndNeverADeadPlayer) {
    TestPlayer* p = MakePlayer();
    EXPECT_FALSE(p->ShouldAbort());
    p->abortRequested.store(true);
    EXPECT_TRUE(p->ShouldAbort());
    p->dead = true;
    EXPECT_FALSE(p->ShouldAbort());
    p->dead = false;
    p->abortRequested.store(false);
}

TEST_F(PlayerTest, AbortRequestedServiceDeletesThePlayer) {
    auto* p = new TestPlayer(globals.get(), gc.get());
    TestMovie movie(30);
    p->SetRootMovie(&movie);
    p->abortRequested.store(true);
    const CorePlayer* gone = p;
    p->DoPlay(true);
    EXPECT_FALSE(isPlayerAlive(gone));
}

TEST_F(PlayerTest, MemoryAbortHaltsThePlayer) {
    struct Hooked : TestPlayer {
        using TestPlayer::TestPlayer;
        void OnMemoryAbort() override { ++hooks; }
        int hooks = 0;
    } p(globals.get(), gc.get());
    p.MemoryStatusChanged(corvex::kMemoryNormal, corvex::kMemoryAbort);
    EXPECT_TRUE(p.halted);
    EXPECT_TRUE(globals->memoryAbortSeen);
    EXPECT_EQ(p.hooks, 1);
    p.timerStarted = true;
    p.MemoryStatusChanged(corvex::kMemoryNormal, corvex::kMemoryFreeRequest);
    EXPECT_TRUE(p.cachePurgePending);
}

// A rebuildable block that counts its purges.
class CountedPixels : public BitmapCacheItem {
public:
    explicit CountedPixels(BitmapCache* cache) : BitmapCacheItem(cache, kCacheKindCharacter) { AddToCache(); }
    uint32_t ByteSize() override { return 64; }
    bool IsPurgeable() override { return true; }
    void Purge() override { ++purges; }
    int purges = 0;
};

// A request to free memory purges the rebuildable pixels at once, whether or not frames run,
// but never under a collection in progress.
TEST_F(PlayerTest, ARequestToFreeMemoryPurgesTheBitmapCacheAtOnceOutsideACollection) {
    struct Case {
        const char* name;
        bool timerStarted;
        bool marking;
        int purges;
        bool displayPurgePending;
    };
    const Case cases[] = {
        {"no frames yet", false, false, 1, false},
        {"frames running", true, false, 1, true},
        {"collection marking", true, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPlayer p(globals.get(), gc.get());
        CountedPixels pixels(p.PlayerBitmapCache());
        p.timerStarted = c.timerStarted;
        if (c.marking) gc->startIncrementalMark();
        p.MemoryStatusChanged(corvex::kMemoryNormal, corvex::kMemoryFreeRequest);
        if (c.marking) gc->finishIncrementalMark(false, false);
        EXPECT_EQ(pixels.purges, c.purges);
        EXPECT_EQ(p.cachePurgePending, c.displayPurgePending);
        p.cachePurgePending = false;
    }
}

// An abort that deletes the player skips the frames that held the thread's script
// registration; the thread slot must not keep pointing into them.
TEST_F(PlayerTest, AbortAndDeleteClearsTheThreadsScriptRegistration) {
    auto* p = new TestPlayer(globals.get(), gc.get());
    const CorePlayer* gone = p;
    corvex::SafepointRecord left;
    corvex::SafepointRecord::setCurrent(&left);
    p->AbortAndDelete();
    EXPECT_FALSE(isPlayerAlive(gone));
    EXPECT_EQ(corvex::SafepointRecord::current(), nullptr);
    corvex::SafepointRecord::setCurrent(nullptr);
}

class Exchanger : public CorePlayer::PortExchanger {
public:
    explicit Exchanger(int* deleted) : deleted_(deleted) {}
    ~Exchanger() override { ++*deleted_; }

private:
    int* deleted_;
};

TEST_F(PlayerTest, PortExchangersAreRemovedByIdAndAtShutdown) {
    int deleted = 0;
    TestPlayer* p = MakePlayer();
    p->AddPortExchanger(1, new Exchanger(&deleted));
    p->AddPortExchanger(2, new Exchanger(&deleted));
    p->AddPortExchanger(3, new Exchanger(&deleted));
    EXPECT_FALSE(p->RemovePortExchanger(7));
    EXPECT_TRUE(p->RemovePortExchanger(2));
    EXPECT_FALSE(p->RemovePortExchanger(2));
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(p->PortExchangerCount(), 2);
    p->Shutdown();
    EXPECT_EQ(deleted, 3);
}

using Target = MessageTarget;

class Note : public NetworkAsyncMessage {
public:
    Note(int64_t id, int value, CorePlayer* pump = nullptr) : NetworkAsyncMessage(id), value(value), pump(pump) {}
    void Deliver(IdentifiedObject* target) override {
        static_cast<Target*>(target)->delivered.push_back(value);
        // A nested pump while this one delivers returns at once.
        if (pump) pump->PumpNetworkMessages(1000);
    }
    int value;
    CorePlayer* pump;
};

TEST_F(PlayerTest, NetworkMessagesReachTheirObjectsInOrder) {
    TestPlayer* p = MakePlayer();
    auto* target = new Target(p);
    p->PostNetworkMessage(new Note(target->id, 1, p));
    p->PostNetworkMessage(new Note(999999, 2));  // its object is gone: dropped
    p->PostNetworkMessage(new Note(target->id, 3));
    p->ProcessNetworkMessages(1000);
    EXPECT_EQ(target->delivered, (std::vector<int>{1, 3}));
}

// A target whose transfer may ask to be closed.
class ClosingTarget : public Target, public RegisteredObject, public ObjectTransfer {
public:
    using Target::Target;
    RegisteredObject* GetObject() override { return this; }
    ObjectTransfer* Transfer() override { return this; }
    void OwnerGone(int32_t) override {}
    void Close() override {}
    void* Movie() override { return nullptr; }
    bool Status() override { return open; }
    bool open = true;
};

// A reset drops what was queued for the player's own objects, for objects that went and for
// transfers that ask to be closed; what another player's objects wait for stays, in order.
TEST_F(PlayerTest, ResetPurgesTheNetworkMessagesItsObjectsNoLongerWant) {
    TestPlayer* p = MakePlayer();
    TestPlayer* other = MakePlayer();
    auto* own = new Target(p);
    auto* kept = new ClosingTarget(other);
    auto* closing = new ClosingTarget(other);
    closing->open = false;
    p->PostNetworkMessage(new Note(own->id, 1));
    p->PostNetworkMessage(new Note(kept->id, 2));
    p->PostNetworkMessage(new Note(999999, 3));
    p->PostNetworkMessage(new Note(closing->id, 4));
    p->PostNetworkMessage(new Note(kept->id, 5));
    ASSERT_EQ(5u, p->QueuedNetworkMessages());
    p->ResetPlayer(true);
    EXPECT_EQ(2u, p->QueuedNetworkMessages());
    p->ProcessNetworkMessages(1000);
    EXPECT_EQ(kept->delivered, (std::vector<int>{2, 5}));
    EXPECT_TRUE(closing->delivered.empty());
}

// Only a reset with the security resets it: the script engines then drop every domain's
// global object.
TEST_F(PlayerTest, OnlyAResetOfTheSecurityCountsForTheGlobalObjects) {
    TestPlayer* p = MakePlayer();
    const uint32_t before = p->security.globalObjectResets;
    p->ResetPlayer(false);
    EXPECT_EQ(p->security.globalObjectResets, before);
    p->ResetPlayer(true);
    EXPECT_EQ(p->security.globalObjectResets, before + 1);
}

// A running player's reset sets the root clip upright at full size and gives the root movie
// its "$version" again; a halted or ending player leaves both alone.
TEST_F(PlayerTest, AResetOfARunningPlayerStraightensTheRootClipAndSetsTheVersion) {
    struct Case {
        bool halted, shuttingDown, restored;
    };
    swftest::SwfBuilder b(6);
    b.DefineShape(1, {0, 200, 0, 200}).PlaceObject2(1, 1).ShowFrame().End();
    const std::vector<uint8_t> bytes = b.Build();
    for (const Case c : {Case{false, false, true}, Case{true, false, false}, Case{false, true, false}}) {
        SCOPED_TRACE(::testing::Message() << "halted " << c.halted << " shutting down " << c.shuttingDown);
        DisplayList list;
        std::vector<std::string> set;
        list.movieVariables = [&set](ScriptPlayer*, const std::string& name, const std::string& value) {
            set.push_back(name + "=" + value);
        };
        TestPlayer* p = MakePlayer();
        p->SetDisplayHost(&list);
        // The movie takes its nodes off the list as it goes: it goes first.
        auto root = std::make_unique<ScriptPlayer>(p);
        root->PushStreamData(bytes.data(), int32_t(bytes.size()));
        root->FinishStreamData();
        root->StreamComplete(true);
        root->StartMovie();
        ASSERT_EQ(p->RootScriptMovie(), root.get());
        ASSERT_NE(root->rootObject, nullptr);
        SObject* clip = root->rootObject;
        const SMATRIX upright = clip->matrix;
        clip->SetTransformProperty(SObject::kPropertyRotation, 45);
        clip->SetTransformProperty(SObject::kPropertyXScale, 50);
        clip->SetTransformProperty(SObject::kPropertyYScale, 200);
        set.clear();
        p->halted = c.halted;
        p->shuttingDown = c.shuttingDown;

        p->ResetPlayer(false);
        EXPECT_EQ(clip->rotation, c.restored ? 0 : 45);
        EXPECT_EQ(clip->xScale, c.restored ? 100 : 50);
        EXPECT_EQ(clip->yScale, c.restored ? 100 : 200);
        const bool matrixUpright = clip->matrix.a == upright.a && clip->matrix.b == upright.b &&
                                   clip->matrix.c == upright.c && clip->matrix.d == upright.d;
        EXPECT_EQ(matrixUpright, c.restored);
        EXPECT_EQ(set, c.restored ? std::vector<std::string>{"$version=MAC 32,0,0,371"} : std::vector<std::string>{});
        p->shuttingDown = false;
        p->halted = false;
        root.reset();
        p->SetDisplayHost(nullptr);
    }
}

// A movie opened in a level gets the player's "$version" as the root movie does, once it starts;
// a movie loaded into a clip, a layer and a data load do not.
TEST_F(PlayerTest, AMovieOpenedInALevelGetsThePlayersVersion) {
    swftest::SwfBuilder b(5);
    b.DefineShape(1, {0, 200, 0, 200}).PlaceObject2(1, 1).ShowFrame().End();
    const std::vector<uint8_t> bytes = b.Build();
    DisplayList list;
    std::vector<std::pair<ScriptPlayer*, std::string>> set;
    list.movieVariables = [&set](ScriptPlayer* movie, const std::string& name, const std::string& value) {
        set.emplace_back(movie, name + "=" + value);
    };
    TestPlayer* p = MakePlayer();
    p->SetDisplayHost(&list);
    auto start = [&](ScriptPlayer* movie) {
        movie->PushStreamData(bytes.data(), int32_t(bytes.size()));
        movie->FinishStreamData();
        movie->StreamComplete(true);
        movie->StartMovie();
    };
    ScriptPlayer* level = p->OpenLayer(3, nullptr);
    ASSERT_NE(level, nullptr);
    start(level);
    EXPECT_EQ(set, (std::vector<std::pair<ScriptPlayer*, std::string>>{{level, "$version=MAC 32,0,0,371"}}));
    set.clear();
    ScriptPlayer* layer = p->CreateLayerMovie(4);
    ASSERT_NE(layer, nullptr);
    start(layer);
    EXPECT_TRUE(set.empty());
    p->ResetPlayer(false);
    p->SetDisplayHost(nullptr);
}

TEST_F(PlayerTest, NetworkMessagesWaitWhileAServiceRuns) {
    TestPlayer* p = MakePlayer();
    auto* target = new Target(p);
    p->PostNetworkMessage(new Note(target->id, 1));
    p->serviceDepth = 1;
    p->ProcessNetworkMessages(1000);
    EXPECT_TRUE(target->delivered.empty());
    p->serviceDepth = 0;
    p->ProcessNetworkMessages(1000);
    EXPECT_EQ(target->delivered, std::vector<int>{1});
}

TEST_F(PlayerTest, NetworkMessagesAreDeliveredBeforeTheMovieStarts) {
    TestMovie movie(30);
    movie.started = false;
    RecordingTimeline* timeline;
    TestPlayer* p = StartedPlayer(movie, timeline);
    auto* target = new Target(p);
    p->PostNetworkMessage(new Note(target->id, 5));
    p->ServeAt(1500);
    EXPECT_EQ(target->delivered, std::vector<int>{5});
    EXPECT_EQ(timeline->frame, 0);
}

TEST_F(PlayerTest, LogStatisticsWritesItsLineForKindOneOnly) {
    LogChannels::mask.store(1u << kLogPlayerStats);
    TestMovie movie(24);
    RecordingTimeline* timeline;
    TestPlayer* p = StartedPlayer(movie, timeline);
    p->ServeAt(1042);  // the first frame starts the statistics
    p->LogStatistics(2);
    EXPECT_TRUE(writer.files.empty());
    // No time has passed yet: no rate rather than a division by zero.
    p->LogStatistics(1);
    for (int32_t t = 1043; t <= 2000; ++t) p->ServeAt(t);
    p->LogStatistics(1);
    LogChannels::mask.store(0);
    ASSERT_EQ(writer.files.size(), 2u);
    const std::string& first = writer.files[0];
    const size_t heap = first.find(",heap=");
    ASSERT_NE(heap, std::string::npos);
    EXPECT_EQ(first.substr(0, heap),
              "playerstats.txt:ver=10,mode=cpu,vm=2,w=550,h=400,expfps=24.000000,avgfps=0.000000,time=0,frames=1,"
              "skips=0");
    EXPECT_NE(first.find(",script=0,render=0,url=\"file:///movies/test.swf\"\r\n"), std::string::npos) << first;
    // Timed from the first measured frame (1042) to the last service (2000).
    EXPECT_NE(writer.files[1].find("avgfps=25.050000,time=958,frames=24,skips=0,"), std::string::npos)
        << writer.files[1];
}

}  // namespace

namespace {

TEST_F(PlayerTest, DisplaySleepIsCheckedEveryTenSecondsWhileMediaPlays) {
    FakeSoundOutput output;
    output.hasSound = true;
    globals->soundOutput = &output;
    SleepRecordingPlayer p(globals.get(), gc.get());
    TestMovie movie(10);
    p.SetRootMovie(&movie);
    p.lastDisplaySleepCheck = 0;
    p.now.store(1000);
    p.OnMovieStart();
    p.NoteAudioActivity();
    p.ServeAt(5000);  // not ten seconds yet
    EXPECT_TRUE(p.calls.empty());
    p.ServeAt(10001);
    p.now.store(20000);
    p.ServeAt(20003);  // audio stopped more than ten seconds ago
    p.ServeAt(25000);
    EXPECT_EQ(p.calls, (std::vector<std::string>{"prevent", "allow"}));
    globals->soundOutput = nullptr;
}

}  // namespace

namespace {

TEST_F(PlayerTest, TheHeapsReportsFromOtherThreadsAreTakenOnThePlayersThread) {
    struct StoppingHost : RecordingHost {
        void StopForMemoryAbort() override {
            ++stops;
            stoppedOn = std::this_thread::get_id();
        }
        int stops = 0;
        std::thread::id stoppedOn;
    } display;
    struct Hooked : TestPlayer {
        using TestPlayer::TestPlayer;
        void OnMemoryAbort() override {
            ++hooks;
            hookedOn = std::this_thread::get_id();
        }
        int hooks = 0;
        std::thread::id hookedOn;
    } p(globals.get(), gc.get());
    TestMovie movie(10.0);
    p.SetRootMovie(&movie);
    p.OnMovieStart();
    p.SetDisplayHost(&display);
    const std::thread::id main = std::this_thread::get_id();
    auto reportElsewhere = [&p](int32_t status) {
        p.nextDueTime.store(CorePlayer::kNothingDue);
        std::thread t([&p, status] { p.MemoryStatusChanged(corvex::kMemoryNormal, status); });
        t.join();
    };
    // A request to free memory: nothing is touched there, a service is asked for at once, and
    // it purges the caches on the player's thread.
    reportElsewhere(corvex::kMemoryFreeRequest);
    EXPECT_FALSE(p.cachePurgePending);
    EXPECT_EQ(p.nextDueTime.load(), 0.0);
    p.ServeAt(1000);
    EXPECT_EQ(display.purges, 1);
    // The abort halts the player and stops its workers in the next service, not on the
    // reporting thread.
    reportElsewhere(corvex::kMemoryAbort);
    EXPECT_FALSE(p.halted);
    EXPECT_EQ(p.hooks, 0);
    EXPECT_EQ(display.stops, 0);
    EXPECT_EQ(p.nextDueTime.load(), 0.0);
    p.ServeAt(1100);
    EXPECT_TRUE(p.halted);
    EXPECT_TRUE(globals->memoryAbortSeen);
    EXPECT_EQ(p.hooks, 1);
    EXPECT_EQ(p.hookedOn, main);
    EXPECT_EQ(display.stops, 1);
    EXPECT_EQ(display.stoppedOn, main);
    p.SetDisplayHost(nullptr);
    p.SetRootMovie(nullptr);
}

TEST_F(PlayerTest, OverTheSoftLimitTheHeapIsAskedToGiveBackWhatItCan) {
    corvex::GCHeap* heap = corvex::GCHeap::instance();
    ASSERT_EQ(heap->getStatus(), corvex::kMemoryNormal);
    EXPECT_FALSE(globals->SoftLimitReached());
    RecordingHost display;
    TestMovie movie(10.0);
    RecordingTimeline* timeline;
    TestPlayer* p = StartedPlayer(movie, timeline);
    p->SetDisplayHost(&display);
    const uint64_t savedLimit = heap->settings().heapSoftLimit;
    heap->settings().heapSoftLimit = heap->getTotalSizeWithExternal() + 10;
    // More than the free pages the heap's first answer, a decommit pass, can give back.
    const uint64_t external = (heap->getFreePages() + 30) * corvex::GCHeap::kPageSize;
    heap->addExternalMemory(external);
    EXPECT_EQ(heap->getStatus(), corvex::kMemorySoftLimit);
    // The heap's report runs the pass.
    EXPECT_EQ(globals->softLimitPasses.load(), 1);
    // So does the player once it has dropped its caches, while the heap is still over.
    p->ServeAt(1000);
    EXPECT_EQ(display.purges, 1);
    EXPECT_EQ(globals->softLimitPasses.load(), 2);
    heap->removeExternalMemory(external);
    heap->settings().heapSoftLimit = savedLimit;
    EXPECT_EQ(heap->getStatus(), corvex::kMemoryNormal);
    EXPECT_FALSE(globals->SoftLimitReached());
    EXPECT_EQ(globals->softLimitPasses.load(), 2);
    p->SetDisplayHost(nullptr);
}

TEST_F(PlayerTest, DeviceFacesNoTextAskedForInThirtySecondsAreClosedByTheFrame) {
    TestMovie movie(10.0);
    RecordingTimeline* timeline;
    TestPlayer* p = StartedPlayer(movie, timeline);
    p->ServeAt(1100);
    ASSERT_EQ(timeline->advancedAt.back(), 1100);
    std::weak_ptr<DeviceFace> unused = DeviceFace::Find("_sans", false, false);
    if (unused.expired()) GTEST_SKIP() << "the host has no fonts";
    p->ServeAt(2100);
    std::shared_ptr<DeviceFace> held = DeviceFace::Find("_serif", false, false);
    std::weak_ptr<DeviceFace> heldSeen = held;
    p->ServeAt(31000);
    EXPECT_FALSE(unused.expired());
    p->ServeAt(31200);
    EXPECT_TRUE(unused.expired());
    // A face that text holds stays, however old.
    p->ServeAt(60000);
    EXPECT_FALSE(heldSeen.expired());
    held.reset();
    EXPECT_FALSE(heldSeen.expired());  // the table still has it
    p->ServeAt(60200);
    EXPECT_TRUE(heldSeen.expired());
    // Asked for again, a face is opened anew.
    EXPECT_TRUE(DeviceFace::Find("_sans", false, false));
}

TEST_F(PlayerTest, ARequestToFreeMemoryPurgesTheCachesInTheNextFrame) {
    RecordingHost display;
    TestMovie movie(10.0);
    RecordingTimeline* timeline;
    TestPlayer* p = StartedPlayer(movie, timeline);
    p->SetDisplayHost(&display);
    p->MemoryStatusChanged(corvex::kMemoryNormal, corvex::kMemoryFreeRequest);
    EXPECT_EQ(display.purges, 0);
    p->ServeAt(1000);
    EXPECT_EQ(display.purges, 1);
    EXPECT_FALSE(p->cachePurgePending);
    p->ServeAt(1100);
    EXPECT_EQ(display.purges, 1);
    p->SetDisplayHost(nullptr);  // the display goes before the player
}

}  // namespace

namespace {

// The heap may report from any thread at any time, also while the player shuts down and
// frees the wait its CoreLoop thread sleeps on.
TEST_F(PlayerTest, AReportFromAnotherThreadDuringShutdownTouchesNoFreedWait) {
    for (int round = 0; round < 200; ++round) {
        auto p = std::make_unique<TestPlayer>(globals.get(), gc.get());
        std::atomic<bool> stop{false};
        std::atomic<int> reports{0};
        std::thread reporter([&] {
            while (!stop.load()) {
                p->MemoryStatusChanged(corvex::kMemoryNormal, corvex::kMemoryFreeRequest);
                reports.fetch_add(1);
            }
        });
        while (reports.load() < 3) std::this_thread::yield();
        p->Shutdown();
        // Reports that come after the shutdown find nothing to wake.
        const int after = reports.load();
        while (reports.load() < after + 3) std::this_thread::yield();
        stop.store(true);
        reporter.join();
        EXPECT_EQ(p->timerWait, nullptr);
    }
}

// Its status calls wait inside for a latch that lives outside the player, then go on to
// the player's own handling.
class LatchedReportPlayer : public TestPlayer {
public:
    LatchedReportPlayer(PlatformGlobals* globals, corvex::GC* gc, std::atomic<bool>* entered, std::atomic<bool>* letGo)
        : TestPlayer(globals, gc), entered_(entered), letGo_(letGo) {}
    void MemoryStatusChanged(int32_t oldStatus, int32_t newStatus) override {
        std::atomic<bool>* letGo = letGo_;
        entered_->store(true);
        while (!letGo->load()) std::this_thread::yield();
        CorePlayer::MemoryStatusChanged(oldStatus, newStatus);
    }

private:
    std::atomic<bool>* entered_;
    std::atomic<bool>* letGo_;
};

TEST_F(PlayerTest, AHeapReportInFlightHoldsTheDestructionUntilItReturns) {
    corvex::GCHeap* heap = corvex::GCHeap::instance();
    // Only the player hears this request: the collector would collect on the reporting thread.
    heap->removeStatusCallback(gc.get());
    std::atomic<bool> entered{false}, letGo{false}, destroyed{false};
    auto* p = new LatchedReportPlayer(globals.get(), gc.get(), &entered, &letGo);
    std::thread reporter([&] { corvex::GCHeapTestAccess::freeMemoryRequest(heap, 1u << 30); });
    while (!entered.load()) std::this_thread::yield();
    std::thread destroyer([&] {
        delete p;
        destroyed.store(true);
    });
    // A destruction that does not wait is done long before this; the report then reads a
    // freed player.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!destroyed.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_FALSE(destroyed.load());
    letGo.store(true);
    destroyer.join();
    reporter.join();
    heap->addStatusCallback(gc.get());
}

}  // namespace

namespace {

struct ResetTestClock : IntervalClock {
    double CurrentTime() override { return 0; }
    double NextFrameTime() override { return 0; }
    double FramePeriod() override { return 100; }
    int32_t ActiveMovieVersion() override { return 10; }
};

struct ResetTestTimer : IntervalTimer {
    using IntervalTimer::IntervalTimer;
    void Fire() override {}
};

// A timer's listener that asks to show its change now has the views drawn between frames.
TEST_F(PlayerTest, TheTimersClockDrawsThePlayersViewsWhenAsked) {
    TestMovie movie(10);
    RecordingTimeline* timeline;
    TestPlayer* p = StartedPlayer(movie, timeline);
    const size_t drawn = p->renders.size();
    const int32_t frame = timeline->frame;
    p->Intervals()->Clock().RedrawViews();
    EXPECT_EQ(p->renders.size(), drawn + 1);
    EXPECT_EQ(timeline->frame, frame);
}

TEST_F(PlayerTest, AHaltedPlayerQuitsOnceAndTheQuitResetsIt) {
    TestMovie movie(10);
    RecordingTimeline* timeline;
    TestPlayer* p = StartedPlayer(movie, timeline);
    ASSERT_EQ(p->platformTimerStarts.size(), 1u);
    ResetTestClock clock;
    int32_t id = 0;
    ASSERT_TRUE(p->Intervals()->Add(std::make_unique<ResetTestTimer>(true, clock, nullptr, 100, false), &id));
    p->halted = true;
    p->ServeAt(1100);
    EXPECT_EQ(p->commands, std::vector<std::string>{"quit"});
    // The reset: no timers left, the frame timer stopped, no frame ran.
    EXPECT_EQ(p->Intervals()->Count(), 0u);
    EXPECT_EQ(p->platformTimerStops, 1);
    EXPECT_FALSE(p->timerStarted);
    EXPECT_EQ(timeline->frame, 0);
    // Later services and quits send nothing more.
    p->ServeAt(1200);
    EXPECT_TRUE(p->Quit());
    EXPECT_EQ(p->commands.size(), 1u);
    EXPECT_EQ(p->platformTimerStops, 1);
}

// A timer that halts the player and asks it to quit: the quit waits for the pass to end and
// is carried out right after it, in the same service.
struct HaltingTimer : IntervalTimer {
    HaltingTimer(IntervalClock& clock, TestPlayer* p, bool* answer)
        : IntervalTimer(false, clock, nullptr, 1, false), player(p), quitAnswer(answer) {}
    void Fire() override {
        player->halted = true;
        *quitAnswer = player->Quit();
    }
    TestPlayer* player;
    bool* quitAnswer;
};

TEST_F(PlayerTest, AQuitAskedForByATimerIsCarriedOutAfterItsPass) {
    TestMovie movie(10);
    RecordingTimeline* timeline;
    TestPlayer* p = StartedPlayer(movie, timeline);
    bool quitAnswer = true;
    ASSERT_TRUE(p->Intervals()->Add(std::make_unique<HaltingTimer>(p->Intervals()->Clock(), p, &quitAnswer), nullptr));
    p->ServeAt(1100);
    // The timer is gone with the reset the quit made.
    EXPECT_FALSE(quitAnswer);
    EXPECT_EQ(p->commands, std::vector<std::string>{"quit"});
    EXPECT_EQ(p->Intervals()->Count(), 0u);
}

TEST_F(PlayerTest, QuitIsFalseForARunningPlayerAndWhileATimerFires) {
    TestPlayer* p = MakePlayer();
    EXPECT_FALSE(p->Quit());
    p->halted = true;
    p->insideInterval = true;
    EXPECT_FALSE(p->Quit());
    EXPECT_TRUE(p->commands.empty());
    p->insideInterval = false;
    EXPECT_TRUE(p->Quit());
    EXPECT_EQ(p->commands, std::vector<std::string>{"quit"});
}

// While the script machine reports an uncaught error the answer is the halted flag alone:
// nothing is sent and nothing reset until the handler has returned.
TEST_F(PlayerTest, QuitOnlyAnswersWhileTheScriptMachineReportsAnUncaughtError) {
    struct ReportingHost : DisplayList {
        bool HandlingUncaughtError() const override { return reporting; }
        bool reporting = true;
    } host;
    for (bool halted : {false, true}) {
        SCOPED_TRACE(halted);
        TestMovie movie(10);
        RecordingTimeline* timeline;
        TestPlayer* p = StartedPlayer(movie, timeline);
        p->SetDisplayHost(&host);
        host.reporting = true;
        p->halted = halted;
        EXPECT_EQ(p->Quit(), halted);
        EXPECT_TRUE(p->commands.empty());
        EXPECT_FALSE(p->quitSent);
        EXPECT_TRUE(p->timerStarted);
        // The handler returned: a halted player quits now.
        host.reporting = false;
        EXPECT_EQ(p->Quit(), halted);
        EXPECT_EQ(p->commands.size(), halted ? 1u : 0u);
        EXPECT_EQ(p->timerStarted, !halted);
        p->SetDisplayHost(nullptr);
    }
}

}  // namespace

namespace {

TEST_F(PlayerTest, APlayerMadeWithARootIsASecondaryPlayerForItsMovies) {
    TestPlayer* root = MakePlayer();
    TestPlayer* child = MakePlayer(root);
    EXPECT_FALSE(static_cast<MovieHost*>(root)->IsSecondaryPlayer());
    EXPECT_TRUE(static_cast<MovieHost*>(child)->IsSecondaryPlayer());
}

}  // namespace

namespace {

TEST_F(PlayerTest, AQuitWhileAScriptRunsResetsOnceTheScriptHasStopped) {
    TestMovie movie(10);
    RecordingTimeline* timeline;
    TestPlayer* p = StartedPlayer(movie, timeline);
    ResetTestClock clock;
    int32_t id = 0;
    ASSERT_TRUE(p->Intervals()->Add(std::make_unique<ResetTestTimer>(true, clock, nullptr, 100, false), &id));
    p->halted = true;
    // A modal loop inside a script asks for a service: the quit goes, the reset waits.
    p->SetActionDepth(1);
    p->ServeAt(1100);
    EXPECT_EQ(p->commands, std::vector<std::string>{"quit"});
    EXPECT_TRUE(p->scriptAbort);
    EXPECT_EQ(p->Intervals()->Count(), 1u);
    EXPECT_TRUE(p->timerStarted);
    p->SetActionDepth(0);
    p->ServeAt(1200);
    EXPECT_EQ(p->commands.size(), 1u);
    EXPECT_EQ(p->Intervals()->Count(), 0u);
    EXPECT_FALSE(p->timerStarted);
}

}  // namespace
