// What scripts get for the static texts, videos and images a timeline places, and the text
// snapshot of a timeline's static texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/NetStreamObject.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/player/StreamVideoOutput.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/swf/tests/support/FontWriter.h"

using namespace kestrel_api_test;
using swftest::SwfBuilder;

namespace {

// Character ids of the definitions, not depths: text 6 goes at depth 4, for instance. The
// hand-written video and image tags store an id as one byte followed by a zero high byte, so these
// two ids have to stay below 256.
constexpr uint16_t kFont = 1, kTwoLines = 3, kVideo = 4, kImage = 5, kOneLine = 6;

// Font glyphs 0..3 are A, B, H, i.
swftest::TextRecord Record(std::optional<int16_t> y, std::vector<uint32_t> glyphs)
{
    // A record given a y carries its own style and position. Values are in twips, 20 to the pixel:
    // height 400 is the 20 pixels that the run info test reads back, and y 400 and 900 put the
    // baselines at 20 and 45.
    swftest::TextRecord r;
    if (y) {
        r.fontId = kFont;
        r.argb = 0xFF000000;
        r.x = 0;
        r.y = *y;
        r.height = 400;
    }
    // The advance is 600 twips, so a line's second glyph starts at x 30. The hit tests and the
    // matrix_tx values below depend on that spacing.
    for (uint32_t g : glyphs)
        r.glyphs.push_back({g, 600});
    return r;
}

void DefineText(SwfBuilder& b, uint16_t id, const std::vector<swftest::TextRecord>& records)
{
    // The bounds are 200 x 100 pixels, wider than either text. All records go into one character,
    // which is how "Hi" and "A" become two lines of a single static text.
    b.Tag(11, swftest::DefineTextBody(id, {0, 4000, 0, 2000}, {}, 8, 16, records, false));
}

// The font, "Hi" over "A" (text 3), "BA" (text 6), a 64 x 48 video smoothed with deblocking 3
// and a 2 x 2 image.
void Definitions(SwfBuilder& b)
{
    swftest::FontSpec font;
    font.id = kFont;
    font.flags = 0x80; // with layout: the glyphs' cells
    // The order of the letters fixes the glyph indices used in the records: {2, 3} spells "Hi",
    // {1, 0} spells "BA". Reordering them changes the strings the tests expect.
    font.glyphs = swftest::SquareGlyphs({'A', 'B', 'H', 'i'}, 500, 600);
    b.Tag(48, swftest::DefineFont2Body(font));
    DefineText(b, kTwoLines, {Record(400, {2, 3}), Record(900, {0})});
    DefineText(b, kOneLine, {Record(400, {1, 0})});
    // Id, frame count 0, width 64 and height 48, each low byte first, then the flags. In 0x07 the
    // lowest bit is smoothing and the next three hold deblocking, so 7 >> 1 gives 3.
    b.Tag(60, {uint8_t(kVideo), 0, 0, 0, 64, 0, 48, 0, 0x07, 2});
    b.DefineBitsLossless(kImage, 2, 2, std::vector<uint32_t>(4, 0xFF102030));
}

std::vector<uint8_t> PlacingMovie(uint8_t version, const std::string& ctor, const std::string& members,
                                  bool withImage)
{
    // The two layouts give different child indices. With the image, children 0, 1 and 2 are the
    // two-line text, the video and the bitmap. Without it, child 0 is the two-line text and child
    // 1 is "BA" at depth 4, as indices follow depth order and skip gaps.
    MovieSpec spec;
    spec.version = version;
    spec.source = DocumentSource(ctor, members);
    spec.firstFrame = [withImage](SwfBuilder& b) {
        Definitions(b);
        b.PlaceObject2(1, kTwoLines);
        if (withImage) {
            b.PlaceObject2(2, kVideo);
            // Has character, has image: the image is placed as a bitmap.
            b.Tag(70, {0x02, 0x10, 3, 0, uint8_t(kImage), 0});
        } else {
            b.PlaceObject2(4, kOneLine);
        }
    };
    return BuildMovie(spec);
}

std::vector<std::string> Play(const std::vector<uint8_t>& swf)
{
    // The heap is set up before the Movie is built, as in the tests that build a Movie themselves.
    // The trace lines are copied out on return because the Movie ends with this function.
    TestHeap();
    Movie m(swf);
    return m.lines;
}

std::string Child(int index)
{
    // Assembly that leaves one child on the stack. Local 0 must be the document, so this works in
    // the constructor body but not in a method of another object.
    return "        getlocal0\n        pushbyte " + std::to_string(index) + "\n        callproperty getChildAt, 1\n";
}

std::string ClassOf(const std::string& value)
{
    // The function's receiver has to be pushed before the argument, so `value` sits between the
    // lookup and the call. It must push exactly one value.
    return "        findpropstrict \"kestrel.utils\"::getQualifiedClassName\n" + value +
           "        callproperty \"kestrel.utils\"::getQualifiedClassName, 1\n";
}

// Traces the error id and message of `ops` (which leave nothing on the stack), or "no error".
std::string TryTrace(int n, const std::string& ops)
{
    // `n` makes the labels unique, so two calls within one method need different numbers. Catching
    // an error empties the operand and scope stacks, which is why the handler pushes its scope
    // again before looking up trace. The error goes into local 2, so callers must not keep
    // anything there; locals 1 and 3 survive. Both paths meet at label d with an empty operand
    // stack, hence the rule that `ops` leaves nothing behind.
    const std::string s = std::to_string(n);
    return "    s" + s + ":\n" + ops + Trace(Str("no error")) + "        jump d" + s + "\n    e" + s + ":\n    h" + s +
           ":\n        setlocal2\n        getlocal0\n        pushscope\n        findpropstrict trace\n"
           "        getlocal2\n        getproperty errorID\n        getlocal2\n        getproperty message\n"
           "        callpropvoid trace, 2\n    d" + s + ":\n        .try from s" + s + " to e" + s + " target h" + s +
           "\n";
}

std::string Get(const std::string& value, const char* property)
{
    // Replaces the object that `value` pushes with one of its properties, so calls can be nested:
    // Get(Get(Child(2), "bitmapData"), "width") reads through two objects.
    return value + "        getproperty " + property + "\n";
}

TEST(TimelineKinds, StaticTextVideoAndImageAreTheirOwnClasses)
{
    const std::string ctor =
        Trace(ClassOf(Child(0))) + Trace(Get(Child(0), "text")) + Trace(ClassOf(Child(1))) +
        "        findpropstrict trace\n" + Get(Child(1), "smoothing") + Get(Child(1), "deblocking") +
        Get(Child(1), "videoWidth") + "        callpropvoid trace, 3\n" + Trace(ClassOf(Child(2))) +
        "        findpropstrict trace\n" + Get(Get(Child(2), "bitmapData"), "width") +
        Get(Get(Child(2), "bitmapData"), "height") + "        callpropvoid trace, 2\n";
    // From version 10 on a line break separates the text's lines, so one trace yields the two
    // entries "Hi" and "A". The video reports its smoothing and deblocking from the definition,
    // but a videoWidth of 0 although it was defined 64 wide: no picture has been decoded.
    EXPECT_EQ(Play(PlacingMovie(10, ctor, "", true)),
              (std::vector<std::string>{"kestrel.text::StaticText", "Hi", "A", "kestrel.media::Video", "true 3 0",
                                        "kestrel.display::Bitmap", "2 2"}));
    // Older movies run a static text's lines together.
    EXPECT_EQ(Play(PlacingMovie(9, Trace(Get(Child(0), "text")), "", true)), std::vector<std::string>{"HiA"});
}

// A placed image's Bitmap takes the size of the bitmap data script gives it.
TEST(TimelineKinds, APlacedImageTakesTheSizeOfItsNewBitmapData)
{
    // Used three times in the constructor: for the image as placed, after the 10 x 5 data is set
    // and after null is set. Each use fetches the child again, so the values are read from the
    // live object.
    const std::string size = "        findpropstrict trace\n" + Get(Child(2), "width") + Get(Child(2), "height") +
                             "        callpropvoid trace, 2\n";
    // setproperty needs the object under the value, so Child(2) comes before the construction of
    // the BitmapData and before pushnull. Setting null takes the size to 0 x 0 instead of leaving
    // the last one.
    const std::string ctor =
        size + Trace(Get(Child(2), "pixelSnapping")) + Trace(Get(Child(2), "smoothing")) + Child(2) +
        "        findpropstrict \"kestrel.display\"::BitmapData\n        pushbyte 10\n        pushbyte 5\n"
        "        constructprop \"kestrel.display\"::BitmapData, 2\n        setproperty bitmapData\n" +
        size + Child(2) + "        pushnull\n        setproperty bitmapData\n" + size;
    EXPECT_EQ(Play(PlacingMovie(10, ctor, "", true)),
              (std::vector<std::string>{"2 2", "auto", "false", "10 5", "0 0"}));
}

TEST(TimelineKinds, ScriptMadeVideosAndStaticTexts)
{
    const std::string video = "        findpropstrict \"kestrel.media\"::Video\n";
    // `count` must equal the number of values that `args` pushes, or the call takes the wrong
    // stack entries as its receiver.
    auto made = [&](const std::string& args, int count) {
        return video + args + "        constructprop \"kestrel.media\"::Video, " + std::to_string(count) + "\n";
    };
    // `v` builds a new video each time it runs, so the object is kept in local 3 and its height is
    // read from there. Putting `v` in twice would measure two different videos.
    auto size = [&](const std::string& v) {
        return "        findpropstrict trace\n" + v + "        coerce_a\n        dup\n        setlocal3\n"
               "        getproperty width\n        getlocal3\n        getproperty height\n        callpropvoid trace, 2\n";
    };
    // One copy of the video is used up by the write, the other by the read back. Values are
    // clamped to 0..7: 9 reads as 7 and -3 as 0.
    auto deblocking = [&](int value) {
        return made("", 0) + "        dup\n        pushint " + std::to_string(value) +
               "\n        setproperty deblocking\n        getproperty deblocking\n";
    };
    // A zero in one dimension gives both defaults, so 0 x 100 becomes 320 x 240, while a negative
    // one raises error 2006. Detaching with null and clearing a video that never had a source must
    // pass without an error. The pops keep the stack empty for TryTrace.
    const std::string ctor =
        size(made("", 0)) + size(made("        pushbyte 0\n        pushbyte 100\n", 2)) +
        size(made("        pushbyte 64\n        pushbyte 48\n", 2)) + Trace(deblocking(9)) + Trace(deblocking(-3)) +
        "        findpropstrict trace\n" + made("", 0) +
        "        dup\n        pushnull\n        callpropvoid attachNetStream, 1\n        dup\n        pushnull\n"
        "        callpropvoid attachCamera, 1\n        dup\n        callpropvoid clear, 0\n"
        "        getproperty videoHeight\n        callpropvoid trace, 1\n" +
        TryTrace(0, made("        pushbyte -1\n        pushbyte 10\n", 2) + "        pop\n") +
        TryTrace(1, "        findpropstrict \"kestrel.text\"::StaticText\n"
                    "        constructprop \"kestrel.text\"::StaticText, 0\n        pop\n");
    EXPECT_EQ(Play(PlacingMovie(10, ctor, "", false)),
              (std::vector<std::string>{"320 240", "320 240", "64 48", "7", "0", "0",
                                        "2006 Error #2006: The supplied index is out of bounds.",
                                        "2012 Error #2012: StaticText class cannot be instantiated."}));
}

// Older movies give every script-made video one character, the first's (its size, its
// smoothing); from version 10 on each has its own. A character of another kind under that id
// makes the movie invalid.
TEST(TimelineKinds, ScriptMadeVideosShareOneCharacterBeforeVersionTen)
{
    const std::string made = "        findpropstrict \"kestrel.media\"::Video\n"
                             "        constructprop \"kestrel.media\"::Video, 0\n";
    const std::string second = "        findpropstrict \"kestrel.media\"::Video\n        pushbyte 64\n"
                               "        pushbyte 48\n        constructprop \"kestrel.media\"::Video, 2\n";
    // Smoothing is set on the first video before the second is constructed. Under version 9 the
    // second then reports the first's state, true and 320, despite asking for 64 x 48; under
    // version 10 it keeps its own false and 64.
    const std::string ctor = made + "        coerce_a\n        setlocal1\n        getlocal1\n        pushtrue\n"
                                    "        setproperty smoothing\n        findpropstrict trace\n" +
                             second +
                             "        coerce_a\n        dup\n        setlocal3\n        getproperty smoothing\n"
                             "        getlocal3\n        getproperty width\n        callpropvoid trace, 2\n";
    struct Case {
        uint8_t version;
        const char* expected;
    } cases[] = {{9, "true 320"}, {10, "false 64"}};
    for (const Case& k : cases)
        EXPECT_EQ(Play(PlacingMovie(k.version, ctor, "", false)), std::vector<std::string>{k.expected}) << int(k.version);

    for (const uint8_t version : {uint8_t(9), uint8_t(10)}) {
        MovieSpec spec;
        spec.version = version;
        spec.source = DocumentSource(TryTrace(0, made + "        pop\n"), "");
        spec.firstFrame = [](SwfBuilder& b) {
            Definitions(b);
            // A text occupies the id that version 9 uses for the shared video character, so making
            // a video there fails with error 2136. Version 10 makes its video without being
            // disturbed by it.
            DefineText(b, 0xFFF7, {Record(400, {1, 0})});
        };
        const std::vector<std::string> lines = Play(BuildMovie(spec));
        // Stops the test before lines[0] is read if nothing was traced. The message is then
        // compared only at its start, since rfind with position 0 matches nowhere else.
        ASSERT_EQ(lines.size(), 1u) << int(version);
        if (version < 10)
            EXPECT_EQ(lines[0].rfind("2136 Error #2136: The SWF file ", 0), 0u) << lines[0];
        else
            EXPECT_EQ(lines[0], "no error");
    }
}

// A Video that a NetStream feeds is as large as the stream's decoded pictures, whatever the
// picture in its node keeps out (its crop margins). A stream given as a camera feeds nothing.
TEST(TimelineKinds, AVideoOfANetStreamIsAsLargeAsTheStreamsPictures)
{
    const std::string made = "        findpropstrict \"kestrel.media\"::Video\n"
                             "        constructprop \"kestrel.media\"::Video, 0\n";
    // The three videos take the stream in different ways: `one` in the constructor, before there
    // is a picture; `two` in the frame script, after the picture was shown; `three` through
    // attachCamera. Frame script indices start at 0, so 1 is the movie's second frame.
    const std::string ctor =
        "        findpropstrict \"kestrel.net\"::NetConnection\n"
        "        constructprop \"kestrel.net\"::NetConnection, 0\n        coerce_a\n        setlocal1\n"
        "        getlocal1\n        pushnull\n        callpropvoid connect, 1\n"
        "        getlocal0\n        findpropstrict \"kestrel.net\"::NetStream\n        getlocal1\n"
        "        constructprop \"kestrel.net\"::NetStream, 1\n        setproperty stream\n"
        "        getlocal0\n" + made + "        setproperty one\n        getlocal0\n" + made +
        "        setproperty two\n        getlocal0\n" + made + "        setproperty three\n"
        "        getlocal0\n        getproperty one\n        getlocal0\n        getproperty stream\n"
        "        callpropvoid attachNetStream, 1\n"
        "        getlocal0\n        getproperty three\n        getlocal0\n        getproperty stream\n"
        "        callpropvoid attachCamera, 1\n"
        "        getlocal0\n        pushbyte 1\n        getlocal0\n        getproperty late\n"
        "        callpropvoid addFrameScript, 2\n";
    const std::string late =
        "    var stream\n    var one\n    var two\n    var three\n"
        "    method late() : void {\n        getlocal0\n        pushscope\n"
        "        getlocal0\n        getproperty two\n        getlocal0\n        getproperty stream\n"
        "        callpropvoid attachNetStream, 1\n        findpropstrict trace\n"
        "        getlocal0\n        getproperty one\n        getproperty videoWidth\n"
        "        getlocal0\n        getproperty one\n        getproperty videoHeight\n"
        "        getlocal0\n        getproperty two\n        getproperty videoWidth\n"
        "        getlocal0\n        getproperty three\n        getproperty videoWidth\n"
        "        callpropvoid trace, 4\n        returnvoid\n    }\n";
    MovieSpec spec;
    spec.version = 10;
    spec.frames = 2;
    spec.source = DocumentSource(ctor, late);
    TestHeap();
    Movie m(BuildMovie(spec));
    // Nothing may have been traced yet: `late` must still be waiting for the second frame, so that
    // the picture can be shown in between.
    ASSERT_TRUE(m.lines.empty()) << testing::PrintToString(m.lines);
    PlayerAvmCore* core = m.host.core();
    const corvex::Atom stream = core->playerToplevel()->getpublicproperty(m.host.RootClip()->toAtom(),
                                                                         core->internStringLatin1("stream"));
    // The cast below is unchecked. It holds because the constructor stored a NetStream in this
    // member, and the assertion stops the test if the member holds no object at all.
    ASSERT_TRUE(corvex::isObjectAtom(stream));
    const std::vector<uint32_t> pixels(64 * 48, 0xFF102030);
    // Shows one picture directly on the stream's output, with no media decoded. The row stride is
    // in bytes, 64 pixels of 4 bytes each.
    ASSERT_TRUE(static_cast<kestrel_api::NetStreamObject*>(corvex::atomPtr(stream))
                    ->VideoOutput()
                    ->ShowConvertedFrame(pixels.data(), 64 * 4, 64, 48, 7));
    const corvex::Atom one = core->playerToplevel()->getpublicproperty(m.host.RootClip()->toAtom(),
                                                                      core->internStringLatin1("one"));
    auto* shown = static_cast<kestrel_api::DisplayObjectObject*>(corvex::atomPtr(one));
    // Only a video attached before the picture arrived has a frame in its node here, which is why
    // `one` is looked up. The margins set next would change the reported size if it were taken
    // from the cropped picture.
    ASSERT_TRUE(shown->node && shown->node->Aux().videoFrame);
    shown->node->Aux().videoFrame->cropMargins = {8, 0, 0, 8};
    // Moves to the second frame and runs `late`, which attaches `two` and traces: 64 48 for `one`,
    // 64 for `two`, 0 for `three`.
    m.Frame();
    EXPECT_EQ(m.lines, std::vector<std::string>{"64 48 64 0"});
}

TEST(TimelineKinds, TextSnapshotHoldsTheStaticTextsOfTheTimeline)
{
    // "Hi" over "A" at depth 1, "BA" at depth 4: "HiABA".
    const std::string snap = "        getlocal1\n";
    // The snapshot stays in local 1 throughout and is pushed first as the receiver. `count` must
    // match the arguments pushed.
    auto call = [&](const char* method, const std::string& args, int count) {
        return snap + args + "        callproperty " + method + ", " + std::to_string(count) + "\n";
    };
    auto ints = [](std::initializer_list<int> v) {
        std::string s;
        for (int i : v)
            s += "        pushbyte " + std::to_string(i) + "\n";
        return s;
    };
    const std::string ctor =
        "        getlocal0\n        getproperty textSnapshot\n        coerce_a\n        setlocal1\n" +
        Trace(Get(snap, "charCount")) + Trace(call("getText", ints({0, 0}), 2)) +
        Trace(call("getText", ints({1, 3}), 2)) + Trace(call("getText", ints({0, 4}) + "        pushtrue\n", 3)) +
        "        findpropstrict trace\n" + call("findText", ints({0}) + Str("ab") + "        pushfalse\n", 3) +
        call("findText", ints({0}) + Str("ab") + "        pushtrue\n", 3) +
        call("findText", ints({3}) + Str("A") + "        pushtrue\n", 3) +
        call("findText", ints({0}) + Str("x") + "        pushfalse\n", 3) + "        callpropvoid trace, 4\n" + snap +
        ints({1, 3}) + "        pushtrue\n        callpropvoid setSelected, 3\n" + snap +
        "        pushint 16711680\n        callpropvoid setSelectColor, 1\n" + snap +
        "        callpropvoid setSelectColor, 0\n" + "        findpropstrict trace\n" +
        call("getSelectedText", "", 0) + call("getSelected", ints({0, 0}), 2) +
        call("getSelected", ints({2, 2}), 2) + call("getSelected", ints({3, 4}), 2) + "        callpropvoid trace, 4\n" +
        TryTrace(0, call("findText", ints({0}) + "        pushnull\n        pushfalse\n", 3) + "        pop\n") +
        // H and i of the first line, A below; between H and i, the nearest within reach.
        "        findpropstrict trace\n" + call("hitTestTextNearPos", ints({5, 10}), 2) +
        call("hitTestTextNearPos", ints({32, 10}), 2) + call("hitTestTextNearPos", ints({5, 40}), 2) +
        call("hitTestTextNearPos", ints({20, 10}), 2) + call("hitTestTextNearPos", ints({20, 10, 10}), 3) +
        call("hitTestTextNearPos", ints({20, 10, 20}), 3) + "        callpropvoid trace, 6\n" +
        // A snapshot whose text left the timeline holds nothing.
        "        getlocal0\n        pushbyte 0\n        callpropvoid removeChildAt, 1\n" + "        findpropstrict trace\n" +
        Get(snap, "charCount") + call("getText", ints({0, 4}), 2) + call("getSelectedText", "", 0) +
        "        callpropvoid trace, 3\n";
    // The end index counts differently by method. getText includes it, so 1 to 3 gives "iAB",
    // while setSelected excludes it, so 1 to 3 selects only "iA". getSelected with equal ends
    // tests that one character. findText from 3 skips the A at 2 and finds the one at 4. Removing
    // just the first text empties the whole snapshot, though "BA" is still placed; the last line
    // is 0 and two empty strings joined by spaces.
    EXPECT_EQ(Play(PlacingMovie(10, ctor, "", false)),
              (std::vector<std::string>{"5", "H", "iAB", "Hi", "A", "BA", "2 -1 4 -1", "iA false true false",
                                        "2007 Error #2007: Parameter textToFind must be non-null.", "0 1 2 -1 -1 0",
                                        "0  "}));
}

// The document's member no longer holds what it held; done in a frame of its own, so that the
// value read on the way is not left where the collector's stack scan finds it.
[[gnu::noinline]] void DropMember(Movie& m, const char* name)
{
    PlayerAvmCore* core = m.host.core();
    core->playerToplevel()->setpublicproperty(m.host.RootClip()->toAtom(), core->internStringLatin1(name),
                                              corvex::nullObjectAtom);
}

[[gnu::noinline]] void ScrubStack()
{
    // volatile keeps the compiler from dropping writes to an array that nobody reads.
    volatile uint8_t scrub[32768];
    for (size_t i = 0; i < sizeof(scrub); ++i)
        scrub[i] = 0;
}

// Full collections once the stack below this frame holds no stale pointers.
[[gnu::noinline]] void CollectAfterScrubbing(corvex::GC& gc)
{
    // Scrubbing and collecting are called from the same frame, so the collector's own frames land
    // on the stack just cleared rather than on old pointers to the snapshot.
    ScrubStack();
    gc.collect();
    gc.collect();
}

// The glyphs a snapshot selected stay selected while script holds it, and lose their
// selection once it is collected.
TEST(TimelineKinds, ACollectedTextSnapshotTakesItsSelectionWithIt)
{
    // The run that keeps the snapshot is the control: it shows that a collection alone does not
    // clear the selection, so its loss in the other run comes from the snapshot's end.
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "dropped");
        // 1 up to 3 are the "i" and "A" of the first text and the "B" of the second.
        const std::string ctor =
            "        getlocal0\n        getproperty textSnapshot\n        coerce_a\n        setlocal1\n"
            "        getlocal1\n        pushbyte 1\n        pushbyte 4\n        pushtrue\n"
            "        callpropvoid setSelected, 3\n        getlocal0\n        getlocal1\n        setproperty kept\n";
        TestHeap();
        Movie m(PlacingMovie(10, ctor, "    var kept\n", false));
        ASSERT_TRUE(m.lines.empty()) << testing::PrintToString(m.lines);
        SObject* root = m.host.RootClip()->node;
        ASSERT_NE(root, nullptr);
        std::vector<SObject*> texts;
        // The texts stay on the timeline in both runs, so these node pointers can still be read
        // after the collection. The selection reaches into both texts, and each must lose its
        // part.
        for (SObject* c = root->firstChild; c; c = c->nextSibling)
            texts.push_back(c);
        ASSERT_EQ(texts.size(), 2u);
        for (SObject* t : texts)
            ASSERT_NE(t->SelectedGlyphs(), nullptr);
        if (!kept)
            DropMember(m, "kept");
        CollectAfterScrubbing(m.gc);
        for (SObject* t : texts)
            EXPECT_EQ(t->SelectedGlyphs() != nullptr, kept);
    }
}

