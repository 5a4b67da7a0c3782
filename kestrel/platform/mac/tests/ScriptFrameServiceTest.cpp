// The services of a player whose movie runs the newer script language, driven one at a time:
// what a service between frames runs, and where a frame's work stands against it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/api/tests/support/BitmapScript.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/avm1/natives/SharedObjectNatives.h"
#include "kestrel/net/storage/SharedObjectHome.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"

namespace script_frame_service_test {

namespace so = kestrel_api_test::bitmap_script;
using kestrel_api_test::Str;
using kestrel_api_test::Trace;

constexpr char kMovieUrl[] = "http://a.example/movie.swf";

class ScriptFrameService : public LoadingPlayer {
protected:
    ScriptFrameService()
    {
        // Both languages store in the case's folder, in the one list they share.
        auto home = std::make_shared<SharedObjectHome>(folder_.path() + "/storage");
        scripts_.List().sharedObjects = home;
        avm1::SetSharedObjectHome(scripts_.Actions().Interp(), home);
    }
    ~ScriptFrameService() override
    {
        if (started_) {
            player_.RemoveTimeline(&frames_);
            player_.SetRootMovie(nullptr);
        }
    }
    // The movie's first frame, then its timing started; no service has run yet.
    void Start(const std::vector<uint8_t>& movie)
    {
        Play(movie, kMovieUrl);
        scripts_.Hook(frames_);
        player_.SetRootMovie(&link_);
        player_.AddTimeline(&frames_);
        player_.OnMovieStart();
        started_ = true;
    }

    MovieLink link_{file_.movie, kMovieUrl};
    int framesPlayed_ = 1;
    FrameLink frames_{scripts_.List(), file_.movie, framesPlayed_, -1};
    bool started_ = false;
};

// Listeners of the document object that trace the event's type and the frame the object shows.
std::string FrameListeners(std::string* members)
{
    std::string ctor;
    for (const char* type : {"enterFrame", "exitFrame"}) {
        ctor += "        getlocal0\n" + Str(type) + "        getlocal0\n        getproperty on" + type +
                "\n        callpropvoid addEventListener, 2\n";
        *members += std::string("    method on") + type + "(e:*) : void {\n        getlocal0\n        pushscope\n" +
                    "        findpropstrict trace\n" + Str(type) +
                    "        getlocal0\n        getproperty currentFrame\n        callpropvoid trace, 2\n"
                    "        returnvoid\n    }\n";
    }
    return ctor;
}

// A timer that fires between frames asks for more room than the domain has: the answer comes
// with the shared objects' work of the next frame, once that frame's scripts and "exitFrame" ran.
TEST_F(ScriptFrameService, StorageAskedForBetweenFramesIsAnsweredAfterTheNextFrame)
{
    std::string members = "    var so\n"
                          "    method onTick(e:*) : void {\n        getlocal0\n        pushscope\n" +
                          so::Store(1, "        getlocal0\n        getproperty so\n") + so::Get(1, "data") +
                          so::Int(1) + "        setproperty v\n" + Trace(so::Call(1, "flush", so::Int(500000), 1)) +
                          "        returnvoid\n    }\n"
                          "    method onStatus(e:*) : void {\n        getlocal0\n        pushscope\n" +
                          Trace(Str("netStatus ") + "        getlocal1\n        getproperty info\n"
                                                    "        getproperty code\n        add\n") +
                          "        returnvoid\n    }\n";
    std::string ctor = FrameListeners(&members) +
                       so::Store(1, "        getlex \"kestrel.net\"::SharedObject\n" + Str("order") +
                                        "        callproperty getLocal, 1\n") +
                       "        getlocal0\n        getlocal1\n        setproperty so\n" +
                       so::Void(1, "addEventListener",
                                Str("netStatus") + "        getlocal0\n        getproperty onStatus\n", 2) +
                       kestrel_api_test::TimerWithTickListener(1, 1) + so::Void(1, "start", "", 0);
    kestrel_api_test::MovieSpec spec;
    spec.rate88 = 1 << 6; // a frame every four seconds
    spec.frames = 2;
    spec.source = kestrel_api_test::DocumentSource(ctor, members);
    Start(kestrel_api_test::BuildMovie(spec));
    ASSERT_EQ(traces, (std::vector<std::string>{"exitFrame 1"}));

    // The timer is due a millisecond after it started, and fires from the second pass over the
    // timers on.
    for (int service = 0; service < 10 && traces.size() < 2; ++service) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        player_.DoPlay(true);
    }
    ASSERT_EQ(framesPlayed_, 1);
    ASSERT_EQ(traces, (std::vector<std::string>{"exitFrame 1", "pending"}));
    player_.DoPlay(false);
    EXPECT_EQ(framesPlayed_, 2);
    EXPECT_EQ(traces, (std::vector<std::string>{"exitFrame 1", "pending", "enterFrame 2", "exitFrame 2",
                                                "netStatus SharedObject.Flush.Failed"}));
}

}  // namespace script_frame_service_test
