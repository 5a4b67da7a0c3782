// What the view hands out for stage video, canvases and decoders (the display context first,
// the window's client after it), its plane list, and the full-screen news it gives a movie's
// scripts of either language.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/media/video/VideoCodec.h"
#include "kestrel/platform/host/ProfilerState.h"
#include "kestrel/platform/mac/CPUVideoPlane.h"
#include "kestrel/platform/mac/PlatformPlayer.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/platform/mac/tests/Avm1Movies.h"
#include "kestrel/platform/mac/tests/ViewedMovie.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

using coreplayer::View;
using coreplayer::VideoPlaneNode;
using kestrel::testing::ScratchFolder;

// Stand-ins the calls are compared against; never dereferenced.
char gContextDecoder, gClientDecoder, gStreamDecoder, gContextCanvas, gClientCanvas, gVideoObject;
// Turns the address of one of the chars above into a pointer of the type a call returns. Distinct
// chars have distinct addresses, so two marks compare equal exactly when they stand for the same
// source.
template <class T>
T* Mark(char& c)
{
    return reinterpret_cast<T*>(&c);
}

// A display context that says what it was asked and answers what the case tells it to.
class RecordingContext final : public DisplayContext {
public:
    // The log is borrowed from the fixture and shared with the client, so one list shows in which
    // order the two were asked.
    explicit RecordingContext(std::vector<std::string>* log) : DisplayContext(nullptr), log_(log) {}
    // The calls that answer null, false or nothing here write no log line, so a case's log holds
    // requests for canvases, planes, decoders and video objects, and releases of planes.
    Canvas* GetCanvas() override { return nullptr; }
    void SetDisplaySize(DisplaySize) override {}
    bool BltFullFrameToScreen() override { return false; }
    Canvas* CreateCanvas(int32_t, int32_t, uint32_t, uint32_t) override
    {
        log_->push_back("context canvas");
        return Mark<Canvas>(gContextCanvas);
    }
    // The request is logged before the answer is known, so a refusal, which is a null plane, still
    // shows up as "context plane".
    coreplayer::VideoPlane* CreateHardwareVideoPlane(coreplayer::VideoPlaneOwner*) override
    {
        log_->push_back("context plane");
        return plane;
    }
    // Logs the position the view passes, which is how the cases tell which place in the list was
    // given up and in what order.
    void ReleaseVideoPlane(int32_t index) override { log_->push_back("release " + std::to_string(index)); }
    void* CreatePlatformVideoObject(int32_t, int32_t) override
    {
        log_->push_back("context object");
        return &gVideoObject;
    }
    // The suffix tells the two kinds of request apart: codec 7 logs as "context decoder 7 only"
    // when just the context may answer and as "context decoder 7" otherwise.
    KestrelVideo::VideoCodec* CreateVideoDecoder(int32_t codec, bool contextOnly) override
    {
        log_->push_back("context decoder " + std::to_string(codec) + (contextOnly ? " only" : ""));
        return decoder ? Mark<KestrelVideo::VideoCodec>(gContextDecoder) : nullptr;
    }
    // Does not look at the decoder switch and always answers, so a null stream decoder from the
    // view means the view did not ask this context.
    KestrelVideo::VideoCodec* CreateStreamVideoDecoder(int32_t) override
    {
        log_->push_back("context stream decoder");
        return Mark<KestrelVideo::VideoCodec>(gStreamDecoder);
    }
    // Both answers start as refusals. A case sets them after installing the context, through the
    // pointer InstallContext returns.
    coreplayer::VideoPlane* plane = nullptr;
    bool decoder = false;

private:
    std::vector<std::string>* log_;
};

