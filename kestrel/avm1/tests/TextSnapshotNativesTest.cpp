// TextSnapshot over the static texts of the root clip: reading, searching, selecting and
// the run information of each glyph.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1test;
using swftest::SwfBuilder;

constexpr uint16_t kFont = 1, kFineFont = 2, kTwoLines = 3, kFineText = 4;

// Glyphs 0..3 are A, B, H, i; 400-twip text, glyphs 600 twips apart.
swftest::TextRecord Record(uint16_t font, int16_t y, std::vector<uint32_t> glyphs, uint16_t height = 400)
{
    swftest::TextRecord r;
    r.fontId = font;
    r.argb = 0xFF336699;
    r.x = 0;
    r.y = y;
    r.height = height;
    for (uint32_t g : glyphs)
        r.glyphs.push_back({g, 600});
    return r;
}

// "Hi" over "A" in a font with layout at depth 1; "BA" at depth 2, 100 pixels to the right,
// in a DefineFont3 font (twenty times finer units) without layout. `script` runs on the
// first frame; `fineHeight` is the second text's height.
std::vector<uint8_t> SnapshotMovie(const ActionAssembler& script, uint16_t fineHeight)
{
    SwfBuilder swf{8};
    swftest::FontSpec font;
    font.id = kFont;
    font.flags = 0x80;
    font.glyphs = swftest::SquareGlyphs({'A', 'B', 'H', 'i'}, 500, 600);
    swf.Tag(48, swftest::DefineFont2Body(font));
    swftest::FontSpec fine = font;
    fine.id = kFineFont;
    fine.flags = 0;
    fine.name = "Fine";
    swf.Tag(75, swftest::DefineFont2Body(fine));
    swf.Tag(11, swftest::DefineTextBody(kTwoLines, {0, 4000, 0, 2000}, {}, 8, 16,
                                        {Record(kFont, 400, {2, 3}), Record(kFont, 900, {0})}, false));
    swf.Tag(11, swftest::DefineTextBody(kFineText, {0, 4000, 0, 2000}, {}, 8, 16, {Record(kFineFont, 400, {1, 0}, fineHeight)},
                                        false));
    swf.PlaceObject2(1, kTwoLines);
    swftest::Matrix right;
    right.tx = 2000;
    swf.PlaceObject2(2, kFineText, &right);
    swf.DoAction(script.Bytes()).ShowFrame();
    return swf.Build();
}

Code Snap(const char* method, std::vector<Code> args = {}) { return Call(Var("s"), method, std::move(args)); }

// The members of run record `i` of `runs`, joined by ",".
Code Fields(const char* runs, int32_t i, std::vector<const char*> names)
{
    Code all;
    for (const char* name : names) {
        Code field = Get(Get(Var(runs), I(i)), S(name));
        all = all ? Op2(Op2(all, S(","), kActionAdd2), field, kActionAdd2) : field;
    }
    return all;
}

const std::vector<const char*> kAll = {"font",     "color",     "indexInRun", "height",   "matrix_a", "matrix_b",
                                       "matrix_c", "matrix_d",  "matrix_tx",  "matrix_ty", "selected", "corner0x",
                                       "corner0y", "corner1x",  "corner1y",   "corner2x", "corner2y", "corner3x",
                                       "corner3y"};

// The indexInRun of every record of `runs`, joined by ",".
Code Indexes(Code runs)
{
    return [runs](ActionAssembler& a) {
        Seq({Let("list", runs), Let("o", S("")), Let("i", I(0))})(a);
        a.Label("next");
        Op2(Var("i"), Length(Var("list")), kActionLess2)(a);
        a.Op(kActionNot).If("done");
        Let("o", Op2(Op2(Var("o"), Get(Get(Var("list"), Var("i")), S("indexInRun")), kActionAdd2), S(","),
                     kActionAdd2))(a);
        Let("i", Op2(Var("i"), I(1), kActionAdd2))(a);
        a.Jump("next").Label("done");
        a.GetVar("o");
    };
}

std::string Traced(std::vector<Code> lines, uint16_t fineHeight = 400)
{
    ActionAssembler a;
    Let("s", Call(Var("_root"), "getTextSnapshot"))(a);
    for (const Code& line : lines)
        Out(line)(a);
    MoviePlayer<> p(SnapshotMovie(a, fineHeight));
    return p.out;
}

