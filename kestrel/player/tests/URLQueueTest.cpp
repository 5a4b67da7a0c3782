// The player's URL queue: what a frame's scripts ask for is served at the frame's end, a newer
// request for the same receiver or the same missing target takes the older one's place, and
// script links run their functions only where they may.
#include <memory>
#include <string>
#include <vector>

#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/URLStream.h"

namespace {

// What a receiving object heard: "loaded" (a served load fails here: the test player has
// no transfers), "withdrawn", or nothing.
struct Receiver final : DataLoadListener {
    explicit Receiver(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
    void OnDataProgress(int64_t, int64_t) override {}
    void OnDataHTTPStatus(int32_t) override {}
    void OnDataLoaded(const std::string*) override {
        log->push_back(name + " loaded");
        if (then) then();
    }
    void Withdraw() override { log->push_back(name + " withdrawn"); }
    std::vector<std::string>* log;
    std::string name;
    std::function<void()> then;
};

struct ClipEvents final : LoaderListener {
    void OnLoaderEvent(const LoaderEvent& e) override {
        heard.push_back(std::string(e.method) + " " + (e.errorText ? e.errorText : "") + " " +
                        std::to_string(e.httpStatus));
        clips.push_back(e.clip);
    }
    std::vector<std::string> heard;
    std::vector<const ScriptThread*> clips;
};

class URLQueueTest : public PlayerTest {
protected:
    TestPlayer* Player(int32_t version) {
        movie_.version = version;
        TestPlayer* p = MakePlayer();
        p->SetRootMovie(&movie_);
        return p;
    }
    std::unique_ptr<URLRequest> Load(const std::string& name, const void* object, uint32_t kind = loadflags::kVariables,
                                     std::shared_ptr<Receiver>* keep = nullptr) {
        auto r = std::make_unique<URLRequest>();
        r->url = "http://127.0.0.1:1/" + name;
        r->kind = kind;
        r->targetObject = object;
        auto receiver = std::make_shared<Receiver>(&log, name);
        if (keep) *keep = receiver;
        r->loadTarget = LoadTarget::Object(receiver);
        return r;
    }
    std::unique_ptr<URLRequest> Into(const std::string& name, const std::string& target, uint32_t kind) {
        auto r = Load(name, nullptr, kind);
        r->hasTarget = true;
        r->target = target;
        return r;
    }

