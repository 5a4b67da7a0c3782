#include <gtest/gtest.h>

#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/LoadMovie.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using swftest::SwfBuilder;
using swftest::Writer;

std::vector<uint8_t> Frames(int n, uint8_t version = 10)
{
    SwfBuilder b(version);
    b.DefineShape(1, {0, 20, 0, 20});
    for (int i = 0; i < n; ++i)
        b.ShowFrame();
    return b.End().Build();
}

TEST(Timeline, ABackwardSeekRebuildsTheEarlierFramesWhileCatchingUpInsideOneRewind)
{
    auto l = Load(Frames(9), 0);
    l->movie->GotoFrameAndStop(7);
    ASSERT_EQ(l->movie->currentFrame, 7);
    l->host.traceSeeks = true;
    l->host.log.clear();
    l->movie->GotoFrameAndStop(3);
    EXPECT_EQ(l->movie->currentFrame, 3);
    EXPECT_EQ(l->host.log, "rewind{\nframe 0 catching up\nframe 1 catching up\nframe 2 catching up\nframe 3\n}rewind\n");
    // Forward: the frames between run while catching up, without a rewind.
    l->host.log.clear();
    l->movie->GotoFrameAndStop(5);
    EXPECT_EQ(l->host.log, "frame 4 catching up\nframe 5\n");
}

TEST(Timeline, AJumpPastTheDataGoesToItsTargetOnceTheDataIsThere)
{
    // Frames 0 to 3 have arrived when a stopped timeline is sent to frame 6: the catching up
    // stops for lack of data, and the jump is made to frame 6, not the frame before it, when
    // the rest arrives.
    for (bool backward : {false, true}) {
        std::vector<uint8_t> bytes = Frames(9);
        RecordingHost host;
        ScriptPlayer movie(&host);
        const size_t cut = bytes.size() - 2 * 5 - 1; // inside the ShowFrame that ends frame 4
        movie.PushStreamData(bytes.data(), int32_t(cut));
        movie.Stop();
        if (backward) {
            movie.GotoFrameAndStop(3);
            ASSERT_EQ(movie.currentFrame, 3);
        }
        movie.GotoFrameAndStop(6);
        EXPECT_TRUE(movie.flags & ScriptThread::kWaitingForData);
        EXPECT_EQ(movie.pendingFrame, 6) << (backward ? "backward" : "forward");
        movie.PushStreamData(bytes.data() + cut, int32_t(bytes.size() - cut));
        EXPECT_EQ(movie.currentFrame, 6) << (backward ? "backward" : "forward");
    }
}

TEST(Timeline, TheEndLoopsToTheFirstFrameOrStops)
{
    struct Case {
        const char* name;
        int frames;
        bool loop;
        int frameAfter;
        bool playing;
    } cases[] = {
        {"looping", 3, true, 0, true},
        {"not looping", 3, false, 2, false},
        {"one frame, looping: already on frame 0", 1, true, 0, false},
    };
    for (const Case& c : cases) {
        auto l = Load(Frames(c.frames), 0);
        if (!c.loop)
            l->movie->flags &= uint16_t(~ScriptThread::kLoop);
        for (int i = 0; i < c.frames; ++i)
            l->movie->AdvanceFrame(1, false);
        EXPECT_EQ(l->movie->currentFrame, c.frameAfter) << c.name;
        EXPECT_EQ(l->movie->IsPlaying(), c.playing) << c.name;
    }
}

TEST(Timeline, TheRootCharacterIsMadeOncePerMovie)
{
    auto l = Load(Frames(2), 0, 1);
    const CharacterDef* root = l->movie->FindCharacter(CharacterDef::kRootId);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->type, kCharRoot);
    EXPECT_TRUE(root->bounds.IsEmpty());
    // The root clip goes and is placed again by the next seek, with the same character.
    l->movie->rootObject = nullptr;
    l->movie->GotoFrameAndStop(0);
    EXPECT_NE(l->movie->rootObject, nullptr);
    EXPECT_EQ(l->movie->FindCharacter(CharacterDef::kRootId), root);
    int roots = 0;
    for (const CharacterDef* ch : l->movie->Characters())
        roots += ch->id == CharacterDef::kRootId;
    EXPECT_EQ(roots, 1);
}

