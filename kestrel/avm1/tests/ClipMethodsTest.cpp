/*
 * Builds small movies in memory, runs assembled script bytecode in them and compares what comes
 * out with fixed expectations. Most tests go through RunScriptCases: a script is assembled into
 * the second frame of BoxSpriteMovie, the player advances one frame, and the text traced by Out is
 * compared as a whole. Tests that need callbacks, security contexts or pointer input in place
 * first build the same movie with an empty script, set those up, and then run the bytecode
 * directly with RunBlock. Others inspect the display nodes, which sit at script depth plus 16384.
 * Stage positions are in twips, 20 to a pixel, while scripts see pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/avm1/natives/LoadNatives.h"
#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/GetURLTexts.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/avm1/tests/TestSecurityContexts.h"
#include "kestrel/player/HeadlessPlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "kestrel/text/field/EditText.h"

namespace {

using namespace avm1test;
using swftest::Matrix;
using swftest::SwfBuilder;
using swftest::Writer;

using Player = MoviePlayer<>;

// Tag numbers of the SWF format, for the two tags whose bodies are written by hand below and
// passed to SwfBuilder::Tag.
constexpr uint16_t kTagDefineShape = 2;
// ExportAssets gives a character a name, which is how attachMovie can find it at run time.
constexpr uint16_t kTagExportAssets = 56;

// DefineShape `id`: a right triangle with 40-pixel legs along the top and left edges, filled.
std::vector<uint8_t> Triangle(uint16_t id)
{
    // The body follows the order of the DefineShape tag: id, bounds, fill styles, line styles,
    // then the shape records.
    Writer w;
    // Shape coordinates are twips, so 800 is 40 pixels. The bounds match the extent of the contour
    // below, which is why the tests read 0 to 40 on both axes in the clip's own space.
    w.U16(id).RectRec({0, 800, 0, 800});
    // One style, type 0 for a solid fill, then three bytes of red, green and blue: this oldest
    // form of the tag stores no alpha byte, so a fourth one would shift what follows.
    w.U8(1).U8(0x00).U8(0x00).U8(0x80).U8(0xFF); // one solid fill
    w.U8(0);                                     // no lines
    swftest::Glyph g;
    // The slanted edge runs from (40, 0) to (0, 40) pixels, so a point is on the fill while x + y
    // is under 40. Half of the bounding square is therefore empty, and the hit tests use that to
    // tell a bounds test from a shape test.
    g.contours = {{{0, 0}, {800, 0}, {0, 800}}};
    return w.Raw(swftest::GlyphShape(g)).bytes;
}

// Sprite 7, exported as "box", holds the triangle over three frames (the second labelled
// "two"). It is placed as "kid" at (100, 50) pixels, twice as wide as high; `script` runs on
// the second frame of the main timeline, which stops on its third.
std::vector<uint8_t> BoxSpriteMovie(int version, const ActionAssembler& script)
{
    // The version goes into both builders, the sprite's and the movie's, because it decides which
    // script members exist and how depths and names are treated.
    SwfBuilder inner{uint8_t(version)};
    // Character 3 is placed once on the first frame and stays there through the other two. The
    // label belongs to the frame that the next ShowFrame ends, so "two" names frame 2.
    inner.PlaceObject2(1, 3).ShowFrame().FrameLabel("two").ShowFrame().ShowFrame();
    SwfBuilder swf{uint8_t(version)};
    // Definitions come before use: the shape first, then the sprite that places it, then the
    // export and the placement that refer to sprite 7.
    swf.Tag(kTagDefineShape, Triangle(3));
    swf.DefineSprite(7, inner);
    // The body is a count of one, the character id and the name. Without this tag the attachMovie
    // cases that ask for "box" would find no symbol.
    swf.Tag(kTagExportAssets, Writer().U16(1).U16(7).Str("box").bytes);
    Matrix m;
    m.hasScale = true;
    // The scale is 16.16 fixed point, so 0x20000 is 2.0, and 2000 and 1000 twips are 100 and 50
    // pixels. A point (x, y) of kid is thus at (100 + 2x, 50 + y) on the stage: its corner (40,
    // 40) lands on (180, 90). Most expected coordinates in the tests follow from this one mapping.
    m.scaleX = 0x20000;
    m.tx = 2000;
    m.ty = 1000;
    const std::string name = "kid";
    // The first frame holds the clip and no script, so a test can set callbacks or move the
    // pointer after the player is built and before Frames(1) runs the script.
    swf.PlaceObject2(1, 7, &m, &name).ShowFrame();
    swf.DoAction(script.Bytes()).ShowFrame();
    // Without the stop the timeline would loop to its first frame when a test runs further frames,
    // and the script would run again.
    ActionAssembler stop;
    stop.Op(kActionStop);
    swf.DoAction(stop.Bytes()).ShowFrame();
    return swf.Build();
}

// These helpers build Code, a callable that appends bytecode to an assembler. Nothing is looked up
// while the tables are built: the clip name is resolved when the bytecode runs, so a case can name
// a clip that an earlier step of the same script creates.
Code On(const char* clip, const char* method, std::vector<Code> args = {}) { return Call(Var(clip), method, std::move(args)); }
Code Prop(const char* clip, const char* name) { return Get(Var(clip), S(name)); }
// An ordinary object with x and y, which is what the coordinate methods read and then overwrite in
// place. The tests therefore keep it in a variable and print that variable afterwards.
Code Point(Code x, Code y) { return Obj({{"x", std::move(x)}, {"y", std::move(y)}}); }
// The point's members, as "x,y".
Code PointText(const char* var)
{
    // The comma is joined to x first, which turns the sum into text, so y is appended and not
    // added. With x = 10 and y = 10 this gives "10,", then "10,10".
    return Op2(Op2(Get(Var(var), S("x")), S(","), kActionAdd2), Get(Var(var), S("y")), kActionAdd2);
}
// The rectangle's members, as "xMin,xMax,yMin,yMax" (or its type when it is none).
Code RectText(Code rect)
{
    // The rectangle is kept in the variable r so that the call producing it runs once, although
    // its result is read up to five times. A script that uses r for something else loses that
    // value here.
    return Seq({Let("r", std::move(rect)), [](ActionAssembler& a) {
                    // Nested from the inside out, xMin and a comma come first, so each later Add2
                    // has text on its left and joins instead of adding numbers.
                    Code text = Op2(Op2(Op2(Op2(Op2(Op2(Get(Var("r"), S("xMin")), S(","), kActionAdd2),
                                                    Get(Var("r"), S("xMax")), kActionAdd2),
                                                S(","), kActionAdd2),
                                            Get(Var("r"), S("yMin")), kActionAdd2),
                                        S(","), kActionAdd2),
                                    Get(Var("r"), S("yMax")), kActionAdd2);
                    // When the call gives no object, the type name is printed, so a refused
                    // request shows as "undefined" and not as a row of undefined members.
                    Code typed = TypeOf(Var("r"));
                    // typeof r == "object" ? text : typeof r
                    a.GetVar("r").Op(kActionTypeOf).Str("object").Op(kActionStrictEquals).If("text");
                    // If jumps when its condition is true, so falling through is the case where r
                    // is no object. Both branches leave exactly one value on the stack, which the
                    // surrounding Out then traces.
                    typed(a);
                    a.Jump("done").Label("text");
                    text(a);
                    a.Label("done");
                }});
}

// One row of a table: a script, the movie version it runs under, and the exact text it must trace.
// Each Out ends its text with a newline, so an empty line in the expectation stands for an empty
// value, such as the name of the main timeline.
struct ScriptCase {
    const char* name;
    int version;
    Code script;
    // Compared with the whole output, so warnings that the player traces itself have to be written
    // here too.
    const char* expect;
};

// Each case gets a player of its own, so clips, variables and prototypes changed by one script
// cannot reach the next. A mismatch is reported with the case's name and version, and the
// remaining cases still run.
void RunScriptCases(const std::vector<ScriptCase>& cases)
{
    for (const ScriptCase& c : cases) {
        ActionAssembler a;
        c.script(a);
        Player p(BoxSpriteMovie(c.version, a));
        // The script sits on the second frame, so one step after construction is what makes it
        // run.
        p.Frames(1);
        EXPECT_EQ(p.out, c.expect) << c.name << " (version " << c.version << ")";
    }
}

// Script depths are display depths minus 16384. kid is placed at display depth 1 and so reads 1 -
// 16384 = -16383, while a clip made by script at 5 sits at display depth 16389. A request for
// script depth -20000 would mean -3616, below the display list, so the clip stays at 5.
TEST(ClipMethods, DepthsAndSwaps)
{
    // swapDepths exchanges places when the target is occupied: kid at -16383 swapped with e1 at 1
    // leaves kid at 1 and e1 at -16383. The next free depth counts from 0 as long as only timeline
    // children exist, and is 6 once a script clip holds 5. Inside kid the shape is at -16383 as
    // well, but a shape has no script object and so is not returned.
    RunScriptCases({
        {"a timeline clip's script depth", 6, Out(On("kid", "getDepth")), "-16383\n"},
        {"only timeline children: the next depth is 0", 7, Out(On("_root", "getNextHighestDepth")), "0\n"},
        {"above the highest script child", 7,
         Seq({Do(On("_root", "createEmptyMovieClip", {S("e"), I(5)})), Out(On("e", "getDepth")),
              Out(On("_root", "getNextHighestDepth"))}),
         "5\n6\n"},
        {"to a free depth", 6,
         Seq({Do(On("_root", "createEmptyMovieClip", {S("e"), I(5)})), Do(On("e", "swapDepths", {I(10)})),
              Out(On("e", "getDepth"))}),
         "10\n"},
        {"with a sibling named by the clip", 7,
         Seq({Do(On("_root", "createEmptyMovieClip", {S("e1"), I(1)})),
              Do(On("_root", "createEmptyMovieClip", {S("e2"), I(2)})), Do(On("e1", "swapDepths", {Var("e2")})),
              Out(On("e1", "getDepth")), Out(On("e2", "getDepth")),
              Out(Get(On("_root", "getInstanceAtDepth", {I(1)}), S("_name")))}),
         "2\n1\ne2\n"},
        {"with a sibling named by its path", 7,
         Seq({Do(On("_root", "createEmptyMovieClip", {S("e1"), I(1)})), Do(On("kid", "swapDepths", {S("e1")})),
              Out(On("kid", "getDepth")), Out(On("e1", "getDepth"))}),
         "1\n-16383\n"},
        {"a child that is no sibling is refused", 7,
         Seq({Do(On("kid", "createEmptyMovieClip", {S("inner"), I(3)})),
              Do(On("_root", "createEmptyMovieClip", {S("e1"), I(1)})),
              Do(On("e1", "swapDepths", {Get(Var("kid"), S("inner"))})), Out(On("e1", "getDepth"))}),
         "1\n"},
        {"a depth below the display list is refused", 6,
         Seq({Do(On("_root", "createEmptyMovieClip", {S("e"), I(5)})), Do(On("e", "swapDepths", {I(-20000)})),
              Out(On("e", "getDepth"))}),
         "5\n"},
        {"the instance at a timeline depth", 7, Out(Get(On("_root", "getInstanceAtDepth", {I(-16383)}), S("_name"))),
         "kid\n"},
        {"no instance: undefined", 7,
         Seq({Out(TypeOf(On("_root", "getInstanceAtDepth", {I(77)}))),
              Out(TypeOf(On("_root", "getInstanceAtDepth", {U}))),
              Out(TypeOf(On("_root", "getInstanceAtDepth", {I(2130706428)})))}),
         "undefined\nundefined\nundefined\n"},
        {"a shape at the depth is no instance", 7, Out(TypeOf(On("kid", "getInstanceAtDepth", {I(1 - 16384)}))),
         "undefined\n"},
        {"depth queries of version 7 are hidden from version 6", 6,
         Seq({Out(TypeOf(Prop("kid", "getNextHighestDepth"))), Out(TypeOf(Prop("kid", "getInstanceAtDepth")))}),
         "undefined\nundefined\n"},
        {"getDepth is hidden from version 5", 5, Out(TypeOf(Prop("kid", "getDepth"))), "undefined\n"},
    });
}

// The outer limits are display depths. Script depth 2130706428 - 16384 lands on display depth
// 2130706428, the last one that takes a clip, and one more is refused. At the other end -16385
// lands on -1: version 6 refuses it, while version 5 places the clip but returns undefined, so the
// two traces there have to be read together.
TEST(ClipMethods, AttachCreateDuplicateAndRemove)
{
    // A depth given as a double wraps to 32 bits: 4294967300 is 2^32 + 4 and becomes 4, while
    // 2147483648 becomes the lowest negative integer and is refused. Whether removeMovieClip takes
    // a clip depends on its depth: kid, below 0, stays. At 1048576 the answer differs by version,
    // so that pair of cases must keep the same script.
    RunScriptCases({
        {"attachMovie places the exported symbol with its init object", 6,
         Seq({Out(TypeOf(On("_root", "attachMovie", {S("box"), S("a"), I(3), Obj({{"v", I(7)}})}))),
              Out(Prop("a", "v")), Out(Prop("a", "_width")), Out(On("a", "getDepth"))}),
         "movieclip\n7\n40\n3\n"},
        {"an init object's clip property sets the property", 6,
         Seq({Do(On("_root", "attachMovie", {S("box"), S("a"), I(3), Obj({{"_alpha", I(50)}, {"_x", I(12)}})})),
              Out(Prop("a", "_alpha")), Out(Prop("a", "_x"))}),
         "50\n12\n"},
        {"an unknown symbol places nothing", 6,
         Seq({Out(TypeOf(On("_root", "attachMovie", {S("none"), S("a"), I(3)}))), Out(TypeOf(Var("a")))}),
         "undefined\nundefined\n"},
        {"attachMovie needs three arguments", 6, Out(TypeOf(On("_root", "attachMovie", {S("box"), S("a")}))),
         "undefined\n"},
        {"the deepest script depth takes a clip, one more does not", 6,
         Seq({Out(TypeOf(On("_root", "attachMovie", {S("box"), S("a"), I(2130706428 - 16384)}))),
              Out(TypeOf(On("_root", "attachMovie", {S("box"), S("b"), I(2130706428 - 16384 + 1)})))}),
         "movieclip\nundefined\n"},
        {"below the display list: refused from version 6", 6,
         Seq({Out(TypeOf(On("_root", "attachMovie", {S("box"), S("a"), I(-16385)}))), Out(TypeOf(Var("a")))}),
         "undefined\nundefined\n"},
        {"below the display list: placed from version 5, which gets nothing back", 5,
         Seq({Out(TypeOf(On("_root", "attachMovie", {S("box"), S("a"), I(-16385)}))), Out(TypeOf(Var("a")))}),
         "undefined\nmovieclip\n"},
        {"attaching onto a taken depth replaces the clip there", 6,
         Seq({Do(On("_root", "attachMovie", {S("box"), S("a"), I(3)})),
              Do(On("_root", "attachMovie", {S("box"), S("b"), I(3)})), Out(TypeOf(Var("a"))),
              Out(Prop("b", "_name"))}),
         "undefined\nb\n"},
        {"createEmptyMovieClip makes a clip that draws nothing", 6,
         Seq({Out(TypeOf(On("kid", "createEmptyMovieClip", {S("e"), I(1)}))),
              Out(Get(Get(Var("kid"), S("e")), S("_width"))), Out(Get(Get(Var("kid"), S("e")), S("_target")))}),
         "movieclip\n0\n/kid/e\n"},
        {"an empty clip inside an empty clip", 6,
         Seq({Do(On("_root", "createEmptyMovieClip", {S("e"), I(1)})),
              Out(TypeOf(On("e", "createEmptyMovieClip", {S("in"), I(1)})))}),
         "movieclip\n"},
        {"createEmptyMovieClip is hidden from version 5", 5, Out(TypeOf(Prop("kid", "createEmptyMovieClip"))),
         "undefined\n"},
        {"a depth past what a display list holds makes nothing", 6,
         Out(TypeOf(On("_root", "createEmptyMovieClip", {S("e"), I(2147483647)}))), "undefined\n"},
        {"duplicateMovieClip as a method", 6,
         Seq({Out(TypeOf(On("kid", "duplicateMovieClip", {S("twin"), I(4)}))), Out(Prop("twin", "_x"))}),
         "movieclip\n100\n"},
        {"duplicateMovieClip's depth wraps as an integer", 6,
         Seq({Out(TypeOf(On("kid", "duplicateMovieClip", {S("twin"), D(4294967300.0)}))), Out(On("twin", "getDepth")),
              Out(TypeOf(On("kid", "duplicateMovieClip", {S("far"), D(2147483648.0)})))}),
         "movieclip\n4\nundefined\n"},
        {"removeMovieClip takes a script clip", 6,
         Seq({Do(On("_root", "createEmptyMovieClip", {S("e"), I(5)})), Do(On("e", "removeMovieClip")),
              Out(TypeOf(Var("e")))}),
         "undefined\n"},
        {"removeMovieClip leaves a timeline clip", 6, Seq({Do(On("kid", "removeMovieClip")), Out(TypeOf(Var("kid")))}),
         "movieclip\n"},
        {"script depth 1048576 stays for version 8", 8,
         Seq({Do(On("_root", "createEmptyMovieClip", {S("e"), I(1048576)})), Do(On("e", "removeMovieClip")),
              Out(TypeOf(Var("e")))}),
         "movieclip\n"},
        {"script depth 1048576 goes for version 9", 9,
         Seq({Do(On("_root", "createEmptyMovieClip", {S("e"), I(1048576)})), Do(On("e", "removeMovieClip")),
              Out(TypeOf(Var("e")))}),
         "undefined\n"},
    });
}

// A clip of a movie of another security context is found only where the player allows it.
TEST(ClipMethods, InstanceAtDepthChecksTheSecurityContext)
{
    // Assembled once and run twice, so the two rounds differ in the security context alone.
    ActionAssembler a;
    Out(TypeOf(On("_root", "getInstanceAtDepth", {I(-16383)})))(a);
    ActionAssembler none;
    Player p(BoxSpriteMovie(7, none));
    TestSecurityContexts contexts;
    // The timeline's script object gets b.example for the whole test. The loop changes only the
    // context of the running code: a different host gets undefined, the same host gets the clip.
    p.runner.Interp().ClipObject(p.movie.get())->SetSecurityContext(contexts.Remote("b.example"));
    for (const char* current : {"a.example", "b.example"}) {
        p.runner.Interp().SetCurrentSecurityContext(contexts.Remote(current, "runner.swf"));
        // The output grows over runs, so it is emptied before each round to be compared on its
        // own.
        p.out.clear();
        // No clip is passed here, and the context set on the interpreter just above is the one
        // that decides the answer. Tests that pass the movie's clip set the context on the clip's
        // object instead.
        ASSERT_TRUE(p.runner.Interp().RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 7, nullptr));
        EXPECT_EQ(p.out, std::string(current) == "a.example" ? "undefined\n" : "movieclip\n") << current;
    }
}

// Two clips made by separate createEmptyMovieClip calls have their own display nodes but point to
// one character definition.
TEST(ClipMethods, EmptyClipsShareOneCharacter)
{
    ActionAssembler a;
    Seq({Do(On("_root", "createEmptyMovieClip", {S("e1"), I(1)})),
         Do(On("_root", "createEmptyMovieClip", {S("e2"), I(2)}))})(a);
    Player p(BoxSpriteMovie(6, a));
    p.Frames(1);
    // 0x4000 is the 16384 that separates script depths from display depths, so script depth 1 is
    // found at 16385.
    SObject* e1 = p.At(0x4000 + 1);
    SObject* e2 = p.At(0x4000 + 2);
    ASSERT_TRUE(e1 && e2);
    // A comparison of pointers: equal ids alone would not show that the definition is shared.
    EXPECT_EQ(e1->character, e2->character);
    EXPECT_EQ(e1->character->id, 0xFFFA);
    EXPECT_EQ(e1->character->type, kCharSprite);
}

// Bounds are mapped through the main timeline into the asked space. For kid in the space of e,
// which is at x = 60 and half as high: x is 100 - 60 = 40 to 180 - 60 = 120, and y is 50 / 0.5 =
// 100 to 90 / 0.5 = 180. The child in a doubled parent starts at 100 + 2 * 5 = 110 and ends 80
// further. An empty clip reads 6710886.35, that is 134217727 twips, on all four sides, and no
// transform is applied to it.
TEST(ClipMethods, BoundsAndCoordinatesThroughTransforms)
{
    // Points are cut to whole twips before the transform: 0.06 is 1.2 twips, becomes 1, is doubled
    // to 2 and gives 100.1. Huge values stop at the 32-bit limits and NaN counts as 0, but the
    // result itself is not held to 32 bits: 2 * 2147483647 + 2000 twips is 214748464.7 pixels. A
    // point whose members are not both numbers, or a second argument, leaves the object as it was.
    RunScriptCases({
        {"in its own space", 6, Out(RectText(On("kid", "getBounds", {Var("kid")}))), "0,40,0,40\n"},
        {"its own space without an argument", 6, Out(RectText(On("kid", "getBounds"))), "0,40,0,40\n"},
        {"in the main timeline's space", 6, Out(RectText(On("kid", "getBounds", {Var("_root")}))), "100,180,50,90\n"},
        {"by a path", 6, Out(RectText(On("kid", "getBounds", {S("_root")}))), "100,180,50,90\n"},
        {"a child inside a moved and scaled parent", 6,
         Seq({Do(On("_root", "createEmptyMovieClip", {S("e"), I(1)})), Put(Var("e"), S("_x"), I(100)),
              Put(Var("e"), S("_xscale"), I(200)), Do(On("e", "attachMovie", {S("box"), S("in"), I(1)})),
              Put(Get(Var("e"), S("in")), S("_x"), I(5)),
              Out(RectText(Call(Get(Var("e"), S("in")), "getBounds", {Var("_root")})))}),
         "110,190,0,40\n"},
        {"into a sibling's space", 6,
         Seq({Do(On("_root", "createEmptyMovieClip", {S("e"), I(1)})), Put(Var("e"), S("_x"), I(60)),
              Put(Var("e"), S("_yscale"), I(50)), Out(RectText(On("kid", "getBounds", {Var("e")})))}),
         "40,120,100,180\n"},
        {"an empty clip in its own space", 6,
         Seq({Do(On("_root", "createEmptyMovieClip", {S("e"), I(1)})), Out(RectText(On("e", "getBounds")))}),
         "6710886.35,6710886.35,6710886.35,6710886.35\n"},
        {"an empty clip stays empty in other spaces", 6,
         Seq({Do(On("_root", "createEmptyMovieClip", {S("e"), I(1)})), Put(Var("e"), S("_x"), I(10)),
              Out(RectText(On("e", "getBounds", {Var("kid")})))}),
         "6710886.35,6710886.35,6710886.35,6710886.35\n"},
        {"an unknown space gives nothing", 6, Out(RectText(On("kid", "getBounds", {S("nothing")}))), "undefined\n"},
        {"getRect from version 8", 8, Out(RectText(On("kid", "getRect", {Var("_root")}))), "100,180,50,90\n"},
        {"getRect is hidden from version 7", 7, Out(TypeOf(Prop("kid", "getRect"))), "undefined\n"},
        {"localToGlobal", 6,
         Seq({Let("p", Point(I(10), I(10))), Do(On("kid", "localToGlobal", {Var("p")})), Out(PointText("p"))}),
         "120,60\n"},
        {"globalToLocal", 6,
         Seq({Let("p", Point(I(120), I(60))), Do(On("kid", "globalToLocal", {Var("p")})), Out(PointText("p"))}),
         "10,10\n"},
        {"a point of a nested clip", 6,
         Seq({Do(On("kid", "createEmptyMovieClip", {S("in"), I(1)})), Put(Get(Var("kid"), S("in")), S("_x"), I(5)),
              Let("p", Point(I(1), I(2))), Do(Call(Get(Var("kid"), S("in")), "localToGlobal", {Var("p")})),
              Out(PointText("p"))}),
         "112,52\n"},
        {"fractions are cut to twips", 6,
         Seq({Let("p", Point(D(0.06), I(0))), Do(On("kid", "localToGlobal", {Var("p")})), Out(PointText("p"))}),
         "100.1,50\n"},
        {"huge and missing numbers", 6,
         Seq({Let("p", Point(D(1e300), D(NAN))), Do(On("kid", "localToGlobal", {Var("p")})), Out(PointText("p")),
              Let("q", Point(D(-1e300), D(INFINITY))), Do(On("kid", "globalToLocal", {Var("q")})), Out(PointText("q"))}),
         "214748464.7,50\n-53687141.2,107374132.35\n"},
        {"a string member changes nothing", 6,
         Seq({Let("p", Point(S("10"), I(10))), Do(On("kid", "localToGlobal", {Var("p")})), Out(PointText("p"))}),
         "10,10\n"},
        {"a point without y changes nothing", 6,
         Seq({Let("p", Obj({{"x", I(10)}})), Do(On("kid", "localToGlobal", {Var("p")})),
              Out(Get(Var("p"), S("x")))}),
         "10\n"},
        {"two arguments change nothing", 6,
         Seq({Let("p", Point(I(10), I(10))), Do(On("kid", "localToGlobal", {Var("p"), I(1)})), Out(PointText("p"))}),
         "10,10\n"},
    });
}

// The stage point (110, 60) is (5, 10) in kid and on the fill; (160, 80) is (30, 30), inside the
// bounds but past the slanted edge, so only the shape flag turns it down. Two clips are compared
// by bounds: b covers 170 to 210 and 60 to 100, meeting kid's box but not its triangle, and the
// answer is still true. Moving _root by 100 changes nothing for (110, 60), since the point is read
// in the space that moves along.
TEST(ClipMethods, HitTests)
{
    // kid's triangle covers the stage from (100, 50) to (180, 90) along its two legs.
    RunScriptCases({
        {"a point on the shape", 6,
         Seq({Out(On("kid", "hitTest", {I(110), I(60)})), Out(On("kid", "hitTest", {I(110), I(60), B(true)}))}),
         "true\ntrue\n"},
        {"in the bounds, off the shape", 6,
         Seq({Out(On("kid", "hitTest", {I(160), I(80)})), Out(On("kid", "hitTest", {I(160), I(80), B(true)}))}),
         "true\nfalse\n"},
        {"outside", 6,
         Seq({Out(On("kid", "hitTest", {I(50), I(50)})), Out(On("kid", "hitTest", {I(50), I(50), B(true)}))}),
         "false\nfalse\n"},
        {"the bounds' edge counts", 6, Out(On("kid", "hitTest", {I(180), I(90)})), "true\n"},
        {"the point is in level 0's space", 6,
         Seq({Put(Var("_root"), S("_x"), I(100)), Out(On("kid", "hitTest", {I(110), I(60)})),
              Out(On("kid", "hitTest", {I(110), I(60), B(true)})), Out(On("kid", "hitTest", {I(210), I(60)}))}),
         "true\ntrue\nfalse\n"},
        {"a clip placed over it", 6,
         Seq({Do(On("_root", "attachMovie", {S("box"), S("b"), I(1)})), Put(Var("b"), S("_x"), I(170)),
              Put(Var("b"), S("_y"), I(60)), Out(On("kid", "hitTest", {Var("b")})),
              Out(On("b", "hitTest", {S("kid")}))}),
         "true\ntrue\n"},
        {"a clip placed apart", 6,
         Seq({Do(On("_root", "attachMovie", {S("box"), S("b"), I(1)})), Put(Var("b"), S("_x"), I(300)),
              Out(On("kid", "hitTest", {Var("b")}))}),
         "false\n"},
        {"an empty clip is hit by nothing", 6,
         Seq({Do(On("_root", "createEmptyMovieClip", {S("e"), I(1)})), Out(On("e", "hitTest", {Var("kid")})),
              Out(On("kid", "hitTest", {Var("e")}))}),
         "false\nfalse\n"},
        {"bad arguments", 6,
         Seq({Out(On("kid", "hitTest")), Out(On("kid", "hitTest", {S("nothing")})),
              Out(On("kid", "hitTest", {D(NAN), D(NAN), B(true)})), Out(On("kid", "hitTest", {D(1e300), D(-1e300)}))}),
         "false\nfalse\nfalse\nfalse\n"},
    });
}

// Frame requests are held to the sprite's three frames: 1e20 goes to 3 and -1e20 to 1, and a call
// without an argument is harmless to the script. "kid:1" names a frame of another clip by path, so
// a call on _root moves kid and not the main timeline.
TEST(ClipMethods, TimelineControlLoadsAndVersions)
{
    // The main timeline has no name, so an empty line means that _root still leads there. After
    // _lockroot is set on e in version 7, _root read from e or from a clip inside it gives "e",
    // while _level0 goes on to the real main timeline. setMask answers true for a clip or null,
    // false for an unknown name or the clip itself, and undefined without an argument.
    RunScriptCases({
        {"goto by number, label and path", 6,
         Seq({Do(On("kid", "gotoAndStop", {I(3)})), Out(Prop("kid", "_currentframe")), Do(On("kid", "prevFrame")),
              Out(Prop("kid", "_currentframe")), Do(On("kid", "gotoAndStop", {S("two")})),
              Do(On("kid", "nextFrame")), Out(Prop("kid", "_currentframe")),
              Do(On("_root", "gotoAndStop", {S("kid:1")})), Out(Prop("kid", "_currentframe"))}),
         "3\n2\n3\n1\n"},
        {"far frames are the ends", 6,
         Seq({Do(On("kid", "gotoAndStop", {D(1e20)})), Out(Prop("kid", "_currentframe")),
              Do(On("kid", "gotoAndStop", {D(-1e20)})), Out(Prop("kid", "_currentframe")), Do(On("kid", "gotoAndStop"))}),
         "3\n1\n"},
        {"play and stop", 6,
         Seq({Do(On("kid", "stop")), Do(On("kid", "gotoAndPlay", {I(2)})), Out(Prop("kid", "_currentframe"))}),
         "2\n"},
        {"bytes of a sprite and of the movie", 6,
         Seq({Out(Op2(On("kid", "getBytesLoaded"), On("kid", "getBytesTotal"), kActionStrictEquals)),
              Out(Op2(On("kid", "getBytesTotal"), I(0), kActionGreater)),
              Out(Op2(On("_root", "getBytesLoaded"), On("_root", "getBytesTotal"), kActionStrictEquals))}),
         "true\ntrue\ntrue\n"},
        {"the movie's version", 7, Out(On("kid", "getSWFVersion")), "7\n"},
        {"_lockroot of a version 6 movie leaves _root alone", 6,
         Seq({Do(On("_root", "createEmptyMovieClip", {S("e"), I(1)})), Put(Var("e"), S("_lockroot"), B(true)),
              Out(Prop("e", "_lockroot")), Out(Get(Get(Var("e"), S("_root")), S("_name")))}),
         "true\n\n"},
        {"_lockroot stops _root", 7,
         Seq({Do(On("_root", "createEmptyMovieClip", {S("e"), I(1)})), Out(Prop("e", "_lockroot")),
              Out(Get(Get(Var("e"), S("_root")), S("_name"))), Put(Var("e"), S("_lockroot"), B(true)),
              Out(Prop("e", "_lockroot")), Out(Get(Get(Var("e"), S("_root")), S("_name"))),
              Do(On("e", "createEmptyMovieClip", {S("in"), I(1)})),
              Out(Get(Get(Get(Var("e"), S("in")), S("_root")), S("_name"))),
              Out(Get(Get(Var("e"), S("_level0")), S("_name")))}),
         "false\n\ntrue\ne\ne\n\n"},
        {"masks", 6,
         Seq({Do(On("_root", "createEmptyMovieClip", {S("m"), I(1)})), Out(On("kid", "setMask", {Var("m")})),
              Out(On("kid", "setMask", {N})), Out(On("kid", "setMask", {S("nothing")})),
              Out(TypeOf(On("kid", "setMask"))), Out(On("kid", "setMask", {Var("kid")}))}),
         "true\ntrue\nfalse\nundefined\nfalse\n"},
    });
}

// _target ends at a locked root on the way up once the clip's movie is of version 8; before,
// the path runs on to _root.
TEST(ClipMethods, TargetEndsAtALockedRootFromVersionEight)
{
    // An expression, not a stored clip: it is evaluated anew at each use, so the same text reads
    // the targets before and after the lock.
    const Code h = Get(Var("x"), S("holder"));
    // The first trace is taken before _lockroot is set and is the same in both versions. The later
    // three show the clip inside the locked one, the locked clip itself, which keeps its own name
    // in the path, and the clip above it, whose path is not touched by the lock.
    const Code script =
        Seq({Do(On("_root", "createEmptyMovieClip", {S("x"), I(1)})), Do(On("x", "createEmptyMovieClip", {S("holder"), I(1)})),
             Do(Call(h, "createEmptyMovieClip", {S("a"), I(1)})), Out(Get(Get(h, S("a")), S("_target"))),
             Put(h, S("_lockroot"), B(true)), Out(Get(Get(h, S("a")), S("_target"))), Out(Get(h, S("_target"))),
             Out(Prop("x", "_target"))});
    RunScriptCases({
        {"version 8", 8, script, "/x/holder/a\n/holder/a\n/holder\n/x\n"},
        {"version 7", 7, script, "/x/holder/a\n/x/holder/a\n/x/holder\n/x\n"},
    });
}

// Numbers are cut, not rounded: tabIndex 3.9 reads 3, and a scroll rectangle's 6.9 and 30.7 read 6
// and 30. The width of 30 shows as a _width of 60 because kid is doubled. Before the pointer has
// moved it counts as being at the stage's origin, which in kid is (0 - 100) / 2 = -50.
TEST(ClipMethods, DisplayMembers)
{
    // A scroll rectangle that cannot be read keeps the previous numbers, so x stays 5 after both
    // bad values; with no earlier rectangle the clip gets one of zeros. Members that start with
    // version 8 behave as plain variables before it and take whatever is stored. Setting enabled
    // on kid makes a member of its own, and the prototype's value stays true.
    RunScriptCases({
        {"tabIndex", 6,
         Seq({Out(TypeOf(Prop("kid", "tabIndex"))), Put(Var("kid"), S("tabIndex"), D(3.9)), Out(Prop("kid", "tabIndex")),
              Put(Var("kid"), S("tabIndex"), N), Out(TypeOf(Prop("kid", "tabIndex")))}),
         "undefined\n3\nundefined\n"},
        // Only -1 is "unset": other negative indexes read back as stored.
        {"negative tabIndex", 6,
         Seq({Put(Var("kid"), S("tabIndex"), I(-5)), Out(Prop("kid", "tabIndex")), Put(Var("kid"), S("tabIndex"), I(-1)),
              Out(TypeOf(Prop("kid", "tabIndex")))}),
         "-5\nundefined\n"},
        {"opaqueBackground", 8,
         Seq({Out(TypeOf(Prop("kid", "opaqueBackground"))), Put(Var("kid"), S("opaqueBackground"), I(0x123456)),
              Out(Prop("kid", "opaqueBackground")), Put(Var("kid"), S("opaqueBackground"), S("123456")),
              Out(TypeOf(Prop("kid", "opaqueBackground")))}),
         "undefined\n1193046\nundefined\n"},
        {"opaqueBackground is an ordinary member before version 8", 7,
         Seq({Put(Var("kid"), S("opaqueBackground"), S("x")), Out(Prop("kid", "opaqueBackground"))}), "x\n"},
        {"blendMode and cacheAsBitmap are ordinary members before version 8", 7,
         Seq({Out(TypeOf(Prop("kid", "blendMode"))), Out(TypeOf(Prop("kid", "cacheAsBitmap"))),
              Put(Var("kid"), S("blendMode"), S("x")), Put(Var("kid"), S("cacheAsBitmap"), I(5)),
              Out(Prop("kid", "blendMode")), Out(Prop("kid", "cacheAsBitmap"))}),
         "undefined\nundefined\nx\n5\n"},
        {"the prototype's switches", 6,
         Seq({Out(Prop("kid", "enabled")), Out(Prop("kid", "useHandCursor")), Put(Var("kid"), S("enabled"), B(false)),
              Out(Prop("kid", "enabled")), Out(Get(Get(Var("MovieClip"), S("prototype")), S("enabled")))}),
         "true\ntrue\nfalse\ntrue\n"},
        {"blendMode from version 8", 8,
         Seq({Out(Prop("kid", "blendMode")), Put(Var("kid"), S("blendMode"), I(15)), Out(TypeOf(Prop("kid", "blendMode")))}),
         "normal\nundefined\n"},
        {"scrollRect", 8,
         Seq({Out(TypeOf(Prop("kid", "scrollRect"))),
              Put(Var("kid"), S("scrollRect"), Obj({{"x", I(5)}, {"y", D(6.9)}, {"width", D(30.7)}, {"height", I(10)}})),
              Let("r", Prop("kid", "scrollRect")), Out(Get(Var("r"), S("x"))), Out(Get(Var("r"), S("y"))),
              Out(Get(Var("r"), S("width"))), Out(Get(Var("r"), S("height"))), Out(Prop("kid", "_width")),
              Put(Var("kid"), S("scrollRect"), Obj({{"x", I(1)}, {"y", I(1)}, {"width", Obj({})}, {"height", I(1)}})),
              Out(Get(Prop("kid", "scrollRect"), S("x"))),
              Put(Var("kid"), S("scrollRect"), Obj({{"x", I(1)}, {"y", I(1)}, {"width", I(1)}})),
              Out(Get(Prop("kid", "scrollRect"), S("x"))), Put(Var("kid"), S("scrollRect"), N),
              Out(TypeOf(Prop("kid", "scrollRect")))}),
         "undefined\n5\n6\n30\n10\n60\nSafeToRect(): 'width' must be numeric. Object.valueOf() is not "
         "supported.\n5\n5\nundefined\n"},
        {"a scroll rectangle that cannot be read is switched on all the same", 8,
         Seq({Put(Var("kid"), S("scrollRect"), Obj({{"x", I(1)}, {"y", I(1)}, {"width", I(1)}})),
              Let("r", Prop("kid", "scrollRect")), Out(TypeOf(Var("r"))), Out(Get(Var("r"), S("x"))),
              Out(Get(Var("r"), S("width")))}),
         "object\n0\n0\n"},
        {"forceSmoothing is stored, not reported", 8,
         Seq({Put(Var("kid"), S("forceSmoothing"), B(true)), Out(TypeOf(Prop("kid", "forceSmoothing")))}),
         "undefined\n"},
        {"the pointer before it moved", 6, Seq({Out(Prop("kid", "_xmouse")), Out(Prop("_root", "_ymouse"))}),
         "-50\n0\n"},
        {"no drop target before a drag", 6, Out(Prop("kid", "_droptarget")), "\n"},
    });
}

// A value whose conversion removes the clip: the property is stored nowhere, and the clip
// that went is never written to.
TEST(ClipMethods, DisplayMembersOfAClipThatAValueRemoves)
{
    // Converting this object to a number or to text removes e in the middle of the store. It still
    // returns a usable 5, so the conversion succeeds and the setter has to notice by itself that
    // its clip is gone.
    const Code gone = Fn({}, Seq({Do(Call(Var("e"), "removeMovieClip")), Return(I(5))}));
    const Code remover = Obj({{"valueOf", gone}, {"toString", gone}});
    // The first member read does the removing and the others are ordinary numbers, so the
    // rectangle is complete by the time it would be stored.
    const Code removingRect = Obj({{"x", remover}, {"y", I(0)}, {"width", I(5)}, {"height", I(5)}});
    // One member for each way a value is converted: a single number, the sides of a rectangle and
    // the length of a list.
    const struct {
        const char* member;
        Code value;
    } stores[] = {
        {"tabIndex", remover},
        {"scale9Grid", removingRect},
        {"filters", Obj({{"length", remover}})},
    };
    for (const auto& store : stores) {
        // e is made at script depth 3, where removeMovieClip can take it; a timeline clip such as
        // kid would stay and the test would show nothing. The script has already run when the
        // player is constructed, so no frame is stepped.
        Player p(ClipMovie(8, Seq({Do(Call(Var("_root"), "createEmptyMovieClip", {S("e"), I(3)})),
                                   Put(Var("e"), S(store.member), store.value), Out(TypeOf(Var("e")))})));
        EXPECT_EQ(p.out, "undefined\n") << store.member;
    }
}

// The mask is named by text, which setMask resolves like a path. The check is on the display node
// and not on the script's answer: kid at display depth 1 must point to the node at script depth 1.
TEST(ClipMethods, MaskReachesTheDisplayNode)
{
    ActionAssembler a;
    Seq({Do(On("_root", "createEmptyMovieClip", {S("m"), I(1)})), Do(On("kid", "setMask", {S("m")}))})(a);
    Player p(BoxSpriteMovie(6, a));
    p.Frames(1);
    EXPECT_EQ(p.At(1)->Aux().maskPartner, p.At(0x4000 + 1));
}

// The variables a clip sends with a URL: its own members in the order they were made, not
// those led by "$", spaces as '+', in the system code page once scripts ask for it (as escape
// then writes it).
TEST(ClipMethods, ClipVariablesAreEncodedForAURL)
{
    // Both settings run the same script. What escape writes in a movie with the same setting
    // serves as the reference for the encoded letter.
    for (bool codepage : {false, true}) {
        const Code setting = Put(Var("System"), S("useCodepage"), B(codepage));
        Player escaped(ScriptMovie(8, Seq({setting, Out(Global("escape", {S("\xC3\xBC")}))})));
        // "$v" is made between b and c, so leaving it out must not disturb the order or the
        // separators of the pairs around it.
        Player p(ScriptMovie(8, Seq({setting, Let("a", I(1)), Let("b", S("x y")), Let("$v", S("no")),
                                     Let("c", S("\xC3\xBC"))})));
        avm1::ScriptObject* root = p.runner.Interp().ClipObject(p.movie.get());
        ASSERT_NE(root, nullptr);
        // Out ends the text with a newline, which is not part of the escaped letter.
        const std::string c = escaped.out.substr(0, escaped.out.size() - 1);
        // Only the UTF-8 form is fixed, two bytes written as %C3%BC. The code page form depends on
        // the machine that runs the test, so with that setting the value is taken from escape as
        // it is and used in the comparison below.
        EXPECT_EQ(c, codepage ? c : "%C3%BC");
        EXPECT_EQ(avm1::natives::EncodeVariables(p.runner.Interp(), root, true), "a=1&b=x+y&c=" + c) << codepage;
    }
}

// The pairs follow a text that holds a query or pairs already after '&', and start a query
// otherwise, ahead of a fragment; a posted form gets them alone.
TEST(ClipMethods, ClipVariablesJoinTheURLTheySendWith)
{
    // The joining sign depends on the text before any fragment: a '?', '=' or '&' in it means
    // pairs are there already, so '&' follows, and "p=1" counts although it has no '?'. Plain text
    // gets '?'. A URL ending in '?' therefore reads "?&a=1", and "#top" is moved behind the pairs.
    struct Case {
        const char* url;
        // The method byte of the GetURL2 action: 1 sends the variables with GET and 2 with POST.
        // With 2 the URL stays unchanged and the pairs arrive as data.
        uint8_t method;
        const char* sent;
        const char* data;
    } cases[] = {
        {"http://example.invalid/page", 1, "http://example.invalid/page?a=1&b=x+y", ""},
        {"http://example.invalid/page?id=3", 1, "http://example.invalid/page?id=3&a=1&b=x+y", ""},
        {"http://example.invalid/page?", 1, "http://example.invalid/page?&a=1&b=x+y", ""},
        {"http://example.invalid/p=1", 1, "http://example.invalid/p=1&a=1&b=x+y", ""},
        {"http://example.invalid/a&b", 1, "http://example.invalid/a&b&a=1&b=x+y", ""},
        {"http://example.invalid/page#top", 1, "http://example.invalid/page?a=1&b=x+y#top", ""},
        {"http://example.invalid/page", 2, "http://example.invalid/page", "a=1&b=x+y"},
    };
    for (const Case& c : cases) {
        // Captures the row by reference, which is fine because the script is assembled into the
        // movie within the same turn of the loop.
        const Code script = [&](ActionAssembler& a) {
            Seq({Let("a", I(1)), Let("b", S("x y"))})(a);
            a.Str(c.url).Str("_blank").Op(kActionGetURL2, {c.method});
        };
        // The script is held back to a later frame, so that the context and the callback below are
        // in place when Frames(1) runs it.
        Player p(ScriptMovie(8, script, 1), "http://example.invalid/m.swf");
        TestSecurityContexts contexts;
        ActAsRemoteMovie(p, contexts, "example.invalid", "m.swf");
        std::vector<std::string> opened;
        p.runner.onOpenPage = [&](ScriptPlayer*, const std::string& url, const std::string&, const std::string& data) {
            opened.push_back(url + " " + data);
        };
        p.Frames(1);
        // Asserted before the first element is read: no page, or a second one, ends the test here.
        ASSERT_EQ(opened.size(), 1u) << c.url;
        EXPECT_EQ(opened[0], std::string(c.sent) + " " + c.data) << c.url;
    }
}

// Movies before version 6 send their texts in the system code page, names and values alike.
TEST(ClipMethods, OlderMoviesSendVariablesInTheCodePage)
{
    // Text in a version 5 movie is single bytes, so the letter is the one byte FC and is sent as
    // %FC. As UTF-8 it would be the pair %C3%BC of the test above.
    Player p(ScriptMovie(5, Seq({Let("n\xFC", S("\xFC x"))})));
    avm1::ScriptObject* root = p.runner.Interp().ClipObject(p.movie.get());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(avm1::natives::EncodeVariables(p.runner.Interp(), root, true), "n%FC=%FC+x");
}

// Script methods for loading end in the same callbacks as the GetURL actions. The movie itself has
// an empty script; the calls are run by hand once the callbacks are set.
TEST(ClipMethods, LoadsGoThroughTheGetURLPaths)
{
    // The final getURL has no argument and must add nothing. The FSCommand text goes to the
    // command callback with the window name as its argument, and so does not appear among the
    // loads.
    ActionAssembler a;
    Seq({Do(On("kid", "loadVariables", {S("vars.txt"), S("post")})), Do(On("kid", "loadMovie", {S("m.swf")})),
         Do(On("kid", "getURL", {S("n.swf"), S("_level2"), S("GET")})),
         Do(On("kid", "getURL", {S("FSCommand:quit"), S("now")})), Do(On("kid", "getURL"))})(a);
    std::vector<std::string> loads;
    std::string command;
    ActionAssembler none;
    Player p(BoxSpriteMovie(6, none));
    p.runner.onLoadMovie = [&](ScriptPlayer*, const std::string& url, LoadTarget target, uint32_t flags,
                               const std::string&) {
        loads.push_back(url + " " + (target.kind == LoadTarget::kLevel ? "level " + std::to_string(target.level) : target.path) + " " +
                        std::to_string(flags));
    };
    p.runner.fsCommand = [&](const std::string& url, const std::string& argument) { command = url + " " + argument; };
    ASSERT_TRUE(p.runner.Interp().RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 6, p.movie.get()));
    // The flags are those of GetURL2: 0x40 for a load into a clip path, 0x80 for variables, and
    // the low bits for the method. loadVariables with "post" is 0x80 + 0x40 + 2 = 194, loadMovie
    // without a method is 64, and getURL with "GET" into a level is 1.
    EXPECT_EQ(loads, (std::vector<std::string>{"vars.txt /kid 194", "m.swf /kid 64", "n.swf level 2 1"}));
    EXPECT_EQ(command, "FSCommand:quit now");
}

// The loads that `a` asks for, run by local-with-file content of `version`: the URL, the
// target and, with `withFlags`, the flags.
std::vector<std::string> LocalWithFileLoads(const ActionAssembler& a, int version, bool withFlags)
{
    // The movie holds no script of its own; `a` is run further down, once the movie has its local
    // context and the callback is listening.
    ActionAssembler none;
    Player p(BoxSpriteMovie(version, none), "file:///tmp/movie.swf");
    TestSecurityContexts contexts;
    std::shared_ptr<SecurityContext> local = contexts.Local("/tmp/movie.swf");
    // Confirms the premise: the callers' expectations hold for this sandbox, and under another one
    // a mismatch would say nothing about the rule being tested.
    EXPECT_EQ(local->GetSandboxType(), kSandboxLocalWithFile);
    // The movie and the script object of its timeline each hold a context, so both get the same
    // one before the script runs.
    p.movie->securityContext = local;
    p.runner.Interp().ClipObject(p.movie.get())->SetSecurityContext(local);
    std::vector<std::string> loads;
    // Called for loads that are really asked for. A request dropped because its URL is empty
    // leaves no entry, which is how the callers see that nothing was loaded.
    p.runner.onLoadMovie = [&](ScriptPlayer*, const std::string& url, LoadTarget target, uint32_t flags,
                               const std::string&) {
        loads.push_back(url + " " +
                        (target.kind == LoadTarget::kLevel ? "level " + std::to_string(target.level) : target.path) +
                        (withFlags ? " " + std::to_string(flags) : std::string()));
    };
    EXPECT_TRUE(p.runner.Interp().RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), version, p.movie.get()));
    return loads;
}

// Local-with-file content loads into a level without the URL's query and fragment, and a URL
// of nothing else asks for nothing; a load into a clip keeps its URL.
TEST(ClipMethods, LocalWithFileLoadsIntoLevelsWithoutQueryOrFragment)
{
    // Five requests give three loads: "?x=1" and "#top" have nothing in front of the query or
    // fragment, so they come out empty and are dropped. The last request goes to a clip and keeps
    // "?y=2", which shows that the cut depends on the target and not on the URL alone.
    ActionAssembler a;
    a.Op(kActionGetURL, avm1test::GetURLTexts("m.swf?x=1#top", "_level1"));
    a.Op(kActionGetURL, avm1test::GetURLTexts("n.swf#top", "_level2"));
    a.Op(kActionGetURL, avm1test::GetURLTexts("?x=1", "_level3"));
    a.Op(kActionGetURL, avm1test::GetURLTexts("#top", "_level4"));
    Seq({Do(On("kid", "loadMovie", {S("c.swf?y=2")}))})(a);
    EXPECT_EQ(LocalWithFileLoads(a, 8, false), (std::vector<std::string>{"m.swf level 1", "n.swf level 2", "c.swf?y=2 /kid"}));
}

// A load into a clip whose target turns out to be a level, by its name or as the main timeline
// "/", loads into that level: local-with-file content then sends no query or fragment, as for
// any load into a level. A clip that is not a level keeps its URL.
TEST(ClipMethods, LocalWithFileClipLoadsThatNameALevelLoseTheirQuery)
{
    // 0x40 marks the target as a clip path, so these requests begin as loads into a clip.
    // "_level1" and "/" are then found to be levels 1 and 0, and their URLs are cut. The flag is
    // still reported as 64, and the last request, whose URL becomes empty, is missing from the
    // result.
    ActionAssembler a;
    a.Str("m.swf?x=1#top").Str("_level1").Op(kActionGetURL2, {0x40});
    a.Str("n.swf?x=1").Str("/").Op(kActionGetURL2, {0x40});
    a.Str("c.swf?y=2").Str("kid").Op(kActionGetURL2, {0x40});
    a.Str("?x=1").Str("/").Op(kActionGetURL2, {0x40});
    EXPECT_EQ(LocalWithFileLoads(a, 7, true),
              (std::vector<std::string>{"m.swf level 1 64", "n.swf level 0 64", "c.swf?y=2 /kid 64"}));
}

// Variables go only into a clip the running code may script; a movie load into it is no
// scripting and goes.
TEST(ClipMethods, VariablesLoadOnlyIntoAClipTheCodeMayScript)
{
    // 0xC0 is 0x40 + 0x80, variables into a clip path; 0x40 alone loads a movie there. Both name
    // kid, so only the kind of load differs.
    ActionAssembler a;
    a.Str("v.txt").Str("kid").Op(kActionGetURL2, {0xC0});
    a.Str("m.swf").Str("kid").Op(kActionGetURL2, {0x40});
    ActionAssembler none;
    Player p(BoxSpriteMovie(7, none));
    TestSecurityContexts contexts;
    avm1::ScriptObject* root = p.runner.Interp().ClipObject(p.movie.get());
    // Checked first because the next line follows both pointers: a node without a script thread
    // has no clip object.
    ASSERT_TRUE(p.At(1) && p.At(1)->thread);
    avm1::ScriptObject* kid = p.runner.Interp().ClipObject(p.At(1)->thread);
    ASSERT_NE(kid, nullptr);
    // kid stays with b.example while the loop gives the calling timeline first another host and
    // then the same one.
    kid->SetSecurityContext(contexts.Remote("b.example", "shown.swf"));
    std::vector<std::string> loads;
    p.runner.onLoadMovie = [&](ScriptPlayer*, const std::string& url, LoadTarget, uint32_t, const std::string&) {
        loads.push_back(url);
    };
    for (const char* current : {"a.example", "b.example"}) {
        root->SetSecurityContext(contexts.Remote(current, "runner.swf"));
        loads.clear();
        // Run as the main timeline's code, so the context just set on root is the one compared
        // with kid's.
        ASSERT_TRUE(p.runner.Interp().RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 7, p.movie.get()));
        EXPECT_EQ(loads, std::string(current) == "a.example" ? std::vector<std::string>{"m.swf"}
                                                            : (std::vector<std::string>{"v.txt", "m.swf"}))
            << current;
    }
}

// A getURL into a level name loads into that level: the older "_kestrel" prefix too, any case
// before version 7, a trailing "/" and a fraction; anything else names a browser window.
TEST(ClipMethods, GetURLLevelNamesLoadIntoLevels)
{
    // The window name as the script gives it, the version of both the movie and the code, and what
    // the host is asked to do. The fraction in "_level1.5" is dropped and a bare "_level" is level
    // 0, but a letter, a minus sign or a second slash makes the text a window name.
    struct Case {
        const char* window;
        int version;
        const char* expect;
    } cases[] = {
        {"_kestrel1", 6, "level 1"}, {"_LEVEL3", 6, "level 3"}, {"_LEVEL3", 7, "page _LEVEL3"},
        {"_level2/", 7, "level 2"},  {"_level1.5", 7, "level 1"}, {"_level", 7, "level 0"},
        {"_level1x", 7, "page _level1x"}, {"_level-1", 7, "page _level-1"}, {"_level1//", 7, "page _level1//"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        ActionAssembler a;
        a.Op(kActionGetURL, avm1test::GetURLTexts("m.swf", c.window));
        ActionAssembler none;
        Player p(BoxSpriteMovie(c.version, none));
        // Starts empty for each row, and the two callbacks write different words into it, so the
        // result tells which path was taken as well as where it led. If neither is called, the
        // comparison fails on the empty text.
        std::string seen;
        p.runner.onLoadMovie = [&](ScriptPlayer*, const std::string&, LoadTarget target, uint32_t, const std::string&) {
            seen = target.kind == LoadTarget::kLevel ? "level " + std::to_string(target.level) : target.path;
        };
        p.runner.onOpenPage = [&](ScriptPlayer*, const std::string&, const std::string& window, const std::string&) {
            seen = "page " + window;
        };
        ASSERT_TRUE(p.runner.Interp().RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), c.version, p.movie.get()));
        EXPECT_EQ(seen, c.expect);
    }
}

// A loader's progress of a sprite is the sprite's own definition, whole once it is defined.
TEST(ClipMethods, LoaderProgressOfASpriteIsItsDefinition)
{
    // Equal byte counts would also hold if all of them were zero, so the first case ends by
    // checking that the total is above 0. The second case repeats the comparison with a path in
    // place of the clip.
    RunScriptCases({
        {"sprite", 7,
         Seq({Let("p", Call(New("MovieClipLoader", {}), "getProgress", {Var("kid")})),
              Out(Op2(Get(Var("p"), S("bytesTotal")), On("kid", "getBytesTotal"), kActionEquals2)),
              Out(Op2(Get(Var("p"), S("bytesLoaded")), Get(Var("p"), S("bytesTotal")), kActionEquals2)),
              Out(Op2(I(0), Get(Var("p"), S("bytesTotal")), kActionLess2))}),
         "true\ntrue\ntrue\n"},
        {"by path", 7,
         Seq({Let("p", Call(New("MovieClipLoader", {}), "getProgress", {S("kid")})),
              Out(Op2(Get(Var("p"), S("bytesTotal")), On("kid", "getBytesTotal"), kActionEquals2))}),
         "true\n"},
    });
}

// A data object sent to a named window opens that page with its variables: posted by default,
// in the query for GET.
TEST(ClipMethods, ADataObjectSentToAWindowOpensAPage)
{
    ActionAssembler a;
    // Both sends come from the same object. The first names no method and is posted, so the URL
    // stays as written; the second asks for GET, and its pairs join the query after '&' because
    // the URL already holds one.
    Seq({Let("v", New("LoadVars", {})), Put(Var("v"), S("a"), S("1 2")),
         Out(Call(Var("v"), "send", {S("http://h/p"), S("_blank")})),
         Out(Call(Var("v"), "send", {S("http://h/q?x=1"), S("_self"), S("get")}))})(a);
    std::vector<std::string> pages;
    ActionAssembler none;
    Player p(BoxSpriteMovie(7, none));
    p.runner.onOpenPage = [&](ScriptPlayer*, const std::string& url, const std::string& window, const std::string& data) {
        pages.push_back(url + " " + window + " " + data);
    };
    ASSERT_TRUE(p.runner.Interp().RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 7, p.movie.get()));
    EXPECT_EQ(p.out, "true\ntrue\n");
    // The data object writes a space as %20, unlike the '+' of a clip's variables. The second
    // entry ends in a space because its data is empty and everything went into the URL.
    EXPECT_EQ(pages, (std::vector<std::string>{"http://h/p _blank a=1%202", "http://h/q?x=1&a=1%202 _self "}));
}

// kid has no button behaviour, so setFocus answers false until focusEnabled is set; afterwards
// both the clip and its path would do. A second argument makes the call fail and leaves the focus
// alone, while null clears it and answers true.
TEST(ClipMethods, SelectionFocusesButtonsAndClips)
{
    RunScriptCases({
        {"nothing has the focus", 6,
         Seq({Out(Call(Var("Selection"), "getFocus")), Out(Call(Var("Selection"), "getBeginIndex")),
              Out(Call(Var("Selection"), "getCaretIndex"))}),
         "null\n-1\n-1\n"},
        {"a plain clip does not take it, one that asks does", 6,
         Seq({Out(Call(Var("Selection"), "setFocus", {Var("kid")})), Out(Call(Var("Selection"), "getFocus")),
              Put(Var("kid"), S("focusEnabled"), B(true)), Out(Call(Var("Selection"), "setFocus", {S("kid")})),
              Out(Call(Var("Selection"), "getFocus")), Out(Call(Var("Selection"), "setFocus", {Var("kid"), I(1)})),
              Out(Call(Var("Selection"), "setFocus", {N})), Out(Call(Var("Selection"), "getFocus"))}),
         "false\nnull\ntrue\n_level0.kid\nfalse\ntrue\nnull\n"},
    });
}

// The focused clip is named by its path when its own movie is of version 6 or later,
// whatever the version of the code that asks.
TEST(ClipMethods, TheFocusedClipsOwnMovieDecidesWhetherItIsNamed)
{
    // The focused clip's movie, the asking code, and what it hears.
    const struct { int movieVersion, callerVersion; const char* seen; } cases[] = {
        {6, 5, "true\n_level0.kid\n"}, {5, 6, "true\nnull\n"}};
    // The versions are crossed on purpose: each row pairs a newer movie with older code or the
    // reverse, so the answer shows which of the two is consulted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.movieVersion);
        ActionAssembler none;
        Player p(BoxSpriteMovie(c.movieVersion, none));
        ActionAssembler take;
        // Taking the focus runs as version 6 in both rows and succeeds in both. Only the question
        // that follows uses the row's own version.
        Seq({Put(Var("kid"), S("focusEnabled"), B(true)), Out(Call(Var("Selection"), "setFocus", {Var("kid")}))})(take);
        ASSERT_TRUE(p.runner.Interp().RunBlock(take.Bytes().data(), int32_t(take.Bytes().size()), 6, p.movie.get()));
        ActionAssembler ask;
        // A separate block, because the version is given for a whole block and the question has to
        // run under a different one.
        Out(Call(Var("Selection"), "getFocus"))(ask);
        ASSERT_TRUE(p.runner.Interp().RunBlock(ask.Bytes().data(), int32_t(ask.Bytes().size()), c.callerVersion,
                                               p.movie.get()));
        EXPECT_EQ(p.out, c.seen);
    }
}

// A drag: the pointer's moves (stage pixels) and what the clip reads after each.
TEST(ClipMethods, DraggingFollowsThePointer)
{
    // Here start runs once, then each move is delivered and the clip's position is read after it.
    // The expectation holds one line for each move, whatever start itself traced.
    struct DragCase {
        const char* name;
        Code start;
        std::vector<std::pair<int, int>> moves;
        const char* expect;
    };
    // Read through script properties, so the numbers are in pixels of the main timeline, where
    // kid's _x and _y are the position of its origin.
    const Code where = Out(Op2(Op2(Prop("kid", "_x"), S(","), kActionAdd2), Prop("kid", "_y"), kActionAdd2));
    // Without the lock the distance from origin to pointer is kept: the drag starts with the
    // pointer at (110, 60) and kid at (100, 50), so a move to (120, 70) puts kid at (110, 60).
    // Bounds given as 150, 100, 50, 20 are put in order as 50 to 150 and 20 to 100, and (10, 10)
    // is held to (50, 20). Bounds that are not numbers count as 0, which pins the clip to (0, 0).
    const std::vector<DragCase> cases = {
        {"the centre locked to the pointer", Do(On("kid", "startDrag", {B(true)})), {{30, 40}, {200, 10}},
         "30,40\n200,10\n"},
        {"the pointer keeps its place on the clip", Do(On("kid", "startDrag")), {{110, 60}, {120, 70}},
         "100,50\n110,60\n"},
        {"inside bounds given either way round", Do(On("kid", "startDrag", {B(true), I(150), I(100), I(50), I(20)})),
         {{10, 10}, {90, 60}, {400, 400}}, "50,20\n90,60\n150,100\n"},
        {"the action form", [](ActionAssembler& a) {
             // Pushed in the reverse of the order in which the action pops: the four bounds, the
             // constraint, the centre lock, and the target on top. A move to (100, 100) is held to
             // (60, 60).
             a.Int(0).Int(0).Int(60).Int(60).Bool(true).Bool(true).Str("kid").Op(kActionStartDrag);
         },
         {{100, 100}}, "60,60\n"},
        {"the action form with a constraint other than 1 takes no bounds", [](ActionAssembler& a) {
             // The same operands with 2 as the constraint: only 1 switches the bounds on, so the
             // clip follows the pointer to (100, 100).
             a.Int(0).Int(0).Int(60).Int(60).Int(2).Bool(true).Str("kid").Op(kActionStartDrag);
         },
         {{100, 100}}, "100,100\n"},
        {"bad bounds", Do(On("kid", "startDrag", {B(true), S("x"), Obj({}), D(NAN)})), {{10, 10}}, "0,0\n"},
        {"stopDrag ends it, where the pointer had it", Seq({Do(On("kid", "startDrag", {B(true)})), Do(On("kid", "stopDrag"))}),
         {{30, 40}}, "110,60\n"},
        {"stopDrag puts a clip the script moved back where the pointer drags it",
         Seq({Do(On("kid", "startDrag", {B(true)})), Put(Var("kid"), S("_x"), I(0)), Do(On("kid", "stopDrag"))}),
         {{30, 40}}, "110,60\n"},
        {"stopDrag from any receiver ends it",
         Seq({Do(On("kid", "startDrag", {B(true)})),
              Do(Call(Get(Get(Var("MovieClip"), S("prototype")), S("stopDrag")), "call", {Obj({{"x", I(1)}})}))}),
         {{30, 40}}, "110,60\n"},
        {"a drag of a clip that went ends", Seq({Do(On("_root", "createEmptyMovieClip", {S("e"), I(1)})),
                                                 Do(On("e", "startDrag", {B(true)})), Do(On("e", "removeMovieClip"))}),
         {{30, 40}}, "100,50\n"},
    };
    for (const DragCase& c : cases) {
        ActionAssembler a;
        c.start(a);
        ActionAssembler none;
        Player p(BoxSpriteMovie(6, none));
        // The pointer starts at (110, 60): on the clip 10 right and 10 down of its origin.
        p.runner.DeliverMouse(avm1::MouseEvent::kMove, 2200, 1200, 0, 6);
        // Runs after the pointer has its starting place, since startDrag measures from there.
        // Started earlier, the drag would keep a different distance and the stopDrag cases would
        // not end at (110, 60).
        ASSERT_TRUE(p.runner.Interp().RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 6, p.movie.get()))
            << c.name;
        std::string out;
        for (auto [x, y] : c.moves) {
            p.runner.DeliverMouse(avm1::MouseEvent::kMove, x * 20.0, y * 20.0, 0, 6);
            ActionAssembler read;
            where(read);
            // Drops what start or an earlier read traced, so the line gathered below is the
            // position after this move only.
            p.out.clear();
            p.runner.Interp().RunBlock(read.Bytes().data(), int32_t(read.Bytes().size()), 6, p.movie.get());
            out += p.out;
        }
        EXPECT_EQ(out, c.expect) << c.name;
    }
}

// The pointer is placed before the script's frame runs, so the drag begins at (305, 305), which is
// (5, 5) inside the attached clip and on its triangle. The drop target is kept as a slash path on
// the dragged clip's node.
TEST(ClipMethods, DraggedClipFollowsEachFrameAndNamesTheDropTarget)
{
    ActionAssembler a;
    Seq({Do(On("_root", "attachMovie", {S("box"), S("target"), I(1)})), Put(Var("target"), S("_x"), I(300)),
         Put(Var("target"), S("_y"), I(300)), Do(On("kid", "startDrag", {B(true)}))})(a);
    Player p(BoxSpriteMovie(6, a));
    p.runner.DeliverMouse(avm1::MouseEvent::kMove, 20 * 305, 20 * 305, 0, 6);
    p.Frames(1);
    SObject* kid = p.At(1);
    ASSERT_NE(kid, nullptr);
    // With the centre locked, kid's origin sits on the pointer: 305 pixels are 6100 twips.
    EXPECT_EQ(kid->matrix.tx, 20 * 305);
    EXPECT_EQ(kid->Aux().dropTargetPath, "/target");
    // Off the target: no drop target; a clip the frame moved comes back to the pointer.
    p.runner.DeliverMouse(avm1::MouseEvent::kMove, 20 * 10, 20 * 200, 0, 6);
    EXPECT_EQ(kid->Aux().dropTargetPath, "");
    // Stands in for a timeline or script moving the clip between two pointer events. No mouse
    // event follows, so the next frame alone has to bring it back to 10 pixels.
    kid->matrix.tx = 0;
    p.Frames(1);
    EXPECT_EQ(kid->matrix.tx, 20 * 10);
}

// While the player is paused a dragged clip stays where it is and keeps its drop target; the
// pointer's first move after the pause brings it along.
TEST(ClipMethods, ADraggedClipStandsStillWhileThePlayerIsPaused)
{
    // The same scene as in the test before, with a player attached whose paused flag can be
    // switched.
    ActionAssembler a;
    Seq({Do(On("_root", "attachMovie", {S("box"), S("target"), I(1)})), Put(Var("target"), S("_x"), I(300)),
         Put(Var("target"), S("_y"), I(300)), Do(On("kid", "startDrag", {B(true)}))})(a);
    Player p(BoxSpriteMovie(6, a));
    PlatformGlobals globals;
    HeadlessPlayer player(&globals, p.runner.Interp().Heap());
    // Connects the runner with the player, which is how pointer events come to see the paused
    // flag. It is set before the first move, so the whole test runs under one arrangement.
    p.runner.Loads()->streamPlayer = &player;
    p.runner.DeliverMouse(avm1::MouseEvent::kMove, 20 * 305, 20 * 305, 0, 6);
    p.Frames(1);
    SObject* kid = p.At(1);
    ASSERT_NE(kid, nullptr);
    ASSERT_EQ(kid->Aux().dropTargetPath, "/target");
    player.paused = true;
    // A move while paused: neither the position nor the drop target changes, though the pointer
    // has left the target.
    p.runner.DeliverMouse(avm1::MouseEvent::kMove, 20 * 10, 20 * 200, 0, 6);
    EXPECT_EQ(kid->matrix.tx, 20 * 305);
    EXPECT_EQ(kid->Aux().dropTargetPath, "/target");
    player.paused = false;
    // The same position is delivered again after the pause. The event, and not a new place, is
    // what makes the clip catch up.
    p.runner.DeliverMouse(avm1::MouseEvent::kMove, 20 * 10, 20 * 200, 0, 6);
    EXPECT_EQ(kid->matrix.tx, 20 * 10);
    EXPECT_EQ(kid->Aux().dropTargetPath, "");
    // Locals are destroyed in reverse order, so player goes before p. The pointer is cleared while
    // both exist, so that p does not keep the address of a destroyed player.
    p.runner.Loads()->streamPlayer = nullptr;
}

// Mouse listeners in the order they were added, each once; one removed by an earlier
// listener is not told; the pointer's place reads in each clip's space.
// A clip acting as a button takes the pointer where its "hitArea" clip is, hidden or not, and
// no longer over its own shapes; masked, only where its mask is too. The window asks in the
// stage's twips, the list in its sub-pixels: the answers are the same.
TEST(ClipMethods, AHitAreaOrAMaskDecidesWhereAClipTakesThePointer)
{
    // Draws a filled square with its corner at the clip's origin. The outline is closed before
    // endFill, and the size is in the clip's own pixels.
    auto square = [](const char* clip, int32_t size) {
        return Seq({Do(On(clip, "beginFill", {I(0xFF0000)})), Do(On(clip, "moveTo", {I(0), I(0)})),
                    Do(On(clip, "lineTo", {I(size), I(0)})), Do(On(clip, "lineTo", {I(size), I(size)})),
                    Do(On(clip, "lineTo", {I(0), I(size)})), Do(On(clip, "lineTo", {I(0), I(0)})),
                    Do(On(clip, "endFill"))});
    };
    enum Mode { kPlain, kHitArea, kMasked };
    // One row for each setup; the three flags are the answers at (5, 10), (15, 10) and (120, 20)
    // pixels.
    struct Row {
        Mode mode;
        bool ownLeft, ownRight, other; // whether the clip is the target there
    };
    // The mask row moves the other clip to x = -40, so its 50 pixels reach from -40 to 10. That
    // covers (5, 10) but not (15, 10), which splits the button's 20 pixels in the middle.
    const Row rows[] = {
        {kPlain, true, true, false},
        {kHitArea, false, false, true},
        // The other clip, at (100, 0) and 50 pixels a side, moved over the left half.
        {kMasked, true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode == kPlain ? "plain" : row.mode == kHitArea ? "with a hit area" : "masked");
        ActionAssembler a;
        // The empty onRelease handler is what makes btn act as a button. The other clip has no
        // handler, so it is not itself a target when the pointer is over it.
        Seq({Do(On("_root", "createEmptyMovieClip", {S("btn"), I(1)})), square("btn", 20),
             Do(On("_root", "createEmptyMovieClip", {S("area"), I(2)})), Put(Var("area"), S("_x"), I(100)),
             square("area", 50), Put(Var("btn"), S("onRelease"), Fn({}, Seq({})))})(a);
        // The mode's own code is added to the same assembler and so runs after the clips exist.
        // Hiding the area shows that its visibility has no say in the hit test.
        if (row.mode == kHitArea)
            Seq({Put(Var("btn"), S("hitArea"), Var("area")), Put(Var("area"), S("_visible"), B(false))})(a);
        if (row.mode == kMasked)
            Seq({Put(Var("area"), S("_x"), I(-40)), Do(On("btn", "setMask", {Var("area")}))})(a);
        // The movie consists of a single scripted frame, so the clips are there once the player is
        // built.
        SwfBuilder swf{8};
        swf.DoAction(a.Bytes()).ShowFrame();
        Player p(swf.Build());
        ASSERT_EQ(p.out, "");
        // Clip may give null when the script failed, so it is tested before its node is read, and
        // the assertion below then reports the failure.
        SObject* btn = p.Clip("btn") ? p.Clip("btn")->rootObject : nullptr;
        ASSERT_NE(btn, nullptr);
        // 0.2 turns twips into the list's sub-pixels, 4 to a pixel: (5, 10) pixels are (100, 200)
        // twips and then (20, 40).
        p.list.camera.SetScaleFloat(0.2, 0.2);
        SMATRIX twips;
        twips.SetIdentity(true);
        for (const SMATRIX& base : {p.list.camera, twips}) {
            auto targetAt = [&](int32_t x, int32_t y) {
                render::RenderState s;
                // The walk's starting matrix and the point are put through the same base, so both
                // describe one coordinate space. Changing one of the two would shift the hits.
                s.matrix = base;
                // Begins as null and stays so when nothing takes the pointer, which is the answer
                // expected at (300, 300).
                SObject* target = nullptr;
                SObject::FindMouseTarget(p.list.Root(), &target, &s, base.TransformPoint(SPOINT{x * 20, y * 20}), false,
                                         false);
                return target;
            };
            EXPECT_EQ(targetAt(5, 10) == btn, row.ownLeft) << "over the left of the clip's own square";
            EXPECT_EQ(targetAt(15, 10) == btn, row.ownRight) << "over its right";
            EXPECT_EQ(targetAt(120, 20) == btn, row.other) << "over the other clip's place";
            EXPECT_EQ(targetAt(300, 300), nullptr);
        }
    }
}

TEST(ClipMethods, MouseListenersAndThePointer)
{
    // Makes one listener that traces its name on each event. The extra code runs after the name is
    // traced, so a listener that removes another still reports itself first.
    auto listener = [](const char* name, Code extra) {
        return Let(name, Obj({{"onMouseDown", Fn({}, Seq({Out(S(name)), extra}))},
                              {"onMouseUp", Fn({}, Out(Op2(S(name), S(" up"), kActionAdd2)))},
                              {"onMouseWheel", Fn({"d"}, Out(Op2(S(name), Var("d"), kActionAdd2)))},
                              {"onMouseMove", Fn({}, Out(Op2(Prop("kid", "_xmouse"), Prop("kid", "_ymouse"), kActionAdd2)))}}));
    };
    ActionAssembler a;
    // Adding l1 a second time moves it behind l2 and l3 instead of listing it twice. addListener
    // answers true even for a number, while removing something that was never added answers false.
    Seq({listener("l1", Do(Call(Var("Mouse"), "removeListener", {Var("l2")}))),
         listener("l2", [](ActionAssembler&) {}), listener("l3", Do(Call(Var("Mouse"), "removeListener", {Var("l3")}))),
         Out(Call(Var("Mouse"), "addListener", {Var("l1")})), Do(Call(Var("Mouse"), "addListener", {Var("l2")})),
         Do(Call(Var("Mouse"), "addListener", {Var("l3")})), Do(Call(Var("Mouse"), "addListener", {Var("l1")})),
         Out(Call(Var("Mouse"), "addListener", {I(5)})), Out(Call(Var("Mouse"), "removeListener", {Var("nobody")}))})(a);
    Player p(BoxSpriteMovie(6, a));
    p.Frames(1);
    EXPECT_EQ(p.out, "true\ntrue\nfalse\n");
    p.out.clear();
    using avm1::MouseEvent;
    // The events build on each other: during the press l3 removes itself and l1 removes l2, so the
    // release, the wheel and the move reach l1 alone. The last line is 15 because the pointer's
    // two coordinates in kid, 5 and 10, are numbers and are added.
    p.runner.DeliverMouse(MouseEvent::kDown, 0, 0, 0, 6);
    p.runner.DeliverMouse(MouseEvent::kUp, 0, 0, 0, 6);
    p.runner.DeliverMouse(MouseEvent::kWheel, 0, 0, -3, 6);
    // (110, 60) on the stage is (5, 10) in kid, which is twice as wide.
    p.runner.DeliverMouse(MouseEvent::kMove, 2200, 1200, 0, 6);
    // l1, added again, moved to the end: l2 and l3 are told before l1 takes l2 off.
    EXPECT_EQ(p.out, "l2\nl3\nl1\nl1 up\nl1-3\n15\n");
}

TEST(ClipMethods, TheWheelTellsItsListenersTheClipUnderThePointerFromVersionSix)
{
    // The positions are twips: (2200, 1200) is (110, 60) pixels, on kid's triangle, and 300 pixels
    // each way is over no clip. In version 5 the listener is registered all the same, but the
    // wheel is not reported to it.
    struct Case {
        int version;
        double x, y;
        const char* out;
    } cases[] = {
        {6, 2200, 1200, "-3 _level0.kid\n"},
        {6, 20 * 300, 20 * 300, "-3 \n"},  // undefined reads as empty text before version 7
        {5, 2200, 1200, ""},
    };
    for (const Case& c : cases) {
        ActionAssembler a;
        // The clip is joined to text, which gives its dot path and makes the two arguments
        // readable on one line.
        Seq({Let("l", Obj({{"onMouseWheel", Fn({"d", "c"}, Out(Op2(Op2(Var("d"), S(" "), kActionAdd2), Var("c"),
                                                              kActionAdd2)))}})),
             Do(Call(Var("Mouse"), "addListener", {Var("l")}))})(a);
        Player p(BoxSpriteMovie(c.version, a));
        p.Frames(1);
        p.out.clear();
        p.runner.DeliverMouse(avm1::MouseEvent::kWheel, c.x, c.y, -3, c.version);
        EXPECT_EQ(p.out, c.out) << c.version << " at " << c.x << "," << c.y;
    }
}

// Each call answers whether the pointer was shown before it: 1 then 0 for the two hides, 0 then 1
// for the two shows.
TEST(ClipMethods, MouseHideAndShow)
{
    ActionAssembler a;
    Seq({Out(Call(Var("Mouse"), "hide")), Out(Call(Var("Mouse"), "hide")), Out(Call(Var("Mouse"), "show")),
         Out(Call(Var("Mouse"), "show"))})(a);
    ActionAssembler none;
    Player p(BoxSpriteMovie(6, none));
    std::vector<bool> told;
    // Called when the state changes, so four calls give two notices: one for becoming hidden and
    // one for becoming shown.
    p.list.scriptPointer.changed = [&] { told.push_back(!p.list.scriptPointer.hidden); };
    ASSERT_TRUE(p.runner.Interp().RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 6, p.movie.get()));
    EXPECT_EQ(p.out, "1\n0\n0\n1\n");
    EXPECT_EQ(told, (std::vector<bool>{false, true}));
}

// While the player's settings dialog is open the pointer stays shown: a hide waits, and the
// answer tells the pointer was shown.
TEST(ClipMethods, MouseHideWaitsWhileTheSettingsDialogIsOpen)
{
    // Two hides in a row: the second also answers 1, since the first has not taken effect while
    // the dialog has the focus.
    ActionAssembler a;
    Seq({Out(Call(Var("Mouse"), "hide")), Out(Call(Var("Mouse"), "hide"))})(a);
    ActionAssembler none;
    Player p(BoxSpriteMovie(6, none));
    std::vector<bool> told;
    p.list.scriptPointer.changed = [&] { told.push_back(!p.list.scriptPointer.hidden); };
    p.list.EnterSettingsDialogFocus();
    ASSERT_TRUE(p.runner.Interp().RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 6, p.movie.get()));
    EXPECT_EQ(p.out, "1\n1\n");
    EXPECT_TRUE(told.empty());
    EXPECT_FALSE(p.list.scriptPointer.hidden);
    // The request is remembered apart from the pointer's state, which is why the pointer is still
    // shown and nobody was notified.
    EXPECT_TRUE(p.runner.MouseHidePending());
}

// The player keeps the pointer (it prohibits full screen, or its dialog is queued): a hide
// waits as it does for the dialog's focus, and a show clears what waits.
TEST(ClipMethods, MouseHideWaitsWhileThePlayerKeepsThePointer)
{
    ActionAssembler a;
    Seq({Out(Call(Var("Mouse"), "hide")), Out(Call(Var("Mouse"), "show"))})(a);
    ActionAssembler none;
    Player p(BoxSpriteMovie(6, none));
    // The callback reads this variable by reference, so the test can release the pointer halfway
    // through without setting the callback again.
    bool keeps = true;
    p.list.playerKeepsMouseShown = [&] { return keeps; };
    ActionAssembler hide;
    Seq({Out(Call(Var("Mouse"), "hide"))})(hide);
    ASSERT_TRUE(p.runner.Interp().RunBlock(hide.Bytes().data(), int32_t(hide.Bytes().size()), 6, p.movie.get()));
    EXPECT_FALSE(p.list.scriptPointer.hidden);
    EXPECT_TRUE(p.runner.MouseHidePending());
    // This hide waits like the one before it, and the show then drops the waiting request. The
    // output was not emptied, so it holds the answer of the first block and the two of this one.
    ASSERT_TRUE(p.runner.Interp().RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 6, p.movie.get()));
    EXPECT_EQ(p.out, "1\n1\n1\n");
    EXPECT_FALSE(p.runner.MouseHidePending());
    keeps = false;
    // With the pointer released the same bytecode takes effect at once and leaves nothing waiting.
    ASSERT_TRUE(p.runner.Interp().RunBlock(hide.Bytes().data(), int32_t(hide.Bytes().size()), 6, p.movie.get()));
    EXPECT_TRUE(p.list.scriptPointer.hidden);
    EXPECT_FALSE(p.runner.MouseHidePending());
}

} // namespace

namespace {

// The version decides only what the caller gets back: version 8 receives the field and version 7
// undefined, though the field exists in both.
TEST(ClipMethods, CreateTextField)
{
    // As with clips, a taken depth is given up to the newcomer and a depth past the display list
    // makes nothing. Five arguments are refused outright. Negative, huge or non-numeric sizes are
    // accepted, and the field still holds its text.
    RunScriptCases({
        {"version 8 gets the field back, placed at its pixel position", 8,
         Seq({Out(TypeOf(On("_root", "createTextField", {S("t"), I(5), I(10), I(20), I(100), I(30)}))),
              Out(Prop("t", "_x")), Out(Prop("t", "_y")), Out(Prop("t", "_name")), Out(Prop("t", "text"))}),
         "object\n10\n20\nt\n\n"},
        {"version 7 gets nothing back, but the field is made", 7,
         Seq({Out(TypeOf(On("_root", "createTextField", {S("t"), I(5), I(0), I(0), I(100), I(30)}))),
              Out(Prop("t", "_name"))}),
         "undefined\nt\n"},
        {"six arguments are needed", 8,
         Seq({Out(TypeOf(On("_root", "createTextField", {S("t"), I(5), I(0), I(0), I(100)}))),
              Out(TypeOf(Var("t")))}),
         "undefined\nundefined\n"},
        {"a taken depth gives up its clip", 8,
         Seq({Do(On("_root", "createEmptyMovieClip", {S("e"), I(5)})),
              Do(On("_root", "createTextField", {S("t"), I(5), I(0), I(0), I(100), I(30)})), Out(TypeOf(Var("e"))),
              Out(On("t", "getDepth"))}),
         "undefined\n5\n"},
        {"a depth past what a display list holds makes nothing", 8,
         Out(TypeOf(On("_root", "createTextField", {S("t"), I(2147483647), I(0), I(0), I(1), I(1)}))), "undefined\n"},
        {"script text goes into the new field", 8,
         Seq({Do(On("_root", "createTextField", {S("t"), I(1), I(0), I(0), I(100), I(30)})),
              Do(Put(Var("t"), S("text"), S("hello"))), Out(Prop("t", "text"))}),
         "hello\n"},
        {"odd sizes and coordinates place a field without harm", 8,
         Seq({Do(On("_root", "createTextField", {S("t"), I(1), I(-2147483647), D(1e300), I(-50), S("x")})),
              Do(Put(Var("t"), S("text"), S("ab"))), Out(Prop("t", "text"))}),
         "ab\n"},
    });
}

// The field is a dynamic text node with the rectangle asked for, and lays out what it is given.
TEST(ClipMethods, CreatedTextFieldIsADynamicFieldOfTheGivenSize)
{
    // The script uses different numbers for position and size, so a mix-up of the arguments would
    // show in the checks below.
    ActionAssembler a;
    Seq({Do(On("_root", "createTextField", {S("t"), I(3), I(10), I(20), I(100), I(30)})),
         Do(Put(Var("t"), S("text"), S("abc"))), Out(Prop("t", "textWidth"))})(a);
    Player p(BoxSpriteMovie(8, a));
    p.Frames(1);
    // A field is a child on the display list like a clip, so script depth 3 is again found 16384
    // higher.
    SObject* node = p.At(3 + 16384);
    ASSERT_NE(node, nullptr);
    EditText* field = node->TextField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(node->kind, kCharEditText);
    EXPECT_EQ(node->name, "t");
    // 10 and 20 pixels as twips; the size of 100 by 30 becomes 2000 by 600 in the same way.
    EXPECT_EQ(node->matrix.tx, 200);
    EXPECT_EQ(node->matrix.ty, 400);
    EXPECT_TRUE(field->IsReadOnly());
    EXPECT_EQ(field->definedBounds.xmax - field->definedBounds.xmin, 2000);
    EXPECT_EQ(field->definedBounds.ymax - field->definedBounds.ymin, 600);
    EXPECT_EQ(field->LineCount(), 1);
    EXPECT_GT(field->GetTextWidth(), 0);
    // The script's textWidth is in whole pixels, so the width in twips is divided as an integer
    // and its remainder dropped.
    EXPECT_EQ(p.out, std::to_string(field->GetTextWidth() / 20) + "\n");
}

} // namespace

namespace {

// The field "t" at script depth 1, which the tests below share; its size of 100 by 30 pixels is
// part of no expectation there.
Code MakeField() { return Do(On("_root", "createTextField", {S("t"), I(1), I(0), I(0), I(100), I(30)})); }
Code SetField(const char* name, Code value) { return Do(Put(Var("t"), S(name), std::move(value))); }

TEST(ClipMethods, TextFieldMembersRoundTrip)
{
    // Setters that take names ignore case but differ on unknown ones: type keeps its former value
    // after "static", while autoSize falls to "none" after "middle". Colours keep their low 24
    // bits, so -1 reads 16777215. An undefined maxChars or a null variable reads back as null, and
    // storing to length has no effect.
    RunScriptCases({
        {"switches read back as set", 8,
         Seq({MakeField(), SetField("html", Code([](ActionAssembler& a) { a.Bool(true); })),
              SetField("border", I(1)), SetField("background", S("x")), SetField("wordWrap", I(1)),
              SetField("password", I(1)), SetField("multiline", I(1)), SetField("embedFonts", I(1)),
              SetField("selectable", I(0)),
              Out(Joined(Arr({Prop("t", "html"), Prop("t", "border"), Prop("t", "background"),
                              Prop("t", "wordWrap"), Prop("t", "password"), Prop("t", "multiline"),
                              Prop("t", "embedFonts"), Prop("t", "selectable")})))}),
         "true|true|true|true|true|true|true|false\n"},
        {"a new field is dynamic and selectable with no switch on", 8,
         Seq({MakeField(), Out(Joined(Arr({Prop("t", "type"), Prop("t", "selectable"), Prop("t", "border"),
                                           Prop("t", "autoSize"), Prop("t", "maxChars"), Prop("t", "variable"),
                                           Prop("t", "length")})))}),
         "dynamic|true|false|none|null|null|0\n"},
        {"type takes dynamic and input in any case, and nothing else", 8,
         Seq({MakeField(), SetField("type", S("INPUT")), Out(Prop("t", "type")), SetField("type", S("static")),
              Out(Prop("t", "type")), SetField("type", S("Dynamic")), Out(Prop("t", "type"))}),
         "input\ninput\ndynamic\n"},
        {"autoSize from booleans and names", 8,
         Seq({MakeField(), SetField("autoSize", Code([](ActionAssembler& a) { a.Bool(true); })),
              Out(Prop("t", "autoSize")), SetField("autoSize", S("CENTER")), Out(Prop("t", "autoSize")),
              SetField("autoSize", S("right")), Out(Prop("t", "autoSize")), SetField("autoSize", S("middle")),
              Out(Prop("t", "autoSize"))}),
         "left\ncenter\nright\nnone\n"},
        {"colours drop their alpha", 8,
         Seq({MakeField(), SetField("borderColor", I(0x123456)), SetField("backgroundColor", D(-1)),
              Out(Prop("t", "borderColor")), Out(Prop("t", "backgroundColor"))}),
         "1193046\n16777215\n"},
        {"maxChars, variable and length", 8,
         Seq({MakeField(), SetField("maxChars", I(4)), Out(Prop("t", "maxChars")), SetField("maxChars", U),
              Out(Prop("t", "maxChars")), SetField("variable", S("v")), Out(Prop("t", "variable")),
              SetField("variable", Code([](ActionAssembler& a) { a.Null(); })), Out(Prop("t", "variable")),
              SetField("text", S("abcde")), Out(Prop("t", "length")), SetField("length", I(1)),
              Out(Prop("t", "length"))}),
         "4\nnull\nv\nnull\n5\n5\n"},
    });
}

// Word wrap and auto-size change the field's lines and rectangle.
TEST(ClipMethods, TextFieldSwitchesChangeTheLayout)
{
    // The text height is traced before word wrap is switched on, so the output holds the height of
    // a single line to compare with.
    ActionAssembler a;
    Seq({Do(On("_root", "createTextField", {S("t"), I(1), I(0), I(0), I(20), I(30)})),
         SetField("text", S("aaa bbb ccc ddd")), Out(Prop("t", "textHeight")), SetField("wordWrap", I(1))})(a);
    Player p(BoxSpriteMovie(8, a));
    p.Frames(1);
    EditText* field = p.At(1 + 16384)->TextField();
    ASSERT_NE(field, nullptr);
    EXPECT_GT(field->LineCount(), 1);
    // The field's height is in twips and the traced one in pixels. stoi reads the number and stops
    // at the newline after it.
    EXPECT_GT(field->GetTextHeight() / 20, std::stoi(p.out));

    ActionAssembler b;
    Seq({Do(On("_root", "createTextField", {S("t"), I(1), I(0), I(0), I(20), I(30)})),
         SetField("text", S("aaa bbb ccc ddd")), SetField("autoSize", S("left"))})(b);
    Player q(BoxSpriteMovie(8, b));
    q.Frames(1);
    field = q.At(1 + 16384)->TextField();
    ASSERT_NE(field, nullptr);
    // Without word wrap the text stays on one line, so the rectangle has to widen instead: more
    // than the 400 twips, or 20 pixels, it was made with.
    EXPECT_EQ(field->LineCount(), 1);
    // The rectangle grew to the text and its gutters.
    EXPECT_GE(field->definedBounds.xmax - field->definedBounds.xmin, field->GetTextWidth());
    EXPECT_GT(field->definedBounds.xmax - field->definedBounds.xmin, 400);
}

// The text colour reaches every character already there and the text set later.
TEST(ClipMethods, TextColorRecoloursTheField)
{
    ActionAssembler a;
    // The text is set before the colour and in two runs, so the colour has to reach formats that
    // already differ.
    Seq({MakeField(), SetField("html", I(1)),
         SetField("htmlText", S("<b>a</b>b")), SetField("textColor", I(0x00FF00)), Out(Prop("t", "textColor"))})(a);
    Player p(BoxSpriteMovie(8, a));
    p.Frames(1);
    EditText* field = p.At(1 + 16384)->TextField();
    ASSERT_NE(field, nullptr);
    // The script reads the colour without alpha: 0x00FF00 is 65280. The field stores it with a
    // full alpha byte on top, which is why the checks below expect 0xFF00FF00.
    EXPECT_EQ(p.out, "65280\n");
    EXPECT_EQ(field->FormatOfPosition(0).color, 0xFF00FF00u);
    EXPECT_EQ(field->FormatOfPosition(1).color, 0xFF00FF00u);
    // Only the colour may change in a run; the bold of the first letter has to survive it.
    EXPECT_EQ(field->FormatOfPosition(0).style & CharFormat::kBold, CharFormat::kBold);
    EXPECT_EQ(field->TextColor(), 0xFF00FF00u);
}

// HTML with an image, by version: from version 7 the tag makes the image's space and reads
// back as the same tag, before it makes nothing; the formats of the runs around it stay theirs.
TEST(ClipMethods, ImagesOfHtmlTextReadBackAsTheirTags)
{
    // Traces the length, the HTML, and the bold flag on either side of the image, then stores the
    // HTML it read and takes the length again. The same length after this round trip shows that
    // the image's place was neither lost nor doubled.
    auto script = [] {
        return Seq({MakeField(), SetField("html", I(1)),
                    SetField("htmlText", S("<b>ab</b><img src='logo.png' width='16' height='8' id='logo'>cd")),
                    Out(Length(Prop("t", "text"))), Out(Prop("t", "htmlText")),
                    Out(Get(Call(Var("t"), "getTextFormat", {I(1)}), S("bold"))),
                    Out(Get(Call(Var("t"), "getTextFormat", {I(3)}), S("bold"))),
                    SetField("htmlText", Prop("t", "htmlText")), Out(Length(Prop("t", "text")))});
    };
    // Version 8 counts "ab", one space for the image and "cd", which is 5; version 6 has no image
    // and counts 4. Position 3 is therefore "c" in one and "d" in the other, both outside the bold
    // run.
    RunScriptCases({
        {"an image stands on a space and writes its tag back", 8, script(),
         "5\n<P ALIGN=\"LEFT\"><FONT FACE=\"Times Roman\" SIZE=\"12\" COLOR=\"#000000\" LETTERSPACING=\"0\" "
         "KERNING=\"0\"><B>ab</B><FONT SIZE=\"2\"><IMG SRC=\"logo.png\" WIDTH=\"16\" HEIGHT=\"8\" ID=\"logo\">"
         "<FONT SIZE=\"12\">cd</FONT></FONT></FONT></P>\ntrue\nfalse\n5\n"},
        {"older movies have no images", 6, script(),
         "4\n<P ALIGN=\"LEFT\"><FONT FACE=\"Times Roman\" SIZE=\"12\" COLOR=\"#000000\" LETTERSPACING=\"0\" "
         "KERNING=\"0\"><B>ab</B>cd</FONT></P>\ntrue\nfalse\n4\n"},
    });
}


// A function's locals and the timeline's own variables are found before the names the player
// gives clips: _root, _levelN and _global are names like others once something holds them.
TEST(ClipMethods, VariablesHideThePlayersClipNames)
{
    // Makes a function that defines the name as a local with the value 1, reads it back and is
    // then called. A trace of 1 means the local was found before the player's own meaning of the
    // name.
    auto local = [](const char* name) {
        return Seq({Let("f", Fn({}, Seq({[name](ActionAssembler& a) { a.Str(name).Int(1).Op(kActionDefineLocal); },
                                         Out(Var(name))}))),
                    Do(Global("f", {}))});
    };
    // In the first case only the main timeline's variable hides the name: "kid._root" starts from
    // kid, which has no such variable, and still leads to _level0.
    RunScriptCases({
        {"a timeline variable _root", 6, Seq({Let("_root", I(5)), Out(Var("_root")), Out(Var("kid._root"))}),
         "5\n_level0\n"},
        {"a local _root", 6, local("_root"), "1\n"},
        {"a local _level0", 6, local("_level0"), "1\n"},
        {"a local _global", 6, local("_global"), "1\n"},
        {"a local _parent", 7, local("_parent"), "1\n"},
        {"the names without a local", 6, Seq({Out(Var("_root")), Out(TypeOf(Var("_global")))}), "_level0\nobject\n"},
    });
}

// A path segment holds at most 127 characters; a longer name is cut into two segments and so
// names no clip.
TEST(ClipMethods, LongPathSegmentsNameNoClip)
{
    // One length on each side of the limit: 128 letters are read as a segment of 127 and another
    // of 1, and no clip has those names.
    static const std::string longest(127, 'n'), longer(128, 'n');
    static const std::string longestPath = "/" + longest, longerPath = "/" + longer;
    RunScriptCases({
        {"127 characters", 6,
         Seq({Do(On("_root", "createEmptyMovieClip", {S(longest.c_str()), I(5)})), Out(TypeOf(Var(longestPath.c_str())))}),
         "movieclip\n"},
        {"128 characters", 6,
         Seq({Do(On("_root", "createEmptyMovieClip", {S(longer.c_str()), I(5)})), Out(TypeOf(Var(longerPath.c_str())))}),
         "undefined\n"},
    });
}

} // namespace

namespace {

// Version 4 timeline code reads and writes plain variables of a clip: the clip's properties,
// its children and the player's clip names are names of variables to it.
TEST(ClipMethods, VersionFourCodeSeesOnlyVariablesOfClips)
{
    // Four kinds of names that are no variables: a clip name of the player, a child, a property
    // behind a path, and a level.
    const Code names = Seq({Out(Var("_root")), Out(Var("kid")), Out(Var("kid:_x")), Out(Var("_level0"))});
    // The value is read back twice, once as a variable and once with GetProperty, where index 0 is
    // _x. In version 4 the store makes a variable called _x, so the two give 7 and 100; in version
    // 5 it moves the clip and both give 7.
    const Code store = Seq({Let("kid:_x", I(7)), Out(Var("kid:_x")),
                            [](ActionAssembler& a) { a.Str("kid").Int(0).Op(kActionGetProperty).Trace(); }});
    RunScriptCases({
        {"names in version 4", 4, names, "undefined\nundefined\nundefined\nundefined\n"},
        {"names in version 5", 5, names, "_level0\n_level0.kid\n100\n_level0\n"},
        {"a store in version 4", 4, store, "7\n100\n"},
        {"a store in version 5", 5, store, "7\n7\n"},
    });
}

} // namespace

namespace {

// After a clip path and its colon, dots still part members: "/:o.x" is member x of the
// timeline's variable o, for reads and stores; a step through a number warns and fails.
TEST(ClipMethods, MembersAfterTheColonOfAPath)
{
    // Shared by the reads and the store, so that "/:o.x" can find the main timeline's variable o.
    // "kid/../:o.x" reaches the same variable by going into kid and back up.
    const Code made = Let("o", Obj({{"x", I(3)}}));
    // Once o.y holds the number 4, a further step to z cannot go on: the player traces its warning
    // and the read gives undefined. A store through n, which does not exist, makes neither the
    // member nor n itself.
    RunScriptCases({
        {"a read", 6, Seq({made, Out(Var("/:o.x")), Out(Var("kid/../:o.x"))}), "3\n3\n"},
        {"a store", 6, Seq({made, Let("/:o.y", I(4)), Out(Var("o.y")), Out(TypeOf(Var("/:o.y.z")))}),
         "4\nParameters of primitive types are no longer coerced into the required type - Object.\nundefined\n"},
        {"a member of no object", 6, Seq({Let("/:n.y", I(4)), Out(TypeOf(Var("n")))}), "undefined\n"},
    });
}

} // namespace
