// Movies that start workers: the worker plays a movie of its own on its own thread, and the
// two talk through shared properties, a shared byte array and a mutex with its condition.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/api/tests/support/BitmapScript.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/WorkerMovies.h"
#include "vm/builtins/Aggregate.h"
#include "vm/builtins/Isolate.h"

using namespace kestrel_api_test;

namespace {

// A worker that sends a string, a number, a plain object and a byte array over the channel it
// finds in its shared property "out", then waits on the channel "in", where nothing comes.
std::vector<uint8_t> SendingWorkerMovie()
{
    std::string out = Current() + "        pushstring \"out\"\n        callproperty getSharedProperty, 1\n";
    std::string ctor = out + "        pushstring \"hi\"\n        callpropvoid send, 1\n" + out +
                       "        pushdouble 2.5\n        callpropvoid send, 1\n" + out +
                       "        pushstring \"x\"\n        pushbyte 7\n        newobject 1\n        callpropvoid send, 1\n" +
                       out + ByteArrayOf({'a', 'b'}) + "        callpropvoid send, 1\n" + Current() +
                       "        pushstring \"in\"\n        callproperty getSharedProperty, 1\n"
                       "        pushtrue\n        callproperty receive, 1\n        pop\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor);
    return BuildMovie(spec);
}

// A worker that wakes its parent through the condition in its shared property "cond", then
// loops for ever.
std::vector<uint8_t> BusyWorkerMovie()
{
    std::string ctor = Current() + "        pushstring \"cond\"\n        callproperty getSharedProperty, 1\n"
                       "        setlocal1\n"
                       "        getlocal1\n        getproperty mutex\n        callpropvoid lock, 0\n"
                       "        getlocal1\n        callpropvoid notify, 0\n"
                       "        getlocal1\n        getproperty mutex\n        callpropvoid unlock, 0\n"
                       "    top:\n        label\n        jump top\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor);
    return BuildMovie(spec);
}

std::vector<std::string> PlayMovie(const std::vector<uint8_t>& swf)
{
    TestHeap();
    Movie m(swf);
    m.Frame();
    return m.lines;
}

std::vector<std::string> PlayMain(const std::string& ctor)
{
    MovieSpec spec;
    spec.source = DocumentSource(ctor);
    return PlayMovie(BuildMovie(spec));
}

// A movie whose document runs no code.
std::vector<uint8_t> EmptyMovie()
{
    MovieSpec spec;
    spec.source = DocumentSource("");
    return BuildMovie(spec);
}

// A main player playing a movie without code, and the group of workers it starts.
struct MainWithWorkers {
    MainWithWorkers() : swf(EmptyMovie()), main(swf) {}
    corvex::Isolate* NewWorker() { return group ? group->newIsolate(primordial) : nullptr; }
    std::vector<uint8_t> swf;
    Movie main;
    corvex::Isolate* primordial = main.host.core() ? main.host.core()->isolate() : nullptr;
    corvex::Aggregate* group = primordial ? primordial->aggregate() : nullptr;
};

// A script run of the player registers its thread with the worker group's safepoints while it
// runs, so that a worker changing memory they share waits until this thread stopped.
TEST(WorkerMovie, ThePlayersScriptRunsAreSeenByTheWorkersSafepoints)
{
    TestHeap();
    MovieSpec spec;
    spec.source = DocumentSource("");
    Movie m(BuildMovie(spec));
    PlayerAvmCore* core = m.host.core();
    ASSERT_NE(core->workerAggregate(), nullptr);
    const corvex::SafepointManager* manager = nullptr;
    int32_t isolateId = 0;
    core->callIntoScript([&] {
        if (const corvex::SafepointRecord* r = corvex::SafepointRecord::current()) {
            manager = r->manager;
            isolateId = r->isolateId;
        }
    });
    EXPECT_EQ(manager, &core->workerAggregate()->safepoints());
    EXPECT_EQ(isolateId, core->isolate()->id());
    EXPECT_EQ(corvex::SafepointRecord::current(), nullptr);
}

TEST(WorkerMovie, WorkerAnswersThroughSharedValuesAndIsTerminated)
{
    std::vector<std::string> lines = PlayMovie(AnsweredMainMovie());
    EXPECT_EQ(Joined(lines), AnsweredMainMovieTrace());
}

// The main movie starts a worker from its own file; the worker, playing the same movie, is
// not primordial and answers.
TEST(WorkerMovie, MovieStartsAWorkerFromItsOwnBytes)
{
    std::string cond = Current() + "        pushstring \"cond\"\n        callproperty getSharedProperty, 1\n";
    std::string ctor =
        Current() + "        getproperty isPrimordial\n        iffalse worker\n" +
        StartWorkerAndWait("        getlocal0\n        getproperty loaderInfo\n        getproperty bytes\n") +
        Trace("        getlocal1\n        pushstring \"reply\"\n        callproperty getSharedProperty, 1\n") +
        "        getlocal2\n        getproperty mutex\n        callpropvoid unlock, 0\n"
        "        returnvoid\n"
        "    worker:\n" +
        cond + "        getproperty mutex\n        callpropvoid lock, 0\n" + Current() +
        "        pushstring \"reply\"\n        pushstring \"the same movie, not primordial\"\n"
        "        callpropvoid setSharedProperty, 2\n" +
        cond + "        callpropvoid notify, 0\n" + cond + "        getproperty mutex\n        callpropvoid unlock, 0\n";
    std::vector<std::string> lines = PlayMain(ctor);
    EXPECT_EQ(lines, std::vector<std::string>{"the same movie, not primordial"}) << Joined(lines);
}

// The worker's messages arrive in order and as the same values; terminating the worker ends
// its wait on a channel where nothing comes.
TEST(WorkerMovie, MessagesTravelOverChannels)
{
    // local 1: the worker, 2: the channel to the main movie.
    std::string receive = "        getlocal2\n        pushtrue\n        callproperty receive, 1\n";
    std::string ctor =
        "        getlex \"kestrel.system\"::WorkerDomain\n        getproperty current\n" +
        ByteArrayOf(SendingWorkerMovie()) + "        callproperty createWorker, 1\n        setlocal1\n" +
        "        getlocal1\n" + Current() + "        callproperty createMessageChannel, 1\n        setlocal2\n" +
        "        getlocal1\n        pushstring \"out\"\n        getlocal2\n        callpropvoid setSharedProperty, 2\n" +
        "        getlocal1\n        pushstring \"in\"\n" + Current() + "        getlocal1\n"
        "        callproperty createMessageChannel, 1\n        callpropvoid setSharedProperty, 2\n" +
        Trace("        getlocal2\n        getproperty state\n") +
        "        getlocal1\n        callpropvoid start, 0\n" + Trace(receive) + Trace(receive) +
        Trace(receive + "        getproperty x\n") + Trace(receive + "        callproperty toString, 0\n") +
        Trace("        getlocal2\n        getproperty messageAvailable\n") +
        Trace("        getlocal1\n        callproperty terminate, 0\n") +
        "        getlocal2\n        callpropvoid close, 0\n" +
        Trace("        getlocal2\n        getproperty state\n") + Trace("        getlocal2\n        callproperty receive, 0\n");
    std::vector<std::string> lines = PlayMain(ctor);
    std::vector<std::string> expected = {"open", "hi", "2.5", "7", "ab", "false", "true", "closed", "undefined"};
    EXPECT_EQ(lines, expected) << Joined(lines);
}

// Code of a worker that wakes its parent through the condition in its shared property "cond".
std::string WakeParent() {
    return Current() +
           "        pushstring \"cond\"\n        callproperty getSharedProperty, 1\n        setlocal1\n"
           "        getlocal1\n        getproperty mutex\n        callpropvoid lock, 0\n"
           "        getlocal1\n        callpropvoid notify, 0\n"
           "        getlocal1\n        getproperty mutex\n        callpropvoid unlock, 0\n";
}

// What the main movie and the worker of `worker` trace: the main movie starts it, waits until
// the worker wakes it, then terminates it.
std::vector<std::string> PlayUntilWoken(const MovieSpec& worker) {
    return PlayMain(StartWorkerAndWait(ByteArrayOf(BuildMovie(worker))) +
                    "        getlocal2\n        getproperty mutex\n        callpropvoid unlock, 0\n"
                    "        getlocal1\n        callproperty terminate, 0\n        pop\n");
}

// A worker's player has no window and no camera: its stage may not go full screen and has
// no GPU layers or video planes, and Camera is not supported there.
TEST(WorkerMovie, AWorkersPlayerHasNoWindowOrCamera) {
    const std::string stage = "        getlocal0\n        getproperty stage\n";
    const std::string camera = "        getlex \"kestrel.media\"::Camera\n";
    MovieSpec worker;
    worker.source = DocumentSource(Trace(stage + "        getproperty allowsFullScreen\n") +
                                   Trace(stage + "        getproperty stage3Ds\n        getproperty length\n") +
                                   Trace(stage + "        getproperty stageVideos\n        getproperty length\n") +
                                   Trace(camera + "        getproperty isSupported\n") +
                                   Trace(camera + "        getproperty names\n") +
                                   Trace(camera + "        callproperty getCamera, 0\n") + WakeParent());
    std::vector<std::string> lines = PlayUntilWoken(worker);
    EXPECT_EQ(lines, (std::vector<std::string>{"false", "0", "0", "false", "null", "null"})) << Joined(lines);
}

// The microphone lookups are the player's own in a worker too: Microphone is supported there,
// and a worker's player, which captures nothing, names no microphone and finds none.
TEST(WorkerMovie, AWorkersMicrophoneLookupsAreThePlayers) {
    const std::string microphone = "        getlex \"kestrel.media\"::Microphone\n";
    MovieSpec worker;
    worker.source = DocumentSource(Trace(microphone + "        getproperty isSupported\n") +
                                   Trace(microphone + "        getproperty names\n        getproperty length\n") +
                                   Trace(microphone + "        callproperty getMicrophone, 0\n") +
                                   Trace(microphone + "        callproperty getEnhancedMicrophone, 0\n") + WakeParent());
    std::vector<std::string> lines = PlayUntilWoken(worker);
    EXPECT_EQ(lines, (std::vector<std::string>{"true", "0", "null", "null"})) << Joined(lines);
}

// Nor has it a pointer of its own: it supports no cursor and has none set, and a cursor
// registered or set there is taken without a word and kept nowhere.
TEST(WorkerMovie, AWorkersPlayerHasNoCursor) {
    namespace bs = bitmap_script;
    const std::string mouse = "        getlex \"kestrel.ui\"::Mouse\n";
    const std::string cursor =
        bs::Store(3, bs::Construct("\"kestrel.ui\"::MouseCursorData", "", 0)) +
        bs::Store(4, "        getlex \"__AS3__.vec\"::Vector\n        getlex \"kestrel.display\"::BitmapData\n"
                     "        applytype 1\n        construct 0\n") +
        bs::New(5, 8, 8) + bs::Call(4, "push", bs::Local("getlocal", 5), 1) + "        pop\n" +
        bs::Set(3, "data", bs::Local("getlocal", 4));
    MovieSpec worker;
    worker.source = DocumentSource(Trace(mouse + "        getproperty supportsCursor\n") +
                                   Trace(mouse + "        getproperty supportsNativeCursor\n") + cursor + mouse +
                                   "        pushstring \"mine\"\n" + bs::Local("getlocal", 3) +
                                   "        callpropvoid registerCursor, 2\n" +
                                   Trace(mouse + "        pushstring \"mine\"\n        callproperty unregisterCursor, 1\n") +
                                   // Nor are its arguments looked at.
                                   mouse + "        pushnull\n        pushnull\n        callpropvoid registerCursor, 2\n" +
                                   Trace(mouse + "        pushnull\n        callproperty unregisterCursor, 1\n") +
                                   // Nor does it set a shape, even one of no name or a name no player takes.
                                   mouse + "        pushstring \"Arrow\"\n        setproperty cursor\n" + mouse +
                                   "        pushnull\n        setproperty cursor\n" +
                                   Trace(mouse + "        getproperty cursor\n") + WakeParent());
    std::vector<std::string> lines = PlayUntilWoken(worker);
    EXPECT_EQ(lines, (std::vector<std::string>{"false", "false", "false", "false", "null"})) << Joined(lines);
}

// A movie whose document object dispatches "ping" to itself again from its own listener until
// the dispatch recursion limit stops it: it traces the error id and the depth reached, then,
// in a worker, wakes its parent through the condition in its shared property "cond".
std::vector<uint8_t> NestingMovie(int recursionLimit, bool inWorker) {
    const std::string members = RedispatchingListener();
    const std::string ctor =
        "        getlocal0\n        pushbyte 0\n        setproperty n\n"
        "        getlocal0\n        pushstring \"ping\"\n        getlocal0\n        getproperty again\n"
        "        pushfalse\n        pushbyte 0\n        pushfalse\n        callpropvoid addEventListener, 5\n"
        "        getlocal0\n        findpropstrict \"kestrel.events\"::Event\n        pushstring \"ping\"\n"
        "        constructprop \"kestrel.events\"::Event, 1\n        callpropvoid dispatchEvent, 1\n";
    MovieSpec spec;
    spec.source = DocumentSource(inWorker ? ctor + WakeParent() : ctor, members);
    spec.recursionLimit = recursionLimit;
    return BuildMovie(spec);
}

// A player that another player made (a worker's) nests dispatches less deeply than the root
// player's 256, unless its movie's ScriptLimits tag says otherwise. The default is shown on
// the test's thread: a worker's own smaller stack runs out before it in an instrumented build.
struct SecondaryPlayerHost : PlayerScriptHost {
    using PlayerScriptHost::PlayerScriptHost;
    bool IsSecondaryPlayer() const override { return true; }
};

TEST(WorkerMovie, AnotherPlayersPlayerNestsDispatchesLessDeeplyUnlessItsMovieSays) {
    for (const int limit : {0, 100}) {
        std::vector<std::string> lines;
        {
            corvex::GC gc(TestHeap(), corvex::GCConfig());
            SecondaryPlayerHost host(&gc, [&lines](const std::string& l) { lines.push_back(l); });
            ScriptPlayer movie(&host);
            host.RegisterTimeline(&movie);
            const std::vector<uint8_t> swf = NestingMovie(limit, false);
            movie.PushStreamData(swf.data(), int32_t(swf.size()));
            movie.FinishStreamData();
            movie.StreamComplete(true);
            if (!movie.started) movie.StartMovie();
            host.AfterFrame();
        }
        const std::string depth = std::to_string(limit ? limit : 175);
        EXPECT_EQ(lines, std::vector<std::string>{"2094 " + depth}) << limit << ": " << Joined(lines);
    }
}

// A worker's movie's ScriptLimits tag sets the limit of the worker's player.
TEST(WorkerMovie, AWorkersMovieSetsItsDispatchRecursionLimit) {
    const std::string ctor = StartWorkerAndWait(ByteArrayOf(NestingMovie(100, true))) +
                             "        getlocal2\n        getproperty mutex\n        callpropvoid unlock, 0\n"
                             "        getlocal1\n        callproperty terminate, 0\n        pop\n";
    std::vector<std::string> lines = PlayMain(ctor);
    EXPECT_EQ(lines, std::vector<std::string>{"2094 100"}) << Joined(lines);
}

// Runaway recursion in a worker ends in the worker's own stack overflow error, which its
// script catches; the worker then wakes its parent.
TEST(WorkerMovie, RunawayRecursionInAWorkerGetsItsStackOverflowError)
{
    const std::string caught = TryErrorId(0, "        getlocal0\n        callpropvoid recurse, 0\n");
    MovieSpec worker;
    worker.source = DocumentSource(caught + WakeParent(), kRecursingMethod);
    const std::string ctor = StartWorkerAndWait(ByteArrayOf(BuildMovie(worker))) +
                             "        getlocal2\n        getproperty mutex\n        callpropvoid unlock, 0\n"
                             "        getlocal1\n        callproperty terminate, 0\n        pop\n";
    std::vector<std::string> lines = PlayMain(ctor);
    EXPECT_EQ(lines, std::vector<std::string>{"1023"}) << Joined(lines);
}

// A worker's player guards its thread's stack as the main player does: a seek that finds too
// little of it left halts the worker's movie and ends the worker; a worker that has ended
// already stays ended.
TEST(WorkerMovie, ASeekShortOfStackHaltsTheWorkersMovieAndEndsTheWorker)
{
    MainWithWorkers m;
    ASSERT_NE(m.group, nullptr);
    const std::vector<uint8_t>& swf = m.swf;
    corvex::Aggregate* group = m.group;
    const int32_t active = group->activeCount();
    for (const bool endedBefore : {false, true}) {
        corvex::Isolate* worker = m.NewWorker();
        ASSERT_NE(worker, nullptr);
        if (endedBefore)
            group->stateTransition(worker, corvex::Isolate::kTerminated);
        {
            Movie w;
            w.host.SetWorkerIsolate(worker);
            EXPECT_EQ(w.host.stackReserve, 204800u);
            w.host.stackReserve = SIZE_MAX;  // no thread has that much left
            w.Load(swf);
            EXPECT_EQ(w.movie.error, ScriptThread::kHalted) << endedBefore;
            EXPECT_TRUE(w.host.IsHalted()) << endedBefore;
            EXPECT_EQ(w.host.core(), nullptr) << endedBefore;
            EXPECT_EQ(group->getState(worker), endedBefore ? corvex::Isolate::kTerminated : corvex::Isolate::kFinishing)
                << endedBefore;
        }
        group->isolateExit(worker);
        // Counted out once, however it ended.
        EXPECT_EQ(group->activeCount(), active) << endedBefore;
    }
}

// Corrupt data met by a worker's player stops the script its worker runs (the machine's
// halt interrupt) and makes the worker finishing, so that its frame loop ends and nobody
// lists it as running; the main movie's player halts without interrupting its machine.
TEST(WorkerMovie, AHaltedWorkersPlayerInterruptsItsScriptAndFinishesTheWorker)
{
    MainWithWorkers m;
    ASSERT_NE(m.group, nullptr);
    for (const bool silent : {false, true}) {
        corvex::Isolate* worker = m.NewWorker();
        ASSERT_NE(worker, nullptr);
        {
            Movie w;
            w.host.SetWorkerIsolate(worker);
            w.Load(m.swf);
            ASSERT_NE(w.host.core(), nullptr);
            EXPECT_EQ(w.host.core()->interruptReason(), 0);
            if (silent)
                w.host.SetHalted(true);
            else
                w.host.Halt();
            EXPECT_TRUE(w.host.IsHalted());
            EXPECT_EQ(w.host.core()->interruptReason(), PlayerAvmCore::kBackgroundHaltInterrupt) << silent;
            EXPECT_EQ(m.group->getState(worker), corvex::Isolate::kFinishing) << silent;
            EXPECT_TRUE(worker->isInterrupted()) << silent;
            w.host.core()->clearInterrupt();
        }
        m.group->isolateExit(worker);
    }
    m.main.host.Halt();
    EXPECT_TRUE(m.main.host.IsHalted());
    EXPECT_EQ(m.main.host.core()->interruptReason(), 0);
}

// A stop that comes after the worker's thread started but before its frame loop began still
// ends the loop as it enters: the thread's body returns with the movie set up and no frame
// played.
TEST(WorkerMovie, AStopBeforeTheFrameLoopEndsItAsItEnters)
{
    MainWithWorkers m;
    ASSERT_NE(m.group, nullptr);
    MovieSpec spec;
    spec.source = DocumentSource(Trace(Str("set up")) + "        getlocal0\n        pushstring \"enterFrame\"\n"
                                                        "        getlocal0\n        getproperty onFrame\n"
                                                        "        callpropvoid addEventListener, 2\n",
                                 TracingListener("onFrame", "frame", "", 0));
    const std::vector<uint8_t> swf = BuildMovie(spec);
    corvex::Isolate* worker = m.NewWorker();
    ASSERT_NE(worker, nullptr);
    worker->setSwfBytes(swf.data(), uint32_t(swf.size()));
    worker->interrupt();
    // The thread's body, run here.
    worker->doRun();
    EXPECT_TRUE(worker->hasEnded());
    EXPECT_EQ(m.main.lines, std::vector<std::string>{"set up"}) << Joined(m.main.lines);
}

// Terminating a worker stops its script even while it runs, and its thread ends.
TEST(WorkerMovie, TerminateStopsARunningScript)
{
    std::string ctor =
        StartWorkerAndWait(ByteArrayOf(BusyWorkerMovie())) +
        Trace("        getlocal1\n        getproperty state\n") +
        Trace("        getlocal1\n        callproperty terminate, 0\n") +
        Trace("        getlocal1\n        getproperty state\n") +
        "        getlocal2\n        getproperty mutex\n        callpropvoid unlock, 0\n";
    std::vector<std::string> lines = PlayMain(ctor);
    std::vector<std::string> expected = {"running", "true", "terminated"};
    EXPECT_EQ(lines, expected) << Joined(lines);
}

// Memory has run out: the player stops its workers, even one that loops for ever.
TEST(WorkerMovie, AMemoryAbortStopsTheWorkers) {
    const std::string ctor = StartWorkerAndWait(ByteArrayOf(BusyWorkerMovie())) +
                             Trace("        getlocal1\n        getproperty state\n") +
                             "        getlocal2\n        getproperty mutex\n        callpropvoid unlock, 0\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor);
    TestHeap();
    Movie m(BuildMovie(spec));
    ASSERT_EQ(m.lines, std::vector<std::string>{"running"}) << Joined(m.lines);
    corvex::Aggregate* group = m.host.core()->workerAggregate();
    ASSERT_NE(group, nullptr);
    corvex::FixedHeapRef<corvex::Isolate> worker(group->getIsolate(2));
    ASSERT_TRUE(worker.get());
    EXPECT_FALSE(worker->hasEnded());
    m.host.StopForMemoryAbort();
    // A guard against a hang, not a bound on speed.
    for (int i = 0; i < 12000 && !worker->hasEnded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(worker->hasEnded());
}

// A worker that takes the mutex in its shared property "m", wakes its parent and loops for
// ever, never unlocking.
std::vector<uint8_t> HoldingWorkerMovie()
{
    MovieSpec spec;
    spec.source = DocumentSource(Current() + "        pushstring \"m\"\n        callproperty getSharedProperty, 1\n"
                                 "        callpropvoid lock, 0\n" + WakeParent() +
                                 "    top:\n        label\n        jump top\n");
    return BuildMovie(spec);
}

// A lock belongs to its worker's thread: while the worker holds it others cannot take it,
// and once the worker was terminated the lock is free again.
TEST(WorkerMovie, ALockATerminatedWorkerHeldIsFreedWithIt)
{
    const std::string ctor =
        std::string("        getlex \"kestrel.concurrent\"::Mutex\n        construct 0\n        setlocal3\n") +
        "        getlex \"kestrel.system\"::WorkerDomain\n        getproperty current\n" +
        ByteArrayOf(HoldingWorkerMovie()) + "        callproperty createWorker, 1\n        setlocal1\n"
        "        getlocal1\n        pushstring \"m\"\n        getlocal3\n        callpropvoid setSharedProperty, 2\n" +
        StartWorkerAndWait("", false) + Trace("        getlocal3\n        callproperty tryLock, 0\n") +
        Trace("        getlocal1\n        callproperty terminate, 0\n") + "        getlocal3\n        callpropvoid lock, 0\n" +
        Trace("        pushstring \"locked\"\n") + "        getlocal3\n        callpropvoid unlock, 0\n"
        "        getlocal2\n        getproperty mutex\n        callpropvoid unlock, 0\n";
    std::vector<std::string> lines = PlayMain(ctor);
    EXPECT_EQ(lines, (std::vector<std::string>{"false", "true", "locked"})) << Joined(lines);
}

const std::string kPointAlias = "        findpropstrict \"kestrel.net\"::registerClassAlias\n        pushstring \"pt\"\n"
                                "        getlex \"kestrel.geom\"::Point\n"
                                "        callpropvoid \"kestrel.net\"::registerClassAlias, 2\n";
const std::string kDomainMemory = "        getlex \"kestrel.system\"::ApplicationDomain\n        getproperty currentDomain\n";

std::string CompareAndSwap(int expected, int newValue)
{
    return "        findpropstrict \"kestrel.concurrent\"::casi32\n        pushbyte 0\n        pushbyte " +
           std::to_string(expected) + "\n        pushbyte " + std::to_string(newValue) +
           "\n        callproperty \"kestrel.concurrent\"::casi32, 3\n";
}

// A worker that reports in its shared properties what it received: whether the object
// under "p" is a Point (it knows the alias too), whether both reads of the mutex "m" give
// one object, and what a compare-and-swap on the shared bytes "b" as its domain memory
// found; then it wakes its parent.
std::vector<uint8_t> ReceivingWorkerMovie()
{
    auto get = [](const char* key) {
        return Current() + "        pushstring \"" + key + "\"\n        callproperty getSharedProperty, 1\n";
    };
    auto set = [](const char* key, const std::string& value) {
        return Current() + "        pushstring \"" + key + "\"\n" + value + "        callpropvoid setSharedProperty, 2\n";
    };
    MovieSpec spec;
    spec.source = DocumentSource(kPointAlias + set("isPoint", get("p") + "        getlex \"kestrel.geom\"::Point\n        istypelate\n") +
                                 set("sameMutex", get("m") + get("m") + "        strictequals\n") + kDomainMemory + get("b") +
                                 "        setproperty domainMemory\n" + set("found", CompareAndSwap(0, 77)) + WakeParent());
    return BuildMovie(spec);
}

// Objects of aliased classes arrive as those classes, a mutex is one object however often
// it is read, and a shareable byte array is one memory for both workers' atomic operations.
TEST(WorkerMovie, WhatAWorkerReceives)
{
    auto reply = [](const char* key) {
        return Trace("        getlocal1\n        pushstring \"" + std::string(key) + "\"\n        callproperty getSharedProperty, 1\n");
    };
    auto share = [](const char* key, const std::string& value) {
        return "        getlocal1\n        pushstring \"" + std::string(key) + "\"\n" + value + "        callpropvoid setSharedProperty, 2\n";
    };
    const std::string ctor =
        kPointAlias + ByteArrayOf({}) + "        setlocal3\n        getlocal3\n        pushtrue\n        setproperty shareable\n"
        "        getlocal3\n        pushshort 1024\n        setproperty length\n" + kDomainMemory +
        "        getlocal3\n        setproperty domainMemory\n"
        "        getlex \"kestrel.system\"::WorkerDomain\n        getproperty current\n" + ByteArrayOf(ReceivingWorkerMovie()) +
        "        callproperty createWorker, 1\n        setlocal1\n" + share("b", "        getlocal3\n") +
        share("p", "        findpropstrict \"kestrel.geom\"::Point\n        pushbyte 3\n        pushbyte 4\n"
                   "        constructprop \"kestrel.geom\"::Point, 2\n") +
        share("m", "        getlex \"kestrel.concurrent\"::Mutex\n        construct 0\n") + StartWorkerAndWait("", false) +
        reply("isPoint") + reply("sameMutex") + reply("found") + Trace(CompareAndSwap(77, 5)) +
        "        getlocal2\n        getproperty mutex\n        callpropvoid unlock, 0\n";
    std::vector<std::string> lines = PlayMain(ctor);
    EXPECT_EQ(lines, (std::vector<std::string>{"true", "true", "0", "77"})) << Joined(lines);
}

TEST(WorkerMovie, WorkerBasicsAndBadBytes)
{
    const std::string domain = "        getlex \"kestrel.system\"::WorkerDomain\n        getproperty current\n";
    // A worker (local 1) of the bytes that `pushBytes` leaves, started and waited for until it
    // has ended.
    auto endedWorker = [&domain](const std::string& pushBytes) {
        return domain + pushBytes + "        callproperty createWorker, 1\n        setlocal1\n"
               "        getlocal1\n        callpropvoid start, 0\n"
               "        getlex \"kestrel.concurrent\"::Condition\n"
               "        getlex \"kestrel.concurrent\"::Mutex\n        construct 0\n        construct 1\n        setlocal2\n"
               "        getlocal2\n        getproperty mutex\n        callpropvoid lock, 0\n"
               "    again:\n        label\n        getlocal2\n        pushbyte 1\n        callpropvoid wait, 1\n"
               "        getlocal1\n        getproperty state\n        pushstring \"terminated\"\n        ifne again\n";
    };
    // Its bytes are no movie.
    const std::string failedWorker = endedWorker(ByteArrayOf({'n', 'o'}));
    // It traces, terminates itself inside a try block and would trace what it caught and
    // then "after".
    MovieSpec selfEnding;
    selfEnding.source =
        DocumentSource(Trace("        pushstring \"before\"\n") +
                       TryErrorText(0, Current() + "        callproperty terminate, 0\n        pop\n") +
                       Trace("        pushstring \"after\"\n"));
    const std::string selfEndingWorker = endedWorker(ByteArrayOf(BuildMovie(selfEnding)));
    struct Case {
        const char* what;
        std::string ctor;
        std::vector<std::string> expected;
    } cases[] = {
        // Its termination cannot be caught: nothing after it runs.
        {"a worker terminates itself", selfEndingWorker + Trace("        pushstring \"ended\"\n"), {"before", "ended"}},
        {"a worker not started is not terminated",
         domain + ByteArrayOf({'n', 'o'}) + "        callproperty createWorker, 1\n        setlocal1\n" +
             Trace("        getlocal1\n        callproperty terminate, 0\n") + Trace("        getlocal1\n        getproperty state\n"),
         {"false", "new"}},
        {"the main movie is the primordial worker, running",
         Trace(Current() + "        getproperty isPrimordial\n") + Trace(Current() + "        getproperty state\n") +
             Trace("        getlex " + kWorker + "\n        getproperty isSupported\n") +
             Trace(Current() + Current() + "        strictequals\n"),
         {"true", "running", "true", "true"}},
        {"no bytes", domain + "        pushnull\n        callproperty createWorker, 1\n        pop\n",
         {"TypeError: Error #2007: Parameter swf must be non-null."}},
        // A worker whose bytes are no movie ends without running anything; its parent goes on.
        {"bytes that are no movie",
         domain + ByteArrayOf({'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'v', 'i', 'e'}) +
             "        callproperty createWorker, 1\n        dup\n        callpropvoid start, 0\n        pop\n" +
             Trace("        pushstring \"goes on\"\n"),
         {"goes on"}},
        // The parent looks again every millisecond until the worker has ended.
        {"a worker whose bytes are no movie fails and cannot start again",
         failedWorker + Trace("        pushstring \"ended\"\n") + "        getlocal1\n        callpropvoid start, 0\n",
         {"ended", "Error: Error #1512"}},
        // A full queue does not hold the sender back once the receiver's movie is gone, and a
        // receiver does not wait for a sender whose movie is gone.
        {"a worker whose movie is gone holds no one waiting",
         failedWorker + Current() + "        getlocal1\n        callproperty createMessageChannel, 1\n        dup\n"
             "        dup\n        pushstring \"a\"\n        pushbyte 1\n        callpropvoid send, 2\n"
             "        pushstring \"b\"\n        pushbyte 1\n        callpropvoid send, 2\n        pop\n" +
             Trace("        pushstring \"not held\"\n") +
             Trace("        getlocal1\n" + Current() + "        callproperty createMessageChannel, 1\n"
                   "        pushtrue\n        callproperty receive, 1\n"),
         {"not held", "undefined"}},
        {"a worker starts once",
         domain + ByteArrayOf({'n', 'o'}) +
             "        callproperty createWorker, 1\n        dup\n        callpropvoid start, 0\n"
             "        callpropvoid start, 0\n",
         {"Error: Error #1511"}},
        {"the main movie cannot terminate itself",
         Trace(Current() + "        callproperty terminate, 0\n") + Trace("        pushstring \"goes on\"\n"),
         {"IllegalOperationError: Error #3732"}},
        // A channel carries messages one way: only its sender sends and only its receiver
        // receives.
        {"only the receiver receives",
         Current() + domain + ByteArrayOf({'n', 'o'}) +
             "        callproperty createWorker, 1\n        callproperty createMessageChannel, 1\n"
             "        callproperty receive, 0\n",
         {"IllegalOperationError: Error #3734"}},
        {"only the sender sends",
         domain + ByteArrayOf({'n', 'o'}) + "        callproperty createWorker, 1\n" + Current() +
             "        callproperty createMessageChannel, 1\n        pushstring \"x\"\n        callpropvoid send, 1\n",
         {"IllegalOperationError: Error #3733"}},
        // Two workers of the same bytes are two workers, each with a shared table of its own.
        {"two workers of the same bytes are distinct",
         ByteArrayOf({'n', 'o'}) + "        setlocal3\n" + domain +
             "        getlocal3\n        callproperty createWorker, 1\n        setlocal1\n" + domain +
             "        getlocal3\n        callproperty createWorker, 1\n        setlocal2\n" +
             Trace("        getlocal1\n        getlocal2\n        strictequals\n") +
             "        getlocal1\n        pushstring \"k\"\n        pushstring \"v\"\n"
             "        callpropvoid setSharedProperty, 2\n" +
             Trace("        getlocal2\n        pushstring \"k\"\n        callproperty getSharedProperty, 1\n") +
             Trace("        getlocal1\n        pushstring \"k\"\n        callproperty getSharedProperty, 1\n"),
         {"false", "undefined", "v"}},
        {"the list of running workers holds the primordial one",
         Trace(domain + "        callproperty listWorkers, 0\n        getproperty length\n"), {"1"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = PlayMain(c.ctor);
        ASSERT_FALSE(lines.empty()) << c.what;
        std::vector<std::string> got(lines.begin(), lines.begin() + std::min(lines.size(), c.expected.size()));
        // Errors are compared up to their number.
        for (size_t i = 0; i < got.size(); ++i)
            if (c.expected[i].find("Error #") != std::string::npos)
                got[i] = got[i].substr(0, c.expected[i].size());
        EXPECT_EQ(got, c.expected) << c.what << "\n" << Joined(lines);
    }
}

// With workers turned off by the user a movie may still make a worker, but starting it throws
// 3807 with its whole text, and the movie goes on.
TEST(WorkerMovie, StartingIsRefusedWhenTheUserTurnedWorkersOff)
{
    const std::string domain = "        getlex \"kestrel.system\"::WorkerDomain\n        getproperty current\n";
    MovieSpec spec;
    spec.source = DocumentSource(Trace(Current() + "        getproperty state\n") + domain +
                                 ByteArrayOf({'n', 'o'}) + "        callproperty createWorker, 1\n        setlocal1\n" +
                                 Trace("        getlocal1\n        getproperty state\n") +
                                 "        getlocal1\n        callpropvoid start, 0\n");
    TestHeap();
    Movie m;
    m.host.SetWorkersEnabled(false);
    m.Load(BuildMovie(spec));
    m.Frame();
    ASSERT_GE(m.lines.size(), 3u) << Joined(m.lines);
    EXPECT_EQ(m.lines[0], "running");
    EXPECT_EQ(m.lines[1], "new");
    EXPECT_EQ(m.lines[2].rfind("Error: Error #3807: Worker.start has been disabled by the user. Learn more at https://", 0),
              0u)
        << m.lines[2];
}

} // namespace

// A worker's error that no script caught goes to the uncaughtError listeners of the worker's own
// movie, in its own player: one that prevents the default keeps it out of the trace.
TEST(WorkerMovie, AWorkersUncaughtErrorReachesItsOwnListeners)
{
    const std::string members = "    method own(e:*) : void {\n        getlocal0\n        pushscope\n" +
                                Trace("        getlocal1\n        getproperty error\n        getproperty errorID\n") +
                                "        getlocal1\n        callpropvoid preventDefault, 0\n" + WakeParent() +
                                "        returnvoid\n    }\n";
    const std::string ctor = "        getlocal0\n        getproperty loaderInfo\n        getproperty uncaughtErrorEvents\n"
                             "        pushstring \"uncaughtError\"\n        getlocal0\n        getproperty own\n"
                             "        callpropvoid addEventListener, 2\n"
                             "        pushnull\n        getproperty foo\n        pop\n";
    MovieSpec worker;
    worker.source = DocumentSource(ctor, members);
    std::vector<std::string> lines = PlayUntilWoken(worker);
    EXPECT_EQ(lines, std::vector<std::string>{"1009"}) << Joined(lines);
}