// The window's side of the view. It answers each canvas and decoder request it gets, so a null
// result in a case means that the view did not turn to it.
class RecordingClient final : public coreplayer::ViewClient {
public:
    explicit RecordingClient(std::vector<std::string>* log) : log_(log) {}
    Canvas* CreateCaptureCanvas(uint32_t, int32_t, int32_t, uint32_t) override
    {
        log_->push_back("client canvas");
        return Mark<Canvas>(gClientCanvas);
    }
    KestrelVideo::VideoCodec* CreateVideoDecoder(int32_t codec) override
    {
        log_->push_back("client decoder " + std::to_string(codec));
        return Mark<KestrelVideo::VideoCodec>(gClientDecoder);
    }

private:
    std::vector<std::string>* log_;
};

// Each case starts with a client but no display context, which lets it check the view's answers
// before and after InstallContext. The view has no screen, so nothing here depends on drawing.
class ViewVideoPlanes : public PlayerTest {
protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        player_ = MakePlayer();
        view_ = std::make_unique<View>(player_, nullptr);
        view_->SetViewClient(std::make_unique<RecordingClient>(&log_));
    }
    void TearDown() override
    {
        // The view was built on the player, so it goes before the base class tears its own things
        // down.
        view_.reset();
        PlayerTest::TearDown();
    }
    // Hands a new context to the view and returns the same pointer so the case can change what it
    // answers later. From this call on the view asks the context first.
    RecordingContext* InstallContext()
    {
        auto* context = new RecordingContext(&log_);
        view_->SetDisplayContext(context);
        return context;
    }
    // Returns what was logged since the last call and leaves the log empty, so each comparison
    // covers just the requests made in between. Comparing with an empty Log proves that nobody was
    // asked.
    std::vector<std::string> Take() { return std::exchange(log_, {}); }

    // Declared before view_ and so destroyed after it; the client and the context write through
    // its address.
    std::vector<std::string> log_;
    TestPlayer* player_ = nullptr;
    std::unique_ptr<View> view_;
};

using Log = std::vector<std::string>;

TEST_F(ViewVideoPlanes, CanvasesComeFromTheContextThenTheClientForCaptures)
{
    // Without a context, a plain canvas has no source: the client is not even asked, as the empty
    // log shows. The sub-canvas flag is what opens the way to the client.
    EXPECT_EQ(view_->CreateCanvas(8, 8, 1, 0), nullptr);
    EXPECT_EQ(Take(), Log{});
    EXPECT_EQ(view_->CreateCanvas(8, 8, 1, Canvas::kFlagSubCanvas), Mark<Canvas>(gClientCanvas));
    EXPECT_EQ(Take(), Log{"client canvas"});
    InstallContext();
    EXPECT_EQ(view_->CreateCanvas(8, 8, 1, Canvas::kFlagSubCanvas), Mark<Canvas>(gContextCanvas));
    EXPECT_EQ(view_->CreateCanvas(8, 8, 1, 0), Mark<Canvas>(gContextCanvas));
    // Two requests, one with the flag and one without, and two context lines: once a context
    // answers, the client is left out of both.
    EXPECT_EQ(Take(), (Log{"context canvas", "context canvas"}));
}

