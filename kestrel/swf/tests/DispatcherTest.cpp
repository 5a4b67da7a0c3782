#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

#include "gc/Telemetry.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/LoadMovie.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

using swftest::SwfBuilder;
using swftest::Writer;

namespace {

bool Has(const std::string& log, const std::string& line)
{
    return log.find(line) != std::string::npos;
}

TEST(Dispatcher, DefinitionTagsFillTheDictionary)
{
    Writer morph;
    morph.U16(6).RectRec({0, 10, 0, 10}).RectRec({0, 30, 0, 30}).U32(0);
    Writer morph2;
    morph2.U16(7).RectRec({0, 10, 0, 10}).RectRec({0, 30, 0, 30}).RectRec({1, 9, 1, 9}).RectRec({2, 28, 2, 28}).U8(3).U32(0);
    Writer video;
    video.U16(8).U16(4).U16(320).U16(240).U8(0).U8(2);
    SwfBuilder b(10);
    b.DefineShape(1, {0, 100, 0, 50}, 32)
        .DefineShape(2, {0, 100, 0, 50}, 83)
        .DefineShape(1, {0, 999, 0, 999}) // a second definition is ignored
        .Tag(stagDefineButton, Writer().U16(3).U8(0).bytes)
        .Tag(stagDefineButton2, Writer().U16(4).U8(1).U16(0).bytes)
        .Tag(stagDefineButtonSound, Writer().U16(3).U16(0).bytes)
        .Tag(stagDefineButtonSound, Writer().U16(3).U16(1).U16(2).bytes) // second one ignored
        .Tag(stagDefineButtonCxform, Writer().U16(1).U8(0).bytes)        // names a shape: nothing
        .DefineBinaryData(5, {})
        .Tag(stagDefineMorphShape, morph.bytes)
        .Tag(stagDefineMorphShape2, morph2.bytes)
        .Tag(stagDefineVideoStream, video.bytes)
        .Tag(stagVideoFrame, Writer().U16(8).U16(4).U8(9).U8(9).bytes) // frame 4 of 4 fills slot 0
        .Tag(stagDefineBitsJPEG2, Writer().U16(9).U32(0).U32(0).bytes)
        .Tag(stagDefineScalingGrid, Writer().U16(2).RectRec({20, 80, 10, 40}).bytes)
        .ShowFrame()
        .End();
    auto l = Load(b.Build(), 0);
    ScriptPlayer& m = *l->movie;
    ASSERT_FALSE(l->host.halted);

    CharacterDef* shape3 = m.FindCharacter(1);
    ASSERT_NE(shape3, nullptr);
    EXPECT_EQ(shape3->tagCode, stagDefineShape3);
    EXPECT_EQ(shape3->bounds, (SRECT{0, 100, 0, 50}));
    EXPECT_EQ(shape3->edgeBounds, shape3->bounds);
    CharacterDef* shape4 = m.FindCharacter(2);
    EXPECT_EQ(shape4->tagCode, stagDefineShape4);
    EXPECT_EQ(shape4->scalingGrid.size(), 5u);
    EXPECT_EQ(shape4->ScalingGrid(), (SRECT{20, 80, 10, 40}));

    CharacterDef* button = m.FindCharacter(3);
    EXPECT_EQ(button->type, kCharButton);
    EXPECT_EQ(button->button.flags, 0);
    EXPECT_EQ(button->button.soundLength, 2);
    CharacterDef* button2 = m.FindCharacter(4);
    EXPECT_EQ(button2->button.flags, 1);
    EXPECT_EQ(button2->dataLength, 2); // from the ActionOffset field
    EXPECT_EQ(shape3->button.cxformOffset, -1);

    CharacterDef* binary = m.FindCharacter(5);
    EXPECT_EQ(binary->type, kCharBinaryData);
    EXPECT_EQ(binary->dataLength, 0);

    CharacterDef* morph1 = m.FindCharacter(6);
    EXPECT_EQ(morph1->type, kCharMorph);
    EXPECT_EQ(morph1->morph.endBounds, (SRECT{0, 30, 0, 30}));
    EXPECT_EQ(morph1->morph.endEdgeBounds, morph1->morph.endBounds);
    CharacterDef* morph2c = m.FindCharacter(7);
    EXPECT_EQ(morph2c->edgeBounds, (SRECT{1, 9, 1, 9}));
    EXPECT_EQ(morph2c->morph.endEdgeBounds, (SRECT{2, 28, 2, 28}));
    EXPECT_EQ(morph2c->morph.flags, 3);

    CharacterDef* vid = m.FindCharacter(8);
    EXPECT_EQ(vid->type, kCharVideo);
    EXPECT_EQ(vid->bounds, (SRECT{0, 6400, 0, 4800}));
    EXPECT_EQ(vid->video.codec, 2);
    EXPECT_EQ(vid->video.frameLengths[0], 2);

    CharacterDef* bits = m.FindCharacter(9);
    EXPECT_EQ(bits->type, kCharBits);
    EXPECT_EQ(bits->dataLength, 16);
    ASSERT_NE(bits->Data(), nullptr);
}

// A grid given to a symbol that another movie defined is read from the tag that gave it, not
// from the defining movie's bytes at the tag's place.
TEST(Dispatcher, AScalingGridForAnImportedSymbolKeepsItsOwnBytes)
{
    SwfBuilder source(8);
    source.DefineShape(1, {0, 100, 0, 50}).ShowFrame().End();
    auto exporter = Load(source.Build(), 0);
    CharacterDef* shape = exporter->movie->FindCharacter(1);
    ASSERT_NE(shape, nullptr);

    const std::vector<uint8_t> grid = Writer().U16(7).RectRec({20, 80, 10, 40}).bytes;
    SwfBuilder b(8);
    b.ShowFrame().Tag(stagDefineScalingGrid, grid).ShowFrame().End();
    const std::vector<uint8_t> bytes = b.Build();
    RecordingHost host;
    ScriptPlayer importer(&host);
    // The alias is bound after the first frame, before the grid's tag arrives.
    const size_t firstFrame = bytes.size() - (2 + grid.size()) - 4;
    importer.PushStreamData(bytes.data(), int32_t(firstFrame));
    CharacterDef* alias = importer.CreateCharacter(7);
    ASSERT_NE(alias, nullptr);
    alias->type = kCharExternal;
    alias->target = shape;
    importer.PushStreamData(bytes.data() + firstFrame, int32_t(bytes.size() - firstFrame));
    importer.SeekFrame(1, false);
    EXPECT_FALSE(host.halted);
    EXPECT_EQ(shape->ScalingGrid(), (SRECT{20, 80, 10, 40}));
}

TEST(Dispatcher, ShapeRecordsAreNotReadAtDefinition)
{
    // One fill style, but the records select fill 200: the drawing code reads the records
    // when it draws; defining and placing the shape reads only its header.
    Writer shape;
    shape.U16(1).RectRec({0, 20, 0, 20}).U8(1).U8(0).U8(1).U8(2).U8(3).U8(0).Bits(8, 4).Bits(0, 4);
    shape.Bits(0, 1).Bits(0x2, 5).Bits(200, 8).Bits(0, 6).Align();
    SwfBuilder b(10);
    b.Tag(stagDefineShape, shape.bytes).PlaceObject2(1, 1).ShowFrame().ShowFrame().End();
    auto l = Load(b.Build(), 0, 2);
    EXPECT_FALSE(l->host.halted);
    EXPECT_TRUE(Has(l->host.log, "place d=1 id=1"));
    EXPECT_EQ(l->movie->FindCharacter(1)->bounds, (SRECT{0, 20, 0, 20}));
}

TEST(Dispatcher, ControlTagsAndFrames)
{
    std::vector<uint8_t> actions = {0x07, 0x00}; // stop, end
    SwfBuilder b(10);
    b.DefineShape(1, {0, 20, 0, 20})
        .Tag(stagFreeCharacter, Writer().U16(1).bytes)
        .PlaceObject2(1, 1) // the id is gone: nothing is placed
        .Tag(16, {})        // StopSound: skipped
        .Tag(500, {1, 2, 3})
        .DoAction(actions)
        .Tag(stagScriptLimits, Writer().U16(300).U16(120).bytes)
        .FrameLabel("first")
        .ShowFrame()
        .DoAction(actions)
        .FrameLabel("Second")
        .ShowFrame()
        .End();
    auto l = Load(b.Build(), 0);
    EXPECT_FALSE(l->host.halted);
    EXPECT_FALSE(Has(l->host.log, "place d=1"));
    EXPECT_TRUE(Has(l->host.log, "actions list=2 length=2"));
    EXPECT_TRUE(Has(l->host.log, "limits 300 60000"));
    EXPECT_STREQ(l->movie->GetFrameLabel(0), "first");
    EXPECT_STREQ(l->movie->GetFrameLabel(1), "Second");
    EXPECT_EQ(l->movie->GetFrameLabel(2), nullptr);
    EXPECT_EQ(l->movie->FindFrameLabel("second", 0, false), 1);
    EXPECT_EQ(l->movie->FindFrameLabel("second", 0, true), -1);

    // A jump back then forward runs frame 0's actions only while catching up: skipped.
    l->host.log.clear();
    l->movie->GotoFrameAndStop(1);
    EXPECT_EQ(l->movie->currentFrame, 1);
    EXPECT_EQ(l->host.log, "actions list=2 length=2\n");
    l->host.log.clear();
    l->movie->GotoFrameAndStop(0);
    EXPECT_EQ(l->movie->currentFrame, 0);
    EXPECT_EQ(l->host.log, "actions list=2 length=2\nlimits 300 60000\n");

    // A jump before the first frame goes to frame 0; Play on the last frame of a timeline that
    // does not loop restarts it.
    l->movie->GotoFrameAndStop(-4);
    EXPECT_EQ(l->movie->currentFrame, 0);
    l->movie->GotoFrameAndStop(1);
    l->movie->flags &= uint16_t(~ScriptThread::kLoop);
    l->movie->Play(true);
    EXPECT_EQ(l->movie->currentFrame, 0);
    EXPECT_TRUE(l->movie->IsPlaying());

    // After End every call returns 2 without reading.
    l->movie->GotoFrameAndStop(1);
    EXPECT_EQ(l->movie->DoTag(), ScriptThread::kTagDone); // reads End
    EXPECT_EQ(l->movie->DoTag(), ScriptThread::kTagEnd);
    EXPECT_EQ(l->movie->DoTag(), ScriptThread::kTagEnd);
}

TEST(Dispatcher, IncompleteTagWaitsAndIsReadAgain)
{
    SwfBuilder b(10);
    b.DefineShape(1, {0, 20, 0, 20}).PlaceObject2(1, 1).ShowFrame().PlaceObject2(2, 1).ShowFrame().End();
    std::vector<uint8_t> bytes = b.Build();
    RecordingHost host;
    ScriptPlayer movie(&host);
    size_t cut = bytes.size() - 6; // inside the second PlaceObject2
    movie.PushStreamData(bytes.data(), int32_t(cut));
    EXPECT_EQ(movie.currentFrame, 0);
    movie.Stop();
    EXPECT_EQ(movie.SeekFrame(1, false), ScriptThread::kTagWait);
    EXPECT_TRUE(movie.flags & ScriptThread::kWaitingForData);
    EXPECT_EQ(movie.pendingFrame, 1);
    movie.PushStreamData(bytes.data() + cut, int32_t(bytes.size() - cut));
    EXPECT_EQ(movie.currentFrame, 1);
    EXPECT_TRUE(Has(host.log, "place d=2 id=1"));
}

// A script loader's decoded image stops reading at its last frame while its bytes still arrive;
// a movie in the same state waits for the rest of the tag.
TEST(Dispatcher, AnImageAtItsLastFrameEndsWhileItsDataStillArrives)
{
    SwfBuilder b(10);
    b.DefineShape(1, {0, 20, 0, 20}).PlaceObject2(1, 1).ShowFrame().End();
    std::vector<uint8_t> bytes = b.Build();
    for (const int32_t kind : {ScriptPlayer::kLoadPng, ScriptPlayer::kLoadMovie}) {
        RecordingHost host;
        ScriptPlayer movie(&host);
        // The only frame has been shown; the End tag has not arrived.
        movie.PushStreamData(bytes.data(), int32_t(bytes.size() - 1));
        ASSERT_EQ(movie.currentFrame, 0);
        movie.isScript3 = true;
        movie.loadKind = kind;
        movie.flags |= ScriptThread::kPlaying;
        const int expected = kind == ScriptPlayer::kLoadPng ? ScriptThread::kTagEnd : ScriptThread::kTagWait;
        EXPECT_EQ(movie.DoTag(), expected) << kind;
    }
}

TEST(Dispatcher, PlaceObjectRecords)
{
    Writer cx;
    int16_t mult[4] = {128, 256, 256, 256};
    cx.U16(1).U16(3).MatrixRec({}).CxformRec(mult, nullptr, false);
    // PlaceObject3: class-name flag in a movie without ActionScript 3: no name is read.
    Writer po3;
    po3.U8(0x02 | 0x10).U8(0x08).U16(4).U16(1).U16(77);
    // PlaceObject3 with opaque background and 3 bytes left: nothing placed, player halted.
    Writer opaque;
    opaque.U8(0x02).U8(0x40).U16(5).U16(1).U8(1).U8(2).U8(3);
    SwfBuilder b(10);
    b.DefineShape(1, {0, 20, 0, 20})
        .PlaceObject(1, 2)
        .Tag(stagPlaceObject, cx.bytes)
        .Tag(stagPlaceObject3, po3.bytes)
        .ShowFrame()
        .Tag(stagPlaceObject3, opaque.bytes)
        .ShowFrame()
        .End();
    auto l = Load(b.Build(), 0);
    EXPECT_TRUE(Has(l->host.log, "place d=2 id=1"));
    EXPECT_TRUE(Has(l->host.log, "place d=3 id=1"));
    EXPECT_TRUE(Has(l->host.log, "place d=4 id=1 m=[1065353216 0 0 1065353216 0 0] ratio=77"));
    EXPECT_FALSE(l->host.halted);
    l->movie->AdvanceFrame(1, false);
    EXPECT_FALSE(Has(l->host.log, "place d=5"));
    EXPECT_TRUE(l->host.halted);
}

// A filter id the reader does not know takes only its own byte: the placement reads on past
// the list and the player goes on.
TEST(Dispatcher, AnUnknownFilterIdIsSteppedOver)
{
    Writer po3;
    // Has character; has filter list and blend mode. Two filters: id 9, then a blur.
    po3.U8(0x02).U8(0x01 | 0x02).U16(4).U16(1);
    po3.U8(2).U8(9).U8(1).U32(4 << 16).U32(4 << 16).U8(0x08);
    po3.U8(3);
    SwfBuilder b(10);
    b.DefineShape(1, {0, 20, 0, 20}).Tag(stagPlaceObject3, po3.bytes).ShowFrame().End();
    auto l = Load(b.Build(), 0);
    EXPECT_TRUE(Has(l->host.log, "place d=4 id=1"));
    EXPECT_TRUE(Has(l->host.log, "filters length=12\nblend 3\n"));
    EXPECT_FALSE(l->host.halted);
}

// A placement without a matrix gets the identity in the number form of the movie's version:
// floating point from version 8 on, 16.16 fixed point before.
TEST(Dispatcher, APlacementWithoutAMatrixHasTheIdentityOfTheMoviesVersion)
{
    Writer image;
    image.U16(5).U16(2).RectRec({0, 40, 0, 40});
    struct Case {
        uint8_t version;
        const char* identity;
    } cases[] = {
        {7, "m=[65536 0 0 65536 0 0]"},
        {8, "m=[1065353216 0 0 1065353216 0 0]"},
    };
    for (const Case& c : cases) {
        SwfBuilder b(c.version);
        b.DefineShape(1, {0, 20, 0, 20})
            .DefineBitsLossless(5, 2, 2, {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000})
            .PlaceObject2(1, 1)
            .Tag(stagPlaceImagePrivate, image.bytes)
            .ShowFrame()
            .End();
        auto l = Load(b.Build(), 0);
        const std::string placedImage = "place d=2 id=" + std::to_string(CharacterDef::kImageSpriteId) + " ";
        EXPECT_TRUE(Has(l->host.log, std::string("place d=1 id=1 ") + c.identity)) << int(c.version) << l->host.log;
        EXPECT_TRUE(Has(l->host.log, placedImage + c.identity)) << int(c.version) << l->host.log;
    }
}

// A movie whose header gives no version places its clips with the version of the movie that
// holds it (below 6 read as 0); with no such movie, the version unknown movies have.
TEST(Dispatcher, APlacementOfAMovieWithoutAVersionTakesItsParentsVersion)
{
    struct Case {
        int32_t parentVersion; // -1: no parent movie
        int32_t placed;
    } cases[] = {
        {9, 9},
        {5, 0},
        {-1, ScriptPlayer::kUnknownVersion},
    };
    for (const Case& c : cases) {
        SwfBuilder b(9);
        b.DefineShape(1, {0, 20, 0, 20}).PlaceObject2(1, 1).ShowFrame().End();
        const std::vector<uint8_t> bytes = b.Build();
        Loaded l;
        ScriptPlayer parent(&l.host);
        parent.version = c.parentVersion;
        if (c.parentVersion >= 0)
            l.host.parentMovie = &parent;
        l.movie = std::make_unique<ScriptPlayer>(&l.host);
        // The header first; then the movie has no version, as one whose bytes came without a
        // header (a converted image or sound) has.
        l.movie->PushStreamData(bytes.data(), 8);
        l.movie->version = 0;
        l.movie->PushStreamData(bytes.data() + 8, int32_t(bytes.size() - 8));
        l.movie->FinishStreamData();
        l.movie->StreamComplete(true);
        l.movie->StartMovie();
        ASSERT_FALSE(l.host.placedVersions.empty()) << c.parentVersion << l.host.log;
        for (int32_t v : l.host.placedVersions)
            EXPECT_EQ(v, c.placed) << c.parentVersion << l.host.log;
        l.host.parentMovie = nullptr;
        l.movie.reset();
    }
}

TEST(Dispatcher, NameWithoutNulHaltsAfterTheTag)
{
    Writer po2;
    po2.U8(0x02 | 0x20).U16(1).U16(1).U8('a').U8('b');
    SwfBuilder b(10);
    b.DefineShape(1, {0, 20, 0, 20}).Tag(stagPlaceObject2, po2.bytes);
    std::vector<uint8_t> bytes = b.Build(); // ends inside the name
    auto l = Load(bytes, 0);
    EXPECT_TRUE(Has(l->host.log, "place d=1 id=1 m=[1065353216 0 0 1065353216 0 0] ratio=0 name=-"));
    EXPECT_TRUE(l->host.halted);
}

// The host's log of a whole movie played from its first frame, in a sandbox of the given
// language or in none.
std::string PlayInSandbox(const std::vector<uint8_t>& bytes, bool hasContext, bool contextScript3)
{
    RecordingHost host;
    ScriptPlayer movie(&host);
    if (hasContext)
        movie.securityContext = std::make_shared<SecurityContext>(nullptr, nullptr, UrlResolution(), 10,
                                                                  contextScript3, false, nullptr, nullptr);
    movie.PushStreamData(bytes.data(), int32_t(bytes.size()));
    movie.FinishStreamData();
    movie.StreamComplete(true);
    movie.StartMovie();
    return host.log;
}

// Clip actions of a placement are kept unless the movie's sandbox runs ActionScript 3 (the
// movie's own flag for a movie without one): a movie that claims ActionScript 3 but is refused
// it still has a sandbox of that language, and its clip actions never run.
TEST(Dispatcher, ClipActionsFollowTheSandboxsScriptLanguage)
{
    Writer po2;
    po2.U8(0x80 | 0x02).U16(1).U16(1).Raw({0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
    SwfBuilder b(10);
    b.DefineShape(1, {0, 20, 0, 20}).Tag(stagPlaceObject2, po2.bytes).ShowFrame().End();
    const std::vector<uint8_t> bytes = b.Build();
    const struct {
        const char* what;
        bool hasContext, contextScript3;
        bool kept;
    } cases[] = {
        {"no sandbox", false, false, true},
        {"an ActionScript 1 and 2 sandbox", true, false, true},
        {"an ActionScript 3 sandbox", true, true, false},
    };
    for (const auto& c : cases) {
        const std::string log = PlayInSandbox(bytes, c.hasContext, c.contextScript3);
        EXPECT_TRUE(Has(log, "place d=1 id=1")) << c.what << "\n" << log;
        EXPECT_EQ(Has(log, "clip actions length=10"), c.kept) << c.what << "\n" << log;
    }
}

// Code blocks are decoded only for a movie whose sandbox runs ActionScript 3 (the movie's own
// flag without a sandbox), the same rule that keeps DoAction from such a movie.
TEST(Dispatcher, CodeBlocksFollowTheSandboxsScriptLanguage)
{
    std::vector<uint8_t> abc = {0x10, 0x00, 0x2E, 0x00, 0, 0, 0, 0, 0, 0, 0};
    SwfBuilder b(10);
    b.FileAttributes(ScriptPlayer::kAttrActionScript3).Tag(stagDoABC, abc).ShowFrame().End();
    const std::vector<uint8_t> bytes = b.Build();
    const struct {
        const char* what;
        bool hasContext, contextScript3;
        bool decoded;
    } cases[] = {
        {"no sandbox", false, false, true},
        {"an ActionScript 1 and 2 sandbox", true, false, false},
        {"an ActionScript 3 sandbox", true, true, true},
    };
    for (const auto& c : cases) {
        const std::string log = PlayInSandbox(bytes, c.hasContext, c.contextScript3);
        EXPECT_EQ(Has(log, "abc 11"), c.decoded) << c.what << "\n" << log;
    }
}

// An active telemetry session is told how long each decode of a frame's code blocks took: one
// span per frame that has blocks, none for a frame without.
TEST(Dispatcher, EachDecodeOfCodeBlocksIsATelemetrySpan)
{
    struct Log : corvex::Telemetry {
        uint64_t sessionTime() override { return 0; }
        void WriteSpan(const char* name, uint64_t, uint64_t, uint64_t) override { spans.push_back(name); }
        void WriteValue(const char*, const char*) override {}
        std::vector<std::string> spans;
    } log;
    log.enabled = 1;
    std::vector<uint8_t> abc = {0x10, 0x00, 0x2E, 0x00, 0, 0, 0, 0, 0, 0, 0};
    SwfBuilder b(10);
    b.FileAttributes(ScriptPlayer::kAttrActionScript3).Tag(stagDoABC, abc).ShowFrame().ShowFrame().End();
    const std::vector<uint8_t> bytes = b.Build();
    RecordingHost host;
    host.telemetry = &log;
    ScriptPlayer movie(&host);
    movie.PushStreamData(bytes.data(), int32_t(bytes.size()));
    movie.FinishStreamData();
    movie.StreamComplete(true);
    movie.StartMovie();
    movie.AdvanceFrame(1, false);
    ASSERT_TRUE(Has(host.log, "abc 11")) << host.log;
    EXPECT_EQ(std::count(log.spans.begin(), log.spans.end(), std::string(".player.abcdecode")), 1);
}

TEST(Dispatcher, ScriptBlocksWaitForTheFrameBoundary)
{
    std::vector<uint8_t> abc = {0x10, 0x00, 0x2E, 0x00, 0, 0, 0, 0, 0, 0, 0};
    Writer doAbc2;
    doAbc2.U32(1).Str("lazy").Raw(abc);
    Writer symbols;
    symbols.U16(2).U16(1).Str("Shape1").U16(0).Str("Main");
    Writer scenes;
    scenes.EncodedU32(2).EncodedU32(0).Str("A").EncodedU32(1).Str("B").EncodedU32(1).EncodedU32(1).Str("lbl");
    SwfBuilder b(10);
    b.FileAttributes(ScriptPlayer::kAttrActionScript3)
        .Tag(stagDefineSceneAndFrameLabelData, scenes.bytes)
        .DefineShape(1, {0, 20, 0, 20})
        .Tag(stagDoABC, abc)
        .Tag(stagSymbolClass, symbols.bytes)
        .Tag(stagDoABC2, doAbc2.bytes)
        .DoAction({0x07, 0x00}) // ignored in ActionScript 3 movies
        .ShowFrame()
        .ShowFrame()
        .End();
    auto l = Load(b.Build(), 0);
    ASSERT_TRUE(l->movie->isScript3);
    EXPECT_EQ(l->host.log, "place root d=0 id=65534 m=[65536 0 0 65536 0 0] ratio=0 name=root1\n"
                           "abc 11 now\nabc 11 lazy\nbind Shape1 1\nbind Main -1\nrun scripts\n"
                           "clip event 0\n"); // the completed load's Load event
    ASSERT_NE(l->movie->sceneTable, nullptr);
    ASSERT_EQ(l->movie->sceneTable->scenes.size(), 2u);
    EXPECT_EQ(l->movie->sceneTable->scenes[0].frameCount, 1);
    EXPECT_EQ(l->movie->sceneTable->scenes[1].frameCount, 1);
    EXPECT_EQ(l->movie->sceneTable->labels[0].name, "lbl");
    // Seeking back over the frame does not decode the blocks again.
    l->host.log.clear();
    l->movie->AdvanceFrame(1, false);
    l->movie->GotoFrameAndStop(0);
    EXPECT_EQ(l->host.log.find("abc"), std::string::npos);
}

TEST(Dispatcher, SceneTableCountsBeyondTheDataHalt)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        bool halted;
        size_t scenes;
    } cases[] = {
        {"no scenes", Writer().EncodedU32(0).EncodedU32(0).bytes, false, 0},
        {"one scene", Writer().EncodedU32(1).EncodedU32(0).Str("S").EncodedU32(0).bytes, false, 1},
        {"huge scene count", Writer().EncodedU32(0x20000000).EncodedU32(0).Str("S").bytes, true, 0},
        {"huge label count", Writer().EncodedU32(1).EncodedU32(0).Str("S").EncodedU32(0x20000000).bytes, true, 0},
        {"name past the tag", Writer().EncodedU32(1).EncodedU32(0).U8('S').bytes, true, 0},
    };
    for (auto& c : cases) {
        SwfBuilder b(10);
        b.FileAttributes(ScriptPlayer::kAttrActionScript3).Tag(stagDefineSceneAndFrameLabelData, c.body).ShowFrame().End();
        auto l = Load(b.Build(), 0);
        EXPECT_EQ(l->host.halted, c.halted) << c.name;
        EXPECT_EQ(l->movie->sceneTable ? l->movie->sceneTable->scenes.size() : 0u, c.scenes) << c.name;
    }
}

// Frame offsets are unsigned in the file and signed in the table: the largest stand for frames
// no movie reaches, and the scenes' lengths between them are still their differences.
TEST(Dispatcher, SceneTableOffsetsPastTheSignedRangeAreTheLastFrameNumber)
{
    SwfBuilder b(10);
    b.FileAttributes(ScriptPlayer::kAttrActionScript3)
        .Tag(stagDefineSceneAndFrameLabelData, Writer()
                                                   .EncodedU32(3)
                                                   .EncodedU32(1)
                                                   .Str("A")
                                                   .EncodedU32(0x80000000u)
                                                   .Str("B")
                                                   .EncodedU32(0xFFFFFFFFu)
                                                   .Str("C")
                                                   .EncodedU32(1)
                                                   .EncodedU32(0xFFFFFFFFu)
                                                   .Str("far")
                                                   .bytes)
        .ShowFrame()
        .End();
    auto l = Load(b.Build(), 0);
    EXPECT_FALSE(l->host.halted);
    ASSERT_NE(l->movie->sceneTable, nullptr);
    const auto& scenes = l->movie->sceneTable->scenes;
    ASSERT_EQ(scenes.size(), 3u);
    EXPECT_EQ(scenes[0].frameOffset, 1);
    EXPECT_EQ(scenes[0].frameCount, INT32_MAX - 1);
    EXPECT_EQ(scenes[1].frameOffset, INT32_MAX);
    EXPECT_EQ(scenes[1].frameCount, 0);
    EXPECT_EQ(scenes[2].frameOffset, INT32_MAX);
    EXPECT_EQ(scenes[2].frameCount, 1 - INT32_MAX);
    ASSERT_EQ(l->movie->sceneTable->labels.size(), 1u);
    EXPECT_EQ(l->movie->sceneTable->labels[0].frame, INT32_MAX);
}

// Each event number's frame label: button events only, a drag out by how it counts.
TEST(Dispatcher, ButtonStateLabels)
{
    const struct {
        int32_t event;
        bool dragOutAsRelease;
        const char* label;
    } cases[] = {
        {10, false, "_down"}, {15, false, "_down"}, {11, false, "_over"}, {13, false, "_over"},
        {12, false, "_up"},   {14, true, "_up"},    {16, true, "_up"},    {16, false, "_over"},
        {9, false, nullptr},  {0, false, nullptr},  {17, false, nullptr}, {18, true, nullptr},
        {-1, false, nullptr}, {26, false, nullptr},
    };
    for (const auto& c : cases) {
        const char* label = ButtonStateLabel(c.event, c.dragOutAsRelease);
        EXPECT_EQ(std::string(label ? label : "(null)"), std::string(c.label ? c.label : "(null)"))
            << c.event << " " << c.dragOutAsRelease;
    }
}

TEST(Dispatcher, ClipEvents)
{
    // A button-like timeline: frames labelled _up, _over and _down.
    auto movie = [](uint8_t version) {
        SwfBuilder b(version);
        b.FrameLabel("_up").ShowFrame().FrameLabel("_Over").ShowFrame().FrameLabel("_down").ShowFrame().End();
        return b.Build();
    };
    struct Case {
        uint8_t version;
        uint32_t event;
        bool dragOutAsRelease;
        int frame;
    } cases[] = {
        {6, kClipPress, false, 2},       {6, kClipDragOver, false, 2}, {6, kClipRelease, false, 1},
        {6, kClipRollOver, false, 1},    {6, kClipRollOut, false, 0},  {6, kClipDragOut, true, 0},
        {6, kClipDragOut, false, 1},     {5, kClipPress, false, -1},   {6, kClipMouseMove, false, -1},
    };
    for (auto& c : cases) {
        auto l = Load(movie(c.version), 0);
        l->movie->GotoFrameAndStop(0);
        l->movie->DispatchClipEvent(c.event, c.dragOutAsRelease);
        EXPECT_EQ(l->movie->currentFrame, c.frame < 0 ? 0 : c.frame) << c.version << " " << c.event;
    }

    // Once-per-frame events, handlers and the initialization list (from a new frame: the
    // completed load sent its Load event in this one).
    auto l = Load(movie(6), 0);
    l->movie->DispatchClipEvent(kClipEnterFrame);
    l->host.log.clear();
    EXPECT_TRUE(l->movie->DispatchClipEvent(kClipLoad));
    EXPECT_FALSE(l->movie->DispatchClipEvent(kClipLoad));
    EXPECT_FALSE(l->movie->DispatchClipEvent(kClipMouseDown)); // no handler
    EXPECT_FALSE(l->movie->DispatchClipEvent(0x80000));        // no such event
    l->host.handlers = kClipMouseDown | kClipInitialize;
    EXPECT_TRUE(l->movie->DispatchClipEvent(kClipMouseDown));
    EXPECT_TRUE(l->movie->DispatchClipEvent(kClipMouseDown));
    EXPECT_TRUE(l->movie->DispatchClipEvent(kClipInitialize));
    l->movie->DispatchClipEvent(kClipEnterFrame);
    EXPECT_TRUE(l->movie->DispatchClipEvent(kClipLoad));
    EXPECT_EQ(l->host.log, "clip event 0\nclip event 4\nclip event 4\nclip event 9 init\nclip event 0\n");
}

TEST(Dispatcher, ActionScript3AttributeBelowVersion9Halts)
{
    SwfBuilder b(8);
    b.FileAttributes(ScriptPlayer::kAttrActionScript3).ShowFrame().End();
    auto l = Load(b.Build(), 0);
    EXPECT_TRUE(l->host.halted);
}

TEST(Dispatcher, InitActionsQueueOncePerSprite)
{
    SwfBuilder inner;
    inner.ShowFrame().End();
    SwfBuilder b(8);
    b.DefineSprite(3, inner)
        .Tag(stagDoInitAction, Writer().U16(3).U8(0x07).U8(0).bytes)
        .Tag(stagDoInitAction, Writer().U16(3).U8(0x07).U8(0).bytes)
        .Tag(stagDoInitAction, Writer().U16(9).U8(0).bytes)
        .ShowFrame()
        .End();
    auto l = Load(b.Build(), 0);
    size_t first = l->host.log.find("actions list=0");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(l->host.log.find("actions list=0", first + 1), std::string::npos);
}

} // namespace