TEST(Timeline, ExportedCharactersAreFoundByNameAlongTheLookupChain)
{
    SwfBuilder b(8);
    b.DefineShape(1, {0, 20, 0, 20}).DefineShape(2, {0, 40, 0, 40}).DefineShape(3, {0, 60, 0, 60});
    // "a" names 1 then 2; 9 is unknown; "Case" keeps its case.
    b.Tag(stagExportAssets, Writer().U16(4).U16(1).Str("a").U16(2).Str("a").U16(9).Str("nine").U16(3).Str("Case").bytes);
    b.ShowFrame().End();
    auto l = Load(b.Build(), 0, 1);
    ScriptPlayer& m = *l->movie;
    ASSERT_NE(m.FindExportedCharacter("a"), nullptr);
    EXPECT_EQ(m.FindExportedCharacter("a")->id, 2);
    EXPECT_EQ(m.FindCharacter(1)->exportName, "");
    EXPECT_EQ(m.FindCharacter(2)->exportName, "a");
    EXPECT_EQ(m.FindExportedCharacter("nine"), nullptr);
    EXPECT_EQ(m.FindExportedCharacter("case"), nullptr);
    EXPECT_EQ(m.FindExportedCharacter("Case")->id, 3);

    // A name the movie lacks is looked for in the next movie of the chain.
    SwfBuilder other(8);
    other.DefineShape(4, {0, 80, 0, 80}).Tag(stagExportAssets, Writer().U16(1).U16(4).Str("far").bytes).ShowFrame().End();
    auto next = Load(other.Build(), 0, 1);
    EXPECT_EQ(m.FindExportedCharacter("far"), nullptr);
    m.lookupNext = next->movie.get();
    ASSERT_NE(m.FindExportedCharacter("far"), nullptr);
    EXPECT_EQ(m.FindExportedCharacter("far")->id, 4);
    // A chain that loops back ends.
    next->movie->lookupNext = &m;
    EXPECT_EQ(m.FindExportedCharacter("nowhere"), nullptr);
    next->movie->lookupNext = nullptr;

    // A count beyond the entries halts after the tag; what was read stays.
    SwfBuilder cut(8);
    cut.DefineShape(1, {0, 20, 0, 20}).Tag(stagExportAssets, Writer().U16(3).U16(1).Str("one").bytes).ShowFrame().End();
    auto c = Load(cut.Build(), 0, 1);
    EXPECT_EQ(c->movie->FindExportedCharacter("one")->id, 1);
    EXPECT_TRUE(c->host.halted);
}