    TestMovie movie_{12};
    std::vector<std::string> log;
    int objectA = 0, objectB = 0;
};

TEST_F(URLQueueTest, ANewerRequestTakesTheOlderOnesPlaceByTheMoviesVersion) {
    struct Case {
        const char* what;
        int32_t version;
        bool sameObject;       // else the same missing target
        uint32_t kind;
        std::vector<std::string> heard;
    } cases[] = {
        {"one object, version 8", 8, true, loadflags::kVariables, {"first withdrawn", "second loaded"}},
        {"one object, version 7", 7, true, loadflags::kVariables, {"first loaded", "second loaded"}},
        {"one object, version 7, a sound", 7, true, loadflags::kSound, {"first withdrawn", "second loaded"}},
        {"one object, version 7, a streaming sound", 7, true, loadflags::kStreamSound,
         {"first withdrawn", "second loaded"}},
        {"one object, version 7, a sound layer", 7, true, loadflags::kSound | loadflags::kLayer,
         {"first loaded", "second loaded"}},
        {"one missing target, version 9", 9, false, 0, {"first withdrawn", "second loaded"}},
        {"one missing target, version 8", 8, false, 0, {"first loaded", "second loaded"}},
        {"one missing target, version 8, loaded into", 8, false, loadflags::kTargetPath,
         {"first withdrawn", "second loaded"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        TestPlayer* p = Player(c.version);
        if (c.sameObject) {
            EXPECT_TRUE(p->AddURLRequest(Load("first", &objectA, c.kind)));
            EXPECT_TRUE(p->AddURLRequest(Load("other", &objectB, c.kind)));
            EXPECT_TRUE(p->AddURLRequest(Load("second", &objectA, c.kind)));
        } else {
            EXPECT_TRUE(p->AddURLRequest(Into("first", "_level7", c.kind)));
            EXPECT_TRUE(p->AddURLRequest(Into("other", "_level8", c.kind)));
            EXPECT_TRUE(p->AddURLRequest(Into("second", "_level7", c.kind)));
        }
        p->ProcessURLQueue(false);
        std::vector<std::string> heard;
        for (const std::string& line : log)
            if (line.rfind("other", 0) != 0) heard.push_back(line);
        EXPECT_EQ(c.heard, heard);
        // Served in the order asked, the newer one at the older one's place.
        EXPECT_EQ(c.heard.back(), heard.back());
        EXPECT_EQ(0u, p->QueuedURLRequests());
    }
}

TEST_F(URLQueueTest, ATargetThatExistsIsLoadedIntoByEveryRequest) {
    TestPlayer* p = Player(9);
    ScriptPlayer here(p);
    p->clipFinder = [&here](const std::string& path, ScriptPlayer*) -> ScriptThread* {
        return path == "/here" ? &here : nullptr;
    };
    p->AddURLRequest(Into("first", "/here", loadflags::kTargetPath));
    p->AddURLRequest(Into("second", "/here", loadflags::kTargetPath));
    EXPECT_EQ(2u, p->QueuedURLRequests());
    p->clipFinder = nullptr;
    p->ProcessURLQueue(true);
}

TEST_F(URLQueueTest, HeaderBlocksOfEightKilobytesAreRefused) {
    TestPlayer* p = Player(10);
    auto fits = Load("fits", nullptr);
    fits->headers = std::string(8191, 'h');
    auto over = Load("over", nullptr);
    over->headers = std::string(8192, 'h');
    EXPECT_TRUE(p->AddURLRequest(std::move(fits)));
    EXPECT_FALSE(p->AddURLRequest(std::move(over)));
    EXPECT_EQ((std::vector<std::string>{"over withdrawn"}), log);
    EXPECT_EQ(1u, p->QueuedURLRequests());
    EXPECT_FALSE(p->AddURLRequest(nullptr));
    p->ProcessURLQueue(false);
    EXPECT_EQ((std::vector<std::string>{"over withdrawn", "fits loaded"}), log);
}

TEST_F(URLQueueTest, ALoadOfAURLLongerThan4094BytesIsNotMade) {
    TestPlayer* p = Player(10);
    for (const size_t length : {size_t(4094), size_t(4095)}) {
        auto r = Load(std::to_string(length), nullptr);
        r->url.resize(length, 'a');
        EXPECT_TRUE(p->AddURLRequest(std::move(r)));
    }
    p->ProcessURLQueue(false);
    EXPECT_EQ((std::vector<std::string>{"4094 loaded", "4095 withdrawn"}), log);
}

TEST_F(URLQueueTest, WhatAPassAddsWaitsForTheNextAndThrowingAwayTellsNothing) {
    TestPlayer* p = Player(10);
    std::shared_ptr<Receiver> first;
    p->AddURLRequest(Load("first", nullptr, loadflags::kVariables, &first));
    first->then = [&] { p->AddURLRequest(Load("later", nullptr)); };
    p->ProcessURLQueue(false);
    EXPECT_EQ((std::vector<std::string>{"first loaded"}), log);
    EXPECT_EQ(1u, p->QueuedURLRequests());
    p->ProcessURLQueue(true);
    EXPECT_EQ((std::vector<std::string>{"first loaded", "later withdrawn"}), log);
    EXPECT_EQ(0u, p->QueuedURLRequests());
}

TEST_F(URLQueueTest, ScriptLinksRunTheirFunctionOnlyWhereTheyMay) {
    TestPlayer* p = Player(10);
    p->texts = true;
    std::vector<std::string> console;
    p->consoleOutput = [&](const std::string& line) { console.push_back(line); };
    std::vector<std::string> calls;
    auto link = [&](const std::string& url, bool allowed) {
        auto r = std::make_unique<URLRequest>();
        r->action = URLRequest::kNavigate;
        r->url = url;
        r->allowAsFunction = allowed;
        r->callFunction = [&](const std::string& name, const std::string* argument) {
            calls.push_back(name + (argument ? "(\"" + *argument + "\")" : "()"));
        };
        p->AddURLRequest(std::move(r));
    };
    link("asfunction:show,a,b", true);
    link("  ASFunction:hide", true);
    link("asfunction:show,", true);
    link("asfunction:refused,x", false);
    p->ProcessURLQueue(false);
    EXPECT_EQ((std::vector<std::string>{"show(\"a,b\")", "hide()", "show(\"\")"}), calls);
    ASSERT_EQ(1u, console.size());
    EXPECT_EQ("msg 90 asfunction:refused,x", console[0]);
}

TEST_F(URLQueueTest, ARequestWhoseMovieWentFailsToItsReceiver) {
    TestPlayer* p = Player(10);
    auto movie = std::make_unique<ScriptPlayer>(p);
    auto data = Load("data", nullptr);
    data->SetRequester(movie.get());
    auto clip = Into("clip", "/box", loadflags::kTargetPath);
    clip->loadTarget = LoadTarget::Path("/box");
    auto events = std::make_shared<ClipEvents>();
    clip->record = new LoaderRecord;
    clip->record->listener = events;
    clip->SetRequester(movie.get());
    p->AddURLRequest(std::move(data));
    p->AddURLRequest(std::move(clip));
    movie.reset();
    p->ProcessURLQueue(false);
    EXPECT_EQ((std::vector<std::string>{"data loaded"}), log);
    EXPECT_EQ((std::vector<std::string>{"onLoadError IllegalRequest 0"}), events->heard);
}

// A clip load the sandbox refuses tells the loader of the clip it named, as does one whose movie
// went (looked up from the root then); a target that is not there is told as none.
TEST_F(URLQueueTest, ARefusedClipLoadNamesItsTargetToTheLoader) {
    TestPlayer* p = Player(9);
    auto asker = LoadedMovie(p, "http://h.example/asker.swf");
    auto holder = LoadedMovie(p, "http://h.example/holder.swf");
    ScriptPlayer* there = holder.get();
    std::vector<const ScriptPlayer*> lookedUpFrom;
    p->clipFinder = [&](const std::string& path, ScriptPlayer* from) -> ScriptThread* {
        lookedUpFrom.push_back(from);
        return path == "/holder" ? there : nullptr;
    };
    auto events = std::make_shared<ClipEvents>();
    auto load = [&](const char* target, const char* url, ScriptPlayer* requester) {
        auto r = Into("clip", target, loadflags::kTargetPath);
        r->url = url;
        r->loadTarget = LoadTarget::Path(target);
        r->record = new LoaderRecord;
        r->record->listener = events;
        r->SetRequester(requester);
        p->AddURLRequest(std::move(r));
        p->ProcessURLQueue(false);
    };
    load("/holder", "file:///movies/local.swf", asker.get());
    load("/nowhere", "file:///movies/local.swf", asker.get());
    auto gone = LoadedMovie(p, "http://h.example/gone.swf");
    {
        auto r = Into("clip", "/holder", loadflags::kTargetPath);
        r->loadTarget = LoadTarget::Path("/holder");
        r->record = new LoaderRecord;
        r->record->listener = events;
        r->SetRequester(gone.get());
        p->AddURLRequest(std::move(r));
        gone.reset();
        p->ProcessURLQueue(false);
    }
    EXPECT_EQ(events->heard, std::vector<std::string>(3, "onLoadError IllegalRequest 0"));
    EXPECT_EQ(events->clips, (std::vector<const ScriptThread*>{there, nullptr, there}));
    ASSERT_FALSE(lookedUpFrom.empty());
    EXPECT_EQ(lookedUpFrom.back(), nullptr);
    p->clipFinder = nullptr;
}

}  // namespace

// With the administrator's LocalFileReadDisable no request that names a local file is queued,
// also a relative one under a local root; the network and FSCommand links still are.
TEST_F(URLQueueTest, LocalFileReadDisableKeepsLocalFilesOutOfTheQueue) {
    TestPlayer* p = Player(9);
    globals->localFileReadDisable = true;
    p->basePath = "file:///movies/root.swf";
    const auto request = [&](const char* url) {
        auto r = Load("x", nullptr);
        r->url = url;
        return p->AddURLRequest(std::move(r));
    };
    EXPECT_FALSE(request("file:///etc/hostname"));
    EXPECT_FALSE(request("data.txt"));
    EXPECT_TRUE(request("http://127.0.0.1:1/d"));
    EXPECT_TRUE(request("FSCommand:fullscreen"));
    EXPECT_EQ(log, (std::vector<std::string>{"x withdrawn", "x withdrawn"}));
    globals->localFileReadDisable = false;
    EXPECT_TRUE(request("file:///etc/hostname"));
    p->ProcessURLQueue(true);
}

namespace {

// A transfer that starts and then waits.
class WaitingProvider : public URLStreamProvider {
public:
    using URLStreamProvider::URLStreamProvider;
    bool Start() override { return true; }
};

}  // namespace

// The loads the player makes itself, without the queue (import sources, sounds, a stream's
// download, symbol files), are held to LocalFileReadDisable as queued ones are: no transfer of
// a local file is made, and the receiver hears at once that the load failed.
TEST_F(URLQueueTest, LocalFileReadDisableHoldsForLoadsMadeWithoutTheQueue) {
    TestPlayer* p = Player(9);
    int made = 0;
    p->streamProviderFactory = [&made](CorePlayer* player, URLStreamCallback* cb) {
        ++made;
        return new WaitingProvider(player, cb);
    };
    p->basePath = "file:///movies/root.swf";
    const auto load = [&](const char* url) {
        return p->LoadURL(url, LoadTarget::Object(std::make_shared<Receiver>(&log, url)), loadflags::kVariables,
                          nullptr) != nullptr;
    };
    globals->localFileReadDisable = true;
    EXPECT_FALSE(load("file:///etc/hostname"));
    EXPECT_EQ(p->LoadImportSource("shared.swf", "file:///movies/root.swf", nullptr, nullptr), -1);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"file:///etc/hostname loaded"}));
    EXPECT_TRUE(load("http://127.0.0.1:1/d"));
    EXPECT_EQ(made, 1);
    globals->localFileReadDisable = false;
    EXPECT_TRUE(load("file:///etc/hostname"));
    EXPECT_EQ(made, 2);
}