TEST(Dispatcher, ScriptBlocksOfAMovieThatMayNotRunThemAreRefusedWithAMessage)
{
    std::vector<uint8_t> abc = {0x10, 0x00, 0x2E, 0x00, 0, 0, 0, 0, 0, 0, 0};
    SwfBuilder b(10);
    b.FileAttributes(ScriptPlayer::kAttrActionScript3).Tag(stagDoABC, abc).Tag(stagDoABC, abc).ShowFrame().End();
    const std::vector<uint8_t> bytes = b.Build();
    for (bool root : {true, false}) {
        RecordingHost host;
        ScriptPlayer movie(&host);
        // Content loaded into a clip of an older movie, not through a script loader.
        movie.isRootMovie = root;
        movie.PushStreamData(bytes.data(), int32_t(bytes.size()));
        movie.FinishStreamData();
        movie.StreamComplete(true);
        const std::vector<std::pair<int32_t, int32_t>> refused(2, {2, 52});
        EXPECT_EQ(host.consoleMessages, root ? decltype(refused)() : refused) << root;
        EXPECT_EQ(Has(host.log, "abc 11"), root) << host.log;
    }
}

// Who may run ActionScript 3: no layer but the settings interface's is loaded, and the movie is
// the root movie, a script loader's movie that has a domain, or a level-0 movie that is a
// preload movie or has a LoaderInfo.
TEST(Dispatcher, TheScriptAdmissionRuleWeighsLayersLoadersDomainsAndLevels)
{
    std::vector<uint8_t> abc = {0x10, 0x00, 0x2E, 0x00, 0, 0, 0, 0, 0, 0, 0};
    SwfBuilder b(10);
    b.FileAttributes(ScriptPlayer::kAttrActionScript3).Tag(stagDoABC, abc).ShowFrame().End();
    const std::vector<uint8_t> bytes = b.Build();
    RecordingHost layerHost;
    ScriptPlayer level(&layerHost), settings(&layerHost);
    level.isRootMovie = settings.isRootMovie = false;
    level.depth = 1;
    settings.depth = ScriptPlayer::kSettingsFirstLevel + 1;
    struct Case {
        const char* what;
        bool root;
        bool loader;
        int32_t depth;
        uint32_t requestFlags;
        bool domain, loaderInfo;
        std::vector<ScriptPlayer*> layers;
        bool admitted;
    } cases[] = {
        {"the root movie", true, false, 0, 0, false, false, {}, true},
        {"the root movie beside a movie in a level", true, false, 0, 0, false, false, {&level}, false},
        {"the root movie beside the settings interface", true, false, 0, 0, false, false, {&settings}, true},
        {"a script loader's movie with its domain", false, true, 0, 0, true, false, {}, true},
        {"a script loader's movie without one", false, true, 0, 0, false, true, {}, false},
        {"a preload movie", false, false, 0, ScriptPlayer::kRequestPreload, false, false, {}, true},
        {"a movie with a LoaderInfo", false, false, 0, 0, false, true, {}, true},
        {"a movie in a clip", false, false, 0, 0, false, false, {}, false},
        {"a preload movie in a level", false, false, 3, ScriptPlayer::kRequestPreload, false, true, {}, false},
    };
    for (const Case& c : cases) {
        RecordingHost host;
        host.layers = c.layers;
        host.scriptDomain = c.domain;
        host.loaderInfo = c.loaderInfo;
        ScriptPlayer movie(&host);
        movie.isRootMovie = c.root;
        movie.script3Loader = c.loader;
        movie.depth = c.depth;
        movie.requestFlags = c.requestFlags;
        movie.PushStreamData(bytes.data(), int32_t(bytes.size()));
        movie.FinishStreamData();
        movie.StreamComplete(true);
        EXPECT_EQ(movie.isScript3, c.admitted) << c.what;
        EXPECT_EQ(Has(host.log, "abc 11"), c.admitted) << c.what << "\n" << host.log;
        EXPECT_EQ(host.consoleMessages.empty(), c.admitted) << c.what;
    }
}