TEST_F(ViewVideoPlanes, DecodersComeFromTheContextThenTheClient)
{
    // Without a context only the client can answer, and only when it may.
    EXPECT_EQ(view_->CreateVideoDecoder(KestrelVideo::kCodecH264, true), nullptr);
    // The named codec arrives at the client as 7, which is why the later calls and the expected
    // log lines use the plain number.
    EXPECT_EQ(view_->CreateVideoDecoder(KestrelVideo::kCodecH264, false), Mark<KestrelVideo::VideoCodec>(gClientDecoder));
    // Stream decoders and platform video objects have no fallback to the client. Both come back
    // null without a context, and neither leaves a line in the log.
    EXPECT_EQ(view_->CreateStreamVideoDecoder(KestrelVideo::kCodecH264), nullptr);
    EXPECT_EQ(view_->CreatePlatformVideoObject(1, 0), nullptr);
    EXPECT_EQ(Take(), Log{"client decoder 7"});

    // The new context refuses decoders until its switch is set, so the next two calls exercise the
    // refusal path.
    RecordingContext* context = InstallContext();
    EXPECT_EQ(view_->CreateVideoDecoder(7, true), nullptr);
    EXPECT_EQ(view_->CreateVideoDecoder(7, false), Mark<KestrelVideo::VideoCodec>(gClientDecoder));
    // The first request ends with the context's refusal because it was for the context only. The
    // second goes on to the client after the same refusal, which gives the last two lines in that
    // order.
    EXPECT_EQ(Take(), (Log{"context decoder 7 only", "context decoder 7", "client decoder 7"}));
    context->decoder = true;
    EXPECT_EQ(view_->CreateVideoDecoder(7, false), Mark<KestrelVideo::VideoCodec>(gContextDecoder));
    EXPECT_EQ(view_->CreateStreamVideoDecoder(7), Mark<KestrelVideo::VideoCodec>(gStreamDecoder));
    EXPECT_EQ(view_->CreatePlatformVideoObject(1, 0), &gVideoObject);
    EXPECT_EQ(Take(), (Log{"context decoder 7", "context stream decoder", "context object"}));

    // The administrator keeps planes on the processor: the context's hardware is not asked
    // for what only it could give.
    globals->hwVideoPlanesDisabled = true;
    // The context is made to refuse again so that the ordinary request below has to fall through
    // to the client.
    context->decoder = false;
    EXPECT_EQ(view_->CreateVideoDecoder(7, true), nullptr);
    EXPECT_EQ(view_->CreateStreamVideoDecoder(7), nullptr);
    EXPECT_EQ(view_->CreatePlatformVideoObject(1, 0), nullptr);
    EXPECT_EQ(view_->CreateVideoDecoder(7, false), Mark<KestrelVideo::VideoCodec>(gClientDecoder));
    // Four requests leave two lines. The context-only decoder, the stream decoder and the video
    // object are turned down before the context hears of them, while the ordinary decoder request
    // still asks the context and then the client.
    EXPECT_EQ(Take(), (Log{"context decoder 7", "client decoder 7"}));
}

TEST_F(ViewVideoPlanes, PlanesComeFromTheContextElseTheViewCompositesThem)
{
    // A plane the view makes itself belongs to the caller, hence the unique_ptr. It knows its view
    // and, with hardware planes allowed, carries no debug marks.
    std::unique_ptr<coreplayer::VideoPlane> software(view_->CreateVideoPlane());
    auto* cpu = dynamic_cast<coreplayer::CPUVideoPlane*>(software.get());
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu->GetView(), view_.get());
    EXPECT_FALSE(cpu->debugMarks);

    RecordingContext* context = InstallContext();
    // This plane lives on the stack, so the pointer the view passes through is only compared and
    // must not be put in a unique_ptr.
    coreplayer::CPUVideoPlane hardware(nullptr);
    context->plane = &hardware;
    EXPECT_EQ(view_->CreateVideoPlane(), &hardware);
    EXPECT_EQ(Take(), Log{"context plane"});
    // A context without planes of its own leaves them to the view.
    context->plane = nullptr;
    // The context is asked first and answers null, then the view makes a software plane: the log
    // line and the new CPUVideoPlane together show both steps.
    std::unique_ptr<coreplayer::VideoPlane> fallback(view_->CreateVideoPlane());
    EXPECT_NE(dynamic_cast<coreplayer::CPUVideoPlane*>(fallback.get()), nullptr);
    EXPECT_EQ(Take(), Log{"context plane"});

    globals->hwVideoPlanesDisabled = true;
    // The context has a plane to offer again, so the empty log below shows that the setting
    // stopped the request and not a refusal. The software plane made in its place has its debug
    // marks on.
    context->plane = &hardware;
    std::unique_ptr<coreplayer::VideoPlane> kept(view_->CreateVideoPlane());
    auto* marked = dynamic_cast<coreplayer::CPUVideoPlane*>(kept.get());
    ASSERT_NE(marked, nullptr);
    EXPECT_TRUE(marked->debugMarks);
    EXPECT_EQ(Take(), Log{});
}