TEST(TimelineKinds, TextSnapshotRunInfoDescribesEachGlyph)
{
    // "Hi" over "A" at depth 1, "BA" at depth 4, all 20 pixels high in black.
    const std::string snap = "        getlocal1\n";
    auto runs = [&](int first, int last) {
        return snap + "        pushint " + std::to_string(first) + "\n        pushint " + std::to_string(last) +
               "\n        callproperty getTextRunInfo, 2\n";
    };
    // Local 3 must hold the array from getTextRunInfo. The index is pushed first because this kind
    // of name takes its last part from the stack.
    auto at = [](int i, const char* property) {
        return "        getlocal3\n        pushbyte " + std::to_string(i) +
               "\n        getproperty MultinameL([PackageNamespace(\"\")])\n        getproperty " + property + "\n";
    };
    auto trace = [](const std::string& values, int count) {
        return "        findpropstrict trace\n" + values + "        callpropvoid trace, " + std::to_string(count) + "\n";
    };
    std::string first;
    for (const char* p : {"font", "color", "indexInRun", "height", "matrix_a", "matrix_b", "matrix_c", "matrix_d",
                          "matrix_tx", "matrix_ty", "selected", "corner0x", "corner0y", "corner2x", "corner2y"})
        first += at(0, p);
    // Each `trace` count is the number of values pushed; the first has 16, the length and the 15
    // properties of glyph 0. Local 3 is reused for the second array, so all reads from the first
    // must come before it.
    const std::string ctor =
        "        getlocal0\n        getproperty textSnapshot\n        coerce_a\n        setlocal1\n" + runs(0, 4) +
        "        coerce_a\n        setlocal3\n" + trace(Get("        getlocal3\n", "length") + first, 16) +
        trace(at(1, "indexInRun") + at(1, "matrix_tx") + at(2, "matrix_ty") + at(3, "indexInRun") +
                  at(4, "indexInRun") + at(4, "matrix_tx"),
              6) +
        snap + "        pushbyte 1\n        pushbyte 3\n        pushtrue\n        callpropvoid setSelected, 3\n" +
        runs(1, 2) + "        coerce_a\n        setlocal3\n" +
        trace(Get("        getlocal3\n", "length") + at(0, "selected") + at(1, "selected") + snap +
                  "        pushbyte 0\n        pushbyte 1\n        callproperty getSelected, 2\n",
              4) +
        // Reversed, out of range and single-character ranges; a snapshot whose text went.
        trace(Get(runs(3, 1), "length") + Get(runs(-5, 100), "length") + Get(runs(0, 0), "length"), 3) +
        "        getlocal0\n        pushbyte 0\n        callpropvoid removeChildAt, 1\n" +
        trace(Get(runs(0, 4), "length"), 1);
    // indexInRun restarts at 0 with the B of the second text. The glyph cell's width of 11.7 is
    // 600 font units at 20 pixels over an em of 1024. getTextRunInfo includes its last index, so 1
    // to 2 gives two entries. A reversed range yields one entry, and -5 to 100 is cut to the five
    // glyphs there are.
    EXPECT_EQ(Play(PlacingMovie(10, ctor, "", false)),
              (std::vector<std::string>{"5 Test 4278190080 0 20 1 0 0 1 0 20 false 0 24.4 11.7 4.4",
                                        "1 30 45 0 1 30", "2 true true false", "1 5 1", "0"}));
}

} // namespace