TEST(Dispatcher, ThePlatformsFileAttributeBitsAskItsHookWhichMayHoldTheMovie)
{
    struct Case {
        uint32_t attributes;
        bool hold;
        int checks;
        bool placed;
    } cases[] = {
        {0, true, 0, true},
        {0x4000, false, 1, true},
        {0x8000, true, 1, false},
        {0x4000, true, 1, false},
    };
    for (const Case& c : cases) {
        SwfBuilder b(10);
        b.FileAttributes(c.attributes).DefineShape(1, {0, 20, 0, 20}).PlaceObject2(1, 1).ShowFrame().End();
        RecordingHost host;
        host.holdOnFileAttributes = c.hold;
        ScriptPlayer movie(&host);
        const std::vector<uint8_t> bytes = b.Build();
        movie.PushStreamData(bytes.data(), int32_t(bytes.size()));
        EXPECT_EQ(host.fileAttributeChecks, c.checks) << c.attributes;
        EXPECT_EQ(Has(host.log, "place d=1 id=1"), c.placed) << c.attributes << "\n" << host.log;
        EXPECT_EQ(movie.FindCharacter(1) != nullptr, c.placed) << c.attributes;
        if (!c.placed) {
            EXPECT_EQ(movie.DoTag(), ScriptThread::kTagWait);
        }
        // A reset lets the movie go again.
        movie.ClearMovie();
        EXPECT_FALSE(movie.fileAttributeWait);
    }
}