TEST_F(ViewVideoPlanes, ThePlaneListIsSearchedAndRemovedFrom)
{
    RecordingContext* context = InstallContext();
    (void)context;
    // Only the addresses of these ints matter, as keys for the two lookups; their values are not
    // set or read.
    int owners[3], sources[3];
    VideoPlaneNode nodes[3];
    coreplayer::CPUVideoPlane planes[3] = {coreplayer::CPUVideoPlane(nullptr), coreplayer::CPUVideoPlane(nullptr),
                                           coreplayer::CPUVideoPlane(nullptr)};
    for (int i = 0; i < 3; ++i) {
        nodes[i].owner = &owners[i];
        nodes[i].source = &sources[i];
        nodes[i].plane = &planes[i];
        // Each node goes in front of the earlier ones. After the loop the list reads nodes 2, 1,
        // 0, so index 0 is the last one added.
        view_->AddVideoPlane(&nodes[i]);
    }
    EXPECT_EQ(view_->planeCount, 3);
    // The newest first.
    EXPECT_EQ(view_->GetVideoPlaneAt(0), &nodes[2]);
    EXPECT_EQ(view_->GetVideoPlaneAt(2), &nodes[0]);
    // An index past the end or below zero gives null, so a caller can walk the list upward until
    // it gets null.
    EXPECT_EQ(view_->GetVideoPlaneAt(3), nullptr);
    EXPECT_EQ(view_->GetVideoPlaneAt(-1), nullptr);
    EXPECT_EQ(view_->FindVideoPlane(&owners[1]), &nodes[1]);
    EXPECT_EQ(view_->FindVideoPlaneBySource(&sources[0]), &nodes[0]);
    // Owners and sources are separate keys: an address known as a source is not found when asked
    // for as an owner.
    EXPECT_EQ(view_->FindVideoPlane(&sources[0]), nullptr);

    // Fills the software pass's slots in list order: slot 0 holds plane 2, slot 1 plane 1 and slot
    // 2 plane 0.
    for (int i = 0; i < 3; ++i) view_->cpuPlanes[size_t(i)] = &planes[2 - i];
    // Cleared first, so that finding it set afterwards can only come from the removal.
    view_->planesChanged = false;
    view_->RemoveVideoPlane(&nodes[1]);
    // Node 1 sat at index 1, so the context is told to release position 1. The slot holding plane
    // 1 is emptied and slot 0 keeps its plane.
    EXPECT_EQ(Take(), Log{"release 1"});
    EXPECT_EQ(view_->cpuPlanes[1], nullptr);
    EXPECT_EQ(view_->cpuPlanes[0], &planes[2]);
    EXPECT_EQ(view_->planeCount, 2);
    EXPECT_TRUE(view_->planesChanged);
    // Node 0 moves up from index 2 to index 1 once the middle node is out.
    EXPECT_EQ(view_->GetVideoPlaneAt(1), &nodes[0]);
    EXPECT_EQ(view_->FindVideoPlane(&owners[1]), nullptr);
    // A node of no list: nothing happens.
    view_->RemoveVideoPlane(&nodes[1]);
    EXPECT_EQ(Take(), Log{});
    EXPECT_EQ(view_->planeCount, 2);

    view_->planesChanged = false;
    // Passing false still marks the planes as changed.
    view_->InvalidateVideoPlanes(false);
    EXPECT_TRUE(view_->planesChanged);
}