TEST(TextSnapshotNatives, ReadsSearchesAndSelectsTheStaticText)
{
    EXPECT_EQ(Traced({Snap("getCount"), Snap("getText", {I(0), I(5)}), Snap("getText", {I(1), I(1)}),
                   Snap("getText", {I(0), I(5), B(true)}), Snap("findText", {I(0), S("ba"), B(false)}),
                   Snap("findText", {I(0), S("ba"), B(true)}),
                   Seq({Do(Snap("setSelected", {I(1), I(3), B(true)})), Snap("getSelectedText", {})}),
                   Snap("getSelected", {I(0), I(1)}), Snap("getSelected", {I(2), I(3)}),
                   Snap("hitTestTextNearPos", {I(5), I(10)}), Snap("hitTestTextNearPos", {I(5), I(10), I(0), I(1)}),
                   Snap("getCount", {I(1)}), Call(New("TextSnapshot", {Var("_root"), I(1)}), "getCount"),
                   Call(New("TextSnapshot", {S("_root")}), "getCount")}),
              "5\nHiABA\ni\nHi\nA\nBA\n3\n-1\niA\nfalse\ntrue\n0\nundefined\nundefined\nundefined\nundefined\n");
}

// Object arguments give their numbers (findText its text) first, in argument order, also on a
// receiver that is no snapshot.
TEST(TextSnapshotNatives, ArgumentsAreConvertedFirstInTheirOrder)
{
    auto logged = [](const char* mark, const char* method, Code value) {
        return Obj({{method, Fn({}, Seq({Let("log", Op2(Var("log"), S(mark), kActionAdd2)), Return(value)}))}});
    };
    const Code reset = Let("log", S(""));
    EXPECT_EQ(Traced({Seq({reset, Snap("hitTestTextNearPos", {logged("x", "valueOf", I(5)), logged("y", "valueOf", I(10)),
                                                              logged("d", "valueOf", I(0))})}),
                      Var("log"),
                      Seq({reset, Snap("findText", {logged("s", "valueOf", I(0)), logged("t", "toString", S("ba")),
                                                    B(false)})}),
                      Var("log"),
                      Seq({reset, Call(Get(Get(Var("TextSnapshot"), S("prototype")), S("getText")), "call",
                                       {Obj({}), logged("a", "valueOf", I(0)), logged("b", "valueOf", I(5))})}),
                      Var("log")}),
              "0\nxyd\n3\nst\nundefined\nab\n");
}

// The constructor makes a snapshot of a fresh object only: an instance of another class or a
// function it is handed as the receiver of a construction stays what it was.
TEST(TextSnapshotNatives, OnlyAFreshReceiverBecomesASnapshot)
{
    ActionAssembler a;
    Put(Var("_global"), S("t"), Obj({{"clip", Var("_root")}, {"b", New("Boolean", {B(true)})},
                                      {"f", Fn({}, Return(I(1)))}, {"plain", New("Object", {})}}))(a);
    MoviePlayer<> p(SnapshotMovie(a, 400));
    avm1::Interpreter& in = p.runner.Interp();
    avm1::ScriptObject* root = in.GetMemberUtf8(in.Global(), "t").AsObject();
    ASSERT_NE(root, nullptr);
    avm1::ScriptObject* ctor = in.GetMemberUtf8(in.Global(), "TextSnapshot").AsObject();
    ASSERT_NE(ctor, nullptr);
    for (const auto& [name, kind, made] : {std::tuple{"b", avm1::ObjectKind::kBoolean, false},
                                           std::tuple{"f", avm1::ObjectKind::kPlain, false},
                                           std::tuple{"plain", avm1::ObjectKind::kPlain, true}}) {
        SCOPED_TRACE(name);
        avm1::ScriptObject* receiver = in.GetMemberUtf8(root, name).AsObject();
        ASSERT_NE(receiver, nullptr);
        const avm1::ScriptAtom clip = in.GetMemberUtf8(root, "clip");
        avm1::NativeCall call{in, avm1::ScriptAtom::Object(receiver), avm1::ArgList(&clip, 1), ctor, true};
        avm1::natives::TextSnapshotNativeProc(call);
        EXPECT_EQ(receiver->Kind(), made ? avm1::ObjectKind::kTextSnapshot : kind);
        EXPECT_EQ(receiver->GetNativePeer() != nullptr, made);
    }
}