// An exporter's search is the importer's too: what the movie an exporter imported from
// exports is found through the exporter, whether or not the exporter imported that name.
TEST(Timeline, ExportedCharactersAreFoundThroughTheMoviesImportedFrom)
{
    // c exports "x" and "deep" and imports "top" from a; b exports "mid" and imports "x" from
    // c; a exports "top" and imports "mid" from b.
    SwfBuilder cb(6);
    cb.DefineShape(1, {0, 20, 0, 20}).DefineShape(2, {0, 40, 0, 40});
    cb.Tag(stagExportAssets, Writer().U16(2).U16(1).Str("x").U16(2).Str("deep").bytes);
    cb.Tag(stagImportAssets, Writer().Str("a.swf").U16(1).U16(9).Str("top").bytes).ShowFrame().End();
    auto c = Load(cb.Build(), 0, 1);
    SwfBuilder bb(6);
    bb.DefineShape(3, {0, 60, 0, 60}).Tag(stagExportAssets, Writer().U16(1).U16(3).Str("mid").bytes);
    bb.Tag(stagImportAssets, Writer().Str("c.swf").U16(1).U16(7).Str("x").bytes).ShowFrame().End();
    auto b = Load(bb.Build(), 0, 1);
    SwfBuilder ab(6);
    ab.DefineShape(4, {0, 80, 0, 80}).Tag(stagExportAssets, Writer().U16(1).U16(4).Str("top").bytes);
    ab.Tag(stagImportAssets, Writer().Str("b.swf").U16(1).U16(8).Str("mid").bytes).ShowFrame().End();
    auto a = Load(ab.Build(), 0, 1);
    const auto bind = [](ScriptPlayer& importer, ScriptPlayer& exporter) {
        ScriptPlayerHandle* from = importer.GetMovieHandle();
        ScriptPlayerHandle* to = exporter.GetMovieHandle();
        from->Retain();
        to->Retain();
        ScriptPlayer::ImportAssetsPermissionDone(from, to, true);
        from->Release();
        to->Release();
    };
    bind(*b->movie, *c->movie);
    bind(*a->movie, *b->movie);
    ASSERT_NE(a->movie->FindExportedCharacter("mid"), nullptr);
    ASSERT_NE(a->movie->FindExportedCharacter("deep"), nullptr);
    EXPECT_EQ(a->movie->FindExportedCharacter("deep")->id, 2);
    EXPECT_EQ(a->movie->FindExportedCharacter("deep")->movie, c->movie.get());
    EXPECT_EQ(a->movie->FindExportedCharacter("none"), nullptr);
    // Movies that import from one another in a ring search each other once.
    bind(*c->movie, *a->movie);
    ASSERT_NE(c->movie->FindExportedCharacter("top"), nullptr);
    EXPECT_EQ(a->movie->FindExportedCharacter("none"), nullptr);
    EXPECT_EQ(c->movie->FindExportedCharacter("none"), nullptr);
}

} // namespace

namespace {

// How a test's CLIPACTIONS end.
enum class ClipTail {
    kEnd,        // event set 0
    kPastEnd,    // a MouseDown record claiming more bytes than there are
    kTopBit,     // a MouseDown record whose size has its top bit set
    kKeyPastEnd, // a key press record whose key code is missing
    kUnlisted,   // as kEnd, with Unload left out of the clip's event set
};

// CLIPACTIONS with 16- or 32-bit event sets: EnterFrame and Unload run 3 bytes, a key press
// of 'A' runs 2, Data has an empty record; `tail` says how they end.
std::vector<uint8_t> ClipActionBytes(bool wide, ClipTail tail = ClipTail::kEnd)
{
    Writer w;
    auto events = [&](uint32_t e) { wide ? w.U32(e) : w.U16(uint16_t(e)); };
    w.U16(0);
    uint32_t listed = kClipEnterFrame | kClipUnload | kClipData | (wide ? uint32_t(kClipKeyPress) : 0u);
    if (tail == ClipTail::kPastEnd || tail == ClipTail::kTopBit)
        listed |= kClipMouseDown;
    if (tail == ClipTail::kUnlisted)
        listed &= ~uint32_t(kClipUnload);
    events(listed);
    events(kClipEnterFrame | kClipUnload);
    w.U32(3).U8(0x06).U8(0x07).U8(0x00);
    if (wide) {
        events(kClipKeyPress);
        w.U32(3).U8('A').U8(0x06).U8(0x00);
    }
    events(kClipData);
    w.U32(0);
    switch (tail) {
    case ClipTail::kPastEnd:
        events(kClipMouseDown);
        w.U32(100).U8(0x06);
        break;
    case ClipTail::kTopBit:
        events(kClipMouseDown);
        w.U32(0x80000001u).U8(0x06);
        break;
    case ClipTail::kKeyPastEnd:
        events(kClipKeyPress);
        w.U32(0);
        break;
    default:
        events(0);
    }
    return w.bytes;
}

// What an event queued from `actions`, the clip actions of a clip of a movie of `version`,
// whether it answered, and whether the player halted.
struct ClipEventRun {
    std::string queued;
    bool ran = false;
    bool halted = false;
};
ClipEventRun RunClipEvent(const std::vector<uint8_t>& actions, int32_t version, uint32_t event, int keyCode = 0)
{
    SwfBuilder b{uint8_t(version)};
    b.DefineBinaryData(9, actions).ShowFrame().End();
    auto l = Load(b.Build(), 0, 1);
    const CharacterDef* blob = l->movie->FindCharacter(9);
    EXPECT_NE(blob, nullptr);
    if (!blob)
        return {};
    ScriptThread clip(&l->host);
    clip.movie = l->movie.get();
    clip.clipActions = {blob->dataOffset, int32_t(actions.size()), 0, version};
    l->host.log.clear();
    ClipEventRun run;
    run.ran = clip.DispatchClipEvent(event, false, keyCode);
    run.queued = l->host.log;
    run.halted = l->host.halted;
    return run;
}

} // namespace