namespace {

// A halted player serves nothing its movies asked for: the queue is dropped with the quit, in
// the first service, and what is asked for later is dropped at the next one.
TEST_F(URLQueueTest, AHaltedPlayerDropsItsQueueAndQuits) {
    RecordingTimeline* timeline = nullptr;
    TestPlayer* p = StartedPlayer(movie_, timeline);
    ASSERT_TRUE(p->AddURLRequest(Load("first", &objectA)));
    ASSERT_TRUE(p->AddURLRequest(Into("second", "_level3", 0)));
    p->halted = true;
    p->ServeAt(1100);
    EXPECT_EQ(log, (std::vector<std::string>{"first withdrawn", "second withdrawn"}));
    EXPECT_EQ(p->commands, std::vector<std::string>{"quit"});
    EXPECT_EQ(0u, p->QueuedURLRequests());
    log.clear();
    ASSERT_TRUE(p->AddURLRequest(Load("late", &objectB)));
    p->ServeAt(1200);
    EXPECT_EQ(log, std::vector<std::string>{"late withdrawn"});
    EXPECT_EQ(p->commands.size(), 1u);
    // Served directly, the queue of a halted player is dropped too.
    log.clear();
    ASSERT_TRUE(p->AddURLRequest(Load("direct", &objectA)));
    p->ProcessURLQueue(false);
    EXPECT_EQ(log, std::vector<std::string>{"direct withdrawn"});
}

}  // namespace