// The glyphs a snapshot selected stay selected while script holds it, and lose their
// selection once it is collected.
TEST(TextSnapshotNatives, ACollectedSnapshotTakesItsSelectionWithIt)
{
    for (const bool dropped : {false, true}) {
        ActionAssembler a;
        Seq({Let("s", Call(Var("_root"), "getTextSnapshot")), Do(Snap("setSelected", {I(1), I(4), B(true)}))})(a);
        if (dropped)
            Let("s", [](ActionAssembler& b) { b.Undefined(); })(a);
        MoviePlayer<> p(SnapshotMovie(a, 400));
        ASSERT_NE(p.At(1), nullptr);
        ASSERT_NE(p.At(2), nullptr);
        // 1 up to 4 are the "i" and "A" of the first text and the "B" of the second.
        ASSERT_NE(p.At(1)->SelectedGlyphs(), nullptr) << p.out;
        ASSERT_NE(p.At(2)->SelectedGlyphs(), nullptr);
        p.runner.Interp().Collect();
        EXPECT_EQ(p.At(1)->SelectedGlyphs() == nullptr, dropped) << "dropped " << dropped;
        EXPECT_EQ(p.At(2)->SelectedGlyphs() == nullptr, dropped) << "dropped " << dropped;
    }
}

TEST(TextSnapshotNatives, RunInfoDescribesEachGlyph)
{
    const std::string out = Traced({
        Seq({Let("r", Snap("getTextRunInfo", {I(0), I(5)})), Length(Var("r"))}),
        Fields("r", 0, kAll),
        Fields("r", 1, {"indexInRun", "matrix_tx", "matrix_ty"}),
        Fields("r", 2, {"indexInRun", "matrix_tx", "matrix_ty"}),
        // Matrices count a 1024-unit em in every font: the finer font's glyph reads a
        // twentieth; it has no cells to give corners.
        Fields("r", 3, {"font", "indexInRun", "height", "matrix_a", "matrix_d", "matrix_tx", "matrix_ty"}),
        TypeOf(Get(Get(Var("r"), I(3)), S("corner0x"))),
        Seq({Do(Snap("setSelected", {I(1), I(2), B(true)})), Let("r", Snap("getTextRunInfo", {I(0), I(3)})),
             Op2(Op2(Length(Var("r")), S(" "), kActionAdd2), Fields("r", 1, {"selected"}), kActionAdd2)}),
        Fields("r", 0, {"selected"}),
    });
    EXPECT_EQ(out, "5\n"
                   "Test,4281558681,0,20,1,0,0,1,0,20,false,0,24.4,11.7,24.4,11.7,4.4,0,4.4\n"
                   "1,30,20\n0,0,45\nFine,0,20,0.05,0.05,100,20\nundefined\n3 true\nfalse\n");
}

// Static text in DefineFont4 fonts, which keep no layout: each glyph is listed under its font's
// name, or "Builtin-Notdef" for a font without one, and has no corners.
TEST(TextSnapshotNatives, RunInfoNamesTheCompactFontsOfStaticText)
{
    constexpr uint16_t kCompact = 5, kNameless = 6, kCompactText = 7;
    ActionAssembler a;
    Let("s", Call(Var("_root"), "getTextSnapshot"))(a);
    for (const Code& line : {Seq({Let("r", Snap("getTextRunInfo", {I(0), I(3)})), Length(Var("r"))}),
                             Fields("r", 0, {"font", "indexInRun", "height", "matrix_a", "matrix_ty"}),
                             Fields("r", 1, {"font", "indexInRun"}), Fields("r", 2, {"font", "indexInRun"}),
                             TypeOf(Get(Get(Var("r"), I(0)), S("corner0x")))})
        Out(line)(a);
    SwfBuilder swf{8};
    swf.Tag(91, swftest::Writer().U16(kCompact).U8(0).Str("Compact").bytes);
    swf.Tag(91, swftest::Writer().U16(kNameless).U8(0).Str("").bytes);
    swf.Tag(11, swftest::DefineTextBody(kCompactText, {0, 4000, 0, 2000}, {}, 8, 16,
                                        {Record(kCompact, 400, {0, 1}), Record(kNameless, 900, {0})}, false));
    swf.PlaceObject2(1, kCompactText);
    swf.DoAction(a.Bytes()).ShowFrame();
    MoviePlayer<> p(swf.Build());
    EXPECT_EQ(p.out, "3\nCompact,0,20,1,20\nCompact,1\nBuiltin-Notdef,0\nundefined\n");
}