// A player reset takes every plane off the view: the display context releases them from the
// last, the software pass forgets them, and the list is empty.
TEST_F(ViewVideoPlanes, AResetClearsThePlaneList)
{
    InstallContext();
    VideoPlaneNode nodes[3];
    coreplayer::CPUVideoPlane planes[3] = {coreplayer::CPUVideoPlane(nullptr), coreplayer::CPUVideoPlane(nullptr),
                                           coreplayer::CPUVideoPlane(nullptr)};
    for (int i = 0; i < 3; ++i) {
        // Neither owner nor source is set, since taking a node off the list does not need them.
        nodes[i].plane = &planes[i];
        view_->AddVideoPlane(&nodes[i]);
        view_->cpuPlanes[size_t(i)] = &planes[2 - i];
    }
    view_->planesChanged = false;
    view_->ClearVideoPlanes();
    // With three planes the positions go 2, 1, 0, each being the last one still listed at that
    // moment.
    EXPECT_EQ(Take(), (Log{"release 2", "release 1", "release 0"}));
    EXPECT_EQ(view_->planeCount, 0);
    EXPECT_EQ(view_->GetVideoPlaneAt(0), nullptr);
    EXPECT_TRUE(view_->planesChanged);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(view_->cpuPlanes[size_t(i)], nullptr);
        // Clearing also unlinks each node, so nodes[0] can go into another view's list further
        // down.
        EXPECT_EQ(nodes[i].next, nullptr);
    }

    // The second half reaches the clearing through the player's own reset instead of calling the
    // view, which shows that ResetPlayer does it for the view it was given.
    auto* player = new PlatformPlayer(globals.get(), gc.get(), nullptr);
    {
        View shown(player, nullptr);
        player->SetView(&shown);
        shown.AddVideoPlane(&nodes[0]);
        player->ResetPlayer(false);
        EXPECT_EQ(shown.planeCount, 0);
        EXPECT_EQ(shown.GetVideoPlaneAt(0), nullptr);
        // The player must let go of the view before the block ends, because the view is a local
        // and is destroyed there while the player lives on until its shutdown.
        player->SetView(nullptr);
    }
    player->Shutdown();
    delete player;
}

// Presenting the frame's dirty rectangles is timed as one profiler section per call, with or
// without rectangles and whether or not a context could be made for them.
TEST_F(ViewVideoPlanes, PresentingDirtyRectanglesIsATimedProfilerSection)
{
    const SRECT rects[2] = {SRECT::Make(0, 10, 0, 10), SRECT::Make(20, 30, 20, 30)};
    // The section can be looked up once it has been entered, so one call is made before the
    // search. That call has no rectangles and still creates the section.
    view_->UpdateDirtyScreen(0, rects);
    const ProfilerCounter* section = FindProfilerCounter(View::kUpdateDirtyScreenSection);
    ASSERT_NE(section, nullptr);
    // The call above is already in the count, so the check is on the difference: two more calls,
    // one with two rectangles and one with none, must add two.
    const int32_t before = section->count.load();
    view_->UpdateDirtyScreen(2, rects);
    view_->UpdateDirtyScreen(0, rects);
    EXPECT_EQ(section->count.load(), before + 2);
    // A depth of zero means each entry into the section was matched by leaving it, on the path
    // without rectangles too.
    EXPECT_EQ(section->depth.load(), 0);
}