TEST(Dispatcher, TagBlocksEndAfterTheirEndTag)
{
    auto block = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<uint8_t> end = {0, 0};
    const std::vector<uint8_t> shortTag = Writer().U16(uint16_t(9 << 6 | 3)).U8(1).U8(2).U8(3).bytes;
    const std::vector<uint8_t> longTag = Writer().U16(uint16_t(9 << 6 | 0x3F)).U32(2).U8(0).U8(0).bytes;
    const std::vector<uint8_t> corrupt = Writer().U16(uint16_t(9 << 6 | 0x3F)).U32(0x80000000u).bytes;
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t end; // the block's length, 0 for none
        bool halts;
        const char* name;
    } cases[] = {
        {end, 2, false, "End alone"},
        {block({shortTag, longTag, end, shortTag}), 5 + 8 + 2, false, "tags, End, more"},
        {block({shortTag, shortTag}), 0, false, "no End"},
        {block({shortTag, {0x43}}), 0, false, "cut tag"},
        {block({shortTag, corrupt, end}), 0, true, "corrupt length"},
    };
    for (const Case& c : cases) {
        RecordingHost host;
        ScriptPlayer movie(&host);
        EXPECT_EQ(movie.FindTagBlockEnd(c.bytes.data(), int32_t(c.bytes.size())), c.end) << c.name;
        EXPECT_EQ(host.halted, c.halts) << c.name;
    }
}