namespace {

// A clip the asking code may not script counts as missing: a later request into it takes the
// earlier one's place, as for a clip that is not there. One of its own domain is loaded into by
// every request.
TEST_F(URLQueueTest, ATargetTheCallerMayNotScriptCountsAsMissing) {
    struct Case {
        const char* clipURL;
        std::vector<std::string> heard;
    } cases[] = {
        {"http://other.example/clip.swf", {"first withdrawn", "second loaded"}},
        {"http://h.example/clip.swf", {"first loaded", "second loaded"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clipURL);
        log.clear();
        TestPlayer* p = Player(9);
        auto asker = LoadedMovie(p, "http://h.example/asker.swf");
        auto shown = LoadedMovie(p, c.clipURL);
        ScriptPlayer* there = shown.get();
        p->clipFinder = [there](const std::string& path, ScriptPlayer*) -> ScriptThread* {
            return path == "/there" ? there : nullptr;
        };
        for (const char* name : {"first", "second"}) {
            auto r = Into(name, "/there", 0);
            r->SetRequester(asker.get());
            EXPECT_TRUE(p->AddURLRequest(std::move(r)));
        }
        p->ProcessURLQueue(false);
        EXPECT_EQ(c.heard, log);
        p->clipFinder = nullptr;
    }
}

}  // namespace

namespace {

// Several frames due in one service (a stream sound ahead of its timeline): what the first
// frame asks for waits until the last one has run, and is then served in the same service.
TEST_F(URLQueueTest, WhatSeveralDueFramesAskForIsServedOnceTheyAllRan) {
    struct Asking : RecordingTimeline {
        using RecordingTimeline::RecordingTimeline;
        void AdvanceFrame() override {
            RecordingTimeline::AdvanceFrame();
            if (ask) player->AddURLRequest(std::move(ask));
            queuedAtFrame.push_back(player->QueuedURLRequests());
        }
        std::unique_ptr<URLRequest> ask;
        std::vector<size_t> queuedAtFrame;
    };
    FakeSoundOutput output;
    output.playing = output.hasSound = true;
    globals->soundOutput = &output;
    globals->fps60 = false;
    TestPlayer* p = Player(10);
    p->now.store(1000);
    Asking timeline(p);
    timeline.sound = true;
    timeline.soundState.hasBuffer = timeline.soundState.hasData = true;
    timeline.soundState.samplesPerBlock = 1152;
    timeline.soundState.rateIndex = 3;
    timeline.soundState.reachedFrame = 3;
    timeline.ask = Load("asked", &objectA);
    p->AddTimeline(&timeline);
    p->AddStreamSoundTimeline(&timeline);
    p->OnMovieStart();
    p->ServeAt(1001);
    EXPECT_EQ(timeline.queuedAtFrame, (std::vector<size_t>{1, 1, 1}));
    EXPECT_EQ(p->QueuedURLRequests(), 0u);
    EXPECT_EQ(log, std::vector<std::string>{"asked loaded"});
    p->RemoveStreamSoundTimeline(&timeline);
    p->RemoveTimeline(&timeline);
    globals->soundOutput = nullptr;
}

}  // namespace