// A paused player's window still gets its first picture: the first dirty rectangle reaches the
// window, the later ones wait for the player to go on; presenting a rectangle counts as that
// first picture as well.
TEST_F(ViewVideoPlanes, APausedViewHandsTheWindowOnlyItsFirstPicture)
{
    // Reports the same two rectangles at each call, since ClearDirtyRects does nothing. Two passes
    // over it therefore offer four rectangles, with left edges 0, 20, 0, 20.
    struct FixedScreen final : coreplayer::ViewScreen {
        void SetTargetCanvas(Canvas*) override {}
        void InvalidateAll() override {}
        void UpdateScreen() override {}
        int CollectDirtyRects(SRECT* rects) override
        {
            rects[0] = SRECT::Make(0, 10, 0, 10);
            rects[1] = SRECT::Make(20, 30, 20, 30);
            return 2;
        }
        void ClearDirtyRects() override {}
    };
    struct InvalidatedClient final : coreplayer::ViewClient {
        explicit InvalidatedClient(std::vector<int32_t>* at) : at(at) {}
        // The left edge is enough to tell the two rectangles apart: 0 for the first and 20 for the
        // second.
        void InvalidateRect(const SRECT* rect) override { at->push_back(rect->xmin); }
        std::vector<int32_t>* at;
    };
    struct Case {
        bool presentFirst;
        bool paused;
        std::vector<int32_t> invalidated;
    };
    // Paused with nothing shown, the first of the four rectangles goes through and the other three
    // wait. Paused after a picture was presented, none goes through. A running player passes on
    // all four in either case.
    const Case cases[] = {
        {false, true, {0}},
        {true, true, {}},
        {false, false, {0, 20, 0, 20}},
        {true, false, {0, 20, 0, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.presentFirst ? "presented first" : "nothing shown") + (c.paused ? ", paused" : ""));
        // A new player for each case, because redrawOnce must start out true and both presenting
        // and invalidating can use it up.
        TestPlayer* player = MakePlayer();
        FixedScreen screen;
        std::vector<int32_t> invalidated;
        {
            View view(player, &screen);
            view.SetViewClient(std::make_unique<InvalidatedClient>(&invalidated));
            EXPECT_TRUE(player->redrawOnce);
            if (c.presentFirst) {
                const SRECT shown = SRECT::Make(0, 10, 0, 10);
                view.UpdateDirtyScreen(1, &shown);
                EXPECT_FALSE(player->redrawOnce);
            }
            player->paused = c.paused;
            view.InvalidateDirtyRects();
            // The second pass shows that the allowance for the first picture is spent once and not
            // once per call.
            view.InvalidateDirtyRects();
            EXPECT_EQ(invalidated, c.invalidated);
            player->paused = false;
        }
    }
}

// The window's switch reaches the movie's scripts through the view, whichever language they are in.
class ViewFullScreen : public PlayerTest {
protected:
    // Writes the movie to the scratch folder and plays it from there. A failed ASSERT leaves just
    // this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    void Open(const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE(dir_.made());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the movie is read back from the same path.
        std::ofstream(dir_ / "movie.swf", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // Open answers with an empty string when the movie loaded; otherwise the reason it gives
        // appears in the failure message.
        ASSERT_EQ(movie_.Open(globals.get(), gc.get(), dir_ / "movie.swf",
                              [this](const std::string& line) { trace_.push_back(line); }),
                  "");
        // Set after Open because the view is created there. Without this hook the view's news
        // would not reach the scripts.
        movie_.view->fullScreenToScripts = [this](bool on, bool interactive) {
            movie_.playback->Scripts().FullScreenChanged(on, interactive);
        };
    }
    void TearDown() override
    {
        // Closed here and not left to the destructor: trace_ is destroyed before movie_, and the
        // player inside uses the base class's globals and collector.
        movie_.Close();
        PlayerTest::TearDown();
    }
    ScratchFolder dir_;
    shelltest::ViewedMovie movie_;
    std::vector<std::string> trace_;
};

TEST_F(ViewFullScreen, ActionScript2StageListenersHearOnFullScreen)
{
    namespace at = avm1test;
    auto add = [](at::Code a, at::Code b) { return at::Op2(std::move(a), std::move(b), avm1::kActionAdd2); };
    // The script makes an object with an onFullScreen method that traces its argument, then
    // registers the object with Stage. Adding the boolean to a string turns it into the words true
    // and false seen in the trace.
    const at::Code script = at::Seq({at::Let("l", at::New("Object", {})),
                                     at::Put(at::Var("l"), at::S("onFullScreen"),
                                             at::Fn({"on"}, at::Out(add(at::S("onFullScreen "), at::Var("on"))))),
                                     at::Do(at::Call(at::Var("Stage"), "addListener", {at::Var("l")}))});
    ASSERT_NO_FATAL_FAILURE(Open(avm1movies::ToneMovie(script, 2)));
    movie_.view->OnFullScreenChanged(true, false);
    movie_.view->OnFullScreenChanged(false, false);
    EXPECT_EQ(trace_, (std::vector<std::string>{"onFullScreen true", "onFullScreen false"}));
}