TEST(TextSnapshotNatives, RunInfoRangesAreLimitedToTheText)
{
    // Ranges end before their end argument; a reversed or empty one still takes its start.
    struct Range {
        int32_t start, end;
        const char* glyphs;
    } ranges[] = {{0, 5, "0,1,0,0,1,"}, {-5, 100, "0,1,0,0,1,"}, {4, 1, "1,"}, {0, 0, "0,"}, {2, 4, "0,0,"}};
    for (const Range& r : ranges) {
        const std::string out = Traced({Indexes(Snap("getTextRunInfo", {I(r.start), I(r.end)}))});
        EXPECT_EQ(out, std::string(r.glyphs) + "\n") << r.start << ".." << r.end;
    }
    // A clip without static text has an empty snapshot.
    EXPECT_EQ(Traced({Length(Call(Call(Call(Var("_root"), "createEmptyMovieClip", {S("e"), I(5)}), "getTextSnapshot"),
                               "getTextRunInfo", {I(0), I(10)})),
                   Snap("getTextRunInfo", {I(0)})}),
              "0\nundefined\n");
    // A glyph of no height has no size to take out of its matrix.
    EXPECT_EQ(Traced({Seq({Let("r", Snap("getTextRunInfo", {I(3), I(4)})),
                           Fields("r", 0, {"height", "matrix_a", "matrix_b", "matrix_c", "matrix_d", "matrix_tx"})})},
                     0),
              "0,0,0,0,0,100\n");
}

} // namespace

namespace {

// "Hi" over "A" at depth 1; at depth 2 a field authored as static text holding "BAB", at
// depth 3 an ordinary dynamic field holding "ii", in a movie of `version`.
std::vector<uint8_t> FieldSnapshotMovie(int version, const ActionAssembler& script)
{
    SwfBuilder swf{uint8_t(version)};
    swftest::FontSpec font;
    font.id = kFont;
    font.flags = 0x80;
    font.glyphs = swftest::SquareGlyphs({'A', 'B', 'H', 'i'}, 500, 600);
    swf.Tag(48, swftest::DefineFont2Body(font));
    swf.Tag(11, swftest::DefineTextBody(kTwoLines, {0, 4000, 0, 2000}, {}, 8, 16,
                                        {Record(kFont, 400, {2, 3}), Record(kFont, 900, {0})}, false));
    swftest::EditTextSpec field;
    field.id = 20;
    field.bounds = {0, 4000, 0, 1000};
    field.flags = 0x0400 | 0x0100 | 0x0080 | 0x0008; // was static, outlines, has text, read only
    field.fontId = kFont;
    field.height = 400;
    field.text = "BAB";
    swf.Tag(37, swftest::DefineEditTextBody(field));
    swftest::EditTextSpec plain = field;
    plain.id = 21;
    plain.flags = 0x0100 | 0x0080 | 0x0008;
    plain.text = "ii";
    swf.Tag(37, swftest::DefineEditTextBody(plain));
    swf.PlaceObject2(1, kTwoLines);
    swftest::Matrix low;
    low.ty = 3000;
    swf.PlaceObject2(2, 20, &low);
    swf.PlaceObject2(3, 21);
    swf.DoAction(script.Bytes()).ShowFrame();
    return swf.Build();
}

} // namespace

// Fields authored as static text join the snapshot's text from version 10: their text counts,
// is searched and read (paragraph ends as line feeds with line endings); only the static
// texts' glyphs are selected and hit.
TEST(TextSnapshotNatives, FieldsAuthoredStaticJoinFromVersion10)
{
    const struct {
        int version;
        const char* expect;
    } cases[] = {
        {10, "6\nHiABAB\n2\nHi\nA\nBAB\nHiA\n-1\nnull\n"},
        {9, "3\nHiA\n-1\nHi\nA\nHiA\n-1\nobject\n"},
    };
    for (const auto& c : cases) {
        ActionAssembler a;
        Let("s", Call(Var("_root"), "getTextSnapshot"))(a);
        for (const Code& line :
             {Snap("getCount"), Snap("getText", {I(0), I(10)}), Snap("findText", {I(0), S("ab"), B(false)}),
              Snap("getText", {I(0), I(10), B(true)}),
              Seq({Do(Snap("setSelected", {I(0), I(10), B(true)})), Snap("getSelectedText", {B(false)})}),
              // The field's glyphs, 150 pixels down, are no hit.
              Snap("hitTestTextNearPos", {I(20), I(160), I(0)}),
              // A range over the field has no run records to give.
              TypeOf(Snap("getTextRunInfo", {I(0), I(10)}))})
            Out(line)(a);
        MoviePlayer<> p(FieldSnapshotMovie(c.version, a));
        EXPECT_EQ(p.out, c.expect) << "version " << c.version;
    }
}
