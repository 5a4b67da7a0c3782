// Workers and channels as event dispatchers: a worker's movie plays its frames on its own
// thread, state changes and messages reach the other side as events at its next frame, a
// full queue holds its sender back, and a closed channel tells both ends.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/WorkerMovies.h"

using namespace kestrel_api_test;

namespace {

// The main movie, played frame by frame until its trace output has `count` lines or a
// minute has passed; the workers write their lines from their own threads.
std::vector<std::string> PlayUntilLines(const std::vector<uint8_t>& swf, size_t count)
{
    TestHeap();
    std::mutex lock;
    std::vector<std::string> lines;
    {
        corvex::GC gc(TestHeap(), corvex::GCConfig());
        PlayerScriptHost host(&gc, [&](const std::string& l) {
            std::lock_guard<std::mutex> held(lock);
            lines.push_back(l);
        });
        ScriptPlayer movie(&host);
        host.RegisterTimeline(&movie);
        movie.PushStreamData(swf.data(), int32_t(swf.size()));
        movie.FinishStreamData();
        movie.StreamComplete(true);
        if (!movie.started)
            movie.StartMovie();
        host.AfterFrame();
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            {
                std::lock_guard<std::mutex> held(lock);
                if (lines.size() >= count)
                    break;
            }
            if (std::chrono::steady_clock::now() > give_up || host.IsHalted())
                break;
            host.AdvanceFrame();
            host.FrameAdvanced();
            host.AfterFrame();
            host.ServiceSharedObjects();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        host.UnregisterTimeline(&movie);
    }
    std::lock_guard<std::mutex> held(lock);
    return lines;
}

const std::string kDomain = "        getlex \"kestrel.system\"::WorkerDomain\n        getproperty current\n";

// Main's property `name` set to the shared property `name` of the current worker.
std::string FromShared(const std::string& name)
{
    return "        getlocal0\n" + Current() + "        pushstring \"" + name +
           "\"\n        callproperty getSharedProperty, 1\n        setproperty " + name + "\n";
}

// Main's method `handler` listens for `type` on the object that `on` leaves on the stack.
std::string AddListener(const std::string& on, const std::string& type, const std::string& handler)
{
    return on + "        pushstring \"" + type + "\"\n        getlocal0\n        getproperty " + handler +
           "\n        callpropvoid addEventListener, 2\n";
}

std::string Property(const std::string& name) { return "        getlocal0\n        getproperty " + name + "\n"; }

// A worker that answers every message on "toWorker" with "echo " and the message on
// "toMain", and sends "frame 3" when its movie enters its third frame.
std::vector<uint8_t> EchoWorkerMovie()
{
    std::string ctor = FromShared("toMain") + FromShared("toWorker") +
                       "        getlocal0\n        pushbyte 0\n        setproperty frames\n" +
                       AddListener(Property("toWorker"), "channelMessage", "onMessage") +
                       AddListener("        getlocal0\n", "enterFrame", "onFrame");
    std::string members = "    var toMain\n    var toWorker\n    var frames\n"
                          "    method onMessage(e:*) : void {\n        getlocal0\n        pushscope\n" +
                          Property("toMain") + "        pushstring \"echo \"\n" + Property("toWorker") +
                          "        callproperty receive, 0\n        add\n        callpropvoid send, 1\n"
                          "        returnvoid\n    }\n"
                          "    method onFrame(e:*) : void {\n        getlocal0\n        pushscope\n"
                          "        getlocal0\n" + Property("frames") + "        increment\n        setproperty frames\n" +
                          Property("frames") + "        pushbyte 3\n        ifne out\n" + Property("toMain") +
                          "        pushstring \"frame 3\"\n        callpropvoid send, 1\n"
                          "    out:\n        returnvoid\n    }\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    spec.frames = 2;
    return BuildMovie(spec);
}

// The main movie makes the worker `w` with a channel to it and one back, listens for its
// state and for messages, starts it and sends "ping" at once. When "frame 3" arrives it
// terminates the worker.
std::vector<uint8_t> EchoMainMovie()
{
    std::string ctor =
        "        getlocal0\n" + kDomain + ByteArrayOf(EchoWorkerMovie()) +
        "        callproperty createWorker, 1\n        setproperty w\n" +
        "        getlocal0\n" + Property("w") + Current() +
        "        callproperty createMessageChannel, 1\n        setproperty toMain\n" +
        "        getlocal0\n" + Current() + Property("w") +
        "        callproperty createMessageChannel, 1\n        setproperty toWorker\n" + Property("w") +
        "        pushstring \"toMain\"\n" + Property("toMain") + "        callpropvoid setSharedProperty, 2\n" +
        Property("w") + "        pushstring \"toWorker\"\n" + Property("toWorker") +
        "        callpropvoid setSharedProperty, 2\n" + AddListener(Property("w"), "workerState", "onState") +
        AddListener(Property("toMain"), "channelMessage", "onMain") + Property("w") + "        callpropvoid start, 0\n" +
        Property("toWorker") + "        pushstring \"ping\"\n        callpropvoid send, 1\n";
    std::string members =
        "    var w\n    var toMain\n    var toWorker\n"
        "    method onState(e:*) : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n"
        "        pushstring \"state \"\n" + Property("w") + "        getproperty state\n        add\n"
        "        callpropvoid trace, 1\n        returnvoid\n    }\n"
        "    method onMain(e:*) : void {\n        getlocal0\n        pushscope\n" + Property("toMain") +
        "        callproperty receive, 0\n        setlocal2\n" + Trace("        getlocal2\n") +
        "        getlocal2\n        pushstring \"frame 3\"\n        ifne out\n" +
        Trace(Property("w") + "        callproperty terminate, 0\n") + "    out:\n        returnvoid\n    }\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    return BuildMovie(spec);
}

TEST(WorkerEvents, StateAndMessageEventsAndFramesOfTheWorker)
{
    // The ping was sent before the worker ran: its event waits for the worker's first turn.
    std::vector<std::string> expected = {"state running", "echo ping", "frame 3", "true", "state terminated"};
    std::vector<std::string> lines = PlayUntilLines(EchoMainMovie(), expected.size());
    EXPECT_EQ(lines, expected) << Joined(lines);
}

// A worker that sends 0 to 4 and then "end" with a queue limit of 2, and marks "done" in
// its shared properties before the last send.
std::vector<uint8_t> FloodingWorkerMovie()
{
    std::string send;
    for (int i = 0; i < 5; ++i)
        send += Property("toMain") + "        pushbyte " + std::to_string(i) + "\n        pushbyte 2\n"
                "        callpropvoid send, 2\n";
    std::string ctor = FromShared("toMain") + send + Current() +
                       "        pushstring \"done\"\n        pushtrue\n        callpropvoid setSharedProperty, 2\n" +
                       Property("toMain") + "        pushstring \"end\"\n        pushbyte 2\n        callpropvoid send, 2\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, "    var toMain\n");
    return BuildMovie(spec);
}

TEST(WorkerEvents, AFullQueueHoldsTheSenderBack)
{
    // The worker cannot get past its third send before the main movie receives: after a
    // pause it has not marked "done"; once everything was received in order, it has.
    std::string receive = Trace("        getlocal2\n        pushtrue\n        callproperty receive, 1\n");
    std::string done = Trace("        getlocal1\n        pushstring \"done\"\n        callproperty getSharedProperty, 1\n");
    std::string ctor = kDomain + ByteArrayOf(FloodingWorkerMovie()) +
                       "        callproperty createWorker, 1\n        setlocal1\n"
                       "        getlocal1\n" + Current() + "        callproperty createMessageChannel, 1\n"
                       "        setlocal2\n"
                       "        getlocal1\n        pushstring \"toMain\"\n        getlocal2\n"
                       "        callpropvoid setSharedProperty, 2\n"
                       "        getlocal1\n        callpropvoid start, 0\n"
                       "        getlex \"kestrel.concurrent\"::Condition\n"
                       "        getlex \"kestrel.concurrent\"::Mutex\n        construct 0\n        construct 1\n"
                       "        setlocal3\n"
                       "        getlocal3\n        getproperty mutex\n        callpropvoid lock, 0\n"
                       "        getlocal3\n        pushshort 300\n        callpropvoid wait, 1\n"
                       "        getlocal3\n        getproperty mutex\n        callpropvoid unlock, 0\n" +
                       done + receive + receive + receive + receive + receive + receive + done +
                       "        getlocal1\n        callpropvoid terminate, 0\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor);
    std::vector<std::string> expected = {"undefined", "0", "1", "2", "3", "4", "end", "true"};
    std::vector<std::string> lines = PlayUntilLines(BuildMovie(spec), expected.size());
    EXPECT_EQ(lines, expected) << Joined(lines);
}

TEST(WorkerEvents, AClosedChannelHandsOutWhatItHeldAndTellsItsEnds)
{
    // A channel of the main movie to itself: closed with a message queued, it is closing
    // until the message was received. Both state changes arrive as events at the next frame.
    std::string state = Trace(Property("ch") + "        getproperty state\n");
    std::string ctor = "        getlocal0\n" + Current() + Current() +
                       "        callproperty createMessageChannel, 1\n        setproperty ch\n" +
                       AddListener(Property("ch"), "channelState", "onChannel") + Property("ch") +
                       "        pushstring \"x\"\n        callpropvoid send, 1\n" + Property("ch") +
                       "        callpropvoid close, 0\n" + state +
                       Trace(Property("ch") + "        callproperty receive, 0\n") + state + Property("ch") +
                       "        pushstring \"late\"\n        callpropvoid send, 1\n" +
                       Trace(Property("ch") + "        getproperty messageAvailable\n");
    std::string members = "    var ch\n"
                          "    method onChannel(e:*) : void {\n        getlocal0\n        pushscope\n" +
                          Trace("        pushstring \"event \"\n" + Property("ch") + "        getproperty state\n"
                                "        add\n") +
                          "        returnvoid\n    }\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    std::vector<std::string> expected = {"closing", "x", "closed", "false", "event closed", "event closed"};
    std::vector<std::string> lines = PlayUntilLines(BuildMovie(spec), expected.size());
    EXPECT_EQ(lines, expected) << Joined(lines);
}

} // namespace