TEST_F(ViewFullScreen, ActionScript3StageHearsTheFullScreenEvents)
{
    // Assembles one addEventListener call on the stage: the event's name and the method taken from
    // the document object are pushed as its two arguments.
    auto listen = [](const char* type, const char* method) {
        return std::string("        getlocal0\n        getproperty stage\n        pushstring \"") + type +
               "\"\n        getlocal0\n        getproperty " + method +
               "\n        callpropvoid addEventListener, 2\n";
    };
    // onFull traces three values, which come out on one line separated by spaces, such as
    // "fullScreen true true" for full screen with the keyboard. onAccepted traces a single word.
    const std::string handlers = "    method onFull(e:*) : void {\n        getlocal0\n        pushscope\n"
                                 "        findpropstrict trace\n        pushstring \"fullScreen\"\n"
                                 "        getlocal1\n        getproperty fullScreen\n"
                                 "        getlocal1\n        getproperty interactive\n"
                                 "        callpropvoid trace, 3\n        returnvoid\n    }\n"
                                 "    method onAccepted(e:*) : void {\n        getlocal0\n        pushscope\n"
                                 "        findpropstrict trace\n        pushstring \"accepted\"\n"
                                 "        callpropvoid trace, 1\n        returnvoid\n    }\n";
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(
        listen("fullScreen", "onFull") + listen("fullScreenInteractiveAccepted", "onAccepted"), handlers);
    spec.frames = 2;
    ASSERT_NO_FATAL_FAILURE(Open(kestrel_api_test::BuildMovie(spec)));
    movie_.view->OnFullScreenChanged(true, true);
    // The acceptance has a hook of its own, set in this case because Open connects just the
    // full-screen change.
    movie_.view->fullScreenInteractiveAcceptedToScripts = [this] {
        movie_.playback->Scripts().List().FullScreenInteractiveAccepted();
    };
    movie_.view->DispatchFullScreenInteractiveAccepted();
    movie_.view->OnFullScreenChanged(false, false);
    // The event says whether the stage took the keyboard with full screen.
    EXPECT_EQ(trace_, (std::vector<std::string>{"fullScreen true true", "accepted", "fullScreen false false"}));
}

// A listener of the switch that asks for the other state from inside it is refused: the
// window is still making the first switch.
TEST_F(ViewFullScreen, TheStageMayNotSwitchBackWhileTheWindowSwitches)
{
    // The listener sets displayState inside a guarded range. If that were allowed it would trace
    // "left"; since it throws, control goes to caught0, which traces the error's text.
    const std::string handlers = "    method onFull(e:*) : void {\n        getlocal0\n        pushscope\n"
                                 "    from0:\n        getlocal0\n        getproperty stage\n"
                                 "        pushstring \"normal\"\n        setproperty displayState\n"
                                 "        findpropstrict trace\n        pushstring \"left\"\n"
                                 "        callpropvoid trace, 1\n    to0:\n        returnvoid\n"
                                 "    caught0:\n        getlocal0\n        pushscope\n        setlocal2\n"
                                 "        findpropstrict trace\n        getlocal2\n        callproperty toString, 0\n"
                                 "        callpropvoid trace, 1\n        returnvoid\n"
                                 "        .try from from0 to to0 target caught0\n    }\n";
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(
        "        getlocal0\n        getproperty stage\n        pushstring \"fullScreen\"\n"
        "        getlocal0\n        getproperty onFull\n        callpropvoid addEventListener, 2\n",
        handlers);
    spec.frames = 2;
    ASSERT_NO_FATAL_FAILURE(Open(kestrel_api_test::BuildMovie(spec)));
    ShellStageServices& window = movie_.playback->Scripts().StageWindow();
    movie_.view->OnFullScreenChanged(true, false);
    // The switch counts as under way just while the listeners run. Once the call returns it is
    // over, although a listener was refused in the middle.
    EXPECT_FALSE(window.FullScreenChanging());
    // Exactly one line: it shows that the listener ran, that the change was refused, and that the
    // code after the assignment was skipped.
    ASSERT_EQ(trace_, (std::vector<std::string>{"SecurityError: Error #2152: Full screen mode is not allowed."}));
}

}  // namespace
