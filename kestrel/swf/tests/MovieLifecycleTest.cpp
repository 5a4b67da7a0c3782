// A movie's life: its handle and its timeline's, destruction, versions asked through the
// parent clip, layers that only read a sound, and the events and placements that depend on
// what the host knows (focus, class bindings).
#include <gtest/gtest.h>

#include <string>

#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/LoadMovie.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

using swftest::SwfBuilder;
using swftest::Writer;

namespace {

bool LogHas(const std::string& log, const std::string& line)
{
    return log.find(line) != std::string::npos;
}

std::vector<uint8_t> TwoFrames(uint8_t version = 10)
{
    SwfBuilder b(version);
    b.DefineShape(1, {0, 100, 0, 100}).PlaceObject2(1, 1).ShowFrame().RemoveObject2(1).ShowFrame().End();
    return b.Build();
}

TEST(MovieLifecycle, HandlesOutliveTheirTargets)
{
    RecordingHost host;
    ScriptPlayerHandle* movieHandle = nullptr;
    CountedHandle<ScriptThread>* timelineHandle = nullptr;
    {
        ScriptPlayer movie(&host);
        movieHandle = movie.GetMovieHandle();
        EXPECT_EQ(movie.GetMovieHandle(), movieHandle);
        EXPECT_EQ(movieHandle->refCount, 1);
        EXPECT_EQ(movieHandle->target, &movie);
        movieHandle->Retain();
        timelineHandle = movie.GetHandle();
        timelineHandle->Retain();
        EXPECT_EQ(timelineHandle->target, &movie);
    }
    // The holders see the movie gone; their counts free the handles (the leak checker of
    // the sanitizer build sees any that stay).
    EXPECT_EQ(movieHandle->target, nullptr);
    EXPECT_EQ(movieHandle->refCount, 1);
    EXPECT_EQ(timelineHandle->target, nullptr);
    movieHandle->Release();
    timelineHandle->Release();
}

TEST(MovieLifecycle, DestroyRunsOnceAndTakesTheRootClipAway)
{
    auto l = Load(TwoFrames(), 0);
    ScriptPlayer& m = *l->movie;
    ASSERT_TRUE(LogHas(l->host.log, "place root d=0"));
    CountedHandle<ScriptThread>* h = m.GetHandle();
    h->Retain();
    l->host.log.clear();
    m.Destroy(false);
    m.Destroy(false);
    EXPECT_EQ(l->host.log, "remove d=0\n");
    EXPECT_EQ(l->host.unregistered, 1);
    EXPECT_TRUE(m.closed);
    EXPECT_EQ(h->target, nullptr);
    EXPECT_EQ(m.FindCharacter(1), nullptr);
    EXPECT_EQ(m.framesLoaded, -1);
    EXPECT_TRUE(m.debugScanPending);
    // A closed timeline reads nothing more.
    l->host.log.clear();
    m.SeekFrame(1, false);
    EXPECT_EQ(l->host.log, "");
    h->Release();
    l->movie.reset();
    EXPECT_EQ(l->host.unregistered, 1);
}

TEST(MovieLifecycle, VersionsAskedThroughTheParentClip)
{
    RecordingHost host;
    struct Case {
        const char* name;
        int32_t own;
        int32_t parent; // -1: no parent movie
        int32_t version;
        bool version8;
    } cases[] = {
        {"own version", 7, 9, 7, true},
        {"own version below 8, parent above", 7, 9, 7, true},
        {"no version, no parent", 0, -1, ScriptPlayer::kUnknownVersion, false},
        {"no version, parent of version 5", 0, 5, 0, false},
        {"no version, parent of version 9", 0, 9, 9, true},
        {"version 6, parent of version 6", 6, 6, 6, false},
    };
    for (const Case& c : cases) {
        ScriptPlayer parent(&host);
        parent.version = c.parent;
        ScriptPlayer movie(&host);
        movie.version = c.own;
        // The root clip is an opaque token to the host.
        movie.rootObject = reinterpret_cast<SObject*>(&movie);
        host.parentMovie = c.parent >= 0 ? &parent : nullptr;
        EXPECT_EQ(movie.GetMovieVersion(), c.version) << c.name;
        // The parent's own parent is the parent again: the climb must still end.
        parent.rootObject = reinterpret_cast<SObject*>(&parent);
        EXPECT_EQ(movie.IsVersion8OrParent(), c.version8) << c.name;
        movie.rootObject = parent.rootObject = nullptr;
    }
}

TEST(MovieLifecycle, LayersRunOnlyForStreamedSoundLoads)
{
    for (bool sound : {false, true}) {
        RecordingHost host;
        ScriptPlayer movie(&host);
        movie.isLayer = true;
        movie.isRootMovie = false;
        movie.requestFlags = sound ? ScriptPlayer::kRequestStreamSound : 0;
        // The bytes go straight to the movie image, as those of a converted sound do: the
        // intake itself takes no movie from a sound load.
        std::vector<uint8_t> bytes = TwoFrames();
        movie.ParseMovieData(bytes.data(), int32_t(bytes.size()));
        movie.StreamComplete(true);
        EXPECT_EQ(movie.SeekFrame(1, false), ScriptThread::kTagDone);
        EXPECT_EQ(movie.currentFrame, sound ? 1 : -1) << sound;
        // No root clip; the sound layer's frames run their control tags without one.
        EXPECT_FALSE(LogHas(host.log, "id=65534")) << host.log;
        EXPECT_EQ(LogHas(host.log, "remove d=1"), sound) << host.log;
    }
}

TEST(MovieLifecycle, LoadedImagesOfActionScript3LeaveThePlayerAtTheirEnd)
{
    struct Case {
        bool script3;
        int32_t kind;
        int unregistered;
    } cases[] = {
        {true, ScriptPlayer::kLoadJpeg, 1}, {true, ScriptPlayer::kLoadPng, 1}, {true, ScriptPlayer::kLoadMovie, 0},
        {false, ScriptPlayer::kLoadGif, 0},
    };
    for (const Case& c : cases) {
        SwfBuilder b(10);
        if (c.script3)
            b.FileAttributes(ScriptPlayer::kAttrActionScript3);
        b.ShowFrame().End();
        auto l = Load(b.Build(), 0);
        l->movie->flags &= uint16_t(~ScriptThread::kLoop);
        l->movie->loadKind = c.kind;
        l->movie->AdvanceFrame(1, false);
        EXPECT_FALSE(l->movie->IsPlaying());
        EXPECT_EQ(l->host.unregistered, c.unregistered) << c.script3 << " " << c.kind;
    }
}

TEST(MovieLifecycle, KeyEventsGoOnlyToTheFocusedClip)
{
    for (bool focused : {false, true}) {
        auto l = Load(TwoFrames(6), 0);
        l->host.handlers = kClipKeyDown | kClipKeyUp | kClipMouseDown;
        l->host.focused = focused;
        l->host.log.clear();
        EXPECT_EQ(l->movie->DispatchClipEvent(kClipKeyDown), focused);
        EXPECT_EQ(l->movie->DispatchClipEvent(kClipKeyUp), focused);
        EXPECT_TRUE(l->movie->DispatchClipEvent(kClipMouseDown));
        EXPECT_EQ(l->host.log, focused ? "clip event 6\nclip event 7\nclip event 4\n" : "clip event 4\n");
    }
}

TEST(MovieLifecycle, ScratchSlotsAreZeroedAndKept)
{
    RecordingHost host;
    ScriptPlayer movie(&host);
    uint64_t* a = movie.EnsureScratch(3);
    for (int i = 0; i < ScriptPlayer::kMinScratchSlots; ++i)
        EXPECT_EQ(a[i], 0u);
    a[0] = 7;
    EXPECT_EQ(movie.EnsureScratch(64), a);
    EXPECT_EQ(a[0], 7u);
    uint64_t* b = movie.EnsureScratch(200);
    EXPECT_EQ(b[0], 0u);
    EXPECT_EQ(b[199], 0u);
}

// PlaceObject3 in an ActionScript 3 movie: a class name finds its character through the
// host's class bindings.
TEST(MovieLifecycle, ClassNamePlacements)
{
    constexpr uint8_t kHasCharacter = 0x02, kClassName = 0x08, kImage = 0x10;
    struct Case {
        const char* name;
        uint8_t flags1, flags2;
        std::string className; // empty: none written
        int32_t id;            // -1: none written
        const char* placed;    // the log line, or null for nothing placed
    } cases[] = {
        {"class of a shape", 0, kClassName, "Shape1", -1, "place d=3 id=1 "},
        {"unknown class", 0, kClassName, "Nobody", -1, nullptr},
        {"class of a bitmap as an image", 0, kClassName | kImage, "Bits9", -1, "place d=3 id=65524 "},
        {"class of a shape as an image", 0, kClassName | kImage, "Shape1", -1, nullptr},
        {"bitmap id as an image", kHasCharacter, kImage, "", 9, "place d=3 id=65524 "},
        {"shape id as an image", kHasCharacter, kImage, "", 1, nullptr},
        {"image flag without a character", 0, kImage, "", -1, nullptr},
    };
    for (const Case& c : cases) {
        Writer po3;
        po3.U8(c.flags1).U8(c.flags2).U16(3);
        if (!c.className.empty())
            po3.Str(c.className);
        if (c.id >= 0)
            po3.U16(uint16_t(c.id));
        SwfBuilder b(10);
        b.FileAttributes(ScriptPlayer::kAttrActionScript3)
            .DefineShape(1, {0, 100, 0, 100})
            .Tag(stagDefineBitsJPEG2, Writer().U16(9).U32(0).U32(0).bytes)
            .Tag(stagPlaceObject3, po3.bytes)
            .ShowFrame()
            .End();
        Loaded l;
        l.host.classes = {{"Shape1", 1}, {"Bits9", 9}};
        l.movie = std::make_unique<ScriptPlayer>(&l.host);
        std::vector<uint8_t> bytes = b.Build();
        l.movie->PushStreamData(bytes.data(), int32_t(bytes.size()));
        l.movie->StreamComplete(true);
        ASSERT_TRUE(l.movie->isScript3);
        if (c.placed)
            EXPECT_TRUE(LogHas(l.host.log, c.placed)) << c.name << "\n" << l.host.log;
        else
            EXPECT_FALSE(LogHas(l.host.log, "place d=3")) << c.name << "\n" << l.host.log;
        EXPECT_FALSE(l.host.halted) << c.name;
    }
}

} // namespace