// The reserved word before the clip's event set is passed over as tag headers: a header of
// another code is skipped with its body up to a header of code 0; a body past the records halts
// the player, and the event set is then read from the start.
TEST(Timeline, ClipActionsPassTheirReservedWordOverAsTagHeaders)
{
    const std::vector<uint8_t> records = [] {
        Writer w;
        w.U32(kClipEnterFrame).U32(kClipEnterFrame).U32(3).U8(0x06).U8(0x07).U8(0x00).U32(0);
        return w.bytes;
    }();
    struct Case {
        const char* name;
        std::vector<uint8_t> reserved;
        const char* queued;
        bool halts;
    } const cases[] = {
        {"the reserved 0", {0x00, 0x00}, "actions list=2 length=3\n", false},
        // Code 1 with a body of 2 bytes, then an End header.
        {"a tag before an end header", {0x42, 0x00, 0xAA, 0xBB, 0x00, 0x00}, "actions list=2 length=3\n", false},
        // Code 1 claiming 63 bytes more than the records hold.
        {"a tag past the records", {0x7F, 0x00, 0x40, 0x00, 0x00, 0x00}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> actions = c.reserved;
        actions.insert(actions.end(), records.begin(), records.end());
        const ClipEventRun run = RunClipEvent(actions, 6, kClipEnterFrame);
        EXPECT_EQ(run.queued, c.queued);
        EXPECT_EQ(run.halted, c.halts);
    }
}

TEST(Timeline, ClipActionsRunForTheEventsTheyAnswer)
{
    struct Case {
        const char* name;
        bool wide;
        ClipTail tail;
        uint32_t event;
        int keyCode;
        const char* queued;
        bool halts;
    } cases[] = {
        {"enter frame", true, ClipTail::kEnd, kClipEnterFrame, 0, "actions list=2 length=3\n", false},
        {"unload", true, ClipTail::kEnd, kClipUnload, 0, "actions list=2 length=3\n", false},
        {"the record's key", true, ClipTail::kEnd, kClipKeyPress, 'A', "actions list=2 length=2\n", false},
        {"another key", true, ClipTail::kEnd, kClipKeyPress, 'B', "", false},
        {"an empty record", true, ClipTail::kEnd, kClipData, 0, "", false},
        {"an event no record answers", true, ClipTail::kEnd, kClipMouseUp, 0, "", false},
        {"16-bit event sets before version 6", false, ClipTail::kEnd, kClipEnterFrame, 0, "actions list=2 length=3\n",
         false},
        {"an event the clip does not list", true, ClipTail::kUnlisted, kClipUnload, 0, "", false},
        {"a record past the end runs nothing and halts", true, ClipTail::kPastEnd, kClipMouseDown, 0, "", true},
        {"a size with its top bit set halts", true, ClipTail::kTopBit, kClipMouseDown, 0, "", true},
        {"the records before a corrupt one still run", true, ClipTail::kTopBit, kClipEnterFrame, 0,
         "actions list=2 length=3\n", true},
        {"a missing key code halts", true, ClipTail::kKeyPastEnd, kClipKeyPress, 'A', "actions list=2 length=2\n", true},
    };
    for (const Case& c : cases) {
        const ClipEventRun run = RunClipEvent(ClipActionBytes(c.wide, c.tail), c.wide ? 6 : 5, c.event, c.keyCode);
        EXPECT_EQ(run.queued, c.queued) << c.name;
        EXPECT_EQ(run.ran, *c.queued != 0) << c.name;
        EXPECT_EQ(run.halted, c.halts) << c.name;
    }
}
